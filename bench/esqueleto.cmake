# Outline figures over real trees: cold extraction, the cache's warm listing, and
# universal-ctags on the same trees. Usage: esqueleto_bench <work folder> <root>...
add_executable(esqueleto_bench "${CMAKE_CURRENT_SOURCE_DIR}/esqueleto_bench.cpp")
target_link_libraries(esqueleto_bench PRIVATE zelva_esqueleto)
zelva_flags(esqueleto_bench)
