# ChildProcess: runs a program without a terminal (as a service manager does) for the tests.
if(DTCVIEW_BUILD_TESTS)
  add_library(child_process STATIC ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp)
  target_include_directories(child_process PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(child_process PRIVATE dtcview_warnings)
endif()
