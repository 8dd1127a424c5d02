/*
 * Checks the post-edit self-test and the repeated go test barrier from autoteste.h against a
 * throwaway Go module that Arvore writes under AmbienteGo's base folder. It also checks the
 * helpers beneath them: failure-line picking, failure evidence, go test command parsing, the
 * package hash and EnvGo. The barrier tests use a Cerebro with the "verificar" switch on. They
 * store passes directly with RegistrarAutoTestePass and then call AvaliarGoTestRepetido. Order
 * matters there: the session must exist (IncrementarChamada) before a pass is stored, and each
 * stored pass grants one refusal.
 */
#include "cerebro/autoteste.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cerebro/teste_go.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"

namespace zelva::cerebro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace teste;

// One package per verdict: ok passes, falha fails a test, quebrado does not compile, semteste has
// no tests, "com espaco" has a blank in its path and a file go rejects by name, and lento sleeps
// far past any budget.
const std::map<std::string, std::string> kModulo = {
    {"go.mod", "module example.com/m\n\ngo 1.19\n"},
    {"raiz.go", "package m\n\nfunc Dobro(x int) int { return 2 * x }\n"},
    {"raiz_test.go", "package m\n\nimport \"testing\"\n\nfunc TestDobro(t *testing.T) {\n\tif Dobro(2) != 4 {\n\t\tt.Fatal(\"dobro\")\n\t}\n}\n"},
    {"internal/ok/ok.go", "package ok\n\nfunc Um() int { return 1 }\n"},
    {"internal/ok/ok_test.go", "package ok\n\nimport \"testing\"\n\nfunc TestUm(t *testing.T) {\n\tif Um() != 1 {\n\t\tt.Fatal(\"um\")\n\t}\n}\n"},
    {"internal/falha/f.go", "package falha\n\nfunc Dois() int { return 3 }\n"},
    {"internal/falha/f_test.go",
     "package falha\n\nimport \"testing\"\n\nfunc TestDois(t *testing.T) {\n\tif Dois() != 2 {\n\t\tt.Fatalf(\"Dois() = %d, want 2\", Dois())\n\t}\n}\n"},
    {"internal/quebrado/q.go", "package quebrado\n\nfunc Q() int { return \"texto\" }\n"},
    {"internal/quebrado/q_test.go", "package quebrado\n\nimport \"testing\"\n\nfunc TestQ(t *testing.T) { _ = Q() }\n"},
    {"internal/semteste/s.go", "package semteste\n\nfunc S() {}\n"},
    {"internal/com espaco/-e.go", "package e\n\nfunc E() {}\n"},
    {"internal/com espaco/e_test.go", "package e\n\nimport \"testing\"\n\nfunc TestE(t *testing.T) { E() }\n"},
    {"internal/lento/l.go", "package lento\n"},
    {"internal/lento/l_test.go",
     "package lento\n\nimport (\n\t\"testing\"\n\t\"time\"\n)\n\nfunc TestLento(t *testing.T) { time.Sleep(5 * time.Minute) }\n"},
};

class AutoTesteGo : public AmbienteGo {};

