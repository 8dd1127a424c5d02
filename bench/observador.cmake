# Storing observer events (with and without the save callback, beside the bare insert)
# and recognising `tail` of a large file (beside `wc -l`). Usage:
#   observador_bench [--pasta=<work folder>] [Google Benchmark flags]
find_package(benchmark REQUIRED)
add_executable(observador_bench "${CMAKE_CURRENT_SOURCE_DIR}/observador_bench.cpp")
target_link_libraries(observador_bench PRIVATE zelva_observador zelva_cerebro benchmark::benchmark)
zelva_flags(observador_bench)
