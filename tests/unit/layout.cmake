# Layout model, DRC and extraction, GDSII and SPEF-lite, LVS and the layout commands.
veltrane_gtest(layout_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/layout_model_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_drc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_gds_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_spef_lvs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_commands_test.cpp
  LINK veltrane_layout veltrane_app
  LABELS unit)
