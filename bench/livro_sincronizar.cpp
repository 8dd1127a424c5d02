// Page store synchronisation over a copy of a tree (by default $(go env GOROOT)/src):
// the first synchronisation, a second with nothing changed (in a new process, as a
// command would run it, and again in the same process, as the service would), and
// one after a single file's content changed, and a first run again with the outline
// cache warm (the page store's own share of a first run). For scale, a bare walk of the tree
// (lstat only) and a walk that reads and hashes every file.
//
// Usage: livro_sincronizar [tree]
// Each run happens in a child process of its own, so that its peak memory
// (getrusage ru_maxrss) is its own. Prints one line per run.
#include <dirent.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "rag/rag.h"
#include "medida.h"

using namespace zelva;
namespace fs = std::filesystem;
using bancada::Relogio;

static void medir(const char* nome, const std::function<std::string()>& f) { bancada::medir(nome, 34, f); }

namespace {

std::string raiz, dados;

int64_t contar(db::Pool& p, const char* sql) {
  int64_t n = 0;
  (void)p.Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); });
  return n;
}

void andar(const std::string& p, const std::function<void(const std::string&, const struct stat&)>& f) {
  DIR* d = ::opendir(p.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string c = p + "/" + n;
    struct stat st {};
    if (::lstat(c.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      andar(c, f);
    } else {
      f(c, st);
    }
  }
  ::closedir(d);
}

std::string sincronizar(int vezes) {
  auto pool = db::Abrir(dados);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().Mensagem().c_str());
    ::_exit(1);
  }
  auto [esq, st] = esqueleto::Store::Novo(raiz, *pool);
  auto livro = rag::Novo(raiz, *pool, esq);
  if (!st || !livro) {
    std::fprintf(stderr, "criação falhou\n");
    ::_exit(1);
  }
  std::string tempos;
  for (int i = 0; i < vezes; ++i) {
    auto a = Relogio::now();
    if (auto s = (*livro)->Sincronizar(Contexto::Fundo()); !s) {
      std::fprintf(stderr, "Sincronizar: %s\n", s.error().Mensagem().c_str());
      ::_exit(1);
    }
    if (vezes > 1)
      tempos += std::to_string(static_cast<int>(
                    std::chrono::duration<double, std::milli>(Relogio::now() - a).count())) + " ms ";
  }
  return tempos + "arquivos " + std::to_string(contar(**pool, "SELECT COUNT(*) FROM livro_arquivos")) +
         " páginas ativas " + std::to_string(contar(**pool, "SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1")) +
         " extrações " + std::to_string(esq->Processados());
}

}  // namespace

int main(int argc, char** argv) {
  std::string fonte = argc > 1 ? argv[1] : bancada::FonteGo();
  if (fonte.empty() || !fs::is_directory(fonte)) {
    std::fprintf(stderr, "uso: livro_sincronizar [árvore]  (sem argumento: $(go env GOROOT)/src)\n");
    return 2;
  }
  std::string m = (fs::temp_directory_path() / "livro-bench-XXXXXX").string();
  if (!::mkdtemp(m.data())) return 1;
  raiz = m + "/src";
  dados = m + "/db";
  // a copy, so that changing a file leaves the real tree alone
  fs::copy(fs::canonical(fonte), raiz, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  if (!db::Inicializar(dados)) return 1;
  std::printf("árvore %s (cópia em %s)\n", fonte.c_str(), raiz.c_str());

  medir("passeio (lstat)", [] {
    long n = 0;
    andar(raiz, [&](const std::string&, const struct stat&) { ++n; });
    return std::to_string(n) + " arquivos";
  });
  medir("passeio, leitura e SHA-256", [] {
    long n = 0;
    andar(raiz, [&](const std::string& c, const struct stat& st) {
      if (!S_ISREG(st.st_mode) || st.st_size > esqueleto::kMaxBytesArquivo) return;
      std::ifstream in(c, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(in)), {});
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
      n += len > 0;
    });
    return std::to_string(n) + " arquivos lidos";
  });
  medir("primeira sincronização", [] { return sincronizar(1); });
  medir("sem mudança (novo processo)", [] { return sincronizar(1); });
  medir("sem mudança (3x no mesmo processo)", [] { return sincronizar(3); });
  {
    std::string alvo = raiz + "/net/http/server.go";
    if (!fs::exists(alvo)) alvo = raiz + "/README.md";
    std::ofstream(alvo, std::ios::app) << "\n// tocado\n";
  }
  medir("um arquivo mudado", [] { return sincronizar(1); });
  // The page store's own share of a first run: its tables emptied, the outline
  // cache kept warm so that nothing is extracted again.
  {
    auto pool = db::Abrir(dados);
    if (!pool) return 1;
    (void)(*pool)->Script(Contexto::Fundo(),
                          "DROP TABLE livro_arquivos; DROP TABLE livro_paginas; DROP TABLE livro_termos; "
                          "DROP TABLE livro_refs; DROP TABLE livro_imports; DROP TABLE livro_fts;");
  }
  medir("primeira, esboços já em cache", [] { return sincronizar(1); });
  fs::remove_all(m);
  return 0;
}
