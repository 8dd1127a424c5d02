// Atlas build over a copy of a Go tree (by default the folders go and net of
// $(go env GOROOT)/src with its go.mod, so that the Go analysis runs):
//   - a full build from an empty database, with the time of each of its steps
//     (synchronisation, version, edges with the Go analysis inside them, then in the
//     write transaction: the edge rewrite, areas, notes, report, commit);
//   - an unchanged rebuild in a new process on the same database.
// Usage: atlas_construir [tree [folder...]]
// A tree without folders is copied whole (atlas_construir "$(go env GOROOT)/src").
// With ATLAS_CONSTRUIR_GUARDAR=<folder>, the database folder is copied there at the end,
// so that the rows of two builds can be compared.
// Each run happens in a child process, so that its peak memory (ru_maxrss) is its own.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "db/db.h"
#include "medida.h"

using namespace zelva;
namespace fs = std::filesystem;

static void medir(const char* nome, const std::function<std::string()>& f) { bancada::medir(nome, 28, f); }

namespace {

std::string raiz;

[[noreturn]] void morrer(const char* onde, const Erro& e) {
  std::fprintf(stderr, "%s: %s\n", onde, e.Mensagem().c_str());
  ::_exit(1);
}

// The stores of the copy on the database of `dados`, as a project's are opened.
atlas::Lojas abrir(const std::string& dados) {
  atlas::OpcoesLojas op;
  op.raiz = raiz;
  op.pastaBanco = dados;
  auto l = atlas::Lojas::Novo(std::move(op));
  if (!l) morrer("lojas", l.error());
  return std::move(*l);
}

int64_t contar(db::Pool& p, const char* sql) {
  int64_t n = 0;
  (void)p.Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); });
  return n;
}

std::string construir(const std::string& dados) {
  auto l = abrir(dados);
  auto fechar = atlas::FecharAoSair(l);
  atlas::TemposConstrucao t;
  auto r = l.atlas->Construir(Contexto::Fundo(), t);
  if (!r) morrer("Construir", r.error());
  std::string out = std::string(*r ? "construiu" : "inalterado") + "; arestas " +
                    std::to_string(contar(*l.db, "SELECT count(*) FROM atlas_arestas")) + ", áreas " +
                    std::to_string(contar(*l.db, "SELECT count(*) FROM atlas_areas")) + ", arquivos " +
                    std::to_string(contar(*l.db, "SELECT count(*) FROM livro_arquivos")) + "\n   ";
  for (auto [nome, d] : {std::pair{"sincronizar", t.Sincronizar}, {"versão", t.Versao}, {"arestas", t.Arestas},
                         {"(dentro delas, a análise Go)", t.AnaliseGo}, {"gravar arestas", t.GravarArestas},
                         {"áreas", t.Areas}, {"notas", t.Notas}, {"relatório", t.Relatorio},
                         {"confirmar", t.Confirmar}}) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %s %.0f ms;", nome, std::chrono::duration<double, std::milli>(d).count());
    out += buf;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fonte = argc > 1 ? argv[1] : bancada::FonteGo();
  std::vector<std::string> pastas;
  for (int i = 2; i < argc; ++i) pastas.push_back(argv[i]);
  if (argc <= 1) pastas = {"go", "net"};
  if (fonte.empty() || !fs::is_directory(fonte)) {
    std::fprintf(stderr, "uso: atlas_construir [árvore [pasta...]]\n");
    return 2;
  }
  std::string m = (fs::temp_directory_path() / "atlas-bench-XXXXXX").string();
  if (!::mkdtemp(m.data())) return 1;
  raiz = m + "/src";
  fs::create_directories(raiz);
  auto copiar = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  if (pastas.empty()) {
    fs::copy(fs::canonical(fonte), raiz, copiar);
  } else {
    if (fs::exists(fs::path(fonte) / "go.mod")) fs::copy(fs::path(fonte) / "go.mod", raiz + "/go.mod");
    for (const auto& p : pastas) fs::copy(fs::canonical(fs::path(fonte) / p), raiz + "/" + p, copiar);
  }
  std::printf("árvore %s", fonte.c_str());
  for (const auto& p : pastas) std::printf(" %s", p.c_str());
  std::printf(" (cópia em %s)\n", raiz.c_str());

  medir("construção completa", [&] { return construir(m + "/db1"); });
  medir("reconstrução inalterada", [&] { return construir(m + "/db1"); });
  if (const char* guardar = std::getenv("ATLAS_CONSTRUIR_GUARDAR"); guardar && *guardar) {
    fs::remove_all(guardar);
    fs::copy(m + "/db1", guardar, fs::copy_options::recursive);
  }
  fs::remove_all(m);
  return 0;
}
