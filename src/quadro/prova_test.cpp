// Proof badges against real git repositories, and the deadline of a hung git.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "quadro/interno.h"
#include "quadro/teste_quadro.h"
#include "teste/teste.h"

namespace zelva::quadro::teste {
namespace {

namespace fs = std::filesystem;
using zelva::teste::Commitar;
using zelva::teste::Escrever;
using zelva::teste::Git;
using zelva::teste::Repositorio;
using Relogio = std::chrono::steady_clock;
using V = jsongo::Valor;

class Prova : public Quadro {
 protected:
  void SetUp() override {
    Quadro::SetUp();
    repo = tmp / "repo";
    fs::create_directories(repo);
    Repositorio(repo);
    Escrever(repo + "/pacote/a_test.go", "package pacote\n\nfunc TestRastreado(t *testing.T) {}\n");
    Escrever(repo + "/leiame.txt", "nada\n");
    Commitar(repo);
    commit = std::string(zelva::teste::Git(repo, {"rev-parse", "HEAD"}).saida.substr(0, 40));
    blob = std::string(zelva::teste::Git(repo, {"rev-parse", "HEAD:leiame.txt"}).saida.substr(0, 40));
    // Only on disk: untracked.
    Escrever(repo + "/novo/b_test.go", "package novo\n\nfunc TestSoNoDisco(t *testing.T) {}\n");
    // Folders the walk never enters.
    Escrever(repo + "/vendor/x/c_test.go", "func TestNoVendor(t *testing.T) {}\n");
    Escrever(repo + "/node_modules/d_test.go", "func TestNoNode(t *testing.T) {}\n");
    // Not a test file.
    Escrever(repo + "/outro.go", "// TestSoEmArquivoComum\n");
  }

