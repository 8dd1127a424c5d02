/*
 * Tests the range reader LerArquivoFaixa and the session memory RAM with GoogleTest. The reader
 * tests run straight against files in a temporary folder. They cover window arithmetic, refusal of
 * anything but regular files, the byte ceiling, and cancellation or deadline on a sparse terabyte.
 * The Memoria fixture gives each test a clock it can advance, a folder and a fresh RAM. Advancing
 * that clock is how the tests age sessions for expiry, purge and pruning. A last test hammers one
 * RAM from six threads and then checks that the per-session and global byte totals still agree.
 */
#include "cerebro/ram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "cerebro/teste_cerebro.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {
namespace {

using namespace std::chrono_literals;
using teste::Escrever;
using teste::Linhas;
using teste::PastaTemp;
using teste::Relogio;

// One static background context shared by every test, so the returned reference never dangles.
const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

TEST(LerArquivoFaixa, Janelas) {
  PastaTemp d;
  Escrever(d / "cinco", Linhas(5));
  Escrever(d / "sem_fim", "a\nb");
  struct Caso {
    const char* arq;
    int64_t o, l;
    const char* conteudo;
    int64_t linhas;
  } casos[] = {
      {"cinco", 3, 2, "l3\nl4\n", 2},
      {"cinco", 4, 0, "l4\nl5\n", 2},
      {"cinco", 9, 0, "", 0},
      {"cinco", 1, 0, "l1\nl2\nl3\nl4\nl5\n", 5},
      {"cinco", 0, 2, "l1\nl2\nl3\nl4\nl5\n", 5},  // offset 0: no end to the window
      {"cinco", 5, INT64_MAX, "l5\n", 1},          // offset + limit saturates
      {"sem_fim", 2, 1, "b", 1},
      {"sem_fim", 1, 0, "a\nb", 2},
  };
  // Each case checks that the hash is SHA-256 of exactly the kept text. For sem_fim that text
  // includes a last line with no line feed, and it still counts as a line.
  for (const auto& c : casos) {
    auto r = LerArquivoFaixa(d / c.arq, c.o, c.l);
    ASSERT_TRUE(r) << r.error().Mensagem();
    EXPECT_EQ(r->conteudo, c.conteudo) << c.arq << " " << c.o << "," << c.l;
    EXPECT_EQ(r->linhas, c.linhas);
    EXPECT_EQ(r->bytes, static_cast<int64_t>(std::string(c.conteudo).size()));
    EXPECT_EQ(r->hash, Sha256Hex(c.conteudo));
  }
}

TEST(LerArquivoFaixa, SoArquivosRegulares) {
  PastaTemp d;
  // The FIFO is made with no writer attached, so only a non-blocking open can get past it.
  ASSERT_EQ(::mkfifo((d / "fila").c_str(), 0600), 0);
  auto pasta = LerArquivoFaixa(d.str(), 1, 0);
  ASSERT_FALSE(pasta);
  EXPECT_EQ(pasta.error().Mensagem(), "caminho é diretório");
  // A FIFO without a writer would block a plain open for ever.
  auto fila = LerArquivoFaixa(d / "fila", 1, 0);
  ASSERT_FALSE(fila);
  EXPECT_EQ(fila.error().Mensagem(), d / "fila" + ": não é um arquivo regular");
  // A character device is refused with the same message as the FIFO.
  auto dev = LerArquivoFaixa("/dev/zero", 1, 0);
  ASSERT_FALSE(dev);
  EXPECT_EQ(dev.error().Mensagem(), "/dev/zero: não é um arquivo regular");
  auto falta = LerArquivoFaixa(d / "nada", 1, 0);
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error().Mensagem(), "open " + (d / "nada") + ": no such file or directory");
  Escrever(d / "x", "x\n");
  // The path is a real file's name followed by a NUL and more bytes. The read must fail rather
  // than open the prefix.
  std::string comNul = d / "x";
  comNul += std::string("\0y", 2);
  EXPECT_FALSE(LerArquivoFaixa(comNul, 1, 0));
}

// A hundred lines are far beyond 50 bytes, so the whole-file window fails with kFaixaGrande. The
// window (1, 3) keeps only "l1\nl2\nl3\n", 9 bytes, and succeeds.
TEST(LerArquivoFaixa, ParaAlemDoLimite) {
  PastaTemp d;
  Escrever(d / "f", Linhas(100));
  auto r = LerArquivoFaixa(d / "f", 1, 0, 50);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhFaixaGrande());
  EXPECT_TRUE(LerArquivoFaixa(d / "f", 1, 3, 50));
}

