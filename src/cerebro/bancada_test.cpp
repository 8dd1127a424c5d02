// Bench runs, binding, metrics, listing and the answer checks (none of these touch the
// fixed bench folders: see bancada_pastas_test.cpp for those).
#include <stdlib.h>

#include <thread>

#include "cerebro/teste_bancada.h"

namespace zelva::cerebro {
namespace {

using teste::Bancada;
using teste::SqlHermes;
// A background context passed to every call of the module under test.
const Contexto kCtx = Contexto::Fundo();

// Keeps a test off the machine's own Hermes database.
struct SemHermesDaCasa {
  // The temporary folder becomes HOME and holds the HERMES_HOME sub-path, so any default Hermes
  // lookup lands in an empty place.
  teste::PastaTemp casa;
  std::string home, hh;
  SemHermesDaCasa() {
    if (const char* h = std::getenv("HOME")) home = h;
    if (const char* h = std::getenv("HERMES_HOME")) hh = h;
    ::setenv("HOME", casa.str().c_str(), 1);
    ::setenv("HERMES_HOME", (casa / "hh").c_str(), 1);
  }
  // HOME comes back as an empty string if it was unset. HERMES_HOME is unset again when it was
  // empty or absent before.
  ~SemHermesDaCasa() {
    ::setenv("HOME", home.c_str(), 1);
    if (hh.empty()) ::unsetenv("HERMES_HOME"); else ::setenv("HERMES_HOME", hh.c_str(), 1);
  }
};

// Task names are trimmed and case-insensitive. An inner space, as in " t 5", makes the name
// unknown, and the error quotes the input exactly as given.
TEST(BancadaTarefas, TextoNomeEErro) {
  struct Caso {
    const char* nome;
    const char* comeco;  // "" when an error is expected
    const char* erro;
  } casos[] = {
      {"T1", "Ache onde o token", ""},
      {" t2 ", "Faça ValidarToken recusar", ""},
      {"t6", "acrescente ctx context.Context", ""},
      {"T9", "", "tarefa desconhecida \"T9\": use T1 a T6"},
      {" t 5", "", "tarefa desconhecida \" t 5\": use T1 a T6"},
      {"", "", "tarefa desconhecida \"\": use T1 a T6"},
  };
  for (const auto& c : casos) {
    auto r = ObterTextoTarefa(c.nome);
    if (*c.comeco) {
      ASSERT_TRUE(r) << c.nome;
      EXPECT_TRUE(r->starts_with(c.comeco)) << *r;
    } else {
      ASSERT_FALSE(r) << c.nome;
      EXPECT_EQ(r.error().Mensagem(), c.erro);
    }
  }
}

// Negative values give 0s. Below 60 only seconds are shown; otherwise minutes and two-digit
// seconds, with no hours: 3665 = 61·60 + 5 gives "61m05s". INT64_MAX is 153722867280912930·60 + 7.
// When Disjuntor is set, its count replaces Insistencias in the parentheses.
TEST(BancadaTarefas, FormatarTempoEBarradas) {
  std::pair<int64_t, const char*> tempos[] = {{-5, "0s"},     {0, "0s"},         {59, "59s"},
                                              {60, "1m00s"},  {3665, "61m05s"},  {INT64_MIN, "0s"},
                                              {INT64_MAX, "153722867280912930m07s"}};
  for (auto [s, t] : tempos) EXPECT_EQ(FormatarTempo(s), t) << s;
  Execucao e;
  e.Barradas = 4;
  EXPECT_EQ(e.BarradasFormatado(), "4");
  e.Insistencias = 2;
  EXPECT_EQ(e.BarradasFormatado(), "4 (2)");
  e.Disjuntor = 1;
  EXPECT_EQ(e.BarradasFormatado(), "4 (1)");
}

TEST(BancadaRegistro, TarefaNormalizadaPecasEPastas) {
  Bancada b;
  // The task comes back trimmed and uppercased, the empty folder defaults to the small bench, and
  // with no pieces turned on the brain is "desligado". Status is empty right after registering,
  // though the listing shows "pendente".
  auto r = b.cb->RegistrarProximaExecucao(kCtx, "t2 ", "");
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->Tarefa, "T2");
  EXPECT_EQ(r->Cerebro, "desligado");
  EXPECT_EQ(r->Cwd, kBancadaPequena);
  EXPECT_EQ(r->Status, "");
  EXPECT_GT(r->ID, 0);

