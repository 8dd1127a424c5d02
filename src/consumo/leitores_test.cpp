/*
 * Tests for the file readers: merging and skipping of Claude Code usage lines, timestamp parsing,
 * the response limit, the line splitter's cap and offsets, Codex token events, the folder search
 * and the Hermes database reader. Input is built in memory by small helpers and fed through
 * istringstream, while the search and Hermes tests work in a temporary folder. The search test
 * sets HOME, CLAUDE_CONFIG_DIR and HERMES_HOME, and unsets CODEX_HOME, for the whole process.
 */
#include <sqlite3.h>

#include <sstream>

#include <gtest/gtest.h>

#include "consumo/interno.h"
#include "consumo/teste_consumo.h"

namespace zelva::consumo {
namespace {

using teste::PastaTemp;

// Builds one assistant line with input 10, cache read 3 and cache creation 4; extra is spliced
// into the usage object, and the line ends with a newline.
std::string Assist(const std::string& id, int64_t saida, const std::string& ts = "2026-03-07T14:00:00.123Z",
                   const std::string& modelo = "claude-opus-4", const std::string& extra = "") {
  return R"({"type":"assistant","timestamp":")" + ts + R"(","message":{"id":")" + id + R"(","model":")" + modelo +
         R"(","role":"assistant","usage":{"input_tokens":10,"output_tokens":)" + std::to_string(saida) +
         R"(,"cache_read_input_tokens":3,"cache_creation_input_tokens":4)" + extra + "}}}\n";
}

// Reads through LerHistorico, records a failed expectation on error, and returns an empty list in
// that case.
std::vector<Registro> Ler(const std::string& s) {
  std::istringstream in(s);
  auto r = LerHistorico(in);
  EXPECT_TRUE(r) << r.error().Mensagem();
  return r ? *r : std::vector<Registro>{};
}

TEST(LerHistorico, UmaMensagemEmTresLinhas) {
  // m1 appears three times with outputs 5, 50 and 20, with m2 between them: the merged m1 keeps
  // output 50, the latest time 14:00:09 and the first line's model.
  auto r =
      Ler(Assist("m1", 5, "2026-03-07T14:00:00Z", "claude-opus-4") + Assist("m1", 50, "2026-03-07T14:00:09Z", "outro") +
          Assist("m2", 1) + Assist("m1", 20, "2026-03-07T14:00:05Z"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].MsgID, "m1");
  EXPECT_EQ(r[0].Saida, 50);
  EXPECT_EQ(r[0].TS, 1772892009);
  EXPECT_EQ(r[0].Modelo, "claude-opus-4");
  EXPECT_EQ(r[0].CacheEscrita, 4);
  EXPECT_EQ(r[1].MsgID, "m2");
}

TEST(LerHistorico, LinhasPuladas) {
  struct Caso {
    const char* nome;
    std::string linha;
    size_t n;
  };
  // Each case pairs one input with the number of records it should yield: malformed, mistyped or
  // synthetic lines give none, while a missing final newline, CRLF and invalid UTF-8 inside a
  // string still give one.
  const Caso casos[] = {
      {"sintética com brancos", Assist("a", 1, "2026-03-07T14:00:00Z", " <synthetic> "), 0},
      {"tipo user",
       R"({"type":"user","message":{"id":"a","usage":{"output_tokens":1}}})"
       "\n",
       0},
      {"sem usage",
       R"({"type":"assistant","message":{"id":"a"}})"
       "\n",
       0},
      {"usage nulo",
       R"({"type":"assistant","message":{"id":"a","usage":null}})"
       "\n",
       0},
      {"id vazio", Assist("", 1), 0},
      {"json quebrado",
       R"({"type":"assistant","message":{"id":"a","usage":{)"
       "\n",
       0},
      {"contador negativo", Assist("a", -1), 0},
      {"contador fracionário",
       R"({"type":"assistant","message":{"id":"a","usage":{"output_tokens":1.5}}})"
       "\n",
       0},
      {"contador texto",
       R"({"type":"assistant","message":{"id":"a","usage":{"output_tokens":"7"}}})"
       "\n",
       0},
      {"contador acima de 10^12", Assist("a", 1000000000001), 0},
      {"contador 10^12", Assist("a", 1000000000000), 1},
      {"id numérico",
       R"({"type":"assistant","message":{"id":7,"usage":{"output_tokens":1}}})"
       "\n",
       0},
      {"sem quebra final", Assist("a", 1).substr(0, Assist("a", 1).size() - 1), 1},
      {"CRLF", Assist("a", 1).substr(0, Assist("a", 1).size() - 1) + "\r\n", 1},
      {"UTF-8 inválido",
       R"({"type":"assistant","message":{"id":"a)"
       "\xff"
       R"(","usage":{"output_tokens":1}}})"
       "\n",
       1},
  };
  for (const auto& c : casos) EXPECT_EQ(Ler(c.linha).size(), c.n) << c.nome;
}

