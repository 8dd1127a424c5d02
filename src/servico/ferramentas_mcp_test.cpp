/*
 * Tests the MCP endpoint from two sides. The Lojas fixture builds every store on one scratch
 * database with a two-file code root and seeds atlas rows. Tests then call tools directly through
 * the server and check each reply's text, its error flag and the rows the usage middleware and the
 * tools write. The Endpoint fixture mounts the same server through RegistrarMCP on a real HTTP
 * server on loopback, served on a background thread. It checks the bearer check and a full
 * initialize plus tools/call exchange. Stores must exist before criarServidorMCP, because the
 * server captures them when it is created.
 */
#include "servico/ferramentas_mcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "cerebro/cerebro.h"
#include "cerebro/paginacao.h"
#include "consumo/consumo.h"
#include "observador/observador.h"
#include "observador/teste_observador.h"
#include "quadro/quadro.h"
#include "teste/teste.h"

namespace zelva::servico {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using observador::teste::BancoTemp;
using observador::teste::Escrever;
using observador::teste::PastaTemp;

// The background context every store and tool call in these tests runs under.
Contexto fundo() { return Contexto::Fundo(); }

// Every store on one scratch database and a small code root.
struct Lojas {
  PastaTemp pasta;
  // Every store below shares this one pool, so rows written by one tool can be counted through N.
  std::shared_ptr<db::Pool> pool = BancoTemp(pasta);
  // The code root that both the atlas and the search engine read; Lojas() writes its two files.
  std::string raiz = pasta / "raiz";
  // Owned here because the server only receives a raw pointer to it.
  std::unique_ptr<consumo::Store> consumo;
  std::shared_ptr<atlas::Atlas> atlas;
  std::shared_ptr<busca::MotorBusca> busca;
  std::shared_ptr<cerebro::Store> cerebro;
  std::shared_ptr<observador::Observador> obs;
  std::shared_ptr<quadro::Store> quadro;
  // Built last in the constructor, after every store it captures exists.
  std::shared_ptr<mcp::Servidor> srv;

  Lojas() {
    Escrever(raiz + "/internal/rag/livro.go", "package rag\n\nfunc Sincronizar() {}\n// sincronizar \"aspas\"\n");
    Escrever(raiz + "/main.go", "package main\n");
    consumo = std::move(consumo::Store::Novo(fundo(), pool).value());
    atlas = atlas::Novo(raiz, pool, nullptr, nullptr, nullptr).value();
    // The full-text index lives in its own folder under the scratch directory, outside the code
    // root.
    busca = busca::MotorBusca::Novo(raiz, pasta / "indice", "").value();
    cerebro = cerebro::Novo(pool).value();
    obs = observador::Observador::Novo(pool).value();
    quadro = quadro::Novo(pool).value();
    std::string dez;
    // Yields "linha 1\nlinha 2\n…\nlinha 10" with no trailing newline, so the note has exactly ten
    // lines for the pular cases.
    for (int i = 1; i <= 10; ++i) dez += (i > 1 ? "\n" : "") + std::string("linha ") + std::to_string(i);
    // The tests look this area up as "0a1b2c3d", without the "ar-" part.
    Exec("INSERT INTO atlas_notas VALUES ('ar-0a1b2c3d','area','internal/rag: Livro',?,'',0)", {dez});
    // The body "# Índice" is exactly what the areas tool returns.
    Exec("INSERT INTO atlas_notas VALUES ('index','indice','Índice','# Índice',' ',0)");
    Exec("INSERT INTO atlas_areas VALUES ('ar-0a1b2c3d','internal/rag: Livro',1,0)");
    // Membership is what makes buscar_codigo name this area for hits in livro.go.
    Exec("INSERT INTO atlas_membros VALUES ('ar-0a1b2c3d','internal/rag/livro.go',1)");
    srv = criarServidorMCP(consumo.get(), atlas, busca, {.cerebro = cerebro, .observador = obs, .quadro = quadro});
  }
  // ASSERT inside a void helper only ends this helper, not the calling test.
  void Exec(const std::string& sql, db::Args a = {}) {
    auto r = pool->Exec(fundo(), sql, a);
    ASSERT_TRUE(r) << r.error().Mensagem();
  }
  // Returns -1 when the query yields no row, so a missing row never reads as a count.
  int64_t N(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(pool->Consultar(fundo(), sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); }));
    return n;
  }
  // The tool's reply text and its error flag.
  std::pair<std::string, bool> Chamar(const std::string& nome, json args = json::object()) {
    auto r = srv->Chamar(fundo(), {nome, std::move(args)});
    EXPECT_TRUE(r && *r) << nome;
    // An absent reply is reported as an empty error so the wrappers below still fail the test
    // rather than crash.
    if (!r || !*r || (*r)->conteudo.empty()) return {"", true};
    return {(*r)->conteudo[0].texto, (*r)->erro};
  }
  std::string Texto(const std::string& nome, json args = json::object()) {
    auto [t, erro] = Chamar(nome, std::move(args));
    EXPECT_FALSE(erro) << nome << ": " << t;
    return t;
  }
  std::string Erro(const std::string& nome, json args = json::object()) {
    auto [t, erro] = Chamar(nome, std::move(args));
    EXPECT_TRUE(erro) << nome << ": " << t;
    return t;
  }
};

