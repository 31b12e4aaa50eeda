# Writes the seeds (SEEDS WORK) and feeds TARGET's to its plain driver (REPLAY); fails when the
# target has none or an input breaks one of its invariants. Run by the test fuzz_seeds.TARGET.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${SEEDS} ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz_seeds failed: ${rc}")
endif()
file(GLOB inputs ${WORK}/${TARGET}/*)
list(SORT inputs)
execute_process(COMMAND ${REPLAY} ${inputs} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${WORK})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed on its seeds: ${rc}")
endif()
