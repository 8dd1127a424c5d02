/*
 * Tests the line counter, the outline formatter, the digest message and the pending-mark helpers
 * directly. It then drives avaliarPrimeiraLeituraGrande through the Guarda fixture, which builds
 * on teste::Cerebro, lists the rows written to cerebro_bloqueios and runs each call under a
 * 10-second watchdog. The scenarios cover the refuse-then-pass cycle and the range arithmetic at
 * the 180-line threshold. They also cover a pending mark replaced by another file, the outline
 * budget, complete and partial digests, and non-regular or oversized paths. Concurrent reads in
 * one session and the hand-off from the re-read barrier in AvaliarPreHook complete the set.
 */
#include "cerebro/guarda_grande.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "cerebro/digest.h"
#include "cerebro/revarredura.h"
#include "cerebro/teste_cerebro.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {
namespace {

using namespace std::chrono_literals;
using teste::Escrever;
using teste::Linhas;

const Contexto& fundo() {
  // One background context, built on first use and shared by every call.
  static const Contexto c = Contexto::Fundo();
  return c;
}

// Runs f on a thread of its own and fails the test when it does not end in time (a
// FIFO opened for reading blocks until a writer comes).
template <class F>
auto semTravar(F f) {
  auto fut = std::async(std::launch::async, f);
  if (fut.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "travou";
    // _Exit ends the process at once, because the future's destructor would otherwise wait for the
    // stuck thread.
    std::_Exit(1);
  }
  return fut.get();
}

// A Go file of n lines with a few functions.
std::string goDe(int n) {
  std::string s = "package p\n\nfunc A() {}\n\nfunc B() {\n}\n";
  for (int i = 7; i <= n; ++i) s += "// " + std::to_string(i) + "\n";
  return s;
}

// A log of n lines with the given critical lines.
std::string logDe(int n, std::vector<std::pair<int, std::string>> crit) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    std::string l = "evento " + std::to_string(i);
    // A later entry for the same line replaces an earlier one.
    for (auto& [k, v] : crit) {
      if (k == i) l = v;
    }
    s += l + "\n";
  }
  return s;
}

TEST(ContarLinhasArquivo, Tabela) {
  teste::PastaTemp d;
  Escrever(d / "tres", "a\nb\nc");
  Escrever(d / "tres_lf", "a\nb\nc\n");
  Escrever(d / "vazio", "");
  // Four bytes with one line feed in the middle: 1 feed plus 1 for the unterminated tail gives 2.
  Escrever(d / "bin", std::string("\0\x01\n\xff", 4));
  Escrever(d / "nove", std::string(9 << 20, '\n'));
  // Nine MiB is over the cap and counts 0. Exactly 8 MiB of line feeds is at the cap and counts 8
  // << 20, because only sizes above kMaxArquivoGuarda are refused.
  Escrever(d / "oito", std::string(8 << 20, '\n'));
  ASSERT_EQ(::symlink((d / "tres").c_str(), (d / "link").c_str()), 0);
  // Two links pointing at each other cannot be resolved, so both count 0.
  ASSERT_EQ(::symlink((d / "laco1").c_str(), (d / "laco2").c_str()), 0);
  ASSERT_EQ(::symlink((d / "laco2").c_str(), (d / "laco1").c_str()), 0);
  // A FIFO, and a link to it, must count 0 without being opened. Opening one for reading would
  // block, and semTravar would turn that into a failure.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((d / "fifo").c_str(), (d / "link_fifo").c_str()), 0);
  // A directory, device files, a missing path, the empty path and a path with an embedded NUL byte
  // all count 0 as well.
  const std::pair<std::string, int64_t> casos[] = {
      {d / "tres", 3},       {d / "tres_lf", 3},   {d / "vazio", 0},       {d / "bin", 2},
      {d / "nove", 0},       {d / "oito", 8 << 20}, {d / "link", 3},       {d / "laco1", 0},
      {d / "fifo", 0},       {d / "link_fifo", 0}, {d / "nada", 0},        {d.str(), 0},
      {"/dev/zero", 0},      {"/dev/null", 0},     {"", 0},                {std::string("/tmp\0x", 6), 0},
  };
  for (const auto& [p, n] : casos) {
    EXPECT_EQ(semTravar([&] { return contarLinhasArquivo(p); }), n) << p;
  }
}

