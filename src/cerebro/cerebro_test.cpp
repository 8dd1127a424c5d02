/*
 * Tests for the brain store, each on a database of its own. teste::Cerebro gives a ready store
 * (cb) over a pool in a temporary folder. teste::Banco gives a bare pool on which Novo runs as
 * many times as a test needs. Switch rows are written straight into cerebro_config with gravar, so
 * the switch tests are checked apart from the Ligar/Desligar texts. Row counts are read back with
 * contar.
 */
#include "cerebro/cerebro.h"

#include <gtest/gtest.h>

#include "atlas/atlas.h"
#include "observador/observador.h"
#include "cerebro/teste_cerebro.h"

namespace zelva::cerebro {
namespace {

using teste::Banco;
using teste::Cerebro;

// One background context shared by every call in these tests; the static builds it on first use
// only.
const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

// Writes a switch row directly, without going through Ligar, so that odd values ("talvez", "1",
// padded case) can be stored; INSERT OR REPLACE keeps the last value for a repeated key.
// ASSERT_TRUE here returns from this helper only, not from the calling test.
void gravar(db::Pool& p, const std::string& chave, const std::string& valor) {
  ASSERT_TRUE(p.Exec(fundo(), "INSERT OR REPLACE INTO cerebro_config (chave, valor) VALUES (?, ?)", {chave, valor}));
}

// The first column of the last row read, as int64; it stays -1 when the query fails or yields no
// row, so a broken query can never pass a comparison with 0.
int64_t contar(db::Pool& p, const std::string& sql) {
  int64_t n = -1;
  EXPECT_TRUE(p.Consultar(fundo(), sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); }));
  return n;
}

// A null pool is refused before any table is touched, with this exact message.
TEST(Store, SemBanco) {
  auto s = Novo(nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Mensagem(), "cerebro: db obrigatório");
}

// With no rows at all every switch test reads off, Ativo reports false without an error for the
// missing master row, and every metric is zero.
TEST(Store, BancoNovoTudoDesligado) {
  Cerebro c;
  auto& cb = *c.cb;
  EXPECT_FALSE(cb.RAMAtiva(fundo()));
  EXPECT_FALSE(cb.RelidoAtivo(fundo()));
  EXPECT_FALSE(cb.EstadoAtivo(fundo()));
  EXPECT_FALSE(cb.SubagentesAtivo(fundo()));
  EXPECT_FALSE(cb.LoopsAtivo(fundo()));
  EXPECT_FALSE(cb.PaginacaoAtiva(fundo()));
  EXPECT_FALSE(cb.VerificarAtivo(fundo()));
  EXPECT_FALSE(cb.AutoTesteAtivo(fundo()));
  auto a = cb.Ativo(fundo());
  ASSERT_TRUE(a);
  EXPECT_FALSE(*a);
  EXPECT_EQ(cb.PecasLigadasTexto(fundo()), "peças: nenhuma");
  EXPECT_EQ(cb.Status(fundo(), ""), "cérebro desligado (nenhuma peça)");
  EXPECT_EQ(cb.MetricasCerebro(fundo()), MetricasCerebro{});
}