  // An invalid task is refused before it cancels the waiting run, which is still the only run
  // listed.
  auto ruim = b.cb->RegistrarProximaExecucao(kCtx, "T7", "");
  ASSERT_FALSE(ruim);
  EXPECT_EQ(ruim.error().Mensagem(), "tarefa inválida \"T7\": use T1 a T6");
  auto l = b.cb->ListarExecucoes(kCtx, 0, b.hermes);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u) << "a refused task cancels nothing";

  // Turning on a single empty piece reads as "ligado". The trailing slash in the folder is
  // dropped.
  b.Ligar({""});
  r = b.cb->RegistrarProximaExecucao(kCtx, "T4", "/var/lib/zelvanor2/bancada-grande/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Cerebro, "ligado");
  EXPECT_EQ(r->Cwd, kBancadaGrande);
  b.Ligar({"loops", "ram"});
  r = b.cb->RegistrarProximaExecucao(kCtx, "T1", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Cerebro, "ram+loops");

  l = b.cb->ListarExecucoes(kCtx, 0, b.hermes);
  ASSERT_TRUE(l);
  // Each new registration cancels the earlier runs that were never bound, so only the newest
  // waiting run is listed.
  ASSERT_EQ(l->size(), 1u) << "the earlier unbound runs are cancelled";
  EXPECT_EQ(l->front().ID, r->ID);
  EXPECT_EQ(l->front().Status, "pendente");
}

TEST(BancadaVinculo, PastasDaBancada) {
  struct Caso {
    const char* cwd;
    bool vincula;
  } casos[] = {
      {"/var/lib/zelvanor2/bancada", true},
      {"/var/lib/zelvanor2/bancada/", true},
      {"/var/lib/zelvanor2/bancada-grande", true},
      {"/var/lib/zelvanor2//bancada-grande/.", true},
      {"/var/lib/x/../zelvanor2/bancada", true},
      {"/var/lib/zelvanor2/bancada/auth", false},
      {"/var/lib/zelvanor2/bancadas", false},
      {"/var/lib/zelvanor2", false},
      {"var/lib/zelvanor2/bancada", false},
      {"/tmp", false},
  };
  // Each case gets a fresh bench with one waiting run. The folder is normalized lexically
  // (duplicate slashes, ".", "..", trailing slash) and then must equal one of the two bench
  // folders exactly. Sub-folders, look-alike names, the parent and relative paths never bind.
  for (const auto& c : casos) {
    Bancada b;
    ASSERT_TRUE(b.cb->RegistrarProximaExecucao(kCtx, "T1", ""));
    auto v = b.cb->VincularSessao(kCtx, c.cwd, "s1", 100);
    ASSERT_TRUE(v) << c.cwd;
    EXPECT_EQ(*v, c.vincula) << c.cwd;
  }
}

TEST(BancadaVinculo, UmaSessaoPorExecucaoEUltimoTs) {
  Bancada b;
  ASSERT_TRUE(b.cb->RegistrarProximaExecucao(kCtx, "T1", ""));
  // Binding the same session again keeps primeiro_ts at 100, moves ultimo_ts to 160 and still
  // returns true.
  EXPECT_EQ(b.cb->VincularSessao(kCtx, kBancadaPequena, "s1", 100), true);
  EXPECT_EQ(b.cb->VincularSessao(kCtx, kBancadaPequena, "s1", 160), true);
  EXPECT_EQ(b.cb->VincularSessao(kCtx, kBancadaPequena, "s2", 170), false) << "no waiting run left";
  // An empty folder or an empty session binds nothing and returns false.
  EXPECT_EQ(b.cb->VincularSessao(kCtx, "", "s3", 1), false);
  EXPECT_EQ(b.cb->VincularSessao(kCtx, kBancadaPequena, "", 1), false);
  int64_t p = 0, u = 0;
  std::string s, st;
  // Only one row exists at this point, so the callback's last assignment is that row.
  ASSERT_TRUE(b.pool->Consultar(kCtx, "SELECT primeiro_ts, ultimo_ts, sessao, status FROM bancada_execucoes", {},
                                [&](const db::Stmt& l) {
                                  p = l.Int64(0);
                                  u = l.Int64(1);
                                  s = l.Texto(2);
                                  st = l.Texto(3);
                                }));
  EXPECT_EQ(p, 100);
  EXPECT_EQ(u, 160);
  EXPECT_EQ(s, "s1");
  EXPECT_EQ(st, "em_andamento");
  // A time of 0 means now; a second registration leaves the bound run alone.
  ASSERT_TRUE(b.cb->RegistrarProximaExecucao(kCtx, "T3", ""));
  // The new waiting run is bound by s4, while the run already bound to s1 keeps its session and
  // its status.
  EXPECT_EQ(b.cb->VincularSessao(kCtx, kBancadaPequena, "s4", 0), true);
  ASSERT_TRUE(b.pool->Consultar(kCtx, "SELECT primeiro_ts FROM bancada_execucoes WHERE sessao = 's4'", {},
                                [&](const db::Stmt& l) { p = l.Int64(0); }));
  // Allowing 60 seconds keeps a slow machine from failing the "now" check.
  EXPECT_GE(p, tempo::AgoraUnix() - 60);
  auto l = b.cb->ListarExecucoes(kCtx, 0, b.hermes);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 2u);
  // The listing is in ascending id order.
  EXPECT_EQ((*l)[0].Sessao, "s1");
  EXPECT_EQ((*l)[1].Sessao, "s4");
}

