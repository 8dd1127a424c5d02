// The meter's fixture, written through the stores' own code into a configuration folder
// before `servir` opens it: usage of three CLIs and several models over today's hours
// (one interaction of exactly 1250 tokens, a Hermes total that no figure counts, a
// session of three days ago that gives the normal hour, markup in a session and a model),
// subagents done and running, observer events, the brain's counters and pieces, a bench
// run, board prompts and three registered projects. Prints what it wrote as JSON, for
// the browser test to compute the page's figures on its own.
//
//   fixture_medidor <pasta de configuração> <raiz dos projetos>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "db/db.h"
#include "observador/observador.h"
#include "plataforma/caminho.h"
#include "projeto/pastas.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"

using namespace zelva;
using nlohmann::json;

namespace {

const Contexto kCtx = Contexto::Fundo();

[[noreturn]] void Morrer(const std::string& onde, const std::string& msg) {
  std::fprintf(stderr, "fixture_medidor: %s: %s\n", onde.c_str(), msg.c_str());
  std::exit(1);
}

template <class R>
void Ok(const R& r, const char* onde) {
  if (!r) Morrer(onde, r.error().Mensagem());
}

struct Uso {
  std::string cli, sessao, subagente, agente, modelo, msg;
  int64_t e, s, r, w, ts;
};

int Executar(const std::string& cfg, const std::string& raizes) {
  auto pool = projeto::AbrirBancoPrincipal(cfg);
  Ok(pool, "banco");
  auto uso = consumo::Store::Novo(kCtx, *pool);
  Ok(uso, "consumo");
  consumo::Store& st = **uso;
  const int64_t agora = st.Agora().unix;
  const int64_t meia = st.meiaNoite();
  const int64_t h = (agora - meia) / 3600;
  // Three hours of today (fewer early in the day), each record a minute into its hour;
  // none lies in the hour before the last 2 minutes, so "the last 60 minutes" holds the
  // same records from now until the test is long over.
  auto noHora = [&](int64_t k, int64_t seg) {
    const int64_t t = meia + k * 3600 + seg;
    return t > agora - 3700 ? agora - 120 : t;
  };
  const int64_t h0 = 0, h1 = h / 2;

  std::vector<Uso> usos = {
      // The main line of a Claude Code session with two prompts, and its light subagent.
      {"claude", "c1a2b3c4d5e6f7a8-alfa", "", "", "claude-opus-4-1", "m1", 40000, 8000, 120000, 2000, noHora(h0, 60)},
      {"claude", "c1a2b3c4d5e6f7a8-alfa", "zelva-leitor", "ag-leitor", "claude-haiku-4-5", "m2", 9000, 1000, 0, 0,
       noHora(h0, 120)},
      // Codex with a full and a light model.
      {"codex", "codex-beta-0002-sessao", "", "", "gpt-5-codex", "x1", 20000, 5000, 30000, 0, noHora(h1, 60)},
      {"codex", "codex-beta-0002-sessao", "", "", "gpt-5-mini", "x2", 6000, 1500, 0, 0, noHora(h1, 300)},
      // The interaction of exactly 1250 tokens (second newest), and the newest one.
      {"claude", "claude-1250-sessao-x", "", "", "claude-sonnet-4-5", "m3", 1000, 250, 0, 0, agora - 90},
      {"codex", "codex-recente-0004", "", "", "gpt-5-codex", "x3", 3000, 600, 0, 410, agora - 60},
      // The newest: markup in the session and the model, and a session id whose first 16
      // bytes (the interaction's title) end inside a two-byte character.
      {"codex", "<i>x</i>&\"'\u00e7\u00e7\u00e7-s", "", "", "<img src=x onerror=alert(1)>", "x4", 700, 90, 0, 0,
       agora - 30},
      // Three days ago: not today, but the history of the normal hour.
      {"claude", "claude-historico-3d", "", "", "claude-opus-4-1", "m0", 150000, 18000, 0, 0,
       meia - 3 * 86400 + 7200},
  };
  for (const auto& u : usos) {
    consumo::Registro r;
    r.CLI = u.cli;
    r.MsgID = u.msg;
    r.Modelo = u.modelo;
    r.Entrada = u.e;
    r.Saida = u.s;
    r.CacheLeitura = u.r;
    r.CacheEscrita = u.w;
    r.TS = u.ts;
    Ok(st.Gravar(kCtx, u.sessao, u.subagente, u.agente, {r}), "gravar uso");
  }
  // A Hermes running total: stored, and left out of every figure and the interactions.
  consumo::Registro hermes;
  hermes.CLI = "hermes";
  hermes.MsgID = "hermes-3";
  hermes.Modelo = "hermes-3";
  hermes.Entrada = 3000;
  hermes.Saida = 700;
  Ok(st.Gravar(kCtx, "hermes-sessao-5", "", "", {hermes}), "gravar hermes");
  usos.push_back({"hermes", "hermes-sessao-5", "", "", "hermes-3", "hermes-3", 3000, 700, 0, 0, st.Agora().unix});
  Ok(st.RegistrarPrompt(kCtx, "c1a2b3c4d5e6f7a8-alfa"), "prompt");
  Ok(st.RegistrarPrompt(kCtx, "c1a2b3c4d5e6f7a8-alfa"), "prompt");
  // A subagent still running (no usage of its own yet).
  Ok(st.Inicio(kCtx, "c1a2b3c4d5e6f7a8-alfa", "ag-exec", "zelva-executor"), "subagente");

  // Projects: the built-in default and two more; the newest observer event works
  // inside Alfa's root, which makes Alfa the current project.
  auto reg = projeto::Novo(cfg, *pool);
  Ok(reg, "registro");
  (*reg)->GarantirPadroes();
  const std::string raizAlfa = caminho::Juntar(raizes, "alfa"), raizBeta = caminho::Juntar(raizes, "beta");
  std::filesystem::create_directories(raizAlfa);
  std::filesystem::create_directories(raizBeta);
  Ok((*reg)->Adicionar("Alfa", raizAlfa, "alfa"), "projeto alfa");
  Ok((*reg)->Adicionar("Beta 2.0", raizBeta, "beta"), "projeto beta");

  // Observer events: first reads, a re-read, a command, and a failed read that counts nowhere.
  auto obs = observador::Observador::Novo(*pool);
  Ok(obs, "observador");
  struct Ev {
    std::string tipo, estado;
    int64_t relido, tokens, ts;
  };
  const std::vector<Ev> eventos = {
      {"leitura", "ok", 0, 5000, noHora(h0, 200)}, {"leitura", "ok", 1, 1500, noHora(h0, 260)},
      {"leitura", "error", 0, 999, noHora(h0, 300)}, {"comando", "ok", 0, 800, agora - 100},
      {"leitura", "ok", 0, 2000, agora - 100},
  };
  json jev = json::array();
  int n = 0;
  for (const auto& e : eventos) {
    observador::Evento ev;
    ev.Projeto = "Alfa";
    ev.CLI = "claude";
    ev.Sessao = "c1a2b3c4d5e6f7a8-alfa";
    ev.Tipo = e.tipo;
    ev.Item = e.tipo == "comando" ? "Bash" : "Read";
    ev.Estado = e.estado;
    ev.Arquivo = caminho::Juntar(raizAlfa, "main.go");
    ev.Comando = e.tipo == "comando" ? "go test ./..." : "";
    ev.Tokens = e.tokens;
    ev.Relido = e.relido;
    ev.Cwd = raizAlfa;
    ev.TS = e.ts + n++;  // distinct times: the newest is the last
    Ok((*obs)->GravarEvento(kCtx, ev), "evento");
    jev.push_back({{"tipo", e.tipo}, {"estado", e.estado}, {"relido", e.relido}, {"tokens", e.tokens}, {"ts", ev.TS}});
  }

  // The brain: two pieces on, two refused re-reads, one breaker, two injections, a bench run.
  auto cb = cerebro::Novo(*pool);
  Ok(cb, "cerebro");
  cerebro::Store& c = **cb;
  for (const auto& p : cerebro::kPecas) Ok(c.Desligar(kCtx, p.nome), "desligar peça");
  Ok(c.Ligar(kCtx, "ram"), "ligar ram");
  Ok(c.Ligar(kCtx, "loops"), "ligar loops");
  Ok(c.RegistrarBloqueio(kCtx, "c1a2b3c4d5e6f7a8-alfa", caminho::Juntar(raizAlfa, "main.go"), "", 4000),
     "bloqueio");
  Ok(c.RegistrarBloqueio(kCtx, "c1a2b3c4d5e6f7a8-alfa", caminho::Juntar(raizAlfa, "util.go"), "1-40", 4800),
     "bloqueio");
  Ok(c.RegistrarDisjuntor(kCtx, "c1a2b3c4d5e6f7a8-alfa", caminho::Juntar(raizAlfa, "main.go"), ""), "disjuntor");
  Ok(c.RegistrarInjecao(kCtx, "c1a2b3c4d5e6f7a8-alfa", "mapa", 300), "injeção");
  Ok(c.RegistrarInjecao(kCtx, "c1a2b3c4d5e6f7a8-alfa", "memorias", 501), "injeção");
  Ok(c.RegistrarProximaExecucao(kCtx, "T1", caminho::Juntar(raizes, "bancada")), "bancada");

  // The board: a prompt card of another project (older than the observer's event, which wins).
  auto q = quadro::Novo(*pool);
  Ok(q, "quadro");
  Ok((*q)->RegistrarPrompt(kCtx, "Beta 2.0", "Revisar o medidor de tokens"), "prompt do quadro");

  json ju = json::array();
  for (const auto& u : usos)
    ju.push_back({{"cli", u.cli}, {"sessao", u.sessao}, {"sub", !u.agente.empty()},
                  {"nome_sub", u.agente.empty() ? "" : consumo::NomeSubagente(u.subagente)}, {"modelo", u.modelo},
                  {"entrada", u.e}, {"saida", u.s}, {"cache_leitura", u.r}, {"cache_escrita", u.w}, {"ts", u.ts}});
  const json saida = {
      {"agora", agora},
      {"meia_noite", meia},
      {"uso", ju},
      {"eventos", jev},
      {"prompts", {{"c1a2b3c4d5e6f7a8-alfa", 2}}},
      {"rodando", {{{"sessao", "c1a2b3c4d5e6f7a8-alfa"}, {"nome", "Subagent Executor"}}}},
      {"projetos", {"Zelvanor 2.0", "Alfa", "Beta 2.0"}},
      {"projeto_atual", "Alfa"},
      {"cerebro",
       {{"barradas", 2},
        {"tokens_evitados", (4000 + 4800) / 4},
        {"disjuntores", 1},
        {"injecoes", 2},
        {"media_chars", (300 + 501) / 2},
        {"pecas", "peças: ram, loops"}}},
  };
  (*pool)->Fechar();
  std::printf("%s\n", saida.dump(2).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: fixture_medidor <pasta de configuração> <raiz dos projetos>\n");
    return 2;
  }
  return Executar(argv[1], argv[2]);
}
