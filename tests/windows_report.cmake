# Runs the report mode through Wine and compares its standard output with the expected bytes.
execute_process(COMMAND ${EMU} ${EXE} --rapor ${CAPTURE} OUTPUT_FILE report.out
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "report mode ended with ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files report.out ${EXPECTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "the report differs from ${EXPECTED}")
endif()
