# The prompt context on a copy of net/http: first turns (symbol map cold and warm, area
# map), first later turns (snippet, log digest) and plain later turns, beside the hook
# client's run budget. bench/cerebro_contexto.sh makes the copy and runs it.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_contexto_bench.cpp")
  add_executable(cerebro_contexto_bench "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_contexto_bench.cpp")
  target_link_libraries(cerebro_contexto_bench PRIVATE zelva_cerebro zelva_atlas)
  zelva_flags(cerebro_contexto_bench)
endif()