TEST_F(AutoTesteGo, VereditosDoPacoteEditado) {
  const std::string m = base / "m";
  Arvore(m, kModulo);
  // The verdicts are what this test checks, not the 3-second budget (the next test ends a
  // slow package with it): a loaded machine can take longer than that to build and run
  // even a small package's tests, so each call here gets a generous budget.
  const auto veredito = [](const std::string& arquivo) {
    // Every case here uses kPrazoFolgado instead of the 3 s default, so a slow build cannot turn
    // an expected verdict into silence.
    return AutoTesteDetalhado(Contexto::Fundo(), arquivo, zelva::teste::kPrazoFolgado);
  };
  // fala: some text is expected; passou: the expected Passou; comeco: the prefix the text must
  // start with when fala is set.
  struct Caso {
    std::string arquivo;
    bool fala;
    bool passou;
    std::string comeco;
  };
  const Caso casos[] = {
      {m + "/internal/ok/ok.go", true, true, "[AUTO-TESTE PÓS-EDIÇÃO] go test ./internal/ok: PASS ("},
      {m + "/internal/ok/ok_test.go", true, true, "[AUTO-TESTE PÓS-EDIÇÃO] go test ./internal/ok: PASS ("},
      {m + "/raiz.go", true, true, "[AUTO-TESTE PÓS-EDIÇÃO] go test .: PASS ("},
      {m + "/internal/falha/f.go", true, false, "[AUTO-TESTE PÓS-EDIÇÃO] go test ./internal/falha: FALHOU ("},
      {m + "/internal/quebrado/q.go", true, false, "[AUTO-TESTE PÓS-EDIÇÃO] go test ./internal/quebrado: FALHOU ("},
      {m + "/internal/semteste/s.go", false, false, ""},
      // go refuses a blank in an import path and a file named "-e.go", without evidence.
      {m + "/internal/com espaco/-e.go", false, false, ""},
      {m + "/internal/com espaco/e_test.go", false, false, ""},
      {"-x.go", false, false, ""},  // relative: below our own folder, outside any module
      {m + "/internal/ok/leiame.md", false, false, ""},
      {"", false, false, ""},
      {base / "fora/x.go", false, false, ""},          // outside any module
      {m + "/internal/sumiu/x.go", false, false, ""},  // folder missing: go fails without evidence
  };
  for (const auto& c : casos) {
    AutoTeste a = veredito(c.arquivo);
    EXPECT_EQ(a.Passou, c.passou) << c.arquivo << "\n" << a.Texto;
    // A silent verdict must be all empty, Pasta included, not only Texto.
    if (!c.fala) {
      EXPECT_EQ(a.Texto, "") << c.arquivo;
      EXPECT_EQ(a.Pasta, "") << c.arquivo;
      continue;
    }
    EXPECT_THAT(a.Texto, StartsWith(c.comeco)) << c.arquivo;
    // Pasta is the edited file's own folder, absolute here because m is absolute.
    EXPECT_EQ(a.Pasta, caminho::Dir(c.arquivo));
  }
  AutoTeste f = veredito(m + "/internal/falha/f.go");
  // The failure text keeps the t.Fatalf message, drops go's FAIL summary lines and stays within
  // linhasDeFalha's 5-line cap.
  EXPECT_THAT(f.Texto, HasSubstr("Dois() = 3, want 2"));
  EXPECT_THAT(f.Texto, Not(HasSubstr("\nFAIL")));
  EXPECT_LE(std::count(f.Texto.begin(), f.Texto.end(), '\n'), 5);
  AutoTeste p = veredito(m + "/raiz.go");
  // The pass text ends with the elapsed seconds, then "s)" and the advice not to rerun go test.
  EXPECT_THAT(p.Texto, HasSubstr("s) — testes do pacote já validados pelo Cérebro; não é necessário rodar go test "
                                 "via Bash se a edição terminou."));
  AutoTeste q = veredito(m + "/internal/quebrado/q.go");
  // A compile error's file:line position counts as evidence, so a broken package speaks as FALHOU.
  EXPECT_THAT(q.Texto, HasSubstr("q.go:3:"));
}

TEST_F(AutoTesteGo, TesteLentoOuGoAusenteNadaDizem) {
  const std::string m = base / "m";
  Arvore(m, kModulo);
  // The test sleeps five minutes: the 3-second budget ends it, however loaded the machine.
  auto inicio = std::chrono::steady_clock::now();
  AutoTeste a = AutoTesteDetalhado(Contexto::Fundo(), m + "/internal/lento/l.go");
  EXPECT_EQ(a.Texto, "");
  EXPECT_FALSE(a.Passou);
  // The bound is the generous deadline, not 3 s: loose enough for a loaded machine, yet far below
  // the five-minute sleep the budget must cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, zelva::teste::kPrazoFolgado);

  // A request that already ended says nothing either.
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  // The context is cancelled before the call, so no run can report.
  cancelar();
  EXPECT_EQ(AutoTesteDetalhado(ctx, m + "/internal/falha/f.go").Texto, "");

  PastaTemp vazia;
  // With PATH pointing at an empty folder, go cannot start, and that failure yields silence too.
  VariavelTemp path("PATH", vazia.str());
  EXPECT_EQ(AutoTesteDetalhado(Contexto::Fundo(), m + "/internal/falha/f.go").Texto, "");
}

