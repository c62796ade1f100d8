# Run by CTest before the tests (valmora_discover_suites in ValmoraModule.cmake):
# lists the tests of one gtest program and registers one CTest test per suite,
# which runs the suite's tests in one process (--gtest_filter=SUITE.*). A
# sanitized process costs a start-up of its own (the sanitizers' shadow memory,
# the engine's start), and one per test made the suite's processes, not its
# tests, the larger part of its time. A failing test is still named: gtest's
# output, which CTest shows for a failed test, ends with the list of the
# tests that failed. The suites named in PER_TEST keep one process per test
# (for tests that need a fresh process of their own).
#   -D EXE=... -D CTEST_FILE=... -D PER_TEST=a;b -D PROPERTIES=... -D TIMEOUT=...
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc
                TIMEOUT ${TIMEOUT})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

# Brackets in a test's GetParam() comment would break the list handling.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(out "")
set(suite "")
set(count 0)
set(tests "")
macro(add_suite prefix properties_variable)
  if(suite IN_LIST PER_TEST)
    foreach(t IN LISTS tests)
      string(APPEND out "add_test([==[${prefix}${suite}.${t}]==] [==[${EXE}]==] "
                        "[==[--gtest_filter=${suite}.${t}]==])\n"
                        "set_tests_properties([==[${prefix}${suite}.${t}]==] PROPERTIES "
                        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${${properties_variable}})\n")
    endforeach()
  else()
    # Larger suites start first (COST), so that a long one does not run
    # alone at the end of a parallel run that has no timings yet.
    string(APPEND out "add_test([==[${prefix}${suite}.*]==] [==[${EXE}]==] "
                      "[==[--gtest_filter=${suite}.*]==])\n"
                      "set_tests_properties([==[${prefix}${suite}.*]==] PROPERTIES "
                      "COST ${count} ${${properties_variable}})\n")
  endif()
endmacro()
macro(flush_suite)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^DISABLED_" AND count GREATER 0)
    add_suite("" PROPERTIES)
    if(suite IN_LIST PLAIN OR "ALL" IN_LIST PLAIN)
      add_suite("plain_paths." PLAIN_PROPERTIES)
    endif()
  endif()
endmacro()
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^  +([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      math(EXPR count "${count} + 1")
      list(APPEND tests "${test}")
    endif()
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(next "${CMAKE_MATCH_1}")  # flush_suite's own matching overwrites CMAKE_MATCH_1
    flush_suite()
    set(suite "${next}")
    set(count 0)
    set(tests "")
  endif()
endforeach()
flush_suite()
file(WRITE "${CTEST_FILE}" "${out}")
cmake_policy(POP)
