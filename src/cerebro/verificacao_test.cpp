#include "cerebro/verificacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cerebro/teste_go.h"
#include "plataforma/caminho.h"
#include "plataforma/jsongo.h"

namespace zelva::cerebro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace teste;
using std::chrono::seconds;

std::string Teste(const std::string& pkg, const std::string& nome, const std::string& corpo) {
  return "package " + pkg + "\n\nimport \"testing\"\n\nfunc " + nome + "(t *testing.T) {\n" + corpo + "}\n";
}

// Three packages with tests; b's test checks a value an edit can break.
const std::map<std::string, std::string> kRepo = {
    {"go.mod", "module example.com/v\n\ngo 1.19\n"},
    {"a/a.go", "package a\n\nfunc A() int { return 1 }\n"},
    {"a/a_test.go", Teste("a", "TestA", "\tif A() != 1 {\n\t\tt.Fatal(\"A\")\n\t}\n")},
    {"b/b.go", "package b\n\nfunc B() int { return 2 }\n"},
    {"b/b_test.go", Teste("b", "TestB", "\tif B() != 2 {\n\t\tt.Fatalf(\"B() = %d\", B())\n\t}\n")},
    {"c/c.go", "package c\n\nfunc C() int { return 3 }\n"},
    {"c/c_test.go", Teste("c", "TestC", "\tif C() != 3 {\n\t\tt.Fatal(\"C\")\n\t}\n")},
    {"cmd/tool/main.go", "package main\n\nimport \"example.com/v/a\"\n\nfunc main() { _ = a.A() }\n"},
    {"cmd/tool/ajuda.go", "package main\n\nfunc ajuda() {}\n"},
    {"docs/leiame.md", "docs\n"},
};

class Verificacao : public AmbienteGo {
 protected:
  // Whatever a case leaves (a worktree whose add was cut short stays locked and survives a
  // prune), removed on every way out of it, after TearDown has checked that none is left.
  class SemWorktreesPresos {
   public:
    explicit SemWorktreesPresos(const std::string& repo) : repo_(repo) {}
    SemWorktreesPresos(const SemWorktreesPresos&) = delete;
    SemWorktreesPresos& operator=(const SemWorktreesPresos&) = delete;
    ~SemWorktreesPresos() {
      if (repo_.empty() || !fs::exists(repo_ + "/.git")) return;
      auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", repo_});
        (void)Rodar(Contexto::Fundo(), {.programa = "git", .args = std::move(args), .saidasJuntas = true});
      };
      const std::string principal = caminho::ResolverRaiz(repo_).value_or(repo_);
      for (const auto& w : Worktrees(repo_)) {
        if (w == principal) continue;
        git({"worktree", "unlock", w});
        git({"worktree", "remove", "--force", "--force", w});
        std::error_code ec;
        fs::remove_all(w, ec);
      }
      git({"worktree", "prune"});
    }

   private:
    const std::string& repo_;
  };

  std::string repo;
  SemWorktreesPresos semPresos{repo};
  void SetUp() override {
    AmbienteGo::SetUp();
    repo = base / "repo";
    Repositorio(repo, kRepo);
  }
  void TearDown() override {
    // After every case: only the main tree, and no scratch folder left.
    EXPECT_THAT(Worktrees(repo), ElementsAre(caminho::ResolverRaiz(repo).value_or(repo)));
    EXPECT_TRUE(Sobras().empty());
  }
  ResultadoVerificar Verificar(const std::string& pasta, const std::vector<std::string>& arquivos,
                               std::chrono::nanoseconds limite = seconds(50),
                               const Contexto& ctx = Contexto::Fundo()) {
    return ExecutarVerificacaoRapida(ctx, pasta, arquivos, limite);
  }
  // A unique key per test: the refusal counter lives as long as the process.
  std::string Sessao() const {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + base.str();
  }
};

TEST_F(Verificacao, LimpoPassaComOsTestesAfetados) {
  Escrever(repo + "/b/b.go", "package b\n\n// B is two.\nfunc B() int { return 2 }\n");
  ResultadoVerificar r = Verificar(repo, {"b/b.go"});
  EXPECT_TRUE(r.Passou);
  EXPECT_FALSE(r.Estourou);
  EXPECT_EQ(r.TestesRodados, 1);
  EXPECT_EQ(r.WorktreeDir, "");
  EXPECT_EQ(jsongo::Codificar(ParaValor(r)), R"({"passou":true,"estourou":false,"testes_rodados":1})");
}

