// The citation guardian and the read index re-check against the hook client's 1.5 s run.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cerebro/cache_esqueleto.h"
#include "cerebro/cerebro.h"
#include "cerebro/guardiao.h"
#include "cerebro/indice_leitura.h"
#include "db/db.h"
#include "medida.h"
#include "projeto/projeto.h"

namespace fs = std::filesystem;
using namespace zelva;
using Rel = std::chrono::steady_clock;

namespace {

// Sorts a copy, then takes the median at index n/2 and the p95 at n*95/100, capped at n-1: for
// n=30 that is indices 15 and 28, for n=3 indices 1 and 2. The last column is p95 as a share of
// 1500 ms. v must not be empty.
void relatar(const char* nome, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double med = v[v.size() / 2], p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  std::printf("%-44s n=%-3zu mediana %9.2f ms  p95 %9.2f ms  (%.4f do orçamento de 1.5 s)\n", nome, v.size(), med,
              p95, p95 / 1500.0);
}

// Wall time of one call of f in milliseconds, on the steady clock so clock adjustments don't skew
// it.
double cronometrar(const std::function<void()>& f) {
  auto t0 = Rel::now();
  f();
  return std::chrono::duration<double, std::milli>(Rel::now() - t0).count();
}

// Backticked symbols, file:line and line-range citations, and paths that exist or don't all come
// first. Plain prose is then appended until the text reaches at least 4096 bytes, so each check
// scans a paragraph of that size.
std::string textoCitacoes() {
  std::string t = "Mudei `Server.ServeHTTP()` e `Handler()` em server.go:120 e http/transport.go:40-60; "
                  "ver `request.go`, net/http/falta.go, internal/x/y.go, `Inexistente()`, `Store.Novo()`, "
                  "`strings.TrimSpace(s)`, ~/zz.md e /nao/existe.txt.\n";
  while (t.size() < 4096) t += "Texto corrido sem citações para encher o parágrafo. ";
  return t;
}

}  // namespace

// A --go= argument replaces the tree bancada::FonteGo gives. With neither, the run stops.
int main(int argc, char** argv) {
  std::string go = bancada::FonteGo();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--go=")) go = a.substr(5);
  }
  if (go.empty()) {
    std::fprintf(stderr, "sem árvore Go\n");
    return 1;
  }
  char modelo[] = "/tmp/guardiao-bench-XXXXXX";
  const std::string base = ::mkdtemp(modelo);
  // net/http and the whole Go tree become two separate roots, a small and a large project, checked
  // in turn below.
  fs::copy(go + "/net/http", base + "/http", fs::copy_options::recursive);
  fs::copy(go, base + "/gosrc", fs::copy_options::recursive);
  (void)db::Inicializar(base + "/data");
  auto pool = *db::Abrir(base + "/data");
  auto cb = *cerebro::Novo(pool);
  // The project registry shares the brain's pool. DefinirStoreProjetos hands it to the brain
  // before any citation check runs.
  auto reg = *projeto::Novo(base + "/cfg", pool);
  (void)reg->Adicionar("http", base + "/http", "");
  (void)reg->Adicionar("gosrc", base + "/gosrc", "");
  cb->DefinirStoreProjetos(reg);
  const Contexto ctx = Contexto::Fundo();
  const std::string t = textoCitacoes();
  int sessao = 0;
  for (const char* nome : {"http", "gosrc"}) {
    const std::string raiz = base + "/" + nome;
    // Each call gets a new session name, "s1", "s2" and so on.
    auto checar = [&] { (void)cerebro::ConferirCitacoes(*cb, ctx, "s" + std::to_string(++sessao), raiz, t, true); };
    std::vector<double> frio, cache, refeito;
    // Cold runs clear both the skeleton cache and the project indices before each timing. Warm
    // runs clear nothing. The last five drop only the indices, so the skeleton cache is kept.
    for (int i = 0; i < 3; ++i) {
      cerebro::LimparCacheEsqueleto();
      cerebro::EsquecerIndicesProjeto();
      frio.push_back(cronometrar(checar));
    }
    for (int i = 0; i < 30; ++i) cache.push_back(cronometrar(checar));
    for (int i = 0; i < 5; ++i) {
      cerebro::EsquecerIndicesProjeto();  // as after 30 s: the walk again, outlines from the shared cache
      refeito.push_back(cronometrar(checar));
    }
    // Built again outside timing, only to print the size of each tree.
    auto idx = cerebro::ConstruirIndiceProjeto(ctx, raiz);
    std::printf("%s: %zu arquivos, %zu símbolos, Parcial=%d\n", nome, idx->Arquivos.size(), idx->Simbolos.size(),
                idx->Parcial);
    relatar((std::string(nome) + " primeira checagem (fria)").c_str(), frio);
    relatar((std::string(nome) + " checagem em 30 s (cache)").c_str(), cache);
    relatar((std::string(nome) + " após 30 s, árvore igual").c_str(), refeito);
  }
  // The re-check of a session with 12 files of net/http read whole.
  (void)cb->Ligar(ctx, "");
  (void)cb->Ligar(ctx, "ram");
  std::vector<std::string> arquivos;
  for (const auto& e : fs::directory_iterator(base + "/http")) {
    if (e.path().extension() == ".go") arquivos.push_back(e.path().string());
  }
  std::sort(arquivos.begin(), arquivos.end());
  // Takes the first 12 .go files in path order, so the tree must hold at least 12.
  arquivos.resize(12);
  auto ram = cb->RAM();
  for (const auto& a : arquivos) (void)ram->RegistrarLeituraArquivo(ctx, "idx", a, "", 1);
  (void)cerebro::ConferirIndice(*cb, ctx, "idx", base + "/http");
  std::vector<double> igual, mudou;
  for (int i = 0; i < 30; ++i) igual.push_back(cronometrar([&] { (void)cerebro::ConferirIndice(*cb, ctx, "idx", base + "/http"); }));
  for (int i = 0; i < 15; ++i) {
    // The stream is a temporary, so each append is closed and flushed before the timing starts.
    // Three of the twelve files then differ from what was read.
    for (int k = 0; k < 3; ++k) std::ofstream(arquivos[k], std::ios::app) << "// " << i << "\n";
    mudou.push_back(cronometrar([&] { (void)cerebro::ConferirIndice(*cb, ctx, "idx", base + "/http"); }));
  }
  relatar("re-checagem, 12 arquivos iguais", igual);
  relatar("re-checagem, 12 arquivos, 3 mudados", mudou);
  fs::remove_all(base);
  return 0;
}
