# Schematic model, netlist writer, dialect export and the batch runner.
add_executable(schematic_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/schematic_decode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schematic_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schematic_dialect_test.cpp)
target_link_libraries(schematic_unit_tests PRIVATE veltrane_schematic GTest::gtest_main)
target_compile_definitions(schematic_unit_tests PRIVATE
  VT_SCHEMATIC_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/schematic")
veltrane_warnings(schematic_unit_tests)
gtest_discover_tests(schematic_unit_tests PROPERTIES LABELS unit)

# The parser, the simulator and the batch runner join once they are in the build.
add_executable(ade_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/ade_setup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ade_batch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schematic_parse_test.cpp)
target_link_libraries(ade_unit_tests PRIVATE veltrane_ade veltrane_schematic veltrane_netlist
                      GTest::gtest_main)
veltrane_warnings(ade_unit_tests)
gtest_discover_tests(ade_unit_tests PROPERTIES LABELS unit)

# The three commands through the dispatcher.
add_executable(schematic_command_tests
  ${CMAKE_CURRENT_LIST_DIR}/schematic_commands_test.cpp)
target_link_libraries(schematic_command_tests PRIVATE veltrane_app GTest::gtest_main)
veltrane_warnings(schematic_command_tests)
gtest_discover_tests(schematic_command_tests PROPERTIES LABELS unit)

# The three commands from the command line, `veltrane call`, against a fresh data folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME schematic_cli
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fixtures/schematic/cli_check.py
                 $<TARGET_FILE:veltrane> ${CMAKE_SOURCE_DIR}/tests/fixtures/schematic)
set_tests_properties(schematic_cli PROPERTIES LABELS integration)