// Checks the tool list order and schemas against the exact wire JSON.
TEST(ServidorMCP, DezFerramentasNaOrdemComEsquemas) {
  auto srv = criarServidorMCP(nullptr, nullptr, nullptr, {});
  // Encodes and parses again so the schemas are compared as a client would see them.
  auto lista = json::parse(jsongo::Codificar(srv->ResultadoListar()).value())["tools"];
  std::vector<std::string> nomes;
  for (const auto& t : lista) nomes.push_back(t["name"]);
  EXPECT_EQ(nomes, (std::vector<std::string>{"status", "tokens_hoje", "areas", "area", "caminho", "explicar",
                                             "buscar_codigo", "relatar", "registrar_relatorio", "ler"}));
  EXPECT_EQ(lista[0]["description"], "Retorna versão e hora atual do Zelvanor 2.0");
  EXPECT_EQ(lista[0]["inputSchema"], json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_EQ(lista[4]["inputSchema"], json::parse(R"J({"type":"object","properties":{
      "de":{"type":"string","description":"Elemento de origem"},
      "para":{"type":"string","description":"Elemento de destino"},
      "max_saltos":{"type":"number","description":"Máximo de saltos (padrão 6)"}},"required":["de","para"]})J"));
  EXPECT_EQ(lista[6]["description"],
            "Busca código no repositório via SQLite FTS5 (trigram) retornando até 10 resultados com arquivo:linha e a "
            "área do Atlas (<= 800 tokens).");
  EXPECT_EQ(lista[7]["inputSchema"]["properties"]["arquivos"],
            json::parse(R"({"type":"array","description":"Lista de caminhos de arquivos envolvidos"})"));
  EXPECT_EQ(lista[7]["inputSchema"]["required"], json::parse(R"(["item","estado"])"));
  EXPECT_EQ(lista[8]["inputSchema"]["required"], json::parse(R"(["titulo","linhas"])"));
  EXPECT_EQ(lista[9]["inputSchema"]["required"], json::parse(R"(["uri"])"));
  // The declaration order of the properties is kept on the wire.
  std::string bruto = jsongo::Codificar(srv->ResultadoListar()).value();
  // Raw byte offsets are compared because a parsed json object would not keep key order.
  EXPECT_LT(bruto.find("\"titulo\":{"), bruto.find("\"linhas\":{"));
  EXPECT_LT(bruto.find("\"linhas\":{"), bruto.find("\"projeto\":{"));
}

