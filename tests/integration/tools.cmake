# Checks of the house: the include check against the library graph (on fixtures and on the
# source tree itself), and the test harness.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
veltrane_command_test(check_includes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.py
          ${CMAKE_SOURCE_DIR}/tools/check_includes
  LABELS integration)

# The rule for a missing tool (tests/harness), in its C++, Python and configure-time forms.
add_executable(harness_probe harness_probe.cpp)
veltrane_warnings(harness_probe)
target_link_libraries(harness_probe PRIVATE GTest::gtest_main)
veltrane_command_test(harness_missing_tool
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/harness_test.py
          $<TARGET_FILE:harness_probe> ${CMAKE_SOURCE_DIR}/tests/harness/missing_tool
  LABELS integration)
