# The bench runs' listing as the meter calls it (50 runs, a million usage rows, a Hermes
# database) beside a switch test looping on the same store, and the binding of an event
# from outside the bench folders. Usage: bancada_bench [--pasta=<work folder>]
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/bancada_bench.cpp")
  add_executable(bancada_bench "${CMAKE_CURRENT_SOURCE_DIR}/bancada_bench.cpp")
  target_link_libraries(bancada_bench PRIVATE zelva_cerebro zelva_consumo zelva_observador)
  zelva_flags(bancada_bench)
endif()
