#include "projeto/pastas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "db/db.h"
#include "teste/teste.h"

namespace zelva::projeto {
namespace {

namespace fs = std::filesystem;

// The layout that stored configuration folders already have: the service, the commands
// and the installer must keep finding the same files there.
TEST(Pastas, Caminhos) {
  struct Caso {
    std::string pasta, dados, banco, projeto, indice;
  } casos[] = {
      {"/var/lib/zelvanor2", "/var/lib/zelvanor2/data", "/var/lib/zelvanor2/data/zelva.db",
       "/var/lib/zelvanor2/data/projetos/p-1", "/var/lib/zelvanor2/busca/p-1"},
      {"/cfg/", "/cfg/data", "/cfg/data/zelva.db", "/cfg/data/projetos/p-1", "/cfg/busca/p-1"},
      {"rel/./x", "rel/x/data", "rel/x/data/zelva.db", "rel/x/data/projetos/p-1", "rel/x/busca/p-1"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(PastaDados(c.pasta), c.dados) << c.pasta;
    EXPECT_EQ(ArquivoBancoPrincipal(c.pasta), c.banco) << c.pasta;
    EXPECT_EQ(PastaDadosProjeto(c.pasta, "p-1"), c.projeto) << c.pasta;
    EXPECT_EQ(PastaIndiceProjeto(c.pasta, "p-1"), c.indice) << c.pasta;
  }
}

TEST(Pastas, AbrirBancoPrincipal) {
  teste::PastaTemp tmp("zelva-pastas");

  // Opening only, on a folder without a database: it fails and makes nothing.
  auto so = AbrirBancoPrincipal(tmp / "vazia", Preparo::SoAbrir);
  ASSERT_FALSE(so);
  EXPECT_TRUE(so.error().Mensagem().starts_with("abrir banco: ")) << so.error().Mensagem();
  EXPECT_EQ(EtapaBancoPrincipal(so.error()), EtapaBanco::Abrir);
  EXPECT_FALSE(fs::exists(tmp / "vazia/data"));

  // The first opening makes the private folder and file, and the pool works.
  auto pool = AbrirBancoPrincipal(tmp / "cfg");
  ASSERT_TRUE(pool) << pool.error().Mensagem();
  ASSERT_TRUE((*pool)->Script(Contexto::Fundo(), "CREATE TABLE t (x INTEGER);"));
  (*pool)->Fechar();
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "cfg/data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(ArquivoBancoPrincipal(tmp / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Then every way of opening finds the same database.
  for (Preparo p : {Preparo::SoAbrir, Preparo::TentarCriar, Preparo::Criar}) {
    auto de_novo = AbrirBancoPrincipal(tmp / "cfg", p);
    ASSERT_TRUE(de_novo) << de_novo.error().Mensagem();
    EXPECT_TRUE((*de_novo)->Script(Contexto::Fundo(), "INSERT INTO t (x) VALUES (1);"));
    (*de_novo)->Fechar();
  }

  // A file where the configuration folder goes: the database cannot be made. Creating
  // names the set-up; trying to create leaves it to the opening, which fails in turn.
  teste::Escrever(tmp / "arquivo", "x");
  auto r = AbrirBancoPrincipal(tmp / "arquivo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Mensagem().starts_with("inicializar banco: ")) << r.error().Mensagem();
  EXPECT_EQ(EtapaBancoPrincipal(r.error()), EtapaBanco::Inicializar);
  auto t = AbrirBancoPrincipal(tmp / "arquivo", Preparo::TentarCriar);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Mensagem().starts_with("abrir banco: ")) << t.error().Mensagem();
}

}  // namespace
}  // namespace zelva::projeto
