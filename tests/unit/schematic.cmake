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
