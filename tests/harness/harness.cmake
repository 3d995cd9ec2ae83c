# A test whose outside program is not found when the build is configured is still registered:
# it fails, naming the program, unless VELTRANE_ALLOW_SKIP=1 is set when the tests run (then it
# is reported as skipped). Tests that find their tool at run time follow the same rule
# (harness.h, harness.py).
function(veltrane_missing_tool_test name labels)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/missing_tool ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77)
endfunction()
