#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "rag/escrita.h"
#include "rag/filtros_interno.h"
#include "rag/paginacao_interno.h"
#include "plataforma/hash.h"
#include "rag/rag.h"
#include "teste/teste.h"
#include "teste/teste_hostil.h"

namespace zelva::rag {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

void escrever(const std::string& raiz, const std::string& rel, const std::string& conteudo) {
  zelva::teste::Escrever(raiz + "/" + rel, conteudo);
}

struct Pagina2 {
  std::string id, caminho, tipo, pai, nome;
  int64_t linha, fim, ativa;
};

class LivroTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::Inicializar(dados_));
    auto p = db::Abrir(dados_);
    ASSERT_TRUE(p) << p.error().Mensagem();
    pool_ = *p;
    livro_ = novo(pool_);
  }
  void TearDown() override {
    livro_.reset();
    pool_.reset();
  }

  std::shared_ptr<Livro> novo(std::shared_ptr<db::Pool> pool) {
    auto [esq, st] = esqueleto::Store::Novo(raiz_, pool);
    EXPECT_TRUE(st);
    auto l = Novo(raiz_, pool, esq);
    EXPECT_TRUE(l) << l.error().Mensagem();
    return l ? *l : nullptr;
  }

  void sync() {
    auto s = livro_->Sincronizar(ctx_);
    ASSERT_TRUE(s) << s.error().Mensagem();
  }

  int64_t n(const std::string& sql, std::vector<db::Arg> args = {}) {
    int64_t v = -1;
    auto s = pool_->Consultar(ctx_, sql, args, [&](const db::Stmt& l) { v = l.Int64(0); });
    EXPECT_TRUE(s) << s.error().Mensagem();
    return v;
  }
  std::vector<std::string> col(const std::string& sql, std::vector<db::Arg> args = {}) {
    std::vector<std::string> v;
    auto s = pool_->Consultar(ctx_, sql, args, [&](const db::Stmt& l) { v.push_back(l.Texto(0)); });
    EXPECT_TRUE(s) << s.error().Mensagem();
    return v;
  }
  std::vector<Pagina2> paginas(const std::string& caminho, bool soAtivas = true) {
    std::vector<Pagina2> v;
    auto s = pool_->Consultar(
        ctx_,
        std::string("SELECT id, caminho, tipo, pai, nome, linha, fim, ativa FROM livro_paginas WHERE caminho = ?") +
            (soAtivas ? " AND ativa = 1" : "") + " ORDER BY linha, id",
        {caminho}, [&](const db::Stmt& l) {
          v.push_back({l.Texto(0), l.Texto(1), l.Texto(2), l.Texto(3), l.Texto(4), l.Int64(5), l.Int64(6), l.Int64(7)});
        });
    EXPECT_TRUE(s);
    return v;
  }
  std::map<std::string, std::string> idsPorNome(const std::string& caminho) {
    std::map<std::string, std::string> m;
    for (auto& p : paginas(caminho)) m[p.nome] = p.id;
    return m;
  }
  // Every write to the page tables bumps a counter, so a test can tell "nothing written".
  void contarEscritas() {
    ASSERT_TRUE(pool_->Script(ctx_, R"(
      CREATE TABLE escritas (n INTEGER);
      INSERT INTO escritas VALUES (0);
      CREATE TRIGGER e1 AFTER INSERT ON livro_paginas BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e2 AFTER UPDATE ON livro_paginas BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e3 AFTER INSERT ON livro_arquivos BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e4 AFTER UPDATE ON livro_arquivos BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e5 AFTER DELETE ON livro_arquivos BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e6 AFTER INSERT ON livro_termos BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e7 AFTER DELETE ON livro_termos BEGIN UPDATE escritas SET n = n + 1; END;
      CREATE TRIGGER e8 AFTER INSERT ON livro_imports BEGIN UPDATE escritas SET n = n + 1; END;
    )"));
  }
  int64_t escritas() { return n("SELECT n FROM escritas"); }
  // Term, reference and full-text rows belong to active pages only, and every active
  // page has exactly one full-text row under its own rowid.
  void conferirInvariantes() {
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_termos t JOIN livro_paginas p ON p.id = t.pagina WHERE p.ativa = 0"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_refs r JOIN livro_paginas p ON p.id = r.pagina WHERE p.ativa = 0"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts"), n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1"));
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts f JOIN livro_paginas p ON p.rowid = f.rowid WHERE p.ativa = 1"),
              n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1"));
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_imports WHERE caminho NOT IN (SELECT caminho FROM livro_arquivos)"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1 AND caminho NOT IN "
                "(SELECT caminho FROM livro_arquivos)"),
              0);
  }

  Contexto ctx_ = Contexto::Fundo();
  // The folders go after the pool and the book that use them.
  zelva::teste::PastaTemp pastaRaiz_{"livro"}, pastaDados_{"livro"};
  std::string raiz_ = pastaRaiz_.str(), dados_ = pastaDados_.str();
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<Livro> livro_;
};