TEST(FormatarEsqueletoGuardiao, RecuoFimEOrcamento) {
  using esqueleto::Simbolo;
  // The child ends before it starts (5, 3), so it prints as 5:5. F ends at 0, so it prints as
  // 11:11, and its padded name is trimmed.
  Simbolo filho{"metodo", "M", "func (T) M()", 5, 3, "", {}};
  Simbolo tipo{"tipo", "T", "", 2, 9, "", {filho}};
  Simbolo f{"funcao", "  F  ", "", 11, 0, "", {}};
  EXPECT_EQ(FormatarEsqueletoGuardiao({tipo, f}, 8000), "2:9 tipo T\n  5:5 metodo func (T) M()\n11:11 funcao F");
  // A line that does not fit is counted; a later shorter one is still written; the
  // children are visited even when their parent's line was not written.
  Simbolo longo{"funcao", "L", std::string(50, 'x'), 1, 2, "", {Simbolo{"metodo", "c", "", 3, 4, "", {}}}};
  Simbolo curto{"funcao", "c2", "", 5, 6, "", {}};
  // With a 30-byte budget, L's line with 50 x's is omitted. Its child "  3:4 metodo c\n" (15
  // bytes) fits, and "5:6 funcao c2\n" (14 bytes) brings the text to 29.
  EXPECT_EQ(FormatarEsqueletoGuardiao({longo, curto}, 30), "  3:4 metodo c\n5:6 funcao c2\n(+1 símbolos omitidos)");
  EXPECT_EQ(FormatarEsqueletoGuardiao({}, 8000), "");
}

TEST(MensagemDigestExaustivo, Texto) {
  EXPECT_EQ(MensagemDigestExaustivo("/p/logs/app.log", "D", 500, 3, true, 7, "x"),
            "ZELVANOR (não é erro): varredura exaustiva em Go de app.log: 500 linhas varridas; TODAS as ocorrências "
            "críticas (ERROR, FAIL, panic, fatal, Traceback, HTTP 4xx/5xx) deste arquivo estão listadas aqui, com "
            "linha exata e ±2 de vizinhança (repetidas agrupadas com contagem).\nD\nVarredura exaustiva concluída pelo "
            "Cérebro em Go. Responda diretamente com base neste digest sem executar grep, sed, awk ou nova leitura no "
            "mesmo arquivo.");
}

TEST(TentativaGrande, MarcarEConsumir) {
  RAM ram;
  // An empty session or path marks nothing and creates no session.
  MarcarTentativaGrande(ram, "", "/a");
  MarcarTentativaGrande(ram, "s", "");
  EXPECT_EQ(ram.Estado().Interacoes, 0);
  EXPECT_FALSE(ConsumirTentativaGrande(ram, "s", "/a"));
  // The marked path is resolved, so "/x/../a" matches a later "/a".
  MarcarTentativaGrande(ram, "s", "/x/../a");
  EXPECT_FALSE(ConsumirTentativaGrande(ram, "s", "/b"));
  EXPECT_FALSE(ConsumirTentativaGrande(ram, "t", "/a"));
  EXPECT_TRUE(ConsumirTentativaGrande(ram, "s", "/a"));
  // The first consumption cleared the mark.
  EXPECT_FALSE(ConsumirTentativaGrande(ram, "s", "/a"));
}

struct Guarda : ::testing::Test, teste::Cerebro {
  Guarda() { Ligar({"ram", "relido", ""}); }
  // Every evaluation runs under the watchdog, in session "s" unless another is given.
  std::pair<bool, std::string> avaliar(const std::string& p, const std::string& faixa = "", const std::string& s = "s") {
    return semTravar([&] { return avaliarPrimeiraLeituraGrande(*cb, fundo(), s, p, faixa); });
  }
  // "<tipo> <caminho> <faixa>" of every row, in order.
  std::vector<std::string> linhas() {
    std::vector<std::string> r;
    auto st = pool->Consultar(fundo(), "SELECT tipo, caminho, faixa, bytes, tokens FROM cerebro_bloqueios ORDER BY id", {},
                              [&](const db::Stmt& l) {
                                // Rows other than bloqueio must carry 0 bytes and 0 tokens.
                                if (l.Texto(0) != "bloqueio") {
                                  EXPECT_EQ(l.Int64(3), 0);
                                  EXPECT_EQ(l.Int64(4), 0);
                                }
                                r.push_back(l.Texto(0) + " " + l.Texto(1) + " " + l.Texto(2));
                              });
    EXPECT_TRUE(st);
    return r;
  }
};

