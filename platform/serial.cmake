# The ALDL line on a host serial device, and SerialLink, the programs' one entry to it.
add_library(serial STATIC ${CMAKE_CURRENT_LIST_DIR}/serial_syscalls.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/own_terminal.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/serial_link.cpp)
target_include_directories(serial PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(serial PUBLIC platform aldl PRIVATE dtcview_warnings)

if(DTCVIEW_BUILD_TESTS)
  add_executable(serial_tests ${CMAKE_CURRENT_LIST_DIR}/tests/serial_port_test.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/tests/serial_link_test.cpp)
  target_link_libraries(serial_tests PRIVATE serial sim_process dtcview_warnings GTest::gtest_main)
  gtest_discover_tests(serial_tests PROPERTIES TIMEOUT 120)
endif()
