# Extracts every text handed to tr() and fails when en.po lacks one of them.
string(REPLACE "|" ";" sources "${SOURCES}")
execute_process(COMMAND ${XGETTEXT} --keyword=tr --keyword=tr_later --keyword=trn:1,2 --keyword=tr_later_n:1,2 --language=C++ --from-code=UTF-8 -o ${POT}
                        ${sources}
                RESULT_VARIABLE extracted)
if(NOT extracted EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
execute_process(COMMAND ${MSGCMP} ${PO} ${POT} RESULT_VARIABLE compared)
if(NOT compared EQUAL 0)
  message(FATAL_ERROR "po/en.po lacks texts of the sources (msgcmp above names them)")
endif()
