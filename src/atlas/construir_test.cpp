#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <thread>

#include "atlas/interno.h"
#include "atlas/teste_atlas.h"
#include "plataforma/hash.h"
#include "teste/teste_hostil.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;
using testing::HasSubstr;

bool construir(Projeto& p, std::shared_ptr<Atlas> a = nullptr) {
  if (!a) a = p.atlas;
  auto r = a->Construir(p.ctx);
  EXPECT_TRUE(r) << r.error().Mensagem();
  return r && *r;
}

std::string versao(const Projeto& p) {
  auto v = p.atlas->CalcularVersao(p.ctx);
  EXPECT_TRUE(v) << v.error().Mensagem();
  return v ? *v : "";
}

// Every atlas row, for before/after comparisons.
std::string despejo(const Projeto& p) {
  return p.Linhas("SELECT * FROM atlas_meta ORDER BY chave") + "--\n" +
         p.Linhas("SELECT rowid, * FROM atlas_arestas ORDER BY rowid") + "--\n" +
         p.Linhas("SELECT rowid, * FROM atlas_areas ORDER BY id") + "--\n" +
         p.Linhas("SELECT rowid, * FROM atlas_membros ORDER BY rowid") + "--\n" +
         p.Linhas("SELECT rowid, * FROM atlas_notas ORDER BY id") + "--\n" +
         p.Linhas("SELECT rowid, id, titulo FROM atlas_fts ORDER BY rowid");
}

// A small project: a Go module with two packages, a test, scripts, Markdown, a data
// file the atlas leaves out, and one memory pinned by its tag.
void fixture(Projeto& p) {
  p.Escrever("go.mod", "module loja\n\ngo 1.19\n");
  p.Escrever("main.go",
             "package main\n\nimport (\n\t\"loja/internal/db\"\n\t\"loja/internal/web\"\n)\n\n"
             "func main() {\n\tc := db.Abrir()\n\tdefer db.Fechar(c)\n\tweb.Servir(c)\n}\n");
  p.Escrever("internal/db/db.go",
             "package db\n\n// Conexao guarda o estado. [zelva-ref: 1234abcd]\ntype Conexao struct{ n int }\n\n"
             "func Abrir() *Conexao {\n\treturn &Conexao{}\n}\n\nfunc Fechar(c *Conexao) {\n\tc.n = 0\n}\n");
  p.Escrever("internal/db/consulta.go",
             "package db\n\nfunc Consultar(c *Conexao) []string {\n\tif c == nil {\n\t\tc = Abrir()\n\t}\n"
             "\t_ = \"SELECT nome FROM pedidos\"\n\treturn nil\n}\n");
  p.Escrever("internal/web/web.go",
             "package web\n\nimport (\n\t\"net/http\"\n\n\t\"loja/internal/db\"\n)\n\n"
             "func Servir(c *db.Conexao) {\n\thttp.HandleFunc(\"/api/pedidos\", func(w http.ResponseWriter, r *http.Request) {\n"
             "\t\tdb.Consultar(c)\n\t})\n}\n");
  p.Escrever("internal/web/web_test.go",
             "package web\n\nimport \"testing\"\n\nfunc TestServir(t *testing.T) {\n\tServir(nil)\n}\n");
  p.Escrever("scripts/util.js",
             "const outro = require('./outro.js');\n\nfunction formatar(x) {\n  return ajustar(x);\n}\n\nmodule.exports = { formatar };\n");
  p.Escrever("scripts/outro.js", "function ajustar(x) {\n  return x;\n}\n\nmodule.exports = { ajustar };\n");
  // A second cluster that reaches the scripts once (a bridge) and defines a name that
  // the scripts also define (ambiguous calls).
  p.Escrever("web/painel.js",
             "import { grafico } from './grafico.js';\n\nfunction painel() {\n  grafico();\n  tabela();\n  formatar(1);\n}\n");
  p.Escrever("web/grafico.js", "function grafico() {\n  return tabela();\n}\n\nfunction eixo() {\n  return grafico();\n}\n");
  p.Escrever("web/tabela.js", "function tabela() {\n  return eixo() + ajustar(2);\n}\n\nfunction ajustar(x) {\n  return x;\n}\n");
  p.Escrever("README.md", "# Loja\n\nUm exemplo pequeno.\n\n## Uso\n\nRode `go run .`.\n");
  p.Escrever("docs/dados.json", "{\"a\": 1}\n");
  p.Escrever("notas/ação.md", "# Ação\n\nNome com acento.\n");
  p.Memoria("1234abcd", "internal/db/db.go");
}

