# The batch runner: 150 runs of the demo netlist, serial against one worker per core.
add_executable(bench_ade ${CMAKE_CURRENT_LIST_DIR}/ade_bench.cpp)
target_link_libraries(bench_ade PRIVATE veltrane_ade benchmark::benchmark)
veltrane_warnings(bench_ade)
