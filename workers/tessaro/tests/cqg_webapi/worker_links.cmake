# The built worker program holds no code of the CQG WebAPI codec's test-only side (its encoders of
# server messages, printers, equality and random values) and needs no libprotobuf. The
# configuration already refuses such a link (ozmira_forbid_links); this reads the binary itself.
#   cmake -DWORKER=<path of tessaro> -P worker_links.cmake
if(NOT EXISTS "${WORKER}")
  message(FATAL_ERROR "no worker program at ${WORKER}")
endif()
execute_process(COMMAND readelf -d "${WORKER}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${WORKER}")
endif()
if(dynamic MATCHES "libprotobuf")
  message(FATAL_ERROR "the worker needs libprotobuf:\n${dynamic}")
endif()
# The symbols, filtered by grep (the worker's table is far too large for CMake's own regexes).
execute_process(COMMAND nm -C "${WORKER}" COMMAND grep -c "tessaro::" OUTPUT_VARIABLE ours
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT ours GREATER 0)
  message(FATAL_ERROR "nm lists none of the worker's own functions in ${WORKER}")
endif()
execute_process(
  COMMAND nm -C "${WORKER}"
  COMMAND grep -E "cqg::webapi::(PrintTo|fill_random|encode\\(tessaro::adapters::cqg::webapi::ServerMsg)|google::protobuf"
  OUTPUT_VARIABLE found)
if(found)
  message(FATAL_ERROR "the worker holds test-only code:\n${found}")
endif()
