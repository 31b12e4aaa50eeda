# The text console: the pure screen model (console_model, cp437) and the terminal backend
# (terminal_console: ncurses for the screen, our own key decoder for the keyboard).
add_library(platform_console_model STATIC ${CMAKE_CURRENT_LIST_DIR}/console_model.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)
target_include_directories(platform_console_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_console_model PRIVATE dtcview_warnings)

if(DTCVIEW_BUILD_TESTS)
  add_executable(console_model_tests ${CMAKE_CURRENT_LIST_DIR}/tests/console_model_test.cpp)
  target_link_libraries(console_model_tests PRIVATE platform_console_model dtcview_warnings
                                                    GTest::gtest_main)
  gtest_discover_tests(console_model_tests)
endif()

add_library(platform_key_decoder STATIC ${CMAKE_CURRENT_LIST_DIR}/key_decoder.cpp)
target_include_directories(platform_key_decoder PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_key_decoder PUBLIC platform_console_model PRIVATE dtcview_warnings)
if(DTCVIEW_BUILD_TESTS)
  target_sources(console_model_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/key_decoder_test.cpp)
  target_link_libraries(console_model_tests PRIVATE platform_key_decoder)
endif()
