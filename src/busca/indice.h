#pragma once
// The code-search index: one SQLite file (name ending in ruido::kSufixoIndice) per
// build, holding one FTS5 table with the trigram tokenizer over file names and
// contents. A build writes a new file under a unique temporary name in the index
// folder and renames it into place, so readers never see a half-written index and
// concurrent builders never delete each other's files. Searching opens the file
// read-only; candidates come from the trigrams of the query and every line is then
// checked here with the case-insensitive substring rule (ASCII letters fold among
// themselves; other characters fold by their simple lowercase, never onto ASCII).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zelva::busca {

// Name of the live index file inside the index folder.
std::string NomeArquivoIndice();

// Writes one index.
class Construtor {
 public:
  // A new temporary index file in `dir` for the repository `repo`.
  static Resultado<std::unique_ptr<Construtor>> Abrir(const std::string& dir, std::string repo);
  ~Construtor();  // removes the temporary file unless Finalizar succeeded

  // Adds one document: its name (relative path, "/"-separated) and whole content.
  // A content with a NUL byte is taken for binary: only its name is indexed. A
  // content holding a private-key block is not indexed at all. Returns whether the
  // document was taken.
  Resultado<bool> Adicionar(std::string_view nome, std::string_view conteudo);

  // Stores the version text (the project fingerprint), makes the file durable and
  // renames it onto the live index file.
  Status Finalizar(std::string_view versao);

  int Documentos() const { return documentos_; }

 private:
  Construtor() = default;
  std::string dir_, temp_, repo_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* ins_ = nullptr;
  int documentos_ = 0;
  bool pronto_ = false;
};

// One file of the search answer, in index order.
struct LinhaAchada {
  int Numero = 0;     // from 1; 0 for a match on the name
  std::string Texto;  // the whole line (the name for line 0)
};
struct ArquivoAchado {
  std::string Nome;
  std::vector<LinhaAchada> Linhas;
};

// Reads one index file.
class Buscador {
 public:
  // Opens the live index of `dir` read-only.
  static Resultado<std::unique_ptr<Buscador>> Abrir(const std::string& dir);
  ~Buscador();

  // The version text stored by the builder.
  const std::string& Versao() const { return versao_; }

  // Files whose content or name holds `padrao` (case-insensitive), with their
  // matching lines, stopping after `limite` line matches in all. An empty pattern
  // matches nothing. Observes ctx between documents. A pattern that gives no
  // trigrams reads every document: after a first stretch read here, the rest is
  // read by up to `threads` threads (0: one per core, at most 8), with the same
  // answer as reading them in order.
  Resultado<std::vector<ArquivoAchado>> Buscar(const Contexto& ctx, std::string_view padrao, int limite,
                                               int threads = 0) const;

 private:
  struct Agulha;
  Buscador() = default;
  Resultado<std::vector<ArquivoAchado>> Varrer(const Contexto& ctx, const Agulha& a, int limite,
                                               int threads) const;
  // A read-only connection of its own for one scanning thread, and its return.
  Resultado<sqlite3*> Conexao() const EXCLUI(mu_);
  void Devolver(sqlite3* db) const EXCLUI(mu_);

  sqlite3* db_ = nullptr;
  std::string uri_;
  std::string versao_;
  int64_t ultimo_ = 0;  // the highest document number (documents are 1..ultimo_)
  mutable Mutex mu_;
  mutable std::vector<sqlite3*> livres_ GUARDADO_POR(mu_);
};

// Building blocks, exposed for tests.
// The text folded for comparison (same byte length for ASCII; see above).
std::string Dobrar(std::string_view s);
// The FTS5 query that narrows candidates for a folded pattern, or "" when the
// pattern has no run of three or more ASCII characters (the search then scans).
std::string ConsultaTrigramas(std::string_view dobrado);
// Whether a content holds a private-key block.
bool TemChavePrivada(std::string_view conteudo);

}  // namespace zelva::busca
