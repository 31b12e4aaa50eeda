# Test programs that start threads, or drive a program that does (the log's background sync),
# are discovered with the label "threads": the tsan preset runs those alone, and the target
# thread_tests builds just them.
add_custom_target(thread_tests)
function(gtest_discover_thread_tests target)
  gtest_discover_tests(${target} PROPERTIES LABELS threads ${ARGN})
  add_dependencies(thread_tests ${target})
endfunction()
