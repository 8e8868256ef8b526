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

# The fuzz build is also the sanitizer build whose tests CI runs: everything carries
# libFuzzer's coverage, the fuzz targets link its driver.
if(ZEP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Symbols of shared libraries are hidden unless marked for export (ZEP_EXPORT).
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Test code is compiled at -O1 with line tables only, whatever the build type: the tests' time
# is spent in the engine, which keeps the build type's optimisation and debug information, and
# a test file then compiles in about half the CPU time of -O2 -g (gtest's macros and tables
# are most of it). Stack traces and sanitizer reports keep their file and line.
set(ZEP_TEST_COMPILE_OPTIONS -O1 -g1)
# At -O1 g++ reports uninitialised reads inside the standard library's own templates (an
# std::optional of a vector moved into a request), as it does under the sanitizers; clang and
# g++'s -Wuninitialized still check the test code itself.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ZEP_TEST_COMPILE_OPTIONS -Wno-maybe-uninitialized)
endif()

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
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    TEST_PREFIX "${T_PREFIX}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZEP_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZEP_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # The file tests run again with the processes they fork on the kernel's locks beside the
  # lock table's (mixed.), so that both roads meet on every file they share. A run on the
  # kernel's locks alone is `ZEP_FILE_LOCKS=ofd ctest -R engine_files` (kept out of CI's time).
  if(name MATCHES "^test_engine_files")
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
