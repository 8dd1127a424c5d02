#pragma once
// One file's rewrite in the page store, in two steps (internal to the package): its
// rows worked out first, on any thread (ids, hashes, full-text texts, terms and
// references), then written through statements prepared once per transaction, so that
// a synchronisation writes many files in one transaction on one thread while the next
// files are being split on the others.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "rag/palavras.h"
#include "rag/tipo.h"

namespace zelva::rag {

// One page's rows.
struct paginaPronta {
  std::string id, tipo, pai, nome, titulo, hash;
  int linha = 0, fim = 0;
  TextosFTS fts;
  std::vector<Termo> termos;
  std::vector<Ref> refs;
};

// Everything a file's rewrite writes: its pages (the old ones deactivated), their
// terms, references and full-text rows, its imports; with a hash, its livro_arquivos
// row; with `remover`, that row deleted.
struct regravacao {
  std::string caminho, pasta, sha;
  std::vector<paginaPronta> paginas;
  std::vector<std::string> imports;
  bool remover = false;
};

regravacao prepararRegravacao(std::string_view caminho, std::string_view sha,
                              const std::vector<novaPagina>& paginas, std::vector<std::string> imports,
                              bool remover);

// The statements of one write transaction, prepared once for any number of files. Must
// be destroyed before the transaction, and Concluir called before it is committed.
//
// The full-text rows of the new pages are held back and inserted by Concluir, after every
// other row of the run: SQLite opens a statement savepoint for each full-text delete and
// each upsert, and the full-text index writes its pending terms out as a new segment at
// every savepoint, so interleaved they cost a segment (and its merges) per file or per
// page. Held back, a run costs one. The rows stored are the same, and the whole run
// still commits or rolls back as one.
class escritor {
 public:
  static Resultado<escritor> Abrir(const Contexto& ctx, db::Tx& tx);
  // Writes one file's rewrite (its full-text rows held back); the first failure ends it
  // (the transaction must then be rolled back).
  Status Escrever(const regravacao& g);
  // Inserts the full-text rows held back. The rewrites passed to Escrever must live
  // until then.
  Status Concluir();

 private:
  struct textoPendente {
    int64_t rowid;
    const TextosFTS* textos;
  };
  explicit escritor(std::vector<db::Stmt> st) : st_(std::move(st)) {}
  // Inserts or rewrites one page row; its rowid.
  Resultado<int64_t> escreverPagina(const regravacao& g, const paginaPronta& p);
  std::vector<db::Stmt> st_;  // in the order of kComandos (livro.cpp)
  std::vector<textoPendente> fts_;
  std::unordered_set<std::string> caminhos_;  // the files written since the last Concluir
};

}  // namespace zelva::rag
