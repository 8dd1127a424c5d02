# The quick verification before a stop beside the go runs it wraps, and the go test
# barrier's package hash, on a repository that bench/cerebro_verificar.sh builds.
#   cerebro_verificar_bench --repo=<repository> --editado=<file relative to it> --hash=<folder>
#                           [Google Benchmark flags]
find_package(benchmark REQUIRED)
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_verificar_bench.cpp")
  add_executable(cerebro_verificar_bench "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_verificar_bench.cpp")
  target_link_libraries(cerebro_verificar_bench PRIVATE zelva_cerebro benchmark::benchmark)
  zelva_flags(cerebro_verificar_bench)
endif()
