# Account client: envelope known answers, transport helpers, the remote call's reply rules,
# registration key handling. Pure: no network.
add_executable(account_unit_test
  ${CMAKE_CURRENT_LIST_DIR}/account_envelope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_rpc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_registration_test.cpp)
veltrane_warnings(account_unit_test)
target_link_libraries(account_unit_test PRIVATE veltrane_account GTest::gtest_main)
target_compile_definitions(account_unit_test PRIVATE
  VT_ACCOUNT_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../fixtures/account")
gtest_discover_tests(account_unit_test PROPERTIES LABELS unit)