TEST_F(Verificacao, FalhaDeBuildRecusaTresVezesEDepoisPassa) {
  Escrever(repo + "/a/a.go", "package a\n\nfunc A() int { return \"um\" }\n");
  ResultadoVerificar r = Verificar(repo, {repo + "/a/a.go"});
  EXPECT_FALSE(r.Passou);
  EXPECT_THAT(r.ResumoFalha, StartsWith("Falha de compilação em go build:\n"));
  EXPECT_THAT(r.ResumoFalha, HasSubstr("a.go:3"));
  // The user's tree is left as it was.
  EXPECT_EQ(*caminho::LerArquivo(repo + "/a/a.go"), "package a\n\nfunc A() int { return \"um\" }\n");

  const std::string s = Sessao();
  for (int i = 1; i <= 3; ++i) {
    auto [recusar, msg] = AvaliarFimSessaoHermes(Contexto::Fundo(), s, repo, {"a/a.go"});
    EXPECT_TRUE(recusar);
    EXPECT_THAT(msg, StartsWith("[ZELVA VERIFICAR] Testes rápidos antes de encerrar falharam (tentativa " +
                                std::to_string(i) + "/3):\nFalha de compilação em go build:\n"));
    EXPECT_THAT(msg, HasSubstr("\nCorrija a falha antes de encerrar."));
  }
  // Nothing runs after the third refusal: a git or go started now would leave its name
  // in the mark file.
  const std::string bin = base / "bin-marca", marca = base / "rodou";
  for (const char* prog : {"git", "go"}) {
    Escrever(bin + "/" + prog, "#!/bin/sh\necho " + std::string(prog) + " >> '" + marca + "'\nexit 1\n");
    fs::permissions(bin + "/" + prog, fs::perms::owner_all);
  }
  {
    VariavelTemp path("PATH", bin);
    auto [recusar, msg] = AvaliarFimSessaoHermes(Contexto::Fundo(), s, repo, {"a/a.go"});
    EXPECT_FALSE(recusar);
    EXPECT_EQ(msg, "");
  }
  EXPECT_FALSE(fs::exists(marca)) << zelva::teste::LerTudo(marca);
  EXPECT_EQ(RecusasVerificar(s), 3);
}

TEST_F(Verificacao, SegundaPastaFalhandoParaATerceira) {
  // One changed file reaches the tests of all three packages; b fails.
  Escrever(repo + "/a/a.go", "package a\n\nfunc A() int { return 1 }\n");
  Escrever(repo + "/b/b.go", "package b\n\nfunc B() int { return 5 }\n");
  Escrever(repo + "/c/c_test.go",
           "package c\n\nimport (\n\t\"os\"\n\t\"testing\"\n)\n\nfunc TestC(t *testing.T) {\n"
           "\t_ = os.WriteFile(\"" + base / "c-rodou" + "\", nil, 0o644)\n}\n");
  ResultadoVerificar r = Verificar(repo, {"a/a.go", "b/b.go", "c/c_test.go"});
  EXPECT_FALSE(r.Passou);
  EXPECT_EQ(r.TestesRodados, 3);
  EXPECT_THAT(r.ResumoFalha, StartsWith("Falha nos testes afetados (b):\n"));
  EXPECT_THAT(r.ResumoFalha, HasSubstr("B() = 5"));
  EXPECT_FALSE(caminho::Existe(base / "c-rodou"));
}

TEST_F(Verificacao, CasosQueDeixamPassar) {
  // A deleted file keeps its committed version; duplicates, folders, FIFOs, links,
  // entries out of the repository and thousands of missing ones change nothing.
  ASSERT_EQ(::unlink((repo + "/c/c.go").c_str()), 0);
  ASSERT_EQ(::mkfifo((repo + "/fila.go").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (repo + "/senha.go").c_str()), 0);
  std::vector<std::string> arquivos = {"c/c.go", "c/c.go", "a", "fila.go", "senha.go", "/etc/hostname",
                                       "../fora.go", repo + "/../fora.go", "", ".git", ".git/HEAD", "."};
  for (int i = 0; i < 3000; ++i) arquivos.push_back("x/sumiu" + std::to_string(i) + ".go");
  ResultadoVerificar r = Verificar(repo, arquivos);
  EXPECT_TRUE(r.Passou);
  EXPECT_FALSE(r.Estourou);
  EXPECT_EQ(r.ResumoFalha, "");
  ::unlink((repo + "/fila.go").c_str());
}

