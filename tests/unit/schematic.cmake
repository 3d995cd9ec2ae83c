# Schematic model, netlist writer, dialect export and the batch runner.
veltrane_gtest(schematic_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/schematic_decode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/schematic_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/schematic_dialect_test.cpp
  LINK veltrane_schematic
  DEFINITIONS VT_SCHEMATIC_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/schematic"
  LABELS unit)

# The parser, the simulator and the batch runner join once they are in the build.
veltrane_gtest(ade_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ade_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ade_batch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/schematic_parse_test.cpp
  LINK veltrane_ade veltrane_schematic veltrane_netlist
  LABELS unit)

# The three commands through the dispatcher.
veltrane_gtest(schematic_command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schematic_commands_test.cpp
  LINK veltrane_app
  LABELS unit)

# The three commands from the command line, `veltrane call`, against a fresh data folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
veltrane_command_test(schematic_cli
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fixtures/schematic/cli_check.py
          $<TARGET_FILE:veltrane> ${CMAKE_SOURCE_DIR}/tests/fixtures/schematic
  LABELS integration)
