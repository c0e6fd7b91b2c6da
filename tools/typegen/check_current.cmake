# Regenerates the front end's definitions into FRESH and compares them with the COMMITTED file.
execute_process(COMMAND ${TYPEGEN} ${FRESH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "typegen failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${FRESH} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is out of date: regenerate it with `${TYPEGEN} ${COMMITTED}`"
                      " (fresh output: ${FRESH})")
endif()