TEST_F(Verificacao, SemRepositorioSemCommitSemGoMod) {
  // No repository: the worktree cannot be made.
  const std::string solto = base / "solto";
  Arvore(solto, {{"go.mod", "module x\n"}, {"x.go", "package x\n\nfunc X() int { return \"\" }\n"}});
  ResultadoVerificar r = Verificar(solto, {"x.go"});
  EXPECT_TRUE(r.Passou);
  EXPECT_THAT(r.ResumoFalha, StartsWith("worktree fail: "));

  // A repository without a commit.
  const std::string novo = base / "novo";
  Arvore(novo, {{"go.mod", "module x\n"}, {"x.go", "package x\n\nfunc X() int { return \"\" }\n"}});
  Sh(novo, "git init -q .");
  r = Verificar(novo, {"x.go"});
  EXPECT_TRUE(r.Passou);
  EXPECT_THAT(r.ResumoFalha, StartsWith("worktree fail: "));
  EXPECT_TRUE(Worktrees(novo).size() <= 1);

  // A repository whose top holds no go.mod is never refused.
  const std::string semmod = base / "semmod";
  Repositorio(semmod, {{"sub/go.mod", "module s\n"}, {"sub/s.go", "package s\n"}});
  Escrever(semmod + "/sub/s.go", "package s\n\nfunc S() int { return \"\" }\n");
  r = Verificar(semmod, {"sub/s.go"});
  EXPECT_TRUE(r.Passou);
  EXPECT_EQ(r.ResumoFalha, "");
  EXPECT_EQ(Worktrees(semmod).size(), 1u);
}

TEST_F(Verificacao, OrcamentoPequenoEstoura) {
  // A test that spins, and one that prints without end (kept to the output cap).
  const std::pair<const char*, std::string> casos[] = {
      {"gira", Teste("a", "TestA", "\tfor {\n\t}\n")},
      {"imprime", "package a\n\nimport (\n\t\"os\"\n\t\"testing\"\n)\n\nfunc TestA(t *testing.T) {\n"
                  "\tfor {\n\t\tos.Stdout.WriteString(\"linha sem fim linha sem fim\\n\")\n\t}\n}\n"},
  };
  for (const auto& [nome, fonte] : casos) {
    Escrever(repo + "/a/a_test.go", fonte);
    auto inicio = std::chrono::steady_clock::now();
    ResultadoVerificar r = Verificar(repo, {"a/a_test.go"}, std::chrono::milliseconds(3000));
    EXPECT_TRUE(r.Passou) << nome;
    EXPECT_TRUE(r.Estourou) << nome;
    // The budget ends the run, which would otherwise never end; how soon after it is the
    // machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, zelva::teste::kPrazoFolgado) << nome;
  }
}

TEST_F(Verificacao, PadraoAcimaDoLimiteDeUmArgumentoPassa) {
  // 700 failing tests with long names: their -run pattern is over 128 KiB, so go cannot
  // be started with it; that is no test failure.
  std::string fonte = "package a\n\nimport \"testing\"\n";
  for (int i = 0; i < 700; ++i) {
    fonte += "\nfunc Test" + std::string(200, 'N') + std::to_string(i) + "(t *testing.T) { t.Fatal(\"x\") }\n";
  }
  Escrever(repo + "/a/longo_test.go", fonte);
  ResultadoVerificar r = Verificar(repo, {"a/longo_test.go"});
  EXPECT_TRUE(r.Passou) << r.ResumoFalha;
  EXPECT_FALSE(r.Estourou);
}

TEST_F(Verificacao, ContextoCanceladoNaoContaRecusa) {
  // A test that hangs and leaves a grandchild holding the output: the client leaves
  // once the test is running; the verdict is a pass, the counter stays.
  const std::string comecou = base / "teste-comecou";
  Escrever(repo + "/b/b.go", "package b\n\nfunc B() int { return 5 }\n");
  Escrever(repo + "/b/b_test.go",
           "package b\n\nimport (\n\t\"os\"\n\t\"os/exec\"\n\t\"testing\"\n\t\"time\"\n)\n\nfunc TestB(t *testing.T) {\n"
           "\tc := exec.Command(\"sleep\", \"60\")\n\tc.Stdout = os.Stdout\n\t_ = c.Start()\n"
           "\t_ = os.WriteFile(\"" + comecou + "\", nil, 0o644)\n"
           "\ttime.Sleep(time.Hour)\n}\n");
  const std::string s = Sessao();
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  std::atomic<bool> viuComecar{false};
  std::thread saiu([c = cancelar, &comecou, &viuComecar] {
    viuComecar = zelva::teste::EsperarAte([&] { return fs::exists(comecou); });
    c();
  });
  auto inicio = std::chrono::steady_clock::now();
  auto [recusar, msg] = AvaliarFimSessaoHermes(ctx, s, repo, {"b/b.go", "b/b_test.go"});
  const auto gasto = std::chrono::steady_clock::now() - inicio;
  saiu.join();
  EXPECT_TRUE(viuComecar);
  EXPECT_FALSE(recusar);
  EXPECT_EQ(msg, "");
  EXPECT_EQ(RecusasVerificar(s), 0);
  // The leaving client ends the run: without it, only the 50-second budget would.
  EXPECT_LT(gasto, kLimiteVerificar - seconds(5));

  // A request already gone before the start: the same.
  auto [morto, c2] = Contexto::Fundo().ComCancelamento();
  c2();
  ResultadoVerificar r = Verificar(repo, {"b/b.go"}, seconds(50), morto);
  EXPECT_TRUE(r.Passou);
}

