/*
 * Runs cmdObservar end to end against a local HTTP server that records every request and answers
 * /api/observar with 500, then inspects the JSON event posted. The fixture sets the key variable
 * that the expected "Bearer tok" comes from, and writes a 15-line a.txt under a temporary project.
 * Enviado points --servidor and --pasta at the server and the folder. Cases cover file reads with
 * ranges, exit codes and bytes from responses, pure reads through the shell, inputs that post
 * nothing, and files that must not block.
 */
#include "gancho/gancho.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "gancho/teste_gancho.h"

namespace zelva::gancho {
namespace {

using json = nlohmann::json;
using namespace teste;

class ObservarTeste : public ::testing::Test {
 protected:
  PastaTemp pasta;
  fs::path proj;
  std::unique_ptr<Substituto> s;
  void SetUp() override {
    ::setenv("MCP_ZELVANOR2_API_KEY", "tok", 1);
    proj = pasta.p / "proj";
    fs::create_directories(proj);
    std::ofstream(proj / "a.txt") << "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\nl13\nl14\nl15\n";
    // The 500 reply shows that the client still prints nothing and returns 0 when its post fails.
    s = std::make_unique<Substituto>(std::map<std::string, Roteiro>{{"/api/observar", {500, "x"}}});
  }
  void TearDown() override { ::unsetenv("MCP_ZELVANOR2_API_KEY"); }
  // The event sent for a payload (null when nothing was sent).
  json Enviado(const json& payload, std::vector<std::string> extra = {}) {
    // Counting the requests first tells a run that posted nothing apart from earlier runs'
    // requests.
    const size_t antes = s->Pedidos().size();
    std::vector<std::string> a{"--servidor", s->base + "/", "--pasta", pasta.p.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    int st = -1;
    // A string payload is sent as raw text, so the bad-input cases can pass malformed JSON;
    // anything else is serialized.
    EXPECT_EQ(RodarCliente(cmdObservar, a, payload.is_string() ? payload.get<std::string>() : payload.dump(), &st), "");
    EXPECT_EQ(st, 0);
    auto p = s->Pedidos();
    if (p.size() == antes) return nullptr;
    EXPECT_EQ(p.back().rota, "/api/observar");
    EXPECT_EQ(p.back().auth, "Bearer tok");
    return p.back().Json();
  }
};

// The empty path falls back to file_path. Offset 10 with limit 5 measures l10 to l14: 5 lines of 4
// bytes each, 20 bytes.
TEST_F(ObservarTeste, LeituraMedidaComFaixa) {
  auto ev = Enviado({{"tool_name", "read_file"}, {"session_id", "s"}, {"cwd", proj.string()},
                     {"tool_input", {{"path", ""}, {"file_path", "a.txt"}, {"offset", 10}, {"limit", 5}}},
                     {"extra", {{"turn_id", "t1"}, {"agent_id", "sub"}}}, {"duration_ms", 12}});
  EXPECT_EQ(ev["cli"], "hermes");
  EXPECT_EQ(ev["sessao"], "s:sub");
  EXPECT_EQ(ev["tipo"], "leitura");
  EXPECT_EQ(ev["item"], "read_file");
  EXPECT_EQ(ev["estado"], "post");
  EXPECT_EQ(ev["arquivo"], (proj / "a.txt").string());
  EXPECT_EQ(ev["faixa_linhas"], "10-5");
  EXPECT_EQ(ev["linhas"], 5);
  EXPECT_EQ(ev["bytes"], 20);
  EXPECT_EQ(ev["turno"], "t1");
  EXPECT_EQ(ev["duracao_ms"], 12);
  EXPECT_GT(ev["ts"].get<int64_t>(), 0);
  // limit alone: range 1-50, the whole file measured.
  ev = Enviado({{"tool_name", "Read"}, {"cwd", proj.string()}, {"tool_input", {{"file_path", "a.txt"}, {"limit", 50}}}});
  EXPECT_EQ(ev["faixa_linhas"], "1-50");
  EXPECT_EQ(ev["linhas"], 15);
  // Without cwd the relative path is sent as given and, as the file is absent, gets no hash;
  // offset 1 alone yields no range, and with no status the state is the --evento value.
  ev = Enviado({{"tool_name", "Read"}, {"tool_input", {{"file_path", "rel/b.txt"}, {"offset", 1}}}},
               {"--evento", "fim", "--cli", "claude"});
  EXPECT_EQ(ev["arquivo"], "rel/b.txt");
  EXPECT_EQ(ev["estado"], "fim");
  EXPECT_EQ(ev["cli"], "claude");
  EXPECT_FALSE(ev.contains("faixa_linhas"));
  EXPECT_FALSE(ev.contains("hash"));
}

// exit_code and exitCode are both read. A JSON-text response gives a code and also counts as 15
// text bytes, and "saída" is 6 bytes in UTF-8. result beats tool_response unless it is null, and
// 1e300 reads as 0.
TEST_F(ObservarTeste, CodigoDeSaidaEBytesDaResposta) {
  struct {
    json payload;
    int64_t codigo;
    int64_t bytes;
  } casos[] = {
      {{{"tool_name", "Bash"}, {"tool_response", {{"exit_code", 2}}}}, 2, 0},
      {{{"tool_name", "Bash"}, {"tool_response", {{"exitCode", 1}}}}, 1, 0},
      {{{"tool_name", "Bash"}, {"tool_response", "{\"exit_code\":1}"}}, 1, 15},
      {{{"tool_name", "Bash"}, {"tool_response", "sa\u00edda"}}, 0, 6},
      {{{"tool_name", "Bash"}, {"result", {{"exit_code", 3}}}, {"tool_response", {{"exit_code", 4}}}}, 3, 0},
      {{{"tool_name", "Bash"}, {"result", nullptr}, {"tool_response", {{"exit_code", 4}}}}, 4, 0},
      {{{"tool_name", "Bash"}, {"tool_response", {{"exit_code", 1e300}}}}, 0, 0},
  };
  for (const auto& c : casos) {
    auto ev = Enviado(c.payload);
    // Absent fields are read as 0.
    EXPECT_EQ(ev.value("codigo_saida", 0), c.codigo) << c.payload.dump();
    EXPECT_EQ(ev.value("bytes", 0), c.bytes) << c.payload.dump();
  }
}

TEST_F(ObservarTeste, LeituraPuraPelaShell) {
  json p{{"tool_name", "terminal"}, {"cwd", proj.string()}, {"tool_input", {{"command", "sed -n '2,4p' a.txt"}}}};
  auto ev = Enviado(p);
  EXPECT_EQ(ev["tipo"], "leitura");
  EXPECT_EQ(ev["arquivo"], (proj / "a.txt").string());
  EXPECT_EQ(ev["faixa_linhas"], "2-3");
  EXPECT_EQ(ev["linhas"], 3);
  EXPECT_EQ(ev["comando"], "sed -n '2,4p' a.txt");
  // A failed command skips the pure-read check, so it stays a comando.
  p["tool_response"] = {{"exit_code", 1}};
  EXPECT_EQ(Enviado(p)["tipo"], "comando");
  p.erase("tool_response");
  // Only terminal, Bash or bash are checked for reads.
  p["tool_name"] = "process";
  EXPECT_EQ(Enviado(p)["tipo"], "comando");
  // 300 characters are cut to 200, never inside a character.
  std::string longo;
  for (int i = 0; i < 150; ++i) longo += "\u00e9a";
  ev = Enviado({{"tool_name", "bash"}, {"tool_input", {{"command", longo}}}});
  EXPECT_EQ(ev["comando"].get<std::string>().size(), 300u);
}

TEST_F(ObservarTeste, NadaEnviado) {
  for (auto evento : {"pre", " PRE "}) {
    EXPECT_TRUE(Enviado({{"tool_name", "Read"}}, {"--evento", evento}).is_null()) << evento;
  }
  // In turn: empty text, a non-object, truncated JSON, wrong types for tool_input, extra,
  // session_id and profile, and a fractional duration.
  const char* ruins[] = {"", "[]", "{", R"({"tool_input":"x"})", R"({"extra":[1]})", R"({"duration_ms":1.5})",
                         R"({"session_id":7})", R"({"profile":1})"};
  for (const char* r : ruins) EXPECT_TRUE(Enviado(json(r)).is_null()) << r;
  EXPECT_TRUE(Enviado({{"tool_name", "Read"}}, {"--xyz"}).is_null());
  // An agent id in extra that is not a text is ignored; a huge duration reads as 0.
  auto ev = Enviado(json(R"({"session_id":"s","extra":{"agent_id":5},"duration_ms":99999999999999999999})"));
  EXPECT_EQ(ev["sessao"], "s");
  EXPECT_FALSE(ev.contains("duracao_ms"));
}

TEST_F(ObservarTeste, FifoEPastaNaoTravam) {
  ASSERT_EQ(::mkfifo((proj / "f").c_str(), 0600), 0);
  // A FIFO opened for reading would block for good: the reply coming back is the proof.
  for (const char* n : {"f", "."}) {
    auto ev = Enviado({{"tool_name", "Read"}, {"cwd", proj.string()}, {"tool_input", {{"file_path", n}}}});
    // Neither is measured, yet the path is still reported.
    EXPECT_FALSE(ev.contains("hash")) << n;
    EXPECT_TRUE(ev.contains("arquivo")) << n;
  }
}

}  // namespace
}  // namespace zelva::gancho
