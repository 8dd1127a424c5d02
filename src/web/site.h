#pragma once
// The dashboard's shared configuration and the helpers every page handler uses: the
// current project of a request, the project cookie, the per-project atlas and search
// engine, the chosen hour, the page frame's view and the template reply.
//
// A page module registers its handlers by path (paginas.h); each handler receives the
// Site, which is fixed when the routes are registered and only read afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "plataforma/contexto.h"
#include "plataforma/http/http.h"
#include "web/modelos.h"

namespace zelva::consumo {
class Store;
}
namespace zelva::projeto {
class Store;
}
namespace zelva::quadro {
class Store;
}
namespace zelva::observador {
class Observador;
}
namespace zelva::cerebro {
class Store;
}

namespace zelva::web {

inline constexpr std::string_view kProjetoPadrao = "Zelvanor 2.0";
inline constexpr std::string_view kCookieProjeto = "zv_projeto";
inline constexpr int64_t kIdadeCookie = 31536000;  // 365 days

// The dashboard's source of per-project objects (the service's provider implements it
// through AdaptarProvedor, web.h).
class ProvedorProjetos {
 public:
  virtual ~ProvedorProjetos() = default;
  virtual std::shared_ptr<atlas::Atlas> Atlas(std::string_view projeto) = 0;
  virtual std::vector<std::string> Listar() = 0;
  virtual std::shared_ptr<busca::MotorBusca> Busca(std::string_view projeto) = 0;
};

struct ProjetosDaPagina {
  std::string atual;
  std::vector<std::string> lista;
};

struct Site {
  consumo::Store* consumo = nullptr;  // may be null in tests of the shell
  std::shared_ptr<atlas::Atlas> atlas;          // default atlas (may be null)
  std::shared_ptr<busca::MotorBusca> busca;     // default engine (may be null)
  std::function<std::vector<std::string>()> listar;  // may be empty
  std::shared_ptr<projeto::Store> registro;     // extras
  std::shared_ptr<quadro::Store> quadro;
  std::shared_ptr<ProvedorProjetos> provedor;
  // The host of --end: a Host naming it is accepted besides the loopback forms.
  std::string hostServico;
  // The service's configuration folder, absolute ("" = the default): the commands a
  // page suggests must reach the same registry and databases.
  std::string pastaConfig;
  std::shared_ptr<const Modelos> modelos;
  // Built once on the usage store's database when the routes are registered: their
  // table set-up (which takes SQLite's write lock) must not run on every poll.
  std::shared_ptr<observador::Observador> observador;
  std::shared_ptr<cerebro::Store> cerebro;

  // The current project and the selector's list (see projetoAtual below).
  ProjetosDaPagina projetoAtual(const http::Pedido& p) const;
  std::shared_ptr<atlas::Atlas> atlasDoProjeto(std::string_view nome) const;
  std::shared_ptr<busca::MotorBusca> buscaDoProjeto(std::string_view nome) const;

  // Content-Type "text/html; charset=utf-8" and the named template rendered with v.
  void ResponderModelo(http::Resposta& r, std::string_view modelo, const Visao& v) const;
};

// The current project: `projeto` of the query, else the cookie, else the newest
// activity's project; resolved by the registry; else the first listed name. A name
// that no list holds is appended to the list. The list is never empty ("Zelvanor 2.0").
ProjetosDaPagina ProjetoAtual(const Site& s, const http::Pedido& p);

// The project of the newest observer event, board report or card; else the first name
// holding "2.0"; else the first name; else "Zelvanor 2.0". Errors pass to the next step.
std::string ObterProjetoSessaoMaisRecente(const Contexto& ctx, const quadro::Store* quadro,
                                          const projeto::Store* registro,
                                          const std::vector<std::string>& lista);

// The cookie's value in the request, decoded; none when absent, empty or undecodable.
std::optional<std::string> LerCookieProjeto(const http::Pedido& p);
// The Set-Cookie value for the project ("zv_projeto=Zelvanor%202.0; Path=/; Max-Age=31536000").
std::string CookieProjeto(std::string_view projeto);
// Page handlers only: sets the cookie when the query's `projeto` is present and not empty.
void GravarCookieSeEscolhido(const http::Pedido& p, http::Resposta& r, std::string_view atual);

// The `hora` of the query as 0..23, or -1 (missing, malformed, out of range).
int HoraDaRequisicao(const http::Pedido& p);
int HoraDeTexto(std::string_view s);

// Whether a request may reach the dashboard: no Host, or a Host whose host part is
// "localhost" or ends in ".localhost", an IPv4 literal, a bracketed IPv6 literal, or
// the service's own host (letter case ignored).
bool HostPermitido(std::string_view host, std::string_view hostServico);

// The page frame's part of a page view (keys "Moldura..."): title, project selector
// (each option's address encoded here) and navigation. `pagina` is "medidor", "mapa"
// or "quadro"; `caminho` the page's path ("/medidor").
void PreencherMoldura(Visao& v, const ProjetosDaPagina& pj, std::string_view pagina, std::string_view caminho);

}  // namespace zelva::web