// With every store absent, each tool returns an error result naming what is missing instead of
// failing the call.
TEST(ServidorMCP, SemLojasCadaFerramentaDizOQueFalta) {
  auto srv = criarServidorMCP(nullptr, nullptr, nullptr, {});
  struct Caso {
    std::string tool, texto;
  } casos[] = {
      {"tokens_hoje", "armazenamento de consumo não inicializado"},
      {"areas", "atlas não inicializado neste servidor"},
      {"area", "atlas não inicializado neste servidor"},
      {"caminho", "atlas não inicializado neste servidor"},
      {"explicar", "atlas não inicializado neste servidor"},
      {"buscar_codigo", "busca de código SQLite FTS5 (trigram) não inicializada neste servidor"},
      {"relatar", "observador não inicializado neste servidor"},
      {"registrar_relatorio", "quadro não inicializado neste servidor"},
      {"ler", "uri obrigatória: required argument \"uri\" not found"},
  };
  // All stores are absent, so ler fails on its missing uri before it needs the brain store.
  for (const auto& c : casos) {
    auto r = srv->Chamar(fundo(), {c.tool, json::object()});
    ASSERT_TRUE(r && *r) << c.tool;
    EXPECT_TRUE((*r)->erro) << c.tool;
    EXPECT_EQ((*r)->conteudo.at(0).texto, c.texto) << c.tool;
  }
  // With a uri, ler reports the buffer as not found rather than a missing store.
  auto r = srv->Chamar(fundo(), {"ler", {{"uri", "mem://nada"}}});
  EXPECT_EQ((*r)->conteudo.at(0).texto, "buffer mem://nada não encontrado na RAM (pode ter expirado)");
  EXPECT_FALSE(srv->Chamar(fundo(), {"inexistente", json::object()}).has_value());
}

// Sets a non-UTC zone so the test shows the hour is printed in UTC whatever the local zone.
TEST(ServidorMCP, StatusEmUTCEEventoDeUso) {
  Lojas l;
  std::string antes = "TZ";
  setenv("TZ", "America/Sao_Paulo", 1);
  int64_t t0 = tempo::AgoraUnix();
  std::string t = l.Texto("status");
  // Two-space indented JSON with exactly the keys hora and versao.
  std::regex forma(R"(\{\n  "hora": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",\n  "versao": "2\.0\.0"\n\})");
  EXPECT_TRUE(std::regex_match(t, forma)) << t;
  // Offset 13 skips the opening brace, newline, two spaces and `"hora": "`; the 20 characters are
  // the YYYY-MM-DDTHH:MM:SSZ stamp.
  auto hora = tempo::AnalisarRFC3339(t.substr(13, 20));
  ASSERT_TRUE(hora);
  EXPECT_LE(std::abs(*hora - t0), 2);
  unsetenv("TZ");
  // Ties the usage row to the reply itself: bytes is its length, tokens that length
  // integer-divided by 4, ts within two seconds of the call.
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE tipo = 'tool' AND item = 'status' AND bytes = " +
                std::to_string(t.size()) + " AND tokens = " + std::to_string(t.size() / 4) +
                " AND ts BETWEEN " + std::to_string(t0) + " AND " + std::to_string(t0 + 2) +
                " AND projeto = '' AND cli = '' AND sessao = ''"),
            1);
}

TEST(ServidorMCP, EventoDeUsoContaOTextoDoResultado) {
  Lojas l;
  cerebro::GuardarMemoriaBuffer(*l.cerebro->RAM(), "s", "tres", "abc");
  EXPECT_EQ(l.Texto("ler", {{"uri", "mem://tres"}}), "abc");
  // A 3-byte reply gives 3 / 4 = 0 tokens.
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE item = 'ler' AND bytes = 3 AND tokens = 0"), 1);
  l.Erro("area", {{"id", 5}});  // error results count like any other
  // The counted bytes are those of the error text.
  EXPECT_EQ(l.N("SELECT bytes FROM observador_eventos WHERE item = 'area'"),
            static_cast<int64_t>(std::string("argument \"id\" is not a string").size()));
  // Two calls in the same second share their ts; each is its start.
  l.Texto("status");
  l.Texto("status");
  // ts has one-second resolution.
  EXPECT_EQ(l.N("SELECT count(DISTINCT ts) FROM observador_eventos WHERE item = 'status'"), 1);

  // Without an observer (and without an atlas to make one on) nothing is recorded.
  auto srv = criarServidorMCP(nullptr, nullptr, nullptr, {});
  auto r = srv->Chamar(fundo(), {"status", json::object()});
  EXPECT_TRUE(r && *r && !(*r)->erro);
}

