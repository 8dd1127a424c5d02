// The prompt, stop, subagent, index, paging, guardian, self-test and observer routes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "servico/teste_servico.h"
#include "cerebro/paginacao.h"
#include "cerebro/saida.h"
#include "cerebro/subagentes.h"
#include "cerebro/turnos.h"
#include "cerebro/verificacao.h"
#include "plataforma/texto.h"

namespace zelva::servico::teste {
namespace {

using V = std::vector<std::string>;

// Traces one prompt through three stubs: the board's card recorder, the brain hook whose text
// becomes the reply's context, and the per-session prompt count in the database. Four prompts go
// in: an ordinary one, a blank one, a system-reminder noise one and a bench run. All four reach
// the brain. Only the ordinary and the noise prompts make cards, and only the ordinary and the
// bench prompts are counted.
TEST_F(ApiTeste, PromptContadoRegistradoEContexto) {
  V cards, aoCerebro;
  std::string texto = "mapa do projeto";
  // The card stub joins session and prompt with a colon, so the expected card "l1: faça x " keeps
  // the prompt's own spaces.
  sv->passos.registrarPromptSessao = [&](quadro::Store&, const Contexto&, const std::string&, std::string_view s,
                                        std::string_view p) { cards.push_back(std::string(s) + ":" + std::string(p)); };
  // Each prompt handed to the brain is recorded, and the answer is whatever texto holds at call
  // time. The value "erro" turns the answer into a failure, which is used below.
  sv->passos.processarHookLLM = [&](cerebro::Store&, const Contexto&, std::string_view, std::string_view, bool,
                                    std::string_view p) -> Resultado<std::string> {
    aoCerebro.push_back(std::string(p));
    if (texto == "erro") return Falha("falhou");
    return texto;
  };
  Iniciar();
  // Only the "estado" switch is on. It is turned off near the end to show that the hook is then
  // never reached.
  Ligar({"estado"});
  auto llm = [&](const std::string& corpo) { return Post("/api/cerebro/llm", corpo).corpo; };
  // A context reply is a JSON object followed by a newline. The empty replies below are a bare
  // "{}" with no newline.
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":" faça x "})"), "{\"context\":\"mapa do projeto\"}\n");
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":"  \n"})"), "{\"context\":\"mapa do projeto\"}\n");
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":"<system-reminder>x"})"), "{\"context\":\"mapa do projeto\"}\n");
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":"bancada","bancada":true})"), "{\"context\":\"mapa do projeto\"}\n");
  EXPECT_EQ(Contar("SELECT n FROM prompts_sessao WHERE sessao = 'l1'"), 2) << "blank and noise are not counted";
  // The board skips noise itself; a blank prompt and a bench run make no card.
  EXPECT_EQ(cards, (V{"l1: faça x ", "l1:<system-reminder>x"}));
  EXPECT_EQ(aoCerebro, (V{" faça x ", "  \n", "<system-reminder>x", "bancada"}));
  // A brain answer made only of whitespace counts as no context, so the route answers "{}" instead
  // of a context of blanks.
  texto = " \n";
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":"a"})"), "{}");
  // A failing brain step does not reach the client as an error: the reply is still "{}".
  texto = "erro";
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":"a"})"), "{}");
  // With "estado" off the route stops before the brain hook. Clearing aoCerebro first lets the
  // final check prove that no call was made.
  ASSERT_TRUE(sv->cerebro->Desligar(Contexto::Fundo(), "estado"));
  texto = "x";
  aoCerebro.clear();
  EXPECT_EQ(llm(R"({"session_id":"l1","prompt":"a"})"), "{}");
  EXPECT_TRUE(aoCerebro.empty());
}

