# The scripts a newcomer runs first: setup.sh's package lists and what each installs.
if(DTCVIEW_BUILD_TESTS)
  add_test(NAME setup.lists COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/setup_lists_test.sh)
  set_tests_properties(setup.lists PROPERTIES FAIL_REGULAR_EXPRESSION "FAIL:")
endif()
