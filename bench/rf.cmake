# RF engine: one inductor answer, a microstrip sweep, a 12th-order ladder response and a long
# chain cascade, each a whole command body.
add_executable(bench_rf ${CMAKE_CURRENT_LIST_DIR}/rf_bench.cpp)
veltrane_warnings(bench_rf)
target_link_libraries(bench_rf PRIVATE veltrane_rf veltrane_chain benchmark::benchmark)
