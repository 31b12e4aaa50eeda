# The scripts and the README a newcomer meets first: setup.sh's package lists and what each
# installs, and the README's command lines.
if(DTCVIEW_BUILD_TESTS)
  add_test(NAME setup.lists COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/setup_lists_test.sh)
  add_test(NAME readme.commands COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/readme_test.sh)
  set_tests_properties(setup.lists readme.commands PROPERTIES FAIL_REGULAR_EXPRESSION "FAIL:")

  # The demo on a terminal, with this build's programs in place of its own build.
  add_executable(demo_tests ${PROJECT_SOURCE_DIR}/scripts/tests/demo_test.cpp)
  target_include_directories(demo_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(demo_tests PRIVATE terminal_harness dtcview_warnings GTest::gtest_main)
  target_compile_definitions(demo_tests PRIVATE DEMO_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/demo.sh"
                             DTCVIEW_PATH="$<TARGET_FILE:dtcview>" EBCMSIM_PATH="$<TARGET_FILE:ebcmsim>")
  add_dependencies(demo_tests dtcview ebcmsim catalogue)
  gtest_discover_tests(demo_tests PROPERTIES TIMEOUT 120)
endif()