// Hook routes offer every event: one from any other folder must cost no database work.
TEST(BancadaVinculo, ForaDaBancadaNaoTocaOBanco) {
  // Closing the pool proves that folders outside the bench return false before any query is made,
  // since any query would now fail.
  Bancada b;
  ASSERT_TRUE(b.cb->RegistrarProximaExecucao(kCtx, "T1", ""));
  b.pool->Fechar();  // any query now fails
  for (const char* cwd : {"/home/u/projeto", "/var/lib/zelvanor2/bancada/auth", "relativo", "/"}) {
    auto v = b.cb->VincularSessao(kCtx, cwd, "s1", 5);
    ASSERT_TRUE(v) << cwd << ": " << v.error().Mensagem();
    EXPECT_FALSE(*v);
  }
  // Only the bench folder goes on to the database, where the closed pool makes the call fail.
  EXPECT_FALSE(b.cb->VincularSessao(kCtx, kBancadaPequena, "s1", 5)) << "the bench folder does reach the database";
}

// Registering (one process) and binding (the service) race on the same waiting run:
// every run ends either cancelled and unbound, or bound and not cancelled.
TEST(BancadaVinculo, RegistroEVinculoConcorrentes) {
  // A second connection and a second brain module on the same data folder play the service, while
  // the first plays the registering process; each loops 60 times at once. The query sums two
  // contradictions, a cancelled run that is bound and a run in progress that is not, and requires
  // zero. At most one unbound run may still be waiting.
  Bancada b;
  auto outro = db::Abrir(b.pasta / "data");
  ASSERT_TRUE(outro);
  auto cb2 = Novo(*outro);
  ASSERT_TRUE(cb2);
  std::thread registra([&] {
    for (int i = 0; i < 60; ++i) (void)b.cb->RegistrarProximaExecucao(kCtx, "T1", "");
  });
  std::thread vincula([&] {
    for (int i = 0; i < 60; ++i) (void)(*cb2)->VincularSessao(kCtx, kBancadaPequena, "s" + std::to_string(i), 10);
  });
  registra.join();
  vincula.join();
  int64_t ruins = -1, pendentes = -1;
  ASSERT_TRUE(b.pool->Consultar(kCtx,
                                "SELECT SUM(status = 'cancelada' AND sessao <> '') + "
                                "SUM(status = 'em_andamento' AND sessao = ''), "
                                "SUM(status = 'pendente' AND sessao = '') FROM bancada_execucoes",
                                {}, [&](const db::Stmt& l) {
                                  ruins = l.Int64(0);
                                  pendentes = l.Int64(1);
                                }));
  EXPECT_EQ(ruins, 0);
  EXPECT_LE(pendentes, 1);
}

