/*
 * Tests of the note step: cortarLinhas and pesoLigacoes are checked against fixed cases, and
 * gerarNotas is checked by the notes it writes into atlas_notas. Fixture wraps a teste::Projeto.
 * Memoria and Evento seed memories and their history. Gerar then opens one write transaction,
 * inserts each area into atlas_areas, runs gerarNotas with kVersao and confirms only if every step
 * succeeded. Each test reads the stored bodies back and compares exact text, selected lines, token
 * counts or the rowid order of the notes.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "atlas/areas.h"
#include "atlas/interno.h"
#include "atlas/notas.h"
#include "atlas/teste_atlas.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;

// Passed as the version to every gerarNotas call, so every note's front matter shows it as
// hash_fonte.
const std::string kVersao(64, 'f');

// Page ids are "pg-" plus n as ten zero-padded hex digits, so ids sort by n.
std::string Pg(int n) { return fmt::format("pg-{:010x}", n); }

// Members are sorted before idArea sees them, so callers may list them in any order.
Area NovaArea(std::vector<std::string> membros, std::string titulo, bool porPasta = false) {
  std::sort(membros.begin(), membros.end());
  Area a;
  a.ID = idArea(membros);
  a.Titulo = std::move(titulo);
  a.Membros = std::move(membros);
  a.AgrupadaPorPasta = porPasta;
  return a;
}

struct Fixture {
  Projeto p;
  // Area rows go in with 0 tokens in the last column; the area tests expect gerarNotas to replace
  // it with the token count of the written note.
  Status Gerar(const std::vector<Area>& areas) {
    auto tx = p.pool->Escrever(p.ctx);
    if (!tx) return Falha(tx.error());
    for (const auto& a : areas)
      if (auto r = tx->Exec(p.ctx, "INSERT INTO atlas_areas VALUES (?, ?, ?, 0)",
                            {a.ID, a.Titulo, static_cast<int64_t>(a.Membros.size())});
          !r)
        return Falha(r.error());
    // gerarNotas runs in the same transaction, so it sees the area rows inserted just above; on
    // any failure the error is returned and Confirmar is never reached.
    if (auto s = gerarNotas(*p.atlas, p.ctx, *tx, kVersao, areas); !s) return s;
    return tx->Confirmar();
  }
  std::string Corpo(const std::string& id) { return p.T("SELECT corpo FROM atlas_notas WHERE id = ?", {id}); }
  // Keywords, created_at, origem 'cli' and an empty descartadas list are fixed. A null ultima,
  // like a value of 0, makes the history say "desconhecida".
  void Memoria(const std::string& hash, const std::string& arquivo, const std::string& status, int64_t reconf,
               std::optional<int64_t> ultima, const std::string& abordagem = "", const std::string& padroes = "",
               const std::string& justificativa = "porque sim") {
    p.Exec("INSERT INTO memories (hash, file_path, justificativa, keywords, status, created_at, abordagem, padroes, "
           "descartadas, origem, reconfirmacoes, ultima_validacao) "
           "VALUES (?, ?, ?, 'chave, outra', ?, 1700000000, ?, ?, '[]', 'cli', ?, ?)",
           {hash, arquivo, justificativa, status, abordagem, padroes, reconf, ultima});
  }
  void Evento(const std::string& hash, const std::string& evento, const std::string& arquivo, int64_t ts) {
    p.Exec("INSERT INTO memories_historia (hash, evento, arquivo, ts) VALUES (?, ?, ?, ?)", {hash, evento, arquivo, ts});
  }
};

// The last case keeps "ab" and the empty line after it: "ab\n" is the longest run of whole lines
// that fits, and because its last kept line is empty it ends in a newline.
TEST(Notas, CorteDeLinhas) {
  struct Caso {
    std::string texto;
    int64_t teto, piso;
    std::string esperado;
  } casos[] = {
      {"curto\n", 1, 1, "curto"},                             // 2 tokens > 1: cut to one line
      {"abcd", 1, 0, "abcd"},                                 // at the ceiling: untouched
      {"abcd\nefgh\nijkl\n", 2, 1, "abcd"},                   // lines dropped from the end
      {"abcd\nefgh\nijkl\n", 2, 3, "abcd\nefgh\nijkl"},       // the floor stops the cut
      {"abcdefghijklmnop\nx", 1, 5, "abcdefghijklmnop\nx"},   // fewer lines than the floor: whole
      {"ab\n\ncd\nefghijkl", 1, 1, "ab\n"},                   // a kept empty last line
  };
  for (const auto& c : casos) EXPECT_EQ(cortarLinhas(c.texto, c.teto, c.piso), c.esperado) << c.texto;
}

// A whole weight prints with no decimals (3, 0). Any other weight prints with one decimal (2.5,
// 1/3 as 0.3).
TEST(Notas, FormaDoPeso) {
  EXPECT_EQ(pesoLigacoes(3), "3");
  EXPECT_EQ(pesoLigacoes(2.5), "2.5");
  EXPECT_EQ(pesoLigacoes(1.5), "1.5");
  EXPECT_EQ(pesoLigacoes(0.25), "0.2");   // %.1f rounds half to even on the exact value
  EXPECT_EQ(pesoLigacoes(1.0 / 3), "0.3");
  EXPECT_EQ(pesoLigacoes(0), "0");
}

// The "reconfirmada" event gets no line of its own. It is summed up in one line from the memory's
// reconfirmation count and ultima_validacao, while every other event is listed with its file link
// and timestamp.
TEST(Notas, NotaDeDecisaoCompleta) {
  Fixture f;
  f.Memoria("0000aaaa", "internal/x.go", "active", 2, 1700000000, "camadas", "sem globais");
  f.Evento("0000aaaa", "criada", "internal/x.go", 1690000000);
  f.Evento("0000aaaa", "reconfirmada", "internal/x.go", 1690000100);
  f.Evento("0000aaaa", "rebind", "internal/y.go", 1690000200);
  // With no areas the decision notes are still written.
  ASSERT_TRUE(f.Gerar({}));
  EXPECT_EQ(f.Corpo("pedra-0000aaaa"),
            "---\n"
            "id: pedra-0000aaaa\n"
            "arquivo: internal/x.go\n"
            "status: ativa\n"
            "origem: cli\n"
            "reconfirmacoes: 2\n"
            "hash_fonte: " + kVersao + "\n"
            "---\n"
            "# Decisão [[internal/x.go]] (0000aaaa)\n"
            "\n"
            "- **Status:** ativa\n"
            "- **Arquivo:** [[internal/x.go]]\n"
            "- **Origem:** cli\n"
            "- **Reconfirmações:** 2\n"
            "- **Justificativa:** porque sim\n"
            "- **Palavras-chave:** chave, outra\n"
            "\n"
            "## Abordagem\n"
            "camadas\n"
            "\n"
            "## Padrões\n"
            "sem globais\n"
            "\n"
            "## Histórico\n"
            "- reconfirmada 2 vezes; última em 2023-11-14 22:13:20\n"
            "- evento `criada` em [[internal/x.go]] (ts 1690000000)\n"
            "- evento `rebind` em [[internal/y.go]] (ts 1690000200)\n");
  EXPECT_EQ(f.p.T("SELECT titulo FROM atlas_notas WHERE id = 'pedra-0000aaaa'"), "Pedra 0000aaaa (internal/x.go)");
  EXPECT_EQ(f.p.T("SELECT tipo || '|' || hash_fonte FROM atlas_notas WHERE id = 'pedra-0000aaaa'"), "pedra|" + kVersao);
}

// For memory c, 14 non-reconfirmation events at ts 100..113 shrink to the ten latest, ts 104..113.
// Ten lines with two backticks each make 20. The reconfirmation line still appears with a count of
// 1 and no date.
TEST(Notas, VariantesDaNotaDeDecisao) {
  Fixture f;
  f.Memoria("0000000a", "a.go", "orphaned", 0, std::nullopt);  // no history at all
  f.Memoria("0000000b", "b.go", "active", 2, 1700000000);      // only reconfirmations
  f.Evento("0000000b", "reconfirmada", "b.go", 1);
  f.Evento("0000000b", "reconfirmada", "b.go", 2);
  f.Memoria("0000000c", "c.go", "active", 1, std::nullopt);    // 14 other events
  for (int i = 0; i < 14; ++i) f.Evento("0000000c", i % 2 ? "rebind" : "revivida", "c.go", 100 + i);
  f.Memoria("0000000d", "d.go", "active", 1, 0);               // not positive: unknown
  f.Evento("0000000d", "criada", "d.go", 5);
  ASSERT_TRUE(f.Gerar({}));

  std::string a = f.Corpo("pedra-0000000a");
  // "orphaned" is written as "órfã". With no events and no abordagem, the body ends at the
  // keywords line with no Histórico or Abordagem section.
  EXPECT_NE(a.find("status: órfã\n"), std::string::npos);
  EXPECT_NE(a.find("- **Status:** órfã\n"), std::string::npos);
  EXPECT_EQ(a.find("## Histórico"), std::string::npos);
  EXPECT_EQ(a.find("## Abordagem"), std::string::npos);
  EXPECT_TRUE(a.ends_with("- **Palavras-chave:** chave, outra\n"));

  std::string b = f.Corpo("pedra-0000000b");
  EXPECT_TRUE(b.ends_with("\n## Histórico\n- reconfirmada 2 vezes; última em 2023-11-14 22:13:20\n")) << b;

  std::string c = f.Corpo("pedra-0000000c");
  EXPECT_NE(c.find("- reconfirmada 1 vezes; última em desconhecida\n"), std::string::npos) << c;
  EXPECT_EQ(c.find("(ts 103)"), std::string::npos);
  EXPECT_NE(c.find("- evento `rebind` em [[c.go]] (ts 105)\n"), std::string::npos);
  EXPECT_TRUE(c.ends_with("- evento `rebind` em [[c.go]] (ts 113)\n"));
  EXPECT_EQ(std::count(c.begin(), c.end(), '`'), 20);  // ten events

  EXPECT_NE(f.Corpo("pedra-0000000d").find("última em desconhecida"), std::string::npos);
}

// A 200-line abordagem pushes the decision note past its ceiling. Whole lines are dropped from the
// end until it holds at most 400 tokens. Unlike area notes, no truncation marker is added, and the
// stored tokens column matches the cut body.
TEST(Notas, NotaDeDecisaoLongaPerdeLinhasDoFim) {
  Fixture f;
  std::string longa;
  for (int i = 0; i < 200; ++i) longa += fmt::format("linha {:03} da abordagem\n", i);
  // Drops the final newline, so the approach text ends on "da abordagem".
  longa.pop_back();
  f.Memoria("0000beef", "x.go", "active", 0, std::nullopt, longa);
  ASSERT_TRUE(f.Gerar({}));
  std::string c = f.Corpo("pedra-0000beef");
  EXPECT_LE(contarTokens(c), 400);
  EXPECT_GT(contarTokens(c), 390);
  EXPECT_FALSE(c.ends_with("\n"));
  EXPECT_TRUE(c.ends_with(" da abordagem")) << c.substr(c.size() - 40);
  EXPECT_EQ(c.find("truncado"), std::string::npos);
  EXPECT_EQ(f.p.N("SELECT tokens FROM atlas_notas WHERE id = 'pedra-0000beef'"), contarTokens(c));
}

// An empty area list still writes the index, with only front matter and heading. It is written
// after the decision notes.
TEST(Notas, ListaVaziaDeAreas) {
  Fixture f;
  f.Memoria("0000aaaa", "x.go", "active", 0, std::nullopt);
  ASSERT_TRUE(f.Gerar({}));
  EXPECT_EQ(f.Corpo("index"), "---\nid: index\nhash_fonte: " + kVersao + "\n---\n# Atlas — Índice de Áreas\n\n");
  EXPECT_EQ(f.p.Linhas("SELECT id, tipo, titulo FROM atlas_notas ORDER BY rowid"),
            "pedra-0000aaaa|pedra|Pedra 0000aaaa (x.go)\nindex|indice|Atlas — Índice de Áreas\n");
}

// Page 1 has edges to 3, 2 and itself, so Abrir has degree 3. Page 2 has one edge out and one in,
// giving degree 2. Page 5, made with a final 0, never shows among the symbols.
TEST(Notas, NotaDeAreaCompleta) {
  Fixture f;
  // Area A: a1.go, a2.go; area B: b1.go, b2.go; C: c.go (by folder).
  f.p.Pagina(Pg(1), "a1.go", "Abrir", 3, 9);
  f.p.Pagina(Pg(2), "a2.go", "Fechar", 1, 4);
  f.p.Pagina(Pg(3), "b1.go", "Ler", 1, 4);
  f.p.Pagina(Pg(4), "b2.go", "Gravar", 1, 4);
  f.p.Pagina(Pg(5), "a1.go", "Velha", 10, 12, 0);
  auto aresta = [&](int de, int para, const char* certeza, const char* arq) {
    f.p.Exec("INSERT INTO atlas_arestas VALUES (?, ?, 'chama', ?, ?, 1)", {Pg(de), Pg(para), certeza, arq});
  };
  aresta(1, 3, "exata", "a1.go");    // (a1, b1) 1
  aresta(2, 4, "ambigua", "a2.go");  // (a2, b2) 0.5
  aresta(1, 2, "exata", "a1.go");
  aresta(1, 1, "exata", "a1.go");    // to itself: counts once
  f.p.ArquivoLivro("c/c.go");
  f.Memoria("0000cafe", "a2.go", "active", 0, std::nullopt);
  f.Memoria("0000babe", "a1.go", "orphaned", 0, std::nullopt);
  // Both memories sit on member files of A, so A lists both decisions sorted by hash, the orphaned
  // one included. Area C has no pages, so its symbol section is empty and it has no neighbour or
  // decision section.
  Area A = NovaArea({"a1.go", "a2.go"}, "(raiz): Abrir, Fechar");
  Area B = NovaArea({"b1.go", "b2.go"}, "(raiz): Gravar, Ler");
  Area C = NovaArea({"c/c.go"}, "c (agrupada por pasta)", true);
  std::vector<Area> areas{A, B, C};
  std::sort(areas.begin(), areas.end(), [](const Area& x, const Area& y) { return x.ID < y.ID; });
  ASSERT_TRUE(f.Gerar(areas));

  EXPECT_EQ(f.Corpo(A.ID),
            "---\nid: " + A.ID + "\nhash_fonte: " + kVersao + "\n---\n"
            "# (raiz): Abrir, Fechar\n\n"
            "## Arquivos\n- [[a1.go]]\n- [[a2.go]]\n\n"
            "## Símbolos principais\n"
            "- `Abrir` (`" + Pg(1) + "`) em a1.go:3 (grau 3)\n"
            "- `Fechar` (`" + Pg(2) + "`) em a2.go:1 (grau 2)\n\n"
            "## Áreas vizinhas\n"
            "- [[" + B.ID + "|(raiz): Gravar, Ler]] (1.5 ligações)\n\n"
            "## Decisões da Pedra\n- [[pedra-0000babe]]\n- [[pedra-0000cafe]]\n\n");
  EXPECT_EQ(f.Corpo(C.ID),
            "---\nid: " + C.ID + "\nhash_fonte: " + kVersao + "\n---\n"
            "# c (agrupada por pasta)\n\n*(agrupada por pasta)*\n\n"
            "## Arquivos\n- [[c/c.go]]\n\n"
            "## Símbolos principais\n\n");
  // The area token counts went to atlas_areas and the index.
  for (const auto& ar : areas) {
    // Each area's stored body token count must match both its atlas_areas row and its index line,
    // which also shows the member count.
    int64_t t = contarTokens(f.Corpo(ar.ID));
    EXPECT_EQ(f.p.N("SELECT tokens FROM atlas_areas WHERE id = ?", {ar.ID}), t);
    EXPECT_NE(f.Corpo("index").find(fmt::format("- [[{}|{}]] — {} arquivos, ~{} tokens\n", ar.ID, ar.Titulo,
                                                ar.Membros.size(), t)),
              std::string::npos);
  }
  // Order of writing: decision notes, areas in list order, index.
  std::string ordem = f.p.Linhas("SELECT id FROM atlas_notas ORDER BY rowid");
  EXPECT_EQ(ordem, "pedra-0000babe\npedra-0000cafe\n" + areas[0].ID + "\n" + areas[1].ID + "\n" + areas[2].ID + "\nindex\n");
  // The full-text mirror follows.
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_fts"), 6);
}

// Three exact edges between f1 and f2 give the whole weight "3". Neighbours come by weight
// descending, and C and D tie at 1 and come in ascending area id, hence the two possible expected
// orders.
TEST(Notas, PesoInteiroEOrdemDosVizinhos) {
  Fixture f;
  for (int i = 1; i <= 4; ++i) f.p.Pagina(Pg(i), fmt::format("f{}.go", i), fmt::format("F{}", i), 1, 2);
  auto aresta = [&](int de, int para) {
    f.p.Exec("INSERT INTO atlas_arestas VALUES (?, ?, 'chama', 'exata', 'x', 1)", {Pg(de), Pg(para)});
  };
  for (int k = 0; k < 3; ++k) aresta(1, 2);  // f1-f2: 3
  aresta(1, 3);                              // f1-f3: 1
  aresta(1, 4);                              // f1-f4: 1
  Area A = NovaArea({"f1.go"}, "A"), B = NovaArea({"f2.go"}, "B"), C = NovaArea({"f3.go"}, "C"),
       D = NovaArea({"f4.go"}, "D");
  std::vector<Area> areas{A, B, C, D};
  std::sort(areas.begin(), areas.end(), [](const Area& x, const Area& y) { return x.ID < y.ID; });
  ASSERT_TRUE(f.Gerar(areas));
  std::string c = f.Corpo(A.ID);
  auto ini = c.find("## Áreas vizinhas\n");
  ASSERT_NE(ini, std::string::npos);
  std::string cd = C.ID < D.ID ? fmt::format("- [[{}|C]] (1 ligações)\n- [[{}|D]] (1 ligações)\n", C.ID, D.ID)
                               : fmt::format("- [[{}|D]] (1 ligações)\n- [[{}|C]] (1 ligações)\n", D.ID, C.ID);
  EXPECT_EQ(c.substr(ini), "## Áreas vizinhas\n- [[" + B.ID + "|B]] (3 ligações)\n" + cd + "\n");
}

TEST(Notas, MaisDeQuinzeSimbolos) {
  Fixture f;
  for (int i = 0; i < 16; ++i) f.p.Pagina(Pg(i + 1), "m.go", fmt::format("S{:02}", i), i + 1, i + 1);
  Area A = NovaArea({"m.go"}, "m");
  ASSERT_TRUE(f.Gerar({A}));
  std::string c = f.Corpo(A.ID);
  EXPECT_NE(c.find("- `S14` (`" + Pg(15) + "`) em m.go:15 (grau 0)\n- ... e mais 1 símbolos\n\n"), std::string::npos) << c;
  EXPECT_EQ(c.find("S15"), std::string::npos);
}

// A's header alone is 10 lines: the four front-matter lines, the title, a blank, the files
// heading, its one file, a blank and the symbols heading. So the cut stops at the floor with the
// title whole. The marker is added after the cut, and its tokens count in B's stored total.
TEST(Notas, NotaDeAreaAcimaDoTetoGanhaAMarca) {
  Fixture f;
  // A title alone above the ceiling: the cut stops at the floor of 10 lines.
  Area A = NovaArea({"a.go"}, std::string(6000, 't'));
  // Many members: lines are dropped until the note fits.
  std::vector<std::string> muitos;
  for (int i = 0; i < 300; ++i) muitos.push_back(fmt::format("pasta/arquivo_{:03}.go", i));
  Area B = NovaArea(muitos, "muitos");
  std::vector<Area> areas{A, B};
  std::sort(areas.begin(), areas.end(), [](const Area& x, const Area& y) { return x.ID < y.ID; });
  ASSERT_TRUE(f.Gerar(areas));
  const std::string marca = "\n\n*(conteúdo restante truncado pelo teto)*\n";
  std::string a = f.Corpo(A.ID);
  EXPECT_EQ(a, "---\nid: " + A.ID + "\nhash_fonte: " + kVersao + "\n---\n# " + std::string(6000, 't') +
                   "\n\n## Arquivos\n- [[a.go]]\n\n## Símbolos principais" + marca);
  std::string b = f.Corpo(B.ID);
  EXPECT_TRUE(b.ends_with(".go]]" + marca)) << b.substr(b.size() - 80);
  EXPECT_LE(contarTokens(b), 1200 + contarTokens(marca));
  EXPECT_GT(contarTokens(b), 1150);
  EXPECT_EQ(f.p.N("SELECT tokens FROM atlas_areas WHERE id = ?", {B.ID}), contarTokens(b));
}

// Thirty folders of five one-file areas make 150 areas, and the index groups them by folder. Each
// folder shows three areas and "mais 2". Folders stop with the omission marker once the text
// passes 1400 tokens, so p29 never appears.
TEST(Notas, IndiceLongoSeReagrupaPorPasta) {
  Fixture f;
  std::vector<Area> areas;
  for (int p = 0; p < 30; ++p)
    for (int i = 0; i < 5; ++i) {
      std::string arq = fmt::format("internal/p{:02}/f{}.go", p, i);
      areas.push_back(NovaArea({arq}, fmt::format("internal/p{:02}: Simbolo{}, Outro, Mais", p, i)));
    }
  std::sort(areas.begin(), areas.end(), [](const Area& x, const Area& y) { return x.ID < y.ID; });
  ASSERT_TRUE(f.Gerar(areas));
  std::string idx = f.Corpo("index");
  EXPECT_TRUE(idx.starts_with("---\nid: index\nhash_fonte: " + kVersao + "\n---\n# Atlas — Índice de Áreas\n\n## internal/p00/\n"));
  EXPECT_NE(idx.find("- ... mais 2 áreas\n## internal/p01/\n"), std::string::npos);
  // Folders stop once the text passes 1400 tokens, with the omission marker.
  EXPECT_TRUE(idx.ends_with("- ... mais 2 áreas\n\n*(demais áreas agrupadas omitidas pelo teto)*\n")) << idx;
  EXPECT_LE(contarTokens(idx), 1500);
  EXPECT_EQ(idx.find("## internal/p29/"), std::string::npos);
  // The first three areas of a folder, in list order.
  std::vector<const Area*> p00;
  for (const auto& a : areas)
    if (a.Membros[0].starts_with("internal/p00/")) p00.push_back(&a);
  ASSERT_EQ(p00.size(), 5u);
  EXPECT_NE(idx.find("## internal/p00/\n- [[" + p00[0]->ID + "|"), std::string::npos);
}

// With pedra off, an existing memory row still yields no decision note, and only the index is
// written.
TEST(Notas, SemPedraNaoHaNotasDeDecisao) {
  Projeto p(teste::Opcoes{.livro = true, .pedra = false});
  p.Exec("INSERT INTO memories (hash, file_path, justificativa, created_at) VALUES ('0000aaaa', 'x.go', 'j', 1)");
  auto tx = p.pool->Escrever(p.ctx);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(gerarNotas(*p.atlas, p.ctx, *tx, kVersao, {}));
  ASSERT_TRUE(tx->Confirmar());
  { db::Tx devolvida = std::move(*tx); }  // its connection goes back: the read below borrows one
  EXPECT_EQ(p.Linhas("SELECT id FROM atlas_notas"), "index\n");
}

// The aborting trigger makes the first note insert fail. Gerar must pass that error, with the
// trigger's message, back to the caller instead of confirming.
TEST(Notas, FalhaDeEscritaVoltaOErro) {
  Fixture f;
  f.p.Exec("DROP TRIGGER atlas_notas_ai");
  f.p.Exec("CREATE TRIGGER quebra BEFORE INSERT ON atlas_notas BEGIN SELECT RAISE(ABORT, 'sem notas'); END");
  auto s = f.Gerar({});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Mensagem().find("sem notas"), std::string::npos) << s.error().Mensagem();
}

}  // namespace
}  // namespace zelva::atlas
