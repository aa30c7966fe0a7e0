kae_add_bench(bench_logic SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_logic.cpp LIBS kae_logic)