TEST(ServidorMCP, SemObservadorEQuadroUsaOBancoDoAtlas) {
  Lojas l;
  // Only the atlas is given, so the observer and board are made on the atlas's pool, the same
  // database that l counts in.
  auto srv = criarServidorMCP(nullptr, l.atlas, nullptr, {});
  auto r = srv->Chamar(fundo(), {"relatar", {{"item", "x"}, {"estado", "feito"}}});
  // An absent prova shows as empty parentheses.
  EXPECT_EQ((*r)->conteudo.at(0).texto, "Relato registrado: [feito] x ()");
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE tipo = 'relato'"), 1);
  // The derived observer also gets the usage middleware, so the relatar call itself is recorded.
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE tipo = 'tool' AND item = 'relatar'"), 1);
}

TEST(ServidorMCP, NumerosComPadraoNuncaIndefinidos) {
  Lojas l;
  const std::string inteira = l.Texto("area", {{"id", "0a1b2c3d"}});
  // Text of the header that opens the reply when a skip applies; n is the first line shown.
  auto desde = [](int n) { return "*(continuação a partir da linha " + std::to_string(n) + ")*"; };
  struct Caso {
    json pular;
    std::string inicio;  // "" for the whole note
  } casos[] = {
      {3, desde(4)}, {"3", desde(4)}, {2.9, desde(3)}, {"2.9", desde(3)}, {"-2.9", ""}, {"NaN", ""},
      {"1e400", ""}, {1e300, ""}, {-1e300, ""}, {" 3", ""}, {"0x10", ""}, {"3abc", ""}, {"", ""},
      {true, ""}, {json::array({3}), ""}, {nullptr, ""}, {10, ""}, {9, desde(10)},
      {json(9223372036854775807ll), ""}, {json(18446744073709551615ull), ""}, {"9.5e0", desde(10)},
  };
  for (const auto& c : casos) {
    std::string t = l.Texto("area", {{"id", "0a1b2c3d"}, {"pular", c.pular}});
    if (c.inicio.empty()) EXPECT_EQ(t, inteira) << c.pular.dump();
    else EXPECT_THAT(t, StartsWith(c.inicio + "\n\nlinha")) << c.pular.dump();
  }
  EXPECT_EQ(l.Texto("area", {{"id", "0a1b2c3d"}, {"pular", 3}}), desde(4) + "\n\nlinha 4\nlinha 5\nlinha 6\nlinha 7\nlinha 8\nlinha 9\nlinha 10");
  // max_saltos with the same reader: 0 and absent both search 6 hops.
  for (json m : {json(0), json("0"), json(nullptr), json("NaN"), json(1e300)}) {
    auto t = l.Texto("caminho", {{"de", "a"}, {"para", "b"}, {"max_saltos", m}});
    EXPECT_EQ(t, "nó de início \"a\" não encontrado no grafo") << m.dump();
  }
}

// Type and presence errors come back as error results with fixed texts; ler adds its own "uri
// obrigatória: " prefix.
TEST(ServidorMCP, ArgumentosObrigatorios) {
  Lojas l;
  struct Caso {
    std::string tool;
    json args;
    std::string texto;
  } casos[] = {
      {"area", json::object(), "required argument \"id\" not found"},
      {"area", {{"id", 1}}, "argument \"id\" is not a string"},
      {"caminho", {{"de", "x"}}, "required argument \"para\" not found"},
      {"caminho", {{"para", "x"}}, "required argument \"de\" not found"},
      {"caminho", {{"de", false}, {"para", 3}}, "argument \"de\" is not a string"},
      {"explicar", {{"simbolo", nullptr}}, "argument \"simbolo\" is not a string"},
      {"buscar_codigo", {{"texto", json::array()}}, "argument \"texto\" is not a string"},
      {"relatar", {{"item", "x"}}, "required argument \"estado\" not found"},
      {"relatar", {{"estado", "feito"}}, "required argument \"item\" not found"},
      {"registrar_relatorio", {{"linhas", json::array()}}, "required argument \"titulo\" not found"},
      {"ler", {{"uri", 5}}, "uri obrigatória: argument \"uri\" is not a string"},
  };
  for (const auto& c : casos) EXPECT_EQ(l.Erro(c.tool, c.args), c.texto) << c.tool << " " << c.args.dump();
  // An empty string passes the type check; the tool itself then rejects it, as a normal reply.
  EXPECT_EQ(l.Texto("area", {{"id", ""}}), "id de área obrigatório");  // an empty string is accepted
  // None of the failed relatar calls above wrote a report event.
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE tipo = 'relato'"), 0);
}

