# Round trip of the pre-tool gate beside an empty floor route, with 1, 8 and 64 clients,
# on new and on kept-alive connections. Usage:
#   api_pre_bench [pedidos por medida, padrão 2000] [arquivo .go]
if(TARGET zelva_servico)
  add_executable(api_pre_bench "${CMAKE_CURRENT_SOURCE_DIR}/api_pre_bench.cpp")
  target_link_libraries(api_pre_bench PRIVATE zelva_servico)
  zelva_flags(api_pre_bench)
endif()
