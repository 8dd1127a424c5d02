/*
 * Tests MontadorEsqueleto with real Python, JavaScript and TypeScript grammars. Arvore parses a
 * string and owns the resulting tree. montador compiles a query, recording a test failure and
 * returning null if compilation fails. The cases cover nesting by range, the omission counters and
 * the rule Candidatos() == Entradas + Omitidos(), and kind refinement. They also cover refusal
 * reasons, creation errors, owner rules with a match limit, trees with syntax errors, adjacent
 * siblings, and a 20000-deep forest.
 */
#include "esqueleto/montador.h"

#include <gtest/gtest.h>

extern "C" const TSLanguage* tree_sitter_python();
extern "C" const TSLanguage* tree_sitter_javascript();
extern "C" const TSLanguage* tree_sitter_typescript();

namespace zelva::esqueleto {
namespace {

struct Arvore {
  TSTree* t = nullptr;
  // The parser is needed only for the parse; the tree stays valid after the parser is deleted.
  Arvore(const TSLanguage* g, std::string_view fonte) {
    TSParser* p = ts_parser_new();
    ts_parser_set_language(p, g);
    t = ts_parser_parse_string(p, nullptr, fonte.data(), static_cast<uint32_t>(fonte.size()));
    ts_parser_delete(p);
  }
  ~Arvore() { ts_tree_delete(t); }
};

std::unique_ptr<MontadorEsqueleto> montador(std::string_view consulta,
                                            const TSLanguage* g = tree_sitter_python(),
                                            std::vector<OpcaoMontador> opcoes = {}) {
  auto m = MontadorEsqueleto::Novo(g, consulta, opcoes);
  EXPECT_TRUE(m) << (m ? "" : m.error().Mensagem());
  // Returns null on failure so that a later ASSERT on the builder stops the case.
  return m ? std::move(*m) : nullptr;
}

// Rows counted from 0: class A is at row 0, m at 1, interna at 2 and f at 4. The call g() matches
// only a reference pattern.
constexpr std::string_view kFonte =
    "class A:\n"
    "    def m(self):\n"
    "        def interna():\n"
    "            pass\n"
    "def f():\n"
    "    g()\n";

TEST(Montador, AninhaPorIntervalo) {
  auto m = montador(
      "(function_definition (identifier) @name) @definition.function\n"
      "(class_definition (identifier) @name) @definition.class\n"
      "(call (identifier) @name) @reference.call\n");
  Arvore a(tree_sitter_python(), kFonte);
  RelatorioEsqueleto r;
  auto f = m->Montar(a.t, kFonte, &r);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Categoria, "class");
  EXPECT_EQ(f[0].NomeDefinido, "A");
  EXPECT_EQ(f[0].TipoNo, "class_definition");
  ASSERT_EQ(f[0].Aninhadas.size(), 1u);
  EXPECT_EQ(f[0].Aninhadas[0].NomeDefinido, "m");
  ASSERT_EQ(f[0].Aninhadas[0].Aninhadas.size(), 1u);
  EXPECT_EQ(f[0].Aninhadas[0].Aninhadas[0].NomeDefinido, "interna");
  EXPECT_EQ(f[1].NomeDefinido, "f");
  EXPECT_EQ(f[1].Intervalo_.PontoInicio.row, 4u);
  // Four entries across all depths (A, m, interna, f) and no omissions, so candidates equal
  // entries.
  EXPECT_EQ(r.Entradas, 4);
  EXPECT_EQ(r.Candidatos(), 4);
  EXPECT_FALSE(r.Recusado());
  EXPECT_FALSE(r.ArvoreComErro);
  // Only definition captures count, sorted by name; reference.call is left out.
  EXPECT_EQ(m->CategoriasDefinicao(), (std::vector<std::string>{"class", "function"}));
}

TEST(Montador, SoReferencias) {
  auto m = montador("(call (identifier) @name) @reference.call");
  Arvore a(tree_sitter_python(), kFonte);
  RelatorioEsqueleto r;
  EXPECT_TRUE(m->Montar(a.t, kFonte, &r).empty());
  EXPECT_EQ(r.Candidatos(), 0);
  EXPECT_EQ(r.FalhasRegraDono, 0);
}

TEST(Montador, OmissoesContadas) {
  Arvore a(tree_sitter_python(), kFonte);
  struct Caso {
    const char* consulta;
    int64_t RelatorioEsqueleto::*campo;
    int64_t contagem;
    size_t entradas;
  } casos[] = {
      // no name capture
      {"(function_definition) @definition.function", &RelatorioEsqueleto::OmitidosSemNome, 3, 0},
      // same node, kind and name twice: one kept
      {"(function_definition (identifier) @name) @definition.function\n"
       "(function_definition name: (identifier) @name) @definition.function",
       &RelatorioEsqueleto::OmitidosDuplicados, 3, 3},
      // same node, different kinds: both dropped
      {"(class_definition (identifier) @name) @definition.class\n"
       "(class_definition (identifier) @name) @definition.type",
       &RelatorioEsqueleto::OmitidosConflito, 2, 0},
      // two definition captures in one match
      {"(class_definition (identifier) @name (block (function_definition) @definition.function)) "
       "@definition.class",
       &RelatorioEsqueleto::OmitidosMultiplos, 1, 0},
  };
  for (const auto& c : casos) {
    auto m = montador(c.consulta);
    ASSERT_TRUE(m) << c.consulta;
    RelatorioEsqueleto r;
    auto f = m->Montar(a.t, kFonte, &r);
    EXPECT_EQ(r.*(c.campo), c.contagem) << c.consulta;
    EXPECT_EQ(static_cast<size_t>(r.Entradas), c.entradas) << c.consulta;
    // Every candidate ends either as an entry or in exactly one omission counter.
    EXPECT_EQ(r.Candidatos(), r.Entradas + r.Omitidos()) << c.consulta;
  }
}

TEST(Montador, NomeEmBranco) {
  // The captured name is a string of three spaces, which trims to empty.
  std::string_view fonte = "def f():\n    \"   \"\n";
  auto m = montador(
      "(function_definition body: (block (expression_statement (string (string_content) @name)))) "
      "@definition.function");
  Arvore a(tree_sitter_python(), fonte);
  RelatorioEsqueleto r;
  EXPECT_TRUE(m->Montar(a.t, fonte, &r).empty());
  EXPECT_EQ(r.OmitidosSemNome, 1);
  EXPECT_EQ(r.Candidatos(), 1);
}

TEST(Montador, EnumETipo) {
  std::string_view fonte = "enum Cor { A }\ninterface I {}\n";
  auto m = montador(
      "(enum_declaration (identifier) @name) @definition.type\n"
      "(interface_declaration (type_identifier) @name) @definition.type\n",
      tree_sitter_typescript());
  Arvore a(tree_sitter_typescript(), fonte);
  auto f = m->Montar(a.t, fonte);
  ASSERT_EQ(f.size(), 2u);
  // enum_declaration captured as type becomes enum, while interface_declaration stays type.
  EXPECT_EQ(f[0].Categoria, "enum");
  EXPECT_EQ(f[1].Categoria, "type");
}

TEST(Montador, Recusas) {
  Arvore py(tree_sitter_python(), kFonte);
  auto js = montador("(class_declaration (identifier) @name) @definition.class", tree_sitter_javascript());
  RelatorioEsqueleto r;
  EXPECT_TRUE(js->Montar(py.t, kFonte, &r).empty());
  // A JavaScript query run on a Python tree is refused before any matching.
  EXPECT_EQ(r.MotivoRecusa, "language_mismatch");
  EXPECT_TRUE(r.Recusado());
  EXPECT_EQ(r.Candidatos(), 0);

  auto vazio = montador("  \n ");
  EXPECT_TRUE(vazio->ConsultaVazia());
  vazio->Montar(py.t, kFonte, &r);
  EXPECT_EQ(r.MotivoRecusa, "query_empty");
  EXPECT_TRUE(vazio->CategoriasDefinicao().empty());

  // Each refusal overwrites the previous report, reason included.
  js->Montar(nullptr, "", &r);
  EXPECT_EQ(r.MotivoRecusa, "nil_tree");
  Montar(nullptr, py.t, kFonte, &r);
  EXPECT_EQ(r.MotivoRecusa, "nil_outliner");
  EXPECT_TRUE(js->MontarVinculada(nullptr, &r).empty());
  EXPECT_EQ(r.MotivoRecusa, "nil_tree");
}

TEST(Montador, ErrosDeCriacao) {
  EXPECT_EQ(MontadorEsqueleto::Novo(nullptr, "x").error().Mensagem(), "outline: language is nil");
  // An unknown node type makes query compilation fail.
  auto ruim = MontadorEsqueleto::Novo(tree_sitter_python(), "(nao_existe) @definition.function");
  EXPECT_FALSE(ruim);
  RegraDono semTipo{" ", "receptor", {}, {}};
  auto e1 = MontadorEsqueleto::Novo(tree_sitter_python(), "",
                                  {MontadorEsqueleto::ComRegrasDono({{"function_definition", {semTipo}}})});
  EXPECT_EQ(e1.error().Mensagem(), "outline: owner rule needs a node type");
  RegraDono semCampo{"function_definition", "", {}, {}};
  auto e2 = MontadorEsqueleto::Novo(tree_sitter_python(), "",
                                  {MontadorEsqueleto::ComRegrasDono({{"function_definition", {semCampo}}})});
  EXPECT_EQ(e2.error().Mensagem(), "outline: owner rule needs an owner field");
}

TEST(Montador, DonoELimite) {
  // The owner is the single identifier inside the parameters field. f(self) has one and resolves
  // to self; g(a, b) has two and fails the rule.
  RegraDono regra{"function_definition", "parameters", {"parameters"}, {"identifier"}};
  auto m = montador("(function_definition (identifier) @name) @definition.function", tree_sitter_python(),
                    {MontadorEsqueleto::ComRegrasDono({{"function_definition", {regra}}}),
                     MontadorEsqueleto::ComLimiteMatches(1)});
  std::string_view fonte = "def f(self):\n    pass\ndef g(a, b):\n    pass\n";
  Arvore a(tree_sitter_python(), fonte);
  RelatorioEsqueleto r;
  auto f = m->Montar(a.t, fonte, &r);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Dono, "self");
  // Limit 1 keeps only f, and the check for a second match marks the result truncated.
  EXPECT_TRUE(r.Truncado);
  auto sem = montador("(function_definition (identifier) @name) @definition.function", tree_sitter_python(),
                      {MontadorEsqueleto::ComRegrasDono({{"function_definition", {regra}}})});
  f = sem->Montar(a.t, fonte, &r);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].Dono, "");
  EXPECT_EQ(r.FalhasRegraDono, 1);
  EXPECT_FALSE(r.Truncado);
}

