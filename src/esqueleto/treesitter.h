#pragma once
// Outlines from tree-sitter grammars (Python, JavaScript, TypeScript, TSX, PHP) with
// our own tags queries, nested by the outline builder.
#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "esqueleto/esqueleto.h"
#include "esqueleto/montador.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::esqueleto {

// A loaded grammar with the outline builder made for it; shared by every thread.
struct Outline {
  const TSLanguage* gramatica = nullptr;
  std::unique_ptr<MontadorEsqueleto> montador;
};

// The tags query of a language ("" when it has none).
std::string_view consultaTags(std::string_view linguagem);

// The outline of a language, made on first use and kept for the life of the process.
// Errors: "gramática <ling> não embutida", "gramática <ling> não carregou", or the
// builder's error.
Resultado<std::shared_ptr<const Outline>> outlinePara(std::string_view linguagem);

// What one parse may spend before it is abandoned.
struct LimitesParse {
  std::chrono::microseconds tempo{2'000'000};
  int64_t memoria = 64LL * 1024 * 1024;
};

// The top-level symbols of one content. Fails when the outline cannot be had or the
// parse stops early (time limit, memory budget, ctx ended, parser failure); syntax
// errors in the content are not failures.
Resultado<std::vector<Simbolo>> extrairTS(const Contexto& ctx, std::string_view linguagem,
                                          std::string_view conteudo, const LimitesParse& limites = {});

// A parse of content under the limits, with tree-sitter's allocations counted against
// the memory budget of the calling thread. Null tree and the reason on failure.
// Exposed for the Go syntax layer as well.
struct ArvoreTS {
  TSTree* arvore = nullptr;
  ArvoreTS() = default;
  explicit ArvoreTS(TSTree* a) : arvore(a) {}
  ArvoreTS(ArvoreTS&& o) noexcept : arvore(o.arvore) { o.arvore = nullptr; }
  ArvoreTS& operator=(ArvoreTS&& o) noexcept {
    std::swap(arvore, o.arvore);
    return *this;
  }
  ~ArvoreTS() {
    if (arvore) ts_tree_delete(arvore);
  }
};
Resultado<ArvoreTS> analisarLimitado(const Contexto& ctx, const TSLanguage* gramatica,
                                  std::string_view conteudo, const LimitesParse& limites = {});

}  // namespace zelva::esqueleto
