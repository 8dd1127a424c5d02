/*
 * Tests the exact-answer path. Table-driven cases pin Classificar's action patterns and
 * SimboloDaPergunta's candidate ranking against hand-built analyses, and timing tests bound how
 * the symbol search grows with long questions and large analyses. Fixture tests run
 * ResponderExata, Tabelas, primeiraCitacao and linhaCom over a small Go project on disk. ExataTest
 * removes go.mod and feeds the index a hand-filled analysis through UsarExterna; ExataGoTest keeps
 * go.mod and lets the index analyse the module itself. Expected texts quote the fixture's source
 * lines verbatim, so editing the fixture changes them.
 */
#include "rag/exata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>

#include <fmt/format.h>

#include "gosimbolos/gosimbolos.h"
#include "rag/consultas.h"
#include "plataforma/texto.h"
#include "rag/teste_rag.h"
#include "teste/teste.h"

namespace zelva::rag {
namespace {

using gosimbolos::Analise;
using gosimbolos::Def;
using gosimbolos::Uso;
using teste::escrever;
using testing::HasSubstr;

// Questions are lowered, accent-folded and blank-collapsed before matching, so case, accents and
// spacing never change the action; English, Japanese, empty and invalid UTF-8 questions match no
// pattern.
TEST(Classificar, TabelaDePerguntas) {
  struct Caso {
    std::string pergunta, classe, acao;
  } casos[] = {
      {"Onde está definida a função Processar?", "estrutura", "onde"},
      {"ONDE ESTÁ DEFINIDA A FUNÇÃO Processar?", "estrutura", "onde"},
      {"onde fica declarado o tipo Item", "estrutura", "onde"},
      {"Em que arquivo está Salvar?", "estrutura", "onde"},
      {"qual arquivo define Item", "estrutura", "onde"},
      {"definição de Criar", "estrutura", "onde"},
      // The first row wins even when a later one would match too.
      {"O que quebra se eu mudar Salvar? Quem chama ele?", "estrutura", "impacto"},
      {"qual o impacto de trocar Salvar", "estrutura", "impacto"},
      {"Se eu renomear Item, o que acontece?", "estrutura", "impacto"},
      {"quem depende de Item?", "estrutura", "impacto"},
      {"Quem chama Salvar?", "estrutura", "quem_chama"},
      {"De onde é chamado o Salvar?", "estrutura", "quem_chama"},
      {"quais funções chamam Criar", "estrutura", "quem_chama"},
      {"quais os chamadores de Criar", "estrutura", "quem_chama"},
      {"Quais tabelas a função Salvar usa?", "estrutura", "tabela"},
      {"Quem usa a tabela itens?", "estrutura", "tabela"},
      {"onde a tabela itens é criada", "estrutura", "tabela"},
      {"Onde Item é usado?", "estrutura", "usos"},
      {"todos os usos de Item", "estrutura", "usos"},
      {"quem referencia Item", "estrutura", "usos"},
      {"uso de Salvar", "estrutura", "usos"},
      // White space of any kind and amount counts as one blank.
      {"quem\n\t  chama   Salvar", "estrutura", "quem_chama"},
      {"Como funciona o cache?", "entendimento", ""},
      {"O que faz Salvar?", "entendimento", ""},
      {"impactos", "entendimento", ""},  // \bimpacto\b
      {"Where is Salvar defined?", "entendimento", ""},
      {"Salvar がどこで定義されているか", "entendimento", ""},
      {"???", "entendimento", ""},
      {"", "entendimento", ""},
      {"\xff\xfe onde \xc3", "entendimento", ""},
  };
  for (const auto& c : casos) {
    auto r = Classificar(c.pergunta);
    EXPECT_EQ(r.Classe, c.classe) << c.pergunta;
    EXPECT_EQ(r.Acao, c.acao) << c.pergunta;
  }
}

// About 160,000 bytes of filler: RE2 matches in time linear in the input, and the action phrase at
// the very end is still found.
TEST(Classificar, MilharesDePalavras) {
  std::string q;
  for (int i = 0; i < 20000; ++i) q += "palavra ";
  EXPECT_EQ(Classificar(q), (Classificacao{"entendimento", ""}));
  EXPECT_EQ(Classificar(q + "quem chama Salvar"), (Classificacao{"estrutura", "quem_chama"}));
}

// Chave is "file:line:col:name", the key AdicionarUso names the definition by below.
Def def(std::string arquivo, int linha, int col, std::string nome, std::string tipo, std::string pacote,
        std::string receptor = "") {
  Def d;
  d.Chave = fmt::format("{}:{}:{}:{}", arquivo, linha, col, nome);
  d.Nome = nome;
  d.Pacote = "exemplo.com/app/" + pacote;
  d.PacoteCur = pacote;
  d.Receptor = std::move(receptor);
  d.Tipo = std::move(tipo);
  d.Pos = {arquivo, linha, col};
  return d;
}

// The fixture project's definitions and two calls, added by hand as an outside
// loader would.
std::shared_ptr<Analise> analiseDoProjeto(const std::string& raiz) {
  // Every use is credited to main; Criar, Salvar and ajudar are called, while Item is only
  // referenced.
  auto a = std::make_shared<Analise>();
  a->Raiz = raiz;
  a->Adicionar(def("loja/item.go", 6, 6, "Item", "tipo", "loja"));
  a->Adicionar(def("loja/item.go", 12, 16, "Salvar", "metodo", "loja", "Item"));
  a->Adicionar(def("loja/item.go", 18, 6, "Criar", "func", "loja"));
  a->Adicionar(def("app/main.go", 5, 6, "main", "func", "main"));
  a->Adicionar(def("app/main.go", 12, 6, "ajudar", "func", "main"));
  const std::string main = "app/main.go:5:6:main";
  auto uso = [&](std::string arquivo, int linha, int col, bool chamada) {
    Uso u;
    u.Pos = {std::move(arquivo), linha, col};
    u.Quem = main;
    u.Chamada = chamada;
    return u;
  };
  // Criar's call at app/main.go:7 is the line the caller answers below cite.
  a->AdicionarUso("loja/item.go:18:6:Criar", uso("app/main.go", 7, 11, true));
  a->AdicionarUso("loja/item.go:12:16:Salvar", uso("app/main.go", 8, 8, true));
  a->AdicionarUso("loja/item.go:6:6:Item", uso("app/main.go", 6, 13, false));
  a->AdicionarUso("app/main.go:12:6:ajudar", uso("app/main.go", 9, 2, true));
  a->Totais(2, 2);
  return a;
}

// Salvar has two definitions so it loses ties; "tabela" and "run" are defined to show that stop
// words and short plain words stay out even when known, while "processa" gets through.
TEST(SimboloDaPergunta, TabelaDeCandidatos) {
  Analise a;
  a.Adicionar(def("svc/p.go", 3, 6, "Processar", "func", "svc"));
  a.Adicionar(def("loja/item.go", 6, 6, "Item", "tipo", "loja"));
  a.Adicionar(def("loja/item.go", 12, 16, "Salvar", "metodo", "loja", "Item"));
  a.Adicionar(def("outra/o.go", 3, 6, "Salvar", "func", "outra"));
  a.Adicionar(def("svc/p.go", 9, 6, "Fecha", "func", "svc"));
  a.Adicionar(def("svc/p.go", 12, 6, "Abrir", "func", "svc"));
  a.Adicionar(def("svc/p.go", 15, 7, "ID", "const", "svc"));
  a.Adicionar(def("svc/p.go", 18, 6, "carregar_dados", "func", "svc"));
  a.Adicionar(def("svc/p.go", 21, 6, "tabela", "func", "svc"));
  a.Adicionar(def("svc/p.go", 24, 6, "run", "func", "svc"));
  a.Adicionar(def("svc/p.go", 27, 6, "processa", "func", "svc"));
  struct Caso {
    std::string pergunta, simbolo;
  } casos[] = {
      {"Onde está definida a função Processar?", "Processar"},
      {"Processar chama quem?", "Processar"},  // alone at tier 1, still picked
      // A backtick symbol wins over every bare word.
      {"Onde está `Item.Salvar` e Processar?", "Item.Salvar"},
      {"onde está `  Processar  `", "Processar"},
      // The first word is not raised for its capital alone; a later capital is.
      {"Item usa Processar", "Processar"},
      {"quem usa Item", "Item"},
      // Same tier: fewer definitions, then longer text, then the earlier one.
      {"quem chama Salvar e Processar", "Processar"},
      {"quem chama Item ou Processar", "Processar"},
      {"quem chama Fecha ou Abrir", "Fecha"},
      {"quem chama Abrir ou Fecha", "Abrir"},
      // "::" and "->" are read as ".".
      {"quem chama Item::Salvar", "Item.Salvar"},
      {"quem chama Item->Salvar?", "Item.Salvar"},
      {"quem chama loja\\Item.Salvar", "loja.Item.Salvar"},
      {"onde fica ID", "ID"},
      {"quem chama carregar_dados", "carregar_dados"},
      {"onde fica processa", "processa"},
      // Nothing the analysis knows, or only stop words and short lower-case words.
      {"onde está definida a função Inexistente", ""},
      {"onde fica a tabela", ""},
      {"quem chama run", ""},
      {"???", ""},
      {"", ""},
      {"Onde está definida a função Ação", ""},
      {"`x`", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(SimboloDaPergunta(a, c.pergunta), c.simbolo) << c.pergunta;

  // 5000 words but only 50 distinct: repeats never reach Resolver, and past the eighth call the
  // name filter passes only defined names, so the symbol at the end is still found.
  std::string longa;
  for (int i = 0; i < 5000; ++i) longa += fmt::format("palavra{} ", i % 50);
  EXPECT_EQ(SimboloDaPergunta(a, longa + "Processar"), "Processar");
  EXPECT_EQ(SimboloDaPergunta(a, longa + "quem chama Item::Salvar"), "Item.Salvar");
  EXPECT_EQ(SimboloDaPergunta(a, longa + "onde fica carregar_dados"), "carregar_dados");
}

TEST(SimboloDaPergunta, MilharesDePalavrasDistintasNumaAnaliseGrande) {
  Analise a;
  // Each Funcao name is distinct, so Funcao123 resolves to exactly one definition.
  for (int i = 0; i < 20000; ++i) a.Adicionar(def("p/p.go", i + 1, 6, fmt::format("Funcao{}", i), "func", "p"));
  std::string q;
  // Ten thousand distinct capitalised words against twenty thousand definitions: the name filter
  // keeps them from each reaching Resolver.
  for (int i = 0; i < 10000; ++i) q += fmt::format("Palavra{} ", i);
  EXPECT_EQ(SimboloDaPergunta(a, q + "Funcao123"), "Funcao123");
}

// The question's words and the analysis's definitions do not multiply: eight times
// both costs far less than the sixty-four times a scan of every definition per word would.
TEST(SimboloDaPergunta, CresceQuaseLinearComPerguntaEAnalise) {
  // Analyses and questions are built before timing, so only SimboloDaPergunta is measured.
  std::map<int, std::pair<std::unique_ptr<Analise>, std::string>> casos;
  for (int n : {1250, 10000}) {
    auto a = std::make_unique<Analise>();
    for (int i = 0; i < 2 * n; ++i) a->Adicionar(def("p/p.go", i + 1, 6, fmt::format("Funcao{}", i), "func", "p"));
    std::string q;
    for (int i = 0; i < n; ++i) q += fmt::format("Palavra{} ", i);
    casos[n] = {std::move(a), q + "Funcao123"};
  }
  // Question and analysis both grow eightfold between the two cases; the bound of 32 is half the
  // 64 a product of the two would give.
  const double r = zelva::teste::CrescimentoDoTempo(
      [&](int n) { EXPECT_EQ(SimboloDaPergunta(*casos.at(n).first, casos.at(n).second), "Funcao123"); }, 1250, 8);
  std::cout << "10000 palavras e 20000 definições / 1250 e 2500: " << r << "x\n";
  EXPECT_LT(r, 32.0);
}

// "Ide" fails on length despite its capital; "ID" and "aB" pass through a capital after the first
// byte; "X" is one byte.
TEST(PareceIdentificador, Tabela) {
  struct Caso {
    std::string w;
    bool sim;
  } casos[] = {{"livro_paginas", true}, {"loja.Item", true}, {"salvarItem", true}, {"Item", true},
               {"Ide", false},          {"ID", true},        {"salvar", false},    {"", false},
               {"X", false},            {"aB", true}};
  for (const auto& c : casos) EXPECT_EQ(pareceIdentificador(c.w), c.sim) << c.w;
}

class ExataTest : public teste::ProjetoTest {
 protected:
  // The fixture project without go.mod, served by a loader that fills an analysis
  // through the additions.
  void SetUp() override {
    // The fixture files are written, go.mod removed so the index cannot analyse the module itself,
    // then the index is pointed at the hand-built analysis.
    teste::ProjetoTest::SetUp();
    teste::projetoPequeno(raiz_);
    std::filesystem::remove(std::filesystem::path(raiz_) / "go.mod");
    analise_ = analiseDoProjeto(raiz_);
    indice_ = std::make_unique<gosimbolos::Indice>(raiz_);
    // The loader ignores the path it is given and always returns analise_.
    indice_->UsarExterna([this](const std::string&) -> Resultado<std::shared_ptr<Analise>> { return analise_; });
  }
  Resposta responder(std::string_view q, gosimbolos::Indice* idx) {
    auto r = ResponderExata(ctx_, *livro_, idx, q);
    // The streamed message is evaluated only on failure, so error() is never read from a success;
    // a failure still returns an empty answer so the test can go on.
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or(Resposta{});
  }
  RespostaTabelas tabelas(std::string_view q) {
    auto r = Tabelas(ctx_, *livro_, *indice_, q);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or(RespostaTabelas{});
  }

  std::shared_ptr<Analise> analise_;
  std::unique_ptr<gosimbolos::Indice> indice_;
};

TEST_F(ExataTest, RespostasSobreSimbolos) {
  struct Caso {
    std::string pergunta, acao, simbolo;
    std::string (Analise::*texto)(std::string_view) const;
  } casos[] = {
      {"Onde está definido o método Salvar?", "onde", "Salvar", &Analise::Onde},
      {"Quem chama `Item.Salvar`?", "quem_chama", "Item.Salvar", &Analise::QuemChama},
      {"Onde Criar é usado?", "usos", "Criar", &Analise::Usos},
      {"O que quebra se eu mudar Criar?", "impacto", "Criar", &Analise::Impacto},
  };
  // Each expected text is the analysis's own method output for the symbol, so these cases check
  // routing and symbol choice, not formatting.
  for (const auto& c : casos) {
    auto r = responder(c.pergunta, indice_.get());
    ASSERT_TRUE(r.Respondida) << c.pergunta;
    EXPECT_EQ(r.Exata.Acao, c.acao);
    EXPECT_EQ(r.Exata.Simbolo, c.simbolo);
    EXPECT_EQ(r.Exata.Texto, ((*analise_).*c.texto)(c.simbolo));
  }
  auto onde = responder("Onde está definido o método Salvar?", indice_.get());
  // The proof's excerpt and current line are both the definition line as read from the file.
  EXPECT_EQ(onde.Exata.Prova, (Prova{"loja/item.go", 12, "func (i *Item) Salvar(db *sql.DB) error {",
                                     "func (i *Item) Salvar(db *sql.DB) error {", ""}));
  EXPECT_EQ(onde.Exata.Prova.Fonte(), "loja/item.go:12");
  auto chama = responder("Quem chama Criar?", indice_.get());
  // The caller answer quotes the call line read from the file.
  EXPECT_THAT(chama.Exata.Texto, HasSubstr("app/main.go:7 — «_ = loja.Criar(nil)»"));
  EXPECT_EQ(chama.Exata.Prova.Fonte(), "app/main.go:7");  // the header quotes no line
}

TEST_F(ExataTest, SemRespostaNemErro) {
  struct Caso {
    std::string pergunta;
  } casos[] = {
      {"Como funciona o Salvar?"},                    // not a structural question
      {"Onde está definida a função Inexistente?"},   // no symbol the analysis knows
      {"onde está definido ???"},
      {""},
  };
  // Each case must end with no answer and no error.
  for (const auto& c : casos) EXPECT_FALSE(responder(c.pergunta, indice_.get()).Respondida) << c.pergunta;
  // No analysis index at all.
  EXPECT_FALSE(responder("Onde está definido Salvar?", nullptr).Respondida);
  // A root without go.mod and no loader: the analysis fails, quietly.
  gosimbolos::Indice semCarregador(raiz_);
  EXPECT_FALSE(responder("Onde está definido Salvar?", &semCarregador).Respondida);
  // A loader that fails.
  gosimbolos::Indice falho(raiz_);
  falho.UsarExterna([](const std::string&) -> Resultado<std::shared_ptr<Analise>> { return Falha("quebrou"); });
  EXPECT_FALSE(responder("Onde está definido Salvar?", &falho).Respondida);
}

TEST_F(ExataTest, PerguntaDeMilharesDePalavras) {
  // Criar leads ten thousand capitalised fillers of a hundred distinct kinds that the analysis
  // does not know, so it is the only candidate left.
  std::string q = "quem chama Criar ";
  for (int i = 0; i < 10000; ++i) q += fmt::format("Bla{} ", i % 100);
  auto r = responder(q, indice_.get());
  ASSERT_TRUE(r.Respondida);
  EXPECT_EQ(r.Exata.Simbolo, "Criar");
}

TEST_F(ExataTest, TabelasDeUmaFuncao) {
  auto r = responder("Quais tabelas a função Salvar usa?", indice_.get());
  ASSERT_TRUE(r.Respondida);
  EXPECT_EQ(r.Exata.Acao, "tabela");
  EXPECT_EQ(r.Exata.Simbolo, "");
  const std::string linha13 = "_, err := db.Exec(\"INSERT INTO itens (nome, preco) VALUES (?, ?)\", i.Nome, i.Preco)";
  // Only the method's table line is quoted, and the proof is that same citation.
  EXPECT_EQ(r.Exata.Texto, "metodo Salvar (loja/item.go:12-15)\n  usa a tabela itens · loja/item.go:13 — «" + linha13 + "»\n");
  EXPECT_EQ(r.Exata.Prova, (Prova{"loja/item.go", 13, linha13, linha13, ""}));

  const std::string linha19 = "_, err := db.Exec(\"CREATE TABLE IF NOT EXISTS itens (nome TEXT, preco INTEGER)\")";
  EXPECT_EQ(tabelas("que tabelas Criar grava").Texto,
            "funcao Criar (loja/item.go:18-21)\n"
            "  cria a tabela itens · loja/item.go:19 — «" + linha19 + "»\n"
            "  usa a tabela itens · loja/item.go:19 — «" + linha19 + "»\n");
  // A function without SQL, named through the analysis only (lower-case name).
  EXPECT_EQ(tabelas("quais tabelas `main` usa").Texto,
            "funcao main (app/main.go:5-10)\n  nenhuma tabela SQL escrita nesta função\n");
}

TEST_F(ExataTest, PaginasDeUmaTabela) {
  const std::string linha13 = "_, err := db.Exec(\"INSERT INTO itens (nome, preco) VALUES (?, ?)\", i.Nome, i.Preco)";
  const std::string linha19 = "_, err := db.Exec(\"CREATE TABLE IF NOT EXISTS itens (nome TEXT, preco INTEGER)\")";
  const std::string secao = "tabela itens é usada ou criada por 2 página(s):\n"
                            "  metodo Salvar · loja/item.go:13 — «" + linha13 + "»\n"
                            "  funcao Criar · loja/item.go:19 — «" + linha19 + "»\n";
  // The question names no function the store has, so only the section for "itens" is printed.
  auto r = responder("Quais funções usam a tabela itens?", indice_.get());
  ASSERT_TRUE(r.Respondida);
  EXPECT_EQ(r.Exata.Texto, secao);
  // A table word given twice gives its section twice.
  EXPECT_EQ(tabelas("ITENS, itens").Texto, secao + secao);
  // Nothing found: no answer, no error.
  auto nada = tabelas("quais tabelas a função Nada usa");
  EXPECT_FALSE(nada.Achou);
  EXPECT_EQ(nada.Texto, "");
  EXPECT_FALSE(responder("quais tabelas a função Nada usa", indice_.get()).Respondida);
}

TEST_F(ExataTest, TabelasDeMilharesDePalavras) {
  std::string q = "quais tabelas usa ";
  // 3000 distinct filler words each cost one query, while the 3000 repeats of "itens" hit the
  // per-word cache yet each still print a three-line section.
  for (int i = 0; i < 3000; ++i) q += fmt::format("palavra{} itens ", i);
  auto t0 = std::chrono::steady_clock::now();
  auto r = tabelas(q);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "6000 table words: " << ms << " ms\n";
  EXPECT_TRUE(r.Achou);
  EXPECT_EQ(texto::Dividir(r.Texto, "\n").size(), 3000u * 3 + 1);  // itens' section each time
}

TEST_F(ExataTest, TabelasIgnoramTestesQuandoHaOutraPagina) {
  // Tabelas synchronises first, so these files are in the store: item_test.go gives Salvar a
  // second page that is dropped, and SoTeste's two pages are both in test files, leaving nothing.
  escrever(raiz_, "loja/item_test.go", "package loja\n\nfunc Salvar() {\n\tq(\"SELECT * FROM testes\")\n}\n");
  escrever(raiz_, "a/x_test.go", "package a\n\nfunc SoTeste() {\n\tq(\"SELECT * FROM t1\")\n}\n");
  escrever(raiz_, "b/y_test.go", "package b\n\nfunc SoTeste() {\n\tq(\"SELECT * FROM t2\")\n}\n");
  auto r = tabelas("tabelas de Salvar");
  EXPECT_THAT(r.Texto, HasSubstr("metodo Salvar (loja/item.go:12-15)"));
  EXPECT_THAT(r.Texto, testing::Not(HasSubstr("item_test.go")));
  EXPECT_FALSE(tabelas("tabelas de SoTeste").Achou);
}

TEST_F(ExataTest, LinhaLongaECortada) {
  escrever(raiz_, "longa/l.go",
           "package longa\n\nfunc Longa() {\n\tq(\"SELECT " + std::string(200, 'x') + " FROM longas\")\n}\n");
  auto r = tabelas("tabelas de Longa");
  // The quoted line is 210 bytes; kMaxRunasLinha keeps 139 characters and the ellipsis.
  const std::string linha = "q(\"SELECT " + std::string(200, 'x') + " FROM longas\")";
  const std::string cortada = linha.substr(0, 139) + "…";
  EXPECT_EQ(r.Texto, "funcao Longa (longa/l.go:3-5)\n  usa a tabela longas · longa/l.go:4 — «" + cortada + "»\n");
}

TEST_F(ExataTest, QuarentaPaginasPorTabela) {
  std::string go = "package m\n";
  for (int i = 0; i < 45; ++i) go += fmt::format("\nfunc F{:02}() {{\n\tq(\"SELECT * FROM muitas\")\n}}\n", i);
  escrever(raiz_, "m/m.go", go);
  auto r = tabelas("tabela muitas");
  auto linhas = texto::Dividir(r.Texto, "\n");
  // Header, 40 page lines, the "… +5" line and the piece after the final newline.
  ASSERT_EQ(linhas.size(), 43u);
  EXPECT_EQ(linhas[0], "tabela muitas é usada ou criada por 45 página(s):");
  EXPECT_EQ(linhas[1], "  funcao F00 · m/m.go:4 — «q(\"SELECT * FROM muitas\")»");
  EXPECT_EQ(linhas[41], "  … +5");
}

TEST_F(ExataTest, PrimeiraCitacaoValida) {
  escrever(dados_, "segredo.txt", "senha\n");
  // The link sits inside the root but points at a file outside it, so only a confined read refuses
  // it; each bad citation is followed by a good one that must win.
  ASSERT_EQ(::symlink((dados_ + "/segredo.txt").c_str(), (raiz_ + "/fora.txt").c_str()), 0);
  // The valid citation: excerpt "package" against the file's first line "package loja".
  const Prova pacote{"loja/item.go", 1, "package", "package loja", ""};
  struct Caso {
    std::string texto;
    Prova esperada;
  } casos[] = {
      {"loja/item.go:1 — «package»", pacote},
      {"a ../fora.go:1 — «x» e loja/item.go:1 — «package»", pacote},     // leaves the root
      {"/etc/host.conf:1 — «x» loja/item.go:1 — «package»", pacote},     // absolute
      {"fora.txt:1 — «senha» loja/item.go:1 — «package»", pacote},      // link out of the root
      {"loja/item.go:999 — «x» loja/item.go:1 — «package»", pacote},    // beyond the end
      {"loja/item.go:0 — «x» loja/item.go:1 — «package»", pacote},
      {"sumiu.go:1 — «x» loja/item.go:1 — «package»", pacote},
      {"loja/item.go:99999999999999999999999 — «x»", Prova{}},
      {"sem citações aqui", Prova{}},
      {"", Prova{}},
  };
  // A 23-digit line number overflows int64, so its citation is skipped and the proof stays empty.
  for (const auto& c : casos) EXPECT_EQ(primeiraCitacao(raiz_, c.texto), c.esperada) << c.texto;
}

TEST_F(ExataTest, LinhaComSemArquivoOuSemTermo) {
  sync();
  auto p = PaginaPorID(ctx_, *livro_, id("loja/item.go", "Criar"));
  ASSERT_TRUE(p && *p);
  // The doc line above the function lies outside the page: the first match is line 19.
  EXPECT_EQ(linhaCom(*livro_, "ITENS", **p),
            "loja/item.go:19 — «_, err := db.Exec(\"CREATE TABLE IF NOT EXISTS itens (nome TEXT, preco INTEGER)\")»");
  // No line of Criar's page holds "nada", so the answer is the page's first line alone.
  EXPECT_EQ(linhaCom(*livro_, "nada", **p), "loja/item.go:18");
  Pagina fora = **p;
  fora.Caminho = "../fora.go";
  // An unreadable path falls back to the page's first line as well.
  EXPECT_EQ(linhaCom(*livro_, "itens", fora), "../fora.go:18");
}

}  // namespace
}  // namespace zelva::rag

namespace zelva::rag {
namespace {

// The same questions against the real analysis of the Go module.
class ExataGoTest : public teste::ProjetoTest {};

TEST_F(ExataGoTest, RespostasComAAnaliseDoModulo) {
  teste::projetoPequeno(raiz_);
  // With go.mod kept and no loader, the index analyses the module itself and must give the same
  // symbol and proofs.
  gosimbolos::Indice indice(raiz_);
  auto onde = ResponderExata(ctx_, *livro_, &indice, "Onde está definido o método Salvar?");
  ASSERT_TRUE(onde) << onde.error().Mensagem();
  ASSERT_TRUE(onde->Respondida);
  EXPECT_EQ(onde->Exata.Simbolo, "Salvar");
  EXPECT_EQ(onde->Exata.Prova, (Prova{"loja/item.go", 12, "func (i *Item) Salvar(db *sql.DB) error {",
                                      "func (i *Item) Salvar(db *sql.DB) error {", ""}));
  auto chama = ResponderExata(ctx_, *livro_, &indice, "quem chama Criar?");
  ASSERT_TRUE(chama && chama->Respondida);
  // The real analysis counts one call of Criar and cites it at main.go:7 with the call's text.
  EXPECT_THAT(chama->Exata.Texto, HasSubstr("1 chamada(s)"));
  EXPECT_EQ(chama->Exata.Prova.Fonte(), "app/main.go:7");
  EXPECT_EQ(chama->Exata.Prova.Texto, "_ = loja.Criar(nil)");
  auto tab = ResponderExata(ctx_, *livro_, &indice, "Quais tabelas a função Salvar usa?");
  ASSERT_TRUE(tab && tab->Respondida);
  EXPECT_EQ(tab->Exata.Prova.Fonte(), "loja/item.go:13");
}

}  // namespace
}  // namespace zelva::rag
