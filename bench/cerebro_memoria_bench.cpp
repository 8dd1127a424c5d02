// What the brain's per-call bookkeeping costs, on a WAL database file and ranges of real
// Go files under $(go env GOROOT)/src:
// - the loop watcher's ObservarChamada (a read, a shell call) on a session holding
//   10,000 read keys among 1,000 sessions, beside building the call key plus one
//   hash-map lookup;
// - the switch tests RelidoAtivo and LoopsAtivo beside one bare
//   SELECT valor FROM cerebro_config WHERE chave = ? on the pool, and the switch tests
//   one pre-tool Read makes (LoopsAtivo, RelidoAtivo, and RelidoAtivo again inside
//   AvaliarPreHook);
// - RegistrarLeituraArquivo into 1,000 sessions past the 64 MiB budget, so that every
//   store prunes (stores per second, bytes held, peak memory), beside LerArquivoFaixa
//   plus the outline extraction of the same ranges;
// - IncrementarChamada with 10,000 sessions beside 10.
// Usage: cerebro_memoria_bench [--pasta=<work folder>] [--go=<Go source tree>] [Google Benchmark flags]
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cerebro/cerebro.h"
#include "esqueleto/esqueleto.h"
#include "cerebro_bench.h"

using namespace zelva;

namespace {

constexpr int kSessoes = 1000;
constexpr int kChavesLeitura = 10000;
const char* const kAlvo = "bench-alvo";

struct Faixa {
  std::string caminho;
  std::string faixa;
};

struct Ambiente : bancada::BancoCerebro {
  std::vector<Faixa> faixas;  // ranges of real files
  std::shared_ptr<cerebro::VigiaLoops> vigia;
};
Ambiente* g = nullptr;

bool Preparar(const std::string& base, const std::string& goSrc) {
  if (!g->Abrir(base, "cerebro-memoria")) return false;
  // Up to 4,000 Go files, in a stable order; ranges of 200 lines from each, and the
  // whole file.
  auto arquivos = bancada::ArquivosGo(goSrc, 256 * 1024);
  if (arquivos.size() > 4000) arquivos.resize(4000);
  for (const auto& a : arquivos) {
    g->faixas.push_back({a, ""});
    g->faixas.push_back({a, "1-200"});
    g->faixas.push_back({a, "201-200"});
  }
  if (g->faixas.size() < 3) return false;

  // The watcher: 1,000 sessions, one of them with 10,000 read keys.
  g->vigia = std::make_shared<cerebro::VigiaLoops>();
  for (int s = 0; s < kSessoes; ++s) {
    std::string k = "bench-s" + std::to_string(s);
    for (int i = 0; i < 10; ++i) g->vigia->ObservarChamada(k, "Read", "", g->faixas[i].caminho, g->faixas[i].faixa);
  }
  for (int i = 0; i < kChavesLeitura; ++i) {
    const Faixa& f = g->faixas[i % g->faixas.size()];
    g->vigia->ObservarChamada(kAlvo, "Read", "", f.caminho, f.faixa + ":" + std::to_string(i));
  }
  return true;
}

// ---- loop watcher ----

void BM_ObservarChamadaLeitura(benchmark::State& st) {
  size_t i = 0;
  for (auto _ : st) {
    const Faixa& f = g->faixas[i % g->faixas.size()];
    auto a = g->vigia->ObservarChamada(kAlvo, "Read", "", f.caminho, f.faixa);
    benchmark::DoNotOptimize(a);
    ++i;
  }
}

void BM_ObservarChamadaShell(benchmark::State& st) {
  const char* cmds[] = {"go build ./...", "go vet ./internal/cerebro"};
  size_t i = 0;
  for (auto _ : st) {
    auto a = g->vigia->ObservarChamada(kAlvo, "Bash", cmds[i++ % 2], "", "");
    benchmark::DoNotOptimize(a);
  }
}

void BM_ChaveMaisUmLookup(benchmark::State& st) {
  std::unordered_map<std::string, int> mapa;
  for (int s = 0; s < kSessoes; ++s) mapa["bench-s" + std::to_string(s)] = s;
  mapa[kAlvo] = -1;
  size_t i = 0;
  for (auto _ : st) {
    const Faixa& f = g->faixas[i++ % g->faixas.size()];
    std::string k;
    k.reserve(f.caminho.size() + f.faixa.size() + 8);
    k.append("Read").push_back('\0');
    k.push_back('\0');
    k.append(f.caminho).push_back('\0');
    k.append(f.faixa);
    benchmark::DoNotOptimize(k);
    auto it = mapa.find(kAlvo);
    benchmark::DoNotOptimize(it);
  }
}

// ---- switches ----

void BM_RelidoAtivo(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) benchmark::DoNotOptimize(g->cb->RelidoAtivo(ctx));
}

void BM_LoopsAtivo(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) benchmark::DoNotOptimize(g->cb->LoopsAtivo(ctx));
}

void BM_SelectUm(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) {
    std::string v;
    auto s = g->pool->Consultar(ctx, "SELECT valor FROM cerebro_config WHERE chave = ?", {"peca_relido"},
                                [&](const db::Stmt& l) { v = l.Texto(0); });
    if (!s) st.SkipWithError(s.error().Mensagem().c_str());
    benchmark::DoNotOptimize(v);
  }
}

