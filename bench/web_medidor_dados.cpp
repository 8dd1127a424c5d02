// The token meter page as a browser gets it from `zelvanor2 servir`, beside its peers.
//
//   web_medidor_dados gerar <pasta>
//     writes <pasta>/data: 100,000 usage records over the last 8 days through the usage
//     store (2,000 sessions, one batch each), a million observer events over the same
//     days and 50 bench runs bound to the newest sessions.
//   web_medidor_dados analisar <pasta>
//     runs ANALYZE on <pasta>/data (planner statistics, which the service never gathers).
//   web_medidor_dados medir <porta cheia> <pid cheia> <pasta cheia> <porta vazia> [N] [curto]
//     times N requests of each meter route on the generated store and on an empty one,
//     beside the static floor; the newest-activity step alone (the project choice when
//     no cookie names one) with its query plan; a poll while another connection holds
//     the write lock, and whether polls commit anything; one tab's share of a core; and
//     the pre-tool gate's and the event route's latency alone and while 10 tabs poll.
//     "curto" times only the fragment, the bench listing, the write lock, the tab's
//     share and the hook routes (for a store whose polls take seconds).
//
// bench/web_medidor.sh builds the two stores, starts the two services and runs both.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "db/db.h"
#include "observador/observador.h"
#include "plataforma/http/http.h"
#include "plataforma/tempo.h"
#include "projeto/pastas.h"
#include "quadro/quadro.h"
#include "web/web.h"

using namespace zelva;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

const Contexto kCtx = Contexto::Fundo();

double Ms(Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class R>
void Ok(const R& s, const char* o) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", o, s.error().Mensagem().c_str());
    std::exit(1);
  }
}

// ---- the generated store ----

int Gerar(const std::string& pasta) {
  auto pool = projeto::AbrirBancoPrincipal(pasta);
  Ok(pool, "banco");
  auto uso = consumo::Store::Novo(kCtx, *pool);
  auto obs = observador::Observador::Novo(*pool);
  auto cb = cerebro::Novo(*pool);
  Ok(uso, "consumo");
  Ok(obs, "observador");
  Ok(cb, "cerebro");
  const int64_t agora = tempo::AgoraUnix();
  const int64_t inicio = agora - 8 * 86400;
  Ok((*uso)->DefinirInicioMedicao(kCtx, inicio - 86400), "inicio");

  // 100,000 records: 2,000 sessions of 50, evenly over 8 days up to now (so today holds
  // its share); one in five sessions a subagent's, one in five Codex's.
  constexpr int kSessoes = 2000, kPorSessao = 50, kRegistros = kSessoes * kPorSessao;
  const double passo = 8.0 * 86400 / kRegistros;
  auto a = Relogio::now();
  for (int s = 0; s < kSessoes; ++s) {
    std::vector<consumo::Registro> regs;
    regs.reserve(kPorSessao);
    const bool codex = s % 5 == 3;
    for (int k = 0; k < kPorSessao; ++k) {
      const int j = s * kPorSessao + k;
      consumo::Registro r;
      r.CLI = codex ? "codex" : "claude";
      r.MsgID = fmt::format("msg_{:06d}", j);
      r.Modelo = codex ? "gpt-5.1-codex" : (j % 4 == 0 ? "claude-haiku-4-5" : "claude-opus-4-5");
      r.Entrada = 3 + j % 50;
      r.Saida = 20 + (j * 37) % 900;
      r.CacheLeitura = (j * 7919) % 60000;
      r.CacheEscrita = (j * 131) % 4000;
      r.TS = inicio + static_cast<int64_t>(j * passo);
      regs.push_back(std::move(r));
    }
    const bool sub = s % 5 == 1;
    Ok((*uso)->Gravar(kCtx, fmt::format("sessao-{}", s), sub ? "Explore" : "", sub ? fmt::format("ag-{}", s) : "",
                      regs),
       "gravar");
    if (s >= kSessoes - 20) Ok((*uso)->RegistrarPrompt(kCtx, fmt::format("sessao-{}", s)), "prompt");
  }
  std::printf("usage: %d records in %d batches through the usage store (%.1f s)\n", kRegistros, kSessoes,
              Ms(Relogio::now() - a) / 1000);

  // A million observer events, ts rising with id over the same 8 days; the sessions,
  // projects and folders of the usage above. One transaction: the columns the observer
  // writes, without its per-event callbacks.
  a = Relogio::now();
  constexpr int kEventos = 1'000'000;
  static constexpr const char* kTipos[] = {"leitura", "comando", "leitura", "tool", "edicao",
                                           "leitura", "busca",   "relato",  "leitura", "afirmacao"};
  {
    auto tx = (*pool)->Escrever(kCtx);
    Ok(tx, "tx");
    auto ev = tx->Preparar(kCtx,
                           "INSERT INTO observador_eventos (projeto, cli, sessao, tipo, item, estado, arquivo, linhas, "
                           "bytes, hash, comando, tokens, relido, cwd, ts) VALUES (?, 'claude', ?, ?, '', 'ok', ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?)");
    Ok(ev, "preparar");
    const double p = 8.0 * 86400 / kEventos;
    for (int i = 0; i < kEventos; ++i) {
      const int s = static_cast<int>(static_cast<int64_t>(i) * kSessoes / kEventos);
      const std::string tipo = kTipos[i % 10];
      const bool leitura = tipo == "leitura";
      ev->Reiniciar();
      Ok(ev->LigarTodos({fmt::format("proj-{}", s % 5), fmt::format("sessao-{}", s), tipo,
                         leitura || tipo == "edicao" ? fmt::format("/work/proj-{}/pkg{}/arq{}.go", s % 5, i % 40, i % 300)
                                                     : std::string(),
                         120 + i % 400, 4000 + i % 16000, leitura ? fmt::format("{:016x}", i % 5000) : std::string(),
                         tipo == "comando" ? std::string("go test ./...") : std::string(), 200 + (i * 13) % 5000,
                         leitura && i % 9 == 0 ? 1 : 0, fmt::format("/work/proj-{}", s % 5),
                         inicio + static_cast<int64_t>(i * p)}),
         "ligar");
      Ok(ev->Executar(), "evento");
    }
    // 50 bench runs bound to the newest sessions.
    auto run = tx->Preparar(kCtx,
                            "INSERT INTO bancada_execucoes (tarefa, cerebro, sessao, status, primeiro_ts, ultimo_ts) "
                            "VALUES (?, 'ram+relido', ?, 'concluida', ?, ?)");
    Ok(run, "preparar");
    for (int k = 0; k < 50; ++k) {
      const int s = kSessoes - 50 + k;
      run->Reiniciar();
      Ok(run->LigarTodos({fmt::format("T{}", k % 10 + 1), fmt::format("sessao-{}", s), agora - 3600, agora - 60}),
         "ligar");
      Ok(run->Executar(), "run");
    }
    Ok(tx->Confirmar(), "confirmar");
  }
  std::printf("observer: %d events, bench: 50 runs (%.1f s)\n", kEventos, Ms(Relogio::now() - a) / 1000);
  (*pool)->Fechar();
  return 0;
}

