// The meter's listing of the bench runs against the hook routes' switch tests.
//
// Every 10 s the meter lists 50 runs, and each run's metric computation holds the brain
// store's mutex, the one every hook route takes for its switch tests. On a database of
// 50 bound runs, a million consumo_delta rows and a Hermes state.db, this measures
// ListarExecucoes(50) (wall time, and the longest single metric computation, which is
// the longest hold of the mutex), the p99 of RelidoAtivo alone and while the listing
// runs beside it in a loop (and their ratio), and VincularSessao for an event from
// outside the bench folders, which must touch no database.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "db/db.h"
#include "observador/observador.h"

namespace {

using namespace zelva;
using Relogio = std::chrono::steady_clock;
const Contexto kCtx = Contexto::Fundo();

double Us(Relogio::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double P99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

template <class R>
void Ok(const R& s, const char* o) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", o, s.error().Mensagem().c_str());
    std::exit(1);
  }
}

// The switch test of the pre-tool route, timed call by call for `segundos`.
std::vector<double> Chaves(cerebro::Store& cb, double segundos) {
  std::vector<double> t;
  const auto fim = Relogio::now() + std::chrono::duration<double>(segundos);
  while (Relogio::now() < fim) {
    auto a = Relogio::now();
    (void)cb.RelidoAtivo(kCtx);
    t.push_back(Us(Relogio::now() - a));
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pasta = "/tmp/zelva-bancada-bench";
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--pasta=")) pasta = argv[i] + 8;
  std::filesystem::remove_all(pasta);
  Ok(db::Inicializar(pasta + "/data"), "inicializar");
  auto pool = db::Abrir(pasta + "/data");
  if (!pool) return 1;
  auto cbR = cerebro::Novo(*pool);
  auto obs = observador::Observador::Novo(*pool);
  auto uso = consumo::Store::Novo(kCtx, *pool);
  if (!cbR || !obs || !uso) return 1;
  auto& cb = **cbR;
  Ok(cb.Ligar(kCtx, "ram"), "ligar");
  Ok(cb.Ligar(kCtx, "relido"), "ligar");
  Ok(cb.Ligar(kCtx, ""), "ligar");

  // 50 bound runs; a million usage rows over 2,000 sessions (the 50 among them); 200
  // observer events, 20 refusals and 10 injections per bench session.
  const auto t0 = Relogio::now();
  {
    auto tx = (*pool)->Escrever(kCtx);
    if (!tx) return 1;
    auto run = tx->Preparar(kCtx, "INSERT INTO bancada_execucoes (tarefa, cerebro, sessao, cwd, status) VALUES "
                                  "('T1', 'ram+relido', ?, '/var/lib/zelvanor2/bancada', 'em_andamento')");
    auto del = tx->Preparar(kCtx, "INSERT INTO consumo_delta (cli, sessao, modelo, ts_coleta, entrada, saida, "
                                  "cache_leitura, cache_escrita) VALUES ('hermes', ?, 'm', ?, 100, 20, 5, 0)");
    auto ev = tx->Preparar(kCtx, "INSERT INTO observador_eventos (sessao, tipo, bytes, relido, ts) VALUES (?, ?, 1000, ?, ?)");
    auto bl = tx->Preparar(kCtx, "INSERT INTO cerebro_bloqueios (sessao, tipo) VALUES (?, ?)");
    auto inj = tx->Preparar(kCtx, "INSERT INTO cerebro_injecoes (sessao, chars) VALUES (?, 500)");
    if (!run || !del || !ev || !bl || !inj) return 1;
    for (int i = 0; i < 50; ++i) {
      const std::string s = "sessao-" + std::to_string(i);
      run->Reiniciar();
      Ok(run->Ligar(1, s), "ligar");
      Ok(run->Executar(), "run");
      for (int k = 0; k < 200; ++k) {
        ev->Reiniciar();
        Ok(ev->LigarTodos({s, k % 2 ? "leitura" : "comando", k % 7 == 0 ? 1 : 0, 1000 + k}), "ev");
        Ok(ev->Executar(), "ev");
      }
      for (int k = 0; k < 20; ++k) {
        bl->Reiniciar();
        Ok(bl->LigarTodos({s, k % 4 ? "bloqueio" : "disjuntor"}), "bl");
        Ok(bl->Executar(), "bl");
      }
      for (int k = 0; k < 10; ++k) {
        inj->Reiniciar();
        Ok(inj->Ligar(1, s), "inj");
        Ok(inj->Executar(), "inj");
      }
    }
    for (int i = 0; i < 1'000'000; ++i) {
      del->Reiniciar();
      Ok(del->LigarTodos({"sessao-" + std::to_string(i % 2000), i}), "delta");
      Ok(del->Executar(), "delta");
    }
    Ok(tx->Confirmar(), "confirmar");
  }
  // The Hermes database: per session 40 messages and one usage row, 2,000 sessions.
  const std::string hermes = pasta + "/state.db";
  {
    sqlite3* h = nullptr;
    sqlite3_open(hermes.c_str(), &h);
    sqlite3_exec(h,
                 "PRAGMA journal_mode=WAL; CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, "
                 "content TEXT); CREATE INDEX idx_messages_session ON messages(session_id); CREATE TABLE "
                 "session_model_usage (session_id TEXT, model TEXT, api_call_count INTEGER, input_tokens INTEGER, "
                 "output_tokens INTEGER, cache_read_tokens INTEGER, cache_write_tokens INTEGER, reasoning_tokens "
                 "INTEGER, first_seen REAL, last_seen REAL); BEGIN;",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < 2000; ++i) {
      const std::string s = "'sessao-" + std::to_string(i) + "'";
      std::string sql = "INSERT INTO session_model_usage VALUES (" + s + ", 'm', 1, 1, 1, 1, 0, 1, 1, 2);";
      for (int k = 0; k < 40; ++k)
        sql += "INSERT INTO messages (session_id, role, content) VALUES (" + s + ", '" +
               (k % 2 ? "assistant" : "user") + "', 'texto da mensagem');";
      sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  std::printf("fixture: 50 runs, 1000000 consumo_delta rows, Hermes 80000 messages (%.1f s)\n",
              std::chrono::duration<double>(Relogio::now() - t0).count());

  // Listing: first (writes every row), then steady state (figures unchanged).
  for (const char* fase : {"primeira", "estável"}) {
    auto a = Relogio::now();
    auto l = cb.ListarExecucoes(kCtx, 50, hermes);
    const double t = Us(Relogio::now() - a) / 1000;
    if (!l || l->size() != 50) return 1;
    std::printf("ListarExecucoes(50) %-9s %8.2f ms\n", fase, t);
  }
  double maior = 0, soma = 0;
  for (int i = 0; i < 50; ++i) {
    auto a = Relogio::now();
    (void)cb.CalcularMetricas(kCtx, "sessao-" + std::to_string(i), hermes);
    const double t = Us(Relogio::now() - a);
    maior = std::max(maior, t);
    soma += t;
  }
  std::printf("CalcularMetricas (mutex held for the whole call): mean %.0f us, longest %.0f us\n", soma / 50, maior);

  const auto so = Chaves(cb, 2.0);
  std::atomic<bool> parar{false};
  int listagens = 0;
  std::thread medidor([&] {
    while (!parar) {
      (void)cb.ListarExecucoes(kCtx, 50, hermes);
      ++listagens;
    }
  });
  const auto junto = Chaves(cb, 3.0);
  parar = true;
  medidor.join();
  const double p99so = P99(so), p99junto = P99(junto);
  std::printf("RelidoAtivo p99 alone %.1f us (%zu calls); beside listings in a loop %.1f us (%zu calls, %d listings); "
              "ratio %.2f\n",
              p99so, so.size(), p99junto, junto.size(), listagens, p99so > 0 ? p99junto / p99so : 0);

  // An event from elsewhere: no lock, no query (the pool closed to prove it).
  (*pool)->Fechar();
  const int n = 1'000'000;
  auto a = Relogio::now();
  int vinculadas = 0;
  for (int i = 0; i < n; ++i) {
    auto v = cb.VincularSessao(kCtx, "/home/usuario/projeto/internal/x", "sessao-1", 10);
    if (!v) return 1;  // a query on the closed pool would fail
    vinculadas += *v;
  }
  std::printf("VincularSessao outside the bench folders: %.1f ns per event, %d bound, no database touched\n",
              Us(Relogio::now() - a) * 1000 / n, vinculadas);
  std::filesystem::remove_all(pasta);
  return 0;
}
