# Firmware upload turnaround against the simulated module (prints median and p99).
if(TARGET kae_sim)
  kae_add_bench(bench_firmware SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_firmware.cpp LIBS kae_logic kae_sim)
endif()