TEST(LerHistorico, Datas) {
  struct Caso {
    std::string ts;
    int64_t esperado;
  };
  // An offset time equals its UTC form and the fraction is dropped; text that does not parse, or
  // no text, gives 0.
  const Caso casos[] = {
      {"2026-03-07T14:05:00Z", 1772892300},
      {"2026-03-07T11:05:00.5-03:00", 1772892300},
      {"ontem", 0},
      {"", 0},
  };
  for (const auto& c : casos) {
    auto r = Ler(Assist("a", 1, c.ts));
    ASSERT_EQ(r.size(), 1u) << c.ts;
    EXPECT_EQ(r[0].TS, c.esperado) << c.ts;
  }
}

TEST(LerHistorico, LimiteDeRespostas) {
  std::string s;
  // Ids m0 to m50000 are 50001 distinct responses, one over the limit.
  for (int i = 0; i <= 50000; ++i)
    s += R"({"type":"assistant","message":{"id":"m)" + std::to_string(i) +
         R"(","usage":{"output_tokens":1}}})"
         "\n";
  std::istringstream in(s);
  auto r = LerHistorico(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "histórico com mais de 50000 respostas");
}

TEST(Linhas, LinhaEnormeNaoFicaNaMemoria) {
  // A tool result of 70 MB between two usage lines.
  std::string s =
      Assist("a", 1) + "{\"type\":\"user\",\"x\":\"" + std::string(70u << 20, 'x') + "\"}\n" + Assist("b", 2);
  std::istringstream in(s);
  auto r = LerHistorico(in);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].MsgID, "b");
}

TEST(Linhas, OffsetsDeLinhasCompletas) {
  std::string s = "ab\ncd\nef";
  size_t pos = 0;
  std::vector<std::string> linhas, cauda;
  // A one-byte reader makes every line straddle reads.
  auto fim = interno::Linhas(
      [&](char* p, size_t n) -> int64_t {
        // one byte at a time: lines straddle every read
        if (pos >= s.size() || n == 0) return 0;
        *p = s[pos++];
        return 1;
      },
      nullptr, [&](std::string_view l) { linhas.emplace_back(l); }, [&](std::string_view l) { cauda.emplace_back(l); });
  ASSERT_TRUE(fim);
  // completo stops after the second newline at 6 bytes; the unterminated "ef" counts only in lido
  // and goes to the tail.
  EXPECT_EQ(fim->completo, 6);
  EXPECT_EQ(fim->lido, 8);
  EXPECT_EQ(linhas, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(cauda, (std::vector<std::string>{"ef"}));
}

// Builds one token_count event with cumulative total T and the last-turn counts; reasoning output
// is always 0.
std::string Token(int64_t T, int64_t in, int64_t cached, int64_t out, int64_t tot,
                  const std::string& ts = "2026-03-07T14:00:00Z") {
  return R"({"timestamp":")" + ts +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)" +
         std::to_string(T) + R"(},"last_token_usage":{"input_tokens":)" + std::to_string(in) +
         R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(out) +
         R"(,"reasoning_output_tokens":0,"total_tokens":)" + std::to_string(tot) + "}}}}\n";
}

