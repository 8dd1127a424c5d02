# The subagent return summary and validation on a git copy of net/http, and the briefing.
#   cerebro_subagentes_bench [--pasta=<scratch folder>] [--n=<runs>]
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_subagentes_bench.cpp")
  add_executable(cerebro_subagentes_bench "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_subagentes_bench.cpp")
  target_link_libraries(cerebro_subagentes_bench PRIVATE zelva_cerebro)
  zelva_flags(cerebro_subagentes_bench)
endif()