TEST(AutoTeste, LinhasDeFalha) {
  const std::string longa(300, 'x');
  const std::string saida =
      "\n\n--- FAIL: TestA (0.00s)\r\n    a_test.go:9: errado\n\nFAIL\nFAIL\texample.com/m/a\t0.01s\n  FAIL  \n" +
      longa + "\nquinta\nsexta\n";
  // Blank lines are skipped and the trailing "\r" is trimmed. The bare "FAIL", the padded "  FAIL
  // " and the "FAIL\t..." summary are dropped, so "sexta" is the fifth line kept.
  auto l = detalhe::linhasDeFalha(saida);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "--- FAIL: TestA (0.00s)");
  EXPECT_EQ(l[1], "    a_test.go:9: errado");
  // "FAIL" alone (blanks around it too) and "FAIL\t..." go.
  EXPECT_EQ(l[2], std::string(219, 'x') + "…");
  EXPECT_EQ(l[3], "quinta");
  EXPECT_EQ(l[4], "sexta");
}

TEST(AutoTeste, FalhaDeVerdade) {
  // Messages from the go tool itself ("go:", "exec:") and a ".go:" with no line number are not
  // evidence. A test position such as "x_test.go:7:" is.
  const std::pair<const char*, bool> casos[] = {
      {"--- FAIL: TestX (0.00s)", true},
      {"FAIL\texample.com/m [build failed]", true},
      {"panic: runtime error", true},
      {"./x.go:12:3: undefined: y", true},
      {"x_test.go:7: mensagem", true},
      {"go: cannot find main module", false},
      {"exec: \"go\": executable file not found", false},
      {"arquivo.go: sem posição", false},
      {"", false},
  };
  for (const auto& [s, esperado] : casos) EXPECT_EQ(detalhe::falhaDeVerdade(s), esperado) << s;
}

TEST(AutoTeste, PacotesDeGoTest) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> casos[] = {
      {"go test ./internal/x", {"/m/internal/x"}},
      {"go test .", {"/m"}},
      {"go test ../n", {"/n"}},
      {"go test -count=1 ./internal/x 2>&1 | tail", {"/m/internal/x"}},
      {"GOFLAGS=-mod=mod go test ./internal/x", {"/m/internal/x"}},
      {"export A=1; go test ./a", {"/m/a"}},
      {"cd internal/x && go test .", {"/m/internal/x"}},
      {"cd /abs/p && go test ./q", {"/abs/p/q"}},
      {"cd a; cd b; go test .", {"/m/b"}},  // relative to the working folder, not the last cd
      {"cd && go test ./x", {"/m/x"}},      // a bare cd moves nothing here
      {"go test ./a ./b", {"/m/a", "/m/b"}},
      {"go test \"./com espaco\"", {"/m/com espaco"}},
      {"go test './abre", {"/m/abre"}},  // an unclosed quote runs to the end
      {"go test ./x <entrada", {"/m/x"}},
      {"go test ./x < entrada", {}},
      {"go test -v ./internal/x", {}},
      {"go test ./...", {}},
      {"go test example.com/m/x", {}},
      {"go test x_test.go", {}},
      {"go test -run TestA .", {}},
      {"go vet ./x", {}},
      {"echo go test ./x", {}},
      {"go", {}},
      {"", {}},
      {"go test", {}},
      {"ls; go build ./x", {}},
  };
  // All cases resolve against "/m" as the working folder.
  for (const auto& [cmd, esperado] : casos) EXPECT_EQ(PacotesDeGoTest(cmd, "/m"), esperado) << cmd;
}