std::string golden(const std::string& nome) { return std::string(ZELVA_FONTE) + "/src/atlas/testdata/" + nome; }

void compararGolden(const std::string& nome, const std::string& obtido) {
  std::string arq = golden(nome);
  if (std::getenv("ZELVA_ATUALIZAR_GOLDEN")) {
    teste::fs::create_directories(teste::fs::path(arq).parent_path());
    std::ofstream(arq, std::ios::binary | std::ios::trunc) << obtido;
  }
  EXPECT_EQ(obtido, teste::LerTudo(arq)) << "golden " << nome
                                          << " (ZELVA_ATUALIZAR_GOLDEN=1 rewrites it)";
}

TEST(ConstruirGolden, ProjetoPequeno) {
  Projeto p;
  fixture(p);
  ASSERT_TRUE(construir(p));
  std::string tudo = "## atlas_meta\n" + p.Linhas("SELECT chave, valor FROM atlas_meta") +
                     "## atlas_arestas\n" + p.Linhas("SELECT * FROM atlas_arestas ORDER BY rowid") +
                     "## atlas_areas\n" + p.Linhas("SELECT * FROM atlas_areas ORDER BY id") +
                     "## atlas_membros\n" + p.Linhas("SELECT * FROM atlas_membros ORDER BY rowid") +
                     "## atlas_notas\n" + p.Linhas("SELECT id, tipo, titulo, hash_fonte, tokens FROM atlas_notas ORDER BY rowid");
  compararGolden("construir_tabelas.txt", tudo);
  std::string notas;
  auto s = p.pool->Consultar(p.ctx, "SELECT id, corpo FROM atlas_notas ORDER BY rowid", {},
                             [&](const db::Stmt& l) {
                               notas += "=== " + l.Texto(0) + "\n" + l.Texto(1) + "\n";
                             });
  ASSERT_TRUE(s);
  compararGolden("construir_notas.md", notas);

  // A second atlas on a fresh database of the same tree builds the very same rows.
  Projeto q;
  fixture(q);
  ASSERT_TRUE(construir(q));
  // The roots differ, but nothing stored depends on them.
  EXPECT_EQ(q.Linhas("SELECT * FROM atlas_arestas ORDER BY rowid"), p.Linhas("SELECT * FROM atlas_arestas ORDER BY rowid"));
  EXPECT_EQ(q.Linhas("SELECT id, corpo FROM atlas_notas ORDER BY rowid"),
            p.Linhas("SELECT id, corpo FROM atlas_notas ORDER BY rowid"));
}

TEST(Construir, SegundaConstrucaoSemMudancaNaoEscreve) {
  Projeto p;
  fixture(p);
  ASSERT_TRUE(construir(p));
  EXPECT_EQ(p.T("SELECT valor FROM atlas_meta WHERE chave = 'versao'"), versao(p));
  // A marker no rebuild would leave in place.
  p.Exec("UPDATE atlas_notas SET corpo = 'marcador' WHERE id = 'index'");
  std::string antes = despejo(p);
  EXPECT_FALSE(construir(p));
  EXPECT_EQ(despejo(p), antes);

  // Forced: rebuilds and stores the same version again.
  std::string v = versao(p);
  ASSERT_TRUE(p.atlas->ForcarConstrucao(p.ctx));
  EXPECT_EQ(p.N("SELECT count(*) FROM atlas_meta"), 0);
  EXPECT_TRUE(construir(p));
  EXPECT_EQ(p.T("SELECT valor FROM atlas_meta WHERE chave = 'versao'"), v);
  EXPECT_NE(p.T("SELECT corpo FROM atlas_notas WHERE id = 'index'"), "marcador");

  // A changed file rebuilds.
  p.Escrever("scripts/outro.js", "function ajustar(x) {\n  return x + 1;\n}\n");
  EXPECT_TRUE(construir(p));
  EXPECT_NE(versao(p), v);
}

