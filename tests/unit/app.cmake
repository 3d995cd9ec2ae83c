# Application state and start-up, the store, the dispatcher and the core and workspace commands.
veltrane_gtest(app_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/store_workspace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_exports_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_folder_lock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_startup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_dispatcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_core_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_workspace_commands_test.cpp
  LINK veltrane_app
  DEFINITIONS
    VT_APP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/app"
    VT_DEFAULT_SERVER_URL="${DEFAULT_SERVER_URL}"
  LABELS unit)
