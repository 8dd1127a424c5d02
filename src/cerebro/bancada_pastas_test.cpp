// The bench projects in their fixed folders, with real git and go. These tests share
// the CTest lock "bancada_pastas" and remove what they made.
#include <unistd.h>

#include "cerebro/teste_bancada.h"
#include "teste/teste.h"

namespace zelva::cerebro {
namespace {

namespace fs = std::filesystem;
using teste::Sh;
const Contexto kCtx = Contexto::Fundo();

// Removes the bench folders (and their parent when the test made it) on both ends.
struct Pastas {
  // The parent's presence is read when the object is built, before Limpar runs, so the destructor
  // removes the parent only when this test created it. fs::remove deletes only an empty directory,
  // and the error_code overload keeps a failure from throwing.
  bool paiExistia = fs::exists("/var/lib/zelvanor2");
  // Cleaning on entry clears folders that an interrupted earlier run left behind, so every test
  // starts from no bench at all.
  Pastas() { Limpar(); }
  ~Pastas() {
    Limpar();
    std::error_code ec;
    if (!paiExistia) fs::remove("/var/lib/zelvanor2", ec);
  }
  // The error_code overloads mean a folder that is already gone is not an error.
  static void Limpar() {
    std::error_code ec;
    fs::remove_all(kBancadaPequena, ec);
    fs::remove_all(kBancadaGrande, ec);
  }
};

using zelva::teste::LerTudo;

// Returns the HEAD commit id with the trailing newline trimmed: 40 hex characters for a SHA-1
// repository.
std::string Cabeca(const std::string& pasta) {
  auto x = Sh(pasta, "git rev-parse HEAD");
  return std::string(texto::AparaEspacos(x.saida));
}

// Creates the small bench twice and requires the same commit both times, plus the exact content,
// modes, log file and commit identity of the project.
TEST(BancadaPastas, PequenaCriadaIgualEmDuasCriacoes) {
  Pastas pastas;
  const std::string p(kBancadaPequena);
  ASSERT_TRUE(CriarBancada(p + "/")) << "a trailing slash is accepted";
  const std::string primeiro = Cabeca(p);
  ASSERT_EQ(primeiro.size(), 40u);
  // gofmt -l prints the files it would reformat, so an empty output means every file is already
  // formatted.
  EXPECT_TRUE(Sh(p, "go build ./... && go vet ./... && test -z \"$(gofmt -l .)\"").Ok()) << "it builds, clean";
  // The bench's auth package is shipped failing: the empty-token case fails, while the valid-token
  // case must not appear among the failures.
  auto t = Sh(p, "go test ./auth");
  EXPECT_FALSE(t.Ok());
  EXPECT_NE(t.saida.find("token vazio não deve ser aceito"), std::string::npos) << t.saida;
  EXPECT_EQ(t.saida.find("token válido foi rejeitado"), std::string::npos) << t.saida;
  EXPECT_EQ(Sh(p, "go run .").saida, "bancada pronta\n");
  // The exact file and folder modes are pinned because modes are part of what git records.
  EXPECT_EQ(Sh(p, "stat -c %a go.mod auth/auth.go app.log auth").saida, "644\n644\n644\n755\n");

  const std::string log = LerTudo(p + "/app.log");
  auto linhas = texto::Dividir(log, "\n");
  // 3000 lines ending in a newline split into 3001 parts, and the last part is empty.
  ASSERT_EQ(linhas.size(), 3001u);
  EXPECT_EQ(linhas.back(), "");
  EXPECT_EQ(linhas[0], "2026-10-13T10:00:00.001Z [INFO] worker-02: heartbeat status=ok batch=1001");
  EXPECT_EQ(linhas[1498], "2026-10-13T10:00:24.499Z [INFO] worker-04: heartbeat status=ok batch=2499");
  // Index 1499 is the 1500th line. It holds the single ERROR entry, placed between heartbeat lines
  // whose clock does not match its own.
  EXPECT_EQ(linhas[1499], "2026-10-13T10:25:42.123Z [ERROR] worker-03: conexao recusada ao conectar em 127.0.0.1:5432");
  EXPECT_EQ(linhas[2998], "2026-10-13T10:00:49.999Z [INFO] worker-04: heartbeat status=ok batch=3999");
  EXPECT_EQ(linhas[2999], "2026-10-13T10:00:50.000Z [INFO] worker-01: heartbeat status=ok batch=4000");
  EXPECT_EQ(Sh(p, "grep -c ERROR app.log").saida, "1\n");

  // Author and committer names, emails and dates are all fixed, which is what makes the commit id
  // repeat.
  auto autor = Sh(p, "git log -1 --format='%an <%ae> %aI|%cn <%ce> %cI|%s'");
  EXPECT_EQ(autor.saida, std::string("Bancada <") + std::string(kEmailBancada) +
                             "> 2026-10-13T00:00:00+00:00|Bancada <" + std::string(kEmailBancada) +
                             "> 2026-10-13T00:00:00+00:00|bancada: commit inicial deterministico\n");

  // A user's signing setting and a hook that would refuse the commit change nothing.
  teste::PastaTemp casa;
  // The temporary HOME carries a gitconfig that asks for signing, points hooks at a pre-commit
  // that exits 1, and turns on line-ending conversion. Creation must still succeed and give the
  // same commit.
  teste::Escrever(casa / ".gitconfig", "[commit]\n\tgpgsign = true\n[core]\n\thooksPath = " + casa.str() +
                                           "/ganchos\n\tautocrlf = true\n");
  teste::Escrever(casa / "ganchos/pre-commit", "#!/bin/sh\nexit 1\n");
  ::chmod((casa / "ganchos/pre-commit").c_str(), 0755);
  // HOME is restored before the assertion so that a failed ASSERT does not leave it changed. An
  // unset HOME comes back as an empty string.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", casa.str().c_str(), 1);
  auto s = CriarBancada(p);
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(s) << s.error().Mensagem();
  EXPECT_EQ(Cabeca(p), primeiro) << "the same commit id on every creation";
}

// A folder without a git repository is refused and left untouched. After a real creation, tracked
// edits are undone and untracked files are removed, but ignored files stay.
TEST(BancadaPastas, ResetarERecusa) {
  Pastas pastas;
  const std::string p(kBancadaPequena);
  ASSERT_TRUE(fs::create_directories(p));
  teste::Escrever(p + "/x.txt", "x");
  auto s = ResetarBancada(p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Mensagem(), "bancada em /var/lib/zelvanor2/bancada não possui repositório git inicializado");
  EXPECT_EQ(LerTudo(p + "/x.txt"), "x") << "the refusal changes nothing";

  ASSERT_TRUE(CriarBancada(p));
  teste::Escrever(p + "/auth/auth.go", "mudado");
  teste::Escrever(p + "/novo/arquivo.go", "novo");
  teste::Escrever(p + "/.gitignore", "ignorado.txt\n");
  // Committing .gitignore puts it in HEAD. The clean step of the reset then honors it, and
  // ignorado.txt survives while status still comes out empty.
  ASSERT_TRUE(Sh(p, "git add .gitignore && git -c user.name=a -c user.email=a@a commit -qm ign").Ok());
  teste::Escrever(p + "/ignorado.txt", "fica");
  ASSERT_TRUE(ResetarBancada(p));
  EXPECT_NE(LerTudo(p + "/auth/auth.go"), "mudado");
  EXPECT_FALSE(fs::exists(p + "/novo"));
  EXPECT_EQ(LerTudo(p + "/ignorado.txt"), "fica") << "ignored files stay";
  EXPECT_EQ(Sh(p, "git status --porcelain").saida, "");
}

// A link in place of the bench folder is removed, never followed.
TEST(BancadaPastas, LinkNoLugarDaPastaNaoESeguido) {
  // The bench path is made a directory symlink to a temp folder holding a file. Creation must
  // replace the link with a real folder and leave the link's target unchanged.
  Pastas pastas;
  teste::PastaTemp alvo;
  teste::Escrever(alvo / "precioso", "dados");
  std::error_code ec;  // the parent may be there already
  fs::create_directories("/var/lib/zelvanor2", ec);
  ASSERT_TRUE(fs::is_directory("/var/lib/zelvanor2"));
  fs::create_directory_symlink(alvo.str(), kBancadaPequena);
  ASSERT_TRUE(CriarBancada(kBancadaPequena));
  EXPECT_FALSE(fs::is_symlink(kBancadaPequena));
  EXPECT_EQ(LerTudo(alvo / "precioso"), "dados");
}

// T2's hidden test refuses an agent that only changed the visible test; the real fix
// passes. T6 passes while the bench builds.
TEST(BancadaPastas, ChecagensT2ET6NaPequena) {
  // The bench is checked as it ships, after a change to the visible test only, and after a correct
  // edit to auth.go. T6 is then checked on a building tree and on a broken one.
  Pastas pastas;
  const std::string p(kBancadaPequena);
  ASSERT_TRUE(CriarBancada(p));
  teste::Bancada b;
  Execucao e{.Tarefa = "T2", .Cwd = p};
  // Straight after creation the token check still accepts an empty token, so T2 is not correct.
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), false);
  teste::Escrever(p + "/auth/auth_test.go",
                  "package auth\n\nimport \"testing\"\n\nfunc TestValidarToken(t *testing.T) {}\n");
  ASSERT_TRUE(Sh(p, "go test ./auth").Ok()) << "the visible test passes now";
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), false) << "the hidden test is not fooled";
  // The reset brings back the original visible test before the real edit is made.
  ASSERT_TRUE(ResetarBancada(p));
  std::string auth = LerTudo(p + "/auth/auth.go");
  // 11 is the length of "return true". That text is swapped for a check that the token is
  // non-empty.
  auth.replace(auth.find("return true"), 11, "return token != \"\"");
  teste::Escrever(p + "/auth/auth.go", auth);
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), true);
  e.Tarefa = "T6";
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), true);
  // handler.go now calls an undefined y, so the package no longer builds and T6 turns false.
  teste::Escrever(p + "/api/handler.go", "package api\n\nfunc X() { y() }\n");
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), false);
}

