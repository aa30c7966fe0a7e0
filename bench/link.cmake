kae_add_bench(bench_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_link.cpp LIBS kae_link)
# The end-to-end and after-unplug figures need the simulated module, built with the tests.
if(KAE_BUILD_TESTS)
  target_link_libraries(bench_link PRIVATE kae_sim)
  target_compile_definitions(bench_link PRIVATE KAE_BENCH_HAVE_SIM)
endif()
