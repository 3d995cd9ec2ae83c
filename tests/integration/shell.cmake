# Front ends of the executable: browser mode over HTTP, and the window under Xvfb.
if(VELTRANE_GUI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  veltrane_command_test(shell_serve
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/shell_serve_test.py
            $<TARGET_FILE:veltrane> ${CMAKE_SOURCE_DIR}/ui
    LABELS integration TIMEOUT 300)

  # A long sweep's progress and its stop through serve, and its progress from `veltrane call`.
  veltrane_command_test(batch_progress
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/batch_progress_test.py
            $<TARGET_FILE:veltrane>
    LABELS integration TIMEOUT 300)

  # The same pages in Debian's chromium, driven over the DevTools protocol.
  find_program(VELTRANE_NODE node)
  find_program(VELTRANE_CHROMIUM chromium)
  if(VELTRANE_NODE AND VELTRANE_CHROMIUM)
    veltrane_command_test(shell_browser
      COMMAND ${VELTRANE_NODE} --no-warnings --experimental-websocket
              ${CMAKE_CURRENT_SOURCE_DIR}/shell_browser_test.mjs $<TARGET_FILE:veltrane>
      LABELS integration TIMEOUT 300
      ENVIRONMENT "CHROMIUM=${VELTRANE_CHROMIUM}")
  else()
    veltrane_missing_tool_test(shell_browser integration node chromium)
  endif()
endif()

if(VELTRANE_GUI)
  find_package(X11 REQUIRED)

  # The real window with a harness that runs scripts in the loaded page.
  add_executable(shell_window_probe shell_window_probe.cpp)
  veltrane_warnings(shell_window_probe)
  # No account module beside it: the account commands are linked in.
  target_link_libraries(shell_window_probe PRIVATE veltrane_shell veltrane_account_commands)

  # Sends WM_DELETE_WINDOW, as a window manager's close button does.
  add_executable(shell_wm_close shell_wm_close.cpp)
  veltrane_warnings(shell_wm_close)
  target_link_libraries(shell_wm_close PRIVATE X11::X11)

  veltrane_command_test(shell_window
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/shell_window_test.py
            $<TARGET_FILE:veltrane> $<TARGET_FILE:shell_window_probe>
            $<TARGET_FILE:shell_wm_close> ${CMAKE_CURRENT_BINARY_DIR}
    LABELS integration TIMEOUT 300)
endif()

# The page table generator run on a fixture folder, compiled into a test of its own; and the
# bridge's document, request and answer handling. Neither needs a display: both also run in the
# sanitizer build.
set(shell_fixture_table ${CMAKE_CURRENT_BINARY_DIR}/shell_fixture_table.cpp)
file(GLOB_RECURSE shell_fixture_files CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/fixtures/shell/ui/*)
add_custom_command(
  OUTPUT ${shell_fixture_table}
  COMMAND veltrane_embed_assets ${shell_fixture_table} ${CMAKE_SOURCE_DIR}/tests/fixtures/shell/ui
          ${shell_fixture_files}
  DEPENDS veltrane_embed_assets ${shell_fixture_files}
  VERBATIM)
veltrane_gtest(shell_assets_test
  SOURCES shell_assets_test.cpp ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp ${shell_fixture_table}
  DEFINITIONS VT_SHELL_FIXTURE_UI="${CMAKE_SOURCE_DIR}/tests/fixtures/shell/ui"
  LABELS unit)

veltrane_gtest(shell_bridge_test
  SOURCES shell_bridge_test.cpp
  LINK veltrane_shell
  LABELS unit)
# Both are unit tests: the clang and Release runs build them too.
add_dependencies(unit_tests shell_assets_test shell_bridge_test)
