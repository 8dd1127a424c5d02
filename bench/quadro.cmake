# Report ingestion timed on a real repository; bench/quadro.sh runs it beside git and grep.
add_executable(quadro_bench "${CMAKE_CURRENT_SOURCE_DIR}/quadro_bench.cpp")
target_link_libraries(quadro_bench PRIVATE zelva_quadro)
zelva_flags(quadro_bench)
# The board page's import of transcripts and its x-rays; bench/quadro_importacao.sh runs it.
add_executable(quadro_importacao_bench "${CMAKE_CURRENT_SOURCE_DIR}/quadro_importacao_bench.cpp")
target_link_libraries(quadro_importacao_bench PRIVATE zelva_quadro)
zelva_flags(quadro_importacao_bench)