TEST(Construir, VersaoSemArquivosNemPedraEhOPrefixo) {
  Projeto p(teste::Opcoes{.livro = true, .pedra = false});
  p.Memoria("1234abcd", "a.go");  // not counted without a memory store
  EXPECT_EQ(versao(p), Sha256Hex("v2-atlas-6e\n"));
  EXPECT_TRUE(construir(p));
  EXPECT_FALSE(construir(p));
  EXPECT_EQ(p.T("SELECT valor FROM atlas_meta WHERE chave = 'versao'"), Sha256Hex("v2-atlas-6e\n"));
}

TEST(Construir, VersaoSegueArquivosEMemorias) {
  Projeto p;
  p.ArquivoLivro("a.go", "sha-a");
  p.ArquivoLivro("b.go", "sha-b");
  std::string v0 = versao(p);
  EXPECT_EQ(v0, Sha256Hex(std::string("v2-atlas-6e\na.go\0sha-a\nb.go\0sha-b\n", 34)));
  p.Memoria("1234abcd", "a.go");
  std::string v1 = versao(p);
  EXPECT_EQ(v1, Sha256Hex(std::string("v2-atlas-6e\na.go\0sha-a\nb.go\0sha-b\n1234abcd\0a.go\n", 48)));
  p.Exec("UPDATE memories SET file_path = 'b.go' WHERE hash = '1234abcd'");
  std::string v2 = versao(p);
  p.Exec("UPDATE memories SET status = 'orphaned' WHERE hash = '1234abcd'");
  std::string v3 = versao(p);
  EXPECT_NE(v1, v0);
  EXPECT_NE(v2, v1);
  EXPECT_EQ(v3, v0);  // archived: as if it never was
  p.Exec("UPDATE livro_arquivos SET sha = 'outro' WHERE caminho = 'b.go'");
  EXPECT_NE(versao(p), v0);
}

// Each step's failure rolls the whole build back: the atlas keeps the previous build.
TEST(Construir, FalhaDeUmPassoDeixaAConstrucaoAnterior) {
  struct Caso {
    const char* gatilho;
    const char* prefixo;
  } casos[] = {
      {"CREATE TRIGGER falha BEFORE INSERT ON atlas_areas BEGIN SELECT RAISE(ABORT, 'quebrou'); END",
       "atlas construir areas: "},
      {"CREATE TRIGGER falha BEFORE INSERT ON atlas_notas WHEN new.id <> 'relatorio' BEGIN SELECT RAISE(ABORT, 'quebrou'); END",
       "atlas gerar notas: "},
      {"CREATE TRIGGER falha BEFORE INSERT ON atlas_notas WHEN new.id = 'relatorio' BEGIN SELECT RAISE(ABORT, 'quebrou'); END",
       "atlas gerar relatorio: "},
      {"CREATE TRIGGER falha BEFORE INSERT ON atlas_arestas BEGIN SELECT RAISE(ABORT, 'quebrou'); END", ""},
      {"CREATE TRIGGER falha BEFORE UPDATE ON atlas_meta BEGIN SELECT RAISE(ABORT, 'quebrou'); END", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.gatilho);
    Projeto p;
    fixture(p);
    ASSERT_TRUE(construir(p));
    auto mapa = std::make_shared<DadosGrafoAtlas>();
    p.atlas->guardarCacheGrafo(mapa);
    std::string antes = despejo(p);
    p.Escrever("internal/db/novo.go", "package db\n\nfunc Novo() { Abrir() }\n");
    p.Exec(c.gatilho);
    auto r = p.atlas->Construir(p.ctx);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Mensagem(), testing::StartsWith(std::string(c.prefixo)));
    EXPECT_THAT(r.error().Mensagem(), HasSubstr("quebrou"));
    EXPECT_EQ(despejo(p), antes);
    EXPECT_EQ(p.atlas->lerCacheGrafo(), mapa);  // only a committed build empties it
    // The page store's synchronisation stays.
    EXPECT_EQ(p.N("SELECT count(*) FROM livro_arquivos WHERE caminho = 'internal/db/novo.go'"), 1);
    p.Exec("DROP TRIGGER falha");
    EXPECT_TRUE(construir(p));
    EXPECT_EQ(p.atlas->lerCacheGrafo(), nullptr);
  }
}

