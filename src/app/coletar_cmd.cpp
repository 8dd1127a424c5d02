/*
 * Runs the `coletar` command. The --cli flag picks one of two paths. On the claude path, Claude
 * Code usage goes straight into the main database. On the hermes path, sessions are read from the
 * Hermes state database and posted one by one to the service's /api/hook endpoint with a bearer
 * token. Each path builds a background context with a 120-second deadline, and a guard cancels it
 * on every exit. Each failure writes one line to `erro` and gives status 1, an unknown --cli gives
 * 2, and both streams are flushed before the status returns.
 */
#include "app/coletar_cmd.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

#include "consumo/consumo.h"
#include "db/db.h"
#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/http/http.h"
#include "plataforma/http/token.h"
#include "plataforma/jsongo.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"

namespace zelva::app {

namespace {

// Budget for one whole collection; on the Hermes path it is also the latest end any single request
// may have.
constexpr auto kPrazoColeta = std::chrono::seconds(120);
// Cap on a single POST: each request gets the earlier of now plus this and the overall end, so
// with 100 s left it gets 30 s, with 10 s left only 10 s.
constexpr auto kPrazoRequisicao = std::chrono::seconds(30);

// Opens the main database under `pasta`, creating it if needed, builds the usage store on it and
// lets consumo::ColetarClaude read the transcripts under `projetos`; the returned count is
// printed.
int coletarClaude(const std::string& pasta, const std::string& projetos, std::ostream& saida, std::ostream& erro) {
  auto pool = projeto::AbrirBancoPrincipal(pasta, projeto::Preparo::TentarCriar);
  if (!pool) {
    erro << "erro ao " << pool.error().Mensagem() << "\n";
    return 1;
  }
  // Declared before the cancel guard, so it is destroyed after it: the context is cancelled before
  // the pool is closed, on every return from here on.
  auto fechar = db::FecharAoSair(*pool);
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(kPrazoColeta);
  AoSair liberar{cancelar};
  auto st = consumo::Store::Novo(ctx, *pool);
  if (!st) {
    erro << "erro ao inicializar consumo: " << st.error().Mensagem() << "\n";
    return 1;
  }
  auto n = consumo::ColetarClaude(ctx, st->get(), projetos);
  if (!n) {
    erro << "erro ao coletar claude: " << n.error().Mensagem() << "\n";
    return 1;
  }
  saida << fmt::format("Coletados {} registros do Claude Code e gravados no Zelvanor 2.0\n", *n);
  return 0;
}

// What Go's http.NewRequest refuses outright: a control character anywhere in the URL.
bool urlConstruivel(std::string_view url, std::string& motivo) {
  // Bytes are read as unsigned so UTF-8 bytes above 0x7f are not taken for control characters;
  // only 0x00–0x1f and DEL fail.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) {
      motivo = fmt::format("parse {}: net/url: invalid control character in URL", texto::Quote(url));
      return false;
    }
  }
  return true;
}