const char* kPy =
    "class Loja:\n"
    "    def abrir(self):\n"
    "        return carregar()\n"
    "\n"
    "    def fechar(self):\n"
    "        pass\n"
    "\n"
    "\n"
    "def solta():\n"
    "    return 1\n";

TEST_F(LivroTest, RaizTemDeSerAbsoluta) {
  auto [esq, st] = esqueleto::Store::Novo(raiz_, pool_);
  auto r = Novo("projects/app", pool_, esq);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "raiz \"projects/app\" tem de ser absoluta");
  auto v = Novo("", pool_, esq);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Mensagem(), "raiz \"\" tem de ser absoluta");
  EXPECT_FALSE(Novo(raiz_, pool_, nullptr));
}

TEST_F(LivroTest, CriaAsOitoTabelasEOFts) {
  auto nomes = col("SELECT name FROM sqlite_master WHERE type = 'table' AND (name LIKE 'livro%' OR name LIKE "
                   "'manutencao%') AND name NOT LIKE 'livro_fts_%' ORDER BY name");
  EXPECT_THAT(nomes, ElementsAre("livro_arquivos", "livro_citacoes", "livro_fts", "livro_imports", "livro_paginas",
                                 "livro_refs", "livro_termos", "manutencao_ciclos"));
  auto idx = col("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'livro%' ORDER BY name");
  EXPECT_THAT(idx, ElementsAre("livro_imports_destino", "livro_paginas_caminho", "livro_paginas_nome",
                               "livro_refs_pagina", "livro_refs_valor", "livro_termos_pagina", "livro_termos_termo"));
  // porter stemming and diacritics folding
  ASSERT_TRUE(pool_->Exec(ctx_, "INSERT INTO livro_fts (rowid, nome, titulo, corpo) VALUES (1, 'a', 'b', 'running ação')"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts WHERE livro_fts MATCH 'run'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts WHERE livro_fts MATCH 'acao'"), 1);
  // a second store on the same database finds its tables there
  EXPECT_NE(novo(pool_), nullptr);
}

TEST_F(LivroTest, PaginaOQueDeveEPulaOResto) {
  escrever(raiz_, "app/loja.py", kPy);
  escrever(raiz_, "README.md", "Intro.\n\n## Uso\nrode make\n");
  escrever(raiz_, "Makefile", "all:\n\tgo build\n");
  escrever(raiz_, "deploy/app.service", "[Unit]\nDescription=x\n");
  escrever(raiz_, "docs/.wip/notes.md", "# oculto\n");
  escrever(raiz_, "config/secrets.yml", "a: 1\n");
  escrever(raiz_, "testdata/sample.json", "{}\n");
  escrever(raiz_, ".eslintrc.js", "module.exports = {}\n");
  escrever(raiz_, "vazio.py", "");
  escrever(raiz_, "grande.txt", std::string(300 * 1024, 'x'));
  escrever(raiz_, "chave.txt", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n");
  escrever(raiz_, "cred.py", "K = 'sk-abcdefghijklmnopqrstuvwxyz'\n");
  escrever(raiz_, "node_modules/x/a.md", "# dep\n");
  escrever(raiz_, "gerado/a.md", "# gerado\n");
  escrever(raiz_, ".gitignore", "gerado/\n");
  escrever(raiz_, "foto.png", "\x89PNG");
  sync();
  EXPECT_THAT(col("SELECT caminho FROM livro_arquivos ORDER BY caminho"),
              ElementsAre("Makefile", "README.md", "app/loja.py", "deploy/app.service", "vazio.py"));
  auto py = paginas("app/loja.py");
  ASSERT_EQ(py.size(), 4u);
  EXPECT_EQ(py[0].nome, "Loja");
  EXPECT_EQ(py[1].nome, "abrir");
  EXPECT_EQ(py[1].pai, "Loja");
  EXPECT_EQ(py[1].tipo, "metodo");
  EXPECT_EQ(py[3].nome, "solta");
  EXPECT_EQ(py[3].tipo, "funcao");
  EXPECT_TRUE(paginas("vazio.py").empty());
  auto md = paginas("README.md");
  ASSERT_EQ(md.size(), 2u);
  EXPECT_EQ(md[0].nome, "(início)");
  EXPECT_EQ(md[1].nome, "Uso");
  auto mk = paginas("Makefile");
  ASSERT_EQ(mk.size(), 1u);
  EXPECT_EQ(mk[0].nome, "Makefile#1");
  EXPECT_EQ(mk[0].tipo, "bloco");
  // the stored hash is the content's SHA-256
  EXPECT_EQ(col("SELECT sha FROM livro_arquivos WHERE caminho = 'Makefile'")[0], Sha256Hex("all:\n\tgo build\n"));
  // folders, terms and references
  EXPECT_EQ(col("SELECT DISTINCT pasta FROM livro_paginas WHERE caminho = 'app/loja.py'")[0], "app/");
  EXPECT_EQ(col("SELECT DISTINCT pasta FROM livro_paginas WHERE caminho = 'README.md'")[0], "./");
  EXPECT_EQ(n("SELECT peso FROM livro_termos WHERE termo = 'abrir' AND pagina = ?", {py[1].id}), 3);
  EXPECT_EQ(n("SELECT peso FROM livro_termos WHERE termo = 'app' AND pagina = ?", {py[1].id}), 1);
  EXPECT_THAT(col("SELECT valor FROM livro_refs WHERE pagina = ? AND tipo = 'chama'", {py[1].id}),
              ElementsAre("carregar"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts WHERE livro_fts MATCH 'carregar'"), 2);  // the class and the method
  conferirInvariantes();
}

TEST_F(LivroTest, SegundaSincronizacaoSemMudancaNaoEscreve) {
  escrever(raiz_, "a.py", kPy);
  escrever(raiz_, "b.md", "# T\nx\n");
  sync();
  contarEscritas();
  sync();
  EXPECT_EQ(escritas(), 0);
  escrever(raiz_, "b.md", "# T\ny\n");
  sync();
  EXPECT_GT(escritas(), 0);
}

TEST_F(LivroTest, EditarUmaFuncaoMantemAsOutras) {
  escrever(raiz_, "pkg/m.py", kPy);
  escrever(raiz_, "pkg/util.py", "def u():\n    pass\n");
  escrever(raiz_, "pkg/outro.py", "def o():\n    pass\n");
  std::string antes = std::string("from .util import u\n") + kPy;
  escrever(raiz_, "pkg/m.py", antes);
  sync();
  auto ids = idsPorNome("pkg/m.py");
  EXPECT_THAT(col("SELECT destino FROM livro_imports WHERE caminho = 'pkg/m.py'"), ElementsAre("pkg/util.py"));

  // move everything down and change one method's body
  std::string depois = std::string("from .outro import o\n\n\n") + kPy;
  depois.replace(depois.find("pass"), 4, "return 2");
  escrever(raiz_, "pkg/m.py", depois);
  sync();
  auto novos = idsPorNome("pkg/m.py");
  EXPECT_EQ(novos["abrir"], ids["abrir"]);  // moved, unchanged
  EXPECT_EQ(novos["solta"], ids["solta"]);
  EXPECT_NE(novos["fechar"], ids["fechar"]);
  EXPECT_NE(novos["Loja"], ids["Loja"]);  // the class page covers the changed method
  EXPECT_EQ(n("SELECT ativa FROM livro_paginas WHERE id = ?", {ids["fechar"]}), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_termos WHERE pagina = ?", {ids["fechar"]}), 0);
  EXPECT_THAT(col("SELECT destino FROM livro_imports WHERE caminho = 'pkg/m.py'"), ElementsAre("pkg/outro.py"));
  auto abrir = paginas("pkg/m.py");
  EXPECT_EQ(abrir[1].linha, 5);  // the moved page took its new lines

  // back to the first content: the old ids come back active (upsert on the old rows)
  escrever(raiz_, "pkg/m.py", antes);
  sync();
  EXPECT_EQ(idsPorNome("pkg/m.py"), ids);
  conferirInvariantes();
}

TEST_F(LivroTest, PaginasIguaisGanhamContadores) {
  std::string md = "# X\nigual\n# X\nigual";  // no final line end: both bodies equal
  escrever(raiz_, "d.md", md);
  sync();
  auto ps = paginas("d.md");
  ASSERT_EQ(ps.size(), 2u);
  auto h = Sha256Hex("# X\nigual");
  // Pinned: h=$(printf '# X\nigual' | sha256sum | cut -c1-64);
  //   printf 'd.md|secao||X|0|%s' $h | sha256sum | cut -c1-10   (and |1| for the second)
  EXPECT_EQ(h, "9114706f46044b98b037190cbdb1e3bbdc37bc0d14638521aec85b2496cd3bd3");
  EXPECT_EQ(ps[0].id, "pg-50c4aa7801");
  EXPECT_EQ(ps[1].id, "pg-e6513cebd8");
  escrever(raiz_, "d.md", "# X\nmudou\n# X\nigual");
  sync();
  auto ps2 = paginas("d.md");
  ASSERT_EQ(ps2.size(), 2u);
  EXPECT_EQ(ps2[1].id, ps[0].id);  // the unchanged one now has counter 0
  EXPECT_NE(ps2[0].id, ps[1].id);
  EXPECT_EQ(n("SELECT ativa FROM livro_paginas WHERE id = ?", {ps[1].id}), 0);
  conferirInvariantes();
}

TEST_F(LivroTest, ArquivosQueSomem) {
  escrever(raiz_, "a.md", "# A\ncorpo com palavra\n");
  escrever(raiz_, "b.txt", "b\n");
  escrever(raiz_, "c.py", "def c():\n    return 1\n");
  escrever(raiz_, "d.py", "def d():\n    return 1\n");
  sync();
  auto a = paginas("a.md");
  ASSERT_EQ(a.size(), 1u);
  fs::remove(fs::path(raiz_) / "a.md");
  // grows past the text limit; gains a private key; moves under a hidden folder
  escrever(raiz_, "b.txt", std::string(kMaxBytesTexto + 1, 'b'));
  escrever(raiz_, "c.py", "def c():\n    return 1\n# -----BEGIN EC PRIVATE KEY-----\n");
  fs::create_directories(fs::path(raiz_) / ".x");
  fs::rename(fs::path(raiz_) / "d.py", fs::path(raiz_) / ".x/d.py");
  sync();
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_arquivos"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_paginas"), 4);  // rows stay, inactive
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_termos"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts WHERE livro_fts MATCH 'palavra'"), 0);
  conferirInvariantes();
}

TEST_F(LivroTest, GoComModuloImportsESintaxeQuebrada) {
  escrever(raiz_, "go.mod", "module example.com/app\n\ngo 1.19\n");
  escrever(raiz_, "internal/db/db.go", "package db\n\nfunc Abrir() {}\n");
  std::string main =
      "package main\n\nimport (\n\t\"fmt\"\n\t\"example.com/app/internal/db\"\n\tw \"example.com/app/web\"\n\t"
      "\"example.com/app\"\n)\n\ntype S struct{}\n\nfunc (s *S) Run() {\n\tfmt.Println(db.Abrir())\n}\n\n"
      "func (s *S) Stop() {}\n";
  escrever(raiz_, "main.go", main);
  sync();
  EXPECT_EQ(livro_->Modulo(), "example.com/app");
  EXPECT_THAT(col("SELECT destino FROM livro_imports WHERE caminho = 'main.go'"),
              ElementsAre("internal/db/", "web/"));
  auto ids = idsPorNome("main.go");
  ASSERT_EQ(ids.size(), 3u);
  auto ps = paginas("main.go");
  EXPECT_EQ(ps[1].pai, "S");
  EXPECT_THAT(col("SELECT valor FROM livro_refs WHERE pagina = ? ORDER BY rowid", {ids["Run"]}),
              ElementsAre("Println", "Abrir"));

  escrever(raiz_, "main.go", main + "\nfunc quebrado( {\n");
  sync();
  EXPECT_TRUE(paginas("main.go").empty());
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_arquivos WHERE caminho = 'main.go'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_imports WHERE caminho = 'main.go'"), 0);
  escrever(raiz_, "main.go", main);
  sync();
  EXPECT_EQ(idsPorNome("main.go"), ids);
  // a go.mod without any line end leaves the module path as it was
  escrever(raiz_, "go.mod", "module outro.com/x");
  sync();
  EXPECT_EQ(livro_->Modulo(), "example.com/app");
  conferirInvariantes();
}

TEST_F(LivroTest, ImportsRelativosPythonEJs) {
  escrever(raiz_, "pkg/__init__.py", "");
  escrever(raiz_, "pkg/sub/util.py", "def u():\n    pass\n");
  escrever(raiz_, "a/b.py", "def z():\n    pass\n");
  escrever(raiz_, "pkg/sub/m.py", "from .util import x\nfrom .. import y\nfrom ...a.b import z\nfrom .nada import q\n");
  escrever(raiz_, "web/src/lib/util.ts", "export function f() {}\n");
  escrever(raiz_, "web/x/index.js", "module.exports = 1\n");
  escrever(raiz_, "web/src/app.ts", "import x from './lib/util'\nconst y = require('../x')\nimport 'react'\n");
  EXPECT_THAT(livro_->importsDe("pkg/sub/m.py", "from .util import x\nfrom .. import y\nfrom ...a.b import z\n"),
              ElementsAre("pkg/sub/util.py", "pkg/__init__.py", "a/b.py"));
  EXPECT_THAT(livro_->importsDe("web/src/app.ts", "import x from './lib/util'\nconst y = require('../x')\nimport 'react'\n"),
              ElementsAre("web/src/lib/util.ts", "web/x/index.js"));
  EXPECT_EQ(livro_->resolverRelativo(".", "../fora"), "");
  EXPECT_EQ(livro_->resolverRelativo("web", "x"), "web/x/index.js");
  EXPECT_EQ(livro_->resolverRelativo("web", "./nada"), "");
  // a file importing its own folder's init gives nothing for that destination
  EXPECT_TRUE(livro_->importsDe("x.go", "import \"example.com/app/y\"").empty());  // no module yet
}

TEST_F(LivroTest, LerArquivoFicaNaRaiz) {
  escrever(raiz_, "a.txt", "oi");
  EXPECT_EQ(livro_->lerArquivo("a.txt").value_or("?"), "oi");
  EXPECT_EQ(livro_->lerArquivo("x/../a.txt").value_or("?"), "oi");
  EXPECT_FALSE(livro_->lerArquivo("../a.txt"));
  EXPECT_FALSE(livro_->lerArquivo("/etc/passwd"));
  EXPECT_FALSE(livro_->lerArquivo("nada.txt"));
  EXPECT_FALSE(livro_->lerArquivo("."));
  auto g = livro_->lerArquivo("a.txt", 1);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().EhGrandeDemais());
  ::mkfifo((raiz_ + "/fila.txt").c_str(), 0600);
  EXPECT_FALSE(livro_->lerArquivo("fila.txt"));  // refused at once, never blocks
}

TEST_F(LivroTest, EntradaRuimNaoQuebra) {
  escrever(raiz_, "bin.txt", std::string("\xff\xfe\x00\x01 t\xc3\x28xt\n\xe2\x82", 14));
  escrever(raiz_, "longa.txt", std::string(200000, 'a') + "\n" + std::string(50000, '\xe9'));
  escrever(raiz_, "long.md", std::string(100000, '#') + " x\n" + std::string(100000, ' ') + "\n");
  std::string md;
  for (int i = 0; i < 3000; ++i) md += "# h" + std::to_string(i) + "\ntexto\n";
  escrever(raiz_, "muitos.md", md);
  escrever(raiz_, "sem.md", "só texto\nsem títulos\n");
  escrever(raiz_, "ruim.py", std::string("def f(\xff):\n    return '\xc3'\n"));
  fs::create_symlink("/etc/passwd", fs::path(raiz_) / "link.txt");
  sync();
  EXPECT_EQ(paginas("muitos.md").size(), 3000u);
  EXPECT_EQ(paginas("sem.md").size(), 1u);
  EXPECT_EQ(paginas("longa.txt").size(), 1u);
  EXPECT_EQ(paginas("bin.txt").size(), 1u);
  EXPECT_TRUE(paginas("link.txt").empty());
  conferirInvariantes();
}

// Every hostile entry, as code and text files, as go.mod and .gitignore, and as the
// root itself: the synchronisation never blocks and pages exactly the sound files.
TEST_F(LivroTest, EntradasHostis) {
  for (const auto& caso : teste::CasosHostis()) {
    teste::ArvoreHostil arv(caso.tipo);
    auto [esq, st] = esqueleto::Store::Novo(arv.raiz(), pool_);
    ASSERT_TRUE(st);
    auto l = Novo(arv.raiz(), pool_, esq);
    ASSERT_TRUE(l);
    teste::SemTravar(caso.nome, std::chrono::seconds(30), [&] {
      auto s = (*l)->Sincronizar(ctx_);
      ASSERT_TRUE(s) << caso.nome << ": " << s.error().Mensagem();
      std::vector<std::string> arquivos;
      ASSERT_TRUE(pool_->Consultar(ctx_, "SELECT caminho FROM livro_arquivos ORDER BY caminho", {},
                                   [&](const db::Stmt& r) { arquivos.push_back(r.Texto(0)); }));
      if (caso.tipo == teste::Hostil::RaizLink) {
        EXPECT_TRUE(arquivos.empty()) << caso.nome;  // as the outline store: not entered
      } else if (caso.tipo != teste::Hostil::Ilegivel) {
        EXPECT_THAT(arquivos, ElementsAre("a.go", "guia.md", "pkg/b.go", "sub/c.py")) << caso.nome;
        EXPECT_EQ((*l)->Modulo(), "") << caso.nome;
      }
      for (const auto& n : teste::NomesHostis()) {
        if (caso.tipo == teste::Hostil::Ilegivel || caso.tipo == teste::Hostil::RaizLink) break;
        EXPECT_FALSE((*l)->lerArquivo(n)) << caso.nome << " " << n;
      }
    });
  }
}

TEST_F(LivroTest, ArquivoQueMudaDuranteALeitura) {
  const std::string a = std::string(kPy);
  const std::string b = std::string("\n\n") + kPy + "def outra():\n    return 3\n";
  escrever(raiz_, "m.py", a);
  escrever(raiz_, "n.md", "# a\n");
  std::atomic<bool> parar{false};
  std::thread mexer([&] {
    for (int i = 0; !parar; ++i) {
      escrever(raiz_, "m.py", i % 2 ? a : b);
      escrever(raiz_, "n.md", i % 2 ? "# a\n" : "# b\nmais\n");
      if (i % 3 == 0) fs::remove(fs::path(raiz_) / "n.md");
    }
  });
  for (int i = 0; i < 15; ++i) {
    auto s = livro_->Sincronizar(ctx_);
    EXPECT_TRUE(s) << s.error().Mensagem();
  }
  parar = true;
  mexer.join();
  escrever(raiz_, "m.py", b);
  escrever(raiz_, "n.md", "# b\nmais\n");
  sync();
  // every active page holds exactly what its lines hold now
  auto conteudo = livro_->lerArquivo("m.py");
  ASSERT_TRUE(conteudo);
  auto linhas = linhasDe(*conteudo);
  int ativas = 0;
  auto s = pool_->Consultar(ctx_, "SELECT linha, fim, hash FROM livro_paginas WHERE ativa = 1 AND caminho = 'm.py'", {},
                            [&](const db::Stmt& l) {
                              ++ativas;
                              EXPECT_EQ(Sha256Hex(normalizarFaixa(linhas, l.Int64(0), l.Int64(1))), l.Texto(2));
                            });
  ASSERT_TRUE(s);
  EXPECT_EQ(ativas, 5);
  EXPECT_EQ(paginas("n.md").size(), 1u);
  conferirInvariantes();
}

TEST_F(LivroTest, MilharesDeArquivos) {
  for (int i = 0; i < 1500; ++i)
    escrever(raiz_, "d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt", "arquivo " + std::to_string(i) + "\n");
  sync();
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_arquivos"), 1500);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1"), 1500);
}