// The lines before a window are read without counting against maxBytes: a window past
// the first line of a sparse terabyte (one line of zeros) reads all of it. The context
// and the deadline end that read.
TEST(LerArquivoFaixa, ContextoEPrazoEncerramALeitura) {
  PastaTemp d;
  const std::string f = d / "grande";
  Escrever(f, "");
  ASSERT_EQ(::truncate(f.c_str(), int64_t{1} << 40), 0);
  auto [cancelado, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  // A deadline one second in the past, paired with the already cancelled context, ends the scan at
  // its first check.
  const auto vencido = std::chrono::steady_clock::now() - 1s;
  zelva::teste::EmParalelo("janela distante", 1, [&](int) {
    auto c = LerArquivoFaixa(f, 2, 2, 50, cancelado);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Mensagem(), "leitura interrompida: context canceled");
    EXPECT_TRUE(c.error().EhCancelado());
    auto p = LerArquivoFaixa(f, 2, 2, 50, fundo(), vencido);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Mensagem(), "leitura interrompida: prazo esgotado");
    EXPECT_TRUE(p.error().EhPrazo());
    // hashJanela honours the same deadline.
    EXPECT_FALSE(detalhe::hashJanela(f, 2, 2, 50, vencido));
  }, 30s);
  EXPECT_TRUE(LerArquivoFaixa(d / "grande", 1, 0, 50, fundo(), vencido + 1h).error().EhFaixaGrande());
}

struct Memoria : ::testing::Test {
  Relogio relogio;
  PastaTemp d;
  RAM ram;
  // Writes a file of the given line count in the test folder and returns its path. With 5 lines
  // that is 15 bytes, with 10 it is 31.
  std::string arq(const std::string& nome, int linhas = 5) {
    Escrever(d / nome, Linhas(linhas));
    return d / nome;
  }
};

TEST_F(Memoria, RegistrarSubstituiEConta) {
  auto x = arq("x.go");
  auto p1 = ram.RegistrarLeituraArquivo(fundo(), "s", x, "2-2", 3);
  ASSERT_TRUE(p1) << p1.error().Mensagem();
  EXPECT_EQ(p1->Faixa, "2-2");
  EXPECT_EQ(p1->Conteudo(), "l2\nl3\n");
  EXPECT_EQ(p1->Chamada, 3);
  // " 2:2 " normalises to the same range and key as "2-2", so this read replaces the first page
  // instead of adding one.
  auto p2 = ram.RegistrarLeituraArquivo(fundo(), "s", x, " 2:2 ", 0);
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->Chamada, 3);  // the session's counter, raised to 3 by the first read
  {
    TravaCompartilhada l(ram.mu);
    const Interacao* s = ram.buscarBloqueado("s");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Paginas.size(), 1u);
    // Bytes counts only the stored page (6). BytesLidos accumulates both reads (12).
    EXPECT_EQ(s->Bytes, 6);
    EXPECT_EQ(s->BytesLidos, 12);
  }
  // "1" and "" are different pages.
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "s", x, "1", 0));
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "s", x, "", 0));
  auto lidas = ram.LeiturasNaSessao("s");
  ASSERT_EQ(lidas.size(), 3u);
  // The pages of one path are ordered by range text in byte order, so "" comes before "1-0", which
  // comes before "2-2".
  EXPECT_EQ(lidas[0].Faixa, "");
  EXPECT_EQ(lidas[1].Faixa, "1-0");
  EXPECT_EQ(lidas[2].Faixa, "2-2");
  EXPECT_EQ(ram.Estado().Paginas, 3);
  EXPECT_TRUE(ram.LeiturasNaSessao("outra").empty());
}

// A read far into a huge file is given up within the memory's own time, not held for
// the hour the bytes before it take.
TEST_F(Memoria, LeituraDistanteDeArquivoEnormeTemPrazo) {
  const std::string f = d / "grande";
  Escrever(f, "");
  ASSERT_EQ(::truncate(f.c_str(), int64_t{1} << 40), 0);
  // r starts as a failure so that a body that never ran cannot pass.
  Resultado<Pagina> r = Falha("não rodou");
  zelva::teste::EmParalelo("registrar", 1, [&](int) { r = ram.RegistrarLeituraArquivo(fundo(), "s", f, "2-2", 1); },
                           30s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhPrazo()) << r.error().Mensagem();
  EXPECT_TRUE(ram.LeiturasNaSessao("s").empty());
}