TEST(Construir, ErrosDosPassosIniciais) {
  Projeto p;
  p.Exec("DROP TABLE livro_paginas");
  p.Exec("INSERT INTO livro_arquivos VALUES ('x.go', 's')");
  auto a = Novo(p.raiz, p.pool, nullptr, p.pedra, nullptr);
  ASSERT_TRUE(a);
  auto r = (*a)->Construir(p.ctx);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(), testing::StartsWith("atlas extrair arestas: "));
  p.Exec("DROP TABLE livro_arquivos");
  r = (*a)->Construir(p.ctx);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(), testing::StartsWith("atlas calcular versao: "));
  EXPECT_EQ(p.N("SELECT count(*) FROM atlas_meta"), 0);
}

TEST(Construir, ContextoCanceladoFalhaSemEscrever) {
  Projeto p;
  fixture(p);
  ASSERT_TRUE(construir(p));
  std::string antes = despejo(p);
  p.Escrever("x.go", "package main\n");
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto r = p.atlas->Construir(ctx);
  EXPECT_FALSE(r);
  EXPECT_EQ(despejo(p), antes);
}

// A first build of a Go module runs the analysis beside the synchronisation: a
// cancelled context or a failing synchronisation still fails the build, writes no
// atlas, and leaves no analysis running behind it.
TEST(Construir, PrimeiraConstrucaoFalhaComAAnaliseAoLado) {
  struct Caso {
    const char* nome;
    const char* gatilho;  // SQL run before the build, or null
    bool cancelado;
    const char* prefixo;
  } casos[] = {
      {"contexto cancelado", nullptr, true, ""},
      {"sincronizacao falha",
       "CREATE TRIGGER falha BEFORE INSERT ON livro_arquivos BEGIN SELECT RAISE(ABORT, 'quebrou'); END", false,
       "atlas sincronizar livro: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Projeto p;
    fixture(p);
    if (c.gatilho) p.Exec(c.gatilho);
    auto [ctx, cancelar] = p.ctx.ComCancelamento();
    if (c.cancelado) cancelar();
    auto r = p.atlas->Construir(ctx);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Mensagem(), testing::StartsWith(std::string(c.prefixo)));
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_meta"), 0);
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_arestas"), 0);
    // The same atlas builds once the cause is gone, with the exact Go edges.
    if (c.gatilho) p.Exec("DROP TRIGGER falha");
    ASSERT_TRUE(construir(p));
    EXPECT_GT(p.N("SELECT count(*) FROM atlas_arestas WHERE tipo = 'chama' AND certeza = 'exata'"), 0);
  }
}

