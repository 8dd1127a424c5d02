/*
 * Tests the hook clients end to end against Substituto, a scripted local server that answers each
 * route with a set reply and records every request it gets. Pure helpers are checked with tables
 * of inputs and expected results. Client tests run a command through RodarCliente with given flags
 * and standard input, then compare the printed line with the bodies, headers and order of the
 * requests the server saw. HookTeste provides a token through the environment and a temporary
 * folder; PosTeste adds a project folder holding a small file for the post-tool cases.
 */
#include "gancho/gancho.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "gancho/teste_gancho.h"

namespace zelva::gancho {
namespace {

using json = nlohmann::json;
using namespace teste;
using namespace std::chrono_literals;

// With the env token set, every request carries "Bearer tok" unless a test unsets it. TearDown
// also clears ZELVA_BANCADA, which StopNasDuasFormas sets.
class HookTeste : public ::testing::Test {
 protected:
  PastaTemp pasta;
  void SetUp() override { ::setenv("MCP_ZELVANOR2_API_KEY", "tok", 1); }
  void TearDown() override {
    ::unsetenv("MCP_ZELVANOR2_API_KEY");
    ::unsetenv("ZELVA_BANCADA");
  }
  // The server and folder flags always come first; extra flags such as --cli or --evento follow
  // them.
  std::vector<std::string> Args(const Substituto& s, std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"--servidor", s.base, "--pasta", pasta.p.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string Claude(const Substituto& s, const std::string& in, std::vector<std::string> extra = {}) {
    return RodarCliente(cmdCerebroHookClaude, Args(s, std::move(extra)), in);
  }
};

// ---- pure pieces ----

TEST(HookPuro, NumerosDoEvento) {
  struct {
    const char* json;
    int64_t esperado;
  } casos[] = {{"12", 12},        {"-3", -3},          {"7.9", 7},          {"-7.9", -7},
               {"\" 12 \"", 12},  {"\"x\"", 0},         {"\"1.5\"", 0},      {"true", 0},
               {"null", 0},       {"{}", 0},            {"[1]", 0},          {"1e30", 0},
               {"18446744073709551615", 0},            {"\"99999999999999999999\"", 0},
               {"9223372036854775807", INT64_MAX}};
  for (const auto& c : casos) {
    EXPECT_EQ(hook::extrairNumeroIntClaude(json::parse(c.json)), c.esperado) << c.json;
  }
}

TEST(HookPuro, CaminhosEPatches) {
  // Four cases: a relative path with cwd, an absolute path whose cwd is ignored, a relative path
  // with no cwd, and an empty path that just cleans cwd.
  EXPECT_EQ(hook::resolverCaminhoClaude("/w", "a/../b.go"), "/w/b.go");
  EXPECT_EQ(hook::resolverCaminhoClaude("/w/", "/x//y/"), "/x/y");
  EXPECT_EQ(hook::resolverCaminhoClaude("", "rel/a"), "rel/a");
  EXPECT_EQ(hook::resolverCaminhoClaude("/w/./p", ""), "/w/p");
  // Blanks around both the line and the path are trimmed. A delete line before an add is skipped.
  EXPECT_EQ(hook::caminhoDoPatchCodex("*** Begin Patch\n  *** Update File: src/a.go  \n@@\n"), "src/a.go");
  EXPECT_EQ(hook::caminhoDoPatchCodex("*** Delete File: x\n*** Add File: n.go\n"), "n.go");
  EXPECT_EQ(hook::caminhoDoPatchCodex("*** Delete File: x\n"), "");
}

// The MultiEdit case gives "x\n\ny\n": 3 is skipped as a non-object, while {"new_string":1} adds
// an empty text plus its newline. apply_patch skips the empty input and takes patch; Read is not
// an edit.
TEST(HookPuro, TextoEscrito) {
  struct {
    const char* ferramenta;
    const char* entrada;
    const char* esperado;
  } casos[] = {
      {"Edit", R"({"new_string":"a"})", "a"},
      {"WRITE", R"({"content":"c"})", "c"},
      {"MultiEdit", R"({"edits":[{"new_string":"x"},3,{"new_string":1},{"new_string":"y"}]})", "x\n\ny\n"},
      {"MultiEdit", R"({"edits":{}})", ""},
      {"apply_patch", R"({"input":"","patch":"p","command":"c"})", "p"},
      {"Edit", R"({"new_string":5})", ""},
      {"Read", R"({"content":"c"})", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(hook::textoEscritoPelaEdicao(c.ferramenta, json::parse(c.entrada)), c.esperado) << c.entrada;
  }
}

// Each case checks one rule: with both exit keys, exit_code wins; a text exit_code falls back to
// exitCode; a float code truncates; an array gives the defaults.
TEST(HookPuro, RespostaDaFerramenta) {
  struct {
    const char* json;
    int64_t codigo;
    const char* out;
    const char* err;
  } casos[] = {
      {R"({"stdout":"o","stderr":"e","interrupted":false})", 0, "o", "e"},
      {R"({"exit_code":2,"exitCode":5})", 2, "", ""},
      {R"({"exit_code":"2","exitCode":1})", 1, "", ""},
      {R"({"exitCode":1.9})", 1, "", ""},
      // A text is a wrapped reply only when it holds one of the four keys.
      {R"("{\"exit_code\":3,\"stdout\":\"s\"}")", 3, "s", ""},
      {R"("{\"name\":\"pkg\",\"version\":\"1\"}")", 0, R"({"name":"pkg","version":"1"})", ""},
      {R"("linha 1\nlinha 2\n")", 0, "linha 1\nlinha 2\n", ""},
      {"[1,2]", 0, "", ""},
  };
  for (const auto& c : casos) {
    auto j = json::parse(c.json);
    auto r = hook::LerRespostaFerramenta(&j);
    EXPECT_EQ(r.codigoSaida, c.codigo) << c.json;
    EXPECT_EQ(r.stdoutTexto, c.out) << c.json;
    EXPECT_EQ(r.stderrTexto, c.err) << c.json;
  }
}

// Four outputs merge into one line. The blank context is dropped and the other two join as "a\nb".
// updatedToolOutput, decision and reason carry over. Keys come out in alphabetical order, with '<'
// and '>' escaped.
TEST(HookPuro, FusaoDasSaidas) {
  std::ostringstream os;
  hook::fundirSaidasHook(os, {json{{"hookSpecificOutput", {{"additionalContext", "a"}, {"hookEventName", "PostToolUse"}}}},
                              json{{"hookSpecificOutput", {{"additionalContext", "  "}, {"hookEventName", "PostToolUse"}}}},
                              json{{"hookSpecificOutput",
                                    {{"hookEventName", "PostToolUse"},
                                     {"updatedToolOutput", {{"interrupted", false}, {"isImage", false}, {"stderr", ""}, {"stdout", "r"}}}}}},
                              json{{"decision", "block"}, {"reason", "<r>"},
                                   {"hookSpecificOutput", {{"additionalContext", "b"}, {"hookEventName", "PostToolUse"}}}}});
  EXPECT_EQ(os.str(),
            R"({"decision":"block","hookSpecificOutput":{"additionalContext":"a\nb","hookEventName":"PostToolUse",)"
            R"("updatedToolOutput":{"interrupted":false,"isImage":false,"stderr":"","stdout":"r"}},"reason":"\u003cr\u003e"})"
            "\n");
  std::ostringstream vazio;
  // An empty list prints nothing, not even a newline.
  hook::fundirSaidasHook(vazio, {});
  EXPECT_EQ(vazio.str(), "");
}

TEST(HookPuro, UrlSemBarrasFinais) {
  // Several trailing slashes, or none, give the same URL.
  EXPECT_EQ(hook::UrlRota("http://h:1///", "/api/x"), "http://h:1/api/x");
  EXPECT_EQ(hook::UrlRota("http://h:1", "/api/x"), "http://h:1/api/x");
}

// ---- pre-tool road ----

TEST_F(HookTeste, PreRecusaComAsRespostasDoPortao) {
  const std::string ev = Fixtura("claude/PreToolUse-Read.json");
  struct {
    Roteiro r;
    std::string esperado;
  } casos[] = {
      {{200, R"({"action":"block","message":"já lido <a> & b"})"},
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
       R"("permissionDecisionReason":"já lido \u003ca\u003e \u0026 b"}})"
       "\n"},
      {{200, R"({"action":"block","message":""})"}, ""},
      {{200, R"({"action":"modify","input":{"a":1}})"}, ""},
      {{200, R"({"action":""})"}, ""},
      {{200, R"({"action":"BLOCK","message":"m"})"}, ""},
      {{500, R"({"action":"block","message":"m"})"}, ""},
      {{401, "não autorizado\n", "text/plain"}, ""},
      {{200, "<html>oi</html>", "text/html"}, ""},
      {{200, R"([{"action":"block","message":"m"}])"}, ""},
      {{200, R"({"action":1,"message":"m"})"}, ""},
      {{200, "{\"action\":\"block\",\"message\":\"\xff\xfe\"}"},
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
       "\"permissionDecisionReason\":\"\xef\xbf\xbd\xef\xbf\xbd\"}}"
       "\n"},
  };
  for (const auto& c : casos) {
    Substituto s({{"/api/cerebro/pre", c.r}});
    EXPECT_EQ(Claude(s, ev), c.esperado) << c.r.corpo;
    // Whatever the reply, the request is the same: the token header, and a body cut down to cwd,
    // session_id, tool_input and tool_name.
    auto p = s.Pedido("/api/cerebro/pre");
    EXPECT_EQ(p.auth, "Bearer tok");
    EXPECT_EQ(p.corpo,
              R"({"cwd":"/tmp/zelvanor2-agentes-fixturas/proj","session_id":"2bf2c7bd-ce42-4733-a729-70d555346d44",)"
              R"("tool_input":{"file_path":"/tmp/zelvanor2-agentes-fixturas/proj/pequeno.txt"},"tool_name":"Read"})");
  }
}

// The trimmed --evento flag overrides the input's Stop event, the session id gets the agent id
// appended as "s1:a7", and trailing slashes on the server are ignored.
TEST_F(HookTeste, EventoPeloFlagChaveDeSubagenteEBarras) {
  Substituto s({{"/api/cerebro/pre", {200, R"({"action":"block","message":"m"})"}},
                {"/api/cerebro/subagentes", {200, R"({"context":"\n\nbriefing "})"}}});
  const std::string stop = R"({"hook_event_name":"Stop","session_id":"s1","agent_id":"a7","tool_name":"Read"})";
  std::vector<std::string> a{"--servidor", s.base + "//", "--pasta", pasta.p.string(), "--evento", " PreToolUse "};
  EXPECT_NE(RodarCliente(cmdCerebroHookClaude, a, stop), "");
  EXPECT_EQ(s.Pedido("/api/cerebro/pre").Json()["session_id"], "s1:a7");
  // Another letter case matches nothing.
  EXPECT_EQ(Claude(s, stop, {"--evento", "pretooluse"}), "");
  const std::string inicio = R"({"hook_event_name":"SubagentStart","session_id":"s1","agent_id":"a7","agent_type":"t","cwd":"/w"})";
  // SubagentStart posts the agent's fields to the subagent route and passes the context through
  // untrimmed.
  EXPECT_EQ(Claude(s, inicio),
            "{\"hookSpecificOutput\":{\"additionalContext\":\"\\n\\nbriefing \",\"hookEventName\":\"SubagentStart\"}}\n");
  EXPECT_EQ(s.Pedido("/api/cerebro/subagentes").corpo, R"({"agent_id":"a7","agent_type":"t","cwd":"/w","session_id":"s1"})");
  // A SubagentStop without agent_id posts nothing. With one, it posts once to the fim route, with
  // an empty agent_type.
  EXPECT_EQ(Claude(s, R"({"hook_event_name":"SubagentStop","session_id":"s1"})"), "");
  EXPECT_EQ(Claude(s, R"({"hook_event_name":"SubagentStop","session_id":"s1","agent_id":"a7"})"), "");
  EXPECT_EQ(s.Pedido("/api/cerebro/subagentes/fim").corpo, R"({"agent_id":"a7","agent_type":"","session_id":"s1"})");
  int fins = 0;
  // Counting the route shows the agent-less stop sent no request.
  for (auto& r : s.Rotas()) fins += r == "/api/cerebro/subagentes/fim";
  EXPECT_EQ(fins, 1);
}

// For the reindexer agent, an allowed Bash command goes to the pre route as usual, while any other
// command is denied without asking: the route count stays at 1 after the second run.
TEST_F(HookTeste, ReindexadorRecusaSemPerguntar) {
  Substituto s({{"/api/cerebro/pre", {200, R"({"action":""})"}}});
  auto ev = [](const char* cmd) {
    return json{{"hook_event_name", "PreToolUse"}, {"agent_type", "ZELVA-Reindexador"}, {"tool_name", "bash"},
                {"tool_input", {{"command", cmd}}}}
        .dump();
  };
  EXPECT_EQ(Claude(s, ev("git status")), "");
  EXPECT_EQ(s.Rotas().size(), 1u);
  std::string out = Claude(s, ev("rm -rf src"));
  EXPECT_EQ(out,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":\"deny\","
            "\"permissionDecisionReason\":\"[ZELVA REINDEXADOR] Bash bloqueado: s\u00f3 `git diff`, `git show`, "
            "`git status` e `gofmt -l`. O zelva-reindexador \u00e9 somente inspe\u00e7\u00e3o: use git diff, git show, "
            "git status ou gofmt -l.\"}}\n");
  EXPECT_EQ(s.Rotas().size(), 1u);
}

// ---- stop and context roads ----

TEST_F(HookTeste, StopNasDuasFormas) {
  // With ZELVA_BANCADA=1, the body carries bancada true among exactly four keys. Claude gets
  // decision, a deny and reason; Codex gets only decision and reason.
  Substituto s({{"/api/cerebro/verificar", {200, R"({"action":"block","message":"testes falham"})"}}});
  const std::string ev = Fixtura("claude/Stop.json");
  ::setenv("ZELVA_BANCADA", "1", 1);
  EXPECT_EQ(Claude(s, ev),
            R"({"decision":"block","hookSpecificOutput":{"hookEventName":"Stop","permissionDecision":"deny",)"
            R"("permissionDecisionReason":"testes falham"},"reason":"testes falham"})"
            "\n");
  auto b = s.Pedido("/api/cerebro/verificar").Json();
  EXPECT_EQ(b["bancada"], true);
  EXPECT_EQ(b["session_id"], "2bf2c7bd-ce42-4733-a729-70d555346d44");
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(Claude(s, Fixtura("codex/Stop.json"), {"--cli", "codex"}),
            R"({"decision":"block","reason":"testes falham"})"
            "\n");
  const size_t n = s.Rotas().size();
  // An input with stop_hook_active true sends no request at all, so the route count does not
  // change.
  EXPECT_EQ(Claude(s, R"({"hook_event_name":"Stop","stop_hook_active":true})"), "");
  EXPECT_EQ(s.Rotas().size(), n);
}

// A stop waits for the quick verification: a refusal that comes after seconds (a build
// on a loaded machine) still reaches the agent.
TEST_F(HookTeste, StopEsperaAVerificacaoLenta) {
  // The reply comes 3 s late, which is within the stop's budget, so it must still be printed.
  Substituto s({{"/api/cerebro/verificar", {200, R"({"action":"block","message":"build falhou"})", "application/json", 3000ms}}});
  EXPECT_EQ(Claude(s, Fixtura("claude/Stop.json")),
            R"({"decision":"block","hookSpecificOutput":{"hookEventName":"Stop","permissionDecision":"deny",)"
            R"("permissionDecisionReason":"build falhou"},"reason":"build falhou"})"
            "\n");
}

// SessionStart passes the context through untrimmed, with '<' escaped. Its request sends
// is_first_turn true, bancada false and no prompt.
TEST_F(HookTeste, ContextosDoPromptComoRecebidos) {
  Substituto s({{"/api/cerebro/llm", {200, R"({"context":"\n  mapa <x>\n"})"}}});
  EXPECT_EQ(Claude(s, Fixtura("claude/SessionStart.json")),
            "{\"hookSpecificOutput\":{\"additionalContext\":\"\\n  mapa \\u003cx\\u003e\\n\",\"hookEventName\":\"SessionStart\"}}\n");
  auto b = s.Pedidos().back().Json();
  EXPECT_EQ(b["is_first_turn"], true);
  EXPECT_EQ(b["bancada"], false);
  EXPECT_FALSE(b.contains("prompt"));
  // Codex's UserPromptSubmit sends is_first_turn false plus the prompt.
  EXPECT_NE(Claude(s, Fixtura("codex/UserPromptSubmit.json"), {"--cli", "codex"}), "");
  b = s.Pedidos().back().Json();
  EXPECT_EQ(b["is_first_turn"], false);
  EXPECT_TRUE(b["prompt"].is_string());
  // Responder swaps the route's reply for the runs that follow; a blank context then prints
  // nothing.
  s.Responder("/api/cerebro/llm", {200, R"({"context":" \n\t "})"});
  EXPECT_EQ(Claude(s, Fixtura("claude/UserPromptSubmit.json")), "");
}

// Every kind of bad input prints nothing, exits 0 and sends nothing. The cases are: empty, not an
// object, cut-off JSON, fields of the wrong type, and a lower-case event.
TEST_F(HookTeste, EntradaRuimNadaPede) {
  Substituto s({{"/api/cerebro/pre", {200, R"({"action":"block","message":"m"})"}}});
  const char* casos[] = {"",
                         "[]",
                         "\"PreToolUse\"",
                         "{",
                         R"({"hook_event_name":"PreToolUse","tool_input":"x"})",
                         R"({"hook_event_name":"PreToolUse","duration_ms":"5"})",
                         R"({"hook_event_name":"PreToolUse","stop_hook_active":1})",
                         R"({"hook_event_name":"PreToolUse","session_id":7})",
                         R"({"hook_event_name":"pretooluse"})"};
  for (const char* c : casos) {
    int st = -1;
    EXPECT_EQ(RodarCliente(cmdCerebroHookClaude, Args(s), c, &st), "") << c;
    EXPECT_EQ(st, 0);
  }
  // An unknown flag stops the run before any request is made.
  EXPECT_EQ(RodarCliente(cmdCerebroHookClaude, Args(s, {"--nada"}), R"({"hook_event_name":"PreToolUse"})"), "");
  EXPECT_TRUE(s.Pedidos().empty());
  // An input over 10 MiB is cut there, and then does not parse.
  std::string grande = R"({"hook_event_name":"PreToolUse","prompt":")" + std::string(kLimiteEntradaHook, 'a') + "\"}";
  EXPECT_EQ(Claude(s, grande), "");
  EXPECT_TRUE(s.Pedidos().empty());
  // Not a URL, or nobody there: silent.
  EXPECT_EQ(RodarCliente(cmdCerebroHookClaude, {"--servidor", "127.0.0.1:1", "--pasta", pasta.p.string()},
                         R"({"hook_event_name":"PreToolUse"})"),
            "");
}

// The message alone fills kLimiteRespostaHook, so the body with its wrapper is over the limit. The
// request is still made, but the reply is ignored.
TEST_F(HookTeste, RespostaAlemDeDezMiBNaoConta) {
  std::string msg(kLimiteRespostaHook, 'x');
  Substituto s({{"/api/cerebro/pre", {200, R"({"action":"block","message":")" + msg + "\"}"}}});
  EXPECT_EQ(Claude(s, R"({"hook_event_name":"PreToolUse"})"), "");
  EXPECT_EQ(s.Rotas().size(), 1u);
}

TEST_F(HookTeste, SemTokenNenhumCabecalho) {
  ::unsetenv("MCP_ZELVANOR2_API_KEY");
  Substituto s({{"/api/cerebro/pre", {200, R"({"action":""})"}}});
  // A folder that cannot hold a token file: no token, no header.
  std::vector<std::string> a{"--servidor", s.base, "--pasta", "/proc/zelva-nenhuma"};
  EXPECT_EQ(RodarCliente(cmdCerebroHookClaude, a, R"({"hook_event_name":"PreToolUse"})"), "");
  EXPECT_EQ(s.Pedido("/api/cerebro/pre").auth, "");
  // With a folder, the token file is created and its token sent.
  EXPECT_EQ(Claude(s, R"({"hook_event_name":"PreToolUse"})"), "");
  EXPECT_TRUE(fs::exists(pasta.p / ".env"));
  // "Bearer " is 7 characters and the created token is 64.
  EXPECT_EQ(s.Pedidos().back().auth.size(), 7u + 64u);
}

// ---- post-tool road ----

class PosTeste : public HookTeste {
 protected:
  fs::path proj;
  // The small file has five 8-byte lines, 40 bytes in all, which the read events below count.
  void SetUp() override {
    HookTeste::SetUp();
    proj = pasta.p / "proj";
    fs::create_directories(proj);
    std::ofstream(proj / "pequeno.txt") << "linha 1\nlinha 2\nlinha 3\nlinha 4\nlinha 5\n";
  }
};

// A Read posts its event and then asks the index; the guardian is not asked for a read. The event
// holds the resolved path, 5 lines, 40 bytes, a 64-character hash and no line range.
TEST_F(PosTeste, LeituraRegistradaEIndice) {
  Substituto s({{"/api/observar", {200, R"({"ok":true})"}},
                {"/api/cerebro/indice", {200, R"({"context":"[INDICE] a"})"}},
                {"/api/cerebro/guardiao", {200, R"({"context":"nunca","ordem":""})"}}});
  std::string out = Claude(s, Fixtura("claude/PostToolUse-Read.json", proj.string()));
  EXPECT_EQ(out, "{\"hookSpecificOutput\":{\"additionalContext\":\"[INDICE] a\",\"hookEventName\":\"PostToolUse\"}}\n");
  EXPECT_EQ(s.Rotas(), (std::vector<std::string>{"/api/observar", "/api/cerebro/indice"}));
  auto ev = s.Pedido("/api/observar").Json();
  EXPECT_EQ(ev["tipo"], "leitura");
  EXPECT_EQ(ev["cli"], "claude");
  EXPECT_EQ(ev["estado"], "post");
  EXPECT_EQ(ev["arquivo"], (proj / "pequeno.txt").string());
  EXPECT_EQ(ev["linhas"], 5);
  EXPECT_EQ(ev["bytes"], 40);
  EXPECT_EQ(ev["duracao_ms"], 6);
  EXPECT_EQ(ev["hash"].get<std::string>().size(), 64u);
  EXPECT_FALSE(ev.contains("faixa_linhas"));
  EXPECT_EQ(s.Pedido("/api/cerebro/indice").corpo,
            R"({"cwd":")" + proj.string() + R"(","session_id":"2bf2c7bd-ce42-4733-a729-70d555346d44"})");
}

// The offset " 2 " is trimmed text, and the limit is 2. The event records range "2-2", 2 lines and
// 16 bytes, which are two 8-byte lines. The ./x/.. path resolves to the project file.
TEST_F(PosTeste, FaixaERelativoComCwd) {
  Substituto s({{"/api/observar", {200, "{}"}}});
  json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "Read"}, {"cwd", proj.string()},
         {"tool_input", {{"file_path", "./x/../pequeno.txt"}, {"offset", " 2 "}, {"limit", 2}}}};
  Claude(s, e.dump());
  auto ev = s.Pedido("/api/observar").Json();
  EXPECT_EQ(ev["arquivo"], (proj / "pequeno.txt").string());
  EXPECT_EQ(ev["faixa_linhas"], "2-2");
  EXPECT_EQ(ev["linhas"], 2);
  EXPECT_EQ(ev["bytes"], 16);
  // A FIFO, a folder and a missing file are never opened for measuring (a FIFO opened
  // for reading would block for good: getting here is the proof, no clock needed).
  ASSERT_EQ(::mkfifo((proj / "fifo").c_str(), 0600), 0);
  for (const char* nome : {"fifo", ".", "falta"}) {
    e["tool_input"] = {{"file_path", nome}};
    Claude(s, e.dump());
    auto evn = s.Ultimo("/api/observar").Json();
    // No hash means the file was not measured.
    EXPECT_FALSE(evn.contains("hash")) << nome;
  }
  // Offsets beyond 64 bits read as 0.
  e["tool_input"] = {{"file_path", "pequeno.txt"}, {"offset", 1e300}, {"limit", "99999999999999999999"}};
  // Both values read as 0, so no range is recorded and the whole file, 5 lines, is measured.
  Claude(s, e.dump());
  auto ev2 = s.Ultimo("/api/observar").Json();
  EXPECT_FALSE(ev2.contains("faixa_linhas"));
  EXPECT_EQ(ev2["linhas"], 5);
}

// 300 lines of Bash output go to the paginar route, along with the command and the full text (299
// newlines). With modificado true, stdout is replaced by the summary. The event is a command with
// no exit code.
TEST_F(PosTeste, SaidaGrandeDoBashPaginada) {
  Substituto s({{"/api/observar", {200, "{}"}},
                {"/api/cerebro/paginar", {200, R"({"modificado":true,"resumo":"300 linhas em mem://ab","uri":"mem://ab"})"}}});
  const std::string ev = Fixtura("claude/PostToolUse-Bash-300.json", proj.string());
  EXPECT_EQ(Claude(s, ev),
            R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","updatedToolOutput":{"interrupted":false,)"
            R"("isImage":false,"stderr":"","stdout":"300 linhas em mem://ab"}}})"
            "\n");
  auto p = s.Pedido("/api/cerebro/paginar").Json();
  EXPECT_EQ(p["tool_name"], "Bash");
  EXPECT_EQ(p["args"]["command"], "seq 1 300");
  const std::string res = p["result"].get<std::string>();
  EXPECT_EQ(std::count(res.begin(), res.end(), '\n'), 299);
  auto obs = s.Pedido("/api/observar").Json();
  EXPECT_EQ(obs["tipo"], "comando");
  EXPECT_EQ(obs["comando"], "seq 1 300");
  EXPECT_FALSE(obs.contains("codigo_saida"));
  // modificado false adds nothing.
  s.Responder("/api/cerebro/paginar", {200, R"({"modificado":false})"});
  EXPECT_EQ(Claude(s, ev), "");
  // Codex drops a hook's whole output over updatedToolOutput: it is not even asked.
  const size_t n = s.Rotas().size();
  EXPECT_EQ(Claude(s, Fixtura("codex/PostToolUse-Bash-300.json", proj.string()), {"--cli", "codex"}), "");
  // Codex adds exactly one request, to /api/observar.
  EXPECT_EQ(s.Rotas(), [&] {
    auto r = s.Rotas();
    r.resize(n);
    r.push_back("/api/observar");
    return r;
  }());
  EXPECT_EQ(s.Pedidos().back().Json()["cli"], "codex");
}

// Codex reports Bash output as text. A cat of the file counts as a read of it: 5 lines and no exit
// code. The failing command stays a command, with 71 bytes measured.
TEST_F(PosTeste, CodexCatEUmaLeituraComSuaSaidaEmTexto) {
  Substituto s({{"/api/observar", {200, "{}"}}, {"/api/cerebro/indice", {200, R"({"context":""})"}}});
  EXPECT_EQ(Claude(s, Fixtura("codex/PostToolUse-Bash-cat.json", proj.string()), {"--cli", "codex"}), "");
  auto ev = s.Pedido("/api/observar").Json();
  EXPECT_EQ(ev["tipo"], "leitura");
  EXPECT_EQ(ev["arquivo"], (proj / "pequeno.txt").string());
  EXPECT_EQ(ev["linhas"], 5);
  EXPECT_FALSE(ev.contains("codigo_saida"));
  // A failing Codex command is a plain text too: no made-up exit code.
  Claude(s, Fixtura("codex/PostToolUse-Bash-falha.json", proj.string()), {"--cli", "codex"});
  auto f = s.Ultimo("/api/observar").Json();
  EXPECT_EQ(f["tipo"], "comando");
  EXPECT_EQ(f["bytes"], 71);
}

// A PostToolUseFailure is recorded as post, with exit code 2 and the error text as prova. A
// failing cat still counts as a command, with code 1.
TEST_F(PosTeste, FalhaDoClaudeEUmaChamadaQueFalhou) {
  Substituto s({{"/api/observar", {200, "{}"}}});
  EXPECT_EQ(Claude(s, Fixtura("claude/PostToolUseFailure-Bash.json", proj.string()),
                   {"--evento", "PostToolUseFailure"}),
            "");
  auto ev = s.Pedido("/api/observar").Json();
  EXPECT_EQ(ev["tipo"], "comando");
  EXPECT_EQ(ev["estado"], "post");
  EXPECT_EQ(ev["codigo_saida"], 2);
  EXPECT_EQ(ev["comando"], "ls /caminho/que/nao/existe");
  EXPECT_EQ(ev["prova"], "Exit code 2\nls: cannot access '/caminho/que/nao/existe': No such file or directory");
  // A failing pure read stays a command.
  json e{{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"cwd", proj.string()},
         {"tool_input", {{"command", "cat nada.txt"}}}, {"error", "cat: nada.txt: No such file"}};
  Claude(s, e.dump());
  auto f = s.Ultimo("/api/observar").Json();
  EXPECT_EQ(f["tipo"], "comando");
  EXPECT_EQ(f["codigo_saida"], 1);
}

// The guardian's context and order are trimmed. The order is appended to the fixed reason and
// turns the line into a block, for Claude only; Codex gets just the contexts. The guardian's body
// carries the patch text, edicao true, simbolos false and an empty session_id, and the event's
// path comes from the patch.
TEST_F(PosTeste, GuardiaoComOrdemSoNoClaude) {
  Substituto s({{"/api/observar", {200, "{}"}},
                {"/api/cerebro/indice", {200, R"({"context":"idx"})"}},
                {"/api/cerebro/guardiao", {200, R"({"context":" cite a fonte ","ordem":" reindexe "})"}}});
  json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "apply_patch"}, {"cwd", proj.string()},
         {"tool_input", {{"input", "*** Begin Patch\n*** Update File: src/a.go\n+x\n"}}}};
  EXPECT_EQ(Claude(s, e.dump()),
            "{\"decision\":\"block\",\"hookSpecificOutput\":{\"additionalContext\":\"idx\\ncite a fonte\","
            "\"hookEventName\":\"PostToolUse\"},\"reason\":\"A\u00c7\u00c3O OBRIGAT\u00d3RIA DO C\u00c9REBRO: Voc\u00ea "
            "editou c\u00f3digo. Chame AGORA os subagentes zelva-reindexador e zelva-seguranca (e zelva-testador se "
            "aplic\u00e1vel) usando a ferramenta Agent/Task antes de prosseguir. reindexe\"}\n");
  auto ev = s.Pedido("/api/observar").Json();
  EXPECT_EQ(ev["arquivo"], (proj / "src/a.go").string());
  EXPECT_EQ(ev["tipo"], "edicao");
  EXPECT_EQ(s.Pedido("/api/cerebro/guardiao").corpo,
            R"({"cwd":")" + proj.string() +
                R"(","edicao":true,"session_id":"","simbolos":false,"texto":"*** Begin Patch\n*** Update File: src/a.go\n+x\n"})");
  EXPECT_EQ(Claude(s, e.dump(), {"--cli", "codex"}),
            "{\"hookSpecificOutput\":{\"additionalContext\":\"idx\\ncite a fonte\",\"hookEventName\":\"PostToolUse\"}}\n");
}

// A Task lasting 1999.9 ms records 1999 ms. desde_ts is now minus that duration, in seconds,
// checked within a 2 s window. The criterion is the "Pronto quando:" line and the bullet below it.
TEST_F(PosTeste, SubagenteDesdeOInicio) {
  Substituto s({{"/api/observar", {200, "{}"}}, {"/api/cerebro/subagentes/retorno", {200, R"({"context":"delta"})"}}});
  json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "Task"}, {"session_id", "s"}, {"duration_ms", 1999.9},
         {"tool_input", {{"prompt", "faça\nPronto quando:\n- testes passam\nfim"}}}};
  const auto antes = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(Claude(s, e.dump()), "{\"hookSpecificOutput\":{\"additionalContext\":\"delta\",\"hookEventName\":\"PostToolUse\"}}\n");
  auto b = s.Pedido("/api/cerebro/subagentes/retorno").Json();
  EXPECT_GE(b["desde_ts"].get<int64_t>(), (antes - 1999) / 1000);
  EXPECT_LE(b["desde_ts"].get<int64_t>(), (antes - 1999) / 1000 + 2);
  EXPECT_EQ(b["criterio"], "Pronto quando:\n- testes passam");
  EXPECT_EQ(s.Pedido("/api/observar").Json()["duracao_ms"], 1999);
}

