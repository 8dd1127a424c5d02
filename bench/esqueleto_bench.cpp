// Outlines of whole trees, three ways: cold Extrair of every outlinable file (contents
// already in memory; on one thread, then on every core), the outline cache's first
// listing (empty table: every file read, hashed, extracted and written, the cold
// outline of the tree) and its warm listing of the whole tree (every file
// read and hashed, nothing extracted), and universal-ctags (ctags -R) over the same
// tree. Prints files per second and the ratio to ctags, and where the cold path spends
// its time (per language, and parse versus the rest for the tree-sitter languages).
//
// Usage: esqueleto_bench <work folder> <root>...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/paralelo.h"
#include "ruido/ruido.h"

extern char** environ;

using namespace zelva;
using Relogio = std::chrono::steady_clock;

namespace {

double Seg(Relogio::time_point a, Relogio::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Fonte {
  std::string caminho, linguagem, conteudo;
};

std::vector<Fonte> coletar(const std::string& raiz) {
  std::vector<Fonte> r;
  ruido::Filtro filtro = ruido::Novo(raiz);
  (void)caminho::Caminhar(raiz, [&](const std::string& p, caminho::Tipo t, const Erro* e) -> Resultado<caminho::Passo> {
    if (e) return caminho::Passo::Continuar;
    auto rel = caminho::Rel(raiz, p).value_or(p);
    if (t == caminho::Tipo::Pasta) {
      if (p != raiz && filtro.Pular(rel, true)) return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    if (t != caminho::Tipo::Arquivo || filtro.Pular(rel, false)) return caminho::Passo::Continuar;
    std::string ling = esqueleto::Linguagem(p);
    if (ling.empty()) return caminho::Passo::Continuar;
    auto c = caminho::LerArquivo(p, esqueleto::kMaxBytesArquivo);
    if (c) r.push_back({rel, ling, std::move(*c)});
    return caminho::Passo::Continuar;
  });
  return r;
}

// Seconds of one run of a program with the given arguments, or a negative value.
double rodar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto t0 = Relogio::now();
  pid_t pid;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);  // ctags warns a lot
  int erro = posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (erro != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return Seg(t0, Relogio::now());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: esqueleto_bench <pasta de trabalho> <raiz>...\n");
    return 2;
  }
  std::string trabalho = argv[1];
  std::filesystem::create_directories(trabalho);
  for (int i = 2; i < argc; ++i) {
    // The walk never follows a link, not even the root: Debian's GOROOT/src is one.
    std::error_code ec;
    std::string raiz = std::filesystem::canonical(argv[i], ec).string();
    if (ec) raiz = argv[i];
    std::vector<Fonte> fontes = coletar(raiz);
    size_t n = fontes.size();
    std::printf("== %s: %zu arquivos com esqueleto\n", raiz.c_str(), n);
    if (n == 0) continue;

    // Cold extraction, per language; for tree-sitter languages also the parse alone.
    std::map<std::string, std::pair<double, int>> porLinguagem;
    std::map<std::string, double> soParse;
    int simbolos = 0, aproximados = 0, ignorados = 0;
    auto t0 = Relogio::now();
    for (const auto& f : fontes) {
      auto a = Relogio::now();
      esqueleto::Arquivo r = esqueleto::Extrair(Contexto::Fundo(), f.caminho, f.conteudo);
      auto& pl = porLinguagem[f.linguagem];
      pl.first += Seg(a, Relogio::now());
      pl.second++;
      simbolos += r.Contar();
      aproximados += r.Aproximado;
      ignorados += !r.Ignorado.empty();
    }
    double frio = Seg(t0, Relogio::now());
    // The same on every core, as the cache's listing extracts.
    unsigned fios = paralelo::FiosPara(n);
    t0 = Relogio::now();
    paralelo::ParaCada(n, fios, [&](size_t k) {
      (void)esqueleto::Extrair(Contexto::Fundo(), fontes[k].caminho, fontes[k].conteudo);
    });
    double frioParalelo = Seg(t0, Relogio::now());
    for (const auto& f : fontes) {
      if (f.linguagem == "go") {
        // The Go extractor alone, on this thread: the rest is the parse task.
        auto a = Relogio::now();
        auto r = esqueleto::ExtrairGoNesteFio(f.conteudo);
        soParse[f.linguagem] += Seg(a, Relogio::now());
        continue;
      }
      if (f.linguagem == "rust") continue;  // line rules only: no parse to time
      auto a = Relogio::now();
      (void)esqueleto::AnalisarTreeSitter(Contexto::Fundo(), f.linguagem, f.conteudo);
      soParse[f.linguagem] += Seg(a, Relogio::now());
    }

    // The cache: the first listing fills it, the next ones are warm.
    std::string pasta = trabalho + "/db" + std::to_string(i);
    std::filesystem::remove_all(pasta);
    if (!db::Inicializar(pasta)) return 1;
    auto pool = db::Abrir(pasta);
    if (!pool) {
      std::fprintf(stderr, "%s\n", pool.error().what());
      return 1;
    }
    auto [store, st] = esqueleto::Store::Novo(raiz, *pool);
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().what());
      return 1;
    }
    auto a = Relogio::now();
    auto primeira = store->Arquivos(Contexto::Fundo(), "");
    double enchimento = Seg(a, Relogio::now());
    if (!primeira) {
      std::fprintf(stderr, "%s\n", primeira.error().what());
      return 1;
    }
    std::vector<double> quentes;
    size_t listados = primeira->size();
    for (int k = 0; k < 3; ++k) {
      auto b = Relogio::now();
      auto r = store->Arquivos(Contexto::Fundo(), "");
      quentes.push_back(Seg(b, Relogio::now()));
    }
    std::sort(quentes.begin(), quentes.end());
    double quente = quentes[1];

