// The translation unit that compiles the tests' precompiled headers (zep_test_pch): the test
// executables reuse what it builds. gtest_main gives it its entry point.
