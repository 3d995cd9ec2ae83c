# Layout model, DRC and extraction, GDSII and SPEF-lite, LVS and the layout commands.
add_executable(layout_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/layout_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_drc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_gds_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_spef_lvs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_commands_test.cpp)
veltrane_warnings(layout_unit_tests)
target_link_libraries(layout_unit_tests PRIVATE veltrane_layout veltrane_app GTest::gtest_main)
gtest_discover_tests(layout_unit_tests PROPERTIES LABELS unit)
