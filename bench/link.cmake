kae_add_bench(bench_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_link.cpp LIBS kae_link)
# The end-to-end figure needs the simulated module, built with the tests.
if(TARGET kae_sim)
  target_link_libraries(bench_link PRIVATE kae_sim)
  target_compile_definitions(bench_link PRIVATE KAE_BENCH_HAVE_SIM)
endif()
