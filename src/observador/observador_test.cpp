/*
 * Runs the observer against a fresh temporary database for each test, with the clock fixed, so
 * stored timestamps can be checked exactly. The fixture builds the pool and the observer in SetUp,
 * and its helpers read single values back through the pool's own connections. From there the tests
 * cover table creation and upgrade, type checks, character cuts and defaults, re-read marking
 * (under concurrent writers too), the save callback's order and replacement, window totals, step
 * reports measuring their first file, and the previous-session summary with its literal root
 * comparison.
 */
#include "observador/observador.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "observador/teste_observador.h"
#include "plataforma/hash.h"
#include "plataforma/tempo.h"

namespace zelva::observador {
namespace {

using teste::BancoTemp;
using teste::Escrever;
using teste::PastaTemp;

// A fixed Unix second. The fake clock returns it in nanoseconds, so an event stored with TS 0 gets
// ts = kAgora.
constexpr int64_t kAgora = 1750000000;

class ObservadorTeste : public ::testing::Test {
 protected:
  // ASSERT here ends the test when the pool or the observer cannot be made, so no test body runs
  // with a null pool or observer.
  void SetUp() override {
    tempo::UsarRelogio([] { return kAgora * 1000000000LL; });
    pool = BancoTemp(pasta);
    ASSERT_TRUE(pool);
    auto o = Observador::Novo(pool);
    ASSERT_TRUE(o.has_value()) << o.error().Mensagem();
    obs = *o;
  }
  // Replaces the fixed clock with an empty function once the test ends.
  void TearDown() override { tempo::UsarRelogio({}); }

  // Starts at -1 so that "no row" differs from a stored 0. With several rows, the last row read
  // wins. A failing query is reported with EXPECT, which lets the test go on.
  int64_t Numero(const std::string& sql, std::vector<db::Arg> args = {}) {
    int64_t v = -1;
    auto s = pool->Consultar(ctx, sql, args, [&](const db::Stmt& l) { v = l.Int64(0); });
    EXPECT_TRUE(s.has_value()) << sql;
    return v;
  }
  // Returns an empty string when the query yields no row.
  std::string Texto(const std::string& sql, std::vector<db::Arg> args = {}) {
    std::string v;
    auto s = pool->Consultar(ctx, sql, args, [&](const db::Stmt& l) { v = l.Texto(0); });
    EXPECT_TRUE(s.has_value()) << sql;
    return v;
  }
  int64_t Linhas() { return Numero("SELECT COUNT(*) FROM observador_eventos"); }
  // Reads the newest row by id, which is the event stored last.
  int64_t UltimoRelido() { return Numero("SELECT relido FROM observador_eventos ORDER BY id DESC LIMIT 1"); }
  void Gravar(Evento ev) {
    auto s = obs->GravarEvento(ctx, std::move(ev));
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
  }
  // Every read uses the same file, /p/a.go, so only the session, range, hash and line count vary
  // between cases. With linhas left at 0, a read without a range gets no "1-N" key.
  static Evento Leitura(std::string sessao, std::string faixa, std::string hash, int64_t linhas = 0) {
    Evento ev;
    ev.Tipo = "leitura";
    ev.Sessao = std::move(sessao);
    ev.Arquivo = "/p/a.go";
    ev.FaixaLinhas = std::move(faixa);
    ev.Hash = std::move(hash);
    ev.Linhas = linhas;
    return ev;
  }

