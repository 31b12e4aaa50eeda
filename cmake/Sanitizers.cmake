# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build (CI runs the suite both ways).
option(DTCVIEW_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(DTCVIEW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, apart from the above (the two cannot share a build): CI runs the tests that
# start threads under it.
option(DTCVIEW_TSAN "Build with ThreadSanitizer" OFF)
if(DTCVIEW_TSAN)
  if(DTCVIEW_SANITIZE)
    message(FATAL_ERROR "DTCVIEW_TSAN and DTCVIEW_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
