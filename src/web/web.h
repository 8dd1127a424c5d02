#pragma once
// The web dashboard on the service's router.
//
//   auto st = web::PrepararSite();                    // templates and expressions; at start-up
//   if (!st) ... fatal
//   auto ok = web::ServidorSite(rot, consumo, atlas, busca, listar, "127.0.0.1",
//                               web::AdaptarProvedor(provedor), quadro, registro);
//
// The routes ask for no token; every one of them (the static files and the 404 fallback
// included) first checks the request's Host (HostPermitido, site.h), so that a page of
// another site whose name was made to resolve to this machine reads nothing.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "plataforma/erro.h"
#include "plataforma/http/http.h"
#include "web/site.h"

namespace zelva::web {

// Parses the template set and compiles the Markdown expressions; an error must stop
// the process before anything is served.
Status PrepararSite();

// The dashboard's configuration before the extras (Site without them).
struct BaseSite {
  consumo::Store* consumo = nullptr;
  std::shared_ptr<atlas::Atlas> atlas;
  std::shared_ptr<busca::MotorBusca> busca;
  std::function<std::vector<std::string>()> listar;
  std::string hostServico;
  // The service's configuration folder, absolute ("" = the default).
  std::string pastaConfig;
};

// Registers "/static/", the page routes and "/" on the router (the extras set).
Status RegistrarSite(http::Roteador& rot, Site site);

// Any object with Atlas, Listar and Busca of the right shapes as a ProvedorProjetos.
template <class T>
std::shared_ptr<ProvedorProjetos> AdaptarProvedor(std::shared_ptr<T> p) {
  struct Adaptador final : ProvedorProjetos {
    std::shared_ptr<T> p;
    std::shared_ptr<atlas::Atlas> Atlas(std::string_view n) override { return p->Atlas(n); }
    std::vector<std::string> Listar() override { return p->Listar(); }
    std::shared_ptr<busca::MotorBusca> Busca(std::string_view n) override { return p->Busca(n); }
  };
  if (!p) return nullptr;
  auto a = std::make_shared<Adaptador>();
  a->p = std::move(p);
  return a;
}

namespace detalhe {
inline void guardarExtra(Site&) {}
template <class E, class... R>
void guardarExtra(Site& s, const E& e, const R&... resto) {
  // One value of each kind is kept, a later one replacing an earlier; others are ignored.
  if constexpr (std::is_convertible_v<E, std::shared_ptr<projeto::Store>>) {
    s.registro = e;
  } else if constexpr (std::is_convertible_v<E, std::shared_ptr<quadro::Store>>) {
    s.quadro = e;
  } else if constexpr (std::is_convertible_v<E, std::shared_ptr<ProvedorProjetos>>) {
    s.provedor = e;
  }
  guardarExtra(s, resto...);
}
}  // namespace detalhe

// The registration the service calls once: the usage store, the default atlas and
// engine, the project-list function, the host of --end, then the extras (project
// registry, board store, ProvedorProjetos) recognised by their type, in order.
template <class... Extras>
Status ServidorSite(http::Roteador& rot, const BaseSite& base, const Extras&... extras) {
  Site s;
  s.consumo = base.consumo;
  s.atlas = base.atlas;
  s.busca = base.busca;
  s.listar = base.listar;
  s.hostServico = base.hostServico;
  s.pastaConfig = base.pastaConfig;
  detalhe::guardarExtra(s, extras...);
  return RegistrarSite(rot, std::move(s));
}

}  // namespace zelva::web
