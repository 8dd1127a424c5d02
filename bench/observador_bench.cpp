// What storing one observer event costs on a database that already holds 100,000 events
// (10,000 of the session being stored): the bare insert of a row, GravarEvento (re-read
// count and insert in one write transaction), and GravarEvento with the brain's
// event intake as the save callback, as the service runs it. And what recognising `tail -n 20` of a
// 200 MB file costs (it counts the file's lines) beside `wc -l` on the same file.
//
// The large file is made at run time by concatenating the Go sources under
// $(go env GOROOT)/src and is removed at the end. Usage:
//   observador_bench [--pasta=<work folder>] [Google Benchmark flags]
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/leitura_comando.h"
#include "db/db.h"
#include "medida.h"
#include "observador/observador.h"
#include "plataforma/processo.h"

namespace fs = std::filesystem;
using namespace zelva;

namespace {

constexpr int kEventos = 100000;
constexpr int kDaSessao = 10000;
constexpr int kArquivos = 200;
constexpr int64_t kGrande = 200LL * 1024 * 1024;
const char* const kSessao = "bench-sessao";

struct Leitura {
  std::string caminho;
  std::string faixa;
  int64_t linhas = 0, bytes = 0;
  std::string hash;
};

struct Ambiente {
  std::string pasta;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<observador::Observador> obs;
  std::shared_ptr<cerebro::Store> cerebro;
  std::vector<Leitura> leituras;
  std::string grande;
  int64_t linhasGrande = 0;
};
Ambiente* g = nullptr;

observador::Evento EventoDeLeitura(const Leitura& l, const std::string& sessao) {
  observador::Evento ev;
  ev.Tipo = "leitura";
  ev.CLI = "claude";
  ev.Sessao = sessao;
  ev.Item = "Read";
  ev.Arquivo = l.caminho;
  ev.FaixaLinhas = l.faixa;
  ev.Linhas = l.linhas;
  ev.Bytes = l.bytes;
  ev.Hash = l.hash;
  ev.Cwd = "/srv/projeto";
  return ev;
}

bool Preparar(const std::string& base) {
  std::string fonte = bancada::FonteGo();
  if (fonte.empty()) {
    std::fprintf(stderr, "go env GOROOT não respondeu\n");
    return false;
  }
  std::vector<std::string> goFontes;
  for (auto it = fs::recursive_directory_iterator(fonte, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && it->path().extension() == ".go") goFontes.push_back(it->path().string());
  }
  std::sort(goFontes.begin(), goFontes.end());
  if (goFontes.size() < kArquivos) return false;

  std::string modelo = base + "/observador-bench-XXXXXX";
  if (!::mkdtemp(modelo.data())) return false;
  g->pasta = modelo;
  if (!db::Inicializar(g->pasta + "/db")) return false;
  auto p = db::Abrir(g->pasta + "/db");
  if (!p) return false;
  g->pool = *p;
  auto o = observador::Observador::Novo(g->pool);
  if (!o) return false;
  g->obs = *o;
  auto c = cerebro::Novo(g->pool);
  if (!c) return false;
  g->cerebro = *c;
  auto fundo = Contexto::Fundo();
  if (!g->cerebro->Ligar(fundo, "") || !g->cerebro->Ligar(fundo, "ram")) return false;

  for (int i = 0; i < kArquivos; ++i) {
    Leitura l;
    l.caminho = goFontes[i * (goFontes.size() / kArquivos)];
    l.faixa = "1-200";
    auto m = observador::CalcularMetadadosArquivoComFaixa(l.caminho, 1, 200);
    if (!m) return false;
    l.linhas = m->Linhas;
    l.bytes = m->Bytes;
    l.hash = m->Hash;
    g->leituras.push_back(std::move(l));
  }

  // The history: one transaction, one prepared statement.
  auto ctx = Contexto::Fundo();
  auto tx = g->pool->Escrever(ctx);
  if (!tx) return false;
  auto st = tx->Preparar(ctx,
                         "INSERT INTO observador_eventos (cli, sessao, tipo, item, arquivo, linhas, bytes, hash,"
                         " tokens, faixa_linhas, cwd, ts) VALUES ('claude', ?, ?, 'Read', ?, ?, ?, ?, ?, ?, '/srv', ?)");
  if (!st) return false;
  for (int i = 0; i < kEventos; ++i) {
    const Leitura& l = g->leituras[i % kArquivos];
    std::string sessao = i < kDaSessao ? std::string(kSessao) : "outra-" + std::to_string(i % 900);
    std::string faixa = std::to_string(1 + i % 37) + "-200";
    const char* tipo = (i % 5 == 4) ? "comando" : "leitura";
    st->Reiniciar();
    if (!st->LigarTodos({sessao, tipo, l.caminho, l.linhas, l.bytes, l.hash, l.bytes / 4, faixa,
                         int64_t{1750000000} + i})) {
      return false;
    }
    if (!st->Executar()) return false;
  }
  if (!tx->Confirmar()) return false;

  // The large file: Go sources concatenated until 200 MB.
  g->grande = g->pasta + "/grande.go";
  std::ofstream f(g->grande, std::ios::binary);
  int64_t escrito = 0;
  std::vector<char> buf;
  for (size_t i = 0; escrito < kGrande; i = (i + 1) % goFontes.size()) {
    std::ifstream in(goFontes[i], std::ios::binary);
    buf.assign(std::istreambuf_iterator<char>(in), {});
    f.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    escrito += static_cast<int64_t>(buf.size());
  }
  f.close();
  auto n = cerebro::ContarLinhasArquivo(g->grande);
  if (!n) return false;
  g->linhasGrande = *n;
  return true;
}

void BM_InsercaoNua(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  int i = 0;
  for (auto _ : st) {
    const Leitura& l = g->leituras[i++ % kArquivos];
    auto r = g->pool->Exec(ctx,
                           "INSERT INTO observador_eventos (projeto, cli, sessao, agente, tipo, item, estado,"
                           " decisao, prova, arquivo, linhas, bytes, hash, comando, codigo_saida, tokens, relido,"
                           " faixa_linhas, duracao_ms, turno, cwd, ts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                           " ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           {"", "claude", kSessao, "", "leitura", "Read", "", "", "", l.caminho, l.linhas,
                            l.bytes, l.hash, "", 0, l.bytes / 4, 0, l.faixa, 0, "", "/srv/projeto",
                            int64_t{1760000000}});
    if (!r) st.SkipWithError(r.error().Mensagem().c_str());
  }
}

void BM_GravarEvento(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  g->obs->DefinirCallbackGravar(nullptr);
  int i = 0;
  for (auto _ : st) {
    auto s = g->obs->GravarEvento(ctx, EventoDeLeitura(g->leituras[i++ % kArquivos], kSessao));
    if (!s) st.SkipWithError(s.error().Mensagem().c_str());
  }
}

// As the service installs it: the brain's intake reads the range back, hashes it,
// outlines it and remembers the page in the session memory.
void BM_GravarEventoComCallback(benchmark::State& st) {
  auto ctx = Contexto::Fundo();
  auto cb = g->cerebro;
  g->obs->DefinirCallbackGravar(
      [cb](const observador::Evento& ev) { cb->ProcessarEventoObservador(Contexto::Fundo(), ev); });
  int i = 0;
  for (auto _ : st) {
    auto s = g->obs->GravarEvento(ctx, EventoDeLeitura(g->leituras[i++ % kArquivos], kSessao));
    if (!s) st.SkipWithError(s.error().Mensagem().c_str());
  }
  g->obs->DefinirCallbackGravar(nullptr);
  // The intake did its work: the session holds one page per file read.
  st.counters["paginas"] = static_cast<double>(g->cerebro->EstadoRAM().Paginas);
}

void BM_TailReconhecer(benchmark::State& st) {
  for (auto _ : st) {
    auto l = cerebro::AnalisarComandoLeituraPura("tail -n 20 grande.go", g->pasta);
    if (!l.Reconhecida) st.SkipWithError("tail não reconhecido");
    benchmark::DoNotOptimize(l);
  }
  st.counters["linhas"] = static_cast<double>(g->linhasGrande);
}

void BM_WcL(benchmark::State& st) {
  Comando c;
  c.programa = "wc";
  c.args = {"-l", g->grande};
  for (auto _ : st) {
    auto r = Rodar(Contexto::Fundo(), c);
    if (!r || r->status != 0) st.SkipWithError("wc -l falhou");
  }
}

// Keeps each run's real time per iteration, to print the ratios at the end.
class Relator : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        tempos[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::pair<double, double>> tempos;  // real, CPU
};

}  // namespace

