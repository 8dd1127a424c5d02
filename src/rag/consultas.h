#pragma once
// The read side of the page store: a folder's summary, the term index, the text of
// one page (checked against the file it came from), counts, and a page by id.
// The texts are addressed to an agent and name the tools sumario(pasta),
// indice(termo) and pagina(id).
//
//   auto txt = rag::Sumario(ctx, livro, "internal/db", 0);   // Resultado<std::string>
//   auto idx = rag::Indice(ctx, livro, "salvar pedido");
//   auto pag = rag::Texto(ctx, livro, "pg-0123456789");
//
// Sumario, Indice and Texto synchronise the store first; Contagem and PaginaPorID
// read what is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "rag/rag.h"

namespace zelva::db {
class Arg;
}

namespace zelva::rag {

// The pages of a folder ("" lists every folder with its counts), 60 lines from `pular`.
Resultado<std::string> Sumario(const Contexto& ctx, Livro& livro, std::string_view pasta, int64_t pular);
// The pages that best match the words of a free-text term (at most 20 lines).
Resultado<std::string> Indice(const Contexto& ctx, Livro& livro, std::string_view termo);
// The header and body of a page, after checking that its file still holds the
// indexed body; a superseded page points to its current version.
Resultado<std::string> Texto(const Contexto& ctx, Livro& livro, std::string_view id);

struct Contagens {
  int64_t Paginas = 0;  // active pages
  int64_t Arquivos = 0; // distinct files of active pages
  int64_t Pastas = 0;   // distinct folders of active pages
};
Resultado<Contagens> Contagem(const Contexto& ctx, Livro& livro);

// A page by id (blanks around the id are ignored), active or not; nullopt when no
// page has that id.
Resultado<std::optional<Pagina>> PaginaPorID(const Contexto& ctx, Livro& livro, std::string_view id);

// ---- for the package's own files (related pages, exact answers) ----

// "%s · %s · %s:%d-%d": id, title, path, first and last line.
std::string linhaPagina(const Pagina& p);

// The column list every page read goes through.
inline constexpr std::string_view kColunasPagina =
    "SELECT id, caminho, pasta, tipo, pai, nome, titulo, linha, fim, hash, ativa FROM livro_paginas";

Resultado<std::optional<Pagina>> porID(const Contexto& ctx, Livro& livro, std::string_view id);
// kColunasPagina, a blank and `condicao` (which may hold ORDER BY and LIMIT).
Resultado<std::vector<Pagina>> lista(const Contexto& ctx, Livro& livro, std::string_view condicao,
                                     const std::vector<db::Arg>& args);
// The single text column of every row of a query.
Resultado<std::vector<std::string>> colunaStr(const Contexto& ctx, Livro& livro, std::string_view sql,
                                              const std::vector<db::Arg>& args);

struct Busca {
  std::vector<Pagina> paginas;  // at most 20
  int64_t ranqueadas = 0;       // page ids that remained after the all-words filter
};
// The term search behind Indice (synchronises first; "termo vazio" without words).
Resultado<Busca> buscarTermo(const Contexto& ctx, Livro& livro, std::string_view termo);

}  // namespace zelva::rag
