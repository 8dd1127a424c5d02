#pragma once
// The project registry: the user's projects (id, name, absolute root), kept in the
// file "projetos.json" of the configuration folder. When a database pool is given,
// every write is mirrored into the table `projetos`, and a read falls back to that
// table when the file yields no entry.
//
//   auto reg = projeto::Novo(pasta, pool);   // pool may be null: no mirror
//   if (!reg) return Falha(reg.error());
//   (*reg)->GarantirPadroes();
//   auto p = (*reg)->Buscar("zelvanor-2.0");      // Resultado<Projeto>
//   auto q = (*reg)->BuscarPorCwd(cwd);           // std::optional<Projeto>
//
// The file is rewritten whole through a temporary file and a rename, so readers and
// other processes never see a torn registry. One Store serialises its own writers;
// writers in different processes race and the last complete write wins.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/http/token.h"
#include "plataforma/mutex.h"

namespace zelva::projeto {

struct Projeto {
  std::string ID;    // "id": names the project's folders; one plain path element
  std::string Nome;  // "nome": display name, trimmed
  std::string Raiz;  // "raiz": absolute, cleaned root
  bool operator==(const Projeto&) const = default;
};

// The built-in default project.
inline constexpr std::string_view kNomePadrao = "Zelvanor 2.0";
inline constexpr std::string_view kIDPadrao = "zelvanor-2.0";
inline constexpr std::string_view kRaizPadrao = "/var/www/zelvanor-v2";
inline constexpr std::string_view kPastaConfigPadrao = http::kPastaPadrao;
inline constexpr std::string_view kArquivoRegistro = "projetos.json";

// The id made from a name: trimmed, lower case, each run of characters other than
// a-z and 0-9 turned into one "-", "-" trimmed at both ends; "projeto" when empty.
// "Zelvanor 2.0" -> "zelvanor-2-0".
std::string GerarID(std::string_view nome);

// The id names the project's folders (its database folder, its index folder), so it
// must be one plain path element: not empty, not "." or "..", no "/" and no NUL. Every
// place where an id names a folder checks it: ids also come from a hand-edited
// projetos.json or the mirror table, which nothing validated.
bool IDValido(std::string_view id);

class Store {
 public:
  // Every registered project: in file order, or in id order when they came from the
  // mirror table (the file yielded no entry).
  std::vector<Projeto> Listar(const Contexto& ctx = Contexto::Fundo()) const EXCLUI(mu_);

  // Adds a project, or replaces in its place the first entry whose id or name equals
  // the new one without regard to case. An empty id is GerarID(nome). Errors:
  // "nome do projeto obrigatório", "raiz do projeto obrigatória",
  // "resolver raiz absoluta: %w", "id de projeto inválido: %q", or the file write's.
  Resultado<Projeto> Adicionar(std::string_view nome, std::string_view raiz, std::string_view id,
                               const Contexto& ctx = Contexto::Fundo()) EXCLUI(mu_);

  // Removes every entry whose id or name equals the identifier without regard to case.
  // "identificador do projeto obrigatório", "projeto %q não encontrado para remoção".
  Status Remover(std::string_view identificador, const Contexto& ctx = Contexto::Fundo()) EXCLUI(mu_);

  // The entry whose id equals the text without regard to case; else the one whose name
  // does; else the one whose root or root's base name does. Within each step the first
  // listed wins. "identificador vazio", "projeto %q não encontrado".
  Resultado<Projeto> Buscar(std::string_view texto, const Contexto& ctx = Contexto::Fundo()) const EXCLUI(mu_);

  // The registered project whose root holds the folder (the longest root wins).
  std::optional<Projeto> BuscarPorCwd(std::string_view cwd, const Contexto& ctx = Contexto::Fundo()) const EXCLUI(mu_);

  // The name of the project the text names (Buscar) or lies in (BuscarPorCwd), else
  // the trimmed text.
  std::string ResolverNome(std::string_view texto, const Contexto& ctx = Contexto::Fundo()) const EXCLUI(mu_);

  // Registers the built-in default project unless it is there already.
  void GarantirPadroes(const Contexto& ctx = Contexto::Fundo()) EXCLUI(mu_);

  const std::string& CaminhoJSON() const { return caminhoJSON_; }

  Store(std::string caminhoJSON, std::shared_ptr<db::Pool> pool)
      : caminhoJSON_(std::move(caminhoJSON)), db_(std::move(pool)) {}

 private:
  // The file is read and written under mu_ (and, across processes, a file lock).
  std::vector<Projeto> LerArquivo() const EXIGE_COMPARTILHADO(mu_);
  Status Salvar(const Contexto& ctx, const std::vector<Projeto>& lista) EXIGE(mu_);

  mutable MutexCompartilhado mu_;
  std::string caminhoJSON_;
  std::shared_ptr<db::Pool> db_;
};

// The registry of a configuration folder ("" = /var/lib/zelvanor2), created with mode
// 0755 when missing ("criar pasta config projetos: %w"). With a pool, the mirror table
// is created if absent (a failure there is ignored).
Resultado<std::shared_ptr<Store>> Novo(std::string_view pasta, std::shared_ptr<db::Pool> pool);

// The registry's JSON text: Go's json.MarshalIndent(list, "", "  ").
std::string Codificar(const std::vector<Projeto>& lista);

}  // namespace zelva::projeto