BENCHMARK(BM_InsercaoNua)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GravarEvento)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GravarEventoComCallback)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TailReconhecer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  std::string base = fs::temp_directory_path().string();
  std::vector<char*> resto;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--pasta=", 0) == 0) {
      base = a.substr(8);
    } else {
      resto.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(resto.size());
  benchmark::Initialize(&n, resto.data());
  Ambiente amb;
  g = &amb;
  bool ok = Preparar(base);
  if (ok) {
    std::printf("%d eventos (%d da sessão), arquivo grande de %lld linhas\n", kEventos, kDaSessao,
                static_cast<long long>(g->linhasGrande));
    Relator rel;
    benchmark::RunSpecifiedBenchmarks(&rel);
    // wc runs in a child, whose CPU time is not ours: only the real time compares there.
    auto razao = [&](const char* a, const char* b, bool cpu = true) {
      auto x = rel.tempos.find(a), y = rel.tempos.find(b);
      if (x != rel.tempos.end() && y != rel.tempos.end() && y->second.first > 0 && y->second.second > 0) {
        std::printf("razão %s / %s: tempo real %.2f", a, b, x->second.first / y->second.first);
        if (cpu) std::printf(", CPU %.2f", x->second.second / y->second.second);
        std::printf("\n");
      }
    };
    razao("BM_GravarEvento/real_time", "BM_InsercaoNua/real_time");
    razao("BM_GravarEventoComCallback/real_time", "BM_InsercaoNua/real_time");
    razao("BM_GravarEventoComCallback/real_time", "BM_GravarEvento/real_time");
    razao("BM_TailReconhecer/real_time", "BM_WcL/real_time", false);
  } else {
    std::fprintf(stderr, "preparação falhou\n");
  }
  g->obs.reset();
  g->cerebro.reset();
  if (g->pool) g->pool->Fechar();
  g->pool.reset();
  std::error_code ec;
  if (!g->pasta.empty()) fs::remove_all(g->pasta, ec);
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
