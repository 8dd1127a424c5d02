# The critical-lines digest, the paging summaries and the first big read guard on real
# go outputs and logs that bench/cerebro_digest.sh makes at run time.
#   cerebro_digest_bench --entrada=<name>=<file> ... [--comando=<name>=<cmd>] [--piso=<name>=<bytes>,<ms>]
#                        [--guarda=<file> ...] [--pasta=<work folder>] [Google Benchmark flags]
find_package(benchmark REQUIRED)
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_digest_bench.cpp")
  add_executable(cerebro_digest_bench "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_digest_bench.cpp")
  target_link_libraries(cerebro_digest_bench PRIVATE zelva_cerebro benchmark::benchmark)
  zelva_flags(cerebro_digest_bench)
endif()