// Each row: the switch rows present, then the expected tests.
TEST(Store, TestesDeInterruptor) {
  // Case 1 shows RAMAtiva on with no master row; case 3 shows it still on with master "talvez",
  // while relido, which needs master "ligado", stays off. Case 2 shows master "desligado" turns
  // RAM off. Values count only as trimmed, lower-cased "ligado", so "sim" and "1" are off.
  // AutoTesteAtivo follows estado (case 7) or verificar (case 8).
  struct Caso {
    std::vector<std::pair<std::string, std::string>> linhas;
    bool ram, relido, estado, subagentes, loops, paginacao, verificar, autoteste;
  } casos[] = {
      {{{"peca_ram", "ligado"}}, true, false, false, false, false, false, false, false},
      {{{"peca_ram", "ligado"}, {"interruptor", "desligado"}}, false, false, false, false, false, false, false, false},
      {{{"peca_ram", "ligado"}, {"peca_relido", "ligado"}, {"interruptor", "talvez"}},
       true, false, false, false, false, false, false, false},
      {{{"peca_ram", "  LIGADO "}, {"peca_relido", "Ligado"}, {"interruptor", "\tligado\n"}},
       true, true, false, false, false, false, false, false},
      {{{"peca_ram", "sim"}, {"interruptor", "ligado"}}, false, false, false, false, false, false, false, false},
      {{{"peca_ram", "1"}, {"interruptor", "ligado"}, {"peca_relido", "ligado"}}, false, false, false, false, false, false, false, false},
      {{{"interruptor", "ligado"}, {"peca_estado", "ligado"}}, false, false, true, false, false, false, false, true},
      {{{"interruptor", "ligado"}, {"peca_verificar", "ligado"}}, false, false, false, false, false, false, true, true},
      {{{"interruptor", "ligado"}, {"peca_loops", "ligado"}, {"peca_paginacao", "ligado"}, {"peca_subagentes", "ligado"}},
       false, false, false, true, true, true, false, false},
      {{{"interruptor", "desligado"}, {"peca_loops", "ligado"}, {"peca_estado", "ligado"}},
       false, false, false, false, false, false, false, false},
  };
  // A fresh store per case so that one case's rows cannot leak into the next; the streamed index
  // names the failing case.
  for (size_t i = 0; i < std::size(casos); ++i) {
    Cerebro c;
    for (const auto& [k, v] : casos[i].linhas) gravar(*c.pool, k, v);
    auto& cb = *c.cb;
    const auto& e = casos[i];
    EXPECT_EQ(cb.RAMAtiva(fundo()), e.ram) << i;
    EXPECT_EQ(cb.RelidoAtivo(fundo()), e.relido) << i;
    EXPECT_EQ(cb.EstadoAtivo(fundo()), e.estado) << i;
    EXPECT_EQ(cb.SubagentesAtivo(fundo()), e.subagentes) << i;
    EXPECT_EQ(cb.LoopsAtivo(fundo()), e.loops) << i;
    EXPECT_EQ(cb.PaginacaoAtiva(fundo()), e.paginacao) << i;
    EXPECT_EQ(cb.VerificarAtivo(fundo()), e.verificar) << i;
    EXPECT_EQ(cb.AutoTesteAtivo(fundo()), e.autoteste) << i;
  }
}