TEST(Montador, ComErroDeSintaxe) {
  std::string_view fonte = "def f(:\n    pass\nclass B:\n    pass\n";
  auto m = montador("(class_definition (identifier) @name) @definition.class");
  Arvore a(tree_sitter_python(), fonte);
  RelatorioEsqueleto r;
  auto f = m->Montar(a.t, fonte, &r);
  EXPECT_TRUE(r.ArvoreComErro);
  ASSERT_EQ(f.size(), 1u);
  // The broken def does not stop the class after it from being outlined.
  EXPECT_EQ(f[0].NomeDefinido, "B");
}

TEST(Montador, IrmaoQueComecaNoFim) {
  // a's range ends before b starts, so b becomes a sibling rather than a child.
  std::string_view fonte = "def a(): pass\ndef b(): pass\n";
  auto m = montador("(function_definition (identifier) @name) @definition.function");
  Arvore a(tree_sitter_python(), fonte);
  auto f = m->Montar(a.t, fonte);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].Aninhadas.empty());
}

TEST(Montador, ProfundidadeGrande) {
  // Thousands of nested functions: building and dropping the forest must not recurse.
  std::string fonte;
  // 20000 nested functions give one root with a chain of 19999 descendants. The inner block makes
  // sure the forest is destroyed inside the test.
  const int n = 20000;
  for (int i = 0; i < n; ++i) fonte += "function f" + std::to_string(i) + "(){";
  for (int i = 0; i < n; ++i) fonte += "}";
  auto m = montador("(function_declaration (identifier) @name) @definition.function", tree_sitter_javascript());
  Arvore a(tree_sitter_javascript(), fonte);
  RelatorioEsqueleto r;
  {
    auto f = m->Montar(a.t, fonte, &r);
    ASSERT_EQ(f.size(), 1u);
  }
  EXPECT_EQ(r.Entradas, n);
}

}  // namespace
}  // namespace zelva::esqueleto
