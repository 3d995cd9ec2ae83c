# A test whose outside program is not found when the build is configured is still registered:
# it fails, naming the program, unless VELTRANE_ALLOW_SKIP=1 is set when the tests run (then it
# is reported as skipped). Tests that find their tool at run time follow the same rule
# (harness.h, harness.py).
function(veltrane_missing_tool_test name labels)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/missing_tool ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77)
endfunction()

# One GoogleTest program: its sources, the libraries it links (GTest's main is added), the
# compile definitions that name its fixture folders or outside programs, the targets it needs
# built first, and the labels of the tests found in it.
#   veltrane_gtest(NAME SOURCES ... LINK ... [DEFINITIONS ...] [DEPENDS ...] LABELS ...)
function(veltrane_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "SOURCES;LINK;DEFINITIONS;DEPENDS;LABELS")
  add_executable(${name} ${T_SOURCES})
  veltrane_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# One test that runs a command (a script or a program) with its labels and, where given, its
# timeout, skip code, working folder and environment.
#   veltrane_command_test(NAME COMMAND ... LABELS ... [TIMEOUT s] [SKIP_RETURN_CODE n]
#                         [WORKING_DIRECTORY dir] [ENVIRONMENT ...])
function(veltrane_command_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "TIMEOUT;SKIP_RETURN_CODE;WORKING_DIRECTORY"
                        "COMMAND;LABELS;ENVIRONMENT")
  if(T_WORKING_DIRECTORY)
    add_test(NAME ${name} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  else()
    add_test(NAME ${name} COMMAND ${T_COMMAND})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  foreach(property TIMEOUT SKIP_RETURN_CODE ENVIRONMENT)
    if(DEFINED T_${property})
      set_tests_properties(${name} PROPERTIES ${property} "${T_${property}}")
    endif()
  endforeach()
endfunction()
