// Subagent return (summary + validation) on a committed copy of net/http where a child
// session edited 8 files (5 changed Go files, a new untracked one, a binary, a deleted
// one), and the briefing of a session with 10 edited files, 6 reads and 3 outputs. Each
// figure is printed beside the 1.5 s run budget of its hook.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/paginacao.h"
#include "cerebro/subagentes.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "medida.h"
#include "observador/observador.h"
#include "plataforma/processo.h"

namespace fs = std::filesystem;
using namespace zelva;
using bancada::ms;
using bancada::Relogio;

namespace {

// Every p95 below is divided by this 1.5 s hook budget in milliseconds. For example, a p95 of 30
// ms prints 0.0200.
constexpr double kOrcamentoMs = 1500;

// The committer name, email and unsigned commits are set on each call, so `init`, `add` and
// `commit` work without any user git configuration. The result is true only when the process ran
// and `Ok()` reports success.
bool rodar(const std::string& pasta, std::vector<std::string> args) {
  Comando c;
  c.programa = "git";
  c.args = {"-C", pasta, "-c", "user.name=b", "-c", "user.email=b@b", "-c", "commit.gpgsign=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = Rodar(Contexto::Fundo(), c);
  return r && r->Ok();
}

// The file is opened in append mode. On an existing Go file this adds text at its end; on a
// missing path it creates the file.
void escrever(const std::string& p, const std::string& d) { std::ofstream(p, std::ios::binary | std::ios::app) << d; }

// The median is element size/2 of the sorted copy. The p95 is element size*95/100, capped at the
// last index. For n=20 that is t[10] and t[19]. For n=1 both are t[0]. `main` clamps n to at least
// 1, so t is never empty.
void mostrar(const char* nome, std::vector<double> t) {
  std::sort(t.begin(), t.end());
  double med = t[t.size() / 2], p95 = t[std::min(t.size() - 1, t.size() * 95 / 100)];
  std::printf("%-34s mediana %8.2f ms  p95 %8.2f ms  (%.4f do orçamento de 1.5 s)\n", nome, med, p95, p95 / kOrcamentoMs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = fs::temp_directory_path().string();
  // This is the number of timed rounds for both the return and the briefing. `--n` below 1 becomes
  // 1.
  int n = 20;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--pasta=", 0) == 0) base = a.substr(8);
    if (a.rfind("--n=", 0) == 0) n = std::max(1, std::stoi(a.substr(4)));
  }
  std::string goSrc = bancada::FonteGo();
  if (goSrc.empty()) {
    std::fprintf(stderr, "go ausente\n");
    return 1;
  }
  std::string tmpl = base + "/subagentes-XXXXXX";
  std::string dir = ::mkdtemp(tmpl.data());
  std::string raiz = dir + "/http";
  fs::copy(goSrc + "/net/http", raiz, fs::copy_options::recursive);
  escrever(raiz + "/go.mod", "module net/http\n\ngo 1.19\n");
  // The base commit makes the later edits show up as changes against HEAD.
  if (!rodar(raiz, {"init", "-q"}) || !rodar(raiz, {"add", "."}) || !rodar(raiz, {"commit", "-q", "-m", "base"})) {
    std::fprintf(stderr, "git falhou\n");
    return 1;
  }
  // The eight names get different treatment. The first five get a function appended.
  // `novo_bench.go` is new and untracked. `dados.bin` gets binary bytes. `jar.go` is deleted.
  std::vector<std::string> editados = {"server.go", "transport.go", "request.go", "client.go", "header.go",
                                       "novo_bench.go", "dados.bin", "jar.go"};
  for (int i = 0; i < 5; ++i) escrever(raiz + "/" + editados[i], "\nfunc benchTocado" + std::to_string(i) + "() {}\n");
  escrever(raiz + "/novo_bench.go", "package http\n\nfunc novoBench() int { return 1 }\n");
  // The explicit length 5 keeps the leading NUL byte; a plain C string would stop there.
  escrever(raiz + "/dados.bin", std::string("\0\1\2\3\xff", 5));
  fs::remove(raiz + "/jar.go");

  db::Inicializar(dir + "/data");
  auto pool = *db::Abrir(dir + "/data");
  (void)observador::Observador::Novo(pool);
  auto cb = *cerebro::Novo(pool);
  cb->DefinirRAM(std::make_shared<cerebro::RAM>());
  (void)cb->Ligar(Contexto::Fundo(), "");
  (void)cb->Ligar(Contexto::Fundo(), "subagentes");
  // Each of the eight names becomes an `edicao` event with state `ok` in session `p:1`.
  for (const auto& e : editados)
    (void)pool->Exec(Contexto::Fundo(), "INSERT INTO observador_eventos (sessao, tipo, arquivo, estado, ts) VALUES ('p:1', 'edicao', ?, 'ok', 10)", {e});

  std::vector<double> total, git, esq, fmt;
  std::string linha;
  // Each round times the whole summary-plus-validation first. It then times the pieces separately:
  // numstat, `Extrair` on each readable file, gofmt on each Go file, and `SimbolosTocados`.
  for (int i = 0; i < n; ++i) {
    auto a = Relogio::now();
    linha = cerebro::ResumoRetornoSubagente(cb.get(), Contexto::Fundo(), "p", raiz, 0) + "\n" +
            cerebro::ValidarRetornoSubagente(cb.get(), Contexto::Fundo(), "p", raiz, "critério: server.go com teste", 0);
    total.push_back(ms(a));
    a = Relogio::now();
    for (const auto& e : editados) (void)cerebro::NumstatArquivo(Contexto::Fundo(), raiz, e);
    double tg = ms(a);
    double te = 0, tf = 0;
    for (const auto& e : editados) {
      auto d = cerebro::detalhe::LerRegularLimitado(raiz + "/" + e);
      // Names whose read fails are left out of both the outline time and the gofmt time.
      if (!d) continue;
      auto b = Relogio::now();
      (void)esqueleto::Extrair(Contexto::Fundo(), raiz + "/" + e, *d);
      te += ms(b);
      if (e.ends_with(".go")) {
        b = Relogio::now();
        Comando c;
        c.programa = "gofmt";
        // gofmt gets the file contents on its standard input.
        c.entrada = *d;
        (void)Rodar(Contexto::Fundo(), c);
        tf += ms(b);
      }
    }
    a = Relogio::now();
    for (const auto& e : editados) (void)cerebro::SimbolosTocados(Contexto::Fundo(), raiz, e);
    // The git figure is numstat time plus `SimbolosTocados` time, minus the `Extrair` time,
    // floored at zero. For example, tg 30 ms, `SimbolosTocados` 50 ms and te 20 ms gives 60 ms.
    git.push_back(tg + std::max(0.0, ms(a) - te));
    esq.push_back(te);
    fmt.push_back(tf);
  }
  // Only the text from the last round is printed.
  std::printf("%s\n\n", linha.c_str());
  mostrar("retorno: resumo + validação", total);
  mostrar("  git (numstat + diff -U0)", git);
  mostrar("  esboços (Extrair)", esq);
  mostrar("  gofmt (6 arquivos .go, em série)", fmt);

  auto ram = cb->RAM();
  // Ten edited files are recorded for session `b`, the one the briefing describes.
  for (int i = 0; i < 10; ++i) ram->RegistrarEdicaoArquivo("b", raiz + "/" + std::vector<std::string>{"server.go", "transport.go", "request.go", "client.go", "header.go", "cookie.go", "fs.go", "h2_bundle.go", "response.go", "status.go"}[i]);
  for (const char* f : {"cookie.go", "fs.go", "response.go", "status.go", "method.go", "doc.go"})
    (void)ram->RegistrarLeituraArquivo(Contexto::Fundo(), "b", raiz + "/" + f, "1-80", 1);
  // Three outputs of 4000 bytes each.
  for (int i = 0; i < 3; ++i) cerebro::GuardarMemoriaBuffer(*ram, "b", "", std::string(4000, 'x'));
  std::vector<double> br;
  for (int i = 0; i < n; ++i) {
    auto a = Relogio::now();
    linha = cerebro::GerarContextoSubagente(cb.get(), Contexto::Fundo(), "b", raiz, "revisar o servidor");
    br.push_back(ms(a));
  }
  std::printf("\n%s\n\n", linha.c_str());
  mostrar("briefing (10 edições, 6 leituras, 3 saídas)", br);
  std::error_code ec;
  // The `error_code` overload reports a failed removal without throwing.
  fs::remove_all(dir, ec);
  return 0;
}