TEST_F(Guarda, CicloDeEstados) {
  const std::string g = pasta / "p/g.go";
  Escrever(g, goDe(181));
  // 181 lines, one above the threshold: refused with the outline of A and B.
  auto [r1, m1] = avaliar(g);
  EXPECT_TRUE(r1);
  EXPECT_EQ(m1,
            "ZELVANOR (não é erro): Arquivo grande (181 linhas). Esqueleto AST abaixo. Use Read com offset e limit na "
            "função desejada (ou repita a chamada para forçar leitura completa).\n3:3 funcao func A()\n5:6 funcao func "
            "B()");
  // The identical repeat consumes the mark and passes with an empty message.
  EXPECT_EQ(avaliar(g), std::make_pair(false, std::string()));
  // The mark is gone, so the next read counts as a first read again and is refused.
  EXPECT_TRUE(avaliar(g).first);
  // An empty range is stored as an empty faixa column.
  EXPECT_EQ(linhas(), (std::vector<std::string>{"primeira_grande " + g + " ", "disjuntor " + g + " ",
                                                "primeira_grande " + g + " "}));
  // 180 lines: never.
  const std::string p180 = pasta / "p/c.go";
  Escrever(p180, goDe(180));
  EXPECT_FALSE(avaliar(p180).first);
}

TEST_F(Guarda, LimiteEOffset) {
  const std::string g = pasta / "p/g.go";
  Escrever(g, goDe(5000));
  // A bounded 180-line read passes without the file being counted.
  EXPECT_FALSE(avaliar(g, "1-180").first);
  EXPECT_FALSE(avaliar(g, "4900-0").first);  // 101 lines left
  EXPECT_FALSE(avaliar(g, "4821").first);    // 180 left
  EXPECT_TRUE(avaliar(g, "4820-0").first);   // 181 left
  EXPECT_FALSE(avaliar(g, "1-181").first);   // the same file pending: the repeat passes
  EXPECT_TRUE(avaliar(g, "1-181").first);
  // Only the refusals and the repeat write rows, each with the range text as it was passed.
  EXPECT_EQ(linhas(), (std::vector<std::string>{"primeira_grande " + g + " 4820-0", "disjuntor " + g + " 1-181",
                                                "primeira_grande " + g + " 1-181"}));
}

TEST_F(Guarda, OutroArquivo) {
  const std::string a = pasta / "a.go", b = pasta / "b.go";
  Escrever(a, goDe(300));
  Escrever(b, goDe(300));
  EXPECT_TRUE(avaliar(a).first);
  EXPECT_TRUE(avaliar(b).first);
  EXPECT_TRUE(avaliar(a).first);  // b's refusal replaced a's pending mark
  // The previous refusal marked a again, so this call is its repeat and passes.
  EXPECT_FALSE(avaliar(a).first);
}

TEST_F(Guarda, PaginaDeOutroArquivoLimpa) {
  const std::string a = pasta / "a.go", b = pasta / "b.go";
  Escrever(a, goDe(300));
  Escrever(b, goDe(300));
  EXPECT_TRUE(avaliar(a).first);
  // Recording a page of another file clears the pending mark for a, so a is refused again instead
  // of passing as a repeat.
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", b, "1-10", 0));
  EXPECT_TRUE(avaliar(a).first);
  // A page of the pending file itself keeps the mark.
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", a, "1-100", 0));
  EXPECT_FALSE(avaliar(a).first);
}

