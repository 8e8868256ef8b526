# Compiler settings shared by every target of the project. All code built here is our own,
# so warnings are errors everywhere.
add_compile_options(-Wall -Wextra -Werror -Wno-unused-parameter)

# Debug information is kept compressed in objects and binaries (gdb and the symbolizers read it
# as it is), and the compiler hands its assembly to the assembler through a pipe: every test
# executable carries the static engine, so uncompressed debug sections and temporary files
# would take several gigabytes for each of the three builds.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz ZEP_HAS_COMPRESSED_DEBUG)
if(ZEP_HAS_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
add_compile_options(-pipe)

if(ZEP_SANITIZE OR ZEP_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Lets a test keep a costly workload smaller where the sanitizers slow every step down.
  add_compile_definitions(ZEP_SANITIZED_BUILD)
  # g++ reports uninitialised reads inside the standard library's own templates once the
  # sanitizers instrument them; the sanitizers themselves check the real thing at run time.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# The fuzz build is also the sanitizer build whose tests CI runs: the code the fuzz targets can
# reach carries libFuzzer's coverage, the fuzz targets link its driver. Test code (targets with
# the property ZEP_TEST_CODE) is never linked into a fuzz target and goes without it.
if(ZEP_FUZZ)
  add_compile_options($<$<NOT:$<BOOL:$<TARGET_PROPERTY:ZEP_TEST_CODE>>>:-fsanitize=fuzzer-no-link>)
endif()

# Symbols of shared libraries are hidden unless marked for export (ZEP_EXPORT).
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Test code is compiled at -O1 with line tables only, whatever the build type: the tests' time
# is spent in the engine, which keeps the build type's optimisation and debug information, and
# a test file then compiles in about half the CPU time of -O2 -g (gtest's macros and tables
# are most of it). Stack traces and sanitizer reports keep their file and line.
#
# Under the sanitizers the test code goes without optimisation (-O0): the address sanitizer's
# instrumentation makes the optimiser's work on each test file twice as dear again, while the
# engine below the tests keeps its optimisation there too.
if(ZEP_SANITIZE OR ZEP_FUZZ)
  set(ZEP_TEST_COMPILE_OPTIONS -O0 -g1)
else()
  set(ZEP_TEST_COMPILE_OPTIONS -O1 -g1)
endif()
# At -O1 g++ reports uninitialised reads inside the standard library's own templates (an
# std::optional of a vector moved into a request), as it does under the sanitizers; clang and
# g++'s -Wuninitialized still check the test code itself.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ZEP_TEST_COMPILE_OPTIONS -Wno-maybe-uninitialized)
  # Through a precompiled header g++ 12 no longer knows the standard library's inline code as a
  # system header's and reports its false bounds and overflow warnings on std::string's
  # operator+ in the tests' own lines; the sanitizer build checks the tests' bounds at run time.
  list(APPEND ZEP_TEST_COMPILE_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
endif()
# Every test file is compiled for threads (-pthread defines _REENTRANT, which the C library's
# headers test): the tests that use the GTK presenter take it from its flags, and one
# precompiled header serves all only when all are compiled alike.
list(APPEND ZEP_TEST_COMPILE_OPTIONS -pthread)

# The headers of the test framework and of the standard library that most test files include,
# compiled once for all of them (the target zep_test_pch of tests/support builds them): parsing
# gtest and gmock was about half of a test file's compile time. Project headers stay out, so
# that a change to one rebuilds only the files that include it.
set(ZEP_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map>
  <memory> <optional> <random> <set> <sstream> <string> <string_view> <thread> <vector>)

# zep_test_code(TARGET): TARGET is test code (no fuzzer coverage) and uses the tests'
# precompiled headers. The compile options of every such target must equal those of
# zep_test_pch (the compilers refuse a precompiled header built with other options).
function(zep_test_code target)
  set_target_properties(${target} PROPERTIES ZEP_TEST_CODE TRUE)
  if(target STREQUAL "zep_test_pch")
    # clang stamps a precompiled header with its time unless told not to, and ccache then
    # never finds it again.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  else()
    target_precompile_headers(${target} REUSE_FROM zep_test_pch)
  endif()
  # ccache caches a compile that uses a precompiled header only when it may ignore the
  # header's definitions and time macros.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# zep_test(NAME [PREFIX prefix] SOURCES src... [LIBS lib...])
# One GoogleTest executable; its cases are registered with CTest one by one, their names
# preceded by PREFIX when it is given (`ctest -R PREFIX` then selects them). Every test links
# the shared fixtures of tests/support (zep_test_support).
function(zep_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zep_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZEP_TEST_COMPILE_OPTIONS})
  zep_test_code(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    TEST_PREFIX "${T_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZEP_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZEP_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # The file tests run again with the processes they fork on the kernel's locks beside the
  # lock table's (mixed.), so that both roads meet on every file they share. A run on the
  # kernel's locks alone is `ZEP_FILE_LOCKS=ofd ctest -R engine_files` (kept out of CI's time).
  # The sanitizer builds leave the second run out: what it checks is which locks the processes
  # agree on, and the code of both roads and of their meeting runs under the sanitizers in the
  # lock table's own tests.
  if(name MATCHES "^test_engine_files" AND NOT (ZEP_SANITIZE OR ZEP_FUZZ))
    foreach(roads mixed)
      gtest_discover_tests(${name}
        TEST_PREFIX "${roads}.${T_PREFIX}"
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "ZEP_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZEP_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZEP_FILE_LOCKS=${roads}")
    endforeach()
  endif()
endfunction()

# zep_bench(NAME SOURCES src... [LIBS lib...])
function(zep_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zep_display_test(NAME COMMAND [ARG...]): a test run on a virtual display of its own
# (tests/support/virtual_display.sh: the X server picks a free display number, so tests side by
# side, or two test runs on one machine, never share one), driven with xdotool and photographed
# with ImageMagick's import. Left out where one of these programs is missing.
function(zep_display_test name)
  find_program(ZEP_XVFB Xvfb)
  find_program(ZEP_XAUTH xauth)
  find_program(ZEP_XDOTOOL xdotool)
  find_program(ZEP_IMPORT import)
  if(NOT (ZEP_XVFB AND ZEP_XAUTH AND ZEP_XDOTOOL AND ZEP_IMPORT))
    return()
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/virtual_display.sh 1024x768x24 ${ARGN})
  # A guard against a display that never shows the window, not a measure of speed. The tests
  # run with nothing beside them: under a loaded machine they lost typed keys to timing.
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