  // A background context shared by all calls. It never runs out, so only the relative-path and
  // cancellation tests exercise the deadline paths.
  Contexto ctx = Contexto::Fundo();
  PastaTemp pasta;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<Observador> obs;
};

// 23 columns is id plus the 22 inserted ones. Four indexes means the three lookup indexes and the
// re-read index all exist after a second Novo on the same pool.
TEST_F(ObservadorTeste, NovoPedeBancoEEhIdempotente) {
  auto sem = Observador::Novo(nullptr);
  ASSERT_FALSE(sem.has_value());
  EXPECT_EQ(sem.error().Mensagem(), "observador: db obrigatório");
  auto outro = Observador::Novo(pool);
  ASSERT_TRUE(outro.has_value());
  EXPECT_EQ((*outro)->DB(), pool);
  EXPECT_EQ(Numero("SELECT COUNT(*) FROM pragma_table_info('observador_eventos')"), 23);
  EXPECT_EQ(Numero("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_observador_eventos_%'"),
            4);
}

// The old table has 18 columns and no CHECK on tipo. Novo must append the five ALTER columns in
// order, reaching 23, and must keep the existing row.
TEST_F(ObservadorTeste, TabelaAntigaGanhaAsColunasNovas) {
  PastaTemp outra;
  auto p = BancoTemp(outra);
  ASSERT_TRUE(p->Script(ctx,
                        "CREATE TABLE observador_eventos (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                        " projeto TEXT NOT NULL DEFAULT '', cli TEXT NOT NULL DEFAULT '',"
                        " sessao TEXT NOT NULL DEFAULT '', agente TEXT NOT NULL DEFAULT '',"
                        " tipo TEXT NOT NULL, item TEXT NOT NULL DEFAULT '', estado TEXT NOT NULL DEFAULT '',"
                        " decisao TEXT NOT NULL DEFAULT '', prova TEXT NOT NULL DEFAULT '',"
                        " arquivo TEXT NOT NULL DEFAULT '', linhas INTEGER NOT NULL DEFAULT 0,"
                        " bytes INTEGER NOT NULL DEFAULT 0, hash TEXT NOT NULL DEFAULT '',"
                        " comando TEXT NOT NULL DEFAULT '', codigo_saida INTEGER NOT NULL DEFAULT 0,"
                        " tokens INTEGER NOT NULL DEFAULT 0, ts INTEGER NOT NULL DEFAULT 0);"
                        "INSERT INTO observador_eventos (tipo, sessao) VALUES ('leitura', 'velha');")
                  .has_value());
  auto o = Observador::Novo(p);
  ASSERT_TRUE(o.has_value()) << o.error().Mensagem();
  std::vector<std::string> cols;
  ASSERT_TRUE(p->Consultar(ctx, "SELECT name FROM pragma_table_info('observador_eventos') ORDER BY cid", {},
                           [&](const db::Stmt& l) { cols.push_back(l.Texto(0)); })
                  .has_value());
  ASSERT_EQ(cols.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(cols.end() - 5, cols.end()),
            (std::vector<std::string>{"relido", "faixa_linhas", "duracao_ms", "turno", "cwd"}));
  // A read with a file and a hash runs the re-read count, which reads faixa_linhas. Storing it
  // shows that the added columns work.
  Evento ev = Leitura("s", "", "h");
  ev.Cwd = "/p";
  ASSERT_TRUE((*o)->GravarEvento(ctx, ev).has_value());
}

// Types are compared exactly: no case folding and no trimming. A rejected event neither stores a
// row nor calls the callback.
TEST_F(ObservadorTeste, TipoObrigatorioEExato) {
  int chamadas = 0;
  obs->DefinirCallbackGravar([&](const Evento&) { ++chamadas; });
  struct Caso {
    const char* tipo;
    const char* erro;
  } casos[] = {
      {"", "observador: tipo obrigatório"},
      {"Leitura", R"(observador: tipo inválido "Leitura")"},
      {"LEITURA", R"(observador: tipo inválido "LEITURA")"},
      {" leitura", R"(observador: tipo inválido " leitura")"},
      {"x\ny", R"(observador: tipo inválido "x\ny")"},
  };
  for (const auto& c : casos) {
    Evento ev;
    ev.Tipo = c.tipo;
    auto s = obs->GravarEvento(ctx, ev);
    ASSERT_FALSE(s.has_value()) << c.tipo;
    EXPECT_EQ(s.error().Mensagem(), c.erro);
  }
  EXPECT_EQ(Linhas(), 0);
  EXPECT_EQ(chamadas, 0);
}

// 512×1024 two-byte characters make one megabyte. The proof keeps 300 characters. The empty
// command is copied from the proof and cut to 200. The decision, 299 'd' plus "çã", is 301
// characters, so it keeps "ç". Tokens come out as 4099/4 = 1024 by integer division, and TS 0
// becomes kAgora.
TEST_F(ObservadorTeste, CortesPorCaracteresEPadroes) {
  Evento capturado;
  obs->DefinirCallbackGravar([&](const Evento& ev) { capturado = ev; });

  // A megabyte of proof with two-byte characters: 300 characters survive, whole.
  std::string prova;
  for (int i = 0; i < 512 * 1024; ++i) prova += "é";
  Evento ev;
  ev.ID = 77;
  ev.Tipo = "comando";
  ev.Prova = prova;
  ev.Decisao = std::string(299, 'd') + "çã";
  ev.Bytes = 4099;
  Gravar(ev);
  std::string trezentos;
  for (int i = 0; i < 300; ++i) trezentos += "é";
  std::string duzentos;
  for (int i = 0; i < 200; ++i) duzentos += "é";
  EXPECT_EQ(Texto("SELECT prova FROM observador_eventos"), trezentos);
  EXPECT_EQ(Texto("SELECT comando FROM observador_eventos"), duzentos);
  EXPECT_EQ(Texto("SELECT decisao FROM observador_eventos"), std::string(299, 'd') + "ç");
  EXPECT_EQ(Numero("SELECT tokens FROM observador_eventos"), 1024);
  EXPECT_EQ(Numero("SELECT ts FROM observador_eventos"), kAgora);
  // The callback sees the event as stored, with the id it came with.
  EXPECT_EQ(capturado.ID, 77);
  EXPECT_EQ(capturado.Prova, trezentos);
  EXPECT_EQ(capturado.Comando, duzentos);
  EXPECT_EQ(capturado.Tokens, 1024);
  EXPECT_EQ(capturado.TS, kAgora);

  // Tokens that are given (7) are not recomputed from bytes, and a given TS (123) is kept. The
  // 201-character command is cut to 200, while the 250-character proof stays under 300.
  Evento dado;
  dado.Tipo = "tool";
  dado.Prova = std::string(250, 'p');
  dado.Comando = std::string(201, 'c');
  dado.Tokens = 7;
  dado.Bytes = 4099;
  dado.TS = 123;
  Gravar(dado);
  EXPECT_EQ(capturado.Comando, std::string(200, 'c'));
  EXPECT_EQ(capturado.Prova, std::string(250, 'p'));
  EXPECT_EQ(capturado.Tokens, 7);
  EXPECT_EQ(capturado.TS, 123);

  // With no command, the 250-character proof is copied into it and cut to 200.
  Evento daProva;
  daProva.Tipo = "afirmacao";
  daProva.Prova = std::string(250, 'q');
  Gravar(daProva);
  EXPECT_EQ(capturado.Comando, std::string(200, 'q'));
  EXPECT_EQ(capturado.Prova, std::string(250, 'q'));

  // Negative counts are stored as given and give no tokens.
  Evento negativo;
  negativo.Tipo = "leitura";
  negativo.Bytes = -40;
  negativo.Linhas = -3;
  Gravar(negativo);
  EXPECT_EQ(capturado.Tokens, 0);
  EXPECT_EQ(Numero("SELECT linhas FROM observador_eventos ORDER BY id DESC LIMIT 1"), -3);
}

// Each step stores one event and checks the mark on that row. The failed first read is neither
// marked nor counted later, since the count query keeps only non-failed states. That is why the
// next valid read still gets 0. Range "30-5" with 5 lines matches neither the "10-20" range nor a
// line count of 0.
TEST_F(ObservadorTeste, MarcacaoDeReleitura) {
  struct Passo {
    const char* nome;
    Evento ev;
    int64_t relido;
  };
  Evento falhou = Leitura("s1", "10-20", "h1");
  falhou.Estado = "error";
  Evento semHash = Leitura("s1", "10-20", "");
  Evento outroArquivo = Leitura("s1", "10-20", "h1");
  outroArquivo.Arquivo = "/p/b.go";
  Evento jaRelido = Leitura("s9", "1-1", "hz");
  jaRelido.Relido = 1;
  Evento edicao = Leitura("s1", "10-20", "h1");
  edicao.Tipo = "edicao";
  Evento releituraFalha = Leitura("s1", "10-20", "h1");
  releituraFalha.Estado = " ERRO ";
  Passo passos[] = {
      {"primeira leitura falhou", falhou, 0},
      {"primeira leitura válida depois de uma que falhou", Leitura("s1", "10-20", "h1"), 0},
      {"segunda leitura igual", Leitura("s1", "10-20", "h1"), 1},
      {"outra sessão", Leitura("s2", "10-20", "h1"), 0},
      {"outro hash", Leitura("s1", "10-20", "h2"), 0},
      {"sem hash", semHash, 0},
      {"outro arquivo", outroArquivo, 0},
      {"outra faixa e outra contagem", Leitura("s1", "30-5", "h1", 5), 0},
      {"releitura num estado que falhou não é marcada", releituraFalha, 0},
      {"edição não é leitura", edicao, 0},
      {"relido recebido fica", jaRelido, 1},
      // 120 lines without a range: matches a row of range 1-120...
      {"leitura 1-120", Leitura("s3", "1-120", "hx"), 0},
      {"120 linhas sem faixa casa com 1-120", Leitura("s3", "", "hx", 120), 1},
      // ...and one of 120 lines with any range.
      {"faixa 5-0 com 120 linhas", Leitura("s4", "5-0", "hy", 120), 0},
      {"120 linhas sem faixa casa com 120 linhas", Leitura("s4", "", "hy", 120), 1},
  };
  for (const auto& p : passos) {
    Gravar(p.ev);
    EXPECT_EQ(UltimoRelido(), p.relido) << p.nome;
  }
  // The range key serves the query only.
  EXPECT_EQ(Texto("SELECT faixa_linhas FROM observador_eventos WHERE sessao = 's3' ORDER BY id DESC LIMIT 1"), "");
}

// Eight identical reads race. Because count and insert share one write transaction, exactly one
// finds no earlier row: 1 unmarked, 7 marked. Zero failures shows the writes were serialised
// rather than rejected.
TEST_F(ObservadorTeste, DuasLeiturasSimultaneasUmaSoFicaSemMarca) {
  constexpr int kFios = 8;
  std::vector<std::thread> fios;
  std::atomic<int> falhas{0};
  for (int i = 0; i < kFios; ++i) {
    fios.emplace_back([&] {
      if (!obs->GravarEvento(ctx, Leitura("s", "1-50", "h")).has_value()) ++falhas;
    });
  }
  for (auto& f : fios) f.join();
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(Numero("SELECT COUNT(*) FROM observador_eventos WHERE relido = 0"), 1);
  EXPECT_EQ(Numero("SELECT COUNT(*) FROM observador_eventos WHERE relido = 1"), kFios - 1);
}

// The callback queries through the pool, so it may use another connection. Seeing the row there
// shows the commit happened before the call.
TEST_F(ObservadorTeste, CallbackDepoisDoCommitUmaVezEFalhasNaoContam) {
  int chamadas = 0;
  int64_t vistoNoBanco = -1;
  obs->DefinirCallbackGravar([&](const Evento& ev) {
    ++chamadas;
    // Another connection already sees the row: the callback runs after the commit.
    vistoNoBanco = Numero("SELECT COUNT(*) FROM observador_eventos WHERE sessao = ?", {ev.Sessao});
  });
  Gravar(Leitura("cb", "", "h"));
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(vistoNoBanco, 1);

  // A std exception and a thrown int are both swallowed. Each store still succeeds, giving 3 rows.
  obs->DefinirCallbackGravar([&](const Evento&) {
    ++chamadas;
    throw std::runtime_error("o quadro caiu");
  });
  Gravar(Leitura("cb", "", "h"));
  EXPECT_EQ(chamadas, 2);
  obs->DefinirCallbackGravar([&](const Evento&) { throw 42; });
  Gravar(Leitura("cb", "", "h"));
  EXPECT_EQ(Linhas(), 3);

  // nullptr removes the callback, so the count stays at 2.
  obs->DefinirCallbackGravar(nullptr);
  Gravar(Leitura("cb", "", "h"));
  EXPECT_EQ(chamadas, 2);

  // A database failure is returned as it is and the callback is not called.
  obs->DefinirCallbackGravar([&](const Evento&) { ++chamadas; });
  // With the pool closed, the insert fails, the error comes back, and the callback is never
  // reached.
  pool->Fechar();
  auto s = obs->GravarEvento(ctx, Leitura("cb", "", "h"));
  EXPECT_FALSE(s.has_value());
  EXPECT_EQ(chamadas, 2);
}

// A swapper thread keeps replacing the callback while four threads store 25 events each. a + b =
// 100 shows that every store ran exactly one callback. That holds because one callback was already
// set before any store began.
TEST_F(ObservadorTeste, CallbackTrocadoEnquantoGrava) {
  std::atomic<int> a{0}, b{0};
  std::atomic<bool> fim{false};
  // One callback is in place before the first save: every event must then reach one of the two.
  obs->DefinirCallbackGravar([&](const Evento&) { ++b; });
  std::thread trocador([&] {
    for (int i = 0; !fim; ++i) {
      if (i % 2) {
        obs->DefinirCallbackGravar([&](const Evento&) { ++a; });
      } else {
        obs->DefinirCallbackGravar([&](const Evento&) { ++b; });
      }
    }
  });
  std::vector<std::thread> fios;
  for (int i = 0; i < 4; ++i) {
    fios.emplace_back([&] {
      for (int j = 0; j < 25; ++j) {
        Evento ev;
        ev.Tipo = "tool";
        EXPECT_TRUE(obs->GravarEvento(ctx, ev).has_value());
      }
    });
  }
  for (auto& f : fios) f.join();
  fim = true;
  trocador.join();
  EXPECT_EQ(Linhas(), 100);
  EXPECT_EQ(a + b, 100);
}

// Totals from 1000 with no end: Lido is 10, since the 400 in state "Error" is excluded. Relido is
// 20, since the 800 in state "pre" is excluded. Outros is 1+2+4+8 = 15: the comando in state
// "erro" still counts, while afirmacao and relato never do.
TEST_F(ObservadorTeste, TotaisDeUmaJanela) {
  auto ev = [](std::string tipo, int64_t tokens, int64_t ts, int64_t relido = 0, std::string estado = "") {
    Evento e;
    e.Tipo = std::move(tipo);
    e.Tokens = tokens;
    e.TS = ts;
    e.Relido = relido;
    e.Estado = std::move(estado);
    return e;
  };
  // Only step reports: everything 0 but the window has events.
  Gravar(ev("relato", 50, 1000));
  EXPECT_EQ(obs->TotaisIntervalo(ctx, 1000, 0), (TotaisEventosHoje{0, 0, 0, true, false}));
  EXPECT_EQ(obs->TotaisIntervalo(ctx, 1001, 0), (TotaisEventosHoje{}));

  Gravar(ev("leitura", 10, 1000));
  Gravar(ev("leitura", 20, 1000, 1));
  Gravar(ev("leitura", 400, 1000, 0, "Error"));
  Gravar(ev("leitura", 800, 1000, 1, "pre"));
  Gravar(ev("comando", 1, 1000, 0, "erro"));
  Gravar(ev("tool", 2, 1500));
  Gravar(ev("busca", 4, 1999));
  Gravar(ev("edicao", 8, 2000));
  Gravar(ev("afirmacao", 1600, 1000));
  EXPECT_EQ(obs->TotaisIntervalo(ctx, 1000, 0), (TotaisEventosHoje{10, 20, 15, true, true}));
  // The end bound is exclusive, so the edicao at ts 2000 drops out: 15 - 8 = 7. From 1001, only
  // tool 2 and busca 4 remain, giving 6.
  EXPECT_EQ(obs->TotaisIntervalo(ctx, 1000, 2000), (TotaisEventosHoje{10, 20, 7, true, true}));
  EXPECT_EQ(obs->TotaisIntervalo(ctx, 1001, 2000), (TotaisEventosHoje{0, 0, 6, true, false}));
  EXPECT_EQ(obs->TotaisHoje(ctx, 2000), (TotaisEventosHoje{0, 0, 8, true, false}));
}

class RelatarTeste : public ObservadorTeste {};

// "  " trims to an empty item. " Done " becomes "done", which is not among the five states, and
// the error quotes the normalised text.
TEST_F(RelatarTeste, ValidaEGravaORelato) {
  Evento capturado;
  obs->DefinirCallbackGravar([&](const Evento& ev) { capturado = ev; });
  auto vazio = obs->Relatar(ctx, "  ", "feito", "", {}, "", "", "", "", "");
  ASSERT_FALSE(vazio.has_value());
  EXPECT_EQ(vazio.error().Mensagem(), "relatar: item obrigatório");
  auto done = obs->Relatar(ctx, "x", " Done ", "", {}, "", "", "", "", "");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Mensagem(),
            R"(relatar: estado inválido "done" (válidos: recebido, entendido, fazendo, feito, travado))");
  EXPECT_EQ(Linhas(), 0);

