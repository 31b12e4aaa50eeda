# The programs' own texts in German or, on request, English (GNU gettext; po/ builds the
# catalogue).
add_library(language STATIC ${CMAKE_CURRENT_LIST_DIR}/language.cpp)
target_include_directories(language PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(language PRIVATE DTCVIEW_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
target_link_libraries(language PRIVATE dtcview_warnings)

if(DTCVIEW_BUILD_TESTS)
  add_executable(language_tests ${CMAKE_CURRENT_LIST_DIR}/tests/language_test.cpp)
  target_link_libraries(language_tests PRIVATE language dtcview_warnings GTest::gtest_main)
  target_compile_definitions(language_tests PRIVATE
                             DTCVIEW_EN_PO="${PROJECT_SOURCE_DIR}/po/en.po"
                             DTCVIEW_LOCALE_BUILD_DIR="${PROJECT_BINARY_DIR}/locale")
  add_dependencies(language_tests catalogue)
  gtest_discover_tests(language_tests)
endif()
