# Front ends of the executable: browser mode over HTTP, and the window under Xvfb.
if(VELTRANE_GUI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  add_test(NAME shell_serve
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/shell_serve_test.py
            $<TARGET_FILE:veltrane> ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(shell_serve PROPERTIES LABELS integration TIMEOUT 300)
endif()

if(VELTRANE_GUI)
  find_package(X11 REQUIRED)

  # The real window with a harness that runs scripts in the loaded page.
  add_executable(shell_window_probe shell_window_probe.cpp)
  veltrane_warnings(shell_window_probe)
  target_link_libraries(shell_window_probe PRIVATE veltrane_shell)

  # Sends WM_DELETE_WINDOW, as a window manager's close button does.
  add_executable(shell_wm_close shell_wm_close.cpp)
  veltrane_warnings(shell_wm_close)
  target_link_libraries(shell_wm_close PRIVATE X11::X11)

  add_test(NAME shell_window
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/shell_window_test.py
            $<TARGET_FILE:veltrane> $<TARGET_FILE:shell_window_probe>
            $<TARGET_FILE:shell_wm_close> ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(shell_window PROPERTIES LABELS integration TIMEOUT 300)
endif()
