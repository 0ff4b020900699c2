# cmake --install of the corpus tool and the compressor scripts: the launcher
# lumasift_corpus beside lumasift and lumasift_restore (where it looks for
# them first), its package in share/lumasift/corpus/, and the scripts in
# share/lumasift/extcompress/ (where the installed package finds them).
set(lumasift_share_dir ${CMAKE_INSTALL_DATADIR}/lumasift)

# The installed launcher is the source's with the path from the programs'
# folder to the package's parent folder of this installation, and the
# version, written in.
file(RELATIVE_PATH lumasift_package_parent ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/lumasift)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/lumasift_corpus)
file(READ ${PROJECT_SOURCE_DIR}/tools/lumasift_corpus lumasift_launcher)
set(lumasift_launcher_line "INSTALLED_PACKAGE_PARENT = \"../share/lumasift\"")
string(FIND "${lumasift_launcher}" "${lumasift_launcher_line}" lumasift_line_at)
if(lumasift_line_at LESS 0)
  message(FATAL_ERROR "tools/lumasift_corpus has no line ${lumasift_launcher_line}")
endif()
string(REPLACE "${lumasift_launcher_line}" "INSTALLED_PACKAGE_PARENT = \"${lumasift_package_parent}\""
  lumasift_launcher "${lumasift_launcher}")
# And the version of this build, the one the other tools print.
set(lumasift_version_line "INSTALLED_VERSION = None")
string(FIND "${lumasift_launcher}" "${lumasift_version_line}" lumasift_line_at)
if(lumasift_line_at LESS 0)
  message(FATAL_ERROR "tools/lumasift_corpus has no line ${lumasift_version_line}")
endif()
string(REPLACE "${lumasift_version_line}" "INSTALLED_VERSION = \"${PROJECT_VERSION}\"" lumasift_launcher
  "${lumasift_launcher}")
file(WRITE ${PROJECT_BINARY_DIR}/installed/lumasift_corpus "${lumasift_launcher}")
install(PROGRAMS ${PROJECT_BINARY_DIR}/installed/lumasift_corpus DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/corpus DESTINATION ${lumasift_share_dir}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
file(GLOB lumasift_compressor_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/extcompress/*.sh)
install(PROGRAMS ${lumasift_compressor_scripts} DESTINATION ${lumasift_share_dir}/extcompress)

# The corpus tool's access to the library where Python's compiled module is
# not at hand: the tables and the PNM reader and writer (tools/corpus/library.py).
lumasift_executable(lumasift_corpus_helper tools/corpus_helper/lumasift_corpus_helper.cpp)
target_link_libraries(lumasift_corpus_helper PRIVATE lumasift_library)
install(TARGETS lumasift_corpus_helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
