# Choosing per image the transform and setting that a measure prices
# lowest: the layer ls_choose (src/choose, on the pipeline and the built-in
# codecs it prices with, beside the library, installed as lumasift::choose), the
# tool lumasift_choose (src/cli/choose_tool.cpp, on lumasift's own files and
# messages) and its part of the Python module. Included from the top-level
# CMakeLists.txt after the codecs.

lumasift_layer(choose SOURCES src/choose/choose.cpp src/choose/candidate_runner.cpp src/choose/pricing.cpp
  USES pipeline record plan packing codecs core APART)

# The layer as the installed library lumasift::choose (lumasift_choose.a, on
# lumasift::lumasift), for callers of lumasift/choose.h.
add_library(lumasift_choose_library STATIC $<TARGET_OBJECTS:ls_choose>)
set_target_properties(lumasift_choose_library PROPERTIES OUTPUT_NAME lumasift_choose EXPORT_NAME choose)
target_link_libraries(lumasift_choose_library PUBLIC lumasift_library)
add_library(lumasift::choose ALIAS lumasift_choose_library)
install(TARGETS lumasift_choose_library EXPORT lumasiftTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

lumasift_front_end(lumasift_choose_tool SOURCES src/cli/choose_tool.cpp USES choose)
target_link_libraries(lumasift_choose_tool PUBLIC lumasift_front lumasift_forward_files
  lumasift_compressor_environment lumasift_run_report)
lumasift_executable(lumasift_choose src/cli/lumasift_choose.cpp)
target_link_libraries(lumasift_choose PRIVATE lumasift_choose_tool)
install(TARGETS lumasift_choose RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET _lumasift)
  target_link_libraries(_lumasift PRIVATE $<LINK_ONLY:ls_choose>)
endif()
