# Account client: envelope known answers, transport helpers, the remote call's reply rules,
# registration key handling. Pure: no network.
veltrane_gtest(account_unit_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/account_envelope_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/account_transport_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/account_rpc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/account_registration_test.cpp
  LINK veltrane_account
  DEFINITIONS VT_ACCOUNT_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../fixtures/account"
  LABELS unit)
