# Writes a C++ file holding the bytes of ENTRADA as zelva::embutido::SIMBOLO().
file(READ "${ENTRADA}" _hex HEX)
string(LENGTH "${_hex}" _n)
math(EXPR _bytes "${_n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _lista "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _lista "${_lista}")
file(WRITE "${SAIDA}" "#include <string_view>\nnamespace zelva::embutido {\nstatic const unsigned char dados_${SIMBOLO}[] = {\n${_lista}0};\nstd::string_view ${SIMBOLO}() { return {reinterpret_cast<const char*>(dados_${SIMBOLO}), ${_bytes}}; }\n}\n")
