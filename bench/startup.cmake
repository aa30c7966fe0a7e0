# Start-up to the first paint of the program (KaeViewer as built) against a minimal Qt window.
add_library(bench_startup_first_paint MODULE ${CMAKE_CURRENT_LIST_DIR}/bench_startup_first_paint.cpp)
target_link_libraries(bench_startup_first_paint PRIVATE Qt5::Core)
add_executable(bench_startup_minimal ${CMAKE_CURRENT_LIST_DIR}/bench_startup_minimal.cpp)
target_link_libraries(bench_startup_minimal PRIVATE Qt5::Widgets)
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE Qt5::Core)
target_compile_definitions(bench_startup PRIVATE
  KAE_BENCH_FIRST_PAINT_HOOK="$<TARGET_FILE:bench_startup_first_paint>"
  KAE_BENCH_MINIMAL_WINDOW="$<TARGET_FILE:bench_startup_minimal>"
  KAE_BENCH_VIEWER="$<TARGET_FILE:KaeViewer>")
add_dependencies(bench_startup bench_startup_first_paint bench_startup_minimal KaeViewer)