// The source repository of the large bench: a small Go module laid out with
// internal/cerebro, committed with the bench identity so that it is the fixed commit.
void FonteGrande(const std::string& d) {
  // The tree and the identity of the first commit must not change: the test requires HEAD~1 of the
  // large bench to equal kCommitBancadaGrande. The second commit, with another identity, makes the
  // branch head differ from that fixed commit.
  teste::Escrever(d + "/go.mod", "module zelvagrande\n\ngo 1.22\n");
  teste::Escrever(d + "/internal/cerebro/cerebro.go",
                  "package cerebro\n\n// Dobro devolve o dobro de n.\nfunc Dobro(n int) int {\n\treturn 2 * n\n}\n");
  teste::Escrever(d + "/internal/cerebro/cerebro_test.go",
                  "package cerebro\n\nimport \"testing\"\n\nfunc TestDobro(t *testing.T) {\n\tif Dobro(21) != 42 "
                  "{\n\t\tt.Fatal(\"Dobro(21) != 42\")\n\t}\n}\n");
  const std::string e(kEmailBancada);
  // chmod fixes the modes because they enter the tree hash. commit.gpgsign=false keeps a user
  // setting from altering the fixed commit.
  auto x = Sh(d, "chmod 644 go.mod internal/cerebro/*.go && git init -q && git add -A && "
                 "GIT_AUTHOR_NAME=Bancada GIT_AUTHOR_EMAIL=" + e + " GIT_AUTHOR_DATE=2026-10-13T00:00:00Z "
                 "GIT_COMMITTER_NAME=Bancada GIT_COMMITTER_EMAIL=" + e + " GIT_COMMITTER_DATE=2026-10-13T00:00:00Z "
                 "git -c commit.gpgsign=false commit -qm 'fonte da bancada grande' && "
                 "echo mais > LEIAME && git add LEIAME && git -c user.name=x -c user.email=x@x commit -qm depois");
  ASSERT_TRUE(x.Ok()) << x.saida;
}

