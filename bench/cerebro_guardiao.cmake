# The citation guardian on copies of net/http and of the Go source tree (cold build,
# cached, rebuild of an unchanged tree) and the read index re-check of 12 files, beside
# the hook client's 1.5 s run. Usage: cerebro_guardiao_bench [--go=<Go source tree>]
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_guardiao_bench.cpp")
  add_executable(cerebro_guardiao_bench "${CMAKE_CURRENT_SOURCE_DIR}/cerebro_guardiao_bench.cpp")
  target_link_libraries(cerebro_guardiao_bench PRIVATE zelva_cerebro zelva_projeto zelva_db)
  zelva_flags(cerebro_guardiao_bench)
endif()
