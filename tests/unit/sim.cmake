# Netlist parser and simulator: parser tables, solver cases, Newton counts, analyses and
# measurements against closed forms, and the fast path against the reference algorithm bit
# for bit.
add_executable(sim_unit_test
  ${CMAKE_CURRENT_LIST_DIR}/netlist_parser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_solver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_analyses_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_equivalence_test.cpp)
veltrane_warnings(sim_unit_test)
target_link_libraries(sim_unit_test PRIVATE veltrane_sim GTest::gtest_main)
gtest_discover_tests(sim_unit_test PROPERTIES LABELS unit)

# The run_sim command through the dispatcher.
add_executable(sim_command_test ${CMAKE_CURRENT_LIST_DIR}/sim_command_test.cpp)
veltrane_warnings(sim_command_test)
target_link_libraries(sim_command_test PRIVATE veltrane_app GTest::gtest_main)
target_compile_definitions(sim_command_test PRIVATE
  VT_SIM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/sim")
gtest_discover_tests(sim_command_test PROPERTIES LABELS unit)
