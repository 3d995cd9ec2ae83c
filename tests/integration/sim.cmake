# The simulator against ngspice (skipped when ngspice is absent) and run_sim through the
# veltrane binary.
veltrane_gtest(sim_ngspice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_ngspice_test.cpp
  LINK veltrane_sim
  LABELS integration)

veltrane_command_test(sim_run_sim_call
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/sim_run_sim_test.py $<TARGET_FILE:veltrane>
          ${CMAKE_SOURCE_DIR}/tests/fixtures/sim
  LABELS integration TIMEOUT 120)

# The recorded answers of the test circuits and the demo, byte for byte. After a deliberate
# change of results: python3 tests/integration/sim_golden.py build/src/shell/veltrane
# tests/fixtures/sim --write
veltrane_command_test(sim_golden_answers
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/sim_golden.py $<TARGET_FILE:veltrane>
          ${CMAKE_SOURCE_DIR}/tests/fixtures/sim
  LABELS integration TIMEOUT 300)