TEST(AutoTeste, HashPacoteGo) {
  PastaTemp p;
  Escrever(p / "b_test.go", "B");
  Escrever(p / "a.go", "A");
  // leiame.md and sub/c.go fall outside the hash: only *.go entries directly in the folder count.
  Escrever(p / "leiame.md", "fora");
  Escrever(p / "sub/c.go", "fora");
  // Pinned values, from sha256sum over name NUL content NUL per Go file in name order:
  //   printf 'a.go\0A\0b_test.go\0B\0' | sha256sum
  EXPECT_EQ(HashPacoteGo(p.str()), "f75300b49fd4af72a1d5e09f8e49d7139839bd5667d1b74b574eec1f18372971");
  // A link to a regular file is read through.
  ASSERT_EQ(::symlink((p.str() + "/a.go").c_str(), (p / "c.go").c_str()), 0);
  //   printf 'a.go\0A\0b_test.go\0B\0c.go\0A\0' | sha256sum
  EXPECT_EQ(HashPacoteGo(p.str()), "3bb631e33536070425b0f85775f3e0a8c78ab87246e5a1610398d967a6524f49");
  PastaTemp vazia;
  // An empty but listable folder still yields a fixed non-empty digest, unlike the "" returned for
  // a folder that cannot be listed.
  EXPECT_EQ(HashPacoteGo(vazia.str()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashPacoteGo(vazia / "nao-existe"), "");
}

// The service hashes a package while a hook waits: a Go file too large to read by the
// deadline (a sparse terabyte) gives no hash, soon.
TEST(AutoTeste, HashPacoteGoComPrazo) {
  PastaTemp p;
  Escrever(p / "a.go", "A");
  Escrever(p / "z.go", "");
  // A sparse 1 TiB file (1 << 40 bytes) cannot be read within 300 ms, so the per-chunk deadline
  // check must give "" well before the whole file is read.
  ASSERT_EQ(::truncate((p / "z.go").c_str(), int64_t{1} << 40), 0);
  zelva::teste::EmParalelo("hash do pacote", 1, [&](int) {
    EXPECT_EQ(HashPacoteGo(p.str(), std::chrono::steady_clock::now() + std::chrono::milliseconds(300)), "");
  }, std::chrono::seconds(30));
}

TEST(AutoTeste, HashPacoteGoNaoAbreFifoNemPastaLigada) {
  // Three x.go entries that are not regular files after links: a FIFO whose open would block, a
  // link to a folder, and a broken link. Each must make the hash "".
  for (const char* tipo : {"fifo", "link-pasta", "link-quebrado"}) {
    PastaTemp p;
    Escrever(p / "a.go", "A");
    const std::string alvo = p / "x.go";
    if (tipo == std::string("fifo")) {
      ASSERT_EQ(::mkfifo(alvo.c_str(), 0644), 0);
    } else if (tipo == std::string("link-pasta")) {
      fs::create_directories(p / "d");
      ASSERT_EQ(::symlink((p / "d").c_str(), alvo.c_str()), 0);
    } else {
      ASSERT_EQ(::symlink((p / "nada").c_str(), alvo.c_str()), 0);
    }
    // Running the hash on another thread with a 5 s wait turns a blocking open into a failed
    // assertion instead of a hung test.
    auto f = std::async(std::launch::async, [&] { return HashPacoteGo(p.str()); });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready) << tipo << " blocked the hash";
    EXPECT_EQ(f.get(), "") << tipo;
  }
}

TEST(AutoTeste, EnvGo) {
  using V = std::vector<std::string>;
  const V comHome = {"PATH=/bin", "HOME=/casa"};
  // A non-empty HOME leaves the list exactly as given.
  EXPECT_EQ(EnvGo(comHome), comHome);
  // An empty "HOME=" counts as missing. The empty entry stays and a real HOME is appended at the
  // end.
  V vazio = EnvGo({"HOME=", "A=1"});
  ASSERT_EQ(vazio.size(), 3u);
  EXPECT_EQ(vazio[0], "HOME=");
  EXPECT_THAT(vazio[2], StartsWith("HOME=/"));
  // More than six characters means the appended HOME names something beyond "/".
  EXPECT_GT(vazio[2].size(), 6u);
  V sem = EnvGo({"A=1"});
  ASSERT_EQ(sem.size(), 2u);
  EXPECT_THAT(sem[1], StartsWith("HOME=/"));
  // The appended entry is the one a child sees.
  V mesclado = MesclarAmbiente({}, vazio);
  EXPECT_EQ(std::count_if(mesclado.begin(), mesclado.end(), [](const std::string& e) { return e.starts_with("HOME="); }),
            1);
  EXPECT_EQ(std::find(mesclado.begin(), mesclado.end(), "HOME="), mesclado.end());
}

// ---- the barrier ----

class BarreiraGoTest : public ::testing::Test {
 protected:
  Cerebro c;
  PastaTemp p;
  std::string pkg;
  void SetUp() override {
    // Turns on the "verificar" switch, which arms the barrier; the package folder gets two Go
    // files to hash.
    c.Ligar({"", "verificar"});
    pkg = p / "internal/x";
    Escrever(pkg + "/x.go", "package x\n");
    Escrever(pkg + "/x_test.go", "package x\n");
  }
  std::pair<bool, std::string> Avaliar(const std::string& sessao, const std::string& cmd) {
    // The working folder is p, so "./internal/x" resolves to pkg.
    return AvaliarGoTestRepetido(*c.cb, Contexto::Fundo(), sessao, cmd, p.str());
  }
};