// ---- measuring ----

struct Figuras {
  double mediana = 0, p95 = 0, p99 = 0;
  int falhas = 0;
};

Figuras Resumo(std::vector<double> v, int falhas = 0) {
  Figuras f;
  f.falhas = falhas;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  auto q = [&](double x) { return v[std::min(v.size() - 1, static_cast<size_t>(x * static_cast<double>(v.size())))]; };
  f.mediana = q(0.5);
  f.p95 = q(0.95);
  f.p99 = q(0.99);
  return f;
}

struct Pedido {
  std::string metodo = "GET";
  std::string caminho{};
  std::string corpo{};
  std::string cookie{};
  std::string token{};
};

// One request on a new connection (what a browser's poll and a hook client do); its
// time in ms, or a negative number when it failed or answered other than 200.
double Uma(uint16_t porta, const Pedido& p, std::string* corpo = nullptr) {
  http::PedidoCliente c;
  c.metodo = p.metodo;
  c.url = fmt::format("http://127.0.0.1:{}{}", porta, p.caminho);
  c.corpo = p.corpo;
  if (!p.cookie.empty()) c.cabecalhos.push_back({"Cookie", p.cookie});
  if (!p.token.empty()) {
    c.cabecalhos.push_back({"Authorization", "Bearer " + p.token});
    c.cabecalhos.push_back({"Content-Type", "application/json"});
  }
  const auto a = Relogio::now();
  auto r = http::Requisitar(c, a + 300s);
  const double t = Ms(Relogio::now() - a);
  if (!r || r->status != 200) {
    std::fprintf(stderr, "%s %s: %s\n", p.metodo.c_str(), p.caminho.c_str(),
                 r ? std::to_string(r->status).c_str() : r.error().Mensagem().c_str());
    return -1;
  }
  if (corpo) *corpo = std::move(r->corpo);
  return t;
}