TEST(LerHistoricoCodex, Regras) {
  const std::string meta = R"({"type":"session_meta","payload":{"id":"sess-1"}})"
                           "\n";
  const std::string ctxm = R"({"type":"turn_context","payload":{"model":"gpt-5-codex"}})"
                           "\n";
  // The first event comes before session_meta and turn_context, so it gets the placeholder model.
  std::istringstream in(Token(100, 50, 10, 5, 55) + meta + ctxm + Token(100, 50, 10, 5, 55) +  // same T: once
                        Token(0, 0, 0, 0, 0) +                                                 // all zero: none
                        Token(0, 7, 0, 1, 8) +                                                 // T 0: always
                        Token(300, 5, 9, 2, 7) +                                               // cached > input
                        Token(400, -1, 0, 1, 1) +                                              // negative: skipped
                        R"({"type":"event_msg","payload":{"type":"token_count","info":null}})"
                        "\n");
  auto h = LerHistoricoCodex(in);
  ASSERT_FALSE(h.erro);
  EXPECT_EQ(h.sessao, "sess-1");
  // Kept: the first T 100 event, the T 0 event and T 300; the repeat, the all-zero, the negative
  // and the null-info events are dropped.
  ASSERT_EQ(h.registros.size(), 3u);
  EXPECT_EQ(h.registros[0].MsgID, "tc-100-0");
  EXPECT_EQ(h.registros[0].Modelo, "codex");
  // 50 input minus 10 cached.
  EXPECT_EQ(h.registros[0].Entrada, 40);
  EXPECT_EQ(h.registros[0].CacheLeitura, 10);
  // The count in the id is 1 because the skipped events never advanced it.
  EXPECT_EQ(h.registros[1].MsgID, "tc-0-1");
  EXPECT_EQ(h.registros[1].Modelo, "gpt-5-codex");
  EXPECT_EQ(h.registros[2].MsgID, "tc-300-2");
  // Cached 9 exceeds input 5, so the input clamps to 0.
  EXPECT_EQ(h.registros[2].Entrada, 0);
  EXPECT_EQ(h.registros[2].TS, 1772892000);
}

TEST(Buscar, Pastas) {
  PastaTemp p;
  // Only cfg/projects, the home .codex/sessions and hh/state.db exist; with CODEX_HOME unset, the
  // Codex search falls to the home candidate.
  teste::Escrever(p / "cfg/projects/x", "");
  teste::Escrever(p / "casa/.codex/sessions/x", "");
  teste::Escrever(p / "hh/state.db", "");
  setenv("CLAUDE_CONFIG_DIR", (p / "cfg").c_str(), 1);
  setenv("HOME", (p / "casa").c_str(), 1);
  unsetenv("CODEX_HOME");
  setenv("HERMES_HOME", (p / "hh").c_str(), 1);
  EXPECT_EQ(BuscarClaudeProjectsDir(""), p / "cfg/projects");
  // An existing explicit path wins over the environment.
  EXPECT_EQ(BuscarClaudeProjectsDir(p / "casa"), p / "casa");
  EXPECT_EQ(BuscarCodexSessionsDir(""), p / "casa/.codex/sessions");
  EXPECT_EQ(BuscarHermesStateDB(""), p / "hh/state.db");
  // With the variables pointing at a missing folder, only the /root fallback is left, and whether
  // it exists depends on the machine, hence the computed expectations.
  setenv("CLAUDE_CONFIG_DIR", (p / "nada").c_str(), 1);
  setenv("HERMES_HOME", (p / "nada").c_str(), 1);
  const std::string root = teste::fs::exists("/root/.claude/projects") ? "/root/.claude/projects" : "";
  EXPECT_EQ(BuscarClaudeProjectsDir(""), root);
  EXPECT_EQ(BuscarClaudeProjectsDir(p / "faltando"), root.empty() ? p / "faltando" : root);
  // With no .codex under the new HOME and no CODEX_HOME, the given missing path comes back
  // unchanged.
  setenv("HOME", (p / "vazio").c_str(), 1);
  EXPECT_EQ(BuscarCodexSessionsDir(p / "faltando"), p / "faltando");
  const std::string hroot = teste::fs::exists("/root/.hermes/state.db") ? "/root/.hermes/state.db" : "";
  EXPECT_EQ(BuscarHermesStateDB(""), hroot);
}

using teste::CriarHermes;
using teste::kEsquemaHermes;

