# Base library: JSON reader, writer and decoders, text helpers, whole-file reads and writes, the
# usable processor count.
add_executable(base_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/base_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_text_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_cpu_test.cpp)
veltrane_warnings(base_unit_tests)
target_link_libraries(base_unit_tests PRIVATE veltrane_base GTest::gtest_main)
gtest_discover_tests(base_unit_tests PROPERTIES LABELS unit)
