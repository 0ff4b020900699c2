# Choosing per image the transform and setting that a measure prices
# lowest: the library (src/choose, on the public API and the built-in
# codecs; archive liblumasift_choose.a, installed as lumasift::choose with
# the header lumasift/choose.h), the tool lumasift_choose (src/choose_tool,
# on the front ends lumasift uses) and its part of the Python module.
# Included from the top-level CMakeLists.txt after the codecs.

add_library(ls_choose OBJECT src/choose/choose.cpp src/choose/candidate_runner.cpp src/choose/pricing.cpp)
target_include_directories(ls_choose PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ls_choose PRIVATE lumasift_warnings)
add_library(lumasift_choosing STATIC $<TARGET_OBJECTS:ls_choose>)
target_link_libraries(lumasift_choosing PUBLIC lumasift_codecs)
set_target_properties(lumasift_choosing PROPERTIES OUTPUT_NAME lumasift_choose EXPORT_NAME choose)
set_target_properties(lumasift_codecs PROPERTIES EXPORT_NAME codecs)
install(TARGETS lumasift_choosing lumasift_codecs EXPORT lumasiftTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

lumasift_executable(lumasift_choose src/choose_tool/lumasift_choose.cpp src/choose_tool/choose_tool.cpp)
target_link_libraries(lumasift_choose PRIVATE ls_cli lumasift_choosing)
install(TARGETS lumasift_choose RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET _lumasift)
  target_link_libraries(_lumasift PRIVATE lumasift_choosing)
endif()
