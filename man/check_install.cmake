# cmake -DBUILD_DIR=.. -DPREFIX=.. -DPROGRAMS=a;b -DPAGES=a;b -DPAGE_DIR=.. [-DGROFF=..] -P this
# Installs BUILD_DIR into PREFIX and fails unless each program and its manual page are there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(program IN LISTS PROGRAMS)
  if(NOT EXISTS ${PREFIX}/${BINDIR}/${program} OR IS_DIRECTORY ${PREFIX}/${BINDIR}/${program})
    message(FATAL_ERROR "${program} is not installed in ${BINDIR}")
  endif()
  execute_process(COMMAND test -x ${PREFIX}/${BINDIR}/${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed ${program} is not executable")
  endif()
  if(NOT EXISTS ${PREFIX}/${MANDIR}/man1/${program}.1)
    message(FATAL_ERROR "the page ${program}.1 is not installed in ${MANDIR}/man1")
  endif()
endforeach()
# An entry of a list (.TP, its tag line) must have its text: a tag followed at once by the next
# entry or section shows as an option with nothing said about it.
foreach(page IN LISTS PAGES)
  file(READ ${PAGE_DIR}/${page}.1 text)
  string(REGEX MATCH "\n\\.TP\n[^\n]*\n\\.(TP|SH|SS)[^\n]*" empty_entry "${text}")
  if(empty_entry)
    message(FATAL_ERROR "${page}.1 has an entry without text:${empty_entry}")
  endif()
endforeach()
# Every page, installed or not yet, must format without a warning.
if(GROFF)
  foreach(page IN LISTS PAGES)
    execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE_DIR}/${page}.1 RESULT_VARIABLE rc
                    ERROR_VARIABLE warnings)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff finds fault with ${page}.1:\n${warnings}")
    endif()
  endforeach()
endif()