TEST(BancadaMetricas, FontesDasFiguras) {
  Bancada b;
  // For h1, two usage rows give input 100 + 1 = 101 and output 20 + 1 plus reasoning 5 = 26 (NULL
  // counts as 0). Cache is 7 + 1 = 8, and the two assistant messages, one with NULL content, make
  // 2 turns.
  SqlHermes(b.hermes, std::string(teste::kTabelasHermes) +
                          "INSERT INTO session_model_usage VALUES ('h1','m',1,100,20,7,0,5,1,2),"
                          "('h1','m2',1,1,1,1,0,NULL,1,2),('dlt','m',1,999,999,999,0,999,1,2);"
                          "INSERT INTO messages (session_id, role, content) VALUES ('h1','assistant','a'),"
                          "('h1','user','u'),('h1','assistant',NULL),('dlt','assistant','x');");
  // For h1, the two reads and the edit make 3 tool calls, and the reread flags on a read and an
  // assertion make 2. Read bytes are 100 + 50 = 150, the span is 1090 − 1000 = 90 s, and the
  // injected characters are 10 + 31 = 41.
  b.Sql("INSERT INTO consumo_delta (cli, sessao, modelo, ts_coleta, entrada, saida, cache_leitura, cache_escrita) "
        "VALUES ('claude','dlt','m',1,10,3,2,0),('claude','dlt','m',2,5,1,0,0);"
        "INSERT INTO observador_eventos (sessao, tipo, bytes, relido, ts) VALUES "
        "('h1','leitura',100,0,1000),('h1','leitura',50,1,1010),('h1','edicao',7,0,1030),('h1','relato',0,0,1090),"
        "('h1','afirmacao',0,1,1005);"
        "INSERT INTO cerebro_bloqueios (sessao, tipo) VALUES ('h1','bloqueio'),('h1','bloqueio'),('h1','disjuntor'),"
        "('dlt','insistencia'),('dlt','insistencia'),('dlt','disjuntor');"
        "INSERT INTO cerebro_injecoes (sessao, chars) VALUES ('h1',10),('h1',31);");
  auto m = b.cb->CalcularMetricas(kCtx, "h1", b.hermes);
  ASSERT_TRUE(m);
  Metricas h1{.TokensEntrada = 101, .TokensSaida = 26, .TokensTotal = 127, .CacheLido = 8, .Voltas = 2,
              .ChamadasTool = 3, .Relido = 2, .Barradas = 2, .Insistencias = 1, .Disjuntor = 1, .Estado = 41,
              .BytesLidos = 150, .TempoS = 90};
  EXPECT_EQ(*m, h1);
  // For dlt, the usage store sums to input 10 + 5 = 15, output 3 + 1 = 4 and cache 2, replacing
  // the 999s from Hermes. Its single assistant message gives 1 turn.
  m = b.cb->CalcularMetricas(kCtx, "dlt", b.hermes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TokensEntrada, 15) << "the usage store wins over the Hermes figures";
  EXPECT_EQ(m->TokensSaida, 4);
  EXPECT_EQ(m->CacheLido, 2);
  EXPECT_EQ(m->Voltas, 1);
  EXPECT_EQ(m->Insistencias, 2);
  // An empty session skips every source and gives all-zero metrics.
  EXPECT_EQ(b.cb->CalcularMetricas(kCtx, "", b.hermes), Metricas{});
}

TEST(BancadaMetricas, HermesAusenteTravadoOuEstranhoDaZeros) {
  SemHermesDaCasa sem;
  Bancada b;
  b.Sql("INSERT INTO observador_eventos (sessao, tipo, ts) VALUES ('s','tool',5);");
  // Whatever the Hermes file is, the observer's one tool event is still counted, and the Hermes
  // figures fall back to 0.
  auto soObservador = [&](const std::string& hermes) {
    auto m = b.cb->CalcularMetricas(kCtx, "s", hermes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->TokensTotal, 0) << hermes;
    EXPECT_EQ(m->Voltas, 0) << hermes;
    EXPECT_EQ(m->ChamadasTool, 1) << hermes;
  };
  soObservador(b.pasta / "nao-existe.db");
  const std::string vazio = b.pasta / "vazio.db";
  SqlHermes(vazio, "CREATE TABLE outra (x);");
  soObservador(vazio);
  const std::string lixo = b.pasta / "lixo.db";
  teste::Escrever(lixo, "isto não é um banco");
  soObservador(lixo);
  const std::string estranho = b.pasta / "estranho.db";
  // The input is the text 'abc' and output and reasoning are both INT64_MAX, so their sum must
  // saturate rather than wrap.
  SqlHermes(estranho, std::string(teste::kTabelasHermes) +
                          "INSERT INTO session_model_usage VALUES ('s','m',1,'abc',9223372036854775807,NULL,0,"
                          "9223372036854775807,1,2);");
  auto m = b.cb->CalcularMetricas(kCtx, "s", estranho);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TokensSaida, INT64_MAX) << "output plus reasoning saturates";
  EXPECT_EQ(m->TokensTotal, INT64_MAX);

  // A database held under an exclusive lock by its writer is skipped, not waited for.
  const std::string travado = b.pasta / "travado.db";
  SqlHermes(travado, std::string(teste::kTabelasHermes) +
                         "INSERT INTO session_model_usage VALUES ('s','m',1,5,5,0,0,0,1,2);");
  // A pool of one connection holds the file under an exclusive lock with a write not yet
  // committed. The reader must give up on the file instead of waiting for the lock.
  auto w = db::Pool::Novo(travado, 1);
  ASSERT_TRUE(w);
  auto c = (*w)->Obter(kCtx);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Exec(kCtx, "PRAGMA locking_mode = EXCLUSIVE"));
  ASSERT_TRUE(c->Exec(kCtx, "BEGIN EXCLUSIVE"));
  ASSERT_TRUE(c->Exec(kCtx, "UPDATE session_model_usage SET input_tokens = 6"));
  // The wait is read from the sleeps SQLite asks for while the locked file is read, not
  // from the clock, which a loaded machine stretches.
  zelva::teste::SonoSqlite sono;
  soObservador(travado);
  EXPECT_LT(sono.Total(), std::chrono::seconds(4)) << "no 5-second busy wait";
}

