# Replot cost of the live chart widgets, offscreen, at the main window's chart-area size.
kae_add_bench(bench_charts SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_charts.cpp LIBS kae_charts kae_startup)
