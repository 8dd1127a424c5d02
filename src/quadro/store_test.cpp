/*
 * Tests the board store against a real database through the Quadro fixture, whose helpers (Abrir,
 * Exec, Contar, Texto, Card, Evento, Coluna) are used throughout. Most store tests first put the
 * database into a chosen state with Exec or Card, then call Abrir so the constructor runs its
 * fixes again, then read the result back with SQL. The resolution tests swap in callbacks through
 * Abrir and add observer events with chosen timestamps. The rest check the helper functions
 * directly: equivalent names and the IN clause, the two value tests, JSON decoding and encoding,
 * Go-style formatting, LIKE escaping and the line walk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/teste_quadro.h"

namespace zelva::quadro::teste {
namespace {

using V = jsongo::Valor;

// Novo is called with only the pool argument, and a null pool fails before any SQL is run.
TEST(Novo, SemBanco) {
  auto q = Novo(nullptr);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().Mensagem(), "quadro: db obrigatório");
}

// Three tables and three indexes are expected.
TEST_F(Quadro, CriaTabelasEIndices) {
  EXPECT_EQ(Contar("SELECT count(*) FROM sqlite_master WHERE name IN ('quadro_cards', 'quadro_relatorios', "
                   "'quadro_migracoes', 'idx_quadro_cards_proj_col', 'idx_quadro_cards_proj_num', "
                   "'idx_quadro_relatorios_proj')"),
            6);
  // Constructing again is harmless.
  Abrir();
  // The marker row is still single after a second construction, because INSERT OR IGNORE does not
  // add a duplicate.
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_migracoes"), 1);
}

// A table made before the 'execucao' column value existed, with the columns added later missing.
constexpr const char* kTabelaAntiga =
    "DROP TABLE quadro_cards;"
    "CREATE TABLE quadro_cards (id INTEGER PRIMARY KEY AUTOINCREMENT, projeto TEXT NOT NULL DEFAULT '',"
    " numero INTEGER NOT NULL, titulo TEXT NOT NULL DEFAULT '', coluna TEXT NOT NULL %s,"
    " origem_relatorio TEXT NOT NULL DEFAULT '', prova TEXT NOT NULL DEFAULT '', selo TEXT NOT NULL DEFAULT '',"
    " pendente TEXT NOT NULL DEFAULT '', etiqueta TEXT NOT NULL DEFAULT '', arquivos TEXT, texto TEXT,"
    " criado INTEGER NOT NULL DEFAULT 0, movido INTEGER NOT NULL DEFAULT 0);";

// Fills the %s slot in the old definition with the given constraint text, or with nothing.
std::string Antiga(const std::string& restricao) {
  std::string s = kTabelaAntiga;
  return texto::SubstituirTodos(s, "%s", restricao);
}

TEST_F(Quadro, ReconstroiTabelaAntigaGuardandoCadaLinha) {
  Exec(Antiga("CHECK (coluna IN ('apagado', 'ultimo_relatorio', 'feito', 'pendencias'))"));
  // Card 7 has NULL arquivos and texto, which only the COALESCE in the rebuild lets through the
  // new NOT NULL columns.
  Exec("INSERT INTO quadro_cards (id, projeto, numero, titulo, coluna, prova, selo, arquivos, texto, criado, movido)"
       " VALUES (7, 'p', 3, 'um', 'feito', 'abc1234', 'prova ✔', NULL, NULL, 10, 11),"
       " (9, 'q', 1, 'dois', 'ultimo_relatorio', '', '', 'a.go', 'texto', 12, 13)");
  Abrir();
  auto def = Texto("SELECT sql FROM sqlite_master WHERE name = 'quadro_cards'");
  EXPECT_NE(def.find("execucao"), std::string::npos);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 2);
  // Concatenating a NULL would make the whole result NULL, so this string shows the NULLs became
  // ''. The four empty fields between selo and criado are arquivos, texto, sessao and relatorio;
  // the last two did not exist in the old table and took their default.
  EXPECT_EQ(Texto("SELECT projeto || '|' || numero || '|' || titulo || '|' || coluna || '|' || prova || '|' || selo || "
                  "'|' || arquivos || '|' || texto || '|' || sessao || '|' || relatorio || '|' || criado || '|' || "
                  "movido FROM quadro_cards WHERE id = 7"),
            "p|3|um|feito|abc1234|prova ✔|||||10|11");
  EXPECT_EQ(Texto("SELECT arquivos || texto FROM quadro_cards WHERE id = 9"), "a.gotexto");
  EXPECT_EQ(Contar("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_quadro_cards_proj_col', "
                   "'idx_quadro_cards_proj_num') AND tbl_name = 'quadro_cards'"),
            2);
  // The temporary table was renamed away, so none is left over.
  EXPECT_EQ(Contar("SELECT count(*) FROM sqlite_master WHERE name = 'quadro_cards_novo'"), 0);
  // The new definition takes execution cards and new ids continue after the old ones.
  Card("p", 4, "execucao");
  // max(id) above 9 shows the new card was numbered after the copied ids.
  EXPECT_GT(Contar("SELECT max(id) FROM quadro_cards"), 9);
}

// An old table with no CHECK still lacks "execucao", so a rebuild is attempted. The
// 'coluna-estranha' row then fails the new CHECK during the copy.
TEST_F(Quadro, ReconstrucaoQueFalhaDeixaATabelaAntigaInteira) {
  // No CHECK at all, and a row whose column the current definition refuses: the copy
  // fails after the new table was created.
  Exec(Antiga(""));
  Exec("INSERT INTO quadro_cards (projeto, numero, titulo, coluna) VALUES ('p', 1, 'a', 'feito'), "
       "('p', 2, 'b', 'coluna-estranha')");
  Abrir();
  auto def = Texto("SELECT sql FROM sqlite_master WHERE name = 'quadro_cards'");
  EXPECT_EQ(def.find("execucao"), std::string::npos);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 2);
  EXPECT_EQ(Texto("SELECT group_concat(titulo || ':' || coluna, ',') FROM quadro_cards"), "a:feito,b:coluna-estranha");
  EXPECT_EQ(Contar("SELECT count(*) FROM sqlite_master WHERE name = 'quadro_cards_novo'"), 0);
  // The unique index survives because the constructor created it on the old table, through IF NOT
  // EXISTS, before the rebuild was attempted and rolled back.
  EXPECT_EQ(Contar("SELECT count(*) FROM sqlite_master WHERE name = 'idx_quadro_cards_proj_num'"), 1);
}

TEST_F(Quadro, LimpezaDePendenciasSoNaPrimeiraVez) {
  // Removing the marker makes the next open behave like the first one on this database.
  Exec("DELETE FROM quadro_migracoes");
  Card("p", 1, "pendencias");
  Card("p", 2, "feito");
  Abrir();
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 1);
  EXPECT_EQ(Coluna("p", 2), "feito");
  // Once the marker exists, a later pending card is left alone.
  Card("p", 3, "pendencias");
  Abrir();
  EXPECT_EQ(Coluna("p", 3), "pendencias");
}

TEST_F(Quadro, LimpezaQueFalhaNaoDeixaMarca) {
  Exec("DELETE FROM quadro_migracoes");
  Card("p", 1, "pendencias");
  // The trigger aborts every delete, so the clean-up fails and its marker insert is rolled back
  // with it.
  Exec("CREATE TRIGGER nao_apaga BEFORE DELETE ON quadro_cards BEGIN SELECT RAISE(ABORT, 'não'); END");
  Abrir();
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_migracoes"), 0);
  Exec("DROP TRIGGER nao_apaga");
  // With the trigger gone, the next open performs the clean-up and writes the marker.
  Abrir();
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_migracoes"), 1);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 0);
}

TEST_F(Quadro, RenomeiaParaOProjetoPadrao) {
  // Worked cases: cards 70, 65 and 74 are in the numeric range and have one of the listed old
  // projects, so they are renamed. Card 75 is out of range and stays with '', and "outro" 66 is
  // not in the project list and stays too.
  Card("zelvanor-2.0", 1, "feito");
  Card("", 70, "feito");
  Card("", 75, "feito");
  Card("zelvanor-1.0", 65, "feito");
  Card("Zelvanor 1.0", 74, "feito");
  Card("outro", 66, "feito");
  Exec("INSERT INTO quadro_relatorios (projeto, titulo, texto) VALUES ('', 'a', 'x'), ('zelvanor-2.0', 'b', 'y'),"
       " ('outro', 'c', 'z')");
  Abrir();
  EXPECT_EQ(Texto("SELECT group_concat(numero, ',') FROM (SELECT numero FROM quadro_cards WHERE projeto = "
                  "'Zelvanor 2.0' ORDER BY numero)"),
            "1,65,70,74");
  EXPECT_EQ(Coluna("", 75), "feito");
  EXPECT_EQ(Coluna("outro", 66), "feito");
  // The report rows for '' and 'zelvanor-2.0' are renamed, and 'outro' is kept.
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_relatorios WHERE projeto = 'Zelvanor 2.0'"), 2);
}

TEST_F(Quadro, RelatorioVazioRecebeOExemplo) {
  Exec("INSERT INTO quadro_relatorios (projeto, titulo, texto) VALUES ('p', 'a', ''), "
       "('p', 'b', 'Relatorio completo registrado'), ('p', 'c', 'meu')");
  Abrir();
  auto exemplo = Texto("SELECT texto FROM quadro_relatorios WHERE titulo = 'a'");
  // The exact placeholder text in 'b' is replaced just like the empty text in 'a'; 'c' has its own
  // text and keeps it.
  EXPECT_EQ(exemplo.size(), 1187u);
  EXPECT_EQ(Texto("SELECT texto FROM quadro_relatorios WHERE titulo = 'b'"), exemplo);
  EXPECT_EQ(Texto("SELECT texto FROM quadro_relatorios WHERE titulo = 'c'"), "meu");
  // It is in the standard format: three done rows, and formatting it changes nothing.
  auto linhas = ExtrairLinhasMatrizMarkdown(exemplo);
  ASSERT_EQ(linhas.size(), 3u);
  for (const auto& l : linhas) {
    EXPECT_TRUE(isFeito(l.Feito));
    EXPECT_FALSE(isPendenteValido(l.Pendente));
  }
  // Formatting the example gives the same text apart from its final newline.
  EXPECT_EQ(GarantirFormatoPadrao(exemplo, linhas) + "\n", exemplo);
  EXPECT_EQ(std::count(exemplo.begin(), exemplo.end(), '\n') > 0, true);
  EXPECT_NE(exemplo.find("Tarefa: "), std::string::npos);
}

// ---- project names ----

TEST_F(Quadro, ResolucaoSemCallbacks) {
  // Names are only trimmed and mapped by alias, so quotes, % and _ pass through unchanged.
  struct Caso {
    std::string nome, esperado;
  } casos[] = {
      {"  zelvanor-v2 ", "Zelvanor 2.0"}, {"zelvanor2", "Zelvanor 2.0"}, {"zelvanor-2.0", "Zelvanor 2.0"},
      {"zelvanor-1.0", "Zelvanor 1.0"},   {" meu app ", "meu app"},      {"50%_'\"", "50%_'\""},
      {"", "Zelvanor 2.0"},
  };
  // Without a project resolver the events are not used.
  Evento("outro", "/x/y", 0);
  for (const auto& c : casos) EXPECT_EQ(quadro->ResolverProjeto(ctx, "", c.nome), c.esperado) << c.nome;
}

TEST_F(Quadro, ResolucaoPeloCallbackEPeloEventoMaisNovo) {
  std::vector<std::string> chamadas;
  // The callback records every call as "cwd|name". It knows the name "apelido" and any cwd under
  // /srv/proj, and returns "" otherwise.
  Abrir({}, [&](const std::string& cwd, const std::string& nome) {
    chamadas.push_back(cwd + "|" + nome);
    if (!nome.empty()) return nome == "apelido" ? std::string("Registrado") : std::string();
    if (cwd.starts_with("/srv/proj")) return std::string("Proj");
    return std::string();
  });
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", "apelido"), "Registrado");
  // The callback gets " solto " untrimmed and returns "", so the trimmed name is used.
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", " solto "), "solto");
  // Nothing named: the newest event (by ts, then id) with a cwd or a project.
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", ""), "Zelvanor 2.0");
  Evento("apelido", "", 100);
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", ""), "Registrado");
  Evento("", "/srv/proj/sub", 200);
  Evento("", "", 300);  // neither: passed over
  chamadas.clear();
  // Worked trace: the first call to the callback has an empty cwd and name and returns "". The ts
  // 300 event has neither a cwd nor a project and is excluded, so the ts 200 event's cwd is
  // passed, giving exactly the two recorded calls.
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", ""), "Proj");
  EXPECT_EQ(chamadas, (std::vector<std::string>{"|", "/srv/proj/sub|"}));
  // An older ts loses even with a higher id; a cwd the resolver does not know gives the default.
  Evento("", "/velho", 150);
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", ""), "Proj");
  Evento("", "/desconhecido", 400);
  EXPECT_EQ(quadro->ResolverProjeto(ctx, "", ""), "Zelvanor 2.0");
}

// The resolvers reach other stores (the service's are the project registry: its own lock,
// then a connection of the same pool), and the observer's callback brings the board every
// stored event. Sixteen threads against five connections all finish, every step report and
// prompt becomes one card under the resolved name, and no two cards share a number.
TEST_F(Quadro, ResolvedoresEEventosConcorrentesComOPoolCheio) {
  // registro holds its own mutex while taking a pool connection, which matches the lock order
  // described above.
  std::mutex muRegistro;
  auto registro = [&](const std::string& nome) {
    std::lock_guard l(muRegistro);
    int64_t n = 0;
    (void)pool->Consultar(ctx, "SELECT count(*) FROM observador_eventos WHERE projeto = ?", {nome},
                          [&](const db::Stmt& r) { n = r.Int64(0); });
    // A count is never negative, so every name resolves to "Registrado"; the query is there so
    // that each resolution uses a pool connection.
    return n >= 0 ? std::string("Registrado") : std::string();
  };
  Abrir(
      [&](const std::string& p) {
        (void)registro(p);
        return raizProjeto;
      },
        [&](const std::string&, const std::string& p) { return registro(p); });
  // Every event the observer stores is passed to the board while the other threads are also
  // writing.
  obs->DefinirCallbackGravar([&](const observador::Evento& ev) { (void)quadro->ProcessarEventoObservador(ctx, ev); });
  constexpr int kFios = 16, kVezes = 3;
  std::atomic<int> erradas{0};
  // Each of the 16 threads records 3 step events and 3 prompts, listing cards after each pair.
  zelva::teste::EmParalelo("quadro com o pool cheio", kFios, [&](int i) {
    for (int k = 0; k < kVezes; ++k) {
      const std::string sufixo = std::to_string(i) + "-" + std::to_string(k);
      observador::Evento ev;
      ev.Tipo = observador::kRelato;
      ev.Projeto = "apelido";
      ev.Item = "passo " + sufixo;
      if (!obs->GravarEvento(ctx, ev)) ++erradas;
      if (!quadro->RegistrarPrompt(ctx, "apelido", "pedido " + sufixo)) ++erradas;
      if (!quadro->ListarCards(ctx, "apelido", 20)) ++erradas;
    }
  });
  EXPECT_EQ(erradas.load(), 0);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE projeto = 'Registrado' AND titulo LIKE 'passo %'"),
            kFios * kVezes);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE projeto = 'Registrado' AND titulo LIKE 'pedido %'"),
            kFios * kVezes);
  // 96 distinct numbers is 2 × 16 × 3, one per card, so no two cards in the project share a
  // number.
  EXPECT_EQ(Contar("SELECT count(DISTINCT numero) FROM quadro_cards WHERE projeto = 'Registrado'"), 2 * kFios * kVezes);
  // All connections were returned to the pool.
  EXPECT_EQ(pool->EmUso(), 0);
}

TEST(Projetos, Equivalentes) {
  using L = std::vector<std::string>;
  const L v2 = {"Zelvanor 2.0", "zelvanor-2.0", "zelvanor2", "zelvanor-v2"};
  auto mais = [&](std::string n) {
    L l = v2;
    l.push_back(std::move(n));
    return l;
  };
  struct Caso {
    std::string nome;
    L esperado;
  } casos[] = {
      {"", mais("")},
      {"  ", mais("")},
      {"Zelvanor 1.0", mais("Zelvanor 1.0")},
      {"meu-v2", mais("meu-v2")},
      {"App 2.0", mais("App 2.0")},
      {"app 1.0", {"Zelvanor 1.0", "zelvanor-1.0", "zelvanor1", "app 1.0"}},
      {" loja ", {"loja"}},
  };
  for (const auto& c : casos) EXPECT_EQ(projetosEquivalentes(c.nome), c.esperado) << c.nome;
}

TEST(Projetos, ClausulaIN) {
  // "zelvanor2" would appear twice, so removing the duplicate leaves four placeholders.
  auto [sql, args] = clausulaProjetosSQL("projeto", "zelvanor2");
  EXPECT_EQ(sql, "projeto IN (?,?,?,?)");
  EXPECT_EQ(args, (std::vector<std::string>{"Zelvanor 2.0", "zelvanor-2.0", "zelvanor2", "zelvanor-v2"}));
  EXPECT_EQ(clausulaProjetosSQL("projeto", "Zelvanor 2.0").first, "projeto IN (?,?,?,?)");
  auto vazio = clausulaProjetosSQL("c.projeto", "");
  EXPECT_EQ(vazio.first, "c.projeto IN (?,?,?,?,?)");
  EXPECT_EQ(vazio.second.back(), "");
  // Quotes, % and _ stay in the bound argument and never reach the SQL text.
  auto aspas = clausulaProjetosSQL("projeto", "a'b%_");
  EXPECT_EQ(aspas.first, "projeto IN (?)");
  EXPECT_EQ(aspas.second, (std::vector<std::string>{"a'b%_"}));
}

TEST(Valores, IsFeito) {
  struct Caso {
    V v;
    bool esperado;
  } casos[] = {
      {V(), false},          {V(true), true},         {V(false), false},        {V(1LL), true},
      {V(2LL), false},       {V(1.0), true},          {V(0.5), false},          {V(" SiM "), true},
      {V("true"), true},     {V("TRUE"), true},       {V("1"), true},           {V("feito ✔ ok"), true},
      {V("2"), false},       {V("feito"), false},     {V(""), false},           {V("✔️"), true},
  };
  for (const auto& c : casos) EXPECT_EQ(isFeito(c.v), c.esperado) << FormatarValor(c.v);
  auto lista = V::Lista();
  lista.Acrescentar("✔");
  // The list is formatted and contains ✔; the empty object's formatting does not.
  EXPECT_TRUE(isFeito(lista));
  EXPECT_FALSE(isFeito(V::Objeto()));
}

TEST(Valores, IsPendenteValido) {
  struct Caso {
    std::string s;
    bool esperado;
  } casos[] = {
      {"Nenhuma.", false}, {"  —  ", false}, {"NONE", false},  {"...", false},     {"", false},
      {"-", false},        {"nada", false},  {"Nenhum", false}, {"N/A", true},     {"Nenhum pendente", true},
      {"revisar x", true},
  };
  for (const auto& c : casos) EXPECT_EQ(isPendenteValido(c.s), c.esperado) << c.s;
}

// ---- JSON ----

TEST(Json, LinhaPorChavesComTiposErradosVazios) {
  // Fields of the wrong type become empty: prova is a number and pendente is a list, so both come
  // back as "". num, although whole, is kept as a Real.
  auto j = nlohmann::json::parse(R"({"num": 3, "tarefa": "t", "feito": true, "testado": "sim", "prova": 5,
                                     "pendente": ["x"], "resolve_card": 2})");
  auto l = LinhaDeJson(j);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(FormatarValor(l->Num), "3");
  EXPECT_EQ(l->Num.tipo(), V::Tipo::Real);
  EXPECT_EQ(l->Tarefa, "t");
  EXPECT_TRUE(isFeito(l->Feito));
  EXPECT_EQ(FormatarValor(l->Testado), "sim");
  EXPECT_EQ(l->Prova, "");
  EXPECT_EQ(l->Pendente, "");
  EXPECT_EQ(l->ResolveCard, 2);

  struct Caso {
    const char* json;
    const char* feito;  // FormatarValor of feito
    int64_t resolve;
  } casos[] = {
      {R"({"feito": null})", "<nil>", 0},          {R"({"feito": 1.5})", "1.5", 0},
      {R"({"feito": [1]})", "<nil>", 0},           {R"({"feito": {"a": 1}})", "<nil>", 0},
      {R"({"feito": 1e21})", "1e+21", 0},          {R"({"resolve_card": "3"})", "<nil>", 0},
      {R"({"resolve_card": 2.5})", "<nil>", 0},    {R"({"resolve_card": 99999999999999999999})", "<nil>", 0},
      {R"({"resolve_card": -4})", "<nil>", -4},    {R"({})", "<nil>", 0},
  };
  for (const auto& c : casos) {
    auto x = LinhaDeJson(nlohmann::json::parse(c.json));
    ASSERT_TRUE(x.has_value()) << c.json;
    EXPECT_EQ(FormatarValor(x->Feito), c.feito) << c.json;
    EXPECT_EQ(x->ResolveCard, c.resolve) << c.json;
  }
  // A non-object is rejected, and a list is rejected when it holds a number; a null element is
  // accepted and still produces a row.
  EXPECT_FALSE(LinhaDeJson(nlohmann::json::parse("[1]")).has_value());
  EXPECT_FALSE(LinhasDeJson(nlohmann::json::parse("[1]")).has_value());
  auto lista = LinhasDeJson(nlohmann::json::parse(R"([{"tarefa": "a"}, null])"));
  ASSERT_TRUE(lista.has_value());
  EXPECT_EQ(lista->size(), 2u);
}

TEST(Json, Codificadores) {
  Card c;
  c.Projeto = "p";
  c.Numero = 2;
  c.Titulo = "<t>";
  c.Coluna = "feito";
  c.Criado = 5;
  c.Movido = 6;
  EXPECT_EQ(*jsongo::Codificar(ParaJson(c)),
            R"({"projeto":"p","numero":2,"titulo":"\u003ct\u003e","coluna":"feito","origem_relatorio":"","prova":"",)"
            R"("selo":"","pendente":"","etiqueta":"","criado":5,"movido":6})");
  c.ID = 1;
  c.Arquivos = "a";
  c.Texto = "x";
  c.Sessao = "s";
  c.Relatorio = "r";
  auto j = *jsongo::Codificar(ParaJson(c));
  EXPECT_TRUE(j.starts_with(R"({"id":1,)"));
  EXPECT_NE(j.find(R"("etiqueta":"","arquivos":"a","texto":"x","sessao":"s","relatorio":"r","criado":5)"),
            std::string::npos);

  Relatorio r;
  r.ID = 3;
  r.Projeto = "p";
  EXPECT_EQ(*jsongo::Codificar(ParaJson(r)),
            R"({"id":3,"projeto":"p","titulo":"","cli":"","linhas_total":0,"linhas_feito":0,"linhas_pendente":0,)"
            R"("texto":"","criado":0})");
  r.CriadoFormatado = "01/02/2026 10:00";
  // criado_formatado appears only once it is set.
  EXPECT_NE(jsongo::Codificar(ParaJson(r))->find(R"("criado_formatado":"01/02/2026 10:00")"), std::string::npos);

  LinhaRelatorio l;
  l.Tarefa = "t";
  l.Feito = V(true);
  EXPECT_EQ(*jsongo::Codificar(ParaJson(l)),
            R"({"num":null,"tarefa":"t","feito":true,"testado":null,"prova":"","pendente":"","resolve_card":0})");
}

TEST(Json, FormatarValorComoGo) {
  auto o = V::Objeto();
  o.Adicionar("b", 2.0).Adicionar("a", "x");
  auto l = V::Lista();
  l.Acrescentar(1.0).Acrescentar(V()).Acrescentar("s");
  struct Caso {
    V v;
    std::string esperado;
  } casos[] = {{V(), "<nil>"}, {V(false), "false"}, {V(1.0), "1"},   {V(0.1), "0.1"},   {V(1e6), "1e+06"},
               {V(7LL), "7"},  {V("ç"), "ç"},       {o, "map[a:x b:2]"}, {l, "[1 <nil> s]"}};
  for (const auto& c : casos) EXPECT_EQ(FormatarValor(c.v), c.esperado);
}

TEST(Auxiliares, EscaparLikeEPercorrerLinhas) {
  EXPECT_EQ(escaparLike(R"(a_b%c\d)"), R"(a\_b\%c\\d)");
  std::vector<std::string> vistas;
  std::string longa(kMaxLinha + 1, 'x');
  // The line one byte over kMaxLinha is skipped, the \r before \n is removed, the empty line is
  // kept and the last line is read even without a trailing newline.
  std::string t = "um\r\ndois\n" + longa + "\ntrês\n\nfim";
  PercorrerLinhas(t, [&](std::string_view l) {
    vistas.emplace_back(l);
    return true;
  });
  EXPECT_EQ(vistas, (std::vector<std::string>{"um", "dois", "três", "", "fim"}));
  // A line of exactly the limit is still read.
  vistas.clear();
  PercorrerLinhas(std::string(kMaxLinha, 'y'), [&](std::string_view l) {
    vistas.emplace_back(l);
    return true;
  });
  EXPECT_EQ(vistas.size(), 1u);
}

}  // namespace
}  // namespace zelva::quadro::teste
