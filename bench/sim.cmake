# Simulator benchmark: op, AC and transient on RC ladders and inverter chains, fast path and
# reference algorithm side by side.
add_executable(bench_sim ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cpp)
veltrane_warnings(bench_sim)
target_link_libraries(bench_sim PRIVATE veltrane_sim benchmark::benchmark)
