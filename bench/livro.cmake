# Page store synchronisation over a copy of a real tree (first run, nothing changed,
# one file changed), with time and peak memory per run.
add_executable(livro_sincronizar "${CMAKE_CURRENT_SOURCE_DIR}/livro_sincronizar.cpp")
target_link_libraries(livro_sincronizar PRIVATE zelva_rag)
zelva_flags(livro_sincronizar)
