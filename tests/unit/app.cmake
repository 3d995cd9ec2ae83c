# Application state and start-up, the store, the dispatcher and the core and workspace commands.
add_executable(app_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/store_workspace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_exports_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_folder_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_startup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_dispatcher_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_core_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_workspace_commands_test.cpp)
veltrane_warnings(app_unit_tests)
target_link_libraries(app_unit_tests PRIVATE veltrane_app GTest::gtest_main)
target_compile_definitions(app_unit_tests PRIVATE
  VT_APP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/app"
  VT_DEFAULT_SERVER_URL="${DEFAULT_SERVER_URL}")
gtest_discover_tests(app_unit_tests PROPERTIES LABELS unit)
