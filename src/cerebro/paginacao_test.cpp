/*
 * Covers the paging API against a fresh RAM in each buffer test. The tests check stored buffers
 * for lookup, replacement, private copies, pruning, expiry and concurrent use. A table drives
 * range extraction. The summarisers are compared to exact expected text. The summary of a real
 * failing go test is compared to golden files. The page-fault tests use a brain database fixture
 * to check the rows written and the counts read back.
 */
#include "cerebro/paginacao.h"

#include <re2/re2.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cerebro/digest.h"
#include "cerebro/teste_cerebro.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"
#include "teste/teste.h"

namespace zelva::cerebro {
namespace {

using teste::Linhas;

// One background context is built once and shared by the page-fault tests.
const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

// ---- buffers ----

TEST(Buffers, GuardarObterListar) {
  RAM ram;
  // An empty session and an empty id store under "default" with a fresh id.
  auto g = GuardarMemoriaBuffer(ram, "", "", "saida 1");
  ASSERT_TRUE(g.Guardado);
  ASSERT_TRUE(RE2::FullMatch(g.Referencia, "mem://[0-9a-f]{16}")) << g.Referencia;
  const std::string id = g.Referencia.substr(6);
  // The empty key stores under "default"; any session or none finds it.
  for (std::string_view s : {"", "default", "outra"}) {
    EXPECT_EQ(ObterMemoriaBuffer(ram, s, g.Referencia), "saida 1") << s;
    EXPECT_EQ(ObterMemoriaBuffer(ram, s, id), "saida 1") << s;
    EXPECT_EQ(ObterMemoriaBuffer(ram, s, "  " + g.Referencia + "\n"), "saida 1") << s;
  }
  // None of these references resolves: an empty or blank reference, the bare prefix, and an
  // unknown id with or without the prefix.
  for (std::string_view r : {"", "mem://", "  ", "mem://desconhecido", "desconhecido"}) {
    EXPECT_FALSE(ObterMemoriaBuffer(ram, "", r)) << r;
  }
  EXPECT_EQ(URIsMemoriaNaSessao(ram, "default"), std::vector<std::string>{g.Referencia});
  EXPECT_TRUE(URIsMemoriaNaSessao(ram, "nenhuma").empty());

  auto h = GuardarMemoriaBuffer(ram, "s1", "meu-id", "abc");
  EXPECT_EQ(h.Referencia, "mem://meu-id");
  auto todas = URIsMemoriaNaSessao(ram, "");
  // Listing all sessions has no set order, so the references are compared as a set. The size check
  // shows that none is listed twice.
  EXPECT_EQ(std::set<std::string>(todas.begin(), todas.end()), (std::set<std::string>{g.Referencia, h.Referencia}));
  EXPECT_EQ(todas.size(), 2u);
}

TEST(Buffers, MesmoIdContaSoOSegundo) {
  RAM ram;
  GuardarMemoriaBuffer(ram, "s", "x", std::string(1000, 'a'));
  GuardarMemoriaBuffer(ram, "s", "x", std::string(300, 'b'));
  EXPECT_EQ(ObterMemoriaBuffer(ram, "s", "x"), std::string(300, 'b'));
  // The byte count holds only the 300-byte replacement, not the sum of 1000 and 300.
  EXPECT_EQ(ram.Estado().Bytes, 300);
}

// Neither changing the caller's input after storing nor changing a fetched copy alters the stored
// buffer.
TEST(Buffers, CopiasPrivadas) {
  RAM ram;
  std::string dados = "original";
  auto g = GuardarMemoriaBuffer(ram, "s", "", dados);
  dados[0] = 'X';
  auto a = ObterMemoriaBuffer(ram, "s", g.Referencia);
  ASSERT_TRUE(a);
  (*a)[0] = 'Y';
  EXPECT_EQ(ObterMemoriaBuffer(ram, "s", g.Referencia), "original");
}

TEST(Buffers, PodaLevaASessaoEscrita) {
  RAM ram;
  // With a 100-byte budget, a 101-byte buffer is pruned together with its session at once. The
  // final store shows that exactly 100 bytes still fits.
  ram.DefinirLimite(100);
  auto g = GuardarMemoriaBuffer(ram, "s", "", std::string(101, 'a'));
  EXPECT_FALSE(g.Guardado);  // pruned with its session at once
  EXPECT_FALSE(ObterMemoriaBuffer(ram, "s", g.Referencia));
  EXPECT_EQ(ram.Estado().Bytes, 0);
  EXPECT_TRUE(GuardarMemoriaBuffer(ram, "s", "", std::string(100, 'a')).Guardado);
}

TEST(Buffers, Expiram) {
  teste::Relogio rel;
  RAM ram;
  auto g = GuardarMemoriaBuffer(ram, "s", "", "x");
  // After 31 idle minutes, session s has expired by the time the next store runs, so its buffer is
  // gone.
  rel.Avancar(std::chrono::minutes(31));
  GuardarMemoriaBuffer(ram, "t", "", "y");  // storing expires idle sessions
  EXPECT_FALSE(ObterMemoriaBuffer(ram, "", g.Referencia));
}

TEST(Buffers, Concorrentes) {
  // Four threads each store 200 buffers of 500 bytes across 20 sessions per thread, 400000 bytes
  // in all against a 50000-byte budget, so pruning runs throughout.
  RAM ram;
  ram.DefinirLimite(50000);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto g = GuardarMemoriaBuffer(ram, "s" + std::to_string(t * 1000 + i % 20), "", std::string(500, 'x'));
        (void)ObterMemoriaBuffer(ram, "", g.Referencia);
        (void)URIsMemoriaNaSessao(ram, "");
      }
    });
  }
  for (auto& t : ts) t.join();
  auto e = ram.Estado();
  EXPECT_LE(e.Bytes, 50000);
  int64_t soma = 0;
  // After the threads finish, the bytes of the buffers still listed must equal the RAM's byte
  // count. This shows the accounting stays consistent under concurrent replacement and pruning.
  for (const auto& u : URIsMemoriaNaSessao(ram, "")) soma += static_cast<int64_t>(ObterMemoriaBuffer(ram, "", u)->size());
  EXPECT_EQ(soma, e.Bytes);
}

