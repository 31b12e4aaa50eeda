# Warnings for every target of the project; DTCVIEW_WERROR turns them into errors (CI, dev preset).
option(DTCVIEW_WERROR "Treat warnings as errors" OFF)
add_library(dtcview_warnings INTERFACE)
target_compile_options(dtcview_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(DTCVIEW_WERROR)
  target_compile_options(dtcview_warnings INTERFACE -Werror)
endif()
