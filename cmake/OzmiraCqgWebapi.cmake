# The CQG WebAPI messages are generated at build time from the schema's .proto files by our own
# generator (tools/cqg_webapi_gen, Python 3 standard library only); the output stays in the build
# folder.
#
# ozmira_cqg_webapi_generate(<var> OUT_DIR <dir> NAMESPACE <ns> INCLUDE_PREFIX <prefix>
#                            SCHEMAS <file.proto>...)
# writes per family <dir>/<prefix>/<family>.{hpp,cpp} (the codec) and <family>_testing.{hpp,cpp}
# (the test-only direction) and sets <var>_CODEC_SOURCES and <var>_TESTING_SOURCES to the .cpp
# files of each half. A family is added by adding its .proto to SCHEMAS.
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

set(OZMIRA_CQG_WEBAPI_GEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/cqg_webapi_gen)

function(ozmira_cqg_webapi_generate var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUT_DIR;NAMESPACE;INCLUDE_PREFIX" "SCHEMAS")
  set(codec)
  set(testing)
  set(outputs)
  foreach(schema ${arg_SCHEMAS})
    get_filename_component(family ${schema} NAME_WE)
    set(base ${arg_OUT_DIR}/${arg_INCLUDE_PREFIX}/${family})
    list(APPEND codec ${base}.cpp)
    list(APPEND testing ${base}_testing.cpp)
    list(APPEND outputs ${base}.hpp ${base}.cpp ${base}_testing.hpp ${base}_testing.cpp)
  endforeach()
  file(GLOB generator_sources CONFIGURE_DEPENDS ${OZMIRA_CQG_WEBAPI_GEN_DIR}/*.py)
  set(command ${Python3_EXECUTABLE} -B ${OZMIRA_CQG_WEBAPI_GEN_DIR}/cqg_webapi_gen.py --out ${arg_OUT_DIR}
      --namespace ${arg_NAMESPACE} --include-prefix ${arg_INCLUDE_PREFIX} ${arg_SCHEMAS})
  # Once at configure time as well, so that the files exist for the tools that read the compile
  # database without building (clang-tidy, clangd); the build reruns it when a schema changes.
  execute_process(COMMAND ${command} RESULT_VARIABLE generated ERROR_VARIABLE generator_error)
  if(NOT generated EQUAL 0)
    message(FATAL_ERROR "The CQG WebAPI schema is refused:\n${generator_error}")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${command}
    # The generator leaves unchanged files alone; touching them keeps the rule from rerunning.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${outputs}
    DEPENDS ${arg_SCHEMAS} ${generator_sources}
    COMMENT "Generating the CQG WebAPI messages of ${arg_INCLUDE_PREFIX}"
    VERBATIM)
  set(${var}_CODEC_SOURCES ${codec} PARENT_SCOPE)
  set(${var}_TESTING_SOURCES ${testing} PARENT_SCOPE)
endfunction()
