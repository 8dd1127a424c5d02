# Go module analysis over real trees: time, peak memory and totals of one Analisar
# per root. Usage: gosimbolos_bench <root>...  (bench/gosimbolos.sh runs it beside the
# go/types reference program)
add_executable(gosimbolos_bench "${CMAKE_CURRENT_SOURCE_DIR}/gosimbolos_bench.cpp")
target_link_libraries(gosimbolos_bench PRIVATE zelva_gosimbolos)
zelva_flags(gosimbolos_bench)
