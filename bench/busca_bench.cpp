// Index build time and size, fingerprint walk and warm search latency of the
// code-search engine over one tree, both as a command runs it (a walk per search)
// and as the service does (a file-system watch keeps the fingerprint current).
// Usage: busca_bench <root> <index folder> [query...]
// Prints one "chave<TAB>valor" line per figure (times in milliseconds); a query line
// is: consulta, text, hits, with the walk, with the watch, index alone, index alone
// on one thread.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "busca/busca.h"

using namespace zelva;
using Relogio = std::chrono::steady_clock;

static double Ms(Relogio::time_point a, Relogio::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

template <class F>
static double Mediana(int vezes, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < vezes; i++) {
    auto a = Relogio::now();
    f();
    t.push_back(Ms(a, Relogio::now()));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: busca_bench <raiz> <pasta do índice> [consulta...]\n");
    return 2;
  }
  std::string raiz = argv[1], dir = argv[2];
  std::vector<std::string> consultas(argv + 3, argv + argc);
  auto motor = busca::MotorBusca::Novo(raiz, dir, "");
  if (!motor) {
    std::fprintf(stderr, "%s\n", motor.error().what());
    return 1;
  }
  auto& m = **motor;
  auto ctx = Contexto::Fundo();
  auto a = Relogio::now();
  if (auto s = m.GarantirIndice(ctx); !s) {
    std::fprintf(stderr, "%s\n", s.error().what());
    return 1;
  }
  std::printf("construir_ms\t%.1f\n", Ms(a, Relogio::now()));
  struct stat st;
  std::string arquivo = dir + "/" + busca::NomeArquivoIndice();
  if (stat(arquivo.c_str(), &st) == 0) std::printf("indice_bytes\t%lld\n", static_cast<long long>(st.st_size));
  std::printf("hash_ms\t%.2f\n", Mediana(5, [&] { (void)m.GarantirIndice(ctx); }));
  // the service's engine: same index folder, watched tree
  auto vigiado = busca::MotorBusca::Novo(raiz, dir, "");
  if (!vigiado) return 1;
  auto& v = (*vigiado)->ComVigia();
  (void)v.GarantirIndice(ctx);
  std::printf("vigia_ms\t%.3f\n", Mediana(7, [&] { (void)v.GarantirIndice(ctx); }));
  auto buscador = busca::Buscador::Abrir(dir);
  for (auto& q : consultas) {
    size_t n = 0;
    double total = Mediana(7, [&] {
      auto r = m.Buscar(ctx, q, 10);
      n = r ? r->size() : 0;
    });
    double comVigia = Mediana(7, [&] { (void)v.Buscar(ctx, q, 10); });
    // the index alone, without the fingerprint
    double indice = Mediana(7, [&] { (void)(*buscador)->Buscar(ctx, q, 50); });
    double umThread = Mediana(7, [&] { (void)(*buscador)->Buscar(ctx, q, 50, 1); });
    std::printf("consulta\t%s\t%zu\t%.2f\t%.2f\t%.2f\t%.2f\n", q.c_str(), n, total, comVigia, indice, umThread);
  }
  std::printf("caminhadas_vigia\t%lld\n", static_cast<long long>(v.Caminhadas()));
  return 0;
}
