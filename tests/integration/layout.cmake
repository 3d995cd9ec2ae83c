# GDSII files of `veltrane call export_gds` read back by KLayout, an independent reader.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VELTRANE_KLAYOUT klayout)
if(NOT VELTRANE_KLAYOUT)
  # Still registered: the test then fails for the missing KLayout (or skips, tests/harness).
  set(VELTRANE_KLAYOUT klayout)
endif()
veltrane_command_test(layout_klayout_readback
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/layout_klayout_test.py
          $<TARGET_FILE:veltrane> ${VELTRANE_KLAYOUT}
          ${CMAKE_CURRENT_SOURCE_DIR}/layout_klayout_read.py
          ${CMAKE_SOURCE_DIR}/tests/fixtures/layout
  LABELS integration TIMEOUT 300 SKIP_RETURN_CODE 77)