// The command texts, byte for byte, in the order they run on one database.
TEST(Store, LigarDesligarStatus) {
  // The steps share one database, so each expected text depends on the switches left by the steps
  // before it.
  Cerebro c;
  struct Passo {
    // The op letter picks the call; the name is passed as given, untrimmed, to exercise the
    // command's own trimming and lower-casing.
    char op;  // 'L' Ligar, 'D' Desligar, 'S' Status
    const char* nome;
    const char* texto;
  } passos[] = {
      {'S', "", "cérebro desligado (nenhuma peça)"},
      {'L', " RAM ", "peça ram ligada"},
      {'L', "loops", "peça loops ligada"},
      {'D', "", "cérebro desligado (peças: ram, loops)"},
      {'S', "", "cérebro desligado (peças: ram, loops)"},
      {'L', "", "cérebro ligado (peças: ram, loops)"},
      {'S', "", "cérebro ligado (peças: ram, loops)"},
      {'S', "ram", "peça ram ligada"},
      {'S', "relido", "peça relido desligada"},
      {'D', "Loops", "peça loops desligada"},
      {'L', "relido", "peça relido ligada"},
      {'L', "estado", "peça estado ligada"},
      {'L', "paginacao", "peça paginacao ligada"},
      {'L', "verificar", "peça verificar ligada"},
      {'L', "subagentes", "peça subagentes ligada"},
      {'D', "estado", "peça estado desligada"},
      {'D', "paginacao", "peça paginacao desligada"},
      {'D', "verificar", "peça verificar desligada"},
      {'D', "subagentes", "peça subagentes desligada"},
      {'D', "relido", "peça relido desligada"},
      {'D', "ram", "peça ram desligada"},
      {'L', "", "cérebro ligado (nenhuma peça)"},
      {'D', "", "cérebro desligado (nenhuma peça)"},
      {'L', "turbo", "cérebro: nenhuma peça disponível nesta fase (peça \"turbo\" ignorada)"},
      {'D', "Tur\"bo\n", "cérebro: nenhuma peça disponível nesta fase (peça \"tur\\\"bo\" ignorada)"},
      {'L', "peca_ram", "cérebro: nenhuma peça disponível nesta fase (peça \"peca_ram\" ignorada)"},
      {'S', "turbo", "cérebro desligado (nenhuma peça) [peça turbo inexistente nesta fase]"},
  };
  // Turning the master switch off keeps the piece rows, so the status still lists "ram, loops". An
  // unknown name is a successful reply, not an error: it is trimmed and lower-cased ("Tur\"bo\n"
  // becomes tur\"bo with the quote escaped). A key such as peca_ram is not a piece name.
  for (const auto& p : passos) {
    std::string r;
    if (p.op == 'S') {
      r = c.cb->Status(fundo(), p.nome);
    } else {
      // Ligar and Desligar must succeed for every step here, unknown pieces included; only a
      // failed write makes them errors.
      auto x = p.op == 'L' ? c.cb->Ligar(fundo(), p.nome) : c.cb->Desligar(fundo(), p.nome);
      ASSERT_TRUE(x) << x.error().Mensagem();
      r = *x;
    }
    EXPECT_EQ(r, p.texto) << p.op << " [" << p.nome << "]";
  }
  // Unknown names wrote no row, and every row written carries a real Unix-seconds time in
  // atualizado_em rather than zero.
  EXPECT_EQ(contar(*c.pool, "SELECT COUNT(*) FROM cerebro_config WHERE chave LIKE '%turbo%'"), 0);
  EXPECT_EQ(contar(*c.pool, "SELECT COUNT(*) FROM cerebro_config WHERE atualizado_em < 1000000000"), 0);
  // A megabyte name is just an unknown piece.
  auto longo = c.cb->Ligar(fundo(), std::string(1 << 20, 'x'));
  ASSERT_TRUE(longo);
  EXPECT_TRUE(longo->starts_with("cérebro: nenhuma peça disponível"));
}

// The trigger aborts every insert into cerebro_config, so each write fails. The wrapped error's
// prefix names the verb (ligar/desligar) and either the piece or the master switch ("cérebro").
TEST(Store, EscritaFalhaEmbrulhada) {
  Cerebro c;
  ASSERT_TRUE(c.pool->Exec(fundo(), "CREATE TRIGGER nao BEFORE INSERT ON cerebro_config BEGIN SELECT RAISE(ABORT, 'proibido'); END"));
  auto l = c.cb->Ligar(fundo(), "ram");
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Mensagem().starts_with("ligar peça ram: ")) << l.error().Mensagem();
  auto d = c.cb->Desligar(fundo(), "");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Mensagem().starts_with("desligar cérebro: ")) << d.error().Mensagem();
  EXPECT_TRUE(c.cb->Ligar(fundo(), "").error().Mensagem().starts_with("ligar cérebro: "));
  EXPECT_TRUE(c.cb->Desligar(fundo(), "loops").error().Mensagem().starts_with("desligar peça loops: "));
}

// The `cerebro` command writes through its own pool while the service runs.
TEST(Store, OutroPoolVistoNoProximoTeste) {
  Cerebro c;
  auto outro = db::Abrir(c.pasta / "data");
  ASSERT_TRUE(outro);
  auto comando = Novo(*outro);
  ASSERT_TRUE(comando);
  EXPECT_FALSE(c.cb->LoopsAtivo(fundo()));
  ASSERT_TRUE((*comando)->Ligar(fundo(), "loops"));
  ASSERT_TRUE((*comando)->Ligar(fundo(), ""));
  EXPECT_TRUE(c.cb->LoopsAtivo(fundo()));
  ASSERT_TRUE((*comando)->Desligar(fundo(), ""));
  EXPECT_FALSE(c.cb->LoopsAtivo(fundo()));
}

