include(GoogleTest)
# Whether this build makes the binaries marked CONCURRENCY (the top CMakeLists.txt says when not).
if(OZMIRA_BUILD_TESTS AND (OZMIRA_TSAN OR NOT OZMIRA_CONCURRENCY_TESTS_ONLY_UNDER_TSAN))
  set(OZMIRA_BUILD_CONCURRENCY_TESTS ON)
else()
  set(OZMIRA_BUILD_CONCURRENCY_TESTS OFF)
endif()
if(OZMIRA_BUILD_TESTS)
  enable_testing()
  # Every test binary marked CONCURRENCY; the ThreadSanitizer preset builds and runs only these.
  add_custom_target(concurrency_tests)
endif()

# ozmira_test_code(<target>): compile options of test code (the test binaries and the programs and
# simulators only tests run). Test code is built without optimisation (-O0) instead of the preset's
# level: its sources are mostly coroutine and template instantiations whose optimisation buys
# nothing a test needs and costs most of their compile time (one batch of the async kit's tests: 70
# CPU s at -O2, 54 at -Og, 38 at -O0; bench/build/measure.sh measures a whole build); the libraries
# they test keep the preset's optimisation. The same holds under ThreadSanitizer (the async kit's
# test batch: 79 CPU s at -O1, 41 at -O0), and the 730 concurrency tests took as long to run
# (112.8 s against 112.3 s of wall, 1,283 against 1,275 s of summed test time, same cores and
# hour): the time a test takes is the libraries', the server's and the child processes'.
# Test code takes its own unity batch size (the top CMakeLists.txt says how both are sized), never
# larger than the library batch size nor than MAX_BATCH, where a binary's heaviest files need it
# (ozmira_add_tests passes it on).
# A build without tests (the bench preset) keeps the preset's level for this code too: a benchmark
# links the code it measures with its own sources and the simulators', and the linker keeps one
# copy of every template instance they share, the first it reads, which is the benchmark's own;
# unoptimised, the measured path would run those instances at -O0.
function(ozmira_test_code target)
  cmake_parse_arguments(C "" "MAX_BATCH" "" ${ARGN})
  if(OZMIRA_BUILD_TESTS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  endif()
  set(batch ${OZMIRA_TEST_UNITY_BATCH_SIZE})
  if(OZMIRA_UNITY_BATCH_SIZE EQUAL 0 OR OZMIRA_UNITY_BATCH_SIZE LESS batch)
    set(batch ${OZMIRA_UNITY_BATCH_SIZE})
  endif()
  if(C_MAX_BATCH AND (batch EQUAL 0 OR batch GREATER C_MAX_BATCH))
    set(batch ${C_MAX_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# ozmira_add_tests(<name> SOURCES_DIR <dirs...> LIBS <libs...> [CONCURRENCY] [MAX_BATCH <n>])
# One GoogleTest executable from every *.cpp in the SOURCES_DIR folders; each test case becomes a
# CTest test. Several folders in one executable share its unity batches, and with them the parsing
# of the headers every test includes and the instantiations they have in common.
# CONCURRENCY marks a binary that tests threads, queues or the async kit: its tests carry the
# CTest label "concurrency" and run under ThreadSanitizer in scripts/test (preset "tsan").
# MAX_BATCH caps the binary's unity batches (see ozmira_test_code).
function(ozmira_add_tests name)
  if(NOT OZMIRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CONCURRENCY" "MAX_BATCH" "SOURCES_DIR;LIBS" ${ARGN})
  if(T_CONCURRENCY AND NOT OZMIRA_BUILD_CONCURRENCY_TESTS)
    return()
  endif()
  set(sources)
  foreach(dir ${T_SOURCES_DIR})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  ozmira_test_code(${name} MAX_BATCH ${T_MAX_BATCH})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties)
  if(T_CONCURRENCY)
    set(properties PROPERTIES LABELS concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
