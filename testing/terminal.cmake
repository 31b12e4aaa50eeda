# The pseudo-terminal harness: runs a program on a pty and reads its screen through libvterm.
if(DTCVIEW_BUILD_TESTS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

  add_library(terminal_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/terminal_harness.cpp)
  target_include_directories(terminal_harness PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(terminal_harness PUBLIC GTest::gtest PRIVATE PkgConfig::VTERM dtcview_warnings)

  add_executable(terminal_harness_tests ${CMAKE_CURRENT_LIST_DIR}/tests/terminal_harness_test.cpp)
  target_link_libraries(terminal_harness_tests PRIVATE terminal_harness dtcview_warnings GTest::gtest_main)
  gtest_discover_tests(terminal_harness_tests)
endif()
