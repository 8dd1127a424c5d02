#include "servico/provedor.h"

#include "plataforma/http/token.h"
#include "observador/observador.h"
#include "plataforma/mutex.h"
#include "projeto/pastas.h"

namespace zelva::servico {

Provedor::Provedor(std::shared_ptr<projeto::Store> store, std::string pastaConfig)
    : store_(std::move(store)),
      pastaConfig_(pastaConfig.empty() ? std::string(http::kPastaPadrao) : std::move(pastaConfig)),
      construtor_(atlas::Novo) {}

void Provedor::DefinirConstrutorAtlas(ConstrutorAtlas f) {
  Trava lk(mu_);
  construtor_ = std::move(f);
}

std::vector<std::string> Provedor::Listar() const {
  std::vector<std::string> nomes;
  if (!store_) return nomes;
  for (const auto& p : store_->Listar()) nomes.push_back(p.Nome);
  return nomes;
}

std::string Provedor::PastaBanco(const projeto::Projeto& p) const {
  return projeto::PastaDadosProjeto(pastaConfig_, p.ID);
}

std::string Provedor::PastaIndice(const projeto::Projeto& p) const {
  return projeto::PastaIndiceProjeto(pastaConfig_, p.ID);
}

std::optional<projeto::Projeto> Provedor::Encontrar(std::string_view chave) const {
  if (!store_) return std::nullopt;
  auto p = store_->Buscar(chave);
  if (!p) return std::nullopt;
  // The id becomes a folder name below the configuration folder.
  if (!projeto::IDValido(p->ID)) return std::nullopt;
  return *p;
}

template <class T>
std::shared_ptr<T> Provedor::Guardado(std::map<std::string, Entrada<T>>& m, const projeto::Projeto& p) {
  auto it = m.find(p.ID);
  if (it == m.end()) return nullptr;
  if (it->second.raiz == p.Raiz) return it->second.valor;
  // Re-added under the same id with another root: a new entry for the new root.
  antigos_.push_back(it->second.valor);
  m.erase(it);
  return nullptr;
}

std::shared_ptr<atlas::Atlas> Provedor::Atlas(std::string_view chave) {
  auto p = Encontrar(chave);
  if (!p) return nullptr;
  ConstrutorAtlas construtor;
  {
    Trava lk(mu_);
    // One build per project at a time: a second first lookup waits for it (mu_ itself
    // is free meanwhile for every other lookup).
    construido_.Esperar(lk, [&]() EXIGE(mu_) { return !construindo_.contains(p->ID); });
    if (auto v = Guardado(atlasMap_, *p)) return v;
    construindo_.insert(p->ID);
    construtor = construtor_;
  }
  // Built without the lock: the stores create their tables (borrowing connections, maybe
  // waiting for another process's write lock) and the constructor is the caller's, while
  // every hook that looks up an atlas (the brain's, through the service) takes mu_.
  auto at = ConstruirAtlas(*p, construtor);
  Trava lk(mu_);
  construindo_.erase(p->ID);
  if (at) atlasMap_[p->ID] = {p->Raiz, at};
  construido_.AvisarTodos();
  return at;
}

std::shared_ptr<atlas::Atlas> Provedor::ConstruirAtlas(const projeto::Projeto& p, const ConstrutorAtlas& construtor) {
  // The stores' own errors are ignored: the atlas gets what opened.
  atlas::OpcoesLojas op;
  op.raiz = p.Raiz;
  op.pastaBanco = PastaBanco(p);
  op.tolerante = true;
  op.construtor = construtor;
  auto lojas = atlas::Lojas::Novo(std::move(op));
  if (!lojas) return nullptr;
  if (!lojas->atlas) {
    // The dashboard asks on every page: a handle left open per failed call would
    // pile up until the process runs out of descriptors.
    lojas->Fechar();
    return nullptr;
  }
  // The observer's table lives in every project database; the observer itself is not kept.
  (void)observador::Observador::Novo(lojas->db);
  return lojas->atlas;
}

std::shared_ptr<busca::MotorBusca> Provedor::Busca(std::string_view chave) {
  auto p = Encontrar(chave);
  if (!p) return nullptr;
  {
    Trava lk(mu_);
    if (auto v = Guardado(buscaMap_, *p)) return v;
  }
  // Made without the lock, like an atlas: its outline store creates tables. Definition
  // lines are flagged only with the project's outlines; without its database the
  // engine works without them (the database is only opened: a missing folder makes
  // the open fail, and nothing is created here).
  atlas::OpcoesLojas op;
  op.raiz = p->Raiz;
  op.pastaBanco = PastaBanco(*p);
  op.soAbrir = true;
  op.soEsqueleto = true;
  op.tolerante = true;
  op.dirIndice = PastaIndice(*p);
  op.nomeRepositorio = p->Nome;
  auto lojas = atlas::Lojas::Novo(std::move(op));
  if (!lojas) return nullptr;
  std::shared_ptr<busca::MotorBusca> motor = lojas->motor;
  if (!motor) {
    lojas->Fechar();
    return nullptr;
  }
  // Kept for the life of the service: a watch spares each search the walk of the tree.
  // The engine holds the outline store, which keeps the database open.
  motor->ComVigia();
  Trava lk(mu_);
  if (auto v = Guardado(buscaMap_, *p)) return v;  // another lookup was first; ours goes
  buscaMap_[p->ID] = {p->Raiz, motor};
  return motor;
}

}  // namespace zelva::servico