TEST(ServidorMCP, AtlasTexto) {
  Lojas l;
  EXPECT_EQ(l.Texto("areas"), "# Índice");
  // A symbol of only blanks counts as absent.
  EXPECT_EQ(l.Texto("explicar", {{"simbolo", "  "}}), "símbolo obrigatório");
}

TEST(ServidorMCP, BuscarCodigo) {
  Lojas l;
  std::string t = l.Texto("buscar_codigo", {{"texto", "Sincronizar"}});
  EXPECT_THAT(t, StartsWith("Resultados para \"Sincronizar\" (2 encontrado(s)):\n\n"));
  // Each hit is numbered, shows file:line and the area id with its title, then the line's text
  // indented by three spaces.
  EXPECT_THAT(t, HasSubstr("1. internal/rag/livro.go:3 (área: ar-0a1b2c3d (internal/rag: Livro))\n   func Sincronizar() {}\n"));
  // Quotes in the query are backslash-escaped in the header line.
  EXPECT_THAT(l.Texto("buscar_codigo", {{"texto", "\"aspas\""}}), StartsWith("Resultados para \"\\\"aspas\\\"\" (1 encontrado(s))"));
  EXPECT_EQ(l.Texto("buscar_codigo", {{"texto", "zzqqnada"}}), "nenhum resultado encontrado");

  // Without an atlas the folder area names the hit.
  auto srv = criarServidorMCP(nullptr, nullptr, l.busca, {});
  auto r = srv->Chamar(fundo(), {"buscar_codigo", {{"texto", "package main"}}});
  // Without an atlas, a file at the root gets the folder area "(raiz)".
  EXPECT_THAT((*r)->conteudo.at(0).texto, HasSubstr("1. main.go:1 (área: (raiz))\n"));
}

TEST(ServidorMCP, BuscarCodigoTetoDe800Tokens) {
  Lojas l;
  std::string longo;
  // Twelve matching lines of about 406 bytes each: more than 10 hits, and far more than 800 tokens
  // of text.
  for (int i = 0; i < 12; ++i) longo += "marca " + std::string(400, 'x') + "\n";
  Escrever(l.raiz + "/longo.txt", longo);
  std::string t = l.Texto("buscar_codigo", {{"texto", "marca"}});
  EXPECT_THAT(t, StartsWith("Resultados para \"marca\" (10 encontrado(s)):\n\n"));
  EXPECT_THAT(t, EndsWith("\n… (demais resultados omitidos pelo teto de 800 tokens)\n"));
  size_t sem = t.size() - std::string("\n… (demais resultados omitidos pelo teto de 800 tokens)\n").size();
  // (sem + 3) / 4 rounds up, so the text before the omission note stays within 800 tokens even
  // when rounded up.
  EXPECT_LE((sem + 3) / 4, 800u);
  // Seven entries of this size fit under the ceiling and the eighth does not; the header still
  // counts 10 results.
  EXPECT_THAT(t, HasSubstr("7. longo.txt:"));
  EXPECT_THAT(t, ::testing::Not(HasSubstr("8. longo.txt:")));

  Escrever(l.raiz + "/enorme.txt", "gigante " + std::string(4000, 'y') + "\n");
  // A single hit larger than the whole ceiling is left out, leaving only the header and the
  // omission note.
  EXPECT_EQ(l.Texto("buscar_codigo", {{"texto", "gigante"}}),
            "Resultados para \"gigante\" (1 encontrado(s)):\n\n\n… (demais resultados omitidos pelo teto de 800 tokens)\n");
}

