# The brain's per-call bookkeeping (loop watcher, switch tests, session memory) and the
# re-read barrier, on a WAL database and ranges of real Go files. Usage:
#   cerebro_memoria_bench  [--pasta=<work folder>] [--go=<Go source tree>] [Google Benchmark flags]
#   cerebro_releitura_bench [--pasta=<work folder>] [--go=<Go source tree>] [Google Benchmark flags]
find_package(benchmark REQUIRED)
foreach(_b cerebro_memoria_bench cerebro_releitura_bench)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_b}.cpp")
    add_executable(${_b} "${CMAKE_CURRENT_SOURCE_DIR}/${_b}.cpp")
    target_link_libraries(${_b} PRIVATE zelva_cerebro benchmark::benchmark)
    zelva_flags(${_b})
  endif()
endforeach()
