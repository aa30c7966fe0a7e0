# QuaZip::QuaZip is global once xlsx/ has found it.
kae_add_fuzzer(fuzz_xlsx SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xlsx.cpp LIBS kae_xlsx QuaZip::QuaZip)