// An older bench table with only six columns. Novo appends the missing columns after the existing
// ones, in the order checked below; the columns it does not append (cwd and the token columns) are
// absent.
TEST(Store, NovoRepetidoEBancadaAntiga) {
  Banco b;
  ASSERT_TRUE(b.pool->Script(fundo(), R"(
    CREATE TABLE bancada_execucoes (id INTEGER PRIMARY KEY AUTOINCREMENT, tarefa TEXT NOT NULL,
      cerebro TEXT NOT NULL, sessao TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'pendente',
      criado_em INTEGER NOT NULL DEFAULT 0);
    INSERT INTO bancada_execucoes (tarefa, cerebro) VALUES ('T2', 'x'), ('T1', 'x'), ('T2', 'y');
  )"));
  ASSERT_TRUE(Novo(b.pool));
  std::vector<std::string> cols;
  ASSERT_TRUE(b.pool->Consultar(fundo(), "SELECT name FROM pragma_table_info('bancada_execucoes')", {},
                                [&](const db::Stmt& l) { cols.push_back(l.Texto(0)); }));
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "tarefa", "cerebro", "sessao", "status", "criado_em", "barradas",
                                            "insistencias", "estado", "disjuntor", "acertou"}));
  // The one-time fix marks the two T2 rows with an empty verdict (ids 1 and 3) as 'não avaliado';
  // the T1 row keeps its empty default.
  EXPECT_EQ(contar(*b.pool, "SELECT COUNT(*) FROM bancada_execucoes WHERE acertou = 'não avaliado'"), 2);
  // A verdict given later is not overwritten by the next start.
  ASSERT_TRUE(b.pool->Exec(fundo(), "UPDATE bancada_execucoes SET acertou = 'sim' WHERE id = 1"));
  ASSERT_TRUE(b.pool->Exec(fundo(), "INSERT INTO bancada_execucoes (tarefa, cerebro) VALUES ('T2', 'z')"));
  ASSERT_TRUE(Novo(b.pool));
  ASSERT_TRUE(Novo(b.pool));
  // Trace: id 1 was set to 'sim' by hand and stays so. id 2 (T1) and id 4 (the T2 row added after
  // the marker existed) stay '', giving 2. The marker row appears exactly once and the second and
  // third Novo add no columns, so the count stays 11.
  EXPECT_EQ(contar(*b.pool, "SELECT COUNT(*) FROM bancada_execucoes WHERE acertou = 'sim'"), 1);
  EXPECT_EQ(contar(*b.pool, "SELECT COUNT(*) FROM bancada_execucoes WHERE acertou = ''"), 2);
  EXPECT_EQ(contar(*b.pool, "SELECT COUNT(*) FROM cerebro_config WHERE chave = 'migracao_t2_nao_avaliado' AND valor = '1'"), 1);
  cols.clear();
  ASSERT_TRUE(b.pool->Consultar(fundo(), "SELECT name FROM pragma_table_info('bancada_execucoes')", {},
                                [&](const db::Stmt& l) { cols.push_back(l.Texto(0)); }));
  EXPECT_EQ(cols.size(), 11u);
}

// A table created fresh has the full column list, 22 names in this order.
TEST(Store, BancadaNovaTemAsColunasNaOrdem) {
  Cerebro c;
  std::vector<std::string> cols;
  ASSERT_TRUE(c.pool->Consultar(fundo(), "SELECT name FROM pragma_table_info('bancada_execucoes')", {},
                                [&](const db::Stmt& l) { cols.push_back(l.Texto(0)); }));
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "tarefa", "cerebro", "sessao", "cwd", "status", "tokens_entrada",
                                            "tokens_saida", "cache_lido", "voltas", "chamadas_tool", "relido",
                                            "barradas", "insistencias", "bytes_lidos", "tempo_s", "primeiro_ts",
                                            "ultimo_ts", "criado_em", "estado", "disjuntor", "acertou"}));
}