// A file that gofmt rejects gets the syntax message and no self-test request. A valid file with no
// go.mod above it skips vet and asks for the self-test with an empty session_id.
TEST_F(PosTeste, EdicaoGoComErroDeSintaxe) {
  Substituto s({{"/api/observar", {200, "{}"}}, {"/api/cerebro/autoteste", {200, R"({"context":"ok"})"}}});
  std::ofstream(proj / "a.go") << "package a\nfunc (\n";
  json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "Edit"}, {"cwd", proj.string()},
         {"tool_input", {{"file_path", "a.go"}, {"new_string", "func ("}}}};
  std::string out = Claude(s, e.dump());
  EXPECT_NE(out.find("[ZELVANOR SINTAXE GO] Erro de sintaxe detectado pelo gofmt -e"), std::string::npos) << out;
  for (auto& r : s.Rotas()) EXPECT_NE(r, "/api/cerebro/autoteste");
  // A good file with no go.mod above: no vet, the self-test is asked.
  std::ofstream(proj / "a.go") << "package a\n";
  out = Claude(s, e.dump());
  EXPECT_EQ(out, "{\"hookSpecificOutput\":{\"additionalContext\":\"ok\",\"hookEventName\":\"PostToolUse\"}}\n");
  EXPECT_EQ(s.Pedido("/api/cerebro/autoteste").corpo, R"({"arquivo":")" + (proj / "a.go").string() + R"(","session_id":""})");
}

