# `veltrane call` against temporary data folders: every core and workspace command end to end.
veltrane_gtest(call_integration_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_test.cpp
  LINK nlohmann_json::nlohmann_json
  DEFINITIONS
    VT_VELTRANE_BIN="$<TARGET_FILE:veltrane>"
    VT_DEFAULT_SERVER_URL="${DEFAULT_SERVER_URL}"
  DEPENDS veltrane
  LABELS integration)