TEST_F(Memoria, RegistrarErros) {
  auto x = arq("x.go");
  // Both an empty session and an empty path are rejected before any read, with one message.
  for (auto [s, c] : {std::pair{"", x.c_str()}, std::pair{"s", ""}}) {
    auto r = ram.RegistrarLeituraArquivo(fundo(), s, c, "", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Mensagem(), "sessão e caminho obrigatórios");
  }
  EXPECT_EQ(ram.RegistrarLeituraArquivo(fundo(), "s", d.str(), "", 0).error().Mensagem(), "caminho é diretório");
  EXPECT_FALSE(ram.RegistrarLeituraArquivo(fundo(), "s", d / "sumiu", "", 0));
  EXPECT_EQ(ram.Estado().Paginas, 0);
  // A NUL-holding key is a key like any other.
  std::string nul("a\0b", 3);
  // The session key is used whole, NUL included, so "a" stays a separate, empty session.
  EXPECT_TRUE(ram.RegistrarLeituraArquivo(fundo(), nul, x, "", 0));
  EXPECT_EQ(ram.LeiturasNaSessao(nul).size(), 1u);
  EXPECT_TRUE(ram.LeiturasNaSessao("a").empty());
}

TEST_F(Memoria, CaminhoRelativoContraPastaAtual) {
  auto x = arq("rel.go");
  char antes[4096];
  ASSERT_TRUE(::getcwd(antes, sizeof antes));
  // The directory "sub" does not exist, so success shows the path is cleaned lexically before the
  // file is opened. The working folder is restored before any assertion can abort the test.
  ASSERT_EQ(::chdir(d.str().c_str()), 0);
  auto p = ram.RegistrarLeituraArquivo(fundo(), "s", "./sub/../rel.go", "", 0);
  ASSERT_EQ(::chdir(antes), 0);
  ASSERT_TRUE(p) << p.error().Mensagem();
  EXPECT_EQ(p->Caminho, caminho::Limpar(x));
}

TEST_F(Memoria, RegistrarPagina) {
  auto p = ram.RegistrarPagina(fundo(), "s", "/p/a.txt", "", 0, "a\nb");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Linhas, 2);
  EXPECT_EQ(p->Bytes, 3);
  EXPECT_EQ(p->Hash, Sha256Hex("a\nb"));
  // Empty content has no lines. "z\n" has one, because a trailing feed starts no new line.
  EXPECT_EQ(ram.RegistrarPagina(fundo(), "s", "/p/b.txt", "", 0, "")->Linhas, 0);
  EXPECT_EQ(ram.RegistrarPagina(fundo(), "s", "/p/c.txt", "", 0, "z\n")->Linhas, 1);
}

TEST_F(Memoria, EsqueletoDaFaixa) {
  Escrever(d / "m.go", "package m\n\nfunc A() {}\n\nfunc B() {}\n");
  auto p = ram.RegistrarLeituraArquivo(fundo(), "s", d / "m.go", "", 0);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Esqueleto().size(), 2u);
  EXPECT_EQ(p->Esqueleto()[0].Nome, "A");
  auto q = ram.RegistrarLeituraArquivo(fundo(), "s", d / "m.go", "9-0", 0);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->Esqueleto().empty());
}

TEST_F(Memoria, Expiracao) {
  auto x = arq("x.go");
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "velha", x, "", 0));
  relogio.Avancar(10min);
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "nova", x, "", 0));
  // Expiry needs idle time strictly greater than the ttl, so exactly 30 minutes keeps the session.
  relogio.Avancar(20min);  // velha idle exactly 30 minutes: still kept
  EXPECT_EQ(ram.Estado().Interacoes, 2);
  relogio.Avancar(1ns);
  auto e = ram.Estado();
  EXPECT_EQ(e.Interacoes, 1);
  // Only nova's whole-file page of 15 bytes remains.
  EXPECT_EQ(e.Bytes, 15);
  EXPECT_TRUE(ram.LeiturasNaSessao("velha").empty());
  // A touch keeps a session alive.
  relogio.Avancar(29min);
  // A read stored with chamada 0 did not raise the counter, so the first increment returns 1. The
  // increment also touches nova, so the next 29 idle minutes stay under the ttl.
  EXPECT_EQ(ram.IncrementarChamada("nova"), 1);
  relogio.Avancar(29min);
  EXPECT_EQ(ram.Estado().Interacoes, 1);
  // A ttl of 0 turns expiry off, so a day of idleness keeps the session.
  ram.DefinirTTL(0ns);
  relogio.Avancar(24h);
  EXPECT_EQ(ram.Estado().Interacoes, 1);
}