TEST_F(LivroTest, CancelarDuranteOPasseio) {
  escrever(raiz_, "a.md", "# a\n");
  auto [c, cancelar] = ctx_.ComCancelamento();
  cancelar();
  auto s = livro_->Sincronizar(c);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().EhCancelado()) << s.error().Mensagem();
}

TEST_F(LivroTest, DuasSincronizacoesAoMesmoTempo) {
  for (int i = 0; i < 60; ++i) {
    escrever(raiz_, "m" + std::to_string(i) + ".py", "def f" + std::to_string(i) + "():\n    return g()\n");
    escrever(raiz_, "t" + std::to_string(i) + ".md", "# T" + std::to_string(i) + "\nx\n## B\ny\n");
  }
  // a second pool on the same file: another process, as far as SQLite can tell
  auto outroPool = db::Abrir(dados_);
  ASSERT_TRUE(outroPool);
  auto outro = novo(*outroPool);
  for (int rodada = 0; rodada < 3; ++rodada) {
    if (rodada == 1)
      for (int i = 0; i < 60; i += 2) escrever(raiz_, "t" + std::to_string(i) + ".md", "# T\nmudou\n");
    if (rodada == 2)
      for (int i = 0; i < 60; i += 3) fs::remove(fs::path(raiz_) / ("m" + std::to_string(i) + ".py"));
    Status s1, s2, s3;
    std::thread a([&] { s1 = livro_->Sincronizar(ctx_); });
    std::thread b([&] { s2 = outro->Sincronizar(ctx_); });
    std::thread c([&] { s3 = livro_->Sincronizar(ctx_); });  // waits for the first on the same store
    a.join();
    b.join();
    c.join();
    ASSERT_TRUE(s1) << s1.error().Mensagem();
    ASSERT_TRUE(s2) << s2.error().Mensagem();
    ASSERT_TRUE(s3) << s3.error().Mensagem();
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_arquivos"), 100);
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1"), 40 + 30 * 2 + 30 * 1);
  conferirInvariantes();
}

// Every page-store row with its rowid (the full-text rows through the table itself).
std::vector<std::string> despejo(db::Pool& pool) {
  std::vector<std::string> v;
  for (const char* sql : {"SELECT rowid, * FROM livro_arquivos ORDER BY rowid",
                          "SELECT rowid, * FROM livro_paginas ORDER BY rowid",
                          "SELECT rowid, * FROM livro_termos ORDER BY rowid", "SELECT rowid, * FROM livro_refs ORDER BY rowid",
                          "SELECT rowid, * FROM livro_imports ORDER BY rowid",
                          "SELECT rowid, nome, titulo, corpo FROM livro_fts ORDER BY rowid"}) {
    auto s = pool.Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) {
      std::string linha = sql;
      for (int i = 0; i < l.Colunas(); ++i) linha += "|" + std::string(l.Texto(i));
      v.push_back(std::move(linha));
    });
    EXPECT_TRUE(s) << s.error().Mensagem();
  }
  return v;
}

