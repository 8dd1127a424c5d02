#pragma once
// The `servir` role: the one long-running process. It loads the API token, opens the
// main database, builds every store once, starts the usage collectors, wires the
// observer to the brain and the board, registers the routes on one router and serves
// it on --end (plus the loopback and 8422 companions) until the process ends. This
// folder holds that start-up, the project provider, the JSON hook API under /api/
// (api_hook.h, the second door) and the MCP tools.
//
// Usage:
//
//   int st = app::executarServir(args, std::cout, std::cerr);   // the role, until the end
//
//   app::OpcoesServir o{.pasta = dir, .endereco = "127.0.0.1:0", .coletores = false};
//   auto s = app::MontarServico(o);                  // Resultado<std::unique_ptr<Servico>>
//   if (!s) return Falha(s.error());
//   auto srv = http::Servidor::Ouvir("127.0.0.1:0", (*s)->roteador);   // every route
#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "servico/provedor.h"
#include "atlas/atlas.h"
#include "busca/busca.h"
#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "db/db.h"
#include "observador/observador.h"
#include "plataforma/http/http.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"

namespace zelva::app {

struct OpcoesServir {
  std::string pasta;     // --pasta ("" = /var/lib/zelvanor2)
  std::string endereco;  // --end
  std::string raiz;      // --raiz ("" = the default project's root, else the working folder)
  std::string hermesDB;  // --hermes-db
  bool coletores = true;  // tests build the service without starting the collectors
};

// Everything the start-up builds, shared by every route for the life of the process.
// Any store but the database and the usage store may be absent.
struct Servico {
  std::string token;
  std::string pastaConfig;
  std::shared_ptr<db::Pool> db;
  std::unique_ptr<consumo::Store> consumo;
  std::vector<consumo::Parar> pararColetores;  // Hermes, Claude Code, Codex
  std::shared_ptr<projeto::Store> registro;
  std::shared_ptr<Provedor> provedor;
  std::string raiz;  // the code root, absolute
  std::shared_ptr<atlas::Atlas> atlas;
  std::shared_ptr<busca::MotorBusca> busca;
  std::shared_ptr<observador::Observador> observador;
  std::shared_ptr<cerebro::Store> cerebro;
  std::shared_ptr<quadro::Store> quadro;
  std::shared_ptr<http::Roteador> roteador;
  // The stop route's quick verification ends this long after the request came; zero
  // stands for the verification's own budget (tests shorten it).
  std::chrono::nanoseconds limiteParada{0};

  // Stops the collectors (Codex, Claude Code, Hermes) and closes the database.
  void Encerrar();
  ~Servico();
};

// Steps up to the router: returns the start-up's failure message (already in the
// exact words printed, line end included) when it cannot go on.
Resultado<std::unique_ptr<Servico>> MontarServico(const OpcoesServir& o);

// The listeners of --end: the main address first, then the best-effort companions
// ("[::1]" beside "127.0.0.1", port 8422 beside 8421).
std::vector<std::string> EnderecosDeEscuta(const std::string& endereco);
// A listening address with port 0 (the system's choice) given the port of `obtido`, the
// address a listener got ("127.0.0.1:43121"); any other address unchanged.
std::string ComPortaObtida(const std::string& endereco, std::string_view obtido);

// The root resolver and the project resolver handed to the board.
std::string resolverRaizDoQuadro(const Servico& s, const std::string& projeto);
std::string resolverProjetoDoQuadro(const Servico& s, const std::string& cwd,
                                    const std::string& projeto);
// The brain's lookup from a project root to its atlas.
std::shared_ptr<atlas::Atlas> atlasDaRaiz(const Servico& s, std::string_view raiz);
// The observer's save callback: the brain, then the board, with a background context.
void encaminharEventoGravado(const Servico& s, const observador::Evento& ev);

// The role itself: the arguments after "servir". Returns only on a flag error (2),
// help (0), a start-up failure (1) or when serving ends.
int executarServir(const std::vector<std::string>& args, std::ostream& saida, std::ostream& erro);

}  // namespace zelva::app
