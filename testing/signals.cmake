# The programs that run at a terminal give it back on every signal: one table against them all.
if(DTCVIEW_BUILD_TESTS)
  add_executable(terminal_signals_tests ${CMAKE_CURRENT_LIST_DIR}/tests/terminal_signals_test.cpp)
  target_link_libraries(terminal_signals_tests PRIVATE terminal_harness sim_process
                                                       dtcview_warnings GTest::gtest_main)
  target_compile_definitions(terminal_signals_tests PRIVATE
    DTCVIEW_PATH="$<TARGET_FILE:dtcview>" DATRAK_PATH="$<TARGET_FILE:datrak>"
    ALDLPROBE_PATH="$<TARGET_FILE:aldlprobe>")
  add_dependencies(terminal_signals_tests dtcview datrak aldlprobe)
  gtest_discover_tests(terminal_signals_tests PROPERTIES TIMEOUT 300)
endif()
