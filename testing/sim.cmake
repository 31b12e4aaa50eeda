# SimProcess: starts the simulated ABS module for the end-to-end tests.
if(DTCVIEW_BUILD_TESTS)
  add_library(sim_process STATIC ${CMAKE_CURRENT_LIST_DIR}/sim_process.cpp)
  target_include_directories(sim_process PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(sim_process PUBLIC GTest::gtest PRIVATE dtcview_warnings)
  target_compile_definitions(sim_process PRIVATE DTCVIEW_EBCMSIM_PATH="$<TARGET_FILE:ebcmsim>")
  # Every test that starts the module needs it built.
  add_dependencies(sim_process ebcmsim)
endif()
