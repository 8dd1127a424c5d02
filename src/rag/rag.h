#pragma once
// The page store of one project: its files split into pages (outline symbols of code
// files, Markdown sections, windows of 100 lines of other text files), with each
// page's references, each code file's imports, weighted search terms and a
// full-text row, kept in the project's database.
//
//   auto livro = rag::Novo(raiz, pool, store);    // pool: std::shared_ptr<db::Pool>   // Resultado<std::shared_ptr<Livro>>
//   if (auto s = (*livro)->Sincronizar(ctx); !s) ...   // re-pages only changed files
//
// Tables (created if absent by Novo): livro_arquivos, livro_paginas,
// livro_termos, livro_refs, livro_imports, livro_fts (FTS5, rowid = the page row's
// rowid), livro_citacoes, manutencao_ciclos. Readers (page queries, the atlas) read
// them with SQL and take no lock: every file's change is whole within one transaction
// (a synchronisation writes a run of files in each).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/anotacoes.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"

namespace zelva::db {
class Pool;
class Tx;
}  // namespace zelva::db

namespace zelva::esqueleto {
class Store;
}

namespace zelva::rag {

struct novaPagina;  // one page as the splitters make it (rag/tipo.h)
struct regravacao;  // one file's rewrite, worked out (rag/escrita.h)

// One row of livro_paginas.
struct Pagina {
  std::string ID;       // "pg-" and 10 hex digits
  std::string Caminho;  // relative to the root, "/"-separated
  std::string Tipo;     // outline kind word, "secao" or "bloco"
  std::string Pai;
  std::string Nome;
  std::string Titulo;
  int64_t Linha = 0;
  int64_t Fim = 0;
  std::string Hash;     // SHA-256 of the normalised body, lowercase hex
  bool Ativa = false;   // the column ativa is 1
  std::string Pasta;    // the file's folder and "/", "./" at the root

  bool operator==(const Pagina&) const = default;
};

// The words of a text: runs of letters (any script) and decimal digits, split further
// at lower->upper changes, before the last capital of an acronym that a lower-case
// letter follows, and between digits and non-digits; lower-cased, in text order,
// repeats kept.
std::vector<std::string> Palavras(std::string_view texto);

class Livro {
 public:
  const std::string& Raiz() const { return raiz_; }
  db::Pool& DB() const { return *db_; }

  // Brings the store up to date with the working tree: re-pages the files whose
  // content changed and deactivates the pages of files that are no longer seen. Files
  // are read and split on every core and written in runs, a transaction per run, in
  // the order of the walks. Synchronisations of one store run one at a time.
  Status Sincronizar(const Contexto& ctx) EXCLUI(mu_);

  // The Go module path read from the root's go.mod at the last synchronisation ("" when
  // never found).
  std::string Modulo() const EXCLUI(muModulo_);

  Livro(std::string raiz, std::shared_ptr<db::Pool> db, std::shared_ptr<esqueleto::Store> esq)
      : raiz_(std::move(raiz)), db_(std::move(db)), esq_(std::move(esq)) {}
  Livro(const Livro&) = delete;
  Livro& operator=(const Livro&) = delete;

  // --- for the package's own files (page queries, citations) ---

  // The content of a file relative to the root, through the shared reader: regular
  // files only, opened non-blocking, no symbolic link followed below the root. An
  // absolute path or one that leaves the root after cleaning is refused. A file longer
  // than limite bytes (with limite < 0: kMaxBytesLeitura) is an error (kind
  // kGrandeDemais) and no more than limite + 1 bytes are read.
  Resultado<std::string> lerArquivo(std::string_view caminho, int64_t limite = -1) const;

  // Replaces in one transaction everything the store holds for one file: its pages
  // (the old ones deactivated), their terms, references and full-text rows, and its
  // imports; with a hash, records it in livro_arquivos; with `remover`, deletes the
  // file's livro_arquivos row in the same transaction.
  Status gravar(const Contexto& ctx, std::string_view caminho, std::string_view sha,
                const std::vector<novaPagina>& paginas, const std::vector<std::string>& imports,
                bool remover = false);

  // Writes the rewrites in one transaction, in order.
  Status escrever(const Contexto& ctx, const std::vector<const regravacao*>& lote);

  // Import destinations (paths relative to the root; folders end in "/") of a code file.
  std::vector<std::string> importsDe(std::string_view caminho, std::string_view conteudo) const;
  // The file a relative specifier names from a folder (relative to the root), or "".
  std::string resolverRelativo(std::string_view pasta, std::string_view especificador) const;

 private:
  void lerModulo() EXIGE(mu_) EXCLUI(muModulo_);

  std::string raiz_;
  std::shared_ptr<db::Pool> db_;
  std::shared_ptr<esqueleto::Store> esq_;
  Mutex mu_;  // held for a whole synchronisation: one at a time per store
  mutable Mutex muModulo_;
  std::string modulo_ GUARDADO_POR(muModulo_);
};

// What lerArquivo reads at most when its caller gives no limit: far above any file the
// store pages (1 MiB for code, 256 KiB for text), so only a runaway file is refused.
inline constexpr int64_t kMaxBytesLeitura = int64_t{8} << 20;

// Kind of the error of lerArquivo for a file above its limit.
inline constexpr TipoErro kGrandeDemais = TipoErro::GrandeDemais;

// The page store of an absolute root on a pool (which it shares) with the
// outline store of the same root. An empty or relative root fails with
// "raiz %q tem de ser absoluta"; a failed table creation with "livro: <cause>" or
// "manutenção: <cause>"; an absent outline store is refused. Nothing is synchronised here.
Resultado<std::shared_ptr<Livro>> Novo(std::string raiz, std::shared_ptr<db::Pool> db,
                                       std::shared_ptr<esqueleto::Store> esq);

// Creates livro_citacoes and manutencao_ciclos if absent ("manutenção: <cause>").
Status migrarManutencao(db::Pool& db);

}  // namespace zelva::rag
