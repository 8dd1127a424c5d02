/*
 * Tests the shell splitter and the path extraction with input tables, then tests the re-scan bar
 * end to end through a fixture. The fixture turns on session memory and the re-read barrier,
 * writes p/app.log, opens session "s" and records a delivered digest whose hash is that of the
 * written content. avaliar runs AvaliarRevarredura with cwd set to the p folder, and linhas reads
 * the refusal rows back from cerebro_bloqueios. Each test can therefore check both the answer and
 * the rows written.
 */
#include "cerebro/revarredura.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "cerebro/teste_cerebro.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {
namespace {

using namespace std::chrono_literals;
using teste::Escrever;
using V = std::vector<std::string>;

// Built once and shared, so every call passes the same background context.
const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

TEST(SegmentosShell, Tabela) {
  // The rows pin the quote and separator rules. '&' splits "2>&1" into "2>" and "1", '' stays as
  // an empty word, a'b c'd joins into one word, an unclosed quote runs to the end, and a backslash
  // is an ordinary byte.
  const std::pair<std::string, std::vector<V>> casos[] = {
      {"", {}},
      {"  ", {}},
      {"grep -n x a.log", {{"grep", "-n", "x", "a.log"}}},
      {"cat a | tail -5", {{"cat", "a"}, {"tail", "-5"}}},
      {"a && b || c", {{"a"}, {"b"}, {"c"}}},
      {"go test 2>&1; ls", {{"go", "test", "2>"}, {"1"}, {"ls"}}},
      {"grep 'a b' \"c;d\" x", {{"grep", "a b", "c;d", "x"}}},
      {"grep '' x", {{"grep", "", "x"}}},
      {"grep a'b c'd", {{"grep", "ab cd"}}},
      {"grep 'sem fim x", {{"grep", "sem fim x"}}},
      {"a\\ b", {{"a\\", "b"}}},
      {"l1\nl2\tx", {{"l1"}, {"l2", "x"}}},
      {"ção 'é'", {{"ção", "é"}}},
  };
  for (const auto& [cmd, segs] : casos) EXPECT_EQ(segmentosShell(cmd), segs) << cmd;
}

TEST(ArquivosVarridosPorComando, Tabela) {
  // Every non-option word counts as a path, so patterns and option values such as ERROR, 1,10p and
  // 5 appear too. "sudo grep" and "wc" yield nothing. The cd rows show that cd is taken relative
  // to /p, not to the previous cd, and that an empty word or "--" is skipped.
  const std::pair<std::string, V> casos[] = {
      {"grep -n ERROR app.log", {"/p/ERROR", "/p/app.log"}},
      {"cat app.log | tail -5", {"/p/app.log"}},
      {"tail -f app.log", {"/p/app.log"}},
      {"sed -n 1,10p app.log", {"/p/1,10p", "/p/app.log"}},
      {"/usr/bin/grep x app.log", {"/p/x", "/p/app.log"}},
      {"sudo grep x app.log", {}},
      {"wc -l app.log", {}},
      {"cd logs && grep x app.log", {"/p/logs/x", "/p/logs/app.log"}},
      {"cd a && cd b && cat x", {"/p/b/x"}},
      {"cd /abs && cat x", {"/abs/x"}},
      {"cd && cat x", {"/p/x"}},
      {"grep 'a b' app.log", {"/p/a b", "/p/app.log"}},
      {"cat /var/log/../log/x.log ../y", {"/var/log/x.log", "/y"}},
      {"head -n 5 a.log a.log", {"/p/5", "/p/a.log", "/p/a.log"}},
      {"cat '' -- x", {"/p/x"}},
      {"egrep x; fgrep y; rg z; awk w; cat", {"/p/x", "/p/y", "/p/z", "/p/w"}},
  };
  for (const auto& [cmd, paths] : casos) EXPECT_EQ(ArquivosVarridosPorComando(cmd, "/p"), paths) << cmd;
}

// cb, ram, pool and pasta are not declared here, so they come from teste::Cerebro.
struct Revarredura : ::testing::Test, teste::Cerebro {
  std::string log;
  std::string conteudo = "a\nERROR x\nb\n";
  Revarredura() {
    // Turns on session memory and the re-read barrier; AvaliarRevarredura refuses nothing while
    // "relido" is off.
    Ligar({"ram", "relido", ""});
    log = pasta / "p/app.log";
    Escrever(log, conteudo);
    // RegistrarDigestEntregue stores nothing for an unknown session, so the session is created
    // first.
    ram->IncrementarChamada("s");
    entregar(log);
  }
  void entregar(const std::string& p) {
    RegistrarDigestEntregue(*ram, "s", p, Sha256Hex(conteudo), "texto", 3, 1, true, 2, "ERROR x");
  }
  std::pair<bool, std::string> avaliar(const std::string& cmd, const std::string& sessao = "s") {
    // Runs on another thread so that a deadlock in the code under test fails after 10 seconds
    // instead of hanging.
    auto f = std::async(std::launch::async, [&] { return AvaliarRevarredura(*cb, fundo(), sessao, cmd, pasta / "p"); });
    if (f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "travou";
      // _Exit, because the future's destructor would otherwise wait for the stuck thread.
      std::_Exit(1);
    }
    return f.get();
  }
  V linhas() {
    V r;
    // Each row is flattened to "tipo|caminho|faixa|bytes|tokens". A refusal row has an empty range
    // and zero bytes and tokens.
    auto st = pool->Consultar(fundo(), "SELECT tipo, caminho, faixa, bytes, tokens FROM cerebro_bloqueios ORDER BY id", {},
                              [&](const db::Stmt& l) {
                                r.push_back(l.Texto(0) + "|" + l.Texto(1) + "|" + l.Texto(2) + "|" +
                                            std::to_string(l.Int64(3)) + "|" + std::to_string(l.Int64(4)));
                              });
    EXPECT_TRUE(st);
    return r;
  }
};

TEST_F(Revarredura, UmaRecusaSo) {
  auto [r, m] = avaliar("grep -n ERROR app.log");
  EXPECT_TRUE(r);
  EXPECT_EQ(m,
            "ZELVANOR (não é erro): o digest de app.log já foi entregue nesta sessão — 3 linhas varridas em Go, 1 "
            "crítica(s); a 1ª em L2: ERROR x. O arquivo não mudou. Responda agora, sem grep/sed/awk/cat/head/tail no "
            "mesmo arquivo (se insistir, o comando passa).");
  EXPECT_EQ(linhas(), V{"bloqueio|" + log + "||0|0"});
  // The same command right after passes and writes no row.
  EXPECT_EQ(avaliar("grep -n ERROR app.log"), std::make_pair(false, std::string()));
  EXPECT_FALSE(avaliar("cat app.log").first);
  EXPECT_EQ(linhas().size(), 1u);
  // A new delivery makes the refusal available again.
  entregar(log);
  EXPECT_TRUE(avaliar("tail -5 " + log).first);
}

TEST_F(Revarredura, ArquivoMudou) {
  // One extra line changes the hash, so nothing is refused and no row is written.
  Escrever(log, conteudo + "mais\n");
  EXPECT_FALSE(avaliar("grep x app.log").first);
  EXPECT_TRUE(linhas().empty());
  // Back to the delivered content: the one refusal is still there.
  Escrever(log, conteudo);
  // The passing check above used nothing up, because Bloqueios only grows on a refusal.
  EXPECT_TRUE(avaliar("grep x app.log").first);
}

TEST_F(Revarredura, DoisArquivosDigeridos) {
  const std::string outro = pasta / "p/b.log";
  Escrever(outro, conteudo);
  entregar(outro);
  // Only app.log is refused, because AvaliarRevarredura stops at the first refusable path.
  auto [r, m] = avaliar("cat app.log b.log");
  EXPECT_TRUE(r);
  EXPECT_NE(m.find("o digest de app.log"), std::string::npos);
  // The second file's refusal stays available.
  auto [r2, m2] = avaliar("cat app.log b.log");
  EXPECT_TRUE(r2);
  EXPECT_NE(m2.find("o digest de b.log"), std::string::npos);
  // Both refusals are used, so the third run passes.
  EXPECT_FALSE(avaliar("cat app.log b.log").first);
  EXPECT_EQ(linhas(), (V{"bloqueio|" + log + "||0|0", "bloqueio|" + outro + "||0|0"}));
}

TEST_F(Revarredura, DesligadoOuSemSessao) {
  // An empty session, an empty command and an unknown session all pass, as does a run with the
  // barrier off. Turning the barrier back on restores the unused refusal.
  EXPECT_FALSE(avaliar("grep x app.log", "").first);
  EXPECT_FALSE(avaliar("").first);
  EXPECT_FALSE(avaliar("grep x app.log", "outra").first);
  ASSERT_TRUE(cb->Desligar(fundo(), "relido"));
  EXPECT_FALSE(avaliar("grep x app.log").first);
  ASSERT_TRUE(cb->Ligar(fundo(), "relido"));
  EXPECT_TRUE(avaliar("grep x app.log").first);
}

TEST_F(Revarredura, NaoRegularOuGrande) {
  // The recorded file replaced by a FIFO, /dev/zero behind a link, or grown past 8 MiB:
  // the command passes, nothing blocks.
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  EXPECT_FALSE(avaliar("grep x app.log").first);
  ASSERT_EQ(::unlink(log.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", log.c_str()), 0);
  EXPECT_FALSE(avaliar("grep x app.log").first);
  ASSERT_EQ(::unlink(log.c_str()), 0);
  // A directory is not a regular file either.
  ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
  EXPECT_FALSE(avaliar("grep x app.log").first);
  ASSERT_EQ(::rmdir(log.c_str()), 0);
  // 9 MiB of extra bytes goes past kMaxArquivoDigest, so the recorded content cannot match.
  Escrever(log, conteudo + std::string(9 << 20, 'z'));
  EXPECT_FALSE(avaliar("grep x app.log").first);
  EXPECT_TRUE(linhas().empty());
}

TEST(RegistrarDigestEntregue, SoSessaoExistente) {
  RAM ram;
  // No session "s" exists yet, so this call stores nothing and creates no session.
  RegistrarDigestEntregue(ram, "s", "/a", "h", "t", 1, 1, true, 1, "x");
  EXPECT_EQ(ram.Estado().Interacoes, 0);
  ram.IncrementarChamada("s");
  RegistrarDigestEntregue(ram, "s", "/a", "h", "t", 1, 1, true, 1, "x");
  // buscarBloqueado expects ram.mu to be held; here it is held shared, for reading.
  TravaCompartilhada l(ram.mu);
  EXPECT_EQ(ram.buscarBloqueado("s")->Digests.at("/a"), (DigestEntregue{"h", 1, 1, 1, "x", 0}));
}

}  // namespace
}  // namespace zelva::cerebro