TEST_F(Memoria, PodaPelaOrdemDeInicio) {
  auto x = arq("x.go", 10);  // 10 lines of 3 or 4 bytes: 31 bytes
  ram.DefinirLimite(100);
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "A", x, "", 0));
  relogio.Avancar(1s);
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "B", x, "", 0));
  relogio.Avancar(1s);
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "A", x, "1-3", 0));  // A active a moment ago
  EXPECT_EQ(ram.Estado().Bytes, 71);
  relogio.Avancar(1s);
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "B", x, "2-5", 0));  // lines 2 to 6: 86
  // The total reaches 117, above 100. A is removed because it started first, even though its last
  // activity is later than B's start. That takes its 40 bytes and leaves 77.
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "C", x, "", 0));     // 117: A, started first, goes
  auto e = ram.Estado();
  EXPECT_EQ(e.Interacoes, 2);
  EXPECT_EQ(e.Bytes, 77);
  EXPECT_TRUE(ram.LeiturasNaSessao("A").empty());
  EXPECT_EQ(ram.LeiturasNaSessao("B").size(), 2u);
  ram.DefinirLimite(10);
  EXPECT_EQ(ram.Estado().Interacoes, 0);
  EXPECT_EQ(ram.Estado().Bytes, 0);
  // A limit below the one session being written removes it right after its page.
  ram.DefinirLimite(20);
  // D holds 9 + 9 = 18 under the limit of 20.
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "D", x, "1-3", 0));
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "D", x, "4-3", 0));
  EXPECT_EQ(ram.Estado().Bytes, 18);
  // The third 9-byte page brings D to 27 and D, the only session, is pruned. The caller still gets
  // the page it stored.
  auto p = ram.RegistrarLeituraArquivo(fundo(), "D", x, "7-3", 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Conteudo(), "l7\nl8\nl9\n");
  EXPECT_EQ(ram.Estado().Interacoes, 0);
  EXPECT_EQ(ram.Estado().Bytes, 0);
}

// A range larger than the whole budget is refused before anything is stored, so it
// cannot push every other session out.
TEST_F(Memoria, FaixaMaiorQueOOrcamento) {
  auto x = arq("x.go", 10);
  auto y = arq("y.go", 100);
  ram.DefinirLimite(100);
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "A", x, "", 0));
  // y.go's 100 lines far exceed the budget of 100 bytes. The range is refused before storing, so
  // A's page survives.
  auto r = ram.RegistrarLeituraArquivo(fundo(), "B", y, "", 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhFaixaGrande());
  EXPECT_EQ(ram.LeiturasNaSessao("A").size(), 1u);
  EXPECT_TRUE(ram.LeiturasNaSessao("B").empty());
  EXPECT_FALSE(ram.RegistrarPagina(fundo(), "B", "/p/z", "", 0, std::string(101, 'z')));
  EXPECT_EQ(ram.Estado().Bytes, 31);
}