// The fix and its marker are one transaction: a marker that cannot be written undoes
// the fix, which then runs at the next start.
TEST(Store, CorrecaoT2SemMarcadorRefazDepois) {
  // Deleting every config row removes the marker. The trigger then makes the marker insert fail,
  // yet Novo still succeeds.
  Banco b;
  ASSERT_TRUE(Novo(b.pool));
  ASSERT_TRUE(b.pool->Script(fundo(), R"(
    DELETE FROM cerebro_config;
    INSERT INTO bancada_execucoes (tarefa, cerebro) VALUES ('T2', 'x');
    CREATE TRIGGER sem_marca BEFORE INSERT ON cerebro_config WHEN NEW.chave = 'migracao_t2_nao_avaliado'
      BEGIN SELECT RAISE(ABORT, 'sem marca'); END;
  )"));
  ASSERT_TRUE(Novo(b.pool));
  // Zero rows changed shows the verdict update was rolled back along with the failed marker.
  EXPECT_EQ(contar(*b.pool, "SELECT COUNT(*) FROM bancada_execucoes WHERE acertou = 'não avaliado'"), 0);
  ASSERT_TRUE(b.pool->Exec(fundo(), "DROP TRIGGER sem_marca"));
  // With the trigger gone, the next Novo finds no marker and applies the fix to the one T2 row.
  ASSERT_TRUE(Novo(b.pool));
  EXPECT_EQ(contar(*b.pool, "SELECT COUNT(*) FROM bancada_execucoes WHERE acertou = 'não avaliado'"), 1);
}

// Worked numbers: two refusals give Barradas 2. Tokens are bytes / 4 in integer division, so 7
// gives 1 and 3 gives 0, for TokensEvitados 1. Three injections of 10, 10 and 11 chars give 31
// chars, and 31 / 3 gives MediaChars 10.
TEST(Store, LinhasEMetricas) {
  Cerebro c;
  auto& cb = *c.cb;
  ASSERT_TRUE(cb.RegistrarBloqueio(fundo(), "s", "/p/a.go", "1-10", 7));
  ASSERT_TRUE(cb.RegistrarBloqueio(fundo(), "s", "/p/b.go", "", 3));
  ASSERT_TRUE(cb.RegistrarDisjuntor(fundo(), "s", "/p/a.go", "1-10"));
  ASSERT_TRUE(cb.RegistrarDisjuntor(fundo(), "t", " x ", " 1:2 "));
  ASSERT_TRUE(cb.RegistrarLoopCortado(fundo(), "s", "repeticao", "mesma tool Bash repetida 3 vezes"));
  ASSERT_TRUE(cb.RegistrarLoopCortado(fundo(), "s", "erro_repetido", std::string(1 << 20, 'e')));
  for (int n : {10, 10, 11}) ASSERT_TRUE(cb.RegistrarInjecao(fundo(), "s", "mapa", n));
  auto m = cb.MetricasCerebro(fundo());
  EXPECT_EQ(m, (MetricasCerebro{2, 1, 2, 2, 3, 31, 10}));
  ASSERT_TRUE(cb.RegistrarInsistencia(fundo(), "s", "/p/a.go", ""));
  EXPECT_EQ(cb.MetricasCerebro(fundo()).Insistencias, 1);
  // Loop cuts are counted per session: "s" has both rows and "t" has none.
  EXPECT_EQ(cb.ContarLoopsCortados(fundo(), "s"), 2);
  EXPECT_EQ(cb.ContarLoopsCortados(fundo(), "t"), 0);
  // Stored as given, without normalising; tokens = bytes / 4.
  std::vector<std::string> linhas;
  ASSERT_TRUE(c.pool->Consultar(fundo(), "SELECT sessao, tipo, caminho, faixa, bytes, tokens, ts > 1000000000 FROM cerebro_bloqueios ORDER BY id", {},
                                [&](const db::Stmt& l) {
                                  linhas.push_back(l.Texto(0) + "|" + l.Texto(1) + "|" + l.Texto(2) + "|" +
                                                   std::string(l.Texto(3).substr(0, 40)) + "|" + l.Texto(4) + "|" +
                                                   l.Texto(5) + "|" + l.Texto(6));
                                }));
  EXPECT_EQ(linhas, (std::vector<std::string>{
                        "s|bloqueio|/p/a.go|1-10|7|1|1", "s|bloqueio|/p/b.go||3|0|1", "s|disjuntor|/p/a.go|1-10|0|0|1",
                        "t|disjuntor| x | 1:2 |0|0|1", "s|loop_cortado|repeticao|mesma tool Bash repetida 3 vezes|0|0|1",
                        "s|loop_cortado|erro_repetido|" + std::string(40, 'e') + "|0|0|1",
                        "s|insistencia|/p/a.go||0|0|1"}));
  // The JSON keys come out in the struct's field order, with integer values.
  auto js = jsongo::Codificar(ParaValor(m));
  ASSERT_TRUE(js);
  EXPECT_EQ(*js, R"({"barradas":2,"tokens_evitados":1,"insistencias":2,"disjuntores":2,"injecoes":3,"chars_injetados":31,"media_chars":10})");
}

// With the event tables dropped, the metrics fall back to zeros and the loop count to 0, while a
// refusal row reports its write failure.
TEST(Store, MetricasSemTabelasDaoZero) {
  Cerebro c;
  ASSERT_TRUE(c.pool->Script(fundo(), "DROP TABLE cerebro_bloqueios; DROP TABLE cerebro_injecoes;"));
  EXPECT_EQ(c.cb->MetricasCerebro(fundo()), MetricasCerebro{});
  EXPECT_FALSE(c.cb->RegistrarBloqueio(fundo(), "s", "/x", "", 1));
  EXPECT_EQ(c.cb->ContarLoopsCortados(fundo(), "s"), 0);
}

// Novo wires the process-wide memory and watcher; setting either to null makes the getter fall
// back to the process-wide one again, not to an empty pointer.
TEST(Store, MemoriaEVigiaGlobaisPorPadrao) {
  Banco b;
  auto s = Novo(b.pool);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->RAM().get(), ObterRAMGlobal().get());
  EXPECT_EQ((*s)->Vigia().get(), ObterVigiaLoopsGlobal().get());
  (*s)->DefinirRAM(nullptr);
  (*s)->DefinirVigia(nullptr);
  EXPECT_EQ((*s)->RAM().get(), ObterRAMGlobal().get());
  EXPECT_EQ((*s)->Vigia().get(), ObterVigiaLoopsGlobal().get());
  EXPECT_EQ((*s)->DB().get(), b.pool.get());
}

