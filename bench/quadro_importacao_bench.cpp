// The board page's work on every draw: the transcript import with nothing new (warm), the
// last-report reader on the largest transcript, and 30 commit x-rays cold and warm.
// Usage: quadro_importacao_bench <home> <largest transcript> <database folder> <repository> <hash>...
// HOME is set to <home>; the transcripts lie in <home>/.claude/projects/<our folder>/.
// Prints one "chave<TAB>valor" line per figure (times in milliseconds).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "db/db.h"
#include "quadro/quadro.h"

using namespace zelva;
using Relogio = std::chrono::steady_clock;

static double Ms(Relogio::time_point a) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - a).count();
}

template <class F>
static double Mediana(int vezes, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < vezes; i++) {
    auto a = Relogio::now();
    f();
    t.push_back(Ms(a));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "uso: quadro_importacao_bench <home> <transcrito> <pasta do banco> <repositório> <hash>...\n");
    return 2;
  }
  ::setenv("HOME", argv[1], 1);
  std::string maior = argv[2], pasta = argv[3], repo = argv[4];
  std::vector<std::string> hashes(argv + 5, argv + argc);
  if (auto s = db::Inicializar(pasta); !s) return 1;
  auto pool = db::Abrir(pasta);
  if (!pool) return 1;
  auto q = quadro::Novo(*pool, [&](const std::string&) { return repo; });
  if (!q) return 1;
  auto& quadro = **q;
  auto ctx = Contexto::Fundo();

  auto a = Relogio::now();
  quadro.SincronizarTranscriptClaude(ctx, "");
  std::printf("importar_frio_ms\t%.1f\n", Ms(a));
  std::printf("importar_quente_ms\t%.1f\n", Mediana(5, [&] { quadro.SincronizarTranscriptClaude(ctx, ""); }));
  size_t linhas = 0;
  std::printf("ultimo_relatorio_ms\t%.2f\n", Mediana(5, [&] {
                linhas = quadro::ExtrairUltimoRelatorioJSONL(maior).Linhas.size();
              }));
  std::printf("ultimo_relatorio_linhas\t%zu\n", linhas);

  auto raios = [&] {
    size_t achados = 0;
    for (const auto& h : hashes) {
      quadro::Card c;
      c.Prova = "commit " + h;
      achados += quadro.RaioX(ctx, "p", c).has_value() ? 1 : 0;
    }
    return achados;
  };
  a = Relogio::now();
  size_t achados = raios();
  std::printf("raiox_frio_ms\t%.1f\n", Ms(a));
  std::printf("raiox_achados\t%zu\n", achados);
  std::printf("raiox_quente_ms\t%.3f\n", Mediana(7, [&] { raios(); }));
  return 0;
}