// ---- ranges ----

std::string numeradas(int n, bool lfFinal = true) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "l" + std::to_string(i) + (i < n || lfFinal ? "\n" : "");
  return s;
}

TEST(ExtrairTrechoBuffer, Tabela) {
  const std::string b500 = numeradas(500);
  // The no-range hint follows the first 200 lines without their last line feed.
  std::string primeiras200 = numeradas(200);
  primeiras200.pop_back();
  struct Caso {
    std::string nome, buf, faixa, r;
  };
  const Caso casos[] = {
      {"vazio", "", "1-5", ""},
      {"150 inteiro", numeradas(150), "", numeradas(150)},
      {"150 branco", numeradas(150), "  ", numeradas(150)},
      {"200 sem LF", numeradas(200, false), "", numeradas(200, false)},
      {"500 dica", b500, "", primeiras200 + "\n… (faixa omitida; especifique linhas ex: 200-400)"},
      {"201-50", b500, "201-50", numeradas(250).substr(numeradas(200).size())},
      {"200-400", b500, "200-400", numeradas(500).substr(numeradas(199).size())},
      {"além", b500, "501-10", ""},
      {"última", b500, "500-0", "l500\n"},
      {"sem LF final", "a\nb\nc", "2-1", "b"},
      {"sem LF final até o fim", "a\nb\nc", "2", "b\nc"},
      {"abc", "a\nb\n", "abc", "a\nb\n"},
      {"-5", numeradas(10), "-5", numeradas(5)},
      {",5", numeradas(10), ",5", numeradas(5)},
      {"além de 64 bits", numeradas(3), "99999999999999999999999-2", "l1\nl2\n"},
      {"limite além de 64 bits", numeradas(3), "2-99999999999999999999999", "l2\nl3\n"},
      {"limite enorme", numeradas(3), "2-9223372036854775807", "l2\nl3\n"},
      {"offset enorme", numeradas(3), "9223372036854775807-5", ""},
      {"CRLF", "a\r\nb\r\n", "2-1", "b\r\n"},
      {"só LFs", "\n\n\n", "2-1", "\n"},
  };
  for (const auto& c : casos) EXPECT_EQ(ExtrairTrechoBuffer(c.buf, c.faixa), c.r) << c.nome;
}