// Two INT64_MAX inputs overflow, so that figure is 0. The time span INT64_MAX − (−INT64_MAX) also
// overflows and gives 0. Bytes −4 + 1 = −3 keep their sign, and both reads count as tool calls.
TEST(BancadaMetricas, SomasEnormesNaoQuebram) {
  Bancada b;
  b.Sql("INSERT INTO consumo_delta (cli, sessao, modelo, ts_coleta, entrada, saida, cache_leitura, cache_escrita) "
        "VALUES ('c','s','m',1,9223372036854775807,0,0,0),('c','s','m',2,9223372036854775807,0,0,0);"
        "INSERT INTO observador_eventos (sessao, tipo, ts, bytes) VALUES ('s','leitura',-9223372036854775807,-4),"
        "('s','leitura',9223372036854775807,1);");
  auto m = b.cb->CalcularMetricas(kCtx, "s", b.pasta / "nenhum.db");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TokensEntrada, 0) << "an overflowing sum leaves its figure 0";
  EXPECT_EQ(m->TempoS, 0) << "a span beyond 64 bits is no time";
  EXPECT_EQ(m->BytesLidos, -3);
  EXPECT_EQ(m->ChamadasTool, 2);
}

TEST(BancadaListagem, LimiteOrdemECanceladas) {
  Bancada b;
  // All 25 runs are unbound; the SQL then marks them waiting and cancels id 3.
  for (int i = 0; i < 25; ++i) b.Vinculada("T1", "", kBancadaPequena);
  b.Sql("UPDATE bancada_execucoes SET status = 'pendente' WHERE sessao = '';"
        "UPDATE bancada_execucoes SET status = 'cancelada' WHERE id = 3;");
  // A limit of 0 means 20 rows in ascending id order. Skipping id 3, they are ids 1, 2 and 4
  // through 21.
  auto l = b.cb->ListarExecucoes(kCtx, 0, b.hermes);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 20u);
  EXPECT_EQ(l->front().ID, 1);
  EXPECT_EQ((*l)[2].ID, 4) << "cancelled runs are never listed";
  EXPECT_EQ(l->back().ID, 21);
  l = b.cb->ListarExecucoes(kCtx, 100, b.hermes);
  ASSERT_TRUE(l);
  // A larger limit returns all 24 runs that are not cancelled.
  EXPECT_EQ(l->size(), 24u);
  b.Sql("DROP TABLE bancada_execucoes;");
  l = b.cb->ListarExecucoes(kCtx, 5, b.hermes);
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Mensagem().starts_with("listar execuções: ")) << l.error().Mensagem();
}

// The meter lists every 10 s: a row is rewritten only when one of its figures changed,
// and the verdict is never touched by the listing.
TEST(BancadaListagem, GravaSoQuandoMuda) {
  // A trigger counts every UPDATE of the runs table. The first listing stores the computed figures
  // once: two tool events 60 s apart. A repeat with equal figures writes nothing.
  Bancada b;
  const int64_t id = b.Vinculada("T1", "s", kBancadaPequena, "sim");
  b.Sql("CREATE TABLE escritas (n INTEGER); INSERT INTO escritas VALUES (0);"
        "CREATE TRIGGER conta AFTER UPDATE ON bancada_execucoes BEGIN UPDATE escritas SET n = n + 1; END;"
        "INSERT INTO observador_eventos (sessao, tipo, ts) VALUES ('s','tool',10),('s','tool',70);");
  auto escritas = [&] {
    int64_t n = -1;
    (void)b.pool->Consultar(kCtx, "SELECT n FROM escritas", {}, [&](const db::Stmt& l) { n = l.Int64(0); });
    return n;
  };
  auto l = b.cb->ListarExecucoes(kCtx, 50, b.hermes);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ(l->front().ChamadasTool, 2);
  EXPECT_EQ(l->front().TempoS, 60);
  EXPECT_EQ(l->front().TempoFormatado, "1m00s");
  EXPECT_EQ(escritas(), 1);
  l = b.cb->ListarExecucoes(kCtx, 50, b.hermes);
  ASSERT_TRUE(l);
  EXPECT_EQ(escritas(), 1) << "nothing changed: no write";
  // A read counts as a tool call, so the stored count becomes 3 and the span becomes 75 − 10 = 65
  // s. The verdict "sim" stays as it was.
  b.Sql("INSERT INTO observador_eventos (sessao, tipo, ts) VALUES ('s','leitura',75);");
  l = b.cb->ListarExecucoes(kCtx, 50, b.hermes);
  ASSERT_TRUE(l);
  EXPECT_EQ(escritas(), 2);
  EXPECT_EQ(l->front().TempoS, 65);
  EXPECT_EQ(b.Acertou(id), "sim");
  int64_t guardado = 0;
  ASSERT_TRUE(b.pool->Consultar(kCtx, "SELECT chamadas_tool FROM bancada_execucoes", {},
                                [&](const db::Stmt& r) { guardado = r.Int64(0); }));
  EXPECT_EQ(guardado, 3);
}