// A Go edit whose checks are slow: a vet that never ends and a self-test that answers
// too late. Each has its own share of the road, the guardian runs beside them, so its
// order still reaches the agent, and the self-test is still asked after the vet that ran
// out of time. Every case ends by itself (getting the output is the proof).
TEST_F(PosTeste, EdicaoGoLentaAindaOuveOGuardiao) {
  // The go.mod makes vet run, but the go found first on PATH only sleeps, so only vet's own time
  // limit ends it.
  std::ofstream(proj / "go.mod") << "module exemplo\n\ngo 1.19\n";
  std::ofstream(proj / "a.go") << "package a\n\nfunc A() int { return 1 }\n";
  zelva::teste::PastaTemp bin;
  zelva::teste::Escrever(bin.str() + "/go", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(bin.str() + "/go", fs::perms::owner_all);
  zelva::teste::VariavelTrocada path("PATH", bin.str() + ":" + ::getenv("PATH"));
  json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "Edit"}, {"cwd", proj.string()}, {"session_id", "s1"},
         {"tool_input", {{"file_path", "a.go"}, {"new_string", "return 1"}}}};
  const std::string ordem =
      "\"reason\":\"A\u00c7\u00c3O OBRIGAT\u00d3RIA DO C\u00c9REBRO: Voc\u00ea editou c\u00f3digo. Chame AGORA os "
      "subagentes zelva-reindexador e zelva-seguranca (e zelva-testador se aplic\u00e1vel) usando a ferramenta "
      "Agent/Task antes de prosseguir. chame os fixos\"}\n";
  struct {
    const char* nome;
    std::chrono::milliseconds atrasoAutoTeste;
    std::string contexto;
  } casos[] = {
      {"vet que nunca termina", 0ms, "idx\\nautoteste ok\\nprotocolo"},
      {"vet e autoteste lentos", 20'000ms, "idx\\nprotocolo"},
  };
  for (const auto& c : casos) {
    // Each case gets a fresh server, so the self-test request is checked per case.
    Substituto s({{"/api/observar", {200, "{}"}},
                  {"/api/cerebro/indice", {200, R"({"context":"idx"})"}},
                  {"/api/cerebro/autoteste", {200, R"({"context":"autoteste ok"})", "application/json", c.atrasoAutoTeste}},
                  {"/api/cerebro/guardiao", {200, R"({"context":"protocolo","ordem":"chame os fixos"})"}}});
    EXPECT_EQ(Claude(s, e.dump()), "{\"decision\":\"block\",\"hookSpecificOutput\":{\"additionalContext\":\"" +
                                       c.contexto + "\",\"hookEventName\":\"PostToolUse\"}," + ordem)
        << c.nome;
    EXPECT_EQ(s.Pedido("/api/cerebro/autoteste").corpo,
              R"({"arquivo":")" + (proj / "a.go").string() + R"(","session_id":"s1"})")
        << c.nome;
  }
}