// Test double for the four steps the stop route calls. Each step appends a line to chamadas, so a
// test can check both call order and arguments, and each returns the text the test configured.
struct Parada {
  V chamadas;
  std::string verificacao, lembrete, aviso;
  void Instalar(PassosApi& p) {
    // The refusal flag is true only when verificacao is non-empty, so clearing verificacao turns
    // the refusal off.
    p.avaliarFimSessaoHermes = [this](const Contexto&, std::string_view s, std::string_view, const V& alt) {
      chamadas.push_back("verificar " + std::string(s) + " " + texto::Juntar(alt, ","));
      return Decisao{!verificacao.empty(), verificacao};
    };
    p.cobrancaSubagentesFixos = [this](const V& alt, const V& nomes) {
      chamadas.push_back("cobranca " + texto::Juntar(alt, ",") + " " + texto::Juntar(nomes, ","));
      return lembrete;
    };
    // Whatever the file holds, the transcript reader returns the same text, and that text is what
    // the citation check receives.
    p.ultimoTextoAssistente = [this](const std::string& t) {
      chamadas.push_back("transcript " + t);
      return std::string("citei a.go");
    };
    // The boolean shows up as " +simbolos" in the record. The expectations below show that the
    // stop route passes true.
    p.conferirCitacoes = [this](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                std::string_view t, bool simb) {
      chamadas.push_back("citacoes " + std::string(t) + (simb ? " +simbolos" : ""));
      return aviso;
    };
  }
};

TEST_F(ApiTeste, ParadaJuntaMensagensELembraUmaVez) {
  Parada pa;
  pa.Instalar(sv->passos);
  // The session's invoked subagents, and its once-per-session reminder flag, are the brain's.
  cerebro::RegistrarAgenteInvocado(*sv->cerebro->RAM(), "v1", "revisor");
  sv->quadro.reset();  // no turn report here
  Iniciar();
  Ligar({"verificar", "subagentes", "estado"});
  const std::string transcript = (pasta.p / "t.jsonl").string();
  // The transcript has to exist as a file, but its content does not matter because the reader stub
  // replaces the reading.
  EscreverArquivo(transcript, "{}\n");
  pa.verificacao = "teste falhou";
  pa.lembrete = "chame o revisor";
  pa.aviso = "a.go não existe";
  // "../fora.go" is kept as given. The recorded calls show that changed paths reach the reminder
  // and the verification unchanged.
  const std::string corpo = R"({"session_id":"v1","cwd":"/p","changed_paths":["../fora.go","b.go"],"transcript_path":")" +
                            transcript + R"("})";
  auto r = Post("/api/cerebro/verificar", corpo);
  // The parts are joined with "\n" in the order verification, reminder, citation warning, although
  // the steps ran in the opposite order.
  EXPECT_EQ(r.corpo, "{\"action\":\"block\",\"message\":\"teste falhou\\nchame o revisor\\na.go não existe\"}\n");
  // The cheap verdicts are made before the verification; the message keeps their weight.
  EXPECT_EQ(pa.chamadas, (V{"cobranca ../fora.go,b.go revisor", "transcript " + transcript,
                            "citacoes citei a.go +simbolos", "verificar v1 ../fora.go,b.go"}));
  // Refused again for another reason: the reminder is not repeated.
  r = Post("/api/cerebro/verificar", corpo);
  // The second refusal in the same session drops the reminder, because the first refusal already
  // set the once-per-session flag.
  EXPECT_EQ(r.corpo, "{\"action\":\"block\",\"message\":\"teste falhou\\na.go não existe\"}\n");
  // No changed files in the request nor in the session: neither the verification nor
  // the reminder; the citation check still runs.
  pa.chamadas.clear();
  // Session v2 has no changed paths and no recorded edits. Only the transcript and citation steps
  // run, and the citation warning on its own still blocks.
  r = Post("/api/cerebro/verificar", R"({"session_id":"v2","transcript_path":")" + transcript + R"("})");
  EXPECT_EQ(r.corpo, "{\"action\":\"block\",\"message\":\"a.go não existe\"}\n");
  EXPECT_EQ(pa.chamadas, (V{"transcript " + transcript, "citacoes citei a.go +simbolos"}));
  // The session's edited files stand in for an empty list.
  sv->cerebro->RAM()->RegistrarEdicaoArquivo("v3", "/p/c.go");
  pa.chamadas.clear();
  pa.aviso.clear();
  pa.lembrete.clear();
  // This request has no transcript_path, so the transcript and citation steps are skipped, and
  // bancada skips the reminder as well.
  r = Post("/api/cerebro/verificar", R"({"session_id":"v3","bancada":true})");
  EXPECT_EQ(r.corpo, "{\"action\":\"block\",\"message\":\"teste falhou\"}\n");
  EXPECT_EQ(pa.chamadas, (V{"verificar v3 /p/c.go"})) << "a bench run skips the reminder";
  pa.verificacao.clear();
  // When every part is empty the reply is the non-blocking action "" with no trailing newline.
  EXPECT_EQ(Post("/api/cerebro/verificar", R"({"session_id":"v3"})").corpo, R"({"action":""})");
}

