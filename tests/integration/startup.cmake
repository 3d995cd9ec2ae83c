# The libraries each front end of the executable maps, and where the GUI module is loaded from.
if(VELTRANE_GUI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  veltrane_command_test(shell_startup
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/shell_startup_test.py
            $<TARGET_FILE:veltrane>
    LABELS integration TIMEOUT 120)
endif()