// Where the atlas tables of a session's root are read.
TEST(Store, BancoDoAtlas) {
  // Each atlas gets its own pool, so the pool BancoAtlas returns shows which source answered.
  Cerebro c;
  Banco projeto, outro;
  auto at = atlas::Novo("/proj/raiz", projeto.pool, nullptr, nullptr, nullptr);
  ASSERT_TRUE(at) << at.error().Mensagem();
  auto at2 = atlas::Novo("/proj/outra", outro.pool, nullptr, nullptr, nullptr);
  ASSERT_TRUE(at2);
  auto& cb = *c.cb;
  // Neither set: the brain's own database.
  EXPECT_EQ(cb.BancoAtlas("/proj/raiz").get(), c.pool.get());
  // The atlas of the prompt route, when its root is the session's.
  cb.DefinirAtlas(*at);
  // Roots are cleaned before comparing, so a trailing slash still matches /proj/raiz. Once an
  // atlas is set, a different root gives none instead of the brain's database.
  EXPECT_EQ(cb.BancoAtlas("/proj/raiz/").get(), projeto.pool.get());
  EXPECT_EQ(cb.BancoAtlas("/proj/outra"), nullptr);
  // The lookup first; when it finds nothing, the atlas above still serves its root.
  cb.DefinirFonteAtlas([&](std::string_view raiz) -> std::shared_ptr<atlas::Atlas> {
    return raiz == "/proj/outra" ? *at2 : nullptr;
  });
  // The lookup answers /proj/outra. For /proj/raiz it returns null, so the DefinirAtlas atlas
  // serves it, and /proj/nenhuma matches neither.
  EXPECT_EQ(cb.BancoAtlas("/proj/outra").get(), outro.pool.get());
  EXPECT_EQ(cb.BancoAtlas("/proj/raiz").get(), projeto.pool.get());
  EXPECT_EQ(cb.BancoAtlas("/proj/nenhuma"), nullptr);
  cb.DefinirAtlas(nullptr);
  // With only the lookup set, a root it does not know gets none.
  EXPECT_EQ(cb.BancoAtlas("/proj/raiz"), nullptr);
  EXPECT_EQ(cb.BancoAtlas("/proj/outra").get(), outro.pool.get());
  cb.DefinirFonteAtlas(nullptr);
  // With both cleared, every root falls back to the brain's own database.
  EXPECT_EQ(cb.BancoAtlas("/proj/raiz").get(), c.pool.get());
}

