include(GoogleTest)
if(OZMIRA_BUILD_TESTS)
  enable_testing()
  # Every test binary marked CONCURRENCY; the ThreadSanitizer preset builds and runs only these.
  add_custom_target(concurrency_tests)
endif()

# ozmira_test_code(<target>): compile options of test code (the test binaries and the programs and
# simulators only tests run). Test code is built without optimisation (-O0) instead of the preset's
# -O2: its sources are mostly coroutine and template instantiations whose optimisation buys nothing
# a test needs and costs most of their compile time (one batch of the async kit's tests: 70 CPU s at
# -O2, 54 at -Og, 38 at -O0; bench/build/measure.sh measures a whole build); the libraries they
# test keep the preset's optimisation. Under ThreadSanitizer test code keeps -O1: unoptimised, every
# local lives in memory and every access to it is instrumented, which slows the tests more than
# the compile saves.
function(ozmira_test_code target)
  if(OZMIRA_TSAN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  endif()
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
