# RF calculators, the chain budget and its co-simulation.
add_executable(rf_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/rf_inductor_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rf_microstrip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rf_filter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rf_ranges_test.cpp)
veltrane_warnings(rf_unit_tests)
target_link_libraries(rf_unit_tests PRIVATE veltrane_rf GTest::gtest_main)
gtest_discover_tests(rf_unit_tests PROPERTIES LABELS unit)

add_executable(chain_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/chain_cascade_test.cpp)
veltrane_warnings(chain_unit_tests)
target_link_libraries(chain_unit_tests PRIVATE veltrane_chain GTest::gtest_main)
gtest_discover_tests(chain_unit_tests PROPERTIES LABELS unit)

add_executable(chain_cosim_tests
  ${CMAKE_CURRENT_LIST_DIR}/chain_cosim_test.cpp)
veltrane_warnings(chain_cosim_tests)
target_link_libraries(chain_cosim_tests PRIVATE veltrane_chain GTest::gtest_main)
target_compile_definitions(chain_cosim_tests PRIVATE
  VT_RF_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../fixtures/rf")
gtest_discover_tests(chain_cosim_tests PROPERTIES LABELS unit)

# The RF commands through the dispatcher.
add_executable(rf_command_tests
  ${CMAKE_CURRENT_LIST_DIR}/rf_commands_test.cpp)
veltrane_warnings(rf_command_tests)
target_link_libraries(rf_command_tests PRIVATE veltrane_app GTest::gtest_main)
gtest_discover_tests(rf_command_tests PROPERTIES LABELS unit)

# The inductor's SPICE text against ngspice (an outside program, so not in the sanitizer run).
add_executable(rf_spice_tests
  ${CMAKE_CURRENT_LIST_DIR}/rf_inductor_spice_test.cpp)
veltrane_warnings(rf_spice_tests)
target_link_libraries(rf_spice_tests PRIVATE veltrane_rf GTest::gtest_main)
gtest_discover_tests(rf_spice_tests PROPERTIES LABELS integration)
