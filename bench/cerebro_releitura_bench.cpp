// What the re-read barrier costs before a tool call, switches on, on a WAL database file
// and ranges of real Go files under $(go env GOROOT)/src, on a session that remembers
// 10,000 ranges:
// - AvaliarPreHook of a range never read, and of a remembered 200-line page more than 8
//   calls back (read and hash, no refusal: each call passes a number 9 higher), beside
//   LerArquivoFaixa of that range;
// - the same two while another thread checks a page at the end of a 200 MB file of
//   concatenated Go sources (that check reads the whole file, outside the memory's lock);
// - the gate's whole judgement of a Read (ExtrairLeitura, LoopsAtivo, ObservarChamada,
//   RelidoAtivo, AvaliarPreHook) beside the switch tests it makes.
// The memory's budget is raised to 1 GiB so that the 10,000 pages all stay. The large
// file is made at run time and removed at the end.
// Usage: cerebro_releitura_bench [--pasta=<work folder>] [--go=<Go source tree>] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/leitura_comando.h"
#include "cerebro_bench.h"

namespace fs = std::filesystem;
using namespace zelva;

namespace {

constexpr int kPaginas = 10000;
constexpr int64_t kGrande = 200LL * 1024 * 1024;
const char* const kSessao = "bench-sessao";
const char* const kOutra = "bench-outra";

struct Faixa {
  std::string caminho;
  std::string faixa;
};

struct Ambiente : bancada::BancoCerebro {
  std::shared_ptr<cerebro::RAM> ram;
  std::vector<Faixa> lembradas;  // the session's pages, all of 200 lines
  Faixa alvo;                    // one of them
  std::string grande;
  std::string faixaGrande;       // the last 200 lines of the large file
  int64_t chamada = 100;
  std::atomic<int64_t> chamadaOutra{10};
};
Ambiente* g = nullptr;

int64_t contarLinhas(const std::string& p) {
  auto n = cerebro::ContarLinhasArquivo(p);
  return n ? *n : 0;
}

bool Preparar(const std::string& base, const std::string& goSrc) {
  if (!g->Abrir(base, "cerebro-releitura")) return false;
  g->ram = std::make_shared<cerebro::RAM>();
  g->ram->DefinirLimite(int64_t{1} << 30);
  g->cb->DefinirRAM(g->ram);
  g->cb->DefinirVigia(std::make_shared<cerebro::VigiaLoops>());
  auto ctx = Contexto::Fundo();
  auto arquivos = bancada::ArquivosGo(goSrc, UINTMAX_MAX);

  // 10,000 remembered 200-line pages (overlapping by 100 lines), from files long enough.
  for (const auto& a : arquivos) {
    if (static_cast<int>(g->lembradas.size()) >= kPaginas) break;
    int64_t n = contarLinhas(a);
    for (int64_t o = 1; o + 199 <= n && static_cast<int>(g->lembradas.size()) < kPaginas; o += 100) {
      g->lembradas.push_back({a, std::to_string(o) + "-200"});
    }
  }
  if (g->lembradas.empty()) return false;
  int64_t chamada = 1;
  for (const auto& f : g->lembradas) {
    if (!g->ram->RegistrarLeituraArquivo(ctx, kSessao, f.caminho, f.faixa, chamada++)) return false;
  }
  g->chamada = chamada;
  g->alvo = g->lembradas[g->lembradas.size() / 2];

  // The large file: Go sources one after another up to 200 MB.
  g->grande = g->pasta + "/grande.go";
  std::ofstream f(g->grande, std::ios::binary);
  int64_t escrito = 0;
  for (size_t i = 0; escrito < kGrande; i = (i + 1) % arquivos.size()) {
    std::ifstream in(arquivos[i], std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), {});
    f << d;
    escrito += static_cast<int64_t>(d.size());
  }
  f.close();
  int64_t n = contarLinhas(g->grande);
  g->faixaGrande = std::to_string(n - 199) + "-200";
  return static_cast<bool>(g->ram->RegistrarLeituraArquivo(ctx, kOutra, g->grande, g->faixaGrande, 1));
}

// While alive, another thread checks the page at the end of the large file, again and
// again, each check reading the whole file.
class OutraThread {
 public:
  OutraThread() {
    t_ = std::thread([this] {
      auto ctx = Contexto::Fundo();
      while (!parar_) {
        auto a = std::chrono::steady_clock::now();
        // Call numbers keep growing across runs, so the page is always old: read, no refusal.
        (void)g->cb->AvaliarPreHook(ctx, kOutra, g->grande, g->faixaGrande, g->chamadaOutra += 9);
        ms_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
        ++checagens_;
      }
    });
  }
  ~OutraThread() {
    parar_ = true;
    t_.join();
  }
  void Contar(benchmark::State& st) {
    st.counters["checagens_grande"] = static_cast<double>(checagens_.load());
    if (checagens_ > 0) st.counters["ms_por_checagem_grande"] = ms_ / checagens_;
  }