  std::string repo, commit, blob;
};

TEST_F(Prova, SelosContraORepositorio) {
  struct Caso {
    std::string raiz, prova, esperado;
  } casos[] = {
      {repo, "commit " + commit, "prova ✔"},
      {repo, "veja " + commit.substr(0, 7) + ".", "prova ✔"},
      {repo, "hash " + commit.substr(0, 7) + "X", "prova ?"},  // not a whole word
      {repo, blob, "prova ?"},                                   // exists, but a blob
      {repo, "deadbeefcafe", "prova ?"},
      {repo, "go test -run TestRastreado ./pacote", "prova ✔"},
      {repo, "TestSoNoDisco", "prova ✔"},
      {repo, "TestNenhum", "prova ?"},
      {repo, "TestNoVendor TestNoNode", "prova ?"},
      {repo, "TestSoEmArquivoComum", "prova ?"},
      {repo, "", "prova ?"},
      {repo, "   ", "prova ?"},
      {repo, "arquivo.go:12", "prova ?"},
      {repo + "/novo", "TestSoNoDisco", "prova ✔"},  // inside the repository, untracked
      {tmp / "nao-existe", "TestSoNoDisco " + commit, "prova ?"},
  };
  for (const auto& c : casos) EXPECT_EQ(VerificarProva(c.raiz, c.prova), c.esperado) << c.raiz << " " << c.prova;
}

TEST_F(Prova, ForaDeRepositorioSoACaminhada) {
  std::string solto = tmp / "solto";
  Escrever(solto + "/x_test.go", "func TestSolto(t *testing.T) {}\n");
  EXPECT_EQ(VerificarProva(solto, "TestSolto"), "prova ✔");
  EXPECT_EQ(VerificarProva(solto, commit), "prova ?");
}

TEST_F(Prova, CaminhadaSoAbreArquivosRegulares) {
  std::string solto = tmp / "solto";
  fs::create_directories(solto);
  // A FIFO would block a plain open; a link would lead out of the root.
  ASSERT_EQ(::mkfifo((solto + "/fila_test.go").c_str(), 0600), 0);
  Escrever(tmp / "fora/alvo.go", "func TestLaFora(t *testing.T) {}\n");
  fs::create_symlink(tmp / "fora/alvo.go", solto + "/link_test.go");
  fs::create_directory_symlink(tmp / "fora", solto + "/pasta");
  // Opening the FIFO would block for good; returning at all is what counts.
  auto a = Relogio::now();
  EXPECT_EQ(VerificarProva(solto, "TestLaFora"), "prova ?");
  EXPECT_LT(Relogio::now() - a, zelva::teste::kPrazoFolgado);
}

TEST_F(Prova, LinhaLongaTerminaOArquivo) {
  std::string solto = tmp / "solto";
  Escrever(solto + "/a_test.go", "func TestAntes() {}\n" + std::string(70000, 'x') + "\nfunc TestDepois() {}\n");
  EXPECT_EQ(VerificarProva(solto, "TestAntes"), "prova ✔");
  EXPECT_EQ(VerificarProva(solto, "TestDepois"), "prova ?");
}

TEST_F(Prova, CadaPalavraUmaVez) {
  std::string prova;
  for (int i = 0; i < 300; i++) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", 0x10000000 + (i % 150));
    prova += std::string(buf) + " ";
  }
  auto [c, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(60));
  VerificadorProva v(c, repo);
  EXPECT_EQ(v.Selo(prova + " TestNada TestNada"), "prova ?");
  EXPECT_EQ(v.Execucoes(), 150 + 1);
  EXPECT_EQ(v.Caminhadas(), 1);
  // A second row of the same report asks git nothing again.
  EXPECT_EQ(v.Selo(prova + " TestNada"), "prova ?");
  EXPECT_EQ(v.Execucoes(), 151);
  EXPECT_EQ(v.Caminhadas(), 1);
  EXPECT_EQ(v.Selo("TestSoNoDisco"), "prova ✔");
  EXPECT_EQ(v.Caminhadas(), 2);
  cancelar();
}

TEST_F(Prova, UmaCaminhadaPorRelatorio) {
  Escrever(repo + "/zz/c_test.go", "func TestTambemNoDisco(t *testing.T) {}\n");
  auto [c, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(60));
  VerificadorProva v(c, repo);
  auto selos = v.Selos({"TestSoNoDisco", "TestNada", "TestTambemNoDisco", commit, "", "TestRastreado"});
  EXPECT_EQ(selos, (std::vector<std::string>{"prova ✔", "prova ?", "prova ✔", "prova ✔", "prova ?", "prova ✔"}));
  EXPECT_EQ(v.Caminhadas(), 1);
  cancelar();
}

TEST_F(Prova, IngestaoUsaARaizDoProjeto) {
  raizProjeto = repo;
  Card("p", 1, "feito", "git commit", "commit " + commit);
  auto r = quadro->RegistrarRelatorioComTexto(
      ctx, "p", "R", "", "",
      {Linha("pelo commit", V(true), commit.substr(0, 9)), Linha("teste", V(true), "TestRastreado"),
       Linha("disco", V(true), "TestSoNoDisco"), Linha("nada", V(true), "nada")});
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_EQ(r->Criados, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(Campo("selo", "p", 1), "prova ✔");
  EXPECT_EQ(Campo("selo", "p", 2), "prova ✔");
  EXPECT_EQ(Campo("selo", "p", 3), "prova ✔");
  EXPECT_EQ(Campo("selo", "p", 4), "prova ?");
}

// A git that never returns: the report's checks end within the one shared deadline, the
// report is stored with "prova ?", and the board answers the next call.
TEST_F(Prova, GitQueNuncaVoltaTemPrazo) {
  const std::string rodou = tmp / "git-rodou";
  auto travado = GitFalso("echo x >> '" + rodou + "'\nexec sleep 600\n");
  raizProjeto = repo;
  // While the checks wait on git, SQLite's write lock stays free for everyone else: a
  // write made once the hung git has started waits for no lock (the wait is read from
  // the sleeps SQLite asks for, not from the clock).
  zelva::teste::SonoSqlite sono;
  bool escreveu = false;
  bool viuGit = false;
  std::thread outro([&] {
    viuGit = zelva::teste::EsperarAte([&] { return fs::exists(rodou); });
    auto p = db::Pool::Novo(tmp / "banco/zelva.db");
    if (!p) return;
    sono.Zerar();
    auto tx = (*p)->Escrever(Contexto::Fundo());
    escreveu = tx && tx->Exec(Contexto::Fundo(), "INSERT INTO quadro_migracoes (nome) VALUES ('outro processo')") &&
               tx->Confirmar();
  });
  auto a = Relogio::now();
  auto r = quadro->RegistrarRelatorioComTexto(
      ctx, "p", "R", "", "",
      {Linha("a", V(true), commit), Linha("b", V(true), "TestRastreado"), Linha("c", V(true), "abcdef12345")});
  auto gasto = Relogio::now() - a;
  outro.join();
  EXPECT_TRUE(viuGit);
  EXPECT_TRUE(escreveu);
  EXPECT_LT(sono.Total(), std::chrono::milliseconds(1000));
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  // One deadline for the three checks: a deadline each would wait on git three times
  // over, however fast the machine.
  EXPECT_LT(gasto, 3 * kPrazoGit);
  EXPECT_GE(gasto, std::chrono::milliseconds(4500));
  EXPECT_EQ(Campo("selo", "p", 1), "prova ?");
  EXPECT_EQ(Campo("selo", "p", 2), "prova ?");
  EXPECT_EQ(Campo("selo", "p", 3), "prova ?");
  // The next call starts no git (a hung one would hold it the whole deadline).
  fs::remove(rodou);
  a = Relogio::now();
  auto l = quadro->ListarCards(ctx, "p", 0);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->Colunas["ultimo_relatorio"].size(), 3u);
  EXPECT_FALSE(fs::exists(rodou));
  EXPECT_LT(Relogio::now() - a, kPrazoGit);
}

// Each git run gets stdin /dev/null and GIT_TERMINAL_PROMPT=0 on top of our environment.
TEST_F(Prova, AmbienteDoGit) {
  std::string saida = tmp / "visto";
  auto falso = GitFalso("echo \"$GIT_TERMINAL_PROMPT|$(readlink /proc/$$/fd/0)|$HOME|$*\" >> " + saida +
                        "\necho erro >&2\nexit 1\n");
  EXPECT_EQ(VerificarProva(repo, "abcdef1 TestX"), "prova ?");
  std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  EXPECT_EQ(zelva::teste::LerTudo(saida), "0|/dev/null|" + home + "|-C " + repo + " cat-file -t abcdef1\n" +
                                               "0|/dev/null|" + home + "|-C " + repo + " grep -q -e TestX\n");
}

// The root "/" is walked like any other, within the deadline.
TEST_F(Prova, RaizBarraTemPrazo) {
  // The deadline ends the walk; twice it leaves a loaded machine room.
  auto a = Relogio::now();
  EXPECT_EQ(VerificarProva("/", "TestNomeQueNaoExisteEmLugarNenhum"), "prova ?");
  EXPECT_LT(Relogio::now() - a, 2 * kPrazoGit);
}

}  // namespace
}  // namespace zelva::quadro::teste
