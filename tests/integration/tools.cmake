# The include check against the library graph: on fixtures, and on the source tree itself.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME check_includes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.py
          ${CMAKE_SOURCE_DIR}/tools/check_includes)
set_tests_properties(check_includes PROPERTIES LABELS integration)