// Many post-tool runs at once, each with its steps side by side (index, gofmt and the
// self-test, guardian): every run ends and prints its own merged line, in step order.
TEST_F(PosTeste, MuitasEdicoesAoMesmoTempo) {
  std::ofstream(proj / "a.go") << "package a\n";
  Substituto s({{"/api/observar", {200, "{}"}},
                {"/api/cerebro/indice", {200, R"({"context":"idx"})"}},
                {"/api/cerebro/autoteste", {200, R"({"context":"ok"})"}},
                {"/api/cerebro/guardiao", {200, R"({"context":"protocolo","ordem":""})"}}});
  // 16 runs at once share one server. There is no go.mod, so vet does not run.
  constexpr int kRuns = 16;
  std::vector<std::string> saidas(kRuns);
  std::vector<std::thread> ts;
  for (int i = 0; i < kRuns; ++i) {
    ts.emplace_back([&, i] {
      json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "Edit"}, {"cwd", proj.string()},
             {"session_id", "s" + std::to_string(i)}, {"tool_input", {{"file_path", "a.go"}, {"new_string", "x"}}}};
      saidas[i] = Claude(s, e.dump());
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < kRuns; ++i) {
    // Every run prints the same line, with index, self-test and guardian contexts in that order.
    EXPECT_EQ(saidas[i],
              "{\"hookSpecificOutput\":{\"additionalContext\":\"idx\\nok\\nprotocolo\",\"hookEventName\":\"PostToolUse\"}}\n")
        << i;
  }
  std::map<std::string, int> porRota;
  for (auto& p : s.Pedidos()) ++porRota[p.rota];
  // Each route is hit exactly once per run.
  EXPECT_EQ(porRota, (std::map<std::string, int>{{"/api/cerebro/autoteste", kRuns},
                                                  {"/api/cerebro/guardiao", kRuns},
                                                  {"/api/cerebro/indice", kRuns},
                                                  {"/api/observar", kRuns}}));
}

