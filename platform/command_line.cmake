# One way to read a command line (getopt_long's), shared by every program.
add_library(command_line STATIC ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp)
target_include_directories(command_line PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(command_line PRIVATE dtcview_warnings)

if(DTCVIEW_BUILD_TESTS)
  add_executable(command_line_tests ${CMAKE_CURRENT_LIST_DIR}/tests/command_line_test.cpp)
  target_link_libraries(command_line_tests PRIVATE command_line dtcview_warnings GTest::gtest_main)
  gtest_discover_tests(command_line_tests)
endif()