 private:
  std::atomic<bool> parar_{false};
  std::atomic<int64_t> checagens_{0};
  double ms_ = 0;
  std::thread t_;
};

void nuncaLida(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) {
    auto r = g->cb->AvaliarPreHook(ctx, kSessao, g->alvo.caminho, "7-13", 0);
    if (r.first) st.SkipWithError("recusou uma faixa nunca lida");
    benchmark::DoNotOptimize(r);
  }
}

void pagina200(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) {
    g->chamada += 9;
    auto r = g->cb->AvaliarPreHook(ctx, kSessao, g->alvo.caminho, g->alvo.faixa, g->chamada);
    if (r.first) st.SkipWithError("recusou uma página antiga");
    benchmark::DoNotOptimize(r);
  }
}

void BM_PreHookNuncaLida(benchmark::State& st) { nuncaLida(st); }
void BM_PreHookPagina200(benchmark::State& st) { pagina200(st); }

void BM_LerArquivoFaixa200(benchmark::State& st) {
  auto [o, l] = cerebro::AnalisarFaixaOffsetLimit(g->alvo.faixa);
  for (auto _ : st) {
    auto r = cerebro::LerArquivoFaixa(g->alvo.caminho, o, l);
    if (!r) st.SkipWithError(r.error().Mensagem().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_PreHookNuncaLidaComGrande(benchmark::State& st) {
  OutraThread outra;
  nuncaLida(st);
  outra.Contar(st);
}

void BM_PreHookPagina200ComGrande(benchmark::State& st) {
  OutraThread outra;
  pagina200(st);
  outra.Contar(st);
}

// The gate's judgement of a Read, as the pre-tool route runs it (each call on another
// remembered page, 9 calls after the last).
void BM_JulgamentoRead(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  auto vigia = g->cb->Vigia();
  std::vector<nlohmann::json> entradas;
  for (const auto& f : g->lembradas) {
    auto [o, l] = cerebro::AnalisarFaixaOffsetLimit(f.faixa);
    entradas.push_back({{"file_path", f.caminho}, {"offset", o}, {"limit", l}});
  }
  size_t i = 0;
  for (auto _ : st) {
    const auto& in = entradas[i++ % entradas.size()];
    auto l = cerebro::ExtrairLeitura("Read", in, "/srv/projeto");
    if (g->cb->LoopsAtivo(ctx)) {
      auto a = vigia->ObservarChamada(kSessao, "Read", "", l.Caminho, l.Faixa);
      benchmark::DoNotOptimize(a);
    }
    if (g->cb->RelidoAtivo(ctx) && l.Reconhecida && !l.Caminho.empty()) {
      g->chamada += 9;
      auto r = g->cb->AvaliarPreHook(ctx, kSessao, l.Caminho, l.Faixa, g->chamada);
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_TestesDoJulgamento(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  for (auto _ : st) {
    benchmark::DoNotOptimize(g->cb->LoopsAtivo(ctx));
    benchmark::DoNotOptimize(g->cb->RelidoAtivo(ctx));
    benchmark::DoNotOptimize(g->cb->RelidoAtivo(ctx));  // the one inside AvaliarPreHook
  }
}

}  // namespace

BENCHMARK(BM_PreHookNuncaLida)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PreHookPagina200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LerArquivoFaixa200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PreHookNuncaLidaComGrande)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PreHookPagina200ComGrande)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JulgamentoRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TestesDoJulgamento)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  bancada::OpcoesCerebro op;
  if (!bancada::IniciarCerebro(op, argc, argv)) return 1;
  Ambiente amb;
  g = &amb;
  if (!Preparar(op.base, op.goSrc)) {
    std::fprintf(stderr, "preparação falhou\n");
    return 1;
  }
  std::printf("%zu páginas de 200 linhas na sessão; página alvo %s %s; arquivo grande faixa %s\n",
              g->lembradas.size(), g->alvo.caminho.c_str(), g->alvo.faixa.c_str(), g->faixaGrande.c_str());
  bancada::RelatorRazoes rel;
  benchmark::RunSpecifiedBenchmarks(&rel);
  rel.Razao("BM_PreHookNuncaLida/real_time", "BM_LerArquivoFaixa200/real_time");
  rel.Razao("BM_PreHookPagina200/real_time", "BM_LerArquivoFaixa200/real_time");
  rel.Razao("BM_PreHookNuncaLidaComGrande/real_time", "BM_PreHookNuncaLida/real_time");
  rel.Razao("BM_PreHookPagina200ComGrande/real_time", "BM_PreHookPagina200/real_time");
  rel.Razao("BM_TestesDoJulgamento/real_time", "BM_JulgamentoRead/real_time");
  benchmark::Shutdown();
  return 0;
}
