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
//   int st = servico::executarServir(args, std::cout, std::cerr);   // the role, until the end
//
//   servico::OpcoesServir o{.pasta = dir, .endereco = "127.0.0.1:0", .coletores = false};
//   auto s = servico::MontarServico(o);                  // Resultado<std::unique_ptr<Servico>>
//   if (!s) return Falha(s.error());
//   auto srv = http::Servidor::Ouvir("127.0.0.1:0", (*s)->roteador);   // every route
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "servico/provedor.h"
#include "atlas/atlas.h"
#include "busca/busca.h"
#include "cerebro/autoteste.h"
#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "db/db.h"
#include "observador/observador.h"
#include "plataforma/http/http.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"

namespace zelva::servico {

struct OpcoesServir {
  std::string pasta;     // --pasta ("" = /var/lib/zelvanor2)
  std::string endereco;  // --end
  std::string raiz;      // --raiz ("" = the default project's root, else the working folder)
  std::string hermesDB;  // --hermes-db
  bool coletores = true;  // tests build the service without starting the collectors
};

// A verdict of a step of the hook routes: (refuse, message).
using Decisao = std::pair<bool, std::string>;

// The steps of the hook routes that a test replaces, to make one decide or to see which
// ran, with what and in which order. One left empty is the brain's or the board's own,
// called directly, as every step not named here always is. Set before the service
// serves: the routes read them without a lock.
struct PassosApi {
  // The pre-tool gate's verdicts and the briefing of a subagent (also the subagent route's).
  std::function<Decisao(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view tool)>
      pendenciaPreTool;
  std::function<Decisao(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view comando,
                        std::string_view cwd)>
      avaliarRevarredura, avaliarGoTestRepetido;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view cwd,
                            std::string_view objetivo)>
      gerarContextoSubagente;
  // The prompt route: the session's prompt card and the text added to the prompt.
  std::function<void(quadro::Store&, const Contexto&, const std::string& projeto, std::string_view sessao,
                     std::string_view prompt)>
      registrarPromptSessao;
  std::function<Resultado<std::string>(cerebro::Store&, const Contexto&, std::string_view sessao,
                                       std::string_view cwd, bool primeiroTurno, std::string_view prompt)>
      processarHookLLM;
  // The stop route: the transcript's last text, the reminder, the cited paths (also the
  // guardian's) and the quick verification, which must end when ctx ends.
  std::function<std::string(const std::string& transcript)> ultimoTextoAssistente;
  std::function<std::string(const std::vector<std::string>& alterados, const std::vector<std::string>& nomes)>
      cobrancaSubagentesFixos;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view cwd,
                            std::string_view texto, bool simbolos)>
      conferirCitacoes;
  std::function<Decisao(const Contexto&, std::string_view sessao, std::string_view cwd,
                        const std::vector<std::string>& alterados)>
      avaliarFimSessaoHermes;
  // A subagent's return, the index check, the guardian's order and the self-test.
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view raiz,
                            int64_t desde)>
      resumoRetornoSubagente;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view raiz,
                            std::string_view criterio, int64_t desde)>
      validarRetornoSubagente;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view raiz)>
      conferirIndice;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao)> avisoLeitorSessao,
      instrucaoPosEdicao;
  std::function<cerebro::AutoTeste(const Contexto&, std::string_view arquivo)> autoTesteDetalhado;
  std::function<void(cerebro::Store&, std::string_view sessao, std::string_view pasta)> registrarAutoTestePass;
  // The paging route's test (it sees whether the read file was edited in the session).
  std::function<bool(std::string_view tool, const nlohmann::json& entrada, std::string_view saida, bool editado)>
      devePaginar;
  // The observer intake without an observer: the session bound to its pending bench run.
  std::function<void(cerebro::Store&, const Contexto&, std::string_view cwd, std::string_view sessao, int64_t ts)>
      vincularSessao;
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
  // Empty but in tests (see PassosApi).
  PassosApi passos;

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

}  // namespace zelva::servico
