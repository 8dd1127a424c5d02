# The meter on a generated history beside ccusage. Usage: consumo_bench [work folder] [ccusage cli.js]
if(TARGET zelva_consumo)
  add_executable(consumo_bench "${CMAKE_CURRENT_SOURCE_DIR}/consumo_bench.cpp")
  target_link_libraries(consumo_bench PRIVATE zelva_consumo)
  target_compile_definitions(consumo_bench PRIVATE ZELVA_FONTE="${CMAKE_SOURCE_DIR}")
  zelva_flags(consumo_bench)
endif()