// ---- summaries ----

TEST(ResumirCodigoGo, Receptores) {
  // The expected outline lists no import or const. Both types of the grouped declaration share
  // L7-L10. Pointer and value receivers of plain types are shown, while generic receivers keep the
  // bare name. The trailing line feed makes 27 lines.
  const std::string fonte =
      "package loja\n"                      // 1
      "\n"                                  // 2
      "import \"fmt\"\n"                    // 3
      "\n"                                  // 4
      "const X = 1\n"                       // 5
      "\n"                                  // 6
      "type (\n"                            // 7
      "\tA struct{}\n"                      // 8
      "\tB[T any] struct{ v T }\n"          // 9
      ")\n"                                 // 10
      "\n"                                  // 11
      "type C interface {\n"                // 12
      "\tM()\n"                             // 13
      "}\n"                                 // 14
      "\n"                                  // 15
      "func (a *A) Ponteiro() {}\n"         // 16
      "\n"                                  // 17
      "func (a A) Valor() {\n"              // 18
      "\tfmt.Println(a)\n"                  // 19
      "}\n"                                 // 20
      "func (b *B[T]) Generico() T {\n"     // 21
      "\treturn b.v\n"                      // 22
      "}\n"                                 // 23
      "func (B[T]) Generico2() {}\n"        // 24
      "// doc\n"                            // 25
      "func Livre() {}\n";                  // 26
  EXPECT_EQ(ResumirCodigoGo(fonte, "mem://ref"),
            "[ZELVA mem://ref | 27 linhas → esqueleto Go]\n"
            "package loja\n"
            "\n"
            "type A (L7-L10)\n"
            "type B (L7-L10)\n"
            "type C (L12-L14)\n"
            "func (*A).Ponteiro (L16-L16)\n"
            "func (A).Valor (L18-L20)\n"
            "func Generico (L21-L23)\n"
            "func Generico2 (L24-L24)\n"
            "func Livre (L26-L26)");
}

TEST(ResumirCodigoGo, CemFuncoesEErro) {
  std::string fonte = "package p\n";
  // The package line is L1, so F75 sits on L77. The 76th entry is F75, and 24 more are reported.
  for (int i = 0; i < 100; ++i) fonte += "func F" + std::to_string(i) + "() {}\n";
  std::string r = ResumirCodigoGo(fonte, "mem://x");
  EXPECT_NE(r.find("func F75 (L77-L77)\n… e mais 24 símbolos (use ler(mem://x, faixa))"), std::string::npos) << r;
  EXPECT_EQ(r.find("F76 "), std::string::npos);

  // This source does not parse, so the log summary is used. An empty text becomes a log of one
  // empty line.
  std::string ruim = "package p\nfunc (\n";
  EXPECT_EQ(ResumirCodigoGo(ruim, "mem://x"), ResumirLog(ruim, "mem://x"));
  EXPECT_TRUE(ResumirCodigoGo("", "mem://x").starts_with("[ZELVA mem://x | 1 linhas → 1 exibidas]"));
}

TEST(ResumirBuildETest, UmaFalha) {
  // Failure mode turns on at L2 and lists L2 to L5. The "ok" line at L6 counts one package and
  // turns it off, so "depois" and the empty L8 are not listed.
  const std::string saida =
      "=== RUN TestA\n"
      "--- FAIL: TestA (0.00s)\n"
      "    a_test.go:9: quero 1\n"
      "FAIL\n"
      "FAIL\tex/a\t0.01s\n"
      "ok  \tex/b\t0.01s\n"
      "depois\n";
  EXPECT_EQ(ResumirBuildETest(saida, "mem://r"),
            "[ZELVA mem://r | 8 linhas → saída build/test]\n"
            "[PASS: 1 pacotes ok]\n"
            "--- FALHAS ENCONTRADAS ---\n"
            "L2: --- FAIL: TestA (0.00s)\n"
            "L3:     a_test.go:9: quero 1\n"
            "L4: FAIL\n"
            "L5: FAIL\tex/a\t0.01s");
  // Output made only of passing lines becomes the one-line passing result.
  EXPECT_EQ(ResumirBuildETest("ok  a 1s\nok  b 1s\nok  c 1s\n", "mem://r"), "go test: ok, 3 pacotes passaram");
  EXPECT_EQ(ResumirBuildETest("nada\n", "mem://r"), ResumirLog("nada\n", "mem://r"));
}

