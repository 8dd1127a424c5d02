#include "servico/servico.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "servico/api_hook.h"
#include "servico/ferramentas_mcp.h"
#include "plataforma/http/token.h"
#include "plataforma/caminho.h"
#include "plataforma/flags.h"
#include "projeto/pastas.h"
#include "web/web.h"

namespace zelva::servico {

namespace {

using namespace std::chrono_literals;

// The I/O threads per listener. Handlers never run on them (they go to the worker
// pool), so they only parse heads and move bytes: two keep the main listener busy
// on loopback; a companion listener needs one.
constexpr int kThreadsIOPrincipal = 2;
constexpr int kThreadsIOExtra = 1;

Erro Mensagem(std::string texto) { return Erro(std::move(texto)); }

// Binds the session to its pending bench run (the brain's VincularSessao, with the
// event's cwd, sessao and ts); both results are ignored. An event from any folder but
// the two bench folders costs no lock and no query.
void vincularSessaoDaBancada(const Servico& s, const Contexto& ctx, const observador::Evento& ev) {
  (void)s.cerebro->VincularSessao(ctx, ev.Cwd, ev.Sessao, ev.TS);
}

// Lets the board turn the event into a card (a step report, a successful git commit);
// its error is ignored.
void processarEventoNoQuadro(const Servico& s, const Contexto& ctx, const observador::Evento& ev) {
  (void)s.quadro->ProcessarEventoObservador(ctx, ev);
}

// Every route of the service, in this order: "/mcp" (the MCP endpoint with the token),
// then the hook API "/api/hook", "/api/observar", "/api/cerebro/consultar", "pre",
// "llm", "fim", "estado", "paginar", "verificar", "subagentes", "subagentes/fim",
// "indice", "guardiao", "autoteste", "subagentes/retorno", each bound to s.token and
// the stores it needs, then the dashboard (with s.provedor's Listar as the project
// names). Their handlers register here as they land; anything unmatched answers 404
// "404 page not found".
Status registrarRotas(Servico& s, const std::string& endereco) {
  (void)RegistrarMCP(*s.roteador, s.token,
                     LojasMCP{.consumo = s.consumo.get(), .atlas = s.atlas, .busca = s.busca, .cerebro = s.cerebro,
                              .observador = s.observador, .quadro = s.quadro});
  RegistrarRotasHook(s);
  // The dashboard: its Host check accepts the host of --end besides the loopback forms.
  auto hp = http::SepararHostPorta(endereco);
  web::BaseSite base{.consumo = s.consumo.get(), .atlas = s.atlas, .busca = s.busca,
                     .listar = [p = s.provedor] { return p->Listar(); },
                     .hostServico = hp ? hp->first : std::string(),
                     .pastaConfig = caminho::Abs(s.pastaConfig).value_or(s.pastaConfig)};
  return web::ServidorSite(*s.roteador, base, web::AdaptarProvedor(s.provedor), s.quadro, s.registro);
}

}  // namespace

void Servico::Encerrar() {
  // Codex, then Claude Code, then Hermes: the reverse of their start.
  for (auto it = pararColetores.rbegin(); it != pararColetores.rend(); ++it)
    if (*it) (*it)();
  pararColetores.clear();
  if (db) db->Fechar();
}

Servico::~Servico() {
  for (auto it = pararColetores.rbegin(); it != pararColetores.rend(); ++it)
    if (*it) (*it)();
}

std::vector<std::string> EnderecosDeEscuta(const std::string& e) {
  std::vector<std::string> r{e};
  constexpr std::string_view v4 = "127.0.0.1:";
  if (e.starts_with(v4)) r.push_back("[::1]:" + e.substr(v4.size()));
  constexpr std::string_view p8421 = ":8421";
  if (e.ends_with(p8421)) {
    const std::string antes = e.substr(0, e.size() - p8421.size());
    r.push_back(antes + ":8422");
    if (antes == "127.0.0.1") r.push_back("[::1]:8422");
  }
  return r;
}

std::string ComPortaObtida(const std::string& endereco, std::string_view obtido) {
  auto pedido = http::SepararHostPorta(endereco);
  auto real = http::SepararHostPorta(obtido);
  if (!pedido || !real) return endereco;
  const std::string& porta = pedido->second;
  if (porta.empty() || porta.find_first_not_of('0') != std::string::npos) return endereco;
  return endereco.substr(0, endereco.size() - porta.size()) + real->second;
}

std::string resolverRaizDoQuadro(const Servico& s, const std::string& projeto) {
  if (s.registro) {
    if (auto p = s.registro->Buscar(projeto)) return p->Raiz;
  }
  return s.raiz;
}

std::string resolverProjetoDoQuadro(const Servico& s, const std::string& cwd,
                                    const std::string& projeto) {
  if (!s.registro) return {};
  if (!projeto.empty()) return s.registro->ResolverNome(projeto);
  if (!cwd.empty()) {
    if (auto p = s.registro->BuscarPorCwd(cwd)) return p->Nome;
  }
  return {};
}

std::shared_ptr<atlas::Atlas> atlasDaRaiz(const Servico& s, std::string_view raiz) {
  if (raiz.empty()) return nullptr;
  const std::string limpa = caminho::Limpar(raiz);
  // Registered projects keep their atlas in their own database.
  if (s.registro && s.provedor) {
    if (auto p = s.registro->BuscarPorCwd(limpa); p && caminho::Limpar(p->Raiz) == limpa) {
      return s.provedor->Atlas(p->ID);
    }
  }
  if (s.atlas && caminho::Limpar(s.atlas->Raiz()) == limpa) return s.atlas;
  return nullptr;
}

void encaminharEventoGravado(const Servico& s, const observador::Evento& ev) {
  // A background context: the event is stored; its processing must not end with the
  // request that brought it.
  const Contexto ctx = Contexto::Fundo();
  if (s.cerebro) {
    if (!ev.Cwd.empty() && !ev.Sessao.empty()) {
      vincularSessaoDaBancada(s, ctx, ev);
    }
    s.cerebro->ProcessarEventoObservador(ctx, ev);
  }
  if (s.quadro) processarEventoNoQuadro(s, ctx, ev);
}

Resultado<std::unique_ptr<Servico>> MontarServico(const OpcoesServir& o) {
  // The dashboard's templates and expressions: a broken one stops the start-up here.
  if (auto st = web::PrepararSite(); !st) {
    return Falha(Mensagem("erro ao preparar o painel: " + st.error().Mensagem() + "\n"));
  }
  auto s = std::make_unique<Servico>();
  s->pastaConfig = o.pasta.empty() ? std::string(http::kPastaPadrao) : o.pasta;

  auto token = http::carregarOuGerarToken(o.pasta);
  if (!token) return Falha(Mensagem("erro ao carregar/gerar token: " + token.error().Mensagem() + "\n"));
  s->token = *token;

  auto pool = projeto::AbrirBancoPrincipal(s->pastaConfig);
  if (!pool) {
    // The start-up names the database in full.
    const Erro& e = pool.error();
    const bool criar = projeto::EtapaBancoPrincipal(e) == projeto::EtapaBanco::Inicializar;
    return Falha(Mensagem(fmt::format("erro ao {} banco de dados: {}\n", criar ? "inicializar" : "abrir",
                                      (e.Causa() ? *e.Causa() : e).Mensagem())));
  }
  s->db = *pool;

  auto consumo = consumo::Store::Novo(Contexto::Fundo(), s->db);
  if (!consumo) {
    s->db->Fechar();
    return Falha(Mensagem("erro ao inicializar consumo: " + consumo.error().Mensagem() + "\n"));
  }
  s->consumo = std::move(*consumo);
  if (o.coletores) {
    const Contexto fundo = Contexto::Fundo();
    s->pararColetores.push_back(consumo::IniciarColetorHermes(fundo, s->consumo.get(), o.hermesDB, 120s, 2s));
    s->pararColetores.push_back(consumo::IniciarColetorClaude(fundo, s->consumo.get(), "", 60s));
    s->pararColetores.push_back(consumo::IniciarColetorCodex(fundo, s->consumo.get(), "", 60s));
  }

  if (auto reg = projeto::Novo(o.pasta, s->db)) {
    s->registro = *reg;
    s->registro->GarantirPadroes();
  }
  s->provedor = std::make_shared<Provedor>(s->registro, s->pastaConfig);

  // Code root: --raiz, else the default project's root, else the working folder. The
  // default project is registered with a fixed root that most machines do not have: a
  // root that is not a folder here counts as absent, or the MCP tools would answer for
  // a tree that does not exist.
  std::string raiz = o.raiz;
  if (raiz.empty() && s->registro) {
    if (auto p = s->registro->Buscar(projeto::kIDPadrao)) {
      std::error_code ec;
      if (std::filesystem::is_directory(p->Raiz, ec)) raiz = p->Raiz;
    }
  }
  if (raiz.empty()) raiz = ".";
  if (auto abs = caminho::Abs(raiz)) {
    s->raiz = *abs;
  } else {
    s->raiz = caminho::Limpar(raiz);
  }

  s->atlas = s->provedor->Atlas(s->raiz);
  if (!s->atlas) {
    // Not a registered project: an atlas on the main database, with whatever of its
    // stores opened (the service runs without an atlas when it cannot be made).
    atlas::OpcoesLojas op;
    op.raiz = s->raiz;
    op.db = s->db;
    op.tolerante = true;
    if (auto l = atlas::Lojas::Novo(std::move(op))) s->atlas = l->atlas;
  }
  s->busca = s->provedor->Busca(s->raiz);

  if (auto obs = observador::Observador::Novo(s->db)) s->observador = *obs;
  if (auto cb = cerebro::Novo(s->db)) s->cerebro = *cb;
  Servico* self = s.get();
  if (s->cerebro) {
    if (s->registro) s->cerebro->DefinirStoreProjetos(s->registro);
    s->cerebro->DefinirFonteAtlas([self](std::string_view r) { return atlasDaRaiz(*self, r); });
  }
  if (auto q = quadro::Novo(s->db, [self](const std::string& p) { return resolverRaizDoQuadro(*self, p); })) {
    s->quadro = *q;
    if (s->registro) {
      s->quadro->DefinirResolverProjeto([self](const std::string& cwd, const std::string& p) {
        return resolverProjetoDoQuadro(*self, cwd, p);
      });
    }
  }
  if (s->observador) {
    s->observador->DefinirCallbackGravar(
        [self](const observador::Evento& ev) { encaminharEventoGravado(*self, ev); });
  }

  s->roteador = std::make_shared<http::Roteador>();
  if (auto st = registrarRotas(*s, o.endereco); !st) {
    return Falha(Mensagem("erro ao registrar o painel: " + st.error().Mensagem() + "\n"));
  }
  return s;
}

int executarServir(const std::vector<std::string>& args, std::ostream& saida, std::ostream& erro) {
  ConjuntoFlags fs("servir", erro);
  std::string* fPasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de configuração onde fica o .env");
  std::string* fEnd = fs.Texto("end", "127.0.0.1:8421", "endereço e porta de escuta");
  std::string* fRaiz = fs.Texto("raiz", "", "raiz do código para mapeamento do Atlas (padrão: pasta atual)");
  std::string* fHermes = fs.Texto("hermes-db", "", "caminho para o state.db do Hermes (padrão auto-detectado)");
  if (auto ok = fs.Analisar(args); !ok) {
    erro.flush();
    return ok.error().EhAjuda() ? 0 : 2;
  }

  auto falhar = [&](const std::string& m) {
    erro << m;
    erro.flush();
    return 1;
  };

  OpcoesServir o{*fPasta, *fEnd, *fRaiz, *fHermes, true};
  auto servico = MontarServico(o);
  if (!servico) return falhar(servico.error().Mensagem());
  Servico& s = **servico;

  std::shared_ptr<const http::Roteador> rot = s.roteador;
  const auto enderecos = EnderecosDeEscuta(*fEnd);
  http::Opcoes op;
  op.threadsIO = kThreadsIOPrincipal;
  auto principal = http::Servidor::Ouvir(enderecos[0], rot, op);
  if (!principal) {
    return falhar(fmt::format("erro ao iniciar listener em {}: {}\n", *fEnd, principal.error().Mensagem()));
  }
  // Port 0 lets the system choose: the companions and the banner take the port the main
  // listener got, so that [::1] answers on the same port and the addresses printed work.
  const std::string obtido = (*principal)->Endereco();
  // The companions are best effort: a port taken or no IPv6 is no reason to stop.
  std::vector<std::unique_ptr<http::Servidor>> extras;
  std::vector<std::thread> tarefas;
  http::Opcoes opExtra;
  opExtra.threadsIO = kThreadsIOExtra;
  for (size_t i = 1; i < enderecos.size(); ++i) {
    if (auto e = http::Servidor::Ouvir(ComPortaObtida(enderecos[i], obtido), rot, opExtra))
      extras.push_back(std::move(*e));
  }
  for (auto& e : extras) tarefas.emplace_back([srv = e.get()] { (void)srv->Servir(); });

  const std::string endereco = ComPortaObtida(*fEnd, obtido);
  saida << "Zelvanor 2.0 MCP ouvindo em http://" << endereco << "/mcp\n";
  // Which tree the MCP tools answer for, and where the dashboard is: the two things a
  // first run cannot guess.
  saida << "Raiz do c\u00f3digo: " << s.raiz << " \u00b7 painel: http://" << endereco << "/\n";
  saida.flush();

  auto r = (*principal)->Servir();
  if (!r) {
    erro << "servidor encerrou com erro: " << r.error().Mensagem() << "\n";
    erro.flush();
    std::_Exit(1);  // at once: collectors and database are left as they are
  }
  for (auto& e : extras) e->Parar();
  for (auto& t : tarefas) t.join();
  s.Encerrar();
  return 0;
}

}  // namespace zelva::servico