// Nothing answers on port 1, so even with a syntax error in the file the run prints nothing and
// exits 0.
TEST_F(PosTeste, ServicoFora) {
  std::ofstream(proj / "a.go") << "package a\nfunc (\n";
  json e{{"hook_event_name", "PostToolUse"}, {"tool_name", "Edit"}, {"cwd", proj.string()},
         {"tool_input", {{"file_path", "a.go"}}}};
  int st = -1;
  EXPECT_EQ(RodarCliente(cmdCerebroHookClaude, {"--servidor", "http://127.0.0.1:1", "--pasta", pasta.p.string()},
                         e.dump(), &st),
            "");
  EXPECT_EQ(st, 0);
}

// ---- generic clients ----

TEST_F(HookTeste, HookPreRepassaEFiltra) {
  struct {
    std::string resposta;
    std::string esperado;
  } casos[] = {
      {R"({"action":"block","message":""})", ""},
      {R"({"action":"block","message":"não <>","input":{"x":1}})",
       "{\"action\":\"block\",\"message\":\"n\u00e3o \\u003c\\u003e\",\"input\":{\"x\":1}}\n"},
      {R"({"action":"modify","input":{"b":2,"a":[1.5]}})", R"({"action":"modify","message":"","input":{"a":[1.5],"b":2}})" "\n"},
      {R"({"action":"modify","input":{}})", R"({"action":"modify","message":""})" "\n"},
      {R"({"action":"modify"})", ""},
      {R"({"action":""})", ""},
      {R"({"action":"BLOCK","message":"m"})", ""},
      {R"({"action":"modify","input":"x"})", ""},
  };
  const std::string in = R"({"tool_name":"Read","session_id":"s"} lixo)";
  for (const auto& c : casos) {
    Substituto s({{"/api/cerebro/pre", {200, c.resposta}}});
    EXPECT_EQ(RodarCliente(cmdCerebroHookPre, Args(s), in), c.esperado) << c.resposta;
    EXPECT_EQ(s.Pedido("/api/cerebro/pre").corpo, in);
  }
  Substituto s;
  // An empty input sends nothing.
  EXPECT_EQ(RodarCliente(cmdCerebroHookPre, Args(s), ""), "");
  EXPECT_TRUE(s.Pedidos().empty());
}

