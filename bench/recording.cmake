# Recording at the simulated module's highest stream rate, without a window.
if(KAE_BUILD_TESTS)
  kae_add_bench(bench_recording SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_recording.cpp LIBS kae_logic kae_sim Qt5::Test)
endif()