// The real quick verification on a Go repository, with a go that never ends or that
// fails at once: one cut by its deadline still leaves the reminder and the citation
// warning to the reply; a failing build comes first, before them.
TEST_F(ApiTeste, ParadaCortadaPeloPrazoAindaLembraECita) {
  Parada pa;
  pa.Instalar(sv->passos);
  std::atomic<int> verificadas{0};
  // Wraps the real verification to count the runs that have returned. The hang-up case below waits
  // on this counter.
  sv->passos.avaliarFimSessaoHermes = [&](const Contexto& ctx, std::string_view s, std::string_view cwd,
                                          const V& alt) {
    auto d = cerebro::AvaliarFimSessaoHermes(ctx, s, cwd, alt);
    ++verificadas;
    return d;
  };
  // The reminder's once-per-session flag lives in the session's memory.
  for (const char* sessao : {"lenta", "quebrada", "desiste"}) {
    cerebro::RegistrarAgenteInvocado(*sv->cerebro->RAM(), sessao, "revisor");
  }
  sv->quadro.reset();
  // limiteParada is the 2 s deadline that cuts the "lenta" case's endless go.
  sv->limiteParada = 2s;
  Iniciar();
  Ligar({"verificar", "subagentes", "estado"});
  const fs::path repo = pasta.p / "repo";
  EscreverArquivo(repo / "go.mod", "module exemplo\n\ngo 1.19\n");
  EscreverArquivo(repo / "a.go", "package exemplo\n\nfunc A() int { return 1 }\n");
  zelva::teste::Repositorio(repo.string());
  zelva::teste::Commitar(repo.string());
  const std::string transcript = (pasta.p / "t.jsonl").string();
  EscreverArquivo(transcript, "{}\n");
  pa.lembrete = "chame o revisor";
  pa.aviso = "a.go não existe";
  // Each case puts a fake go first on PATH. "lenta" sleeps past the deadline, so only the reminder
  // and the warning remain. "quebrada" fails a build at once, so its message opens with the
  // verification failure.
  struct {
    const char* sessao;
    std::string go;
    std::string mensagem;
  } casos[] = {
      {"lenta", "exec sleep 600", "chame o revisor\na.go não existe"},
      {"quebrada", "echo 'a.go:3:1: syntax error'; exit 1",
       "[ZELVA VERIFICAR] Testes rápidos antes de encerrar falharam (tentativa 1/3):\nFalha de compilação em go "
       "build:\n"},
  };
  for (const auto& c : casos) {
    zelva::teste::PastaTemp bin;
    // The fake go is a shell script. owner_all gives it the execute bit it needs to be found and
    // run.
    zelva::teste::Escrever(bin.str() + "/go", "#!/bin/sh\n" + c.go + "\n");
    fs::permissions(bin.str() + "/go", fs::perms::owner_all);
    // The temp folder is put ahead of the inherited PATH, so the lookup for go finds the script
    // first.
    zelva::teste::VariavelTrocada path("PATH", bin.str() + ":" + ::getenv("PATH"));
    auto r = Post("/api/cerebro/verificar", R"({"session_id":")" + std::string(c.sessao) + R"(","cwd":")" +
                                                 repo.string() + R"(","changed_paths":["a.go"],"transcript_path":")" +
                                                 transcript + R"("})");
    auto j = nlohmann::json::parse(r.corpo, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.corpo;
    EXPECT_EQ(j["action"], "block") << c.sessao;
    const std::string msg = j.value("message", "");
    EXPECT_TRUE(msg.starts_with(c.mensagem)) << c.sessao << ": " << msg;
    // The ends_with branch covers "quebrada", whose own text comes before the two lines. The
    // equality branch covers "lenta", whose whole message is exactly the reminder and the warning.
    EXPECT_TRUE(msg.ends_with("\nchame o revisor\na.go não existe") || msg == c.mensagem) << c.sessao << ": " << msg;
  }
  // Refusals are counted per session. The cut run adds none; the build failure adds one, which
  // matches "tentativa 1/3" in its message.
  EXPECT_EQ(cerebro::RecusasVerificar("lenta"), 0) << "a verification cut by its deadline refuses nothing";
  EXPECT_EQ(cerebro::RecusasVerificar("quebrada"), 1);

  // A client that hangs up during the verification does not spend the reminder: the
  // next stop of the session still gets it.
  zelva::teste::PastaTemp bin;
  zelva::teste::Escrever(bin.str() + "/go", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(bin.str() + "/go", fs::perms::owner_all);
  zelva::teste::VariavelTrocada path("PATH", bin.str() + ":" + ::getenv("PATH"));
  const std::string corpo = R"({"session_id":"desiste","cwd":")" + repo.string() +
                            R"(","changed_paths":["a.go"],"transcript_path":")" + transcript + R"("})";
  http::PedidoCliente p;
  p.metodo = "POST";
  p.url = base + "/api/cerebro/verificar";
  p.corpo = corpo;
  p.cabecalhos.emplace_back("Authorization", Auth());
  const int antes = verificadas;
  // The client gives up after 300 ms while the fake go is still sleeping, so the request fails on
  // the client side.
  EXPECT_FALSE(http::Requisitar(p, std::chrono::steady_clock::now() + 300ms));
  // Waits until the server's verification of the abandoned request has returned, so that the next
  // request does not overlap it.
  ASSERT_TRUE(zelva::teste::EsperarAte([&] { return verificadas > antes; }));
  auto j = nlohmann::json::parse(Post("/api/cerebro/verificar", corpo).corpo, nullptr, false);
  // The reminder is delivered here because the abandoned reply never reached the client. This run
  // is cut by the deadline again, so only the reminder and the warning are left.
  EXPECT_EQ(j.value("message", ""), "chame o revisor\na.go não existe");
}

