# Benchmarks of "fields" and "find" over a large simulated window.
add_executable(velmora_ax_selectors_bench bench/SelectorsBench.cpp)
target_link_libraries(velmora_ax_selectors_bench PRIVATE velmora_ax_simulated benchmark::benchmark_main)