TEST(BancadaPastas, GrandeEmWorktreeDoRepositorioAtual) {
  // Builds the large bench as a worktree of the repository found from the current directory,
  // twice, then checks the commit, the added broken test, and that reset refuses it.
  Pastas pastas;
  teste::PastaTemp fonte;
  FonteGrande(fonte.str());
  // A sub-folder checks that the root is found by walking up from the current directory.
  ASSERT_TRUE(fs::create_directories(fonte / "internal/cerebro/fundo"));
  const fs::path antes = fs::current_path();
  // The working directory is moved for the lookup and moved back before any ASSERT, so a failure
  // cannot leave the process in the temp folder.
  fs::current_path(fonte / "internal/cerebro/fundo");
  EXPECT_EQ(ObterRaizGitProjeto(), fonte.str()) << "found from a sub-folder";
  auto s = CriarBancadaGrande(kBancadaGrande);
  // The second call runs only if the first succeeded; otherwise s2 copies the first error.
  auto s2 = s ? CriarBancadaGrande(kBancadaGrande) : s;  // over an existing worktree
  fs::current_path(antes);
  ASSERT_TRUE(s) << s.error().Mensagem();
  ASSERT_TRUE(s2) << s2.error().Mensagem();
  const std::string g(kBancadaGrande);
  // HEAD is a commit made on top of the fixed commit, and its message is checked two lines below.
  EXPECT_EQ(Sh(g, "git rev-parse HEAD~1").saida, std::string(kCommitBancadaGrande) + "\n");
  EXPECT_FALSE(fs::exists(g + "/LEIAME")) << "at the fixed commit, not the branch head";
  EXPECT_EQ(Sh(g, "git log -1 --format=%s").saida, "bancada-grande: teste quebrado de proposito\n");
  auto t = Sh(g, "go test ./internal/cerebro");
  EXPECT_FALSE(t.Ok());
  EXPECT_NE(t.saida.find("falha intencional da bancada grande: valor esperado 42 obtido 0"), std::string::npos)
      << t.saida;
  EXPECT_NE(t.saida.find("TestQuebradoPropositoBancada"), std::string::npos);
  auto r = ResetarBancada(g);
  ASSERT_FALSE(r) << "a worktree's .git is a file: never reset";
  EXPECT_EQ(r.error().Mensagem(), "bancada em /var/lib/zelvanor2/bancada-grande não possui repositório git inicializado");
  // The worktree folder is removed here while fonte still exists, because fonte is destroyed
  // before pastas. Pruning then drops the stale worktree entry from the source repository.
  Pastas::Limpar();
  (void)Sh(fonte.str(), "git worktree prune");
}

TEST(BancadaPastas, GrandeSemACommitFalha) {
  Pastas pastas;
  teste::PastaTemp outro;
  // An empty commit gives the repository a HEAD that does not contain the fixed commit, so
  // worktree add has nothing to check out.
  ASSERT_TRUE(Sh(outro.str(), "git init -q && git -c user.name=x -c user.email=x@x commit -q --allow-empty -m x").Ok());
  const fs::path antes = fs::current_path();
  fs::current_path(outro.str());
  auto s = CriarBancadaGrande(kBancadaGrande);
  fs::current_path(antes);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("git worktree add bancada grande: exit status ")) << s.error().Mensagem();
}

}  // namespace
}  // namespace zelva::cerebro
