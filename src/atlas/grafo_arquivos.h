#pragma once
// The file graph: the symbol edges folded into weighted, undirected links between
// files (declared in interno.h: extrairGrafoArquivos, ehArquivoDadosExcluido,
// arquivoDePedra). This header holds what the folding itself needs from outside.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::atlas {

// The Go files (not tests) of the folder an import names, by its folder key: the exact
// folder, else the first folder in byte order whose key ends with the wanted key or
// which the wanted key ends with (plain text suffixes). Null when none.
const std::vector<std::string>* arquivosGoDaPasta(
    const std::map<std::string, std::vector<std::string>>& pastas, const std::string& chave);

}  // namespace zelva::atlas