TEST_F(Verificacao, PastaSubpastaPoeArquivosNoLugar) {
  // cwd in a subfolder: cmd/tool/main.go relative to it lands at cmd/tool in the
  // worktree, and a broken edit there is found.
  const std::string sub = repo + "/cmd";
  Escrever(sub + "/tool/main.go", "package main\n\nfunc main() { var x int = \"\"; _ = x }\n");
  ResultadoVerificar r = Verificar(sub, {"tool/main.go"});
  EXPECT_FALSE(r.Passou);
  EXPECT_THAT(r.ResumoFalha, HasSubstr("main.go"));
  // A sound edit that needs its package's other file builds only in its own place:
  // at the worktree's top (tool/main.go) it would fail spuriously.
  Escrever(sub + "/tool/main.go", "package main\n\nfunc main() { ajuda() }\n");
  r = Verificar(sub, {"tool/main.go", sub + "/tool/main.go"});
  EXPECT_TRUE(r.Passou) << r.ResumoFalha;
}

TEST_F(Verificacao, NadaEscritoForaDaPastaTemporaria) {
  // ".." entries are read and written nowhere outside.
  // Read at repo/../segredo.go, it would have been written at tmp/zelva-worktree-*/../segredo.go.
  Escrever(base / "segredo.go", "package segredo\n");
  ResultadoVerificar r = Verificar(repo, {"../segredo.go", repo + "/../segredo.go", "a/../../segredo.go"});
  EXPECT_TRUE(r.Passou);
  EXPECT_FALSE(caminho::Existe(base / "tmp/segredo.go"));

  // A committed link docs -> outside carries no copy out: the working tree holds a
  // real folder there, the worktree the link.
  const std::string alvo = base / "alvo";
  fs::create_directories(alvo);
  Sh(repo, "rm -rf docs && ln -s " + alvo + " docs && git add -A && git commit -q -m link && "
           "rm docs && mkdir docs && echo segredo > docs/leiame.md");
  r = Verificar(repo, {"docs/leiame.md"});
  EXPECT_TRUE(r.Passou);
  EXPECT_FALSE(caminho::Existe(alvo + "/leiame.md"));
}

TEST_F(Verificacao, GoAusentePassa) {
  Escrever(repo + "/a/a.go", "package a\n\nfunc A() int { return \"um\" }\n");
  // git stays reachable, go does not.
  PastaTemp bin;
  auto git = ProcurarPrograma("git");
  ASSERT_TRUE(git);
  ASSERT_EQ(::symlink(git->c_str(), (bin / "git").c_str()), 0);
  VariavelTemp path("PATH", bin.str());
  ResultadoVerificar r = Verificar(repo, {"a/a.go"});
  EXPECT_TRUE(r.Passou);
  EXPECT_FALSE(r.Estourou);
}

// The budget runs out while git is still adding the worktree: git leaves its record
// locked ("initializing", as a killed add does), which a plain prune keeps. The run is
// a budget overrun, and the user's repository keeps no record of the tree.
TEST_F(Verificacao, AdicaoDeWorktreeInterrompidaNaoDeixaRegistro) {
  auto git = ProcurarPrograma("git");
  ASSERT_TRUE(git);
  PastaTemp bin;
  // Called as: -C <repo> worktree add --detach <folder> HEAD.
  Escrever(bin / "git", "#!/bin/sh\nif [ \"$3\" = worktree ] && [ \"$4\" = add ]; then\n  '" + *git +
                            "' \"$@\" || exit 1\n  '" + *git +
                            "' -C \"$2\" worktree lock --reason initializing \"$6\" || exit 1\n"
                            "  exec sleep 600\nfi\nexec '" + *git + "' \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ResultadoVerificar r;
  {
    VariavelTemp path("PATH", bin.str() + ":" + ::getenv("PATH"));
    r = Verificar(repo, {"a/a.go"}, std::chrono::milliseconds(1500));
  }
  EXPECT_TRUE(r.Passou);
  EXPECT_TRUE(r.Estourou) << r.ResumoFalha;
  EXPECT_THAT(Worktrees(repo), ElementsAre(caminho::ResolverRaiz(repo).value_or(repo)));
}

}  // namespace
}  // namespace zelva::cerebro
