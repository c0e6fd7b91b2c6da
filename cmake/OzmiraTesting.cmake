include(GoogleTest)
if(OZMIRA_BUILD_TESTS)
  enable_testing()
  # Every test binary marked CONCURRENCY; the ThreadSanitizer preset builds and runs only these.
  add_custom_target(concurrency_tests)
endif()

# ozmira_test_code(<target>): compile options of test code. Tests are built with -O1 instead of
# the preset's -O2: their sources are mostly coroutine and template instantiations whose -O2
# optimisation costs about a third more compile time (measured with bench/build/measure.sh) and
# buys nothing a test needs; the libraries they test keep the preset's optimisation.
function(ozmira_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# ozmira_add_tests(<name> SOURCES_DIR <dir> LIBS <libs...> [CONCURRENCY])
# One GoogleTest executable from every *.cpp in SOURCES_DIR; each test case becomes a CTest test.
# CONCURRENCY marks a binary that tests threads, queues or the async kit: its tests carry the
# CTest label "concurrency" and run under ThreadSanitizer in scripts/test (preset "tsan").
function(ozmira_add_tests name)
  if(NOT OZMIRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CONCURRENCY" "SOURCES_DIR" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${T_SOURCES_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  ozmira_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties)
  if(T_CONCURRENCY)
    set(properties PROPERTIES LABELS concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
