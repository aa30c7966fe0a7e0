# The communication thread's receive slot with the program's logging on.
kae_add_bench(bench_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_receive.cpp LIBS kae_link)