TEST(ResumirBuildETest, NomesDeTesteNaoSaoFalhas) {
  // go test -v of a package whose tests are named after errors: the lines that run and
  // pass them switch nothing on; the real failure is listed.
  std::string saida;
  for (int i = 0; i < 100; ++i) {
    saida += "=== RUN   TestDecodeError" + std::to_string(i) + "\n--- PASS: TestDecodeError" + std::to_string(i) +
             " (0.00s)\n";
  }
  saida += "=== RUN   TestFailure\n    x_test.go:3: errado\n--- FAIL: TestFailure (0.00s)\nFAIL\nFAIL\tex/x\t0.1s\n";
  // The listing starts at the "--- FAIL:" line on L203. The empty piece after the final line feed
  // is L206, so the output counts 206 lines.
  EXPECT_EQ(ResumirBuildETest(saida, "mem://r"),
            "[ZELVA mem://r | 206 linhas → saída build/test]\n"
            "--- FALHAS ENCONTRADAS ---\n"
            "L203: --- FAIL: TestFailure (0.00s)\n"
            "L204: FAIL\n"
            "L205: FAIL\tex/x\t0.1s\n"
            "L206:");
}

TEST(ResumirBuildETest, CortesELimite) {
  // One 9 KB line: its summary stays shorter than itself.
  std::string longa = "FAIL " + std::string(9000, 'x');
  // Failure lines are cut to a fixed width, so a 9 KB line gives a summary under 1000 bytes.
  std::string r = ResumirBuildETest(longa, "mem://r");
  EXPECT_LT(r.size(), 1000u);
  EXPECT_NE(r.find("L1: FAIL " + std::string(214, 'x') + "…"), std::string::npos);

  // The empty piece after the last line feed is a failure line too.
  std::string muitas = "--- FAIL: TestX\n";
  for (int i = 0; i < 100; ++i) muitas += "detalhe " + std::to_string(i) + "\n";
  r = ResumirBuildETest(muitas, "mem://r");
  // The failure line, 100 detail lines and the final empty piece make 102 listed lines. 75 are
  // shown, ending at "detalhe 73", and 27 more are reported.
  EXPECT_NE(r.find("L75: detalhe 73\n… e mais 27 linhas de falha omitidas (use ler(mem://r, faixa))"), std::string::npos)
      << r;
}

TEST(ResumirLog, ErroNoMeio) {
  std::string t;
  for (int i = 1; i <= 1000; ++i) t += (i == 500 ? std::string("ERROR: caiu") : "evento " + std::string(1, 'a' + i % 26) + "x") + "\n";
  // Without the last line feed there is no trailing empty piece, so the log has exactly 1000
  // lines.
  t.pop_back();
  std::string r = ResumirLog(t, "mem://r");
  std::ostringstream esperado;
  // The 20 entries are the first 5 lines, one gap, L498 to L502 around the error, one gap, and the
  // last 8 lines.
  esperado << "[ZELVA mem://r | 1000 linhas → 20 exibidas]\nNíveis: error=1 warn=0 info=0 debug=0\n";
  auto ls = texto::Dividir(t, "\n");
  auto l = [&](int i) { return "L" + std::to_string(i) + ": " + std::string(ls[static_cast<size_t>(i - 1)]) + "\n"; };
  for (int i = 1; i <= 5; ++i) esperado << l(i);
  esperado << "…\n";
  for (int i = 498; i <= 502; ++i) esperado << l(i);
  esperado << "…\n";
  for (int i = 993; i <= 1000; ++i) esperado << l(i);
  std::string e = esperado.str();
  e.pop_back();
  EXPECT_EQ(r, e);
}