// ---- answer checks against a hand-made Hermes database ----

struct Respostas : Bancada {
  // Creates the Hermes tables on construction. Responder adds an assistant message, and its text
  // is a raw SQL value, so callers quote it or pass NULL.
  Respostas() { SqlHermes(hermes, teste::kTabelasHermes); }
  void Responder(const std::string& sessao, const std::string& texto) {
    SqlHermes(hermes, "INSERT INTO messages (session_id, role, content) VALUES ('" + sessao + "','assistant'," +
                          texto + ");");
  }
};

TEST(BancadaAcerto, RespostasPorTarefa) {
  struct Caso {
    const char* tarefa;
    const char* resposta;  // SQL value
    bool certo;
  } casos[] = {
      {"T1", "'em auth/auth.go; chamam api/handler.go e service/sessao.go'", true},
      {"T1", "'em Auth/auth.go; chamam handler.go e sessao.go'", false},
      {"T1", "'em auth/auth.go e handler.go'", false},
      {"T3", "'linha 1500: conexao recusada'", true},
      {"T3", "'linha 1499'", false},
      {"t4 ", "'DevePaginar em main.go'", true},
      {"T4", "'o corte de 80 linhas; quem chama é PostToolUse'", true},
      {"T4", "'resumirLog decide'", false},
      {"T5", "'TestQuebradoPropositoBancada falha'", true},
      {"T5", "'esperava 42, em bancada_quebrado_test.go'", true},
      {"T5", "'esperava 42'", false},
  };
  // Each case uses its own bench and Hermes file with a single answer in session "s". Task names
  // such as "t4 " are normalized before the check is chosen.
  for (const auto& c : casos) {
    Respostas b;
    b.Responder("s", c.resposta);
    Execucao e;
    e.Tarefa = c.tarefa;
    e.Sessao = "s";
    auto r = b.cb->AvaliarAcerto(kCtx, e, "", b.hermes);
    ASSERT_TRUE(r) << r.error().Mensagem();
    EXPECT_EQ(*r, c.certo) << c.tarefa << " " << c.resposta;
  }
}

TEST(BancadaAcerto, UltimaRespostaNaoVaziaDaSessao) {
  Respostas b;
  // NULL and empty answers are skipped, as are other sessions and user messages, so the last
  // usable answer is "linha 1500".
  b.Responder("s", "'linha 1500'");
  b.Responder("s", "NULL");
  b.Responder("s", "''");
  b.Responder("outra", "'nada'");
  SqlHermes(b.hermes, "INSERT INTO messages (session_id, role, content) VALUES ('s','user','1500?');");
  Execucao e{.Tarefa = "T3", .Sessao = "s"};
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", b.hermes), true);
  b.Responder("s", "'linha 12'");
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", b.hermes), false) << "the newest answer decides";
  e.Sessao = "sem-resposta";
  // A session with no answer is simply not correct; it is not an error.
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", b.hermes), false);
}

TEST(BancadaAcerto, FalhasDaChecagem) {
  SemHermesDaCasa sem;
  Bancada b;
  Execucao e{.Tarefa = "T3", .Sessao = ""};
  // Without a session the check answers false before it even opens the Hermes file.
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", b.pasta / "nenhum.db"), false) << "no session: not correct, no error";
  e.Sessao = "s";
  auto r = b.cb->AvaliarAcerto(kCtx, e, "", b.pasta / "nenhum.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "hermes state.db não encontrado");
  const std::string vazio = b.pasta / "vazio.db";
  SqlHermes(vazio, "CREATE TABLE x (y);");
  r = b.cb->AvaliarAcerto(kCtx, e, "", vazio);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Mensagem().find("no such table: messages"), std::string::npos) << r.error().Mensagem();
  // An unknown task is reported with its raw text, spaces included.
  e.Tarefa = " t9";
  r = b.cb->AvaliarAcerto(kCtx, e, "", vazio);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "tarefa desconhecida \" t9\"");
}