TEST_F(Guarda, OrcamentoDoEsqueleto) {
  std::string s = "package p\n";
  for (int i = 0; i < 400; ++i) s += "func FuncaoComNomeBemLongoParaEncherOOrcamento" + std::to_string(i) + "(a, b, c int) {}\n";
  const std::string g = pasta / "g.go";
  Escrever(g, s);
  auto [r, m] = avaliar(g);
  ASSERT_TRUE(r);
  const std::string corpo = m.substr(m.find('\n') + 1);
  const size_t fimOmitidos = corpo.rfind('\n');
  // The outline, from the message's second line to its last line feed, stays within the 8000-byte
  // budget, and the final line reports the omitted count.
  EXPECT_LE(fimOmitidos, 8000u);
  EXPECT_TRUE(RE2::FullMatch(corpo.substr(fimOmitidos + 1), R"(\(\+\d+ símbolos omitidos\))")) << corpo.substr(fimOmitidos);
}

TEST_F(Guarda, TextoSemSimbolosNemCriticas) {
  const std::string t = pasta / "a.txt";
  Escrever(t, Linhas(500));
  // Plain text with no symbols and no critical lines passes and writes no row.
  EXPECT_FALSE(avaliar(t).first);
  EXPECT_TRUE(linhas().empty());
  // Nothing stays pending either: a later refusal is the first.
  EXPECT_FALSE(ConsumirTentativaGrande(*ram, "s", t));
}

TEST_F(Guarda, DigestCompletoEIncompleto) {
  const std::string l = pasta / "logs/app.log";
  // Two critical lines in 500 give a complete digest, which is recorded for the session.
  const std::string conteudo = logDe(500, {{40, "ERROR: disco cheio"}, {300, "panic: nil map"}});
  Escrever(l, conteudo);
  auto [r, m] = avaliar(l);
  ASSERT_TRUE(r);
  auto [d, achou] = DigestCriticasInfo(conteudo);
  ASSERT_TRUE(achou && d.Completo);
  EXPECT_EQ(m, MensagemDigestExaustivo(l, d.Texto, 500, 2, true, 40, "ERROR: disco cheio"));
  EXPECT_NE(m.find("em Go de app.log: 500 linhas"), std::string::npos);
  {
    TravaCompartilhada lk(ram->mu);
    const Interacao* s = ram->buscarBloqueado("s");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->Digests.contains(l));
    EXPECT_EQ(s->Digests.at(l),
              (DigestEntregue{Sha256Hex(conteudo), 500, 2, 40, "ERROR: disco cheio", 0}));
  }
  // Known to the re-scan bar now.
  auto [rv, mv] = AvaliarRevarredura(*cb, fundo(), "s", "grep -n ERROR app.log", pasta / "logs");
  EXPECT_TRUE(rv) << mv;

  std::vector<std::pair<int, std::string>> muitos;
  // Seven critical lines of different kinds give an incomplete digest, which is shown but not
  // recorded.
  const char* tipos[] = {"panic: a", "fatal b", "erro c", "failure d", "exception e", "traceback f", "failed g"};
  for (int i = 0; i < 7; ++i) muitos.push_back({20 * (i + 1), tipos[i]});
  const std::string inc = pasta / "logs/b.log";
  const std::string c2 = logDe(400, muitos);
  Escrever(inc, c2);
  auto [r2, m2] = avaliar(inc);
  ASSERT_TRUE(r2);
  auto [d2, achou2] = DigestCriticasInfo(c2);
  EXPECT_EQ(m2, "ZELVANOR (não é erro): arquivo grande, sem símbolos (400 linhas varridas em Go). Linhas críticas "
                "principais (nº exato, ±2); há mais padrões do que cabem aqui:\n" +
                    d2.Texto + "\nPara o restante, use grep -n ou Read com offset/limit (ou repita a chamada para ler tudo).");
  TravaCompartilhada lk(ram->mu);
  EXPECT_FALSE(ram->buscarBloqueado("s")->Digests.contains(inc));
}

