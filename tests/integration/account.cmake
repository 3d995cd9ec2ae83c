# Account client against the stand-in server on loopback ports.
if(TARGET veltrane_account AND TARGET veltrane-account-server)
  add_executable(account_client_test ${CMAKE_CURRENT_LIST_DIR}/account_client_test.cpp)
  veltrane_warnings(account_client_test)
  target_link_libraries(account_client_test PRIVATE veltrane_account GTest::gtest_main)
  target_compile_definitions(account_client_test PRIVATE
    VT_STANDIN_BINARY="$<TARGET_FILE:veltrane-account-server>")
  add_dependencies(account_client_test veltrane-account-server)
  gtest_discover_tests(account_client_test PROPERTIES LABELS integration)
endif()
