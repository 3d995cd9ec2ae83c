# Netlist parser and simulator: parser tables, solver cases, Newton counts, analyses and
# measurements against closed forms, and the fast path against the reference algorithm bit
# for bit.
veltrane_gtest(sim_unit_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/netlist_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_solver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_analyses_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_equivalence_test.cpp
  LINK veltrane_sim
  LABELS unit)

# The run_sim command through the dispatcher.
veltrane_gtest(sim_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_command_test.cpp
  LINK veltrane_app
  DEFINITIONS VT_SIM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sim"
  LABELS unit)
