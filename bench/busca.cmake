# In-process figures of the code-search engine; bench/busca.sh runs it beside rg and git grep.
add_executable(busca_bench "${CMAKE_CURRENT_SOURCE_DIR}/busca_bench.cpp")
target_link_libraries(busca_bench PRIVATE zelva_busca)
zelva_flags(busca_bench)
