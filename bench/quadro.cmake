# Report ingestion timed on a real repository; bench/quadro.sh runs it beside git and grep.
add_executable(quadro_bench "${CMAKE_CURRENT_SOURCE_DIR}/quadro_bench.cpp")
target_link_libraries(quadro_bench PRIVATE zelva_quadro)
zelva_flags(quadro_bench)
