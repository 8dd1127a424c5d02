// What the critical-lines digest and the paging summaries make of real outputs, and
// what the first big read guard costs on the pre-tool path.
//
// For each input (a file bench/cerebro_digest.sh made: go test runs with an injected
// failing test, a broken build, a long build log, an error-dense grep): bytes in,
// bytes out, ratio and whether the injected "--- FAIL:" line and its message survive,
// for DigestCriticasInfo and for what the paging route gives (the passing-test line,
// else the summary ResumirResultado chooses); beside the floor the script measured
// (grep -n -i -E 'error|fail' | head -n 80), ours/floor for bytes and time. Then
// Google Benchmark: ms per MB of both, and the guard (avaliarPrimeiraLeituraGrande,
// a fresh session each time, so each call is a first big read) on the given files.
//
// Usage: cerebro_digest_bench --entrada=<name>=<file> [--comando=<name>=<command>]
//          [--piso=<name>=<bytes>,<ms>] [--guarda=<file>] [--pasta=<work folder>]
//          [Google Benchmark flags]
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/digest.h"
#include "cerebro/guarda_grande.h"
#include "cerebro/paginacao.h"
#include "cerebro/saida.h"
#include "db/db.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace zelva;

namespace {

constexpr std::string_view kFalhaInjetada = "--- FAIL: TestZelvaInjetada";
constexpr std::string_view kMensagemInjetada = "zelva: valor 41, esperado 42";

struct Entrada {
  std::string nome, arquivo, comando, conteudo;
  int64_t pisoBytes = -1;
  double pisoMs = -1;
};

std::string ler(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// What the paging route puts in place of the output.
std::string rota(const Entrada& e) {
  if (auto ok = cerebro::ComprimirSaidaTesteOk(e.comando, e.conteudo)) return *ok;
  return cerebro::ResumirResultado("Bash", e.comando, e.conteudo, "mem://0123456789abcdef");
}

std::string digest(const Entrada& e) {
  auto [d, achou] = cerebro::DigestCriticasInfo(e.conteudo);
  return achou ? d.Texto : std::string();
}

template <class F>
double melhorMs(F f, int vezes) {
  double melhor = 1e18;
  for (int i = 0; i < vezes; ++i) {
    auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    melhor = std::min(melhor, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  return melhor;
}

const char* simNao(bool b) { return b ? "sim" : "não"; }

void tabela(const std::vector<Entrada>& es) {
  std::printf("%-14s %-8s %10s %9s %9s %5s %5s %10s %10s %10s %9s\n", "entrada", "via", "bytes", "saída", "razão",
              "FAIL", "msg", "ms", "ms/MB", "bytes/piso", "ms/piso");
  for (const auto& e : es) {
    const double mb = static_cast<double>(e.conteudo.size()) / (1 << 20);
    for (int via = 0; via < 2; ++via) {
      auto f = [&] { return via == 0 ? digest(e) : rota(e); };
      const std::string out = f();
      const double t = melhorMs(f, 5);
      // Only the go test inputs carry the injected failure.
      const bool injetada = e.conteudo.find(kFalhaInjetada) != std::string::npos;
      const char* falha = injetada ? simNao(out.find(kFalhaInjetada) != std::string::npos) : "-";
      const char* msg = injetada ? simNao(out.find(kMensagemInjetada) != std::string::npos) : "-";
      char bp[32] = "-", tp[32] = "-";
      if (e.pisoBytes > 0) std::snprintf(bp, sizeof bp, "%.2f", static_cast<double>(out.size()) / e.pisoBytes);
      if (e.pisoMs > 0) std::snprintf(tp, sizeof tp, "%.2f", t / e.pisoMs);
      std::printf("%-14s %-8s %10zu %9zu %8.3f%% %5s %5s %10.3f %10.2f %10s %9s\n", e.nome.c_str(),
                  via == 0 ? "digest" : "rota", e.conteudo.size(), out.size(),
                  100.0 * static_cast<double>(out.size()) / std::max<size_t>(e.conteudo.size(), 1), falha, msg, t,
                  mb > 0 ? t / mb : 0, bp, tp);
    }
    if (e.pisoBytes >= 0) std::printf("%-14s %-8s %10zu %9lld %21s %10.3f\n", e.nome.c_str(), "piso", e.conteudo.size(),
                                      static_cast<long long>(e.pisoBytes), "", e.pisoMs);
    // Whether the paging route acts on this output at all (below both thresholds it is
    // handed over unchanged).
    std::printf("%-14s %-8s %s\n", e.nome.c_str(), "paginada",
                cerebro::ComprimirSaidaTesteOk(e.comando, e.conteudo) ||
                        cerebro::DevePaginar("Bash", nlohmann::json(), e.conteudo, false)
                    ? "sim"
                    : "não (abaixo de 200 linhas e 8192 bytes)");
  }
  std::fflush(stdout);
}

void porMB(benchmark::State& st, const Entrada* e, bool ehRota) {
  for (auto _ : st) benchmark::DoNotOptimize(ehRota ? rota(*e) : digest(*e));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(e->conteudo.size()));
  const double mb = static_cast<double>(e->conteudo.size()) / (1 << 20);
  // A rate inverted is seconds per unit: thousandths of a MB give milliseconds per MB.
  st.counters["ms_por_MB"] = benchmark::Counter(static_cast<double>(st.iterations()) * mb / 1000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Guarda {
  std::string pasta;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<cerebro::Store> cb;
};

void guarda(benchmark::State& st, Guarda* g, std::string arquivo) {
  static std::atomic<int64_t> n{0};
  const Contexto ctx = Contexto::Fundo();
  int64_t recusas = 0;
  for (auto _ : st) {
    // A fresh session each time: every call is the first big read of the file.
    const std::string sessao = "bench-" + std::to_string(n++);
    auto r = cerebro::avaliarPrimeiraLeituraGrande(*g->cb, ctx, sessao, arquivo, "");
    recusas += r.first;
    st.PauseTiming();
    g->cb->FimInteracao(sessao);
    st.ResumeTiming();
  }
  st.counters["recusas"] = static_cast<double>(recusas) / static_cast<double>(std::max<int64_t>(st.iterations(), 1));
  st.counters["linhas"] = static_cast<double>(cerebro::contarLinhasArquivo(arquivo));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(fs::file_size(arquivo)));
}

bool valor(std::string_view arg, std::string_view flag, std::string& v) {
  if (!arg.starts_with(flag)) return false;
  v = std::string(arg.substr(flag.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Entrada> es;
  std::map<std::string, std::string> comandos;
  std::map<std::string, std::pair<int64_t, double>> pisos;
  std::vector<std::string> guardados;
  std::string pasta = fs::temp_directory_path().string();
  std::vector<char*> resto{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string v;
    const std::string_view a = argv[i];
    if (valor(a, "--entrada=", v)) {
      auto k = v.find('=');
      es.push_back({v.substr(0, k), v.substr(k + 1), "", "", -1, -1});
    } else if (valor(a, "--comando=", v)) {
      auto k = v.find('=');
      comandos[v.substr(0, k)] = v.substr(k + 1);
    } else if (valor(a, "--piso=", v)) {
      auto k = v.find('='), c = v.find(',', k);
      pisos[v.substr(0, k)] = {std::stoll(v.substr(k + 1, c - k - 1)), std::stod(v.substr(c + 1))};
    } else if (valor(a, "--guarda=", v)) {
      guardados.push_back(v);
    } else if (valor(a, "--pasta=", v)) {
      pasta = v;
    } else {
      resto.push_back(argv[i]);
    }
  }
  for (auto& e : es) {
    e.conteudo = ler(e.arquivo);
    e.comando = comandos[e.nome];
    if (auto it = pisos.find(e.nome); it != pisos.end()) std::tie(e.pisoBytes, e.pisoMs) = it->second;
  }
  tabela(es);

  for (const auto& e : es) {
    benchmark::RegisterBenchmark(("Digest/" + e.nome).c_str(), porMB, &e, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Rota/" + e.nome).c_str(), porMB, &e, true)->Unit(benchmark::kMillisecond);
  }
  Guarda g;
  if (!guardados.empty()) {
    std::string modelo = pasta + "/cerebro-digest-XXXXXX";
    if (!::mkdtemp(modelo.data())) return 1;
    g.pasta = modelo;
    if (!db::Inicializar(modelo + "/data")) return 1;
    auto p = db::Abrir(modelo + "/data");
    if (!p) return 1;
    g.pool = *p;
    auto cb = cerebro::Novo(g.pool);
    if (!cb) return 1;
    g.cb = *cb;
    g.cb->DefinirRAM(std::make_shared<cerebro::RAM>());
    for (const auto& f : guardados) {
      benchmark::RegisterBenchmark(("Guarda/" + fs::path(f).filename().string()).c_str(), guarda, &g, f)
          ->Unit(benchmark::kMillisecond);
    }
  }
  int n = static_cast<int>(resto.size());
  benchmark::Initialize(&n, resto.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string criada = g.pasta;
  g = Guarda{};
  if (!criada.empty()) fs::remove_all(criada);
  return 0;
}