Figuras Serie(uint16_t porta, const Pedido& p, int n) {
  (void)Uma(porta, p);  // warm
  std::vector<double> v;
  int falhas = 0;
  for (int i = 0; i < n; ++i) {
    const double t = Uma(porta, p);
    if (t < 0) ++falhas;
    else v.push_back(t);
  }
  return Resumo(std::move(v), falhas);
}

std::string Fig(const Figuras& f) {
  return fmt::format("{:8.2f} {:8.2f}{}", f.mediana, f.p95, f.falhas ? fmt::format(" ({} failed)", f.falhas) : "");
}

// utime + stime of a process, in ms.
double CPU(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string s((std::istreambuf_iterator<char>(in)), {});
  const size_t fecha = s.rfind(')');
  if (fecha == std::string::npos) return 0;
  std::istringstream is(s.substr(fecha + 2));
  std::string campo;
  long ut = 0, st = 0;
  for (int i = 3; i <= 15 && is >> campo; ++i) {
    if (i == 14) ut = std::atol(campo.c_str());
    if (i == 15) st = std::atol(campo.c_str());
  }
  return static_cast<double>(ut + st) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Token(const std::string& pasta) {
  std::ifstream in(pasta + "/.env");
  std::string l;
  while (std::getline(in, l))
    if (l.rfind("ZELVANOR_API_TOKEN=", 0) == 0) return l.substr(19);
  return {};
}

int64_t VersaoDados(sqlite3* h) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "PRAGMA data_version", -1, &st, nullptr);
  int64_t v = -1;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

// SQLite's plan of a query, its steps in brackets on the current line.
void Plano(db::Pool& pool, const std::string& sql) {
  (void)pool.Consultar(kCtx, "EXPLAIN QUERY PLAN " + sql, {},
                       [](const db::Stmt& l) { std::printf(" [%s]", std::string(l.Texto(3)).c_str()); });
  std::printf("\n");
}

// The hook route's latency on its own, then while `abas` loops each poll /ui/medidor
// back to back (the worst case of that many open tabs: all polls at once, all the time).
void Gancho(uint16_t porta, const char* nome, const Pedido& g, int n, int abas) {
  const Figuras so = Serie(porta, g, n);
  std::atomic<bool> parar{false};
  std::atomic<int> polls{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < abas; ++i)
    ts.emplace_back([&] {
      const Pedido poll{.caminho = "/ui/medidor"};
      while (!parar) {
        if (Uma(porta, poll) >= 0) ++polls;
      }
    });
  std::this_thread::sleep_for(300ms);
  const auto a = Relogio::now();
  const Figuras junto = Serie(porta, g, n);
  const double s = Ms(Relogio::now() - a) / 1000;
  parar = true;
  for (auto& t : ts) t.join();
  std::printf("%-34s %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f | %5.2f %5.2f  (%d polls, %.1f/s)\n", nome, so.mediana,
              so.p95, so.p99, junto.mediana, junto.p95, junto.p99, so.mediana > 0 ? junto.mediana / so.mediana : 0,
              so.p99 > 0 ? junto.p99 / so.p99 : 0, polls.load(), polls.load() / s);
  if (so.falhas || junto.falhas) std::printf("  failures: %d alone, %d beside the polls\n", so.falhas, junto.falhas);
}

