# System libraries (Debian packages installed by scripts/setup) and the C sources
# of tree-sitter and its grammars, taken from the pinned npm packages.
#
# With ZELVA_ESTATICO the executable is linked fully statically (glibc included): every
# hook of every agent tool call starts it, and a static start skips the dynamic loader's
# binding of a dozen shared libraries. Debian ships static archives of all of these;
# fmt and Boost are header-only. The sanitized test build stays dynamic (ASan needs it).
if(ZELVA_ESTATICO)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(ZLIB REQUIRED)
find_package(Boost 1.81 REQUIRED)
if(ZELVA_TESTS)
  find_package(GTest REQUIRED)
endif()

set(_ts "${ZELVA_THIRD_PARTY}/tree-sitter/vendor/tree-sitter/lib")
if(NOT EXISTS "${_ts}/src/lib.c")
  message(FATAL_ERROR "tree-sitter sources missing in ${ZELVA_THIRD_PARTY}: run scripts/setup first")
endif()

# Third-party C is built optimised and without sanitizers, whatever our own build is.
set(_ts_flags -O2 -w -fno-sanitize=all)
add_library(tree_sitter STATIC "${_ts}/src/lib.c")
target_include_directories(tree_sitter SYSTEM PUBLIC "${_ts}/include" PRIVATE "${_ts}/src")
target_compile_options(tree_sitter PRIVATE ${_ts_flags})
target_compile_definitions(tree_sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
set_target_properties(tree_sitter PROPERTIES POSITION_INDEPENDENT_CODE ON)

function(_zelva_gramatica nome pasta)
  set(_fontes "${pasta}/parser.c")
  if(EXISTS "${pasta}/scanner.c")
    list(APPEND _fontes "${pasta}/scanner.c")
  endif()
  add_library(ts_${nome} STATIC ${_fontes})
  target_include_directories(ts_${nome} PRIVATE "${pasta}")
  target_compile_options(ts_${nome} PRIVATE ${_ts_flags})
endfunction()

_zelva_gramatica(go "${ZELVA_THIRD_PARTY}/tree-sitter-go/src")
_zelva_gramatica(python "${ZELVA_THIRD_PARTY}/tree-sitter-python/src")
_zelva_gramatica(javascript "${ZELVA_THIRD_PARTY}/tree-sitter-javascript/src")
_zelva_gramatica(typescript "${ZELVA_THIRD_PARTY}/tree-sitter-typescript/typescript/src")
_zelva_gramatica(tsx "${ZELVA_THIRD_PARTY}/tree-sitter-typescript/tsx/src")
_zelva_gramatica(php "${ZELVA_THIRD_PARTY}/tree-sitter-php/php/src")

add_library(zelva_terceiros INTERFACE)
target_link_libraries(zelva_terceiros INTERFACE
  SQLite::SQLite3 OpenSSL::Crypto fmt::fmt-header-only nlohmann_json::nlohmann_json
  ICU::i18n ICU::uc ICU::data PkgConfig::MINIZIP ZLIB::ZLIB Boost::headers PkgConfig::RE2
  Threads::Threads ${CMAKE_DL_LIBS})
