# Runs TYPEGEN with options in an empty folder under SCRATCH: a help option prints the usage and
# succeeds, anything else that starts with a dash is refused with the usage on standard error, and
# neither ever writes a file (an option once became a 33 KB file named after it).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(expect_no_file_written what)
  file(GLOB written LIST_DIRECTORIES true ${SCRATCH}/* ${SCRATCH}/.*)
  if(written)
    message(FATAL_ERROR "typegen ${what} wrote ${written}")
  endif()
endfunction()

foreach(help --help -h)
  execute_process(COMMAND ${TYPEGEN} ${help} WORKING_DIRECTORY ${SCRATCH}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^usage: typegen" OR NOT err STREQUAL "")
    message(FATAL_ERROR "typegen ${help}: exit ${status}, stdout '${out}', stderr '${err}'")
  endif()
  expect_no_file_written(${help})
endforeach()

foreach(args "--bogus" "-x" "-" "out.ts;--help=no" "out.ts;--verbose")
  execute_process(COMMAND ${TYPEGEN} ${args} WORKING_DIRECTORY ${SCRATCH}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  list(GET args -1 option)
  if(status EQUAL 0 OR NOT out STREQUAL "" OR NOT err MATCHES "unknown option ${option}\n"
     OR NOT err MATCHES "usage: typegen")
    message(FATAL_ERROR "typegen ${args}: exit ${status}, stdout '${out}', stderr '${err}'")
  endif()
  expect_no_file_written("${args}")
endforeach()

execute_process(COMMAND ${TYPEGEN} a.ts b.ts WORKING_DIRECTORY ${SCRATCH}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "usage: typegen")
  message(FATAL_ERROR "typegen a.ts b.ts: exit ${status}, stdout '${out}', stderr '${err}'")
endif()
expect_no_file_written("a.ts b.ts")
