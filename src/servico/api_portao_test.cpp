// The pre-tool gate: the order of its steps and the main road of a refused re-read.
#include <gtest/gtest.h>

#include "servico/teste_servico.h"
#include "cerebro/leitura_mensagem.h"
#include "cerebro/subagentes.h"
#include "cerebro/turnos.h"

namespace zelva::servico::teste {
namespace {

// The gate's deciding steps and its briefing replaced by recorders that log each call.
struct Registro {
  // Each recorder appends "<step> <arguments>" here in call order, so a test can compare the exact
  // sequence and show that later steps never ran.
  std::vector<std::string> passos;
  // A recorder refuses only when this holds its own step name; for example "gotest" lets pendencia
  // and revarredura pass and refuses at the third step.
  std::string recusar;  // the step that refuses ("" none)
  // The text the briefing recorder returns; the last test shows that an empty value makes the gate
  // leave the call unchanged.
  std::string briefing;

  // The lambdas capture this, so the Registro must outlive every call the service makes through
  // them; as a fixture member it lives for the whole test.
  void Instalar(PassosApi& p) {
    p.pendenciaPreTool = [this](cerebro::Store&, const Contexto&, std::string_view s, std::string_view t) {
      passos.push_back("pendencia " + std::string(s) + " " + std::string(t));
      // The message is only seen when the step refuses; the tests read it back in the block body.
      return Decisao{recusar == "pendencia", "pendente"};
    };
    // The session argument is ignored; only the command text and the working directory are logged,
    // which lets tests check that cwd reaches the bar.
    p.avaliarRevarredura = [this](cerebro::Store&, const Contexto&, std::string_view, std::string_view c,
                                  std::string_view cwd) {
      passos.push_back("revarredura " + std::string(c) + " " + std::string(cwd));
      return Decisao{recusar == "revarredura", "revarrido"};
    };
    p.avaliarGoTestRepetido = [this](cerebro::Store&, const Contexto&, std::string_view, std::string_view c,
                                     std::string_view) {
      passos.push_back("gotest " + std::string(c));
      return Decisao{recusar == "gotest", "[AUTO-TESTE JÁ VALIDADO]"};
    };
    p.gerarContextoSubagente = [this](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                      std::string_view o) {
      passos.push_back("briefing " + std::string(o));
      return briefing;
    };
  }
};

class Portao : public ApiTeste {
 protected:
  Registro reg;
  // The recorders are installed after the base SetUp, because sv only exists from then on; each
  // test then calls Iniciar itself.
  void SetUp() override {
    ApiTeste::SetUp();
    reg.Instalar(sv->passos);
  }
  // Reads from the brain's RAM the subagent types recorded for one session.
  std::vector<std::string> Invocados(std::string_view sessao) {
    return cerebro::AgentesInvocados(*sv->cerebro->RAM(), sessao);
  }
  // A refusal is still HTTP 200; whether the call is blocked is only visible in the body.
  std::string Pre(const std::string& corpo) {
    auto r = Post("/api/cerebro/pre", corpo);
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.corpo;
  }
};

TEST_F(Portao, SemCerebroDeixaPassar) {
  // With the brain removed before start, the gate answers an empty action and none of the recorded
  // steps runs.
  sv->cerebro.reset();
  Iniciar();
  EXPECT_EQ(Pre(R"({"tool_name":"Read","session_id":"s"})"), R"({"action":""})");
  EXPECT_TRUE(reg.passos.empty());
}

TEST_F(Portao, PendenciaDecideAntesDeTudo) {
  Iniciar();
  Ligar({"ram", "relido", "loops", "subagentes"});
  reg.recusar = "pendencia";
  // Bodies that refuse or modify end with a newline, while the plain pass answer has none; every
  // expectation in this file keeps that difference.
  EXPECT_EQ(Pre(R"({"tool_name":"Agent","session_id":"p1","tool_input":{"subagent_type":"leitor"}})"),
            "{\"action\":\"block\",\"message\":\"pendente\"}\n");
  EXPECT_EQ(reg.passos, (std::vector<std::string>{"pendencia p1 Agent"})) << "nothing later ran";
  EXPECT_TRUE(Invocados("p1").empty()) << "the refused call was not recorded";
  // No session reached the loop watcher, which shows the duty check refuses before the watcher
  // sees the call.
  EXPECT_EQ(sv->cerebro->Vigia()->Sessoes(), 0u);
}

TEST_F(Portao, VigiaDeLoopsCortaENaoContaSubagente) {
  Iniciar();
  Ligar({"loops", "subagentes"});
  const std::string bash = R"({"tool_name":"Bash","session_id":"v1","cwd":"/p","tool_input":{"command":"make x"}})";
  EXPECT_EQ(Pre(bash), R"({"action":""})");
  EXPECT_EQ(Pre(bash), R"({"action":""})");
  // The first two identical calls pass; clearing here leaves only the third call's steps to
  // compare.
  reg.passos.clear();
  std::string r = Pre(bash);
  EXPECT_TRUE(r.starts_with("{\"action\":\"block\",\"message\":\"")) << r;
  // The duty check runs before the watcher, and the watcher's cut stops both shell bars.
  EXPECT_EQ(reg.passos, (std::vector<std::string>{"pendencia v1 Bash"})) << "the bars after it untouched";
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = 'loop_cortado' AND sessao = 'v1'"), 1);
  // The next identical call trips the watcher's breaker and passes on to the bars.
  reg.passos.clear();
  EXPECT_EQ(Pre(bash), R"({"action":""})");
  // Once the breaker trips, the full order shows: duty check, re-scan bar, then the repeated-test
  // bar.
  EXPECT_EQ(reg.passos, (std::vector<std::string>{"pendencia v1 Bash", "revarredura make x /p", "gotest make x"}));
}

TEST_F(Portao, BarrasDoShellEmOrdem) {
  Iniciar();
  // Only "relido" is switched on, yet both shell bars run, and the tool name "terminal" is treated
  // as a shell call.
  Ligar({"relido"});
  reg.recusar = "revarredura";
  const std::string cmd = R"({"tool_name":"terminal","session_id":"b1","cwd":"/p","tool_input":{"command":"grep x a.log"}})";
  EXPECT_EQ(Pre(cmd), "{\"action\":\"block\",\"message\":\"revarrido\"}\n");
  // back() is used because the duty check was logged first.
  EXPECT_EQ(reg.passos.back(), "revarredura grep x a.log /p");
  reg.recusar = "gotest";
  reg.passos.clear();
  EXPECT_EQ(Pre(cmd), "{\"action\":\"block\",\"message\":\"[AUTO-TESTE JÁ VALIDADO]\"}\n");
  // Three entries: duty check, re-scan (passed this time), and the refusing test bar.
  EXPECT_EQ(reg.passos.size(), 3u);
  // Other tools, and shell calls without a command text, skip both bars.
  reg.passos.clear();
  EXPECT_EQ(Pre(R"({"tool_name":"Bash","session_id":"b1","tool_input":{"command":""}})"), R"({"action":""})");
  EXPECT_EQ(Pre(R"({"tool_name":"Bash","session_id":"b1","tool_input":{"command":7}})"), R"({"action":""})");
  EXPECT_EQ(Pre(R"({"tool_name":"Grep","session_id":"b1","tool_input":{"command":"grep x"}})"), R"({"action":""})");
  // The three calls each logged only the duty check, so the count is still 3 after the clear.
  EXPECT_EQ(reg.passos.size(), 3u) << "only the duty check ran";
}

TEST_F(Portao, AgenteRegistradoMesmoDesligadoEObjetivoSoLigado) {
  Iniciar();
  Ligar({"loops"});
  const std::string agente =
      R"({"tool_name":"Agent","session_id":"a1","tool_input":{"subagent_type":"leitor","description":"d","prompt":"p"}})";
  auto& ram = *sv->cerebro->RAM();
  // With "subagentes" off, only the duty check runs, yet the invoked type is still recorded.
  EXPECT_EQ(Pre(agente), R"({"action":""})");
  EXPECT_EQ(reg.passos, (std::vector<std::string>{"pendencia a1 Agent"}));
  EXPECT_EQ(Invocados("a1"), (std::vector<std::string>{"leitor"}));
  EXPECT_EQ(cerebro::DesempilharObjetivoSubagente(ram, "a1"), "") << "switch off: no goal queued";
  EXPECT_EQ(sv->cerebro->Vigia()->Sessoes(), 0u) << "an Agent call is never shown to the loop watcher";
  Ligar({"subagentes"});
  reg.passos.clear();
  // "Task" counts as an agent call, and " Revisor " is stored as "revisor": trimmed and
  // lowercased.
  EXPECT_EQ(Pre(R"({"tool_name":"Task","session_id":"a1","tool_input":{"subagent_type":" Revisor ","description":"d","prompt":"p"}})"),
            R"({"action":""})");
  EXPECT_EQ(reg.passos, (std::vector<std::string>{"pendencia a1 Task"}));
  EXPECT_EQ(Invocados("a1"), (std::vector<std::string>{"leitor", "revisor"}));
  EXPECT_EQ(cerebro::DesempilharObjetivoSubagente(ram, "a1"), "d") << "the description first";
  EXPECT_EQ(Pre(R"({"tool_name":"Agent","session_id":"a1","tool_input":{"subagent_type":"leitor","prompt":"só o prompt"}})"),
            R"({"action":""})");
  EXPECT_EQ(cerebro::DesempilharObjetivoSubagente(ram, "a1"), "só o prompt") << "then the prompt";
}

TEST_F(Portao, BriefingDoSubagente) {
  Iniciar();
  reg.briefing = "<contexto>";
  // This input is used twice: with the switch off here, and with an empty briefing at the end;
  // both times the gate must pass it unchanged.
  const std::string semChave = R"({"tool_name":"subagent","session_id":"d1","cwd":"/p","tool_input":{"x":1.0,"y":[1,{"z":"a"}]}})";
  // Switch off: nothing.
  EXPECT_EQ(Pre(semChave), R"({"action":""})");
  Ligar({"subagentes"});
  struct Caso {
    std::string nome, entrada, esperado;
  };
  const std::vector<Caso> casos = {
      // The goal from task, the briefing into prompt.
      {"task e prompt", R"({"task":"tarefa","prompt":"faça"})",
       R"({"action":"modify","input":{"prompt":"faça\n\n\u003ccontexto\u003e","task":"tarefa"}})"},
      {"sem chave", R"({"x":1.0,"y":[1,{"z":"a"}]})",
       R"({"action":"modify","input":{"task":"\u003ccontexto\u003e","x":1,"y":[1,{"z":"a"}]}})"},
      {"instruction vazia", R"({"instruction":"","task":7})",
       R"({"action":"modify","input":{"instruction":"\u003ccontexto\u003e","task":7}})"},
      {"prompt nulo", R"({"prompt":null})", R"({"action":"modify","input":{"prompt":"\u003ccontexto\u003e"}})"},
      {"sem entrada", "null", R"({"action":"modify","input":{"task":"\u003ccontexto\u003e"}})"},
  };
  // Each case's input becomes the tool_input of a delegate_task call, and the expected body
  // carries the trailing newline of a modify answer.
  for (const auto& c : casos) {
    EXPECT_EQ(Pre(R"({"tool_name":"delegate_task","session_id":"d1","tool_input":)" + c.entrada + "}"),
              c.esperado + "\n")
        << c.nome;
  }
  reg.passos.clear();
  Pre(R"({"tool_name":"delegate_task","session_id":"d1","tool_input":{"task":"","prompt":"p","instruction":"i"}})");
  // Entry 0 is the duty check and entry 1 is the briefing; the empty task is skipped, so the goal
  // passed on is "p".
  EXPECT_EQ(reg.passos[1], "briefing p") << "the first non-empty of task, prompt, instruction";
  // The agent's own instruction that is not text is never overwritten.
  for (std::string v : {R"({"a":1})", "[1]", "3", "true"}) {
    // A prompt that is an object, list, number or boolean makes the gate pass the call as it is.
    EXPECT_EQ(Pre(R"({"tool_name":"subagent","session_id":"d1","tool_input":{"prompt":)" + v + "}}"),
              R"({"action":""})")
        << v;
  }
  // The deepest input the reader accepts is copied and encoded without recursion.
  const std::string fundo = std::string(9998, '[') + std::string(9998, ']');
  // The nested brackets must come back byte for byte inside the modified input.
  EXPECT_EQ(Pre(R"({"tool_name":"subagent","session_id":"d1","tool_input":{"prompt":"p","x":)" + fundo + "}}"),
            R"({"action":"modify","input":{"prompt":"p\n\n\u003ccontexto\u003e","x":)" + fundo + "}}\n");
  // An empty briefing decides nothing.
  reg.briefing.clear();
  EXPECT_EQ(Pre(semChave), R"({"action":""})");
}

TEST_F(Portao, LeituraSemCaminhoPassa) {
  Iniciar();
  Ligar({"ram", "relido", "loops"});
  // A non-text path and a missing tool_input both let a Read through.
  EXPECT_EQ(Pre(R"({"tool_name":"Read","session_id":"r0","tool_input":{"path":3}})"), R"({"action":""})");
  EXPECT_EQ(Pre(R"({"tool_name":"Read","session_id":"r0"})"), R"({"action":""})");
}

// The main road in-process: the observer stores a read, the gate refuses its repeat
// once with the barrier's message, lets the retry through and trips the breaker.
TEST_F(Portao, ReleituraRecusadaUmaVez) {
  Iniciar();
  Ligar({"ram", "relido", "loops"});
  // A real file is written so the observer can store its content and skeleton for the later
  // refusal message.
  const std::string arq = (pasta.p / "src" / "a.go").string();
  EscreverArquivo(arq, "package a\n\nfunc A() int { return 1 }\n");
  auto r = Post("/api/observar", R"({"tipo":"leitura","cli":"claude","sessao":"m1","item":"Read","estado":"ok","arquivo":")" +
                                     arq + R"(","cwd":")" + pasta.p.string() + R"("})");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo, R"({"ok":true})");
  // The gate call gives a path relative to cwd "src", while the observer stored the absolute path;
  // the refusal shows the gate resolves it against cwd to the same file.
  const std::string pre = R"({"tool_name":"Read","session_id":"m1","cwd":")" + (pasta.p / "src").string() +
                          R"(","tool_input":{"file_path":"a.go"}})";
  auto pag = sv->cerebro->RAM()->Consultar("m1", arq, "");
  ASSERT_TRUE(pag.JaLido);
  // The expected message is built with the same formatter from the stored page, so the test does
  // not hard-code its text.
  const std::string msg = cerebro::FormatarMensagemBloqueio(arq, "", pag.Chamada, pag.Linhas, pag.Esqueleto);
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("action", "block").Adicionar("message", msg);
  EXPECT_EQ(Pre(pre), *jsongo::Codificar(o) + "\n");
  // The same read right after the refusal passes, and the two counts below show one refusal and
  // one breaker trip recorded.
  EXPECT_EQ(Pre(pre), R"({"action":""})");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = 'bloqueio' AND sessao = 'm1'"), 1);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = 'disjuntor' AND sessao = 'm1'"), 1);
}

}  // namespace
}  // namespace zelva::servico::teste