// Inputs that must build (and then rebuild as unchanged).
TEST(Construir, EntradasDificeis) {
  struct Caso {
    const char* nome;
    std::function<void(Projeto&)> montar;
  } casos[] = {
      {"vazio", [](Projeto&) {}},
      {"um arquivo", [](Projeto& p) { p.Escrever("main.go", "package main\n\nfunc main() {}\n"); }},
      {"importa a si mesmo",
       [](Projeto& p) {
         p.Escrever("go.mod", "module m\n\ngo 1.19\n");
         p.Escrever("a/a.go", "package a\n\nimport \"m/a\"\n\nfunc A() { a.A() }\n");
         p.Escrever("b.js", "const b = require('./b.js');\nfunction bb() { bb(); }\n");
       }},
      {"mil arquivos numa pasta",
       [](Projeto& p) {
         for (int i = 0; i < 1000; ++i)
           p.Escrever("muitos/f" + std::to_string(i) + ".js",
                      "function f" + std::to_string(i) + "() { return f" + std::to_string((i + 1) % 1000) + "(); }\n");
       }},
      {"memorias de arquivos sumidos",
       [](Projeto& p) {
         p.Escrever("a.go", "package a\n");
         p.Memoria("1234abcd", "sumiu.go");
         p.Memoria("abcd1234", "pasta/sumida/x.go");
         p.Memoria("00000001", "a.go", "orphaned");
       }},
      {"nomes nao ASCII",
       [](Projeto& p) {
         p.Escrever("ação/função.js", "function calcularPreço() { return olá(); }\n");
         p.Escrever("ação/olá.js", "function olá() { return 1; }\n");
         p.Escrever("日本/説明.md", "# 説明\n\nテキスト\n");
         p.Memoria("1234abcd", "ação/função.js");
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Projeto p;
    c.montar(p);
    ASSERT_TRUE(construir(p));
    EXPECT_FALSE(construir(p));
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_notas WHERE id IN ('index', 'relatorio')"), 2);
    // Every file the page store knows lands in exactly one area.
    EXPECT_EQ(p.N("SELECT count(DISTINCT arquivo) FROM atlas_membros"), p.N("SELECT count(*) FROM livro_arquivos"));
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_membros"), p.N("SELECT count(*) FROM livro_arquivos"));
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_notas WHERE tipo = 'area'"), p.N("SELECT count(*) FROM atlas_areas"));
    EXPECT_EQ(p.N("SELECT count(*) FROM (SELECT DISTINCT * FROM atlas_arestas)"), p.N("SELECT count(*) FROM atlas_arestas"));
  }
}

// Two builds of one project from two connection pools at once: the database serialises
// them, and the atlas ends whole at the current version.
TEST(Construir, DuasConstrucoesAoMesmoTempo) {
  Projeto p;
  fixture(p);
  ASSERT_TRUE(construir(p));
  auto pool2 = db::Abrir(p.dados);
  ASSERT_TRUE(pool2);
  auto [esq2, st] = esqueleto::Store::Novo(p.raiz, *pool2);
  ASSERT_TRUE(st);
  auto livro2 = rag::Novo(p.raiz, *pool2, esq2);
  ASSERT_TRUE(livro2);
  auto pedra2 = memoria::Pedra::Novo(*pool2, p.raiz);
  ASSERT_TRUE(pedra2);
  auto a2 = Novo(p.raiz, *pool2, *livro2, *pedra2, esq2);
  ASSERT_TRUE(a2);
  for (int rodada = 0; rodada < 3; ++rodada) {
    p.Escrever("extra.go", "package main\n\nfunc Extra" + std::to_string(rodada) + "() { main() }\n");
    ASSERT_TRUE((*a2)->ForcarConstrucao(p.ctx));
    Resultado<bool> r1, r2;
    std::thread t1([&] { r1 = p.atlas->Construir(p.ctx); });
    std::thread t2([&] { r2 = (*a2)->Construir(p.ctx); });
    t1.join();
    t2.join();
    ASSERT_TRUE(r1) << r1.error().Mensagem();
    ASSERT_TRUE(r2) << r2.error().Mensagem();
    EXPECT_TRUE(*r1 || *r2);
    EXPECT_EQ(p.T("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(p.T("SELECT valor FROM atlas_meta WHERE chave = 'versao'"), versao(p));
    EXPECT_EQ(p.N("SELECT count(*) FROM (SELECT DISTINCT * FROM atlas_arestas)"),
              p.N("SELECT count(*) FROM atlas_arestas"));
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_notas"), p.N("SELECT count(*) FROM atlas_fts"));
    EXPECT_EQ(p.N("SELECT count(*) FROM atlas_notas WHERE tipo = 'area'"), p.N("SELECT count(*) FROM atlas_areas"));
  }
  a2->reset();
  (*pool2)->Fechar();
}

// A build holds its write transaction while it folds the graph and writes the decision
// notes: the memories are read on that transaction, not on a second connection of the
// pool. Sixteen threads building, drawing the map and asking for the status against five
// connections all end, and the atlas they leave has the memory's note.
TEST(Construir, ConstrucoesEMapaConcorrentesComOPoolCheio) {
  Projeto p;
  fixture(p);
  ASSERT_TRUE(construir(p));
  std::atomic<int> erradas{0};
  zelva::teste::EmParalelo("construções, mapa e estado", 16, [&](int i) {
    for (int k = 0; k < 2; ++k) {
      if (i % 4 == 0) {
        if (!p.atlas->ForcarConstrucao(p.ctx) || !p.atlas->Construir(p.ctx)) ++erradas;
      } else if (i % 4 == 1) {
        if (!p.atlas->ObterDadosGrafo(p.ctx, "")) ++erradas;
      } else {
        if (!p.atlas->Estado(p.ctx)) ++erradas;
      }
    }
  });
  EXPECT_EQ(erradas.load(), 0);
  EXPECT_EQ(p.N("SELECT count(*) FROM atlas_notas WHERE id = 'pedra-1234abcd'"), 1);
  EXPECT_EQ(p.T("SELECT valor FROM atlas_meta WHERE chave = 'versao'"), versao(p));
  EXPECT_EQ(p.pool->EmUso(), 0);
}

// A line feed or another control character in a folder or file name stays in the rows
// but never reaches a note's Markdown, where it would split a heading or a wiki link.
TEST(Construir, ControlesNosCaminhosNaoQuebramAsNotas) {
  Projeto p;
  p.Escrever("linha\nquebrada/a.js", "function a() { return b(); }\n");
  p.Escrever("linha\nquebrada/b.js", "function b() { return 1; }\n");
  p.Escrever("tab\tsino\a/c.md", "# C\n\ntexto\n");
  p.Memoria("1234abcd", "linha\nquebrada/a.js");
  ASSERT_TRUE(construir(p));
  EXPECT_GE(p.N("SELECT count(*) FROM atlas_membros WHERE arquivo = 'linha' || char(10) || 'quebrada/a.js'"), 1);
  std::vector<std::string> corpos;
  ASSERT_TRUE(p.pool->Consultar(p.ctx, "SELECT corpo FROM atlas_notas", {},
                                [&](const db::Stmt& l) { corpos.push_back(l.Texto(0)); }));
  ASSERT_FALSE(corpos.empty());
  for (const auto& c : corpos) {
    for (char ch : c) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << c;
    EXPECT_EQ(c.find("[[linha\n"), std::string::npos) << c;
    // Every wiki link opens and closes on one line.
    for (size_t i = c.find("[["); i != std::string::npos; i = c.find("[[", i + 2)) {
      auto fim = c.find("]]", i);
      ASSERT_NE(fim, std::string::npos);
      EXPECT_EQ(c.substr(i, fim - i).find('\n'), std::string::npos) << c;
    }
  }
  EXPECT_EQ(paraMd("a\nb\tc\x7f\x01" "d"), "a\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  EXPECT_EQ(paraMd("ação/日本.go"), "ação/日本.go");
}

// A build over every hostile tree never blocks and maps only the sound files.
TEST(Construir, EntradasHostis) {
  for (const auto& caso : zelva::teste::CasosHostis()) {
    zelva::teste::ArvoreHostil arv(caso.tipo);
    Projeto p;
    auto [esq, st] = esqueleto::Store::Novo(arv.raiz(), p.pool);
    ASSERT_TRUE(st);
    auto l = rag::Novo(arv.raiz(), p.pool, esq);
    ASSERT_TRUE(l);
    auto pd = memoria::Pedra::Novo(p.pool, arv.raiz());
    ASSERT_TRUE(pd);
    auto a = Novo(arv.raiz(), p.pool, *l, *pd, esq);
    ASSERT_TRUE(a);
    zelva::teste::SemTravar(caso.nome, std::chrono::seconds(60), [&] {
      auto r = (*a)->Construir(p.ctx);
      ASSERT_TRUE(r) << caso.nome << ": " << r.error().Mensagem();
      auto e = (*a)->Estado(p.ctx);
      ASSERT_TRUE(e);
      if (caso.tipo != zelva::teste::Hostil::RaizLink && caso.tipo != zelva::teste::Hostil::Ilegivel) {
        EXPECT_EQ(p.N("SELECT count(*) FROM atlas_membros"), 4) << caso.nome;
      }
      auto x = (*a)->ExportarCofre(p.ctx, arv.base() + "/cofre");
      EXPECT_TRUE(x) << caso.nome;
    });
  }
}

}  // namespace
}  // namespace zelva::atlas