// Uses a named pipe as the transcript path. Reading it would block with no writer, so the route
// has to reject it by file type before opening it.
TEST_F(ApiTeste, ParadaNaoLeFIFO) {
  Parada pa;
  pa.Instalar(sv->passos);
  pa.aviso = "aviso";
  Iniciar();
  Ligar({"estado"});
  const std::string fifo = (pasta.p / "fifo.jsonl").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = Post("/api/cerebro/verificar", R"({"session_id":"f1","transcript_path":")" + fifo + R"("})");
  // No step runs, not even the citation check whose warning is set, so the reply is the empty
  // action.
  EXPECT_EQ(r.corpo, R"({"action":""})");
  EXPECT_TRUE(pa.chamadas.empty()) << "a FIFO is never read as a transcript";
  // EhArquivoRegular is false for a FIFO, a directory and a device file alike.
  EXPECT_FALSE(api::EhArquivoRegular(fifo));
  EXPECT_FALSE(api::EhArquivoRegular(pasta.p.string()));
  EXPECT_FALSE(api::EhArquivoRegular("/dev/zero"));
}

TEST_F(ApiTeste, ClienteQueDesisteParaAVerificacao) {
  std::promise<bool> cancelada;
  std::atomic<bool> entrou{false};
  // The stub blocks until its request context is done, then reports through the promise whether
  // that happened before EsperarAte gave up.
  sv->passos.avaliarFimSessaoHermes = [&](const Contexto& ctx, std::string_view, std::string_view, const V&) {
    entrou = true;
    cancelada.set_value(zelva::teste::EsperarAte([&] { return ctx.Feito(); }));
    // This refusal comes after cancellation and is never seen, because the client has already hung
    // up.
    return Decisao{true, "tarde demais"};
  };
  auto fut = cancelada.get_future();
  Iniciar();
  Ligar({"verificar"});
  const std::string corpo = R"({"session_id":"h1","changed_paths":["a.go"]})";
  // As the hook client does at the end of its 1.5 s budget: send, wait, hang up.
  http::PedidoCliente p;
  p.metodo = "POST";
  p.url = base + "/api/cerebro/verificar";
  p.corpo = corpo;
  p.cabecalhos.emplace_back("Authorization", Auth());
  auto r = http::Requisitar(p, std::chrono::steady_clock::now() + 300ms);
  EXPECT_FALSE(r);
  // The wait is twice the generous deadline, which leaves room for the stub's own EsperarAte to
  // finish first.
  ASSERT_EQ(fut.wait_for(2 * zelva::teste::kPrazoFolgado), std::future_status::ready);
  EXPECT_TRUE(entrou);
  EXPECT_TRUE(fut.get()) << "the verification saw its request end";
}

