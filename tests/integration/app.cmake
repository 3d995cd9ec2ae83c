# `veltrane call` against temporary data folders: every core and workspace command end to end.
add_executable(call_integration_tests ${CMAKE_CURRENT_LIST_DIR}/call_test.cpp)
veltrane_warnings(call_integration_tests)
target_link_libraries(call_integration_tests PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json)
add_dependencies(call_integration_tests veltrane)
target_compile_definitions(call_integration_tests PRIVATE
  VT_VELTRANE_BIN="$<TARGET_FILE:veltrane>"
  VT_DEFAULT_SERVER_URL="${DEFAULT_SERVER_URL}")
gtest_discover_tests(call_integration_tests PROPERTIES LABELS integration)
