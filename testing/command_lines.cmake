# The programs read their command lines alike: one table run against the real programs.
if(DTCVIEW_BUILD_TESTS)
  add_executable(command_line_convention_tests
                 ${CMAKE_CURRENT_LIST_DIR}/tests/command_line_convention_test.cpp)
  target_include_directories(command_line_convention_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(command_line_convention_tests PRIVATE child_process dtcview_version
                                                              dtcview_warnings GTest::gtest_main)
  target_compile_definitions(command_line_convention_tests PRIVATE
    DTCVIEW_PATH="$<TARGET_FILE:dtcview>" DATRAK_PATH="$<TARGET_FILE:datrak>"
    EBCMSIM_PATH="$<TARGET_FILE:ebcmsim>" ALDLPROBE_PATH="$<TARGET_FILE:aldlprobe>"
    DTCDUMP_PATH="$<TARGET_FILE:dtcdump>" DTCWEB_PATH="$<TARGET_FILE:dtcweb>")
  add_dependencies(command_line_convention_tests dtcview datrak ebcmsim aldlprobe dtcdump dtcweb)
  gtest_discover_tests(command_line_convention_tests PROPERTIES TIMEOUT 120)
endif()

# What the programs print about themselves, where a help text or a message misled a user.
if(DTCVIEW_BUILD_TESTS)
  add_executable(help_words_tests ${CMAKE_CURRENT_LIST_DIR}/tests/help_words_test.cpp)
  target_include_directories(help_words_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(help_words_tests PRIVATE child_process dtcview_warnings GTest::gtest_main)
  target_compile_definitions(help_words_tests PRIVATE
    DATRAK_PATH="$<TARGET_FILE:datrak>" ALDLPROBE_PATH="$<TARGET_FILE:aldlprobe>"
    DTCMQTT_PATH="$<TARGET_FILE:dtcmqtt>")
  add_dependencies(help_words_tests datrak aldlprobe dtcmqtt)
  gtest_discover_tests(help_words_tests PROPERTIES TIMEOUT 60)
endif()