TEST(Hermes, LeituraEAgrupamento) {
  PastaTemp p;
  const std::string db = p / "state.db";
  // s2 has two rows for model m, and s1 one row each for models a and b, some with NULL sums and
  // times; messages gets a user and an assistant row for each session.
  CriarHermes(db, std::string(kEsquemaHermes) +
                      "INSERT INTO session_model_usage VALUES ('s2','m',1,10,20,30,40,5,1699990000.5,1700000000.9),"
                      "('s2','m',1,1,1,1,1,1,NULL,NULL),('s1','b',1,7,0,0,0,NULL,NULL,1600000000),"
                      "('s1','a',NULL,1,2,NULL,4,0,1650000000,NULL);"
                      "INSERT INTO messages (session_id, role) VALUES ('s1','user'),('s1','assistant'),('s2','user'),"
                      "('s2','assistant');");
  auto r = LerHermesStateDB(Contexto::Fundo(), db, 0);
  ASSERT_TRUE(r) << r.error().Mensagem();
  // One entry per session with s1 first; s1's two models give two usage rows, a before b.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Sessao, "s1");
  ASSERT_EQ((*r)[0].Uso.size(), 2u);
  EXPECT_EQ((*r)[0].Uso[0].MsgID, "a");
  EXPECT_EQ((*r)[0].Uso[0].CacheLeitura, 0);  // NULL sum
  EXPECT_EQ((*r)[0].Uso[0].TS, 1650000000);
  const Registro& s2 = (*r)[1].Uso[0];
  EXPECT_EQ(s2.CLI, "hermes");
  // The two s2 rows are summed into one record: input 10 + 1.
  EXPECT_EQ(s2.Entrada, 11);
  EXPECT_EQ(s2.Saida, 21 + 6);
  // The fractional time is truncated to whole seconds.
  EXPECT_EQ(s2.TS, 1700000000);
  EXPECT_EQ(s2.PrimeiroTS, 0);  // the row without times counts as 0
  // With a lower bound of 1650000000, both sessions are still expected.
  auto desde = LerHermesStateDB(Contexto::Fundo(), db, 1650000000);
  ASSERT_TRUE(desde);
  EXPECT_EQ(desde->size(), 2u);
  // Of the four inserted messages, the last user message is expected to be the third.
  EXPECT_EQ(*UltimaMensagemUsuarioID(Contexto::Fundo(), db), 3);
}

TEST(Hermes, Falhas) {
  PastaTemp p;
  const Contexto c = Contexto::Fundo();
  // An empty path fails before any open, with a message of its own for each function.
  EXPECT_EQ(LerHermesStateDB(c, "", 0).error().Mensagem(), "caminho do state.db do Hermes obrigatório");
  EXPECT_EQ(UltimaMensagemUsuarioID(c, "").error().Mensagem(), "caminho do state.db vazio");
  auto falta = LerHermesStateDB(c, p / "falta.db", 0);
  ASSERT_FALSE(falta);
  EXPECT_TRUE(falta.error().Mensagem().starts_with("abrir hermes state.db: ")) << falta.error().Mensagem();
  EXPECT_FALSE(teste::fs::exists(p / "falta.db"));  // read-only never creates it
  EXPECT_TRUE(UltimaMensagemUsuarioID(c, p / "falta.db")
                  .error()
                  .Mensagem()
                  .starts_with("abrir state.db para checagem de usuário: "));
  // A database with a messages table but no usage table: the usage read fails, while the user
  // check returns 0.
  CriarHermes(p / "semtabela.db", "CREATE TABLE messages (id INTEGER, role TEXT);");
  auto semTabela = LerHermesStateDB(c, p / "semtabela.db", 0);
  ASSERT_FALSE(semTabela);
  EXPECT_TRUE(semTabela.error().Mensagem().starts_with("consultar session_model_usage: no such table"))
      << semTabela.error().Mensagem();
  CriarHermes(p / "semcoluna.db", "CREATE TABLE session_model_usage (session_id TEXT, model TEXT);");
  // A usage table without the needed columns also fails.
  EXPECT_FALSE(LerHermesStateDB(c, p / "semcoluna.db", 0));
  EXPECT_EQ(*UltimaMensagemUsuarioID(c, p / "semtabela.db"), 0);
  // A name with "?" is a plain file name.
  CriarHermes(p / "a?b.db", kEsquemaHermes);
  EXPECT_TRUE(LerHermesStateDB(c, p / "a?b.db", 0));
  // Locked by a writer: a short wait, then the engine's error.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((p / "semtabela.db").c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "BEGIN EXCLUSIVE; INSERT INTO messages VALUES (9, 'user');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto ocupado = UltimaMensagemUsuarioID(c, p / "semtabela.db");
  EXPECT_FALSE(ocupado);
  sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(h);
}

}  // namespace
}  // namespace zelva::consumo
