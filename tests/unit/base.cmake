# Base library: JSON reader, writer and decoders, text helpers, whole-file reads and writes, the
# usable processor count.
veltrane_gtest(base_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_text_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_cpu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_err_kind_test.cpp
  LINK veltrane_base
  LABELS unit)
