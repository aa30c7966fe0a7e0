# End-to-end run of the main window against the simulated module (bench/gui_endurance runs it).
if(KAE_BUILD_TESTS)
  kae_add_bench(bench_gui_endurance SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_endurance.cpp LIBS kae_startup kae_sim Qt5::Test)
endif()
