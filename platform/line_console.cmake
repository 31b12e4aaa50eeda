# The logger's plain console: lines on standard output, a keyboard that is only asked.
add_library(line_console STATIC ${CMAKE_CURRENT_LIST_DIR}/line_console.cpp)
target_include_directories(line_console PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(line_console PUBLIC platform aldl PRIVATE dtcview_warnings)

if(DTCVIEW_BUILD_TESTS)
  add_executable(line_console_tests ${CMAKE_CURRENT_LIST_DIR}/tests/line_console_test.cpp)
  target_link_libraries(line_console_tests PRIVATE line_console dtcview_warnings GTest::gtest_main)
  gtest_discover_tests(line_console_tests)
endif()