// The judging loops see every bound run without a verdict, also past the first hundred,
// skip unknown tasks and unbound runs, and leave a run unjudged when its check fails.
TEST(BancadaAcerto, PendentesAlemDasCemPrimeiras) {
  // 105 bound T3 runs go past a first hundred. The T9 run and the unbound run stay unjudged, and
  // an existing verdict is not overwritten by the pending pass.
  Respostas b;
  b.Responder("s", "'1500'");
  std::vector<int64_t> ids;
  for (int i = 0; i < 105; ++i) ids.push_back(b.Vinculada("T3", "s", kBancadaPequena));
  const int64_t t9 = b.Vinculada("T9", "s", kBancadaPequena);
  const int64_t semSessao = b.Vinculada("T3", "", kBancadaPequena);
  const int64_t julgada = b.Vinculada("T3", "outra", kBancadaPequena, "não avaliado");
  ASSERT_TRUE(b.cb->AvaliarAcertosPendentes(kCtx, kBancadaPequena, b.hermes));
  EXPECT_EQ(b.Acertou(ids.front()), "sim");
  EXPECT_EQ(b.Acertou(ids.back()), "sim");
  EXPECT_EQ(b.Acertou(t9), "");
  EXPECT_EQ(b.Acertou(semSessao), "");
  EXPECT_EQ(b.Acertou(julgada), "não avaliado");
  // Re-judging takes every run of the task, whatever its verdict.
  auto n = b.cb->ReavaliarExecucoes(kCtx, " t3 ", kBancadaPequena, b.hermes);
  // 106 is the 105 runs plus the already-judged one; the unbound run is not counted. The task name
  // " t3 " is normalized.
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 106);
  EXPECT_EQ(b.Acertou(julgada), "não");
  // AtualizarAcerto stores any text as the verdict, even for a run whose task is unknown.
  ASSERT_TRUE(b.cb->AtualizarAcerto(kCtx, t9, "qualquer"));
  EXPECT_EQ(b.Acertou(t9), "qualquer");
}

// ---- folder checks (T2, T6) in scratch folders ----

TEST(BancadaAcerto, CadaExecucaoNaSuaPasta) {
  // A folder check runs in the run's own Cwd. The folder argument is used only when Cwd is empty.
  // T6 holds while the project builds and fails once a file with a type error is added.
  Bancada b;
  teste::PastaTemp certa, errada;
  teste::ProjetoAuth(certa.str(), true);
  teste::ProjetoAuth(errada.str(), false);
  Execucao e{.Tarefa = "T2", .Cwd = certa.str()};
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, errada.str(), ""), true) << "judged in its own Cwd";
  e.Cwd = "";
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, errada.str(), ""), false) << "the folder given stands in for an empty Cwd";
  e.Tarefa = "T6";
  e.Cwd = errada.str();
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), true);
  teste::Escrever(errada / "quebrado/x.go", "package quebrado\n\nfunc X() int { return \"a\" }\n");
  EXPECT_EQ(b.cb->AvaliarAcerto(kCtx, e, "", ""), false);
}

// The hidden check copies only regular non-test Go files of auth into a private folder
// of its own (mode 0700, removed afterwards): a link (to any file), a folder and other
// files stay out. A stand-in `go` first on PATH records what the check's folder holds.
TEST(BancadaAcerto, ChecagemEscondidaCopiaSoArquivosRegulares) {
  // A script named go, placed first on PATH, records, when its second argument is ".", the folder
  // name, its mode, its listing and every Go source in it. TMPDIR is pointed inside the bench
  // folder so the check's folder can be found and then seen to be gone.
  Bancada b;
  teste::PastaTemp p, fora, bin;
  teste::ProjetoAuth(p.str(), true);
  teste::Escrever(fora / "segredo.go", "segredo\n");
  ASSERT_EQ(::symlink((fora / "segredo.go").c_str(), (p / "auth/link.go").c_str()), 0);
  teste::Escrever(p / "auth/sub.go/a.go", "x\n");
  teste::Escrever(p / "auth/notas.txt", "texto\n");
  teste::Escrever(p / "auth/extra.go", "package auth\n");
  const std::string registro = bin / "registro";
  teste::Escrever(bin / "go", "#!/bin/sh\n[ \"$2\" = . ] && { basename \"$PWD\"; stat -c %a .; ls -A; cat *.go; } > " +
                                  registro + "\nexit 0\n");
  ::chmod((bin / "go").c_str(), 0755);
  const std::string tmp = b.pasta / "tmp";
  ASSERT_TRUE(caminho::CriarPastas(tmp));
  // PATH and TMPDIR are restored before the assertions, so a failure cannot leak them into later
  // tests.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.str() + ":" + path).c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  Execucao e{.Tarefa = "T2", .Cwd = p.str()};
  auto r = b.cb->AvaliarAcerto(kCtx, e, "", "");
  ::unsetenv("TMPDIR");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  const std::string visto = teste::Ler(registro);
  EXPECT_TRUE(visto.starts_with("zelva-check-t2-")) << visto;
  // The listing keeps auth.go, extra.go, go.mod and the check's own test. The link, the sub.go
  // folder, notas.txt and the visible test are left out.
  EXPECT_NE(visto.find("\n700\nauth.go\ncheck_test.go\nextra.go\ngo.mod\n"), std::string::npos) << visto;
  EXPECT_EQ(visto.find("segredo"), std::string::npos) << "a link's target is never copied";
  auto resto = caminho::LerPasta(tmp);
  ASSERT_TRUE(resto);
  EXPECT_TRUE(resto->empty()) << "the check's folder is removed";
}

