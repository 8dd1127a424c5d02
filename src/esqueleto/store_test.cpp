/*
 * Tests for Store, which walks a project root, outlines each source file's symbols and caches each
 * outline in the esqueleto_cache table. Each test gets a new project folder and database under a
 * temporary folder. It then calls Arquivos or LinhasDefinicao and checks the returned files, the
 * exact error messages, the Processados count of extractions and the cache rows. SetUp must open
 * or create the database before it builds the store, and TearDown drops the store before the pool.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/hash.h"
#include "teste/teste.h"
#include "teste/teste_hostil.h"

namespace zelva::esqueleto {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = base_ + "/proj";
    fs::create_directories(raiz_);
    // Abrir fails on a folder that holds no database yet, so the first run calls Inicializar and
    // opens again; if either step fails, the test stops before a store is built.
    auto p = db::Abrir(base_ + "/dados");
    if (!p) {
      ASSERT_TRUE(db::Inicializar(base_ + "/dados"));
      p = db::Abrir(base_ + "/dados");
    }
    ASSERT_TRUE(p) << p.error().Mensagem();
    pool_ = *p;
    auto [s, st] = Store::Novo(raiz_, pool_);
    ASSERT_TRUE(st) << st.error().Mensagem();
    store_ = s;
  }
  void TearDown() override {
    // The store was built over pool_, so it is released first; both go before the members that
    // hold the folder's path.
    store_.reset();
    pool_.reset();
  }
  void escrever(const std::string& rel, const std::string& conteudo) { teste::Escrever(raiz_ + "/" + rel, conteudo); }
  // Rows come back sorted by path so tests can compare them with a sorted literal; a failed query
  // is reported through EXPECT and returns whatever rows were read.
  std::vector<std::string> linhasCache() {
    std::vector<std::string> r;
    EXPECT_TRUE(pool_->Consultar(Contexto::Fundo(), "SELECT caminho FROM esqueleto_cache ORDER BY caminho", {},
                                 [&](const db::Stmt& l) { r.push_back(l.Texto(0)); }));
    return r;
  }
  // An error result gives an empty list, so comparing it with an expected non-empty list fails the
  // test instead of dereferencing the error.
  std::vector<std::string> caminhos(const Resultado<std::vector<Arquivo>>& as) {
    std::vector<std::string> r;
    if (as)
      for (const auto& a : *as) r.push_back(a.Caminho);
    return r;
  }
  Resultado<std::vector<Arquivo>> listar(std::string_view p) { return store_->Arquivos(Contexto::Fundo(), p); }

  // The folder goes after the store and the pool that use it.
  teste::PastaTemp pasta_{"esq_store"};
  // Members are initialised in declaration order, so pasta_ exists before base_ reads its path.
  std::string base_ = pasta_.str(), raiz_;
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<Store> store_;
};

// A relative root is refused up front: no store is returned, only the error.
TEST_F(StoreTest, RaizRelativa) {
  auto [s, st] = Store::Novo("proj/x", pool_);
  EXPECT_EQ(s, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Mensagem(), "raiz \"proj/x\" tem de ser absoluta");
}

// The walk keeps only languages that have outlines, skips node_modules and hidden folders, and
// sorts by path; leia.md, x.js and y.py are therefore absent.
TEST_F(StoreTest, ListagemCacheEPoda) {
  escrever("a.py", "def f():\n    pass\n");
  escrever("src/b.ts", "export function g() {}\n");
  escrever("src/leia.md", "texto\n");
  escrever("node_modules/x.js", "function h() {}\n");
  escrever(".oculta/y.py", "def y(): pass\n");
  escrever("lib.rs", "fn r() {}\n");

  auto as = listar("");
  ASSERT_TRUE(as) << as.error().Mensagem();
  EXPECT_EQ(caminhos(as), (std::vector<std::string>{"a.py", "lib.rs", "src/b.ts"}));
  EXPECT_EQ(store_->Processados(), 3);
  const Arquivo& a = (*as)[0];
  // "def f():\n" and "    pass\n" are 9 bytes each, giving 18.
  EXPECT_EQ(a.Bytes, 18);
  // printf 'def f():\n    pass\n' | sha256sum
  EXPECT_EQ(a.SHA, "16797664978a811647328d92f3a3ca9a3b3a4712db9abc1bd63416b30aca4fe0");
  ASSERT_EQ(a.Simbolos.size(), 1u);
  EXPECT_EQ(linhasCache(), (std::vector<std::string>{"a.py", "lib.rs", "src/b.ts"}));

  // Unchanged content is served from the table.
  auto de_novo = listar(".");
  ASSERT_TRUE(de_novo);
  // Processados stays at 3, so "." reuses every cached outline, and the result equals the first
  // listing.
  EXPECT_EQ(store_->Processados(), 3);
  EXPECT_EQ(*de_novo, *as);

  // A change re-extracts that file only.
  escrever("a.py", "def f():\n    pass\ndef g():\n    pass\n");
  auto mudou = listar("");
  ASSERT_TRUE(mudou);
  // Only a.py was rewritten, so the count goes from 3 to 4, and the cached sha256 follows the new
  // content.
  EXPECT_EQ(store_->Processados(), 4);
  EXPECT_EQ((*mudou)[0].Simbolos.size(), 2u);
  std::string sha;
  ASSERT_TRUE(pool_->Consultar(Contexto::Fundo(), "SELECT sha256 FROM esqueleto_cache WHERE caminho = 'a.py'", {},
                               [&](const db::Stmt& l) { sha = l.Texto(0); }));
  EXPECT_EQ(sha, (*mudou)[0].SHA);

  // A subfolder listing never prunes; blanks list the whole project without pruning.
  fs::remove(fs::path(raiz_) / "lib.rs");
  // After lib.rs is removed, the "src" listing and the blank listing both keep its row; only the
  // later "" listing drops it.
  ASSERT_TRUE(listar("src"));
  EXPECT_EQ(linhasCache().size(), 3u);
  auto branco = listar("  ");
  ASSERT_TRUE(branco);
  EXPECT_EQ(branco->size(), 2u);
  EXPECT_EQ(linhasCache().size(), 3u);
  ASSERT_TRUE(listar(""));
  EXPECT_EQ(linhasCache(), (std::vector<std::string>{"a.py", "src/b.ts"}));
}

// Every refused path must fail with an error for which EhCaminhoInvalido holds, whatever the
// reason.
TEST_F(StoreTest, CaminhosRecusados) {
  escrever("a.py", "x = 1\n");
  escrever("leia.txt", "x\n");
  fs::create_directories(base_ + "/fora");
  std::ofstream(base_ + "/fora/s.py") << "def s(): pass\n";
  fs::create_directory_symlink(base_ + "/fora", fs::path(raiz_) / "saida");
  // The two links point at each other, so resolving either one never reaches a file; the table
  // expects "não existe" for it.
  fs::create_symlink("laco2.py", fs::path(raiz_) / "laco1.py");
  fs::create_symlink("laco1.py", fs::path(raiz_) / "laco2.py");
  struct Caso {
    const char* caminho;
    const char* msg;
  } casos[] = {
      {"/etc/passwd", "caminho \"/etc/passwd\": use caminho relativo dentro da raiz do projeto"},
      {"../fora/s.py", "caminho \"../fora/s.py\": use caminho relativo dentro da raiz do projeto"},
      {"x/../../a.py", "caminho \"x/../../a.py\": use caminho relativo dentro da raiz do projeto"},
      {" /a.py ", "caminho \"/a.py\": use caminho relativo dentro da raiz do projeto"},
      {"nada.py", "\"nada.py\" não existe"},
      {"laco1.py", "\"laco1.py\" não existe"},
      {"saida", "caminho \"saida\" sai da raiz do projeto"},
      {"saida/s.py", "caminho \"saida/s.py\" sai da raiz do projeto"},
      {"leia.txt", "\"leia.txt\": linguagem sem esqueleto (go, py, js, ts, tsx, php)"},
  };
  for (const auto& c : casos) {
    auto r = listar(c.caminho);
    ASSERT_FALSE(r) << c.caminho;
    EXPECT_EQ(r.error().Mensagem(), c.msg);
    EXPECT_TRUE(r.error().EhCaminhoInvalido()) << c.caminho;
  }
  // Links inside a walk are skipped, loops included.
  EXPECT_EQ(caminhos(listar("")), (std::vector<std::string>{"a.py"}));
}

// A file link inside the root is outlined under the link's own name, but a folder link gives an
// empty listing, and the full walk reports only the real path.
TEST_F(StoreTest, LinksDentroDaRaiz) {
  escrever("src/a.py", "def f(): pass\n");
  fs::create_symlink("src/a.py", fs::path(raiz_) / "atalho.py");
  fs::create_directory_symlink(fs::path(raiz_) / "src", fs::path(raiz_) / "espelho");
  auto a = listar("atalho.py");
  ASSERT_TRUE(a) << a.error().Mensagem();
  EXPECT_EQ(caminhos(a), (std::vector<std::string>{"atalho.py"}));
  EXPECT_EQ((*a)[0].Simbolos.size(), 1u);
  // A folder reached through a link: the walk does not follow it.
  auto e = listar("espelho");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
  EXPECT_EQ(caminhos(listar("")), (std::vector<std::string>{"src/a.py"}));
}

// The second store's root is a link, so its walk yields nothing; that empty full listing also
// prunes the a.py row written through the first store, since both stores share the pool's table.
TEST_F(StoreTest, RaizQueEhLink) {
  escrever("a.py", "def f(): pass\n");
  ASSERT_TRUE(listar(""));
  EXPECT_EQ(linhasCache().size(), 1u);
  fs::create_directory_symlink(raiz_, base_ + "/atalho");
  auto [s, st] = Store::Novo(base_ + "/atalho", pool_);
  ASSERT_TRUE(st);
  auto r = s->Arquivos(Contexto::Fundo(), "");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(linhasCache().empty());
}

TEST_F(StoreTest, LimiteDeTamanho) {
  // "x = 1\n" is 6 bytes, so the file is exactly kMaxBytesArquivo long and grande.py is one byte
  // over, which the message reports as 1048577 bytes.
  std::string exato = "x = 1\n" + std::string(kMaxBytesArquivo - 6, '#');
  escrever("exato.py", exato);
  escrever("grande.py", exato + "#");
  auto as = listar("");
  ASSERT_TRUE(as) << as.error().Mensagem();
  ASSERT_EQ(as->size(), 2u);
  EXPECT_EQ((*as)[0].Caminho, "exato.py");
  EXPECT_TRUE((*as)[0].Ignorado.empty());
  EXPECT_EQ((*as)[0].Bytes, kMaxBytesArquivo);
  EXPECT_EQ((*as)[1].Ignorado, "acima de 1 MB (1048577 bytes)");
  EXPECT_EQ((*as)[1].Linguagem, "python");
  // An oversized file is still listed with its language, but its Bytes stays 0, it gets no cache
  // row and Processados does not count it.
  EXPECT_EQ((*as)[1].Bytes, 0);
  EXPECT_EQ(linhasCache(), (std::vector<std::string>{"exato.py"}));
  EXPECT_EQ(store_->Processados(), 1);
}

TEST_F(StoreTest, Ilegiveis) {
  // Named directly, a FIFO returns an entry marked as unreadable instead of an error; the walk
  // leaves it out entirely.
  ASSERT_EQ(mkfifo((raiz_ + "/cano.py").c_str(), 0600), 0);
  auto c = listar("cano.py");
  ASSERT_TRUE(c) << c.error().Mensagem();
  EXPECT_EQ((*c)[0].Ignorado, "ilegível: não é um arquivo regular");
  EXPECT_TRUE(listar("")->empty());  // special files are skipped by the walk
  // Root can open a file with mode 0, so the permission case only runs for other users.
  if (geteuid() != 0) {
    escrever("fechado.py", "def f(): pass\n");
    chmod((raiz_ + "/fechado.py").c_str(), 0);
    auto f = listar("fechado.py");
    ASSERT_TRUE(f);
    EXPECT_TRUE((*f)[0].Ignorado.starts_with("ilegível: open ")) << (*f)[0].Ignorado;
  }
  EXPECT_TRUE(linhasCache().empty());
}

// Every hostile entry through the whole-project listing and by name: nothing blocks,
// the good files are outlined, no hostile entry is outlined as a file.
TEST_F(StoreTest, EntradasHostis) {
  for (const auto& caso : teste::CasosHostis()) {
    teste::ArvoreHostil arv(caso.tipo);
    auto [s, st] = Store::Novo(arv.raiz(), pool_);
    ASSERT_TRUE(st);
    // Each hostile tree must finish both the walk and the lookups by name within 30 seconds.
    teste::SemTravar(caso.nome, std::chrono::seconds(30), [&] {
      auto r = s->Arquivos(Contexto::Fundo(), "");
      ASSERT_TRUE(r) << caso.nome << ": " << r.error().Mensagem();
      std::vector<std::string> bons;
      for (const auto& a : *r) {
        if (a.Ignorado.empty()) bons.push_back(a.Caminho);
      }
      if (caso.tipo == teste::Hostil::RaizLink) {
        EXPECT_TRUE(bons.empty()) << caso.nome;  // a linked root is not entered
      } else if (caso.tipo == teste::Hostil::Ilegivel) {
        EXPECT_EQ(bons.size(), 6u) << caso.nome;  // root reads the unreadable files anyway
      } else {
        EXPECT_EQ(bons, (std::vector<std::string>{"a.go", "pkg/b.go", "sub/c.py"})) << caso.nome;
      }
      // Named lookups may fail or come back empty; the check applies only when an entry is
      // returned.
      for (const auto& n : {"z.go", "pkg/pipe.go", "sub/z.py"}) {
        auto um = s->Arquivos(Contexto::Fundo(), n);
        if (um && !um->empty() && caso.tipo != teste::Hostil::Ilegivel && caso.tipo != teste::Hostil::RaizLink) {
          EXPECT_FALSE((*um)[0].Ignorado.empty()) << caso.nome << " " << n;
        }
      }
    });
  }
}

// c.js is extracted on both listings (2), while f.js is extracted once and then served from the
// cache (3).
TEST_F(StoreTest, RegistroSemFimEhExtraidoSempre) {
  escrever("c.js", "export const N = 1;\n");
  ASSERT_TRUE(listar("c.js"));
  ASSERT_TRUE(listar("c.js"));
  EXPECT_EQ(store_->Processados(), 2);
  escrever("f.js", "function f() {}\n");
  ASSERT_TRUE(listar("f.js"));
  ASSERT_TRUE(listar("f.js"));
  EXPECT_EQ(store_->Processados(), 3);
}

TEST_F(StoreTest, JsonInvalidoNoCache) {
  escrever("a.py", "def f(): pass\n");
  ASSERT_TRUE(listar("a.py"));
  // Once the stored outline is unreadable, the next listing re-extracts the file instead of
  // failing.
  ASSERT_TRUE(pool_->Exec(Contexto::Fundo(), "UPDATE esqueleto_cache SET esqueleto = 'lixo'"));
  auto a = listar("a.py");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0].Simbolos.size(), 1u);
  EXPECT_EQ(store_->Processados(), 2);
}

TEST_F(StoreTest, LinhasDefinicao) {
  escrever("m/a.py", "class A:\n    def m(self): pass\n\ndef f(): pass\n");
  escrever("m/b.py", "def g(): pass\n");
  escrever("vazio.py", "x = 1\n");
  auto ctx = Contexto::Fundo();
  auto l = store_->LinhasDefinicao(ctx, "m");
  ASSERT_TRUE(l);
  // A folder answers for the first file of its walk.
  EXPECT_EQ(*l, (std::map<int, std::string>{{1, "classe"}, {2, "metodo"}, {4, "funcao"}}));
  auto v = store_->LinhasDefinicao(ctx, "vazio.py");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->empty());
  EXPECT_FALSE(store_->LinhasDefinicao(ctx, "../x.py"));
  // The free function fails when given a null store.
  EXPECT_FALSE(LinhasDefinicao(nullptr, ctx, "m"));
  // A child on its parent's line overwrites the parent's kind.
  escrever("f.php", "<?php\ninterface F { public function area(): float; }\n");
  auto u = LinhasDefinicao(store_.get(), ctx, "f.php");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (std::map<int, std::string>{{2, "metodo"}}));
}

TEST_F(StoreTest, ContextoEncerradoNaCaminhada) {
  escrever("a.py", "def f(): pass\n");
  // The context is cancelled before the call, so the listing fails as cancelled even though a file
  // exists.
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto r = store_->Arquivos(ctx, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhCancelado());
}

}  // namespace
}  // namespace zelva::esqueleto
