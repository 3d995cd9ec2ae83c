# Layout engine: check_layout (from the value and from its text) and export_gds at 1,000 to
# 100,000 shapes, the grid spacing search against the plain pairwise check, and the GDSII
# read-back's per-layer count. bench/layout_vs_klayout.sh compares whole processes with KLayout.
add_executable(bench_layout ${CMAKE_CURRENT_LIST_DIR}/layout_bench.cpp)
veltrane_warnings(bench_layout)
target_link_libraries(bench_layout PRIVATE veltrane_layout veltrane_app benchmark::benchmark)
