#pragma once
// The per-project provider: the code atlas and the code-search engine of each
// registered project, opened from the project's own folders on first use and kept for
// the life of the service, and the list of project names. The dashboard asks it on
// every page.
//
//   Provedor prov(registro, pasta);
//   auto a = prov.Atlas("zelvanor-2.0");   // null when the key designates no project
//   auto m = prov.Busca("/var/www/x");     // (id, name, root or root's base name)
//
// A project whose id is not one plain path element (a hand-edited projetos.json, the
// mirror table) designates none: its id would name folders outside the configuration
// folder. Entries are keyed by id; when the registry now gives the id another root
// (the project was re-added elsewhere), a new entry is opened on the new root.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "db/db.h"
#include "plataforma/anotacoes.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"
#include "projeto/projeto.h"

namespace zelva::servico {

class Provedor {
 public:
  // pastaConfig "" stands for /var/lib/zelvanor2. The registry may be null (then no
  // key designates a project).
  Provedor(std::shared_ptr<projeto::Store> store, std::string pastaConfig);

  // The names of all registered projects, in the registry's order.
  std::vector<std::string> Listar() const;
  // The atlas / engine of the project the key designates, or null.
  std::shared_ptr<atlas::Atlas> Atlas(std::string_view chave) EXCLUI(mu_);
  std::shared_ptr<busca::MotorBusca> Busca(std::string_view chave) EXCLUI(mu_);

  // The atlas constructor (atlas::Novo unless a test sets another).
  using ConstrutorAtlas = atlas::ConstrutorAtlas;
  void DefinirConstrutorAtlas(ConstrutorAtlas f) EXCLUI(mu_);

  const std::string& PastaConfig() const { return pastaConfig_; }
  // The project's database folder and index folder.
  std::string PastaBanco(const projeto::Projeto& p) const;
  std::string PastaIndice(const projeto::Projeto& p) const;

 private:
  std::optional<projeto::Projeto> Encontrar(std::string_view chave) const;
  // The project's atlas, made on its own database (null when that fails). Takes no lock.
  std::shared_ptr<atlas::Atlas> ConstruirAtlas(const projeto::Projeto& p, const ConstrutorAtlas& construtor) EXCLUI(mu_);

  template <class T>
  struct Entrada {
    std::string raiz;  // the root it was opened on
    std::shared_ptr<T> valor;
  };

  // The cached entry of the project, unless it was opened on another root (then it is
  // retired and none is returned).
  template <class T>
  std::shared_ptr<T> Guardado(std::map<std::string, Entrada<T>>& m, const projeto::Projeto& p) EXIGE(mu_);

  std::shared_ptr<projeto::Store> store_;
  std::string pastaConfig_;
  Mutex mu_;
  std::map<std::string, Entrada<atlas::Atlas>> atlasMap_ GUARDADO_POR(mu_);
  std::map<std::string, Entrada<busca::MotorBusca>> buscaMap_ GUARDADO_POR(mu_);
  // Entries replaced after a root change: callers may still hold them; they stay open.
  std::vector<std::shared_ptr<void>> antigos_ GUARDADO_POR(mu_);
  // Projects whose atlas a lookup is building now, outside mu_; the others wait for it.
  std::set<std::string> construindo_ GUARDADO_POR(mu_);
  Condicao construido_;
  ConstrutorAtlas construtor_ GUARDADO_POR(mu_);
};

}  // namespace zelva::servico
