# kelo_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, registered with CTest test by test.
# Label "threaded" marks suites that the ThreadSanitizer build runs.
function(kelo_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # The test's own code unoptimised and with line tables only (enough for a
  # sanitizer's report): it compiles two to six times faster, and the code
  # under test (in the libraries) keeps the build's optimisation.
  target_compile_options(${T_NAME} PRIVATE -O0 -g1)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE KELO_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                               KELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY KELO_THREADED_SUITES ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
