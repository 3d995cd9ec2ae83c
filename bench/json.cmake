# Reading and writing a large workspace with base/json, side by side with plain nlohmann::json.
add_executable(bench_json ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp)
veltrane_warnings(bench_json)
target_link_libraries(bench_json PRIVATE veltrane_base benchmark::benchmark)