// Candidate transcript paths for a session, in this order: the explicit path, then the folder
// derived from cwd, then each folder under projects in name order. The plain file "arquivo" is not
// treated as a folder.
TEST(Transcript, Candidatos) {
  PastaApi h;
  fs::create_directories(h.p / ".claude" / "projects" / "b");
  fs::create_directories(h.p / ".claude" / "projects" / "a");
  std::ofstream(h.p / ".claude" / "projects" / "arquivo") << "x";
  const std::string pr = (h.p / ".claude" / "projects").string();
  const std::string home = h.p.string();
  struct Caso {
    std::string sessao, transcript, cwd;
    V esperado;
  };
  // Worked example: cwd "/w/x" becomes the folder "-w-x", with each "/" turned into "-".
  // "s1.jsonl" is looked for there and then in "a" and "b", in sorted order even though "b" was
  // created first. The derived folder is listed although it does not exist.
  const std::vector<Caso> casos = {
      {"s1", "/t.jsonl", "/w/x", {"/t.jsonl", pr + "/-w-x/s1.jsonl", pr + "/a/s1.jsonl", pr + "/b/s1.jsonl"}},
      {"s1", "", "", {pr + "/a/s1.jsonl", pr + "/b/s1.jsonl"}},
      {"../../etc/passwd", "/t.jsonl", "/w", {"/t.jsonl"}},
      {"..", "", "/w", {}},
      {"a/b", "", "/w", {}},
      {"", "", "/w", {}},
      {"*", "", "", {pr + "/a/*.jsonl", pr + "/b/*.jsonl"}},  // a literal name, never a pattern
      {"s1", "", "..", {pr + "/a/s1.jsonl", pr + "/b/s1.jsonl"}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(api::CandidatosTranscript(home, c.sessao, c.transcript, c.cwd), c.esperado) << c.sessao;
  }
}

TEST_F(ApiTeste, RelatorioDoTurnoPelaSessaoDoPai) {
  PastaApi home;
  // HOME is pointed at a temp folder so that the route's search under its projects tree finds only
  // the file written here.
  const char* antigo = std::getenv("HOME");
  const std::string guardado = antigo ? antigo : "";
  ::setenv("HOME", home.p.c_str(), 1);
  // The report is a markdown heading followed by a table. The title stored is the heading text
  // without "# ".
  const std::string relatorio =
      "# Entrega\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n| 1 | a | sim | sim | x | - |\n\n";
  nlohmann::json linha = {{"type", "assistant"},
                          {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", relatorio}}}}}}};
  // The parent session's transcript, in the cwd's project folder: the only one there is.
  EscreverArquivo(home.p / ".claude" / "projects" / "-w" / "pai.jsonl", linha.dump() + "\n");
  Iniciar();
  // The file is named after the part of the session id before the colon, so a stored report proves
  // that the lookup used the parent session.
  auto r = Post("/api/cerebro/verificar", R"({"session_id":"pai:agente7","cwd":"/w"})");
  ::setenv("HOME", guardado.c_str(), 1);
  EXPECT_EQ(r.corpo, R"({"action":""})");
  std::string titulo, conteudo;
  auto st = sv->db->Consultar(Contexto::Fundo(), "SELECT titulo, texto FROM quadro_relatorios", {},
                              [&](const db::Stmt& l) {
                                titulo = l.Texto(0);
                                conteudo = l.Texto(1);
                              });
  ASSERT_TRUE(st) << st.error().Mensagem();
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM quadro_relatorios"), 1) << "a subagent's stop reads its parent's transcript";
  EXPECT_EQ(titulo, "Entrega");
  // The board lays the report out its own way; nothing was added after its table.
  EXPECT_TRUE(conteudo.ends_with("| 1 | a | sim | sim | x | - |\n")) << "no subagent names: the text as it came";
  EXPECT_EQ(conteudo.find("Subagentes da execução"), std::string::npos) << conteudo;
}

TEST_F(ApiTeste, Subagentes) {
  sv->passos.gerarContextoSubagente = [&](cerebro::Store&, const Contexto&, std::string_view, std::string_view cwd,
                                          std::string_view o) { return std::string(cwd) + ":" + std::string(o); };
  Iniciar();
  auto& ram = *sv->cerebro->RAM();
  const std::string corpo = R"({"session_id":"sa1","cwd":"/w","agent_id":"ag1","agent_type":"leitor"})";
  // With the switch off, the route still records the agent type as invoked and adds an activity
  // row, but answers with an empty context and no trailing newline.
  EXPECT_EQ(Post("/api/cerebro/subagentes", corpo).corpo, R"({"context":""})");
  EXPECT_EQ(cerebro::AgentesInvocados(ram, "sa1"), (V{"leitor"}));
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM atividade WHERE agente_id = 'ag1'"), 1);
  Ligar({"subagentes"});
  // The goal the gate queued for this call, taken first in, first out.
  cerebro::EmpilharObjetivoSubagente(ram, "sa1", "meta");
  EXPECT_EQ(Post("/api/cerebro/subagentes", corpo).corpo, "{\"context\":\"/w:meta\"}\n");
  // Ending an agent that never started answers ok and writes no activity row for it.
  EXPECT_EQ(Post("/api/cerebro/subagentes/fim", R"({"session_id":"sa1","agent_id":"ag2"})").corpo, R"({"ok":true})");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM atividade WHERE agente_id = 'ag2'"), 0);
  EXPECT_EQ(Post("/api/cerebro/subagentes/fim", corpo).corpo, R"({"ok":true})");
}

TEST_F(ApiTeste, RetornoIndiceGuardiaoAutoteste) {
  std::string validacao, aviso, leitor, ordem, citacao;
  std::vector<std::string> passes;
  PassosApi& p = sv->passos;
  // The summary stub pads its text with spaces. On its own it comes back untouched. Joined with a
  // validation line, the result loses its leading space but keeps the one before the newline.
  p.resumoRetornoSubagente = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view raiz,
                                int64_t d) { return " resumo " + std::string(raiz) + " " + std::to_string(d) + " "; };
  p.validarRetornoSubagente = [&](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                  std::string_view, int64_t) { return validacao; };
  p.conferirIndice = [&](cerebro::Store&, const Contexto&, std::string_view, std::string_view) { return aviso; };
  p.avisoLeitorSessao = [&](cerebro::Store&, const Contexto&, std::string_view) { return leitor; };
  p.conferirCitacoes = [&](cerebro::Store&, const Contexto&, std::string_view, std::string_view, std::string_view,
                           bool) { return citacao; };
  p.instrucaoPosEdicao = [&](cerebro::Store&, const Contexto&, std::string_view) { return ordem; };
  p.autoTesteDetalhado = [](const Contexto&, std::string_view a) {
    return cerebro::AutoTeste{"ok " + std::string(a), "/w/pkg", true};
  };
  p.registrarAutoTestePass = [&](cerebro::Store&, std::string_view s, std::string_view d) {
    passes.push_back(std::string(s) + " " + std::string(d));
  };
  // The brain's root of a working folder below a module: the module's folder.
  PastaApi mod;
  EscreverArquivo(mod.p / "go.mod", "module m\n");
  fs::create_directories(mod.p / "sub");
  const std::string raiz = mod.p.string();
  Iniciar();
  const std::string ret = R"({"session_id":"r1","cwd":")" + raiz + R"(/sub","desde_ts":42})";
  EXPECT_EQ(Post("/api/cerebro/subagentes/retorno", ret).corpo, "{\"context\":\" resumo " + raiz + " 42 \"}\n");
  validacao = "[VALIDAÇÃO] ok";
  EXPECT_EQ(Post("/api/cerebro/subagentes/retorno", ret).corpo,
            "{\"context\":\"resumo " + raiz + " 42 \\n[VALIDAÇÃO] ok\"}\n");

  leitor = "use o leitor";
  // The index route alone returns the reader text. When an index warning is also set, the warning
  // comes first, joined by a newline.
  EXPECT_EQ(Post("/api/cerebro/indice", ret).corpo, "{\"context\":\"use o leitor\"}\n");
  aviso = "[ÍNDICE/COMPARADOR] reindexado: a.go";
  EXPECT_EQ(Post("/api/cerebro/indice", ret).corpo,
            "{\"context\":\"[ÍNDICE/COMPARADOR] reindexado: a.go\\nuse o leitor\"}\n");

  // Before "estado" is on, the self-test answers an empty context instead of the stub's "ok ..."
  // text.
  EXPECT_EQ(Post("/api/cerebro/autoteste", R"({"arquivo":"/w/pkg/a.go"})").corpo, "{\"context\":\"\"}\n")
      << "self-test switch off";
  const std::string g = R"({"session_id":"r1","texto":"t","edicao":true})";
  // With "estado" off, the guardian answers with both fields empty.
  EXPECT_EQ(Post("/api/cerebro/guardiao", g).corpo, "{\"context\":\"\",\"ordem\":\"\"}\n") << "state switch off";
  Ligar({"estado"});
  ordem = "chame os fixos";
  // With edicao true, the post-edit order appears both in the context and in its own "ordem"
  // field.
  EXPECT_EQ(Post("/api/cerebro/guardiao", g).corpo, "{\"context\":\"chame os fixos\",\"ordem\":\"chame os fixos\"}\n");
  citacao = "x.go não existe";
  EXPECT_EQ(Post("/api/cerebro/guardiao", g).corpo,
            "{\"context\":\"chame os fixos\\nx.go não existe\",\"ordem\":\"chame os fixos\"}\n");
  // Without edicao the order is left out, and only the citation warning remains in the context.
  EXPECT_EQ(Post("/api/cerebro/guardiao", R"({"session_id":"r1","texto":"t"})").corpo,
            "{\"context\":\"x.go não existe\",\"ordem\":\"\"}\n");

  // The self-test runs with the state switch on (guardian checks above turned it on).
  EXPECT_EQ(Post("/api/cerebro/autoteste", R"({"arquivo":"/w/pkg/a.go"})").corpo,
            "{\"context\":\"ok /w/pkg/a.go\"}\n");
  // A self-test with no session_id records no pass. With r1 a pass is recorded under the folder
  // "/w/pkg" from the AutoTeste result.
  EXPECT_TRUE(passes.empty()) << "no session: no pass recorded";
  Post("/api/cerebro/autoteste", R"({"arquivo":"/w/pkg/a.go","session_id":"r1"})");
  EXPECT_EQ(passes, (V{"r1 /w/pkg"}));
}

TEST_F(ApiTeste, Paginar) {
  std::vector<std::string> editados;
  bool doCerebro = false;  // the brain's own paging test from the second half on
  // Until doCerebro is set, the stub records whether the target read was edited and pages any
  // output longer than 10 bytes.
  sv->passos.devePaginar = [&](std::string_view t, const nlohmann::json& e, std::string_view saida, bool ed) {
    if (doCerebro) return cerebro::DevePaginar(t, e, saida, ed);
    editados.push_back(ed ? "editado" : "não");
    return saida.size() > 10;
  };
  Iniciar();
  const std::string leitura = R"({"session_id":"pg","tool_name":"Read","cwd":"/w","result":"curto","args":{"path":")";
  // With the switch off the stub is never called, so nothing is recorded in editados yet.
  EXPECT_EQ(Post("/api/cerebro/paginar", leitura + "x\"}}").corpo, R"({"modificado":false})") << "switch off";
  Ligar({"paginacao"});
  sv->cerebro->RAM()->RegistrarEdicaoArquivo("pg", "/w/x");
  // All four spellings resolve against cwd "/w" to "/w/x", the file edited in session pg, so each
  // one is flagged as edited. "y" is not.
  for (std::string alvo : {"x", "./x", "a/../x", "/w/./x"}) {
    Post("/api/cerebro/paginar", leitura + alvo + "\"}}");
  }
  Post("/api/cerebro/paginar", leitura + "y\"}}");
  EXPECT_EQ(editados, (V{"editado", "editado", "editado", "editado", "não"}));
  // "ok a\nok b\nok c" is 12 bytes, so it is paged. A passing go test becomes a one-line summary
  // with no "uri", and its three "ok" lines count as three packages.
  EXPECT_EQ(Post("/api/cerebro/paginar",
                 R"({"session_id":"pg","tool_name":"Bash","result":"ok a\nok b\nok c","args":{"command":"go test ./..."}})")
                .corpo,
            "{\"modificado\":true,\"resumo\":\"go test: ok, 3 pacotes passaram\"}\n");
  // A paged output is stored and summarised under its reference, its target the command.
  auto pg = jsongo::Analisar(
      Post("/api/cerebro/paginar",
           R"({"session_id":"pg","tool_name":"Bash","result":"FAIL muito longo","args":{"command":"go vet"}})")
          .corpo);
  ASSERT_TRUE(pg && pg->is_object());
  EXPECT_EQ((*pg)["modificado"], true);
  const std::string ref = pg->value("uri", "");
  EXPECT_TRUE(ref.starts_with("mem://")) << ref;
  EXPECT_EQ(pg->value("resumo", ""), cerebro::ResumirResultado("Bash", "go vet", "FAIL muito longo", ref));
  // "curto" is 5 bytes, under the stub's threshold, so it is left unchanged.
  EXPECT_EQ(Post("/api/cerebro/paginar", R"({"session_id":"pg","tool_name":"Bash","result":"curto"})").corpo,
            R"({"modificado":false})");
  // With the brain's own paging: a passing run is one line, a long failing output is
  // stored and summarised under its reference.
  doCerebro = true;
  // Under the brain's own rule, the two "ok" lines count as 2 packages and the closing "PASS" line
  // is not counted.
  EXPECT_EQ(Post("/api/cerebro/paginar",
                 R"({"session_id":"pg","tool_name":"Bash","result":"ok  a/b\t0.1s\nok  a/c\t0.2s\nPASS\n","args":{"command":"go test ./..."}})")
                .corpo,
            "{\"modificado\":true,\"resumo\":\"go test: ok, 2 pacotes passaram\"}\n");
  std::string longo;
  for (int i = 0; i < 300; i++) longo += "linha " + std::to_string(i) + (i == 150 ? " ERROR falhou" : "") + "\\n";
  auto r = Post("/api/cerebro/paginar", R"({"session_id":"pg","tool_name":"Bash","result":")" + longo +
                                            R"(","args":{"command":"./rodar.sh"}})");
  auto j = jsongo::Analisar(r.corpo);
  ASSERT_TRUE(j) << r.corpo;
  EXPECT_EQ((*j)["modificado"], true);
  const std::string uri = (*j)["uri"].get<std::string>();
  EXPECT_TRUE(uri.starts_with("mem://")) << r.corpo;
  // The summary of a stored output must mention its own reference.
  EXPECT_NE((*j)["resumo"].get<std::string>().find(uri), std::string::npos);
}

