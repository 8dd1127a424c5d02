#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "rag/rag.h"
#include "teste/teste.h"

namespace zelva::atlas {
namespace {

namespace fs = std::filesystem;
using zelva::teste::PastaTemp;

// A root reached through a symbolic link: the stores never enter a root that is a link,
// so an opening that passed it on as given would map an empty tree.
TEST(Lojas, ResolvemARaizUmaVezParaTodasAsLojas) {
  PastaTemp d("lojas");
  const std::string real = fs::canonical(d.str()).string() + "/real";
  zelva::teste::Escrever(real + "/a.go", "package a\n\nfunc A() {}\n\nfunc B() { A() }\n");
  fs::create_directory_symlink(real, d / "link");

  OpcoesLojas op;
  op.raiz = d / "link";
  op.pastaBanco = d / "banco";
  op.dirIndice = d / "indice";
  auto l = Lojas::Novo(op);
  ASSERT_TRUE(l) << l.error().Mensagem();
  auto fechar = FecharAoSair(*l);
  EXPECT_EQ(l->raiz, real);
  ASSERT_TRUE(l->esq && l->livro && l->pedra && l->atlas && l->motor);
  EXPECT_EQ(l->esq->Raiz(), real);
  EXPECT_EQ(l->livro->Raiz(), real);
  EXPECT_EQ(l->atlas->Raiz(), real);
  EXPECT_EQ(l->motor->Raiz(), real);

  const Contexto ctx = Contexto::Fundo();
  auto arquivos = l->esq->Arquivos(ctx, "");
  ASSERT_TRUE(arquivos) << arquivos.error().Mensagem();
  EXPECT_EQ(arquivos->size(), 1u);
  auto feito = l->atlas->Construir(ctx);
  ASSERT_TRUE(feito) << feito.error().Mensagem();
  EXPECT_TRUE(*feito);
  // Forcing clears the built version, so the next build runs again on an unchanged tree.
  auto outra = l->atlas->Construir(ctx);
  ASSERT_TRUE(outra) << outra.error().Mensagem();
  EXPECT_FALSE(*outra);
  ASSERT_TRUE(l->atlas->ForcarConstrucao(ctx));
  EXPECT_TRUE(*l->atlas->Construir(ctx));
}

// Each part that fails names itself, wraps its cause, and leaves nothing open.
TEST(Lojas, FalhaNomeiaAParteEFechaOBanco) {
  PastaTemp d("lojas");
  zelva::teste::Escrever(d / "arquivo", "x");
  std::shared_ptr<db::Pool> visto;
  const ConstrutorAtlas falho = [&](std::string, std::shared_ptr<db::Pool> db, std::shared_ptr<rag::Livro>,
                                    std::shared_ptr<memoria::Pedra>,
                                    std::shared_ptr<esqueleto::Store>) -> Resultado<std::shared_ptr<Atlas>> {
    visto = db;
    return Falha("atlas: falhou");
  };
  struct Caso {
    const char* nome;
    std::string raiz, pasta;
    bool soAbrir;
    ConstrutorAtlas construtor;
    EtapaLojas etapa;
    std::string mensagem;  // "" when only the prefix is fixed
  };
  const std::string raiz = d.str();
  const std::vector<Caso> casos = {
      {"pasta impossível", raiz, d / "arquivo/banco", false, {}, EtapaLojas::Banco, ""},
      {"banco ausente", raiz, d / "nenhum", true, {}, EtapaLojas::Abrir, ""},
      {"raiz relativa", "rel/x", d / "b1", false, {}, EtapaLojas::Esqueleto,
       "erro no esqueleto: raiz \"rel/x\" tem de ser absoluta"},
      {"atlas", raiz, d / "b2", false, falho, EtapaLojas::Atlas, "inicialização: atlas: falhou"},
  };
  const char* prefixos[] = {"erro ao inicializar db: ", "erro ao abrir db: ", "erro no esqueleto: ",
                            "erro no livro: ", "erro na pedra: ", "inicialização: "};
  for (const auto& c : casos) {
    visto.reset();
    OpcoesLojas op;
    op.raiz = c.raiz;
    op.pastaBanco = c.pasta;
    op.soAbrir = c.soAbrir;
    op.construtor = c.construtor;
    auto l = Lojas::Novo(op);
    ASSERT_FALSE(l) << c.nome;
    EXPECT_EQ(Lojas::Etapa(l.error()), c.etapa) << c.nome;
    const std::string m = l.error().Mensagem();
    EXPECT_TRUE(m.starts_with(prefixos[static_cast<int>(c.etapa)])) << c.nome << ": " << m;
    if (!c.mensagem.empty()) {
      EXPECT_EQ(m, c.mensagem) << c.nome;
    }
    ASSERT_TRUE(l.error().Causa()) << c.nome;
    EXPECT_EQ(m, std::string(prefixos[static_cast<int>(c.etapa)]) + l.error().Causa()->Mensagem()) << c.nome;
    if (visto) {
      EXPECT_EQ(visto->Abertas(), 0) << c.nome << ": the database stays open";
    }
  }
  EXPECT_FALSE(fs::exists(d / "nenhum")) << "opening only must create nothing";
}

// Tolerant: what fails stays null and the rest opens; without a database the engine
// still opens, and a database the caller owns is left open.
TEST(Lojas, TolerantesAbremOQuePodem) {
  PastaTemp d("lojas");
  zelva::teste::Escrever(d / "r/a.go", "package a\n");
  {
    OpcoesLojas op;
    op.raiz = d / "r";
    op.pastaBanco = d / "nenhum";
    op.soAbrir = true;
    op.soEsqueleto = true;
    op.tolerante = true;
    op.dirIndice = d / "indice";
    auto l = Lojas::Novo(op);
    ASSERT_TRUE(l) << l.error().Mensagem();
    EXPECT_FALSE(l->db);
    EXPECT_FALSE(l->esq);
    EXPECT_TRUE(l->motor);
    EXPECT_FALSE(fs::exists(d / "nenhum"));
  }
  ASSERT_TRUE(db::Inicializar(d / "dono"));
  auto pool = db::Abrir(d / "dono");
  ASSERT_TRUE(pool) << pool.error().Mensagem();
  {
    OpcoesLojas op;
    op.raiz = "rel";  // no outline store, no page store, no atlas
    op.db = *pool;
    op.tolerante = true;
    op.construtor = [](std::string, std::shared_ptr<db::Pool>, std::shared_ptr<rag::Livro>,
                       std::shared_ptr<memoria::Pedra>,
                       std::shared_ptr<esqueleto::Store>) -> Resultado<std::shared_ptr<Atlas>> {
      return Falha("atlas: falhou");
    };
    auto l = Lojas::Novo(op);
    ASSERT_TRUE(l) << l.error().Mensagem();
    EXPECT_FALSE(l->esq);
    EXPECT_FALSE(l->livro);
    EXPECT_FALSE(l->atlas);
    l->Fechar();
  }
  const Contexto ctx = Contexto::Fundo();
  EXPECT_TRUE((*pool)->Exec(ctx, "SELECT 1")) << "the caller's database was closed";
  (*pool)->Fechar();
}

}  // namespace
}  // namespace zelva::atlas
