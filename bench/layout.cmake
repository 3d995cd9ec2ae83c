# Layout engine: check_layout and export_gds at 1,000 to 100,000 shapes, and the grid spacing
# search against the plain pairwise check.
add_executable(bench_layout ${CMAKE_CURRENT_LIST_DIR}/layout_bench.cpp)
veltrane_warnings(bench_layout)
target_link_libraries(bench_layout PRIVATE veltrane_layout veltrane_app benchmark::benchmark)
