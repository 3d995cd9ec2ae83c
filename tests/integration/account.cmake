# Account client against the stand-in server on loopback ports.
veltrane_gtest(account_client_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/account_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/account_tls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/account_standin_test.cpp
  LINK veltrane_account OpenSSL::SSL OpenSSL::Crypto
  DEFINITIONS VT_STANDIN_BINARY="$<TARGET_FILE:veltrane-account-server>"
  DEPENDS veltrane-account-server
  LABELS integration)

# The account commands through the dispatcher's task path. The account commands are linked in:
# the table calls them without the module.
veltrane_gtest(account_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_commands_test.cpp
  LINK veltrane_app veltrane_account_commands
  DEFINITIONS VT_STANDIN_BINARY="$<TARGET_FILE:veltrane-account-server>"
  DEPENDS veltrane-account-server
  LABELS integration)

# Sign-in from the command line with the real binary and the build's iteration count.
veltrane_command_test(account_cli_sign_in
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/account_cli_test.sh $<TARGET_FILE:veltrane>
          $<TARGET_FILE:veltrane-account-server>
  LABELS integration TIMEOUT 120)

# After a sign-in and logout through `serve`, the server's memory holds neither the password
# nor the account key.
if(VELTRANE_GUI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  veltrane_command_test(account_serve_memory
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/account_serve_memory_test.py
            $<TARGET_FILE:veltrane> $<TARGET_FILE:veltrane-account-server> "${ACCOUNT_LABEL}"
            ${KDF_ITERATIONS}
    LABELS integration TIMEOUT 300)
endif()
