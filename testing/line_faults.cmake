# Every fault of the line, alone and together, read alike by aldlprobe, dtcview and datrak:
# one CTest entry per case, so that they run side by side.
if(DTCVIEW_BUILD_TESTS)
  add_executable(line_faults_tests ${CMAKE_CURRENT_LIST_DIR}/tests/line_faults_test.cpp)
  target_include_directories(line_faults_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(line_faults_tests PRIVATE terminal_harness sim_process child_process
                                                  dtcview_warnings GTest::gtest_main)
  target_compile_definitions(line_faults_tests PRIVATE
    DTCVIEW_PATH="$<TARGET_FILE:dtcview>" DATRAK_PATH="$<TARGET_FILE:datrak>"
    ALDLPROBE_PATH="$<TARGET_FILE:aldlprobe>")
  add_dependencies(line_faults_tests dtcview datrak aldlprobe ebcmsim)
  gtest_discover_tests(line_faults_tests PROPERTIES TIMEOUT 200)
endif()