    std::string tags = trabalho + "/tags" + std::to_string(i);
    std::vector<double> ctags;
    for (int k = 0; k < 3; ++k)
      ctags.push_back(rodar({"ctags", "-R", "-f", tags, "--languages=Go,Python,JavaScript,TypeScript,PHP,Rust",
                             raiz}));
    std::sort(ctags.begin(), ctags.end());
    double ct = ctags[1];

    std::printf("frio (Extrair)      %8.3f s  %9.0f arq/s  símbolos %d  aproximados %d  ignorados %d\n", frio,
                n / frio, simbolos, aproximados, ignorados);
    for (const auto& [ling, v] : porLinguagem) {
      std::printf("  %-11s %5d arq %8.3f s", ling.c_str(), v.second, v.first);
      if (soParse.count(ling))
        std::printf("  (parse %.3f s = %.0f%%)", soParse[ling], 100 * soParse[ling] / v.first);
      std::printf("\n");
    }
    std::printf("frio (Extrair, %2u fios) %5.3f s  %9.0f arq/s\n", fios, frioParalelo, n / frioParalelo);
    std::printf("cache, 1a listagem  %8.3f s  %9.0f arq/s  (%zu arquivos, com gravação)\n", enchimento,
                listados / enchimento, listados);
    std::printf("cache, quente       %8.3f s  %9.0f arq/s  (mediana de 3)\n", quente, listados / quente);
    if (ct > 0) {
      std::printf("ctags -R            %8.3f s  %9.0f arq/s  (mediana de 3)\n", ct, n / ct);
      std::printf("razão (arq/s): frio/ctags %.2fx   frio em %u fios/ctags %.2fx   1a listagem/ctags %.2fx   "
                  "quente/ctags %.2fx\n",
                  (n / frio) / (n / ct), fios, (n / frioParalelo) / (n / ct), (listados / enchimento) / (n / ct),
                  (listados / quente) / (n / ct));
    } else {
      std::printf("ctags indisponível\n");
    }
  }
  return 0;
}