// The switch tests run inside other stores' work, here the observer's save callback on the
// same pool: sixteen threads saving events, recording refusals and reading switches against
// five connections all finish, and every answer is the one a lone caller gets.
TEST(Store, SwitchesEEventosConcorrentesComOPoolCheio) {
  // The master switch and ram are turned on, so RAMAtiva holds and each read event is recorded as
  // a page in the memory.
  Cerebro c;
  c.Ligar({"", "ram"});
  auto& cb = *c.cb;
  auto obs = observador::Observador::Novo(c.pool);
  ASSERT_TRUE(obs);
  (*obs)->DefinirCallbackGravar([&](const observador::Evento& ev) { cb.ProcessarEventoObservador(fundo(), ev); });
  constexpr int kFios = 16, kVezes = 4;
  for (int k = 0; k < kVezes; ++k) teste::Escrever(c.pasta / ("f" + std::to_string(k) + ".txt"), teste::Linhas(3));
  std::atomic<int> erradas{0};
  // Sixteen threads against five connections each save four read events, record a 40-byte refusal
  // and read the switches, with every wrong answer or failed write counted.
  zelva::teste::EmParalelo("cérebro com o pool cheio", kFios, [&](int i) {
    const std::string sessao = "fio-" + std::to_string(i);
    for (int k = 0; k < kVezes; ++k) {
      observador::Evento ev;
      ev.Tipo = observador::kLeitura;
      ev.Sessao = sessao;
      ev.Arquivo = c.pasta / ("f" + std::to_string(k) + ".txt");
      if (!(*obs)->GravarEvento(fundo(), ev)) ++erradas;
      if (!cb.RegistrarBloqueio(fundo(), sessao, ev.Arquivo, "", 40)) ++erradas;
      // With master and ram on and relido off, these are the only answers a lone caller would get.
      if (!cb.RAMAtiva(fundo()) || cb.RelidoAtivo(fundo()) || !*cb.Ativo(fundo())) ++erradas;
      if (cb.PecasLigadasTexto(fundo()) != "peças: ram") ++erradas;
    }
  });
  EXPECT_EQ(erradas.load(), 0);
  for (int i = 0; i < kFios; ++i) {
    // Each session recorded its four distinct files as reads in the memory.
    EXPECT_EQ(c.ram->LeiturasNaSessao("fio-" + std::to_string(i)).size(), size_t{kVezes}) << i;
  }
  auto m = cb.MetricasCerebro(fundo());
  // Worked numbers: 16 × 4 = 64 refusals, and each 40-byte refusal counts 40 / 4 = 10 tokens,
  // giving 640 in all.
  EXPECT_EQ(m.Barradas, kFios * kVezes);
  EXPECT_EQ(m.TokensEvitados, kFios * kVezes * 10);
  // No connection is still held once all threads finish, so none was leaked by a nested call.
  EXPECT_EQ(c.pool->EmUso(), 0);
}

}  // namespace
}  // namespace zelva::cerebro