TEST_F(ApiTeste, ObservarSemTipoNaoTocaOCerebro) {
  Iniciar();
  Ligar({"ram"});
  // An empty tipo is rejected with status 500 before anything reaches the memory, so the
  // interaction count stays 0.
  auto r = Post("/api/observar", R"({"tipo":"","sessao":"o1","item":"Read"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.corpo, "observador: tipo obrigatório\n");
  EXPECT_EQ(sv->cerebro->RAM()->Estado().Interacoes, 0);
  r = Post("/api/observar", R"({"tipo":"outro","sessao":"o1"})");
  EXPECT_EQ(r.status, 500);
  // An unknown tipo is also rejected with 500, and the error quotes the value received.
  EXPECT_EQ(r.corpo, "observador: tipo inválido \"outro\"\n");
}

TEST_F(ApiTeste, ObservarSemObservadorAlimentaOCerebro) {
  V vinculos;
  sv->passos.vincularSessao = [&](cerebro::Store&, const Contexto&, std::string_view cwd, std::string_view s,
                                  int64_t ts) {
    vinculos.push_back(std::string(cwd) + " " + std::string(s) + " " + std::to_string(ts));
  };
  // With no observer, events go straight to the brain.
  sv->observador.reset();
  Iniciar();
  Ligar({"ram"});
  EXPECT_EQ(Post("/api/observar", R"({"tipo":"comando","sessao":"o2","cwd":"/w","ts":9,"comando":"ls"})").corpo,
            R"({"ok":true})");
  EXPECT_EQ(Post("/api/observar", R"({"tipo":"comando","sessao":"o2","comando":"ls"})").corpo, R"({"ok":true})");
  EXPECT_EQ(Post("/api/observar", R"({"tipo":"comando","cwd":"/w","comando":"ls"})").corpo, R"({"ok":true})");
  // Only the first event carries both cwd and session, so it alone links the session, with its ts
  // of 9 passed through.
  EXPECT_EQ(vinculos, (V{"/w o2 9"}));
  EXPECT_EQ(sv->cerebro->RAM()->Estado().Interacoes, 1) << "the events of o2 reached the memory";
}

}  // namespace
}  // namespace zelva::servico::teste