TEST_F(BarreiraGoTest, RecusaUmaVezDepoisDoPassEComHashIgual) {
  // Creates session s1; without it RegistrarAutoTestePass stores nothing (see
  // PassGuardadoSoComSessaoEVaiComEla).
  c.ram->IncrementarChamada("s1");
  EXPECT_FALSE(Avaliar("s1", "go test ./internal/x").first);  // no pass yet
  RegistrarAutoTestePass(*c.ram, "s1", pkg);
  ASSERT_TRUE(PassAutoTeste(*c.ram, "s1", pkg).has_value());
  // Other flags, a recursive pattern, two packages or another session all pass without spending
  // the refusal.
  EXPECT_FALSE(Avaliar("s1", "go test -v ./internal/x").first);
  EXPECT_FALSE(Avaliar("s1", "go test ./...").first);
  EXPECT_FALSE(Avaliar("s1", "go test ./internal/x ./internal/y").first);
  EXPECT_FALSE(Avaliar("s2", "go test ./internal/x").first);  // another session
  // -count=1, redirections and a pipe still name exactly pkg, so this call is refused.
  auto [recusar, msg] = Avaliar("s1", "go test -count=1 ./internal/x 2>&1 | tail");
  EXPECT_TRUE(recusar);
  EXPECT_EQ(msg, kMsgGoTestRepetido);
  EXPECT_EQ(PassAutoTeste(*c.ram, "s1", pkg)->Bloqueios, 1);
  EXPECT_FALSE(Avaliar("s1", "go test ./internal/x").first);  // the retry passes

  // A new pass re-arms; an edit of a Go file disarms without using the refusal.
  RegistrarAutoTestePass(*c.ram, "s1", pkg);
  // Editing x.go changes the folder hash, so the stored pass no longer matches; it is not refused
  // and Bloqueios stays 0.
  Escrever(pkg + "/x.go", "package x\n\nfunc Y() {}\n");
  EXPECT_FALSE(Avaliar("s1", "cd internal/x && go test .").first);
  EXPECT_EQ(PassAutoTeste(*c.ram, "s1", pkg)->Bloqueios, 0);
  RegistrarAutoTestePass(*c.ram, "s1", pkg);
  // A pass recorded over the new content re-arms the barrier, here through the cd form of the
  // command.
  EXPECT_TRUE(Avaliar("s1", "cd internal/x && go test .").first);
}

TEST_F(BarreiraGoTest, PassGuardadoSoComSessaoEVaiComEla) {
  // An unknown session stores nothing.
  RegistrarAutoTestePass(*c.ram, "desconhecida", pkg);
  EXPECT_FALSE(PassAutoTeste(*c.ram, "desconhecida", pkg).has_value());
  c.ram->IncrementarChamada("s1");
  RegistrarAutoTestePass(*c.ram, "s1", p / "nao-existe");  // no hash: nothing
  EXPECT_FALSE(PassAutoTeste(*c.ram, "s1", p / "nao-existe").has_value());
  RegistrarAutoTestePass(*c.ram, "s1", pkg);
  // Ending the interaction drops the session's passes, so reusing the key starts clean.
  c.ram->FimInteracao("s1");
  c.ram->IncrementarChamada("s1");  // the same key again is a new session
  EXPECT_FALSE(PassAutoTeste(*c.ram, "s1", pkg).has_value());
  EXPECT_FALSE(Avaliar("s1", "go test ./internal/x").first);
}

TEST_F(BarreiraGoTest, DesligadaOuSemSessaoDeixaPassar) {
  c.ram->IncrementarChamada("s1");
  RegistrarAutoTestePass(*c.ram, "s1", pkg);
  // An empty session or an empty command always passes.
  EXPECT_FALSE(Avaliar("", "go test ./internal/x").first);
  EXPECT_FALSE(Avaliar("s1", "").first);
  // With "verificar" off the barrier is disarmed even though an unused pass is stored.
  ASSERT_TRUE(c.cb->Desligar(Contexto::Fundo(), "verificar"));
  EXPECT_FALSE(Avaliar("s1", "go test ./internal/x").first);
  ASSERT_TRUE(c.cb->Ligar(Contexto::Fundo(), "estado"));  // the other switch that arms it
  EXPECT_TRUE(Avaliar("s1", "go test ./internal/x").first);
}

}  // namespace
}  // namespace zelva::cerebro