TEST_F(Guarda, NaoRegularesEGrandes) {
  const std::string nove = pasta / "nove.log";
  // Nine MiB of padding before the log puts the file over the cap, so it counts 0 lines and passes
  // despite its panic line.
  Escrever(nove, std::string(9 << 20, 'x') + "\n" + logDe(300, {{5, "panic: x"}}));
  ASSERT_EQ(::mkfifo((pasta / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((pasta / "l1").c_str(), (pasta / "l2").c_str()), 0);
  ASSERT_EQ(::symlink((pasta / "l2").c_str(), (pasta / "l1").c_str()), 0);
  const std::string zero = pasta / "zero.log";
  Escrever(zero, logDe(300, {{5, "panic: x"}}));
  ASSERT_EQ(::chmod(zero.c_str(), 0), 0);
  // Each oversized, non-regular, looping, missing or directory path passes with an empty message.
  for (const std::string& p : {nove, pasta / "fifo", std::string("/dev/zero"), pasta / "l1", pasta / "nada",
                              pasta.str(), std::string("/dev/null")}) {
    EXPECT_EQ(avaliar(p), std::make_pair(false, std::string())) << p;
  }
  // Mode 000: unreadable for an ordinary user (passes); root reads it like any file.
  auto [r, m] = avaliar(zero);
  EXPECT_EQ(r, ::geteuid() == 0);
  // The mark remains only when the read was refused.
  EXPECT_TRUE(ConsumirTentativaGrande(*ram, "s", zero) == (::geteuid() == 0));
}

TEST_F(Guarda, DuasLeiturasSimultaneas) {
  const std::string g = pasta / "g.go";
  Escrever(g, goDe(2000));
  for (int k = 0; k < 20; ++k) {
    const std::string s = "s" + std::to_string(k);
    // Each round uses a fresh session, so the 20 rounds share no mark.
    std::atomic<int> recusas{0};
    std::thread t1([&] { recusas += avaliarPrimeiraLeituraGrande(*cb, fundo(), s, g, "").first; });
    std::thread t2([&] { recusas += avaliarPrimeiraLeituraGrande(*cb, fundo(), s, g, "").first; });
    t1.join();
    t2.join();
    // One of the two racing reads is refused; the other finds its mark and passes.
    EXPECT_EQ(recusas.load(), 1) << k;
  }
}

TEST_F(Guarda, ArgumentosVazios) {
  // An empty path or an empty session passes before any work and writes no row.
  EXPECT_FALSE(avaliar("", "").first);
  const std::string g = pasta / "g.go";
  Escrever(g, goDe(300));
  EXPECT_FALSE(avaliar(g, "", "").first);
  EXPECT_TRUE(linhas().empty());
}

}  // namespace
}  // namespace zelva::cerebro

namespace zelva::cerebro {
namespace {

// The re-read barrier hands the read to the guard when it holds no page against it.
TEST_F(Guarda, AtrasDaBarreiraDeReleitura) {
  const std::string g = pasta / "g.go";
  Escrever(g, goDe(300));
  auto [r, m] = cb->AvaliarPreHook(fundo(), "s", g, "");
  EXPECT_TRUE(r);
  EXPECT_TRUE(m.starts_with("ZELVANOR (não é erro): Arquivo grande (300 linhas).")) << m;
  // The repeat passes through the barrier as well.
  EXPECT_EQ(cb->AvaliarPreHook(fundo(), "s", g, ""), std::make_pair(false, std::string()));
  // A remembered, unchanged page: the barrier answers, not the guard.
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", g, "", 0));
  auto [r2, m2] = cb->AvaliarPreHook(fundo(), "s", g, "");
  EXPECT_TRUE(r2);
  EXPECT_FALSE(m2.starts_with("ZELVANOR (não é erro): Arquivo grande")) << m2;
  // With the barrier off the guard is not asked.
  const std::string h = pasta / "h.go";
  Escrever(h, goDe(300));
  ASSERT_TRUE(cb->Desligar(fundo(), "relido"));
  EXPECT_FALSE(cb->AvaliarPreHook(fundo(), "s", h, "").first);
  // The remembered page gives a bloqueio row, and h, read with the barrier off, writes none.
  EXPECT_EQ(linhas(), (std::vector<std::string>{"primeira_grande " + g + " ", "disjuntor " + g + " ",
                                                "bloqueio " + g + " "}));
}

}  // namespace
}  // namespace zelva::cerebro
