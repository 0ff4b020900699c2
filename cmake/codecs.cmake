# The built-in codecs (src/codecs): JPEG-LS with CharLS, JPEG 2000 with
# OpenJPEG and JPEG XL with libjxl, each optional. Where a codec's library
# is not found, or its option is OFF, one status line says so and the codec
# reports itself unavailable at run time; the build goes on without it.
# Makes the layer ls_codecs, on the core layer alone, and sets
# LUMASIFT_CODEC_LIBRARIES to the names of the libraries it links (each
# found at LUMASIFT_CODEC_<name>_PATH, with its Debian package in
# LUMASIFT_CODEC_<name>_PACKAGE), for the installed library and its
# package configuration. Included from the top-level CMakeLists.txt after
# the core layer.

option(LUMASIFT_JPEGLS "Build the JPEG-LS codec where CharLS (libcharls-dev) is found" ON)
option(LUMASIFT_J2K "Build the JPEG 2000 codec where OpenJPEG (libopenjp2-7-dev) is found" ON)
option(LUMASIFT_JXL "Build the JPEG XL codec where libjxl (libjxl-dev) is found" ON)

lumasift_layer(codecs SOURCES src/codecs/codecs.cpp USES core)
set(LUMASIFT_CODEC_LIBRARIES)

# lumasift_find_codec(FLAG NAME SOURCE HEADER SUFFIXES LIBRARIES PACKAGE DESCRIPTION):
# adds SOURCE to the layer, with LUMASIFT_HAVE_<FLAG>=1, when HEADER (under
# one of SUFFIXES) and every library of LIBRARIES (from the Debian package
# PACKAGE) are found.
function(lumasift_find_codec flag name source header suffixes libraries package description)
  set(found OFF)
  set(paths)
  if(LUMASIFT_${flag})
    find_path(LUMASIFT_${flag}_INCLUDE_DIR ${header} PATH_SUFFIXES ${suffixes})
    set(found ON)
    if(NOT LUMASIFT_${flag}_INCLUDE_DIR)
      set(found OFF)
    endif()
    foreach(lib ${libraries})
      find_library(LUMASIFT_${flag}_${lib}_LIBRARY ${lib})
      if(LUMASIFT_${flag}_${lib}_LIBRARY)
        list(APPEND paths ${LUMASIFT_${flag}_${lib}_LIBRARY})
      else()
        set(found OFF)
      endif()
    endforeach()
  endif()
  if(found)
    target_sources(ls_codecs PRIVATE ${source})
    target_include_directories(ls_codecs SYSTEM PRIVATE ${LUMASIFT_${flag}_INCLUDE_DIR})
    target_compile_definitions(ls_codecs PRIVATE LUMASIFT_HAVE_${flag}=1)
    target_link_libraries(ls_codecs PRIVATE ${paths})
    foreach(lib ${libraries})
      set(LUMASIFT_CODEC_${lib}_PATH ${LUMASIFT_${flag}_${lib}_LIBRARY} PARENT_SCOPE)
      set(LUMASIFT_CODEC_${lib}_PACKAGE ${package} PARENT_SCOPE)
    endforeach()
    set(LUMASIFT_CODEC_LIBRARIES ${LUMASIFT_CODEC_LIBRARIES} ${libraries} PARENT_SCOPE)
  elseif(LUMASIFT_${flag})
    message(STATUS "${description} not found: the built-in codec ${name} is not available")
  else()
    message(STATUS "LUMASIFT_${flag} is OFF: the built-in codec ${name} is not available")
  endif()
endfunction()

lumasift_find_codec(JPEGLS jpegls src/codecs/jpegls.cpp charls/charls.h "" charls libcharls-dev
  "CharLS (Debian package libcharls-dev)")
lumasift_find_codec(J2K j2k src/codecs/j2k.cpp openjpeg.h "openjpeg-2.5;openjpeg-2.4;openjpeg-2.3" openjp2
  libopenjp2-7-dev "OpenJPEG (Debian package libopenjp2-7-dev)")
lumasift_find_codec(JXL jxl src/codecs/jxl.cpp jxl/encode.h "" jxl libjxl-dev "libjxl (Debian package libjxl-dev)")
