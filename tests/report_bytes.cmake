# Runs the report mode (through EMU when given: Wine for the Windows build) and compares its
# standard output with the expected bytes, which both builds must print.
set(out ${CMAKE_CURRENT_BINARY_DIR}/report_bytes.out)
execute_process(COMMAND ${EMU} ${EXE} --rapor ${CAPTURE} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${out})
  message(FATAL_ERROR "report mode ended with ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out} ${EXPECTED} RESULT_VARIABLE diff)
file(REMOVE ${out})
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "the report differs from ${EXPECTED}")
endif()