// The switch tests of one pre-tool Read: the loop watch, the re-read check, and the
// re-read check's own test inside AvaliarPreHook.
void BM_TestesDeUmRead(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) {
    benchmark::DoNotOptimize(g->cb->LoopsAtivo(ctx));
    benchmark::DoNotOptimize(g->cb->RelidoAtivo(ctx));
    benchmark::DoNotOptimize(g->cb->RelidoAtivo(ctx));
  }
}

// ---- pages ----

double picoMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Each pass over the ranges shifts them by one session, so that pages keep adding up
// instead of replacing the same keys.
std::string sessaoDe(size_t i) { return "bench-s" + std::to_string((i + i / g->faixas.size()) % kSessoes); }

// The memory filled to its budget once (the benchmark function runs several times).
struct Cheia {
  std::shared_ptr<cerebro::RAM> ram = std::make_shared<cerebro::RAM>();
  size_t i = 0;
};
Cheia& cheia() {
  static Cheia c = [] {
    Cheia c;
    auto ctx = Contexto::Fundo();
    while (c.ram->Estado().Bytes < cerebro::kLimiteRAMPadrao - (1 << 20) || c.i < 2 * kSessoes) {
      const Faixa& f = g->faixas[c.i % g->faixas.size()];
      (void)c.ram->RegistrarLeituraArquivo(ctx, sessaoDe(c.i), f.caminho, f.faixa, 0);
      if (++c.i > 4 * g->faixas.size()) break;
    }
    return c;
  }();
  return c;
}

void BM_RegistrarLeituraComPoda(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  Cheia& c = cheia();
  int64_t erros = 0;
  size_t j = 0;  // the same ranges, in the same order, as BM_LerMaisExtrair
  for (auto _ : st) {
    const Faixa& f = g->faixas[j++ % g->faixas.size()];
    auto p = c.ram->RegistrarLeituraArquivo(ctx, sessaoDe(c.i), f.caminho, f.faixa, 0);
    if (!p) ++erros;
    ++c.i;
  }
  auto e = c.ram->Estado();
  st.counters["guardas/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["MiB_mantidos"] = e.MB;
  st.counters["sessoes"] = static_cast<double>(e.Interacoes);
  st.counters["pico_MiB"] = picoMiB();
  st.counters["erros"] = static_cast<double>(erros);
}

void BM_LerMaisExtrair(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  size_t i = 0;
  for (auto _ : st) {
    const Faixa& f = g->faixas[i++ % g->faixas.size()];
    auto [o, l] = cerebro::AnalisarFaixaOffsetLimit(f.faixa);
    auto r = cerebro::LerArquivoFaixa(f.caminho, o, l);
    if (!r) continue;
    auto a = esqueleto::Extrair(ctx, f.caminho, r->conteudo);
    benchmark::DoNotOptimize(a);
  }
}

// ---- sessions ----

void BM_IncrementarChamada(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  cerebro::RAM ram;
  std::vector<std::string> chaves;
  for (int s = 0; s < n; ++s) chaves.push_back("bench-s" + std::to_string(s));
  for (const auto& k : chaves) ram.IncrementarChamada(k);
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(ram.IncrementarChamada(chaves[i++ % chaves.size()]));
}

}  // namespace

BENCHMARK(BM_ObservarChamadaLeitura)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_ObservarChamadaShell)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_ChaveMaisUmLookup)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_RelidoAtivo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoopsAtivo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SelectUm)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TestesDeUmRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RegistrarLeituraComPoda)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LerMaisExtrair)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IncrementarChamada)->Arg(10)->Arg(10000)->Unit(benchmark::kNanosecond)->UseRealTime();

int main(int argc, char** argv) {
  bancada::OpcoesCerebro op;
  if (!bancada::IniciarCerebro(op, argc, argv)) return 1;
  Ambiente amb;
  g = &amb;
  if (!Preparar(op.base, op.goSrc)) {
    std::fprintf(stderr, "preparação falhou\n");
    return 1;
  }
  std::printf("%zu faixas de %s; %d sessões no vigia, %d chaves de leitura na sessão alvo\n", g->faixas.size(),
              op.goSrc.c_str(), kSessoes + 1, kChavesLeitura);
  bancada::RelatorRazoes rel;
  benchmark::RunSpecifiedBenchmarks(&rel);
  rel.Razao("BM_ObservarChamadaLeitura/real_time", "BM_ChaveMaisUmLookup/real_time");
  rel.Razao("BM_ObservarChamadaShell/real_time", "BM_ChaveMaisUmLookup/real_time");
  rel.Razao("BM_RelidoAtivo/real_time", "BM_SelectUm/real_time");
  rel.Razao("BM_LoopsAtivo/real_time", "BM_SelectUm/real_time");
  rel.Razao("BM_TestesDeUmRead/real_time", "BM_SelectUm/real_time");
  rel.Razao("BM_RegistrarLeituraComPoda/real_time", "BM_LerMaisExtrair/real_time");
  rel.Razao("BM_IncrementarChamada/10000/real_time", "BM_IncrementarChamada/10/real_time");
  benchmark::Shutdown();
  return 0;
}
