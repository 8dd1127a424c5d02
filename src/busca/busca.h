#pragma once
// Substring search over a project's files. MotorBusca keeps an on-disk trigram index
// of the project in an index folder of its own, notices changes by a fingerprint of
// file names, sizes and modification times (kept in ".hash_versao"), rebuilds the
// whole index when the fingerprint changes, and answers a search with hits in which
// definition lines come first.
//
// One engine per project and index folder, shared by every thread that searches: its
// state is under its own lock, and a search first brings the index up to date.
//
// Usage:
//
//   auto motor = busca::MotorBusca::Novo(raiz, dirIndice, "");   // "" names it after raiz
//   if (!motor) return Falha(motor.error());
//   (*motor)->ComEsqueleto(esq).ComVigia();   // definitions first; a watch for a long life
//   auto hits = (*motor)->Buscar(ctx, "AbrirPool", 10);
//   if (!hits) return Falha(hits.error());
//   for (const auto& h : *hits)               // h.Linha 0: the file's name matched
//     linhas.push_back(fmt::format("{}:{} {}", h.Arquivo, h.Linha, h.Trecho));
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "busca/indice.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"

namespace zelva::esqueleto {
class Store;
}

namespace zelva::busca {

class Vigia;

// One hit.
struct ResultadoBusca {
  std::string Arquivo;  // path relative to the root, as indexed
  int Linha = 0;        // from 1; 0 for a hit on the file's name
  std::string Trecho;   // the line without surrounding white space (the name for line 0)
  bool EhDefinicao = false;

  bool operator==(const ResultadoBusca&) const = default;
};

// Name of the fingerprint file inside the index folder.
inline constexpr std::string_view kArquivoVersao = ".hash_versao";
// Files above this size are left out of the index.
inline constexpr int64_t kMaxBytesIndice = 2097152;

class MotorBusca {
 public:
  // Creates the index folder (and parents, mode 0755); builds nothing. An empty
  // repository name becomes the root's last element. A folder that cannot be made
  // is the file system's error, with no engine.
  static Resultado<std::shared_ptr<MotorBusca>> Novo(std::string raiz, std::string dirIndice,
                                                    std::string repoNome);

  // Attaches the project's outline store, which then marks definition lines; returns
  // this engine so that it can be chained after Novo.
  MotorBusca& ComEsqueleto(std::shared_ptr<const esqueleto::Store> esq) EXCLUI(mu_);

  // For an engine that lives long (the service): a file-system watch over the tree
  // keeps the fingerprint of the last walk current, so that a search walks only
  // after a change. Where the watch overflows or cannot be set up, every search
  // walks as without it. Returns this engine.
  MotorBusca& ComVigia() EXCLUI(mu_);

  // Makes sure the index matches the working tree and a searcher is open: rebuilds
  // when the fingerprint changed, when no searcher is open yet (first call of every
  // engine), or when another process replaced the index with one this engine cannot
  // adopt. ctx is not observed.
  Status GarantirIndice(const Contexto& ctx) EXCLUI(mu_);

  // At most `quantos` hits (0 or less means 10) of the case-insensitive substring
  // `texto` in file contents and names, definitions first. An empty text has no hits.
  Resultado<std::vector<ResultadoBusca>> Buscar(const Contexto& ctx, std::string_view texto,
                                                int quantos) EXCLUI(mu_);

  const std::string& Raiz() const { return raiz_; }
  const std::string& DirIndice() const { return dirIndice_; }
  const std::string& RepoNome() const { return repoNome_; }
  // How many fingerprint walks this engine made.
  int64_t Caminhadas() const { return caminhadas_; }

  MotorBusca(std::string raiz, std::string dirIndice, std::string repoNome);
  ~MotorBusca();

 private:
  // The current fingerprint: the last one while the watch saw no change, else a walk's.
  Resultado<std::string> Impressao() EXIGE(mu_);

  mutable MutexCompartilhado mu_;
  std::string raiz_;
  std::string dirIndice_;
  std::string repoNome_;
  std::unique_ptr<Buscador> searcher_ GUARDADO_POR(mu_);
  std::shared_ptr<const esqueleto::Store> esq_ GUARDADO_POR(mu_);
  bool vigiar_ GUARDADO_POR(mu_) = false;
  std::unique_ptr<Vigia> vigia_ GUARDADO_POR(mu_);
  std::chrono::steady_clock::time_point proximaVigia_ GUARDADO_POR(mu_) = {};
  std::string impressao_ GUARDADO_POR(mu_);
  std::atomic<int64_t> caminhadas_{0};
};

// Whether a path relative to the root (a folder when `pasta`) stays out of the
// fingerprint and the index: noise folders (with "bin"), hidden folders, secret
// names, noise suffixes and key or certificate extensions.
bool SegredoOuExcluido(std::string_view caminho, bool pasta);

}  // namespace zelva::busca
