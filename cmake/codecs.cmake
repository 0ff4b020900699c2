# The built-in codecs (src/codecs): JPEG-LS with CharLS, JPEG 2000 with
# OpenJPEG and JPEG XL with libjxl, each optional. Where a codec's library
# is not found, or its option is OFF, one status line says so and the codec
# reports itself unavailable at run time; the build goes on without it.
# Makes the layer ls_codecs (beside the library, on the core layer alone)
# and the tool lumasift_codec, and links the layer into the Python module.
# Included from the top-level CMakeLists.txt, after the front ends and the
# Python module are defined.

option(LUMASIFT_JPEGLS "Build the JPEG-LS codec where CharLS (libcharls-dev) is found" ON)
option(LUMASIFT_J2K "Build the JPEG 2000 codec where OpenJPEG (libopenjp2-7-dev) is found" ON)
option(LUMASIFT_JXL "Build the JPEG XL codec where libjxl (libjxl-dev) is found" ON)

lumasift_layer(codecs SOURCES src/codecs/codecs.cpp USES core APART)

# lumasift_find_codec(FLAG NAME SOURCE HEADER SUFFIXES LIBRARIES DESCRIPTION):
# adds SOURCE to the layer, with LUMASIFT_HAVE_<FLAG>=1, when HEADER (under
# one of SUFFIXES) and every library of LIBRARIES are found.
function(lumasift_find_codec flag name source header suffixes libraries description)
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
  elseif(LUMASIFT_${flag})
    message(STATUS "${description} not found: the built-in codec ${name} is not available")
  else()
    message(STATUS "LUMASIFT_${flag} is OFF: the built-in codec ${name} is not available")
  endif()
endfunction()

lumasift_find_codec(JPEGLS jpegls src/codecs/jpegls.cpp charls/charls.h "" charls
  "CharLS (Debian package libcharls-dev)")
lumasift_find_codec(J2K j2k src/codecs/j2k.cpp openjpeg.h "openjpeg-2.5;openjpeg-2.4;openjpeg-2.3" openjp2
  "OpenJPEG (Debian package libopenjp2-7-dev)")
lumasift_find_codec(JXL jxl src/codecs/jxl.cpp jxl/encode.h "" jxl "libjxl (Debian package libjxl-dev)")

lumasift_front_end(lumasift_codec_tool SOURCES src/cli/codec_tool.cpp USES codecs files pnm core)
target_link_libraries(lumasift_codec_tool PUBLIC lumasift_front)
lumasift_executable(lumasift_codec src/cli/lumasift_codec.cpp)
target_link_libraries(lumasift_codec PRIVATE lumasift_codec_tool)
install(TARGETS lumasift_codec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET _lumasift)
  target_link_libraries(_lumasift PRIVATE $<LINK_ONLY:ls_codecs>)
endif()