TEST(ServidorMCP, Relatar) {
  Lojas l;
  std::string arq = l.raiz + "/main.go";
  // The reply echoes estado as given, while the stored state is trimmed and lowercased. Of
  // arquivos, the empty string and the number 7 are dropped and the rest joined with commas.
  EXPECT_EQ(l.Texto("relatar", {{"item", "etapa 1"}, {"estado", "  FEITO "}, {"prova", "go test ./..."},
                                {"arquivos", json::array({"", arq, 7, "outro.go"})}}),
            "Relato registrado: [  FEITO ] etapa 1 (go test ./...)");
  int64_t n = -1;
  std::string arquivo, estado;
  ASSERT_TRUE(l.pool->Consultar(fundo(), "SELECT count(*), max(arquivo), max(estado) FROM observador_eventos WHERE tipo = 'relato'", {},
                                [&](const db::Stmt& s) {
                                  n = s.Int64(0);
                                  arquivo = s.Texto(1);
                                  estado = s.Texto(2);
                                }));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(arquivo, arq + ",outro.go");
  EXPECT_EQ(estado, "feito");
  // arquivos given as a plain string, not a list, stores no file.
  l.Texto("relatar", {{"item", "etapa 2"}, {"estado", "fazendo"}, {"arquivos", arq}});
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE item = 'etapa 2' AND arquivo = ''"), 1);
  // Unknown states are rejected by the observer, with its message wrapped twice.
  EXPECT_THAT(l.Erro("relatar", {{"item", "x"}, {"estado", "pronto"}}), StartsWith("erro ao relatar: relatar: estado inválido"));
  EXPECT_EQ(l.Erro("relatar", {{"item", "  "}, {"estado", "feito"}}), "erro ao relatar: relatar: item obrigatório");
}

TEST(ServidorMCP, RegistrarRelatorio) {
  Lojas l;
  json linhas = json::array({"| # | Tarefa | Feito | Testado | Prova | Pendente |", "|---|---|---|---|---|---|",
                             "| 1 | primeira | sim | sim | - | - |"});
  // The reply lists the ids of the created rows; movidos is null or a list of ids.
  std::string r = l.Texto("registrar_relatorio", {{"titulo", "Rel A"}, {"linhas", linhas}, {"projeto", "p"}});
  EXPECT_TRUE(std::regex_match(r, std::regex(R"(\{"criados":\[\d+\],"movidos":(null|\[\d+(,\d+)*\])\})"))) << r;
  // The same call again within 120 s: a repeat, nothing changes.
  EXPECT_EQ(l.Texto("registrar_relatorio", {{"titulo", "Rel A"}, {"linhas", linhas}, {"projeto", "p"}}),
            R"({"criados":null,"movidos":null})");
  // Rows from the text when `linhas` has none.
  std::string texto = "Relatório\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
                      "| 1 | do texto | sim | sim | - | - |\n| 2 | outra | sim | sim | - | - |\n";
  // An empty linhas makes the tool read the Markdown table in texto; its two rows create two ids.
  r = l.Texto("registrar_relatorio", {{"titulo", "Rel B"}, {"linhas", json::array()}, {"texto", texto}, {"projeto", "q"}});
  EXPECT_TRUE(std::regex_match(r, std::regex(R"(\{"criados":\[\d+,\d+\],"movidos":.*\})"))) << r;
  // Mixed items: each decoded as a row object, a non-object as an empty row.
  r = l.Texto("registrar_relatorio",
              {{"titulo", "Rel C"}, {"projeto", "m"},
               {"linhas", json::array({{{"num", 1}, {"tarefa", "objeto"}, {"feito", true}}, "texto solto", 5})}});
  EXPECT_THAT(r, StartsWith(R"({"criados":[)")) << r;
  // `linhas` not a list, no text: no rows, still a report.
  r = l.Texto("registrar_relatorio", {{"titulo", "Rel D"}, {"linhas", "| 1 | x | sim | sim | - | - |"}, {"projeto", "n"}});
  EXPECT_THAT(r, StartsWith(R"({"criados":)")) << r;
}