TEST_F(Memoria, InicioDeSessaoPurga) {
  struct Caso {
    std::chrono::seconds ocioso;
    bool removida;
  } casos[] = {{119s, false}, {120s, true}};
  for (const auto& c : casos) {
    // A fresh RAM for each case, while the shared clock keeps advancing between cases.
    RAM r;
    r.IniciarSessao("p", "/raiz");
    r.IncrementarChamada("p:sub");
    // p:sub has a different root yet goes with p because it is p's subagent.
    r.IniciarSessao("p:sub", "/outra");
    r.IniciarSessao("q", "/outra-raiz");
    r.IniciarSessao("novo:a", "/raiz");  // the starting session's own subagent
    relogio.Avancar(c.ocioso);
    // The count is 1 even when p:sub also goes, so only sessions matched by root are counted.
    EXPECT_EQ(r.IniciarSessao("novo", "/raiz"), c.removida ? 1 : 0);
    TravaCompartilhada l(r.mu);
    EXPECT_EQ(r.buscarBloqueado("p") == nullptr, c.removida);
    EXPECT_EQ(r.buscarBloqueado("p:sub") == nullptr, c.removida);  // subagent goes with it
    EXPECT_NE(r.buscarBloqueado("q"), nullptr);
    EXPECT_NE(r.buscarBloqueado("novo:a"), nullptr);
    EXPECT_NE(r.buscarBloqueado("novo"), nullptr);
  }
  // An empty session or an empty root purges nothing.
  EXPECT_EQ(ram.IniciarSessao("", "/raiz"), 0);
  EXPECT_EQ(ram.IniciarSessao("x", ""), 0);
}

// Starting "s:a" while its parent "s" is purged: the subagent sweep must not take the
// starting session with it.
TEST_F(Memoria, InicioDeSubagenteNaoSeRemove) {
  ram.IniciarSessao("s", "/raiz");
  relogio.Avancar(121s);
  // s:a is created here by an edit, before it has a root. s:b is created by a bare counter bump.
  ram.RegistrarEdicaoArquivo("s:a", "/raiz/x.go");
  ram.IncrementarChamada("s:b");
  // Purging s removes its subagent s:b but spares s:a, the starting session. s:a keeps its earlier
  // edit and gains the root.
  EXPECT_EQ(ram.IniciarSessao("s:a", "/raiz"), 1);
  TravaCompartilhada l(ram.mu);
  EXPECT_EQ(ram.buscarBloqueado("s"), nullptr);
  EXPECT_EQ(ram.buscarBloqueado("s:b"), nullptr);
  const Interacao* a = ram.buscarBloqueado("s:a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Raiz, "/raiz");
  EXPECT_TRUE(a->ArquivosEditados.contains("/raiz/x.go"));
}

TEST_F(Memoria, FimInteracaoDeixaSubagentes) {
  ram.IncrementarChamada("p");
  ram.IncrementarChamada("p:a");
  ram.FimInteracao("p");
  // An empty key ends nothing.
  ram.FimInteracao("");
  EXPECT_EQ(ram.Estado().Interacoes, 1);
  // p:a kept its counter, so the second increment gives 2.
  EXPECT_EQ(ram.IncrementarChamada("p:a"), 2);
  EXPECT_EQ(ram.IncrementarChamada(""), 0);
}

TEST_F(Memoria, Edicoes) {
  auto x = arq("x.go");
  auto x2 = arq("x.go2");
  for (auto f : {"", "1-2", "3-0"}) ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "s", x, f, 0));
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "s", x2, "", 0));
  ASSERT_TRUE(ram.RegistrarLeituraArquivo(fundo(), "t", x, "", 0));
  {
    // The refusal state is set under the exclusive lock because buscarBloqueado requires mu.
    Trava l(ram.mu);
    ram.buscarBloqueado("s")->UltimaLeituraBloqueada = x;
    ram.buscarBloqueado("s")->TentativasSeguidas = 1;
  }
  // x.go2 shares the prefix of x.go but survives. The NUL after the path in the page key keeps
  // prefixes apart.
  ram.ApagarPaginasArquivo("s", x);
  auto lidas = ram.LeiturasNaSessao("s");
  ASSERT_EQ(lidas.size(), 1u);
  EXPECT_EQ(lidas[0].Caminho, x2);
  {
    TravaCompartilhada l(ram.mu);
    EXPECT_EQ(ram.buscarBloqueado("s")->UltimaLeituraBloqueada, "");
    EXPECT_EQ(ram.buscarBloqueado("s")->Bytes, 15);
  }
  EXPECT_EQ(ram.LeiturasNaSessao("t").size(), 1u);
  ram.ApagarPaginasArquivo("", x);
  EXPECT_TRUE(ram.LeiturasNaSessao("t").empty());
  EXPECT_EQ(ram.Estado().Bytes, 15);
  // An unknown session is not created by the sweep.
  ram.ApagarPaginasArquivo("nenhuma", x);
  EXPECT_EQ(ram.Estado().Interacoes, 2);

  // "" records the edit in the session "default", and a query with "" reads "default" as well.
  ram.RegistrarEdicaoArquivo("", "/p/a.go");
  ram.RegistrarEdicaoArquivo("s", "/p/b/../b.go");
  ram.RegistrarEdicaoArquivo("t", "/p/b.go");
  EXPECT_TRUE(ram.ArquivoFoiEditadoNaSessao("default", "/p/a.go"));
  EXPECT_TRUE(ram.ArquivoFoiEditadoNaSessao("", "/p/a.go"));
  EXPECT_FALSE(ram.ArquivoFoiEditadoNaSessao("s", "/p/a.go"));
  EXPECT_TRUE(ram.ArquivoFoiEditadoNaSessao("s", "/p/b.go"));
  EXPECT_EQ(ram.ArquivosEditadosNaSessao("s"), std::vector<std::string>{"/p/b.go"});
  // The union over all sessions is sorted and lists /p/b.go once although s and t both edited it.
  EXPECT_EQ(ram.ArquivosEditadosNaSessao(""), (std::vector<std::string>{"/p/a.go", "/p/b.go"}));
  EXPECT_TRUE(ram.ArquivosEditadosNaSessao("ninguem").empty());
}

