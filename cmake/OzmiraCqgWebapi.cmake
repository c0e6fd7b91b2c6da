# The CQG WebAPI messages are generated at build time from the schema's .proto files by our own
# generator (tools/cqg_webapi_gen, Python 3 standard library only); the output stays in the build
# folder.
#
# ozmira_cqg_webapi_generate(<var> OUT_DIR <dir> NAMESPACE <ns> INCLUDE_PREFIX <prefix>
#                            SCHEMAS <file.proto>...)
# writes per family <dir>/<prefix>/<family>.{hpp,cpp} (the codec) and <family>_testing.{hpp,cpp}
# (the test-only direction), <family>_json_testing.{hpp,cpp} (the messages' JSON form, test-only),
# and <prefix>/message_checks_testing.{hpp,cpp} (every message with its round trip through another
# implementation), and sets <var>_CODEC_SOURCES, <var>_TESTING_SOURCES, <var>_JSON_SOURCES and
# <var>_CHECKS_SOURCES to the .cpp files of each part. A family is added by adding its .proto to
# SCHEMAS.
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

set(OZMIRA_CQG_WEBAPI_GEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/cqg_webapi_gen)

function(ozmira_cqg_webapi_generate var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUT_DIR;NAMESPACE;INCLUDE_PREFIX" "SCHEMAS")
  set(codec)
  set(testing)
  set(json)
  set(outputs)
  foreach(schema ${arg_SCHEMAS})
    get_filename_component(family ${schema} NAME_WE)
    set(base ${arg_OUT_DIR}/${arg_INCLUDE_PREFIX}/${family})
    list(APPEND codec ${base}.cpp)
    list(APPEND testing ${base}_testing.cpp)
    list(APPEND json ${base}_json_testing.cpp)
    list(APPEND outputs ${base}.hpp ${base}.cpp ${base}_testing.hpp ${base}_testing.cpp
         ${base}_json_testing.hpp ${base}_json_testing.cpp)
  endforeach()
  set(checks ${arg_OUT_DIR}/${arg_INCLUDE_PREFIX}/message_checks_testing)
  list(APPEND outputs ${checks}.hpp ${checks}.cpp)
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
  set(${var}_JSON_SOURCES ${json} PARENT_SCOPE)
  set(${var}_CHECKS_SOURCES ${checks}.cpp PARENT_SCOPE)
endfunction()

# ozmira_forbid_links(TARGETS <target>... FORBIDDEN <library>...): fails the configuration when one
# of the targets links one of the libraries, directly or through what it links. Checked at the end
# of the top-level configuration, once every target is declared.
function(ozmira_forbid_links)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TARGETS;FORBIDDEN")
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _ozmira_check_forbidden_links
                   \"${arg_TARGETS}\" \"${arg_FORBIDDEN}\")")
endfunction()

function(_ozmira_link_closure target out)
  set(seen ${${out}})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen OR NOT TARGET "${item}")
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    get_target_property(type ${item} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(prop ${props})
      get_target_property(links ${item} ${prop})
      if(links)
        list(APPEND pending ${links})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_ozmira_check_forbidden_links targets forbidden)
  foreach(target ${targets})
    set(closure)
    _ozmira_link_closure(${target} closure)
    foreach(library ${forbidden})
      if(TARGET ${library})
        get_target_property(aliased ${library} ALIASED_TARGET)
        if(${library} IN_LIST closure OR (aliased AND aliased IN_LIST closure))
          message(FATAL_ERROR "${target} links ${library}, which only test code may link")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
