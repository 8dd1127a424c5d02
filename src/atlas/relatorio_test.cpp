/*
 * Tests the graph report generator against a scratch project database. The fixture inserts pages
 * and edges by hand, runs gerarRelatorioGrafo inside a write transaction and commits it. Each test
 * then compares either the whole report or single sections cut out by their headings. The cases
 * cover first-level folder names, the empty graph, the ranking of central nodes, the limits and
 * rarity order of bridges, the suggested questions, the theoretical savings, reading the stored
 * report back, and failure when the edge table is gone. The second half builds a small shop
 * project and checks areas, notes and report against golden files.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <tuple>

#include "atlas/areas.h"
#include "atlas/interno.h"
#include "atlas/teste_atlas.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;

// A 64-character source hash; the tests expect it in the report's front matter and in the
// hash_fonte column of the stored note.
const std::string kVersao(64, 'e');

// Page ids are "pg-" plus ten zero-padded hex digits, so Pg(26) gives "pg-000000001a" and every
// number gives a distinct id.
std::string Pg(int n) { return fmt::format("pg-{:010x}", n); }

// Members are sorted before idArea sees them, and that same sorted list is stored, so the same
// files in any order give the same area and ID.
Area NovaArea(std::vector<std::string> membros) {
  std::sort(membros.begin(), membros.end());
  Area a;
  a.ID = idArea(membros);
  a.Titulo = "t";
  a.Membros = std::move(membros);
  return a;
}

// Areas are passed to the generator sorted by ID; the questions test relies on this order when it
// reads ord[0] and ord[1].
std::vector<Area> Ordenar(std::vector<Area> v) {
  std::sort(v.begin(), v.end(), [](const Area& x, const Area& y) { return x.ID < y.ID; });
  return v;
}

struct Fixture {
  Projeto p;
  // Values follow the column order of atlas_arestas: de, para, tipo, certeza, arquivo, linha; tipo
  // defaults to a call edge.
  void Aresta(const std::string& de, const std::string& para, const std::string& certeza, const std::string& arq,
              int linha, const std::string& tipo = "chama") {
    p.Exec("INSERT INTO atlas_arestas VALUES (?, ?, ?, ?, ?, ?)", {de, para, tipo, certeza, arq, linha});
  }
  // A failure to open the transaction, to generate, or to commit is returned as is; the text is
  // returned only after the commit, so later reads of atlas_notas see the stored report.
  Resultado<std::string> Gerar(const std::vector<Area>& areas) {
    auto tx = p.pool->Escrever(p.ctx);
    if (!tx) return Falha(tx.error());
    auto r = gerarRelatorioGrafo(*p.atlas, p.ctx, *tx, kVersao, areas);
    if (!r) return r;
    if (auto s = tx->Confirmar(); !s) return Falha(s.error());
    return r;
  }
  // The lines of one section of the report, without its heading.
  static std::string Secao(const std::string& t, const std::string& titulo) {
    auto i = t.find("## " + titulo + "\n");
    if (i == std::string::npos) return "(sem seção)";
    i = t.find('\n', i) + 1;
    // The length runs to the first blank line plus one, which keeps the last line's newline; for
    // "## A\nx\ny\n\nz" the result is "x\ny\n". A missing heading yields "(sem seção)", so the
    // assertion shows a mismatch instead of failing on a bad offset.
    return t.substr(i, t.find("\n\n", i) - i + 1);
  }
};

TEST(Relatorio, PastaDePrimeiroNivel) {
  // Root files, a "./" or "/" prefix and the empty string all map to "(raiz)"; any other path maps
  // to its first element, including a bare folder such as "a/".
  std::pair<const char*, const char*> casos[] = {
      {"main.go", "(raiz)"},   {"./x.go", "(raiz)"},     {"/x.go", "(raiz)"},
      {"internal/a/b.go", "internal"}, {"web/app.js", "web"}, {"a/", "a"}, {"", "(raiz)"},
  };
  for (auto [c, e] : casos) EXPECT_EQ(pastaPrimeiroNivel(c), e) << c;
}

TEST(Relatorio, GrafoVazio) {
  Fixture f;
  auto r = f.Gerar({});
  ASSERT_TRUE(r) << r.error().Mensagem();
  // With no pages, edges or areas, every section shows its placeholder or a zero, and the
  // questions fall back to the five fixed defaults.
  EXPECT_EQ(*r,
            "---\nid: relatorio\nhash_fonte: " + kVersao + "\n---\n"
            "# Relatório do Grafo do Projeto (GRAPH_REPORT)\n\n"
            "> **Aviso:** Métricas de economia são teóricas e baseadas na diferença de tokens entre arquivos crus e "
            "notas compactadas. A economia real só é comprovada em benchmark.\n\n"
            "## Economia Teórica por Construção\n"
            "- **Tokens dos arquivos crus:** ~0 tokens\n"
            "- **Tokens das notas de áreas:** ~0 tokens\n"
            "- **Economia teórica de contexto:** 0.0%\n\n"
            "## Nós Centrais (Top 10 mais conectados)\n*(nenhum nó registrado no grafo)*\n\n"
            "## Pontes (Conexões Surpreendentes entre Pastas)\n"
            "*(nenhuma conexão cruzada entre pastas de 1º nível detectada)*\n\n"
            "## Perguntas Sugeridas\n"
            "1. Como os módulos principais se comunicam?\n"
            "2. O que quebra se mudar a estrutura de dados?\n"
            "3. Como os módulos secundários se integram?\n"
            "4. Quais são as dependências centrais do projeto?\n"
            "5. Quais chamadas cruzam as fronteiras de pacotes?\n\n");
  // Exactly one note row is stored, with id relatorio, type indice, the given hash and a token
  // count equal to contarTokens of the returned text.
  EXPECT_EQ(f.p.Linhas("SELECT id, tipo, titulo, hash_fonte, tokens FROM atlas_notas"),
            fmt::format("relatorio|indice|Relatório do Grafo (GRAPH_REPORT)|{}|{}\n", kVersao, contarTokens(*r)));
  EXPECT_EQ(f.p.T("SELECT corpo FROM atlas_notas WHERE id = 'relatorio'"), *r);
}

TEST(Relatorio, NosCentraisENomes) {
  Fixture f;
  // This page gives pg1 its display name "Abrir" and its file x/a.go; Pg(99) has no page row.
  f.p.Pagina(Pg(1), "x/a.go", "Abrir", 1, 9);
  // Degrees: pg1 out 3; arq:x/a.go in 1 out 1; tabela:t in 2; pg-...63 (unknown page) in 1.
  f.Aresta(Pg(1), "tabela:t", "exata", "x/a.go", 1, "tabela");
  // Two edges to the same target both count, which is why pg1's out-degree is 3 and not 2.
  f.Aresta(Pg(1), "tabela:t", "exata", "x/a.go", 2, "tabela");
  f.Aresta(Pg(1), Pg(99), "exata", "x/a.go", 3);
  f.Aresta("arq:x/a.go", "arq:y/b.go", "exata", "x/a.go", 1, "importa");
  f.Aresta("pedra:0000aaaa", "arq:x/a.go", "exata", "x/a.go", 1, "pedra");
  auto r = f.Gerar({});
  ASSERT_TRUE(r) << r.error().Mensagem();
  // A page node shows its page name and file. An arq: node shows its base name and path. Any other
  // node shows its id with an empty file. The expected order puts higher totals first. Among equal
  // totals, the node with more in-edges comes first, then ids in byte order.
  EXPECT_EQ(Fixture::Secao(*r, "Nós Centrais (Top 10 mais conectados)"),
            "1. `Abrir` (" + Pg(1) + ") — Grau total: 3 (in: 0, out: 3) em `x/a.go`\n"
            "2. `tabela:t` (tabela:t) — Grau total: 2 (in: 2, out: 0) em ``\n"
            "3. `a.go` (arq:x/a.go) — Grau total: 2 (in: 1, out: 1) em `x/a.go`\n"
            "4. `b.go` (arq:y/b.go) — Grau total: 1 (in: 1, out: 0) em `y/b.go`\n"
            "5. `" + Pg(99) + "` (" + Pg(99) + ") — Grau total: 1 (in: 1, out: 0) em ``\n"
            "6. `pedra:0000aaaa` (pedra:0000aaaa) — Grau total: 1 (in: 0, out: 1) em ``\n");
  // Questions 1, 2 and 4 come from the central nodes when there is no bridge.
  EXPECT_EQ(Fixture::Secao(*r, "Perguntas Sugeridas"),
            "1. Como Abrir chega em tabela:t?\n"
            "2. O que quebra se mudar Abrir?\n"
            "3. Como os módulos secundários se integram?\n"
            "4. Quais são as dependências críticas de tabela:t?\n"
            "5. Quais chamadas cruzam as fronteiras de pacotes?\n");
}

TEST(Relatorio, NoMaximoDezNosECincoPontes) {
  Fixture f;
  std::vector<Area> areas;
  // Eight pages in folders p0 to p7, each one the single member of its own area, so every call
  // between them crosses both a folder and an area.
  for (int i = 0; i < 8; ++i) {
    std::string arq = fmt::format("p{}/f.go", i);
    f.p.Pagina(Pg(i + 1), arq, fmt::format("F{}", i), 1, 9);
    areas.push_back(NovaArea({arq}));
  }
  // Every page calls every other: 56 exact bridges between 8 folders and areas.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      if (i != j) f.Aresta(Pg(i + 1), Pg(j + 1), "exata", fmt::format("p{}/f.go", i), j + 1);
  // Six route nodes and tabela:x bring the graph to fifteen nodes, so the ten-node cap is what
  // limits the list.
  for (int i = 0; i < 6; ++i) f.Aresta(fmt::format("rota:/r{}", i), "tabela:x", "exata", "p0/f.go", 1, "rota");
  auto r = f.Gerar(Ordenar(areas));
  ASSERT_TRUE(r) << r.error().Mensagem();
  auto nos = Fixture::Secao(*r, "Nós Centrais (Top 10 mais conectados)");
  // Each listed entry ends in a newline, so counting newlines counts entries.
  EXPECT_EQ(std::count(nos.begin(), nos.end(), '\n'), 10);
  auto pontes = Fixture::Secao(*r, "Pontes (Conexões Surpreendentes entre Pastas)");
  // Of the 56 bridges only five are listed.
  EXPECT_EQ(std::count(pontes.begin(), pontes.end(), '\n'), 5);
  // All are equally rare: ordered by file then line.
  EXPECT_TRUE(pontes.starts_with("1. F0 (área ")) << pontes;
  EXPECT_NE(pontes.find("usa F1 (área "), std::string::npos);
  // F0 calls F1 at line j+1 = 2 of p0/f.go, and only one edge links that pair, hence rarity 1.
  EXPECT_NE(pontes.find("em `p0/f.go:2` (raridade: 1 ligação/ões)\n"), std::string::npos);
  EXPECT_NE(pontes.find("5. F0 (área "), std::string::npos);
  EXPECT_NE(pontes.find("usa F5 (área "), std::string::npos);
}

TEST(Relatorio, PontesRaridadeEPerguntas) {
  Fixture f;
  f.p.Pagina(Pg(1), "api/h.go", "Handler", 1, 20);
  f.p.Pagina(Pg(2), "api/h.go", "Outro", 21, 30);
  f.p.Pagina(Pg(3), "db/q.go", "Query", 1, 9);
  f.p.Pagina(Pg(4), "db/r.go", "Row", 1, 9);
  f.p.Pagina(Pg(5), "api/m.go", "Mid", 1, 9);
  // Three areas: api holds h.go, apim holds m.go, and dbq holds both db files.
  Area api = NovaArea({"api/h.go"}), apim = NovaArea({"api/m.go"}), dbq = NovaArea({"db/q.go", "db/r.go"});
  // Two exact edges at the same file and line to the same target: one bridge. The
  // rarity counts every edge from api/h.go to the db area: three.
  f.Aresta(Pg(1), Pg(3), "exata", "api/h.go", 5);
  f.Aresta(Pg(2), Pg(3), "exata", "api/h.go", 5);
  // An ambiguous edge gives no bridge but raises the rarity of (api, db).
  f.Aresta(Pg(1), Pg(4), "ambigua", "api/h.go", 7);
  // Same area (db) and same first-level folder (api) give no bridge.
  f.Aresta(Pg(3), Pg(4), "exata", "db/q.go", 2);
  // Handler to Mid changes area but stays in the api folder, so no bridge.
  f.Aresta(Pg(1), Pg(5), "exata", "api/h.go", 9);
  auto r = f.Gerar(Ordenar({api, apim, dbq}));
  ASSERT_TRUE(r) << r.error().Mensagem();
  // The single bridge lists Handler to Query at api/h.go:5.
  EXPECT_EQ(Fixture::Secao(*r, "Pontes (Conexões Surpreendentes entre Pastas)"),
            fmt::format("1. Handler (área {}, pasta api) usa Query (área {}, pasta db) em `api/h.go:5` "
                        "(raridade: 3 ligação/ões)\n",
                        api.ID, dbq.ID));
  // With one bridge, questions 1, 2 and 4 name its ends, question 3 names the first two areas in
  // the order passed, and question 5 names the target's area.
  auto ord = Ordenar({api, apim, dbq});
  EXPECT_EQ(Fixture::Secao(*r, "Perguntas Sugeridas"),
            fmt::format("1. Como Handler chega em Query?\n"
                        "2. O que quebra se mudar Query?\n"
                        "3. Como a área {} se comunica com {}?\n"
                        "4. Quais são as dependências críticas de Handler?\n"
                        "5. Qual o impacto de desacoplar Handler da área {}?\n",
                        ord[0].ID, ord[1].ID, dbq.ID));
}

TEST(Relatorio, DuasPontesMaisRaraPrimeiro) {
  Fixture f;
  f.p.Pagina(Pg(1), "a/x.go", "X", 1, 9);
  f.p.Pagina(Pg(2), "b/y.go", "Y", 1, 9);
  f.p.Pagina(Pg(3), "c/z.go", "Z", 1, 9);
  Area A = NovaArea({"a/x.go"}), B = NovaArea({"b/y.go"}), C = NovaArea({"c/z.go"});
  // X calls Y at two lines, giving the pair rarity 2; Y calls Z once, giving rarity 1, so Y to Z
  // must be listed first.
  f.Aresta(Pg(1), Pg(2), "exata", "a/x.go", 1);
  f.Aresta(Pg(1), Pg(2), "exata", "a/x.go", 2);
  f.Aresta(Pg(2), Pg(3), "exata", "b/y.go", 3);
  auto r = f.Gerar(Ordenar({A, B, C}));
  ASSERT_TRUE(r);
  auto pontes = Fixture::Secao(*r, "Pontes (Conexões Surpreendentes entre Pastas)");
  EXPECT_TRUE(pontes.starts_with("1. Y (área " + B.ID)) << pontes;
  EXPECT_NE(pontes.find("2. X (área " + A.ID + ", pasta a) usa Y (área " + B.ID + ", pasta b) em `a/x.go:1` (raridade: 2"),
            std::string::npos);
  EXPECT_NE(r->find("5. Qual o impacto de refatorar a ponte entre X e Y?\n"), std::string::npos);
}

TEST(Relatorio, EconomiaTeorica) {
  Fixture f;
  f.p.Escrever("a.go", std::string(401, 'a'));  // 101 tokens
  f.p.Escrever("b.go", std::string(99, 'b'));   // 25 tokens
  // sumiu.go has no file on disk and adds nothing, so the raw total is 101 + 25 = 126.
  Area A = NovaArea({"a.go", "b.go", "sumiu.go"});
  // The area row stores 26 note tokens; that is the note side of the savings.
  f.p.Exec("INSERT INTO atlas_areas VALUES (?, 't', 3, 26)", {A.ID});
  f.p.Exec("INSERT INTO atlas_areas VALUES ('ar-fora0000', 't', 1, 1000)");  // not listed
  auto r = f.Gerar({A});
  ASSERT_TRUE(r);
  // The saving is (126 - 26) / 126 = 79.37%, printed with one decimal as 79.4%.
  EXPECT_EQ(Fixture::Secao(*r, "Economia Teórica por Construção"),
            "- **Tokens dos arquivos crus:** ~126 tokens\n"
            "- **Tokens das notas de áreas:** ~26 tokens\n"
            "- **Economia teórica de contexto:** 79.4%\n");
  // Notes heavier than the files: no negative saving.
  f.p.Exec("UPDATE atlas_areas SET tokens = 500 WHERE id = ?", {A.ID});
  r = f.Gerar({A});
  ASSERT_TRUE(r);
  // 500 note tokens against 126 raw tokens would be negative, and the report shows 0.0% instead.
  EXPECT_NE(r->find("- **Economia teórica de contexto:** 0.0%\n"), std::string::npos);
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_notas"), 1);  // the second run updated the row
}

TEST(Relatorio, LeituraDoRelatorio) {
  Fixture f;
  auto r = f.p.atlas->RelatorioGrafo(f.p.ctx);
  ASSERT_TRUE(r);
  // Before any generation the read succeeds with a fixed message rather than an error.
  EXPECT_EQ(*r, "Relatório do grafo ainda não gerado. Execute a construção primeiro.");
  auto g = f.Gerar({});
  ASSERT_TRUE(g);
  r = f.p.atlas->RelatorioGrafo(f.p.ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, *g);
  f.p.Exec("DROP TABLE atlas_notas");
  r = f.p.atlas->RelatorioGrafo(f.p.ctx);
  // Without the notes table the read returns an error.
  EXPECT_FALSE(r);
}

TEST(Relatorio, FalhaDaConsultaDeArestas) {
  Fixture f;
  f.p.Exec("DROP TABLE atlas_arestas");
  auto r = f.Gerar({});
  ASSERT_FALSE(r);
  // The error from the edge query carries the table name.
  EXPECT_NE(r.error().Mensagem().find("atlas_arestas"), std::string::npos) << r.error().Mensagem();
}

}  // namespace
}  // namespace zelva::atlas

// ---- golden files: areas, notes and report of a small project ----
//
// ZELVA_ATUALIZAR_GOLDEN=1 rewrites the files under src/atlas/testdata instead of
// comparing; review the diff before keeping it.
namespace zelva::atlas {
namespace {

// The file is read from and written to ZELVA_FONTE/src/atlas/testdata. Only the exact value "1"
// rewrites it and skips the comparison. Reading and writing are binary, so line endings are
// compared byte for byte.
void CompararGolden(const std::string& nome, const std::string& obtido) {
  std::string caminho = std::string(ZELVA_FONTE) + "/src/atlas/testdata/" + nome;
  const char* atualizar = std::getenv("ZELVA_ATUALIZAR_GOLDEN");
  if (atualizar && std::string(atualizar) == "1") {
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << obtido;
    return;
  }
  std::ifstream in(caminho, std::ios::binary);
  // A missing file ends this helper through ASSERT, and the message tells how to create it.
  ASSERT_TRUE(in.good()) << "falta " << caminho << " (rode com ZELVA_ATUALIZAR_GOLDEN=1)";
  std::string esperado((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(obtido, esperado) << nome;
}

// A small shop: a command, two linked packages, a web folder, loose files, a non-ASCII
// name, two memories (one orphaned) with history.
void MontarLoja(Projeto& p) {
  // One project file: its path, the pages it holds, and how many bytes of filler are written for
  // it.
  struct Arq {
    const char* caminho;
    std::vector<std::tuple<int, const char*, int, int>> paginas;  // number, name, first, last
    int bytes;
  } arqs[] = {
      {"cmd/loja/main.go", {{1, "main", 3, 20}}, 400},
      {"internal/pedido/pedido.go", {{2, "Criar", 5, 30}, {3, "Validar", 31, 50}}, 1600},
      {"internal/pedido/item.go", {{4, "Item", 3, 15}}, 300},
      {"internal/estoque/estoque.go", {{5, "Reservar", 5, 25}, {6, "Liberar", 26, 40}}, 1200},
      {"internal/estoque/armazem.go", {{7, "Armazem", 3, 12}}, 250},
      {"internal/estoque/número.go", {{8, "Número", 3, 9}}, 120},
      {"web/static/app.js", {{9, "iniciar", 1, 30}}, 900},
      {"web/static/estilo.css", {}, 200},
      {"README.md", {}, 640},
      {"docs/ação.md", {{10, "Ação", 1, 8}}, 333},
      {"docs/dados.json", {}, 50},
  };
  // Every file is registered in livro_arquivos and written to disk, even those without pages, such
  // as the CSS, README and JSON files.
  for (const auto& a : arqs) {
    p.ArquivoLivro(a.caminho);
    p.Escrever(a.caminho, std::string(a.bytes, 'x'));
    for (const auto& [n, nome, ini, fim] : a.paginas) p.Pagina(Pg(n), a.caminho, nome, ini, fim);
  }
  // Same insert as Fixture::Aresta, but here the parameters take the edge type before the
  // certainty.
  auto e = [&](const std::string& de, const std::string& para, const char* tipo, const char* certeza,
               const char* arq, int linha) {
    p.Exec("INSERT INTO atlas_arestas VALUES (?, ?, ?, ?, ?, ?)", {de, para, tipo, certeza, arq, linha});
  };
  e(Pg(1), Pg(2), "chama", "exata", "cmd/loja/main.go", 8);
  e(Pg(1), Pg(5), "chama", "exata", "cmd/loja/main.go", 9);
  e(Pg(2), Pg(3), "chama", "exata", "internal/pedido/pedido.go", 9);
  e(Pg(2), Pg(4), "chama", "exata", "internal/pedido/pedido.go", 12);
  e(Pg(3), Pg(4), "chama", "exata", "internal/pedido/pedido.go", 40);
  e(Pg(2), Pg(5), "chama", "exata", "internal/pedido/pedido.go", 20);
  e(Pg(5), Pg(7), "chama", "exata", "internal/estoque/estoque.go", 10);
  e(Pg(6), Pg(7), "chama", "exata", "internal/estoque/estoque.go", 30);
  e(Pg(5), Pg(8), "chama", "exata", "internal/estoque/estoque.go", 11);
  e(Pg(6), Pg(8), "chama", "ambigua", "internal/estoque/estoque.go", 33);
  e(Pg(6), Pg(4), "chama", "ambigua", "internal/estoque/estoque.go", 33);
  // Import edges point at folder nodes, whose ids end in "/".
  e("arq:cmd/loja/main.go", "arq:internal/pedido/", "importa", "exata", "cmd/loja/main.go", 4);
  e("arq:internal/pedido/pedido.go", "arq:internal/estoque/", "importa", "exata", "internal/pedido/pedido.go", 3);
  e(Pg(5), "tabela:estoque", "tabela", "exata", "internal/estoque/estoque.go", 14);
  e(Pg(1), "rota:/pedidos", "rota", "exata", "cmd/loja/main.go", 15);
  // The pedra node's hash matches the active memory inserted below.
  e("pedra:0000abcd", "arq:internal/pedido/pedido.go", "pedra", "exata", "internal/pedido/pedido.go", 6);

  // One active memory with reconfirmations and a last validation, and one orphaned memory whose
  // last validation is NULL.
  p.Exec("INSERT INTO memories (hash, file_path, justificativa, keywords, status, created_at, abordagem, padroes, "
         "descartadas, origem, reconfirmacoes, ultima_validacao) VALUES "
         "('0000abcd', 'internal/pedido/pedido.go', 'Pedido valida antes de reservar', 'pedido, estoque', "
         "'active', 1700000000, 'Validar primeiro, reservar depois.', '', '[]', 'claude', 3, 1700003600), "
         "('0000dead', 'internal/velho.go', 'Código removido', 'legado', 'orphaned', 1600000000, '', "
         "'Nunca chamar direto.', '[]', 'cli', 0, NULL)");
  // History rows for both memories: created and reconfirmed for the first, created and orphaned
  // for the second.
  p.Exec("INSERT INTO memories_historia (hash, evento, arquivo, ts) VALUES "
         "('0000abcd', 'criada', 'internal/pedido/pedido.go', 1700000000), "
         "('0000abcd', 'reconfirmada', 'internal/pedido/pedido.go', 1700003600), "
         "('0000dead', 'criada', 'internal/velho.go', 1600000000), "
         "('0000dead', 'orfa', 'internal/velho.go', 1650000000)");
}

TEST(Golden, AreasNotasERelatorioDaLoja) {
  Projeto p;
  MontarLoja(p);
  auto tx = p.pool->Escrever(p.ctx);
  ASSERT_TRUE(tx);
  // Areas, notes and report are all built in the same transaction, which is committed only after
  // all three succeed.
  auto areas = construirAreas(*p.atlas, p.ctx, *tx);
  ASSERT_TRUE(areas) << areas.error().Mensagem();
  // A fixed 64-character hash keeps the golden output stable across runs.
  const std::string versao = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(gerarNotas(*p.atlas, p.ctx, *tx, versao, *areas));
  auto rel = gerarRelatorioGrafo(*p.atlas, p.ctx, *tx, versao, *areas);
  ASSERT_TRUE(rel) << rel.error().Mensagem();
  ASSERT_TRUE(tx->Confirmar());
  { db::Tx devolvida = std::move(*tx); }  // its connection goes back: the reads below borrow one

  std::string txtAreas;
  // Each area's ID, title, folder-grouping flag and members, followed by dumps of the two area
  // tables.
  for (const auto& a : *areas) {
    txtAreas += fmt::format("{} | {} | por pasta: {}\n", a.ID, a.Titulo, a.AgrupadaPorPasta ? "sim" : "não");
    for (const auto& m : a.Membros) txtAreas += "  " + m + "\n";
  }
  txtAreas += "-- atlas_areas\n" + p.Linhas("SELECT id, titulo, membros, tokens FROM atlas_areas ORDER BY id");
  txtAreas += "-- atlas_membros\n" + p.Linhas("SELECT area, arquivo, grau FROM atlas_membros ORDER BY rowid");
  CompararGolden("areas_loja.txt", txtAreas);

  std::string txtNotas;
  // The report row is excluded because it is compared separately; rowid order follows insertion
  // order.
  auto s = p.pool->Consultar(p.ctx, "SELECT id, tipo, titulo, hash_fonte, tokens, corpo FROM atlas_notas "
                                    "WHERE id <> 'relatorio' ORDER BY rowid", {},
                             [&](const db::Stmt& l) {
                               EXPECT_EQ(l.Texto(3), versao);
                               // Every stored note carries the run's hash and a token count equal
                               // to contarTokens of its own body.
                               EXPECT_EQ(l.Int64(4), contarTokens(l.Texto(5)));
                               txtNotas += fmt::format("=== {} | {} | {} | {} tokens ===\n{}\n", l.Texto(0), l.Texto(1),
                                                       l.Texto(2), l.Int64(4), l.Texto(5));
                             });
  ASSERT_TRUE(s);
  CompararGolden("notas_loja.md", txtNotas);
  CompararGolden("relatorio_loja.md", *rel);
  // The stored report body must equal the text that was returned.
  EXPECT_EQ(p.T("SELECT corpo FROM atlas_notas WHERE id = 'relatorio'"), *rel);
}

}  // namespace
}  // namespace zelva::atlas