TEST(ResumirLog, RepeticaoENiveis) {
  std::string t = "a\nb\nc\nd\ne\n";
  for (int i = 0; i < 50; ++i) t += "conexão " + std::to_string(i) + " aberta\n";
  // The 50 connection lines differ only in their number and form one folded run from L6 to L55.
  // "warn info" counts as warn alone, giving warn=2 and info=1.
  t += "WARN x\ninfo y\nDEBUG z\nwarn info\nf\ng\nh\ni";
  std::string r = ResumirLog(t, "mem://r");
  EXPECT_NE(r.find("Níveis: error=0 warn=2 info=1 debug=1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("L5: e\n… [padrão repetido 50× entre L6 e L55]\n…\nL56: WARN x"), std::string::npos) << r;
}

TEST(ResumirLog, NoventaErros) {
  std::string t;
  // Every 11th line up to 990 is an error line: 90 errors.
  for (int i = 1; i <= 1000; ++i) t += (i % 11 == 0 && i <= 990 ? "erro: falha " : "linha ") + std::to_string(i) + "\n";
  std::string r = ResumirLog(t, "mem://r");
  int erros = 0;
  std::istringstream in(r);
  std::string l;
  std::vector<std::string> ls;
  while (std::getline(in, l)) ls.push_back(l);
  for (const auto& x : ls) erros += x.find("erro: falha") != std::string::npos;
  EXPECT_EQ(erros, 90);
  EXPECT_EQ(ls.back(), "… [demais linhas omitidas; use ler(mem://r, faixa)]");
  // Header, the first 75 entries (10 of them errors), the 80 other errors, the omitted line.
  EXPECT_EQ(ls.size(), 2u + 75 + 80 + 1) << r;
  EXPECT_NE(r.find("→ 156 exibidas]"), std::string::npos);
}

TEST(ResumirLog, QuaseTudoMarcado) {
  // Nearly every line holds a marker: error entries stop at 300.
  std::string t;
  // The log summary has no go-test progress filter, so each of these 5000 lines counts as an error
  // entry. The cap stops them at 300, plus the omission line.
  for (int i = 0; i < 5000; ++i) t += "=== RUN   TestDecodeError" + std::to_string(i) + "\n";
  std::string r = ResumirLog(t, "mem://r");
  EXPECT_NE(r.find("→ 301 exibidas]"), std::string::npos) << r.substr(0, 200);
  EXPECT_TRUE(r.ends_with("\n… [demais linhas omitidas; use ler(mem://r, faixa)]"));
  EXPECT_LT(r.size(), 40000u);
}

TEST(ResumirLog, LinhaEnorme) {
  // The error marker lies beyond the cut of the shown line, yet the line is still counted as an
  // error.
  std::string t = std::string(9000, 'q') + " error";
  std::string r = ResumirLog(t, "mem://r");
  EXPECT_LT(r.size(), 1000u);
  EXPECT_NE(r.find("Níveis: error=1"), std::string::npos);  // judged on the whole line
}

TEST(ResumirResultado, Escolha) {
  const std::string go = "package p\nfunc A() {}\n";
  // The tool name is matched after trimming and ignoring case. A Bash "cat a.go" is not a read, so
  // it gets the log summary.
  EXPECT_EQ(ResumirResultado(" Read ", "/p/X.GO", go, "mem://r"), ResumirCodigoGo(go, "mem://r"));
  EXPECT_EQ(ResumirResultado("read_file", "a.go", go, "mem://r"), ResumirCodigoGo(go, "mem://r"));
  EXPECT_EQ(ResumirResultado("Bash", "cat a.go", go, "mem://r"), ResumirLog(go, "mem://r"));
  const std::string falha = "--- FAIL: T\nx\n";
  // A failure line in the output chooses the build/test summary whatever the command was.
  EXPECT_EQ(ResumirResultado("Bash", "ls", falha, "mem://r"), ResumirBuildETest(falha, "mem://r"));
  EXPECT_EQ(ResumirResultado("Bash", "GO TEST ./...", "ok a 1s\nok b 1s\nok c 1s", "mem://r"),
            "go test: ok, 3 pacotes passaram");
  // "make" chooses the build/test path. With no failure lines and no passing output, that path
  // falls back to the log summary.
  EXPECT_EQ(ResumirResultado("Bash", "make", "nada", "mem://r"), ResumirLog("nada", "mem://r"));
  EXPECT_EQ(ResumirResultado("Grep", "x", "=== RUN T\nerror", "mem://r"), ResumirBuildETest("=== RUN T\nerror", "mem://r"));
}

// ---- golden summaries of a real failing go test ----

std::string goTest(const std::vector<std::string>& extra) {
  // This runs go test on the failing module under testdata. The environment is pinned so that the
  // host's module, toolchain and cgo settings do not change the output. It is bounded at 120
  // seconds and expected to exit with status 1.
  Comando c;
  c.programa = "go";
  c.args = {"test", "-count=1"};
  c.args.insert(c.args.end(), extra.begin(), extra.end());
  c.args.push_back("./...");
  c.pasta = std::string(ZELVA_FONTE) + "/src/cerebro/testdata/modfalha";
  c.ambiente = {"GOFLAGS=", "GOTOOLCHAIN=local", "GOWORK=off", "GO111MODULE=on", "CGO_ENABLED=0"};
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(120));
  auto r = Rodar(ctx, c);
  cancelar();
  EXPECT_TRUE(r) << (r ? "" : r.error().Mensagem());
  if (!r) return {};
  EXPECT_EQ(r->status, 1) << r->erro;
  std::string s = r->saida;
  // Timings change from run to run.
  RE2::GlobalReplace(&s, R"re(\d+\.\d+s)re", "0.00s");
  return s;
}

TEST(Golden, GoTestQueFalha) {
  ASSERT_TRUE(ProcurarPrograma("go")) << "go is not on PATH (scripts/setup installs it)";
  const std::string pasta = std::string(ZELVA_FONTE) + "/src/cerebro/testdata/";
  for (auto [nome, extra] : {std::pair<std::string, std::vector<std::string>>{"go_test_falha.txt", {}},
                             {"go_test_falha_v.txt", {"-v"}}}) {
    const std::string saida = goTest(extra);
    ASSERT_FALSE(saida.empty());
    const std::string resumo = ResumirResultado("Bash", "go test ./...", saida, "mem://0123456789abcdef") + "\n";
    // When updating goldens, the summaries are written rather than compared. The added "\n"
    // matches the file's final line feed.
    if (zelva::teste::AtualizarGolden()) {
      zelva::teste::Escrever(pasta + nome, resumo);
      continue;
    }
    EXPECT_EQ(resumo, zelva::teste::LerTudo(pasta + nome)) << nome << "\n--- saída ---\n" << saida;
  }
}

// ---- page faults ----

struct Faltas : ::testing::Test, teste::Cerebro {};

TEST_F(Faltas, RegistrarEContar) {
  // A session with no rows counts (0, 0) through the COALESCE.
  EXPECT_EQ(ContarFaltasPagina(*cb, fundo(), "s"), (std::pair<int64_t, int64_t>{0, 0}));
  ASSERT_TRUE(RegistrarFaltaPagina(*cb, fundo(), "s", " mem://x", "1-5", 403));
  ASSERT_TRUE(RegistrarFaltaPagina(*cb, fundo(), "s", "x", "", 8));
  ASSERT_TRUE(RegistrarFaltaPagina(*cb, fundo(), "", "x", "", 8));
  // Only the two rows of session s count. Their tokens are 403/4 = 100 plus 8/4 = 2, giving 102.
  EXPECT_EQ(ContarFaltasPagina(*cb, fundo(), "s"), (std::pair<int64_t, int64_t>{2, 102}));
  int n = 0;
  auto s = pool->Consultar(fundo(), "SELECT caminho, faixa, bytes, tokens, ts FROM cerebro_bloqueios WHERE tipo = 'falta_pagina' ORDER BY id LIMIT 1", {},
                           [&](const db::Stmt& l) {
                             ++n;
                             // The reference is stored exactly as given, leading space included.
                             EXPECT_EQ(l.Texto(0), " mem://x");
                             EXPECT_EQ(l.Texto(1), "1-5");
                             EXPECT_EQ(l.Int64(2), 403);
                             EXPECT_EQ(l.Int64(3), 100);
                             // The timestamp is checked only to be a plausible Unix time in
                             // seconds.
                             EXPECT_GT(l.Int64(4), 1700000000);
                           });
  ASSERT_TRUE(s);
  EXPECT_EQ(n, 1);
  // Paging reads as off until the "paginacao" setting is switched on.
  EXPECT_FALSE(cb->PaginacaoAtiva(fundo()));
  Ligar({"", "paginacao"});
  EXPECT_TRUE(cb->PaginacaoAtiva(fundo()));
}

}  // namespace
}  // namespace zelva::cerebro