TEST(ServidorMCP, LerFaixasEReferencias) {
  Lojas l;
  std::string saida;
  // 250 lines holding their own numbers, so any slice is easy to predict with trecho.
  for (int i = 1; i <= 250; ++i) saida += (i > 1 ? "\n" : "") + std::to_string(i);
  auto g = cerebro::GuardarMemoriaBuffer(*l.cerebro->RAM(), "s1", "", saida);
  ASSERT_TRUE(g.Guardado);
  std::string id = g.Referencia.substr(6);
  auto trecho = [&](int de, int ate) {
    std::string r;
    for (int i = de; i <= ate; ++i) r += (i > de ? "\n" : "") + std::to_string(i);
    return r;
  };
  // The full reference, the bare id and a padded reference must all resolve to the same buffer.
  for (std::string ref : {g.Referencia, id, "  " + g.Referencia + " \n"}) {
    EXPECT_EQ(l.Texto("ler", {{"uri", ref}, {"faixa", "100-50"}, {"sessao", "s1"}}), trecho(100, 149)) << ref;
    EXPECT_EQ(l.Texto("ler", {{"uri", ref}, {"faixa", "100-50"}}), trecho(100, 149)) << ref;  // any session's
  }
  struct Caso {
    std::string faixa, esperado;
  } casos[] = {
      {"100,50", trecho(100, 149)}, {"100:50", trecho(100, 149)}, {"100", trecho(100, 250)},
      {"-5", trecho(1, 5)}, {"99999999999999999999-1", trecho(1, 1)}, {"251-1", ""}, {"249-0", trecho(249, 250)},
      {"", trecho(1, 200) + "\n… (faixa omitida; especifique linhas ex: 200-400)"},
  };
  for (const auto& c : casos) EXPECT_EQ(l.Texto("ler", {{"uri", g.Referencia}, {"faixa", c.faixa}}), c.esperado) << c.faixa;
  // The not-found text echoes the uri as given, blanks included.
  EXPECT_EQ(l.Erro("ler", {{"uri", " mem://x y "}}), "buffer  mem://x y  não encontrado na RAM (pode ter expirado)");
  EXPECT_EQ(l.Erro("ler", {{"uri", "mem://"}}), "buffer mem:// não encontrado na RAM (pode ter expirado)");
  // The page-miss log stores the range as start,count, with bytes and tokens taken from the
  // returned slice. The repeated identical reads above leave a single row.
  EXPECT_EQ(l.N("SELECT count(*) FROM cerebro_bloqueios WHERE tipo = 'falta_pagina' AND caminho = '" + g.Referencia +
                "' AND faixa = '100,50' AND sessao = '' AND bytes = " + std::to_string(trecho(100, 149).size()) +
                " AND tokens = " + std::to_string(trecho(100, 149).size() / 4)),
            1);
}

TEST(ServidorMCP, TokensHojeEmJSONIndentado) {
  Lojas l;
  std::string t = l.Texto("tokens_hoje");
  // On an empty database every total is zero, in two-space indented JSON.
  EXPECT_THAT(t, StartsWith("{\n  \"total\": 0,\n  \"gasto_real\": 0,\n  \"por_cli\": {},"));
  EXPECT_THAT(t, EndsWith("\"economia_pct\": 0\n}"));
}

// ---- the endpoint ----

