# The text console: the pure screen model (console_model, cp437), the key decoder, and the
# terminal backend (terminal_console: the project's one user of ncurses).
add_library(platform_console_model STATIC ${CMAKE_CURRENT_LIST_DIR}/console_model.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)
target_include_directories(platform_console_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_console_model PUBLIC aldl PRIVATE dtcview_warnings)

add_library(platform_key_decoder STATIC ${CMAKE_CURRENT_LIST_DIR}/key_decoder.cpp)
target_include_directories(platform_key_decoder PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_key_decoder PUBLIC platform_console_model PRIVATE dtcview_warnings)

find_package(PkgConfig REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
add_library(platform_console STATIC ${CMAKE_CURRENT_LIST_DIR}/terminal_console.cpp)
target_include_directories(platform_console PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_console PUBLIC platform_console_model platform_key_decoder platform aldl
                                       PRIVATE PkgConfig::NCURSESW dtcview_warnings)

if(DTCVIEW_BUILD_TESTS)
  add_executable(console_tests ${CMAKE_CURRENT_LIST_DIR}/tests/console_model_test.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/tests/key_decoder_test.cpp)
  target_link_libraries(console_tests PRIVATE platform_console_model platform_key_decoder
                                              dtcview_warnings GTest::gtest_main)
  gtest_discover_tests(console_tests)

  # A small program drawn on a real pty and read back through the terminal harness.
  add_executable(console_probe ${CMAKE_CURRENT_LIST_DIR}/tests/console_probe.cpp)
  target_link_libraries(console_probe PRIVATE platform_console dtcview_warnings)
  add_executable(terminal_console_tests ${CMAKE_CURRENT_LIST_DIR}/tests/terminal_console_test.cpp)
  target_link_libraries(terminal_console_tests PRIVATE terminal_harness dtcview_warnings
                                                       GTest::gtest_main)
  target_compile_definitions(terminal_console_tests PRIVATE
                             CONSOLE_PROBE="$<TARGET_FILE:console_probe>")
  add_dependencies(terminal_console_tests console_probe)
  gtest_discover_tests(terminal_console_tests)
endif()
