# The scripts and the README a newcomer meets first: setup.sh's package lists and what each
# installs, and the README's command lines.
if(DTCVIEW_BUILD_TESTS)
  add_test(NAME setup.lists COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/setup_lists_test.sh)
  add_test(NAME readme.commands COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/readme_test.sh)
  set_tests_properties(setup.lists readme.commands PROPERTIES FAIL_REGULAR_EXPRESSION "FAIL:")
endif()
