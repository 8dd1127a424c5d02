# The token meter page through servir on a generated store (100k usage records, a million
# observer events, 50 bench runs) beside the static floor and an empty store, with the
# hook routes' latency beside 10 polling tabs; bench/web_medidor.sh runs it. Usage:
#   web_medidor_dados gerar <pasta> | medir <porta> <pid> <pasta> <porta vazia> [N]
if(TARGET zelva_web)
  add_executable(web_medidor_dados "${CMAKE_CURRENT_SOURCE_DIR}/web_medidor_dados.cpp")
  target_link_libraries(web_medidor_dados PRIVATE zelva_web)
  zelva_flags(web_medidor_dados)
endif()
