# cmake -DPROGRAM=test-program -DFILTER=-pattern:pattern... -P unselected_tests.cmake
# Lists the program's tests that FILTER leaves (the tests no ctest test selects) and fails if
# there is any.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests --gtest_filter=${FILTER}
                OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status})")
endif()
# GoogleTest's main() names itself on the first line.
string(REGEX REPLACE "Running main\\(\\) from [^\n]*\n" "" listed "${listed}")
string(STRIP "${listed}" listed)
if(NOT listed STREQUAL "")
  message(FATAL_ERROR "tests that no ctest test selects:\n${listed}")
endif()