// A run of rewrites in one transaction (the full-text rows go in at its end) stores what
// the same rewrites store one transaction each, even when a file comes back in the run
// and a page of its first rewrite returns in its last.
TEST_F(LivroTest, UmaCorridaGuardaOQueTransacoesSeparadasGuardam) {
  auto pag = [](const char* nome, const char* corpo, int linha) {
    return novaPagina{"secao", "", nome, std::string(nome) + " — " + corpo, linha, linha + 1, corpo};
  };
  std::vector<regravacao> gs = {
      prepararRegravacao("a.md", "h1", {pag("A", "alfa bravo", 1), pag("B", "beta", 3)}, {"b.md"}, false),
      prepararRegravacao("b.md", "h2", {pag("C", "gama Salvar()", 1)}, {}, false),
      prepararRegravacao("a.md", "h3", {pag("B", "delta", 1)}, {}, false),
      prepararRegravacao("c.md", "h4", {pag("D", "eco", 1)}, {}, false),
      prepararRegravacao("a.md", "h5", {pag("A", "alfa bravo", 1), pag("E", "foxtrot", 4)}, {}, false),
      prepararRegravacao("c.md", "", {}, {}, true),
  };
  std::vector<const regravacao*> lote;
  for (const auto& g : gs) lote.push_back(&g);
  ASSERT_TRUE(livro_->escrever(ctx_, lote));

  zelva::teste::PastaTemp outros{"livro"};
  ASSERT_TRUE(db::Inicializar(outros.str()));
  auto p = db::Abrir(outros.str());
  ASSERT_TRUE(p);
  auto separado = novo(*p);
  for (const auto& g : gs) ASSERT_TRUE(separado->escrever(ctx_, {&g}));

  auto umaCorrida = despejo(*pool_);
  EXPECT_EQ(umaCorrida, despejo(**p));
  EXPECT_GT(umaCorrida.size(), 10u);
  for (auto [palavra, paginas] : {std::pair{"alfa", 1}, {"foxtrot", 1}, {"gama", 1}, {"beta", 0}, {"delta", 0},
                                  {"eco", 0}})
    EXPECT_EQ(n("SELECT COUNT(*) FROM livro_fts WHERE livro_fts MATCH ?", {palavra}), paginas) << palavra;
  EXPECT_EQ(n("SELECT COUNT(*) FROM livro_paginas WHERE ativa = 1"), 3);
  conferirInvariantes();
}

}  // namespace
}  // namespace zelva::rag