// Re-judging a folder check touches only the newest bound run of that folder, and only
// while the folder holds changes: older runs' work is gone after a reset.
TEST(BancadaAcerto, ReavaliarSoAMaisNovaDaPastaAlterada) {
  // Both runs of the folder start as "sim". The project is the wrong version committed as the
  // base, so a clean tree re-judges nothing. After one edit only the newest run is re-judged, and
  // it becomes "não".
  Bancada b;
  teste::PastaTemp p;
  teste::ProjetoAuth(p.str(), false);
  ASSERT_TRUE(teste::Sh(p.str(), "git init -q && git add -A && git -c user.name=x -c user.email=x@x "
                                 "-c commit.gpgsign=false commit -qm base")
                  .Ok());
  const int64_t velha = b.Vinculada("T2", "a", p.str(), "sim");
  const int64_t nova = b.Vinculada("T2", "b", p.str(), "sim");
  auto n = b.cb->ReavaliarExecucoes(kCtx, "T2", kBancadaPequena, "");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0) << "a clean folder holds no run's work";
  EXPECT_EQ(b.Acertou(nova), "sim");
  teste::Escrever(p / "auth/extra.go", "package auth\n");
  n = b.cb->ReavaliarExecucoes(kCtx, "T2", kBancadaPequena, "");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(b.Acertou(nova), "não");
  EXPECT_EQ(b.Acertou(velha), "sim");
}

TEST(BancadaCaminho, Validacao) {
  struct Caso {
    const char* p;
    const char* r;  // result or error text
    bool ok;
  } casos[] = {
      {"/var/lib/zelvanor2/bancada/", "/var/lib/zelvanor2/bancada", true},
      {"/var/lib/zelvanor2/bancada-grande", "/var/lib/zelvanor2/bancada-grande", true},
      {"/var/lib/zelvanor2/x/../bancada", "/var/lib/zelvanor2/bancada", true},
      {"", "caminho da bancada vazio", false},
      {"bancada", "caminho da bancada deve ser absoluto: bancada", false},
      {"/var/lib/zelvanor2/bancada/auth",
       "caminho fora de /var/lib/zelvanor2/bancada ou /var/lib/zelvanor2/bancada-grande recusado por segurança: "
       "/var/lib/zelvanor2/bancada/auth",
       false},
      {"/tmp/../etc",
       "caminho fora de /var/lib/zelvanor2/bancada ou /var/lib/zelvanor2/bancada-grande recusado por segurança: /etc",
       false},
  };
  for (const auto& c : casos) {
    // Paths are normalized lexically and then must equal one of the two bench folders. Errors
    // quote the normalized path, as in /tmp/../etc becoming /etc.
    auto r = ValidarCaminhoBancada(c.p);
    ASSERT_EQ(r.has_value(), c.ok) << c.p;
    EXPECT_EQ(c.ok ? *r : r.error().Mensagem(), c.r);
  }
  // Every operation on a folder refuses the same way, before touching anything.
  for (auto f : {CriarBancada, CriarBancadaGrande, ResetarBancada}) {
    // Each of the three folder operations takes a path, and /tmp is refused with the same message
    // prefix.
    auto s = f("/tmp");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Mensagem().starts_with("caminho fora de ")) << s.error().Mensagem();
  }
}

}  // namespace
}  // namespace zelva::cerebro
