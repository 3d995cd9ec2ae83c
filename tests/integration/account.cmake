# Account client against the stand-in server on loopback ports.
add_executable(account_client_test ${CMAKE_CURRENT_LIST_DIR}/account_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_tls_test.cpp ${CMAKE_CURRENT_LIST_DIR}/account_standin_test.cpp)
veltrane_warnings(account_client_test)
target_link_libraries(account_client_test PRIVATE veltrane_account OpenSSL::SSL OpenSSL::Crypto
  GTest::gtest_main)
target_compile_definitions(account_client_test PRIVATE
  VT_STANDIN_BINARY="$<TARGET_FILE:veltrane-account-server>")
add_dependencies(account_client_test veltrane-account-server)
gtest_discover_tests(account_client_test PROPERTIES LABELS integration)

# The account commands through the dispatcher's task path.
add_executable(account_commands_test ${CMAKE_CURRENT_LIST_DIR}/account_commands_test.cpp)
veltrane_warnings(account_commands_test)
# The account commands linked in: the table calls them without the module.
target_link_libraries(account_commands_test PRIVATE veltrane_app veltrane_account_commands
                      GTest::gtest_main)
target_compile_definitions(account_commands_test PRIVATE
  VT_STANDIN_BINARY="$<TARGET_FILE:veltrane-account-server>")
add_dependencies(account_commands_test veltrane-account-server)
gtest_discover_tests(account_commands_test PROPERTIES LABELS integration)

# Sign-in from the command line with the real binary and the build's iteration count.
add_test(NAME account_cli_sign_in
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/account_cli_test.sh $<TARGET_FILE:veltrane>
          $<TARGET_FILE:veltrane-account-server>)
set_tests_properties(account_cli_sign_in PROPERTIES LABELS integration TIMEOUT 120)

# After a sign-in and logout through `serve`, the server's memory holds neither the password
# nor the account key.
if(VELTRANE_GUI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME account_serve_memory
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/account_serve_memory_test.py
            $<TARGET_FILE:veltrane> $<TARGET_FILE:veltrane-account-server> "${ACCOUNT_LABEL}"
            ${KDF_ITERATIONS})
  set_tests_properties(account_serve_memory PROPERTIES LABELS integration TIMEOUT 300)
endif()
