/*
 * Exercises VigiaLoops, which watches each session's tool calls, failures and progress and reports
 * loop patterns. Three identical consecutive calls give "repeticao", the fourth read of one range
 * without progress gives "leitura_repetida", and three failures with the same signature give
 * "erro_repetido"; once a pattern fires it does not fire again for that session. SemAvanco reports
 * active sessions with no recent progress. Sessions idle past thirty minutes are dropped on a
 * later observation. The fixture injects a clock that the tests move by hand.
 */
#include "cerebro/vigia.h"

#include <gtest/gtest.h>

namespace zelva::cerebro {
namespace {

using namespace std::chrono_literals;

struct Vigia : ::testing::Test {
  // Nanoseconds; only differences matter, and the start keeps every value positive.
  int64_t agora = int64_t{1'800'000'000} * 1'000'000'000;
  VigiaLoops v;
  Vigia() {
    // The lambda reads agora on each call, so avancar moves the watcher's clock without another
    // UsarRelogio.
    v.UsarRelogio([this] { return agora; });
  }
  void avancar(std::chrono::nanoseconds d) { agora += d.count(); }
};

// One step of a sequence: a call (tool, command, path, range), a failure (item and
// error text) or progress, and the pattern expected ("" for none).
struct Passo {
  // 'p' steps yield no finding, so their padrao must stay "".
  char tipo;  // 'c' call, 'f' failure, 'p' progress
  const char* a = "";
  const char* b = "";
  const char* c = "";
  const char* d = "";
  const char* padrao = "";
};

TEST_F(Vigia, Sequencias) {
  struct Caso {
    const char* nome;
    std::vector<Passo> passos;
  } casos[] = {
      {"tres iguais, a quarta passa e dispara",
       {{'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'c', "Bash", "ls", "", "", "repeticao"},
        {'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'c', "Bash", "ls"}}},
      {"outra chamada no meio recomeça",
       {{'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'c', "Bash", "pwd"}, {'c', "Bash", "ls"}, {'c', "Bash", "ls"},
        {'c', "Bash", "ls", "", "", "repeticao"}}},
      {"edição zera",
       {{'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'c', "Edit", "", "/p/x.go"}, {'c', "Bash", "ls"}}},
      {"progresso zera",
       {{'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'p'}, {'c', "Bash", "ls"}, {'c', "Bash", "ls"}}},
      {"git commit é progresso",
       {{'c', "Bash", "ls"}, {'c', "Bash", "ls"}, {'c', "Bash", "git -C /p commit -m x"}, {'c', "Bash", "ls"}}},
      {"leitura repetida na quarta",
       {{'c', "Read", "", "x.go", "1-10"}, {'c', "Grep", "a"}, {'c', "Read", "", "x.go", "1-10"}, {'c', "Grep", "b"},
        {'c', "Read", "", "x.go", "1-10"}, {'c', "Grep", "c"}, {'c', "Read", "", "x.go", "1-10", "leitura_repetida"},
        {'c', "Grep", "d"}, {'c', "Read", "", "x.go", "1-10"}, {'c', "Grep", "e"}, {'c', "Read", "", "x.go", "1-10"},
        {'c', "Grep", "f"}, {'c', "Read", "", "x.go", "1-20"}}},
      {"três leituras seguidas são repetição",
       {{'c', "Read", "", "x.go", "1-10"}, {'c', "Read", "", "x.go", "1-10"},
        {'c', "Read", "", "x.go", "1-10", "repeticao"}, {'c', "Grep", "a"},
        {'c', "Read", "", "x.go", "1-10"}, {'c', "Grep", "b"},
        {'c', "Read", "", "x.go", "1-10", "leitura_repetida"}}},
      {"edição zera leituras mas não o disjuntor",
       {{'c', "Read", "", "y", ""}, {'c', "Grep", "1"}, {'c', "Read", "", "y", ""}, {'c', "Grep", "2"},
        {'c', "Read", "", "y", ""}, {'c', "Grep", "3"}, {'c', "Read", "", "y", "", "leitura_repetida"},
        {'c', "Grep", "4"}, {'c', "Read", "", "y", ""}, {'p'}, {'c', "Read", "", "y", ""}, {'c', "Grep", "5"},
        {'c', "Read", "", "y", ""}, {'c', "Grep", "6"}, {'c', "Read", "", "y", ""}, {'c', "Grep", "7"},
        {'c', "Read", "", "y", ""}}},
      {"erros que só mudam números",
       {{'f', "Bash", "falhou na linha 10"}, {'f', "Bash", "falhou na linha 11"},
        {'f', "Bash", "falhou  na linha 12", "", "", "erro_repetido"}, {'f', "Bash", "falhou na linha 13"},
        {'f', "Bash", "falhou na linha 14"}}},
      {"erro diferente recomeça",
       {{'f', "Bash", "a"}, {'f', "Bash", "a"}, {'f', "Bash", "b"}, {'f', "Bash", "a"}}},
      {"texto de erro vazio não conta",
       {{'f', "Bash", ""}, {'f', "Bash", ""}, {'f', "Bash", ""}}},
  };
  for (const auto& c : casos) {
    // A fresh watcher per case keeps state from one sequence out of the next; it runs on the
    // default clock, which none of these sequences depend on.
    VigiaLoops w;
    int i = 0;
    for (const auto& p : c.passos) {
      std::optional<AchadoLoop> a;
      if (p.tipo == 'c') a = w.ObservarChamada("s", p.a, p.b, p.c, p.d);
      if (p.tipo == 'f') a = w.ObservarFalha("s", p.a, p.b);
      if (p.tipo == 'p') w.Progresso("s");
      // A missing finding compares as "", so every step checks both that the right pattern fires
      // and that nothing fires where none is expected.
      EXPECT_EQ(a ? a->Padrao : "", p.padrao) << c.nome << ", passo " << i;
      ++i;
    }
  }
}

TEST_F(Vigia, Mensagens) {
  // The first two calls return nothing; the third is the one that trips.
  for (int i = 0; i < 2; ++i) v.ObservarChamada("s", "Bash", "ls", "", "");
  auto a = v.ObservarChamada("s", "Bash", "ls", "", "");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (AchadoLoop{"repeticao", "s", "mesma tool Bash repetida 3 vezes",
                            "[ZELVA VIGIA LOOPS] Bloqueio: a mesma chamada de Bash foi repetida 3 vezes seguidas. "
                            "Sugestão: verifique os parâmetros, tente outra ferramenta ou leia o arquivo original."}));
  // Session "s" is already tripped for repetition, and the Greps use different patterns between
  // the reads, so only the read counter can fire here.
  for (int i = 0; i < 3; ++i) {
    v.ObservarChamada("s", "Read", "", "/p/x.go", "1-10");
    v.ObservarChamada("s", "Grep", std::to_string(i), "", "");
  }
  a = v.ObservarChamada("s", "Read", "", "/p/x.go", "1-10");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Detalhe, "mesmo trecho de /p/x.go lido 4 vezes sem edicao");
  EXPECT_EQ(a->Mensagem,
            "[ZELVA VIGIA LOOPS] Bloqueio: o trecho de /p/x.go foi lido 4 vezes sem edição no meio. "
            "Sugestão: prossiga para a edição ou consulte o resumo já armazenado.");
  // erro 1, 2 and 3 share this signature because digits do not count, which is why three of them
  // trip.
  std::string sig = AssinaturaErro("erro 1");
  v.ObservarFalha("s", "go test", "erro 1");
  v.ObservarFalha("s", "go test", "erro 2");
  a = v.ObservarFalha("s", "go test", "erro 3");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Detalhe, "mesmo erro " + sig + " repetido 3 vezes em go test");
  EXPECT_EQ(a->Mensagem, "[ZELVA VIGIA LOOPS] Bloqueio: o mesmo erro (hash " + sig +
                             ") ocorreu 3 vezes seguidas em go test. Sugestão: pare para analisar a causa raiz "
                             "em vez de repetir a mesma ação.");
  v.ObservarFalha("s", "go test", "erro 4");
  // The stored last error is the raw text, and it is still recorded after the breaker has tripped.
  EXPECT_EQ(v.UltimoErroSessao("s"), "erro 4");
  EXPECT_EQ(v.UltimoErroSessao("outra"), "");
  // An empty session id is ignored, so it neither fires nor stores an error.
  EXPECT_FALSE(v.ObservarChamada("", "Bash", "ls", "", ""));
  EXPECT_FALSE(v.ObservarFalha("", "Bash", "x"));
  EXPECT_EQ(v.UltimoErroSessao(""), "");
}

TEST_F(Vigia, Assinatura) {
  // The signature is twelve characters whatever the input length.
  EXPECT_EQ(AssinaturaErro("x").size(), 12u);
  // Case, surrounding and inner whitespace, and decimal and hex numbers are all ignored.
  EXPECT_EQ(AssinaturaErro("  Erro em 0xDEADBEEF linha 42\n\tfim "), AssinaturaErro("erro em 0xabcdef12 linha 7 fim"));
  EXPECT_NE(AssinaturaErro("erro a"), AssinaturaErro("erro b"));
  // Only the first 600 bytes count.
  std::string longo(600, 'a');
  // Both inputs share their first 600 bytes, so the differing 601st byte is ignored.
  EXPECT_EQ(AssinaturaErro(longo + "x"), AssinaturaErro(longo + "y"));
  // A megabyte text costs one cut.
  EXPECT_EQ(AssinaturaErro(std::string(1 << 20, 'z')), AssinaturaErro(std::string(600, 'z')));
}

TEST_F(Vigia, Progresso) {
  struct Caso {
    const char* tool;
    const char* cmd;
    bool sim;
  } casos[] = {
      {"Edit", "", true},       {"write", "", true},           {"PATCH", "", true},
      {"MultiEdit", "", true},  {"Bash", "git commit -m x", true}, {"terminal", "git  -C /r  commit", true},
      {"Bash", "git commitx", false}, {"Bash", "git status", false}, {"Read", "git commit", false},
      {"Bash", "echo git commit", true}, {"Bash", "gitcommit", false},
  };
  // Tool names match in any case. A command counts when "git" and "commit" are whole words, with
  // flags allowed between them and anything allowed before "git", as in "echo git commit".
  for (const auto& c : casos) EXPECT_EQ(ehEdicaoOuProgresso(c.tool, c.cmd), c.sim) << c.tool << " " << c.cmd;
}

TEST_F(Vigia, SemAvanco) {
  v.Progresso("a");
  v.Progresso("b");
  avancar(10min);
  v.ObservarChamada("a", "Bash", "ls", "", "");
  // Silence counts from the last progress, and a session is reported only while it has called
  // recently; "b" has never called.
  avancar(1min);  // a: call 1 min ago, progress 11 min ago; b never called
  auto r = v.SemAvanco();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (AchadoLoop{"sem_avanco", "a", "11 min sem avanco",
                              "[ZELVA VIGIA LOOPS] Alerta: 11 minutos sem edição, commit nem progresso nesta sessão."}));
  // A session is reported once per silent stretch, not on every poll.
  EXPECT_TRUE(v.SemAvanco().empty());
  // Between one and three minutes without a call the session stops counting as active.
  avancar(2min);  // last call 3 min ago: not active
  v.Progresso("a");
  // Fresh progress clears the silence as well.
  EXPECT_TRUE(v.SemAvanco().empty());
}

// A session that stays quiet longer than the memory keeps sessions loses its state,
// so keys from outside cannot grow the service for ever.
TEST_F(Vigia, EstadoOciosoDescartado) {
  for (int i = 0; i < 1000; ++i) v.ObservarChamada("s" + std::to_string(i), "Bash", "ls", "", "");
  v.ObservarFalha("viva", "Bash", "erro");
  // One session per key, the failure-only key included.
  EXPECT_EQ(v.Sessoes(), 1001u);
  avancar(20min);
  v.Progresso("viva");
  // The limit is inclusive: thirty minutes of silence still keeps a session.
  avancar(10min);  // exactly 30 minutes for the thousand: kept
  v.ObservarChamada("x", "Bash", "ls", "", "");
  EXPECT_EQ(v.Sessoes(), 1002u);
  avancar(1ns);
  // Pruning runs during an observation, so this call is what drops the thousand idle keys; "viva"
  // made progress ten minutes ago and stays.
  v.ObservarChamada("x", "Bash", "ls", "", "");
  EXPECT_EQ(v.Sessoes(), 2u);
  EXPECT_EQ(v.UltimoErroSessao("viva"), "erro");
  // A tripped key is forgotten with its state.
  VigiaLoops w;
  w.UsarRelogio([this] { return agora; });
  // The third call trips and the fourth is blocked, leaving "t" with a tripped breaker.
  for (int i = 0; i < 4; ++i) w.ObservarChamada("t", "Bash", "ls", "", "");
  avancar(31min);
  w.ObservarChamada("t", "Bash", "ls", "", "");
  w.ObservarChamada("t", "Bash", "ls", "", "");
  // Without eviction the breaker would stay tripped and this third call would return nothing,
  // making the dereference undefined.
  EXPECT_EQ(w.ObservarChamada("t", "Bash", "ls", "", "")->Padrao, "repeticao");
}

// Both calls return the same pointer, so all callers share one watcher.
TEST(VigiaGlobal, UmaInstancia) { EXPECT_EQ(ObterVigiaLoopsGlobal().get(), ObterVigiaLoopsGlobal().get()); }

}  // namespace
}  // namespace zelva::cerebro