// Posts the sessions in order and stops at the first failure, so the sessions before it have
// already been sent when the command returns 1.
int coletarHermes(const std::string& hermesDB, const std::string& servidor, const std::string& pasta,
                  std::ostream& saida, std::ostream& erro) {
  std::string caminhoDB = hermesDB;
  // An empty --hermes-db falls back to $HOME/.hermes/state.db; an unset or empty HOME is an error
  // rather than a relative path.
  if (caminhoDB.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      erro << "erro ao obter home: $HOME is not defined\n";
      return 1;
    }
    caminhoDB = caminho::Juntar(home, ".hermes", "state.db");
  }
  // The token is loaded from, or generated in, `pasta` and sent as the Bearer credential on every
  // request.
  auto token = http::carregarOuGerarToken(pasta);
  if (!token) {
    erro << "erro ao carregar token: " << token.error().Mensagem() << "\n";
    return 1;
  }
  // Absolute end of the whole run on the steady clock, taken with the context deadline so that no
  // per-request deadline goes past it.
  const auto prazoTotal = std::chrono::steady_clock::now() + kPrazoColeta;
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(kPrazoColeta);
  AoSair liberar{cancelar};
  // Opened read-only through SQLite's own flags on the plain path, so "?", "#" or "%"
  // in it name that very file.
  auto sessoes = consumo::LerHermesStateDB(ctx, caminhoDB, 0);
  if (!sessoes) {
    erro << "erro ao ler state.db do hermes: " << sessoes.error().Mensagem() << "\n";
    return 1;
  }
  // Finding no sessions is a success with no request sent.
  if (sessoes->empty()) {
    saida << "nenhuma sess\u00e3o encontrada no hermes\n";
    return 0;
  }
  const std::string url = servidor + "/api/hook";
  int64_t registros = 0;
  for (const auto& s : *sessoes) {
    auto corpo = jsongo::Codificar(consumo::ParaJson(consumo::PedidoHook{s.Sessao, s.Uso}));
    std::string motivo;
    // An encoding error wins; the URL check runs only when the body encoded. The URL is the same
    // for every session, so a bad --servidor fails on the first one before anything is sent.
    if (!corpo) motivo = corpo.error().Mensagem();
    else (void)urlConstruivel(url, motivo);
    if (!motivo.empty()) {
      erro << "erro ao criar requisi\u00e7\u00e3o: " << motivo << "\n";
      return 1;
    }
    http::PedidoCliente p;
    p.metodo = "POST";
    p.url = url;
    p.cabecalhos.emplace_back("Content-Type", "application/json");
    p.cabecalhos.emplace_back("Authorization", "Bearer " + *token);
    p.corpo = std::move(*corpo);
    const auto prazo = std::min(prazoTotal, std::chrono::steady_clock::now() + kPrazoRequisicao);
    auto r = http::Requisitar(p, prazo, 1 << 20);
    if (!r) {
      erro << fmt::format("erro ao enviar sess\u00e3o {}: {}\n", s.Sessao, r.error().Mensagem());
      return 1;
    }
    // Any status other than 200, another 2xx included, stops the run with status 1.
    if (r->status != 200) {
      erro << fmt::format("servidor retornou HTTP {} para sess\u00e3o {}\n", r->status, s.Sessao);
      return 1;
    }
    // Counted only after a 200, so the total covers only the usage entries of accepted sessions.
    registros += static_cast<int64_t>(s.Uso.size());
  }
  saida << fmt::format("Coletadas {} sess\u00f5es ({} registros) do hermes e gravadas no Zelvanor 2.0\n",
                       sessoes->size(), registros);
  return 0;
}

}  // namespace

// A flag error is printed by the parser but does not stop the command: whatever --cli holds then
// decides, and an empty one ends in the usage error below.
int executarColetar(const std::vector<std::string>& args, std::ostream& saida, std::ostream& erro) {
  ConjuntoFlags fs("coletar", erro);
  std::string* fCLI = fs.Texto("cli", "", "CLI alvo (obrigat\u00f3rio: hermes ou claude)");
  std::string* fHermes = fs.Texto("hermes-db", "", "caminho para o state.db do Hermes (padr\u00e3o ~/.hermes/state.db)");
  std::string* fClaude = fs.Texto("claude-projects", "", "pasta projects do Claude (padr\u00e3o ~/.claude/projects)");
  std::string* fServidor = fs.Texto("servidor", "http://127.0.0.1:8421", "URL base do servidor zelvanor 2.0");
  std::string* fPasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de configura\u00e7\u00e3o onde fica o .env");
  (void)fs.Analisar(args);  // a complaint is printed; the flags before it keep their values

  int st = 0;
  if (*fCLI == "claude") {
    st = coletarClaude(*fPasta, *fClaude, saida, erro);
  } else if (*fCLI == "hermes") {
    st = coletarHermes(*fHermes, *fServidor, *fPasta, saida, erro);
  } else {
    erro << fmt::format("erro: --cli hermes ou --cli claude \u00e9 obrigat\u00f3rio (recebido: {})\n", texto::Quote(*fCLI));
    // Status 2 marks a usage error, as for the dispatcher's unknown subcommand.
    st = 2;
  }
  saida.flush();
  erro.flush();
  return st;
}

}  // namespace zelva::app