struct Endpoint {
  // Shared with the HTTP server, which keeps routing through it while serving.
  std::shared_ptr<http::Roteador> rot = std::make_shared<http::Roteador>();
  std::unique_ptr<http::Servidor> s;
  std::thread th;
  std::string url;
  explicit Endpoint(const LojasMCP& l) {
    EXPECT_TRUE(RegistrarMCP(*rot, "segredo-123", l));
    // Port 0 lets the system pick a free port; Endereco reports the one chosen.
    s = std::move(http::Servidor::Ouvir("127.0.0.1:0", rot).value());
    url = "http://" + s->Endereco() + "/mcp";
    // Servir blocks, so it runs on its own thread until the destructor stops it.
    th = std::thread([this] { (void)s->Servir(); });
  }
  ~Endpoint() {
    // Parar must come before join, or the join would wait on a server that never returns.
    s->Parar();
    th.join();
  }
  http::RespostaCliente Pedir(std::string metodo, http::Cabecalhos cab, std::string corpo = {}) {
    http::PedidoCliente p{std::move(metodo), url, std::move(cab), std::move(corpo)};
    // Every request gets a generous deadline so a hung server fails the test instead of blocking
    // it.
    return http::Requisitar(p, std::chrono::steady_clock::now() + zelva::teste::kPrazoFolgado).value();
  }
};

TEST(MCPHandler, TokenAntesDeTudo) {
  Lojas l;
  // Only the observer is given; the tools still exist, and the usage rows land in l's database.
  Endpoint e(LojasMCP{.observador = l.obs});
  const std::string falta = "não autorizado: falta cabeçalho Authorization Bearer\n";
  const std::string invalido = "não autorizado: token inválido\n";
  struct Caso {
    std::string cab;  // "" for none
    int status;
    std::string corpo;
  } casos[] = {
      {"", 401, falta}, {"Bearer", 401, falta}, {"bearer segredo-123", 401, falta}, {"Basic segredo-123", 401, falta},
      {"BEARER segredo-123", 401, falta},
      {"Bearer ", 401, falta},  // HTTP drops the blank at the end of a header value
      {"Bearer  ", 401, falta}, {"Bearer \t", 401, falta}, {"Bearer \t x", 401, invalido}, {"Bearer outro", 401, invalido},
      {"Bearer segredo-1234", 401, invalido}, {"Bearer segredo-123  ", 200, ""}, {"Bearer \tsegredo-123", 200, ""},
      {"Bearer segredo-123", 200, ""},
  };
  // HEAD probes each header. For every rejected header, each method gets the same 401 plain-text
  // body, so the check runs before the transport looks at the request.
  for (const auto& c : casos) {
    http::Cabecalhos cab;
    if (!c.cab.empty()) cab.push_back({"Authorization", c.cab});
    auto r = e.Pedir("HEAD", cab);
    EXPECT_EQ(r.status, c.status) << c.cab;
    if (c.status == 401) {
      for (std::string m : {"POST", "GET", "DELETE", "PUT"}) {
        r = e.Pedir(m, cab, m == "POST" ? R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" : "");
        EXPECT_EQ(r.status, 401) << m << " " << c.cab;
        EXPECT_EQ(r.corpo, c.corpo) << m << " " << c.cab;
        EXPECT_EQ(r.Cabecalho("Content-Type"), "text/plain; charset=utf-8");
      }
    }
  }
  // A full call with the token reaches the tool and records one event.
  http::Cabecalhos cab = {{"Authorization", "Bearer segredo-123"}, {"Accept", "application/json, text/event-stream"}};
  // The session id returned by initialize must accompany the later tool call, along with the
  // protocol version.
  auto r = e.Pedir("POST", cab, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  ASSERT_EQ(r.status, 200);
  cab.push_back({"Mcp-Session-Id", r.Cabecalho("Mcp-Session-Id")});
  cab.push_back({"MCP-Protocol-Version", "2025-06-18"});
  r = e.Pedir("POST", cab, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"status"}})");
  ASSERT_EQ(r.status, 200);
  // The tool's JSON text is embedded as a string in the JSON-RPC result, so its quotes arrive
  // escaped.
  EXPECT_THAT(r.corpo, HasSubstr("\\\"versao\\\": \\\"2.0.0\\\""));
  // Only the tools/call is a tool call, so rejected probes and initialize leave no usage row.
  EXPECT_EQ(l.N("SELECT count(*) FROM observador_eventos WHERE tipo = 'tool'"), 1);
}

}  // namespace
}  // namespace zelva::servico
