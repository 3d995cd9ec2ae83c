# RF calculators, the chain budget and its co-simulation.
veltrane_gtest(rf_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rf_inductor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rf_microstrip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rf_filter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rf_ranges_test.cpp
  LINK veltrane_rf
  LABELS unit)

veltrane_gtest(chain_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chain_cascade_test.cpp
  LINK veltrane_chain
  LABELS unit)

veltrane_gtest(chain_cosim_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chain_cosim_test.cpp
  LINK veltrane_chain
  DEFINITIONS VT_RF_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../fixtures/rf"
  LABELS unit)

# The RF commands through the dispatcher.
veltrane_gtest(rf_command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_commands_test.cpp
  LINK veltrane_app
  LABELS unit)

# The inductor's SPICE text against ngspice (an outside program, so not in the sanitizer run).
veltrane_gtest(rf_spice_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_inductor_spice_test.cpp
  LINK veltrane_rf
  LABELS integration)
