# libxlsxwriter is the reference writer of this benchmark only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
kae_add_bench(bench_xlsx SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_xlsx.cpp LIBS kae_xlsx)
add_executable(bench_xlsx_libxlsxwriter ${CMAKE_CURRENT_LIST_DIR}/bench_xlsx_libxlsxwriter.cpp)
target_link_libraries(bench_xlsx_libxlsxwriter PRIVATE PkgConfig::XLSXWRITER)
add_dependencies(bench_xlsx bench_xlsx_libxlsxwriter)
