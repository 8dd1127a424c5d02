# The HTTP layer under held connections: the median of a quick route with the service
# idle, then with 200 connections held open (event streams, requests that trickle in,
# idle keep-alive ones) and 50-second routes in progress. Usage:
#   http_carga [pedidos por fase, padrão 2000]
add_executable(http_carga "${CMAKE_CURRENT_SOURCE_DIR}/http_carga.cpp")
target_link_libraries(http_carga PRIVATE zelva_http)
zelva_flags(http_carga)