// hook-llm sends only cwd, the ORed first-turn flag and session_id, and prints the context
// untrimmed.
TEST_F(HookTeste, HookLLMEHookVerificar) {
  Substituto s({{"/api/cerebro/llm", {200, R"({"context":"  c  "})"}},
                {"/api/cerebro/verificar", {200, R"({"action":"block","message":"m","extra":1})"}}});
  EXPECT_EQ(RodarCliente(cmdCerebroHookLLM, Args(s),
                         R"({"session_id":"s","cwd":"/w","prompt":"p","is_first_turn":false,"extra":{"is_first_turn":true}})"),
            R"({"context":"  c  "})" "\n");
  EXPECT_EQ(s.Pedido("/api/cerebro/llm").corpo, R"({"cwd":"/w","is_first_turn":true,"session_id":"s"})");
  // Each wrongly typed field sends nothing, so only the first request is recorded.
  for (const char* ruim : {R"({"session_id":1})", R"({"cwd":[]})", R"({"is_first_turn":"sim"})",
                           R"({"extra":{"is_first_turn":1}})", "[]"}) {
    EXPECT_EQ(RodarCliente(cmdCerebroHookLLM, Args(s), ruim), "") << ruim;
  }
  EXPECT_EQ(s.Pedidos().size(), 1u);
  // hook-verificar drops the reply's extra key.
  EXPECT_EQ(RodarCliente(cmdCerebroHookVerificar, Args(s), R"({"session_id":"s"})"),
            R"({"action":"block","message":"m"})" "\n");
  // A blank context prints nothing.
  s.Responder("/api/cerebro/llm", {200, R"({"context":"  "})"});
  EXPECT_EQ(RodarCliente(cmdCerebroHookLLM, Args(s), R"({"session_id":"s"})"), "");
}

}  // namespace
}  // namespace zelva::gancho
