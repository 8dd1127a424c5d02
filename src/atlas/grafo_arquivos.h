#pragma once
// The file graph: the symbol edges folded into weighted, undirected links between
// files (declared in interno.h: extrairGrafoArquivos, ehArquivoDadosExcluido,
// arquivoDePedra). This header holds what the folding itself needs from outside.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "plataforma/contexto.h"

namespace zelva::atlas {

// A string hash that also takes string_view, so that maps keyed by std::string are
// searched with a row's text without copying it.
struct HashTexto {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The Go files (not tests) of the folder an import names, by its folder key: the exact
// folder, else the first folder in byte order whose key ends with the wanted key or
// which the wanted key ends with (plain text suffixes). Null when none.
const std::vector<std::string>* arquivosGoDaPasta(
    const std::map<std::string, std::vector<std::string>>& pastas, const std::string& chave);

// Counts per node id, searched and bumped with a row's text.
using ContagemNos = std::unordered_map<std::string, int64_t, HashTexto, std::equal_to<>>;
inline int64_t& contadorNo(ContagemNos& c, std::string_view id) {
  if (auto it = c.find(id); it != c.end()) return it->second;
  return c.emplace(std::string(id), 0).first->second;
}
inline void contarNo(ContagemNos& c, std::string_view id) { ++contadorNo(c, id); }

// Counts sources whose rows come grouped (the edge rows are written sorted by source):
// the counter of the last source is kept, so a run of rows costs one lookup.
class ContadorOrigens {
 public:
  explicit ContadorOrigens(ContagemNos& c) : c_(c) {}
  void Contar(std::string_view id) {
    if (!contador_ || id != ultima_) {
      ultima_.assign(id);
      contador_ = &contadorNo(c_, id);  // the map's nodes stay put
    }
    ++*contador_;
  }

 private:
  ContagemNos& c_;
  std::string ultima_;
  int64_t* contador_ = nullptr;
};

// One active page of a file, as area titles and notes list it.
struct PaginaDoArquivo {
  std::string id, nome;
  int64_t linha = 0;
};
using PaginasPorArquivo = std::unordered_map<std::string, std::vector<PaginaDoArquivo>, HashTexto, std::equal_to<>>;

// The active pages of every file, in one query through q instead of one per file; a
// failing query leaves the pages read until then.
PaginasPorArquivo lerPaginasPorArquivo(const Contexto& ctx, db::Executor& q);

}  // namespace zelva::atlas