  std::string conteudo = "package a\n\nfunc A() {}\n";
  Escrever(pasta / "a.go", conteudo);
  // The item, state and proof are trimmed, and the state is lower-cased. The 310-character
  // decision is cut to 300, and the command copies the proof. Only the first file is measured (3
  // lines, its bytes, SHA-256, bytes/4 tokens). "b.go" is only joined into Arquivo.
  ASSERT_TRUE(obs->Relatar(ctx, " tarefa 1 ", "  Feito ", "  " + std::string(310, 'd') + " ",
                           {pasta / "a.go", "b.go"}, " prova ", "proj", "claude", "s1", "ag")
                  .has_value());
  EXPECT_EQ(capturado.Tipo, "relato");
  EXPECT_EQ(capturado.Item, "tarefa 1");
  EXPECT_EQ(capturado.Estado, "feito");
  EXPECT_EQ(capturado.Decisao, std::string(300, 'd'));
  EXPECT_EQ(capturado.Prova, "prova");
  EXPECT_EQ(capturado.Comando, "prova");
  EXPECT_EQ(capturado.Arquivo, pasta / "a.go" + ",b.go");
  EXPECT_EQ(capturado.Linhas, 3);
  EXPECT_EQ(capturado.Bytes, static_cast<int64_t>(conteudo.size()));
  EXPECT_EQ(capturado.Hash, Sha256Hex(conteudo));
  EXPECT_EQ(capturado.Tokens, static_cast<int64_t>(conteudo.size()) / 4);
  EXPECT_EQ(capturado.Projeto, "proj");
  EXPECT_EQ(capturado.CLI, "claude");
  EXPECT_EQ(capturado.Sessao, "s1");
  EXPECT_EQ(capturado.Agente, "ag");
  EXPECT_EQ(capturado.TS, kAgora);
  EXPECT_EQ(Linhas(), 1);
}

// The test changes into "dentro" so relative paths are resolved there. "../fora.txt" and
// "sub/../../fora.txt" both leave that folder once cleaned, so they get no figures. A missing
// path, a directory, a FIFO and an empty path also store the report without figures.
TEST_F(RelatarTeste, SoMedeOPrimeiroArquivoQuandoEleFicaDentro) {
  Escrever(pasta / "fora.txt", "um\ndois\n");
  Escrever(pasta / "dentro/sub/d.txt", "tres\n");
  ASSERT_EQ(::mkfifo((pasta / "dentro/fila").c_str(), 0600), 0);
  char antes[4096];
  ASSERT_TRUE(::getcwd(antes, sizeof antes));
  ASSERT_EQ(::chdir((pasta / "dentro").c_str()), 0);
  struct Caso {
    std::string arquivo;
    int64_t linhas;
  } casos[] = {
      {"sub/d.txt", 1},
      {"sub/../sub/d.txt", 1},
      {pasta / "fora.txt", 2},
      {"../fora.txt", 0},
      // Cleaned, this leaves the working folder although it does not begin with "..".
      {"sub/../../fora.txt", 0},
      {"nao-existe.txt", 0},
      {"sub", 0},
      {"fila", 0},  // a FIFO must not hang the report
      {"", 0},
  };
  for (const auto& c : casos) {
    Evento capturado;
    obs->DefinirCallbackGravar([&](const Evento& ev) { capturado = ev; });
    ASSERT_TRUE(obs->Relatar(ctx, "item", "fazendo", "", {c.arquivo}, "", "", "", "", "").has_value());
    EXPECT_EQ(capturado.Linhas, c.linhas) << c.arquivo;
    if (c.linhas == 0) {
      EXPECT_EQ(capturado.Bytes, 0) << c.arquivo;
      EXPECT_EQ(capturado.Hash, "") << c.arquivo;
    }
  }
  // Restores the working folder the process had, since later tests resolve paths from it.
  ASSERT_EQ(::chdir(antes), 0);
}

// A first file too large to hash in a report's time (a sparse one of 64 GB): the
// report is stored without figures, soon, whether its client still waits or has left.
TEST_F(RelatarTeste, ArquivoGrandeDemaisGravaSemFiguras) {
  // The file is grown with truncate to 64 GiB without writing data, so hashing it cannot finish
  // within kPrazoMedicaoRelato.
  const std::string grande = pasta / "grande.log";
  Escrever(grande, "");
  ASSERT_EQ(::truncate(grande.c_str(), int64_t{64} << 30), 0);
  // An already-cancelled context makes Relatar take its ctx.Feito branch and store under its own
  // short background context.
  auto [saiu, cancelar] = ctx.ComCancelamento();
  cancelar();
  struct Caso {
    const char* item;
    Contexto ctx;
  } casos[] = {{"prazo do relato", ctx}, {"cliente saiu", saiu}};
  for (const auto& c : casos) {
    Evento capturado;
    obs->DefinirCallbackGravar([&](const Evento& ev) { capturado = ev; });
    Status s;
    zelva::teste::EmParalelo(c.item, 1, [&](int) {
      s = obs->Relatar(c.ctx, c.item, "feito", "", {grande, "b.go"}, "", "", "", "", "");
    }, std::chrono::seconds(30));
    ASSERT_TRUE(s.has_value()) << c.item << ": " << s.error().Mensagem();
    EXPECT_EQ(capturado.Item, c.item);
    EXPECT_EQ(capturado.Arquivo, grande + ",b.go");
    EXPECT_EQ(capturado.Linhas, 0) << c.item;
    EXPECT_EQ(capturado.Bytes, 0) << c.item;
    EXPECT_EQ(capturado.Hash, "") << c.item;
    // Exactly one row per case, with an empty hash, shows the report was stored once and without
    // figures in both paths.
    EXPECT_EQ(Numero("SELECT COUNT(*) FROM observador_eventos WHERE item = ?1 AND hash = ''", {c.item}), 1);
  }
}

class ResumoTeste : public ObservadorTeste {
 protected:
  // Defaults place events at ts 5000, inside Resumo's default desde of 1000, with success exit and
  // no state.
  void Evt(std::string sessao, std::string tipo, std::string cwd, std::string arquivo = "",
           int64_t ts = 5000, std::string estado = "", int64_t codigo = 0, std::string comando = "",
           std::string item = "", std::string decisao = "") {
    Evento e;
    e.Sessao = std::move(sessao);
    e.Tipo = std::move(tipo);
    e.Cwd = std::move(cwd);
    e.Arquivo = std::move(arquivo);
    e.TS = ts;
    e.Estado = std::move(estado);
    e.CodigoSaida = codigo;
    e.Comando = std::move(comando);
    e.Item = std::move(item);
    e.Decisao = std::move(decisao);
    Gravar(e);
  }
  // The default current session is "atual", so rows of "atual" are never the previous session
  // unless another is passed.
  ResumoSessaoAnterior Resumo(std::string raiz, std::string atual = "atual", int64_t desde = 1000) {
    auto [r, s] = UltimosEventosProjeto(ctx, pool, raiz, atual, desde);
    EXPECT_TRUE(s.has_value()) << s.error().Mensagem();
    return r;
  }
};

// Going by newest id, rows of atual (the current session), s1:sub (has ":"), my_proj-old, myXproj
// and /P/MY_PROJ (literal prefix), relatos (only step reports) and antiga (ts 10) are all skipped.
// That leaves s1. Its edits, newest first: the empty file is skipped and x.go fails with "erro",
// giving a.go, b.go, with the duplicate a.go dropped.
TEST_F(ResumoTeste, SessaoAnteriorDoProjeto) {
  Evt("velha", "edicao", "/p/my_proj", "/p/my_proj/v.go");
  Evt("s1", "edicao", "/p/my_proj/sub", "/p/my_proj/a.go");
  Evt("s1", "edicao", "/p/my_proj", "/p/my_proj/b.go");
  Evt("s1", "edicao", "/p/my_proj", "/p/my_proj/a.go");
  Evt("s1", "edicao", "/p/my_proj", "/p/my_proj/x.go", 5000, "erro");
  Evt("s1", "edicao", "/p/my_proj", "");
  Evt("s1", "comando", "/p/my_proj", "", 5000, "", 2, std::string(90, 'c'));
  Evt("s1", "comando", "/p/my_proj", "", 5000, "", 1, "", "sem comando");
  Evt("s1", "comando", "/p/my_proj", "", 5000, "", 0, "ok");
  Evt("outra", "relato", "/q", "", 5000, "feito", 0, "", "tarefa", "decidi");
  // Not the previous session: the current one, a subagent, other folders, step reports only,
  // too old.
  Evt("atual", "edicao", "/p/my_proj", "/p/my_proj/atual.go");
  Evt("s1:sub", "edicao", "/p/my_proj", "/p/my_proj/sub.go");
  Evt("fora", "edicao", "/p/my_proj-old", "/p/my_proj-old/o.go");
  Evt("curinga", "edicao", "/p/myXproj", "/p/myXproj/w.go");
  Evt("caixa", "edicao", "/P/MY_PROJ", "/P/MY_PROJ/k.go");
  Evt("relatos", "relato", "/p/my_proj", "", 5000, "feito", 0, "", "r");
  Evt("antiga", "edicao", "/p/my_proj", "/p/my_proj/z.go", 10);

  auto r = Resumo("/p/my_proj/");
  EXPECT_EQ(r.Sessao, "s1");
  EXPECT_EQ(r.Editados, (std::vector<std::string>{"/p/my_proj/a.go", "/p/my_proj/b.go"}));
  // The step report is searched in any session since desde, so "outra"'s report at /q is the one
  // found.
  EXPECT_EQ(r.Relato, "tarefa: decidi");
  // The newest failed command in s1 has an empty comando, so its item is taken instead.
  EXPECT_EQ(r.Erro, "sem comando");

  Evt("s1", "comando", "/p/my_proj", "", 5000, "", 3, std::string(90, 'c'));
  EXPECT_EQ(Resumo("/p/my_proj").Erro, std::string(80, 'c'));
  // The current session seen from s1.
  EXPECT_EQ(Resumo("/p/my_proj", "s1").Sessao, "atual");
}

// "_" and "%" in a root match only themselves. "/p/a_b/../100%" cleans to "/p/100%". The root "/"
// becomes the prefix "/", which every absolute cwd begins with, so the newer s-under wins. An
// empty root returns nothing.
TEST_F(ResumoTeste, RaizComparadaLiteralmente) {
  Evt("s-pct", "edicao", "/p/100%/x", "/p/100%/x/a.go");
  Evt("s-under", "edicao", "/p/a_b", "/p/a_b/a.go");
  struct Caso {
    const char* raiz;
    const char* sessao;
  } casos[] = {
      {"/p/a_b", "s-under"},  {"/p/aXb", ""},    {"/P/A_B", ""},       {"/p/100%", "s-pct"},
      {"/p/100", ""},         {"/p/1%", ""},     {"/p/a_b/../100%", "s-pct"},
      {"/", "s-under"},       {"/p", "s-under"}, {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(Resumo(c.raiz).Sessao, c.sessao) << c.raiz;
  Evt("s-ed", "edicao", "/q", "/q/1");
  for (int i = 2; i <= 8; ++i) Evt("s-ed", "edicao", "/q", "/q/" + std::to_string(i));
  // Eight distinct edits yield only the newest five, newest first.
  EXPECT_EQ(Resumo("/q").Editados, (std::vector<std::string>{"/q/8", "/q/7", "/q/6", "/q/5", "/q/4"}));

  // A null pool gives an empty summary together with success, not an error.
  auto [vazio, s] = UltimosEventosProjeto(ctx, nullptr, "/q", "", 0);
  EXPECT_TRUE(s.has_value());
  EXPECT_EQ(vazio, ResumoSessaoAnterior{});
}

}  // namespace
}  // namespace zelva::observador
