# Idle cost of the port watcher and how soon it sees a port come and go.
kae_add_bench(bench_portwatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_portwatch.cpp LIBS kae_startup)