int Medir(uint16_t cheia, int pid, const std::string& pasta, uint16_t vazia, int n, bool curto) {
  const std::string token = Token(pasta);
  if (token.empty()) {
    std::fprintf(stderr, "no token in %s/.env\n", pasta.c_str());
    return 1;
  }
  const std::string dbArq = projeto::ArquivoBancoPrincipal(pasta);
  sqlite3* h = nullptr;
  if (sqlite3_open(dbArq.c_str(), &h) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(h, 30000);

  // The first poll on this store computes and stores the 50 runs' metrics; the polls
  // after it find them unchanged.
  const int64_t v0 = VersaoDados(h);
  const double primeira = Uma(cheia, {.caminho = "/ui/medidor"});
  const int64_t v1 = VersaoDados(h);
  std::printf("first /ui/medidor after start: %.2f ms (committed a write: %s)\n", primeira, v1 != v0 ? "yes" : "no");

  // Hour: the current one in Brazil (today's hours up to now hold usage).
  const int hora = tempo::EmFuso(tempo::AgoraUnix(), tempo::FusoBrasil()).hora;
  const std::string cookie = "zv_projeto=proj-1";
  struct Linha {
    std::string nome;
    Pedido p;
  };
  const std::vector<Linha> linhas = {
      {"/static/style.css (floor)", {.caminho = "/static/style.css"}},
      {"/medidor (no cookie)", {.caminho = "/medidor"}},
      {"/medidor (cookie)", {.caminho = "/medidor", .cookie = cookie}},
      {"/ui/medidor (no cookie)", {.caminho = "/ui/medidor"}},
      {"/ui/medidor (cookie)", {.caminho = "/ui/medidor", .cookie = cookie}},
      {fmt::format("/ui/medidor?hora={} (no cookie)", hora), {.caminho = fmt::format("/ui/medidor?hora={}", hora)}},
      {fmt::format("/ui/medidor?hora={} (cookie)", hora),
       {.caminho = fmt::format("/ui/medidor?hora={}", hora), .cookie = cookie}},
  };
  const std::string cabeca = "route (ms, N=" + std::to_string(n) + " each)";
  std::printf("\n%-36s %-26s %s\n", cabeca.c_str(), "generated: median p95", "empty store: median p95");
  Figuras fragSemCookie, fragCookie;
  for (const auto& l : linhas) {
    if (curto && l.nome != "/static/style.css (floor)" && l.nome != "/ui/medidor (no cookie)") continue;
    const Figuras c = Serie(cheia, l.p, n), v = Serie(vazia, l.p, n);
    if (l.nome == "/ui/medidor (no cookie)") fragSemCookie = c;
    if (l.nome == "/ui/medidor (cookie)") fragCookie = c;
    std::printf("%-36s %-26s %s\n", l.nome.c_str(), Fig(c).c_str(), Fig(v).c_str());
  }

  // The bench listing as the meter calls it, and its longest metric computation (the
  // brain store's mutex, which the hook routes' switch tests take, is held for each).
  {
    auto pool = projeto::AbrirBancoPrincipal(pasta, projeto::Preparo::SoAbrir);
    Ok(pool, "banco");
    auto cb = cerebro::Novo(*pool);
    Ok(cb, "cerebro");
    const auto a = Relogio::now();
    auto l = (*cb)->ListarExecucoes(kCtx, 50, "");
    const double t = Ms(Relogio::now() - a);
    double maior = 0;
    for (int i = 0; i < 5; ++i) {
      const auto b = Relogio::now();
      (void)(*cb)->CalcularMetricas(kCtx, fmt::format("sessao-{}", 1950 + i), "");
      maior = std::max(maior, Ms(Relogio::now() - b));
    }
    std::printf("\nbench listing ListarExecucoes(50) alone: %.2f ms (%zu runs); one run's metrics (mutex held): "
                "longest of 5 %.2f ms\nplan of its bytes-read query:",
                t, l ? l->size() : 0, maior);
    Plano(**pool, "SELECT COALESCE(SUM(bytes), 0) FROM observador_eventos WHERE sessao = 'sessao-1990' AND "
                  "tipo = 'leitura'");
    (*pool)->Fechar();
  }

  // The newest-activity step on its own, as the dashboard runs it, and its plan.
  if (!curto) {
    auto pool = projeto::AbrirBancoPrincipal(pasta, projeto::Preparo::SoAbrir);
    Ok(pool, "banco");
    auto q = quadro::Novo(*pool);
    Ok(q, "quadro");
    std::vector<double> v;
    std::string nome;
    const std::vector<std::string> lista = {"proj-0", "proj-1", "proj-2", "proj-3", "proj-4"};
    for (int i = 0; i < n; ++i) {
      const auto a = Relogio::now();
      nome = web::ObterProjetoSessaoMaisRecente(kCtx, q->get(), nullptr, lista);
      v.push_back(Ms(Relogio::now() - a));
    }
    const Figuras f = Resumo(v);
    std::printf("\nnewest-activity step alone (no cookie): median %.2f ms, p95 %.2f ms -> \"%s\"; "
                "share of the no-cookie poll's median: %.0f%% (cookie poll %.2f ms vs no-cookie %.2f ms)\n",
                f.mediana, f.p95, nome.c_str(), fragSemCookie.mediana > 0 ? f.mediana / fragSemCookie.mediana * 100 : 0,
                fragCookie.mediana, fragSemCookie.mediana);
    std::printf("indexes of observador_eventos:");
    (void)(*pool)->Consultar(kCtx, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                   "'observador_eventos' AND sql IS NOT NULL ORDER BY name",
                             {}, [](const db::Stmt& l) {
                               std::string s(l.Texto(1));
                               std::printf("\n  %s", s.substr(s.find(" ON ") + 4).c_str());
                             });
    std::printf("\nplan of its first query:");
    Plano(**pool, "SELECT cwd, projeto FROM observador_eventos WHERE cwd != '' OR projeto != '' ORDER BY ts "
                  "DESC, id DESC LIMIT 1");
    (*pool)->Fechar();
  }

  // The write lock: a poll while another connection holds it (BEGIN IMMEDIATE), and
  // whether n polls commit anything (PRAGMA data_version moves on another's commit).
  {
    const int64_t a0 = VersaoDados(h);
    for (int i = 0; i < n; ++i) (void)Uma(cheia, {.caminho = "/ui/medidor"});
    const int64_t a1 = VersaoDados(h);
    if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
    std::vector<double> v;
    int falhas = 0;
    for (int i = 0; i < 5; ++i) {
      const double t = Uma(cheia, {.caminho = "/ui/medidor"});
      if (t < 0) ++falhas;
      else v.push_back(t);
    }
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    const Figuras f = Resumo(v, falhas);
    std::printf("\nwrite lock: %d polls committed %s; 5 polls while another connection holds the write lock: "
                "median %.2f ms, max %.2f ms, %d failed (unlocked median %.2f ms)\n",
                n, a1 != a0 ? "a write" : "nothing", f.mediana, v.empty() ? 0 : *std::max_element(v.begin(), v.end()),
                falhas, fragSemCookie.mediana);
  }

  // One tab: a poll's wall time and the service's CPU per poll, over the 10 s period.
  {
    const double c0 = CPU(pid);
    for (int i = 0; i < n; ++i) (void)Uma(cheia, {.caminho = "/ui/medidor"});
    const double porPoll = (CPU(pid) - c0) / n;
    std::printf("\none open meter tab (poll every 10 s): wall %.2f ms = %.2f%% of a core; service CPU %.2f ms per "
                "poll = %.2f%% of a core\n",
                fragSemCookie.mediana, fragSemCookie.mediana / 100, porPoll, porPoll / 100);
  }

  // Hook routes alone and beside 10 tabs polling without pause.
  std::printf("\n%-34s %-26s | %-26s | %s\n", "hook route (ms)", "alone: p50 p95 p99", "10 tabs polling: p50 p95 p99",
              "ratio p50 p99");
  const int ng = curto ? 40 : std::max(200, n * 4);
  Gancho(cheia, "POST /api/cerebro/pre (Read)",
         {.metodo = "POST",
          .caminho = "/api/cerebro/pre",
          .corpo = R"({"session_id":"gancho","tool_name":"Read","cwd":"/work/proj-1","tool_input":{"file_path":"/work/proj-1/pkg1/arq1.go"}})",
          .token = token},
         ng, 10);
  Gancho(cheia, "POST /api/observar (comando)",
         {.metodo = "POST",
          .caminho = "/api/observar",
          .corpo = R"({"tipo":"comando","sessao":"gancho","cli":"claude","comando":"go build ./...","cwd":"/work/proj-1"})",
          .token = token},
         ng, 10);
  sqlite3_close(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "gerar" && argc == 3) return Gerar(argv[2]);
  if (modo == "analisar" && argc == 3) {
    sqlite3* h = nullptr;
    const std::string arq = projeto::ArquivoBancoPrincipal(argv[2]);
    if (sqlite3_open(arq.c_str(), &h) != SQLITE_OK || sqlite3_exec(h, "ANALYZE", nullptr, nullptr, nullptr) != SQLITE_OK)
      return 1;
    sqlite3_close(h);
    return 0;
  }
  if (modo == "medir" && argc >= 6 && argc <= 8) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return Medir(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4],
                 static_cast<uint16_t>(std::atoi(argv[5])), argc >= 7 ? std::atoi(argv[6]) : 50,
                 argc == 8 && std::string_view(argv[7]) == "curto");
  }
  std::fprintf(stderr,
               "usage: web_medidor_dados gerar <pasta>\n"
               "       web_medidor_dados analisar <pasta>\n"
               "       web_medidor_dados medir <porta cheia> <pid cheia> <pasta cheia> <porta vazia> [N] [curto]\n");
  return 2;
}
