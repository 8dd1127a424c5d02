/*
 * Tests the turn and protocol rules on a bare RAM or on a teste::Cerebro fixture set up through
 * Ligar. Pure rules are checked with tables of inputs. The stateful rules are checked with call
 * sequences on one session, because their outcome depends on order: the order level, the free
 * first call, the three denials and the one-time flags.
 */
#include "cerebro/turnos.h"

#include <gtest/gtest.h>

#include "cerebro/teste_cerebro.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {
namespace {

using teste::Cerebro;

// Counts the injection rows of one type through the fixture's pool. The query's result is ignored,
// so a failed query reads as 0.
int64_t Injecoes(Cerebro& c, std::string_view tipo) {
  int64_t n = 0;
  (void)c.pool->Consultar(Contexto::Fundo(), "SELECT COUNT(*) FROM cerebro_injecoes WHERE tipo = ?", {tipo},
                          [&](const db::Stmt& l) { n = l.Int64(0); });
  return n;
}

// Three files in one folder are not wide; a fourth file or a second folder makes the edit wide and
// adds zelva-testador. Invoked names match by case-insensitive substring.
TEST(Fixos, FaltantesEEdicaoAmpla) {
  struct Caso {
    std::vector<std::string> editados, invocados, esperado;
    bool ampla;
  } casos[] = {
      {{"/p/a/x.go", "/p/a/y.go", "/p/a/z.go"}, {}, {"zelva-reindexador", "zelva-seguranca"}, false},
      {{"/p/a/x.go", "/p/a/y.go", "/p/a/z.go", "/p/a/w.go"},
       {},
       {"zelva-reindexador", "zelva-seguranca", "zelva-testador"},
       true},
      {{"/p/a/x.go", "/p/b/y.go"}, {}, {"zelva-reindexador", "zelva-seguranca", "zelva-testador"}, true},
      {{"/p/a/x.go", "/p/b/y.go"}, {"meu-reindexador", "ZELVA-SEGURANCA"}, {"zelva-testador"}, true},
      {{"/p/a/x.go"}, {"zelva-reindexador", "zelva-seguranca"}, {}, false},
  };
  for (const auto& c : casos) {
    Faltantes f = fixosFaltantes(c.editados, c.invocados);
    EXPECT_EQ(f.nomes, c.esperado);
    EXPECT_EQ(f.ampla, c.ampla);
  }
  EXPECT_EQ(CobrancaSubagentesFixos({}, {}), "");
  EXPECT_EQ(CobrancaSubagentesFixos({"/p/a.go"}, {"zelva-reindexador", "zelva-seguranca"}), "");
  EXPECT_EQ(CobrancaSubagentesFixos({"/p/a.go"}, {"zelva-seguranca"}),
            "ZELVANOR PROTOCOLO (não é erro): houve edição de código nesta sessão e ainda faltam subagentes fixos. "
            "Antes de encerrar, acione via Agent/Task: zelva-reindexador. Depois feche o relatório normalmente.");
}

TEST(Fixos, TipoDaChamada) {
  using nlohmann::json;
  EXPECT_EQ(TipoSubagenteDaChamada(json{{"subagent_type", "  zelva-leitor "}}), "zelva-leitor");
  EXPECT_EQ(TipoSubagenteDaChamada(json{{"subagent_type", "  "}, {"agent", "b"}}), "b");
  EXPECT_EQ(TipoSubagenteDaChamada(json{{"subagent_type", 3}, {"agent_type", "a"}}), "a");
  EXPECT_EQ(TipoSubagenteDaChamada(json::array()), "");
  EXPECT_EQ(TipoSubagenteDaChamada(json{{"x", "y"}}), "");
}

TEST(Fixos, RegistroNoPaiEmMinusculas) {
  RAM ram;
  // Stored under the parent "s1" after trimming and lower-casing. The ":x" entry has an empty
  // parent and the blank type is dropped, so s1 ends with exactly two sorted types and "s1:ag7"
  // holds none.
  RegistrarAgenteInvocado(ram, "s1:ag7", "  ZELVA-Reindexador ");
  RegistrarAgenteInvocado(ram, "s1", "zelva-seguranca");
  RegistrarAgenteInvocado(ram, ":x", "a");
  RegistrarAgenteInvocado(ram, "s1", "  ");
  EXPECT_EQ(AgentesInvocados(ram, "s1"), (std::vector<std::string>{"zelva-reindexador", "zelva-seguranca"}));
  EXPECT_TRUE(AgentesInvocados(ram, "s1:ag7").empty());
}

TEST(Fixos, CicloPassaUmNegaTres) {
  Cerebro c;
  c.Ligar({"", "subagentes"});
  auto ctx = Contexto::Fundo();
  c.ram->RegistrarEdicaoArquivo("s1", "/p/a/x.go");
  // Before any order nothing is denied.
  EXPECT_FALSE(PendenciaPreTool(*c.cb, ctx, "s1", "Bash").first);
  std::string ordem = InstrucaoPosEdicao(*c.cb, ctx, "s1");
  EXPECT_EQ(ordem,
            "ZELVANOR PROTOCOLO: Edição detectada: antes de concluir esta tarefa, acione obrigatoriamente os "
            "subagentes `zelva-reindexador` e `zelva-seguranca` (e `zelva-testador` se houver testes a validar) via "
            "ferramenta Agent/Task. Ainda faltam: zelva-reindexador, zelva-seguranca.");
  EXPECT_EQ(InstrucaoPosEdicao(*c.cb, ctx, "s1"), "");  // level 1 only once
  // The repeated call returned empty and wrote no row, so there is only one protocol injection.
  EXPECT_EQ(Injecoes(c, "protocolo"), 1);

  std::vector<bool> negados;
  // Read and grep are exempt and change nothing. The first Bash is the free call, Edit, Write and
  // Bash are the three denials, and every call after that passes, as does the ninth call below.
  for (std::string tool : {"Read", "grep", "Bash", "Edit", "Write", "Bash", "Bash", "Bash"}) {
    negados.push_back(PendenciaPreTool(*c.cb, ctx, "s1", tool).first);
  }
  EXPECT_EQ(negados, (std::vector<bool>{false, false, false, true, true, true, false, false}));
  auto [neg, msg] = PendenciaPreTool(*c.cb, ctx, "s1", "Bash");
  EXPECT_FALSE(neg);

  // A wide edit later still gets its level-2 order; the counters are not reset.
  c.ram->RegistrarEdicaoArquivo("s1", "/p/b/y.go");
  // The second file is in another folder, so the edit is wide and the level-2 order is still
  // given. NegadosFixos stays at 3, so the next Bash is not denied.
  EXPECT_EQ(InstrucaoPosEdicao(*c.cb, ctx, "s1"),
            "ZELVANOR PROTOCOLO: Edição ampla detectada (2 arquivos): antes de concluir esta tarefa, acione "
            "obrigatoriamente os subagentes `zelva-reindexador`, `zelva-seguranca` e `zelva-testador` via "
            "ferramenta Agent/Task. Ainda faltam: zelva-reindexador, zelva-seguranca, zelva-testador.");
  EXPECT_FALSE(PendenciaPreTool(*c.cb, ctx, "s1", "Bash").first);
}

TEST(Fixos, MensagemDeNegacaoESubagentes) {
  Cerebro c;
  c.Ligar({"", "subagentes"});
  auto ctx = Contexto::Fundo();
  c.ram->RegistrarEdicaoArquivo("s1", "/p/a/x.go");
  // Invoked from the subagent key, zelva-reindexador is credited to s1, leaving only
  // zelva-seguranca missing.
  RegistrarAgenteInvocado(*c.ram, "s1:k", "zelva-reindexador");
  ASSERT_NE(InstrucaoPosEdicao(*c.cb, ctx, "s1"), "");
  // The first call after the order is the free one, and the second is denied with a message naming
  // the one missing type.
  EXPECT_FALSE(PendenciaPreTool(*c.cb, ctx, "s1", "Bash").first);
  EXPECT_EQ(PendenciaPreTool(*c.cb, ctx, "s1", "Bash").second,
            "ZELVANOR PROTOCOLO: houve edição de código e faltam subagentes fixos (zelva-seguranca). Chame AGORA a "
            "ferramenta Agent/Task com subagent_type igual a cada um deles antes de usar Bash.");
  // A subagent's own session is never denied nor ordered.
  c.ram->RegistrarEdicaoArquivo("s1:k", "/p/a/x.go");
  // A key holding ":" is never a main session, so its own edit brings neither an order nor a
  // denial.
  EXPECT_EQ(InstrucaoPosEdicao(*c.cb, ctx, "s1:k"), "");
  EXPECT_FALSE(PendenciaPreTool(*c.cb, ctx, "s1:k", "Bash").first);
  // Once the missing one is invoked, calls pass.
  RegistrarAgenteInvocado(*c.ram, "s1", "zelva-seguranca");
  // With nothing missing the call passes, even though the cap of three denials was not reached.
  EXPECT_FALSE(PendenciaPreTool(*c.cb, ctx, "s1", "Bash").first);
}

TEST(Fixos, DesligadoNadaFaz) {
  Cerebro c;
  // Without "subagentes" in Ligar, an edited main session gets neither an order nor a denial.
  c.Ligar({""});
  c.ram->RegistrarEdicaoArquivo("s1", "/p/a/x.go");
  EXPECT_EQ(InstrucaoPosEdicao(*c.cb, Contexto::Fundo(), "s1"), "");
  EXPECT_FALSE(PendenciaPreTool(*c.cb, Contexto::Fundo(), "s1", "Bash").first);
}

TEST(Turnos, AvisoDoLeitorUmaVez) {
  RAM ram;
  EXPECT_EQ(RegistrarVolta(ram, ""), 0);
  EXPECT_EQ(AvisoLeitor(ram, "s1"), "");  // unknown session
  // Turns 1 to 3 stay at or below kVoltasAviso, so there is no advice; the 4th turn passes the
  // mark, and the advice is never repeated after that.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(RegistrarVolta(ram, "s1"), i);
    EXPECT_EQ(AvisoLeitor(ram, "s1"), "") << i;
  }
  EXPECT_EQ(RegistrarVolta(ram, "s1"), 4);
  EXPECT_EQ(AvisoLeitor(ram, "s1"),
            "ZELVANOR PROTOCOLO: a sessão cresceu (4 voltas, ~0 tokens lidos). A partir de agora delegue toda "
            "leitura exploratória (3+ arquivos desconhecidos, varredura de pasta) ao subagente zelva-leitor (modelo "
            "fraco): ele devolve até 30 linhas com arquivo:linha e preserva o contexto principal. Leitura pontual de "
            "1 arquivo que você vai editar continua direta.");
  EXPECT_EQ(AvisoLeitor(ram, "s1"), "");
  EXPECT_EQ(UsoSessao(ram, "s1"), (std::pair<int64_t, int64_t>{4, 0}));
  // Read tokens alone: 35,001 tokens (140,001 bytes) pass the mark.
  {
    Trava l(ram.mu);
    // 140001 bytes give (140001 + 3) / 4 = 35001 tokens, one over kTokensAviso, with no turns at
    // all. The subagent key gets no advice even with 9 turns.
    ram.novaInteracaoBloqueado("s2").BytesLidos = 140001;
    ram.novaInteracaoBloqueado("s3:x").Voltas = 9;
  }
  EXPECT_NE(AvisoLeitor(ram, "s2").find("(0 voltas, ~35001 tokens lidos)"), std::string::npos);
  EXPECT_EQ(AvisoLeitor(ram, "s3:x"), "");
}

TEST(Turnos, CobrancaUmaVez) {
  RAM ram;
  EXPECT_FALSE(ConsumirCobrancaFixos(ram, ""));
  // The session is not created here, so an unknown one reads false until RegistrarVolta makes it;
  // after that it is true exactly once.
  EXPECT_FALSE(ConsumirCobrancaFixos(ram, "s1"));
  RegistrarVolta(ram, "s1");
  EXPECT_TRUE(ConsumirCobrancaFixos(ram, "s1"));
  EXPECT_FALSE(ConsumirCobrancaFixos(ram, "s1"));
}

}  // namespace
}  // namespace zelva::cerebro