TEST_F(Memoria, Checkpoints) {
  EXPECT_EQ(ram.ObterCheckpoint(""), (std::tuple<int64_t, int64_t, bool>(0, 0, false)));
  EXPECT_EQ(ram.ObterCheckpoint("s"), (std::tuple<int64_t, int64_t, bool>(0, 0, false)));
  ram.AtualizarCheckpoint("s", 10, 4, true);
  EXPECT_EQ(ram.ObterCheckpoint("s"), (std::tuple<int64_t, int64_t, bool>(10, 4, true)));
  // After 31 idle minutes Estado expires s, and its checkpoint is lost with it.
  relogio.Avancar(31min);
  EXPECT_EQ(ram.Estado().Interacoes, 0);
  EXPECT_EQ(ram.ObterCheckpoint("s"), (std::tuple<int64_t, int64_t, bool>(0, 0, false)));
}

// Threads that store, expire, end and list at once leave the totals consistent.
TEST_F(Memoria, ConcorrenciaMantemTotais) {
  std::vector<std::string> arqs;
  for (int i = 0; i < 4; ++i) arqs.push_back(arq("f" + std::to_string(i), 20 + i));
  ram.DefinirLimite(4000);
  std::vector<std::thread> ts;
  // Six threads run 300 steps each over the keys s0 to s24 and mix every kind of call. Estado's
  // expiry and FimInteracao remove sessions in the middle of other threads' writes.
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::string s = "s" + std::to_string((t * 7 + i) % 25);
        switch (i % 6) {
          case 0: (void)ram.RegistrarLeituraArquivo(fundo(), s, arqs[i % 4], std::to_string(i % 5) + "-3", 0); break;
          case 1: ram.IncrementarChamada(s); break;
          case 2: (void)ram.LeiturasNaSessao(s); break;
          case 3: (void)ram.Estado(); break;
          case 4: ram.ApagarPaginasArquivo(s, arqs[(i / 6) % 4]); break;
          case 5: if (i % 30 == 5) ram.FimInteracao(s); else (void)ram.RegistrarLeituraArquivo(fundo(), s, arqs[i % 4], "", 0); break;
        }
        // Thread 0 moves the clock by 3 minutes every 50 steps, so sessions untouched for ten such
        // moves expire during the run.
        if (t == 0 && i % 50 == 0) relogio.Avancar(3min);
      }
    });
  }
  for (auto& t : ts) t.join();
  TravaCompartilhada l(ram.mu);
  int64_t soma = 0;
  for (int i = 0; i < 25; ++i) {
    const Interacao* s = ram.buscarBloqueado("s" + std::to_string(i));
    if (!s) continue;
    int64_t pags = 0;
    for (const auto& [k, p] : s->Paginas) pags += p.Bytes;
    // Each session's Bytes must equal the sum of its pages.
    EXPECT_EQ(s->Bytes, pags);
    soma += s->Bytes;
  }
  // The shared lock must be released before Estado, which takes mu itself.
  l.Destravar();
  auto e = ram.Estado();
  EXPECT_EQ(e.Bytes, soma);
  EXPECT_LE(e.Bytes, 4000);
}

}  // namespace
}  // namespace zelva::cerebro
