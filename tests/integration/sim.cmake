# The simulator against ngspice (skipped when ngspice is absent) and run_sim through the
# veltrane binary.
add_executable(sim_ngspice_test ${CMAKE_CURRENT_LIST_DIR}/sim_ngspice_test.cpp)
veltrane_warnings(sim_ngspice_test)
target_link_libraries(sim_ngspice_test PRIVATE veltrane_sim GTest::gtest_main)
gtest_discover_tests(sim_ngspice_test PROPERTIES LABELS integration)

add_test(NAME sim_run_sim_call
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/sim_run_sim_test.py $<TARGET_FILE:veltrane>
          ${CMAKE_SOURCE_DIR}/tests/fixtures/sim)
set_tests_properties(sim_run_sim_call PROPERTIES LABELS integration TIMEOUT 120)

# The recorded answers of the test circuits and the demo, byte for byte. After a deliberate
# change of results: python3 tests/integration/sim_golden.py build/src/shell/veltrane
# tests/fixtures/sim --write
add_test(NAME sim_golden_answers
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/sim_golden.py $<TARGET_FILE:veltrane>
          ${CMAKE_SOURCE_DIR}/tests/fixtures/sim)
set_tests_properties(sim_golden_answers PROPERTIES LABELS integration TIMEOUT 300)
