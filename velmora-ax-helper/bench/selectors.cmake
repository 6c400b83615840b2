# Benchmarks of "fields" and "find" over a large simulated window.
sidecars_bench(velmora_ax_selectors_bench SOURCES bench/SelectorsBench.cpp LIBS velmora_ax_simulated)
