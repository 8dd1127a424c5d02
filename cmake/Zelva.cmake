# zelva_library(<folder> [DEPS <libs>...] [LONGOS <gtest filter>])
#   One static library per folder of src/: every .cpp except *_test.cpp goes in
#   zelva_<folder>; every *_test.cpp goes in the test executable <folder>_tests,
#   registered with CTest and linked with the test-support library zelva_teste
#   (src/teste). New files are picked up without editing CMake.
#   LONGOS names the tests that sweep large real trees ("Suite.Teste:Outra.Teste"):
#   they carry the CTest label `longo`, so `ctest -LE longo` leaves them out.
set(ZELVA_FLAGS -Wall -Wextra -ffp-contract=off)
# clang checks the lock annotations of plataforma/mutex.h in every build, so that a lock
# error shows while editing and not only in the analise_travas test; there it stays a
# warning (that test makes it an error). GCC has no such analysis and refuses the flag.
# Projects without C++ (the configuration checks of tests/sem_lojas) skip the probe.
if(CMAKE_CXX_COMPILER_LOADED)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-Wthread-safety ZELVA_TEM_WTHREAD_SAFETY)
  if(ZELVA_TEM_WTHREAD_SAFETY)
    list(APPEND ZELVA_FLAGS -Wthread-safety)
  endif()
endif()
if(ZELVA_SANITIZE)
  set(ZELVA_SAN -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Without instrumented globals: registering every global of the executable was four
  # fifths of each start of the sanitized zelvanor2 (0.20 s against 0.04 s, over a second
  # on a loaded machine), and the agent suites start it for every hook of every tool
  # call, where the agents' 2 s time-out counts it. Heap, stack and use-after-free checks
  # stay.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(ZELVA_SAN_COMPILAR --param=asan-globals=0)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(ZELVA_SAN_COMPILAR -mllvm -asan-globals=0)
  endif()
endif()

function(zelva_flags alvo)
  target_compile_options(${alvo} PRIVATE ${ZELVA_FLAGS} ${ZELVA_SAN} ${ZELVA_SAN_COMPILAR})
  target_link_options(${alvo} PRIVATE ${ZELVA_SAN})
endfunction()

# A Resultado or Status dropped unread is a compile error in the libraries and their
# tests ((void) says a drop is meant). The benchmarks keep it a warning: they are not in
# every build. The folders listed still drop some in their tests; empty the list as
# they are fixed.
set(ZELVA_DESCARTES_PENDENTES)
function(zelva_sem_descarte alvo)
  target_compile_options(${alvo} PRIVATE -Werror=unused-result)
endfunction()

function(zelva_library pasta)
  cmake_parse_arguments(Z "" "LONGOS" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _todas CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_fontes)
  set(_testes)
  foreach(f IN LISTS _todas)
    if(f MATCHES "/principal\\.cpp$")
      # the process entry of an executable, never part of the library
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND _testes "${f}")
    else()
      list(APPEND _fontes "${f}")
    endif()
  endforeach()
  add_library(zelva_${pasta} STATIC ${_fontes})
  target_include_directories(zelva_${pasta} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(zelva_${pasta} PUBLIC ${Z_DEPS} zelva_terceiros)
  zelva_flags(zelva_${pasta})
  zelva_sem_descarte(zelva_${pasta})
  if(ZELVA_TESTS AND _testes)
    add_executable(${pasta}_tests ${_testes})
    set(_suporte zelva_teste)
    if(pasta STREQUAL "teste")
      set(_suporte)
    endif()
    target_link_libraries(${pasta}_tests PRIVATE zelva_${pasta} ${Z_TEST_DEPS} ${_suporte} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${pasta}_tests PRIVATE
      ZELVA_FONTE="${CMAKE_SOURCE_DIR}" ZELVA_BINARIO="${CMAKE_BINARY_DIR}")
    zelva_flags(${pasta}_tests)
    if(NOT pasta IN_LIST ZELVA_DESCARTES_PENDENTES)
      zelva_sem_descarte(${pasta}_tests)
    endif()
    if(Z_LONGOS)
      gtest_discover_tests(${pasta}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${Z_LONGOS}"
                           PROPERTIES TIMEOUT 600)
      gtest_discover_tests(${pasta}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${Z_LONGOS}"
                           PROPERTIES TIMEOUT 600 LABELS longo)
    else()
      gtest_discover_tests(${pasta}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()

# zelva_embed(<target> <symbol> <file>): the file's bytes as
# `std::string_view <symbol>()` in namespace zelva::embutido.
function(zelva_embed alvo simbolo arquivo)
  set(_saida "${CMAKE_CURRENT_BINARY_DIR}/embutido_${simbolo}.cpp")
  add_custom_command(OUTPUT "${_saida}"
    COMMAND ${CMAKE_COMMAND} -DENTRADA=${arquivo} -DSAIDA=${_saida} -DSIMBOLO=${simbolo}
            -P "${CMAKE_SOURCE_DIR}/cmake/Embutir.cmake"
    DEPENDS "${arquivo}" "${CMAKE_SOURCE_DIR}/cmake/Embutir.cmake" VERBATIM)
  target_sources(${alvo} PRIVATE "${_saida}")
endfunction()

# zelva_separar(<folder> <part> FONTES <files>... [DEPS <libs>...])
#   Takes FONTES out of zelva_<folder> into a library of their own, zelva_<part>, which
#   zelva_<folder> links: pure functions that a caller needs without the folder's
#   stores (the hook clients). Their tests stay in <folder>_tests.
function(zelva_separar pasta parte)
  cmake_parse_arguments(Z "" "" "FONTES;DEPS" ${ARGN})
  set(_separadas)
  foreach(f IN LISTS Z_FONTES)
    list(APPEND _separadas "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
  endforeach()
  get_target_property(_fontes zelva_${pasta} SOURCES)
  list(REMOVE_ITEM _fontes ${_separadas})
  set_property(TARGET zelva_${pasta} PROPERTY SOURCES ${_fontes})
  add_library(zelva_${parte} STATIC ${_separadas})
  target_include_directories(zelva_${parte} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(zelva_${parte} PUBLIC ${Z_DEPS} zelva_terceiros)
  zelva_flags(zelva_${parte})
  zelva_sem_descarte(zelva_${parte})
  target_link_libraries(zelva_${pasta} PUBLIC zelva_${parte})
endfunction()

# zelva_sem_lojas(<target> <forbidden libs>...)
#   Stops the configuration when a forbidden library is anywhere in what <target>
#   links, directly or through another library.
function(zelva_sem_lojas alvo)
  set(_vistos)
  set(_fila ${alvo})
  while(_fila)
    list(POP_FRONT _fila _t)
    if(_t IN_LIST _vistos OR NOT TARGET ${_t})
      continue()
    endif()
    list(APPEND _vistos ${_t})
    if(_t IN_LIST ARGN)
      message(FATAL_ERROR "${alvo} links ${_t}: the hook clients must link no store")
    endif()
    get_target_property(_deps ${_t} INTERFACE_LINK_LIBRARIES)
    if(_deps)
      list(APPEND _fila ${_deps})
    endif()
  endwhile()
endfunction()
