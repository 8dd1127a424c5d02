// The quick verification's whole run beside what it wraps: go build ./... and the
// affected go test run directly in the repository, the module analysis, and the
// worktree's add and removal alone; and the barrier's hash of one package folder.
// The verification's own time is its whole run less the two go runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cerebro/autoteste.h"
#include "cerebro/verificacao.h"
#include "gosimbolos/gosimbolos.h"
#include "plataforma/caminho.h"
#include "plataforma/processo.h"

namespace {

using namespace zelva;

// These are set only from `--repo`, `--editado` and `--hash`. `main` exits before any benchmark
// runs if one of them is empty.
std::string gRepo, gEditado, gHash;
std::vector<std::string> gTestes;  // go test arguments of the affected run

void Verificacao(benchmark::State& st) {
  for (auto _ : st) {
    // The whole verification runs with a 50 s limit. An iteration that fails or hits the limit is
    // marked as an error. The `testes` counter keeps the count from the last iteration.
    auto r = cerebro::ExecutarVerificacaoRapida(Contexto::Fundo(), gRepo, {gEditado}, std::chrono::seconds(50));
    if (!r.Passou || r.Estourou) st.SkipWithError("a verificação não passou");
    st.counters["testes"] = static_cast<double>(r.TestesRodados);
  }
}

void GoBuild(benchmark::State& st) {
  for (auto _ : st) {
    auto r = cerebro::RodarGo(Contexto::Fundo(), gRepo, {"build", "./..."});
    if (!r || !r->Ok()) st.SkipWithError("go build falhou");
  }
}

void GoTestAfetado(benchmark::State& st) {
  for (auto _ : st) {
    auto r = cerebro::RodarGo(Contexto::Fundo(), gRepo, gTestes);
    if (!r || !r->Ok()) st.SkipWithError("go test falhou");
  }
}

void Analise(benchmark::State& st) {
  for (auto _ : st) {
    auto a = gosimbolos::Analisar(gRepo);
    benchmark::DoNotOptimize(a);
  }
}

void WorktreeAddRemove(benchmark::State& st) {
  for (auto _ : st) {
    // Each iteration creates a fresh folder. `git worktree add` needs a path it can fill.
    std::string tmp = "/tmp/zelva-bench-wt-XXXXXX";
    if (::mkdtemp(tmp.data()) == nullptr) st.SkipWithError("mkdtemp");
    // The worktree is detached at HEAD, so no branch is created or locked. `--force` lets the
    // removal go ahead even if the worktree has changes.
    auto a = Rodar(Contexto::Fundo(), {.programa = "git", .args = {"-C", gRepo, "worktree", "add", "--detach", tmp, "HEAD"},
                                       .saidasJuntas = true});
    auto r = Rodar(Contexto::Fundo(), {.programa = "git", .args = {"-C", gRepo, "worktree", "remove", "--force", tmp},
                                       .saidasJuntas = true});
    if (!a || !a->Ok() || !r || !r->Ok()) st.SkipWithError("git worktree");
  }
}

void HashPacote(benchmark::State& st) {
  int64_t bytes = 0;
  for (auto _ : st) {
    std::string h = cerebro::HashPacoteGo(gHash);
    if (h.empty()) st.SkipWithError("hash vazio");
  }
  // The byte count covers only the `.go` entries directly in the folder. It is taken once after
  // timing and multiplied by the iteration count, so the report shows hashing throughput.
  const auto entradas = caminho::LerPasta(gHash);
  for (const auto& e : *entradas) {
    if (e.nome.ends_with(".go")) bytes += caminho::Stat(caminho::Juntar(gHash, e.nome))->tamanho;
  }
  st.SetBytesProcessed(bytes * st.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> resto;
  // The loop starts at 0, so `argv[0]` stays in `resto`. Any argument not recognised here goes on
  // to `benchmark::Initialize`.
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--repo=")) gRepo = a.substr(7);
    else if (a.starts_with("--editado=")) gEditado = a.substr(10);
    else if (a.starts_with("--hash=")) gHash = a.substr(7);
    else resto.push_back(argv[i]);
  }
  if (gRepo.empty() || gEditado.empty() || gHash.empty()) {
    std::fprintf(stderr, "uso: cerebro_verificar_bench --repo=R --editado=F --hash=P [flags]\n");
    return 2;
  }
  // The affected run exactly as the verification makes it (one folder here).
  auto an = gosimbolos::Analisar(gRepo);
  if (!an) return 1;
  // Affected tests are grouped by the folder of their file, and their names are joined into one
  // anchored pattern. For example, `TestA` and `TestB` in `pkg` give `^TestA$|^TestB$` under
  // `pkg`.
  auto af = (*an)->TestesAfetados({gEditado});
  std::map<std::string, std::string> padroes;
  for (const auto& t : af.Testes) {
    std::string& p = padroes[caminho::Dir(t.Arquivo)];
    if (!p.empty()) p += '|';
    p += "^" + t.Nome + "$";
  }
  // The direct run takes a single package path, so the tests must all sit in exactly one folder.
  if (padroes.size() != 1) {
    std::fprintf(stderr, "esperava os testes afetados numa pasta só (%zu)\n", padroes.size());
    return 1;
  }
  // `-count=1` keeps go test from reusing cached results, so every iteration really runs the
  // tests.
  gTestes = {"test", "-count=1", "-run", padroes.begin()->second, "./" + padroes.begin()->first};
  std::fprintf(stderr, "testes afetados: %zu em ./%s\n", af.Testes.size(), padroes.begin()->first.c_str());

  int n = static_cast<int>(resto.size());
  benchmark::Initialize(&n, resto.data());
  for (auto [nome, f] : {std::pair{"verificacao_inteira", &Verificacao}, {"go_build_direto", &GoBuild},
                         {"go_test_afetado_direto", &GoTestAfetado}, {"analisar_modulo", &Analise},
                         {"worktree_add_remove", &WorktreeAddRemove}}) {
    // Each of these five runs exactly 5 iterations. `hash_pacote_go` below leaves its iteration
    // count to the library.
    benchmark::RegisterBenchmark(nome, f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  }
  benchmark::RegisterBenchmark("hash_pacote_go", &HashPacote)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
