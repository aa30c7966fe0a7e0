kae_add_bench(bench_crc SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_crc.cpp LIBS kae_app)
