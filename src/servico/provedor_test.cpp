/*
 * Tests that run Provedor against a real project registry in a temporary folder. They cover key
 * resolution, caching by id and root, retries that close their handles after a failed build, lazy
 * database creation, the search engine's watch, rejection of ids that would name folders outside
 * the configuration folder, and concurrent first lookups that build only once. Each test makes an
 * Ambiente, registers roots that each hold one Go file, and builds a Provedor on that registry.
 * Several tests replace the atlas constructor through DefinirConstrutorAtlas to count builds or to
 * stall them.
 */
#include "servico/provedor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "plataforma/caminho.h"
#include "teste/teste.h"

namespace zelva::servico {
namespace {

namespace fs = std::filesystem;

// A temporary folder whose "cfg" subfolder is the configuration folder, with a registry opened
// there without a database (the null second argument).
struct Ambiente {
  zelva::teste::PastaTemp tmp{"zelva-prov"};
  fs::path base;
  std::string pasta;  // configuration folder
  std::shared_ptr<projeto::Store> reg;
  Ambiente() {
    base = tmp.str();
    pasta = (base / "cfg").string();
    auto r = projeto::Novo(pasta, nullptr);
    EXPECT_TRUE(r);
    reg = *r;
  }
  // Creates the folder under base and writes one main.go, so the tree has a file to map and
  // search. The path returned is not made canonical.
  std::string Raiz(const std::string& rel) {
    fs::create_directories(base / rel);
    std::ofstream(base / rel / "main.go") << "package main\n\nfunc main() {}\n";
    return (base / rel).string();
  }
};

// Counts this process's open descriptors by listing /proc/self/fd, so it only works where that
// folder exists.
int DescritoresAbertos() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

// A project registered through a symbolic link (a hand-edited registry, a root added
// before the link was made): its atlas and engine map the real tree, since no store
// enters a root that is itself a link.
TEST(Provedor, RaizPorLinkAbreNaPastaReal) {
  Ambiente a;
  // Canonical, so the expected root has no link in it at any level and can be compared with the
  // root the atlas reports.
  const std::string real = fs::canonical(a.Raiz("real/app")).string();
  fs::create_directory_symlink(real, a.base / "link");
  ASSERT_TRUE(a.reg->Adicionar("P", (a.base / "link").string(), "p"));
  Provedor p(a.reg, a.pasta);
  auto at = p.Atlas("p");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->Raiz(), real);
  auto feito = at->Construir(Contexto::Fundo());
  ASSERT_TRUE(feito) << feito.error().Mensagem();
  auto e = at->Estado(Contexto::Fundo());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->TotalAreas, 1);
  auto m = p.Busca("p");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Raiz(), real);
  // The cache is still keyed by the root as registered: the same entries come back.
  EXPECT_EQ(p.Atlas("p"), at);
  EXPECT_EQ(p.Busca("p"), m);
}

TEST(Provedor, ChavesDesignamOMesmoAtlas) {
  Ambiente a;
  const std::string r1 = a.Raiz("um/app");
  const std::string r2 = a.Raiz("dois/app");
  ASSERT_TRUE(a.reg->Adicionar("Projeto Um", r1, "um"));
  ASSERT_TRUE(a.reg->Adicionar("Projeto Dois", r2, "dois"));
  Provedor p(a.reg, a.pasta);

  auto at = p.Atlas("um");
  ASSERT_TRUE(at);
  // The test expects the id, the name in another case, the name with surrounding spaces and the
  // root itself to designate one project, and so one cached atlas.
  for (const std::string& chave : std::vector<std::string>{"um", "PROJETO UM", "  projeto um ", r1}) {
    SCOPED_TRACE(chave);
    EXPECT_EQ(p.Atlas(chave), at);
  }
  // Both roots end in "app": the base name designates the first in registry order.
  EXPECT_EQ(p.Atlas("app"), at);
  EXPECT_NE(p.Atlas("dois"), at);
  // The first Atlas call creates the project database at cfg/data/projetos/<id>/zelva.db.
  EXPECT_TRUE(fs::exists(fs::path(a.pasta) / "data" / "projetos" / "um" / "zelva.db"));

  // An empty key designates no project.
  EXPECT_EQ(p.Atlas(""), nullptr);
  EXPECT_EQ(p.Atlas("nenhum"), nullptr);
  EXPECT_EQ(p.Busca("nenhum"), nullptr);
  EXPECT_EQ((std::vector<std::string>{"Projeto Um", "Projeto Dois"}), p.Listar());
}

TEST(Provedor, ChaveDesconhecidaNaoTocaODisco) {
  Ambiente a;
  Provedor p(a.reg, a.pasta);
  // An unknown key makes Encontrar return before anything opens, so no data or search folder
  // appears.
  EXPECT_EQ(p.Atlas("nada"), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(a.pasta) / "data"));
  EXPECT_FALSE(fs::exists(fs::path(a.pasta) / "busca"));
}

TEST(Provedor, ConstrutorQueFalhaTentaDeNovoEFechaOBanco) {
  Ambiente a;
  ASSERT_TRUE(a.reg->Adicionar("P", a.Raiz("p"), "p"));
  Provedor p(a.reg, a.pasta);
  int chamadas = 0;
  p.DefinirConstrutorAtlas([&](std::string, std::shared_ptr<db::Pool>, std::shared_ptr<rag::Livro>,
                               std::shared_ptr<memoria::Pedra>, std::shared_ptr<esqueleto::Store>)
                               -> Resultado<std::shared_ptr<atlas::Atlas>> {
    ++chamadas;
    return Falha("atlas: falhou");
  });
  // This first call counts among the 21. The descriptor baseline is taken after it, so anything
  // that call opened once is not charged to the next twenty.
  EXPECT_EQ(p.Atlas("p"), nullptr);
  const int antes = DescritoresAbertos();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p.Atlas("p"), nullptr);
  // 21 = 1 + 20: a failed build leaves no entry in atlasMap_, so every call builds again.
  EXPECT_EQ(chamadas, 21);
  // The handles of the failed calls are closed, not left to pile up.
  EXPECT_LE(DescritoresAbertos(), antes);

  // A constructor that forwards to atlas::Novo. Since the failures cached nothing, the next lookup
  // builds, and the one after it gets the cached atlas.
  p.DefinirConstrutorAtlas([](std::string raiz, std::shared_ptr<db::Pool> db,
                              std::shared_ptr<rag::Livro> l, std::shared_ptr<memoria::Pedra> m,
                              std::shared_ptr<esqueleto::Store> e) {
    return atlas::Novo(std::move(raiz), std::move(db), std::move(l), std::move(m), std::move(e));
  });
  auto at = p.Atlas("p");
  ASSERT_TRUE(at);
  EXPECT_EQ(p.Atlas("p"), at);
}

TEST(Provedor, BuscaSemBancoAindaTemMotorQueFica) {
  Ambiente a;
  ASSERT_TRUE(a.reg->Adicionar("P", a.Raiz("p"), "p"));
  Provedor p(a.reg, a.pasta);
  auto m = p.Busca("p");
  ASSERT_TRUE(m);
  // Busca opens the database only (soAbrir), so the project folder must not exist yet.
  EXPECT_FALSE(fs::exists(fs::path(a.pasta) / "data" / "projetos" / "p"))
      << "the search engine creates no database";
  // The root is unchanged, so Guardado still returns the engine made before the database existed.
  ASSERT_TRUE(p.Atlas("p"));  // now the database exists
  EXPECT_EQ(p.Busca("p"), m);
  EXPECT_EQ(p.Busca("P"), m);
}

TEST(Provedor, MotorDeBuscaVigiaAArvore) {
  Ambiente a;
  const std::string raiz = a.Raiz("p");
  ASSERT_TRUE(a.reg->Adicionar("P", raiz, "p"));
  Provedor p(a.reg, a.pasta);
  auto m = p.Busca("p");
  ASSERT_TRUE(m);
  // The watch set by ComVigia in Busca means only the first search walks the tree.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(m->Buscar(Contexto::Fundo(), "func main", 10));
  EXPECT_EQ(m->Caminhadas(), 1) << "no walk while the tree stays the same";
  // A new file changes the tree: the next search walks again (count 2) and finds the new function.
  std::ofstream(raiz + "/novo.go") << "package main\n\nfunc novo() {}\n";
  auto r = m->Buscar(Contexto::Fundo(), "func novo", 10);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Arquivo, "novo.go");
  EXPECT_EQ(m->Caminhadas(), 2);
}

TEST(Provedor, IDQueNaoEhUmElementoNaoDesignaNada) {
  Ambiente a;
  const std::string r = a.Raiz("fora");
  // A hand-edited registry: nothing checked these ids.
  fs::create_directories(a.pasta);
  // A registry written by hand before the Provedor reads it: "../fuga" climbs out, "a/b" has a
  // slash and ".." is a parent. Encontrar rejects each one through IDValido.
  std::ofstream(fs::path(a.pasta) / "projetos.json")
      << "[{\"id\":\"../fuga\",\"nome\":\"Fuga\",\"raiz\":\"" << r << "\"},"
      << "{\"id\":\"a/b\",\"nome\":\"Barra\",\"raiz\":\"" << r << "2\"},"
      << "{\"id\":\"..\",\"nome\":\"Pontos\",\"raiz\":\"" << r << "3\"}]";
  Provedor p(a.reg, a.pasta);
  // r is Fuga's root, so a key by root reaches the rejected project as well.
  for (const std::string& chave : std::vector<std::string>{"Fuga", "../fuga", r, "Barra", "a/b", "Pontos"}) {
    SCOPED_TRACE(chave);
    EXPECT_EQ(p.Atlas(chave), nullptr);
    EXPECT_EQ(p.Busca(chave), nullptr);
  }
  // No folder may be created for a rejected id, inside or outside the configuration folder.
  EXPECT_FALSE(fs::exists(fs::path(a.pasta) / "data" / "fuga"));
  EXPECT_FALSE(fs::exists(fs::path(a.pasta) / "fuga"));
  EXPECT_FALSE(fs::exists(fs::path(a.pasta) / "data"));
  EXPECT_FALSE(fs::exists(a.base / "fuga"));
}

TEST(Provedor, NovaRaizDoMesmoIDAbreNovaEntrada) {
  Ambiente a;
  const std::string velha = a.Raiz("velha");
  const std::string nova = a.Raiz("nova");
  ASSERT_TRUE(a.reg->Adicionar("Proj", velha, "proj"));
  Provedor p(a.reg, a.pasta);
  auto at1 = p.Atlas("proj");
  auto m1 = p.Busca("proj");
  ASSERT_TRUE(at1 && m1);
  // Added again under the same name elsewhere: the id stays, the root changes.
  auto re = a.reg->Adicionar("Proj", nova, "");
  ASSERT_TRUE(re);
  ASSERT_EQ(re->ID, "proj");
  // Guardado sees the new root: it moves the old entry into antigos_ and returns null, so a new
  // atlas and engine are opened.
  auto at2 = p.Atlas("proj");
  auto m2 = p.Busca("proj");
  ASSERT_TRUE(at2 && m2);
  EXPECT_NE(at2, at1);
  EXPECT_NE(m2, m1);
  EXPECT_EQ(at2->Raiz(), nova);
  // The retired entry stays open for its holders.
  EXPECT_EQ(at1->Raiz(), velha);  // the old one still works for whoever holds it
  // The new root's entry is now the cached one.
  EXPECT_EQ(p.Atlas("proj"), at2);
}

TEST(Provedor, PrimeirasChamadasSimultaneasAbremUmaVez) {
  Ambiente a;
  ASSERT_TRUE(a.reg->Adicionar("P", a.Raiz("p"), "p"));
  Provedor p(a.reg, a.pasta);
  std::atomic<int> construidos{0};
  p.DefinirConstrutorAtlas([&](std::string raiz, std::shared_ptr<db::Pool> db,
                               std::shared_ptr<rag::Livro> l, std::shared_ptr<memoria::Pedra> m,
                               std::shared_ptr<esqueleto::Store> e) {
    ++construidos;
    return atlas::Novo(std::move(raiz), std::move(db), std::move(l), std::move(m), std::move(e));
  });
  std::vector<std::shared_ptr<atlas::Atlas>> vistos(8);
  std::vector<std::shared_ptr<busca::MotorBusca>> motores(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < vistos.size(); ++i)
    ts.emplace_back([&, i] {
      // "p" and "P" resolve to one id, so construindo_ makes every thread after the first wait on
      // construido_ for its single build.
      vistos[i] = p.Atlas(i % 2 ? "p" : "P");
      // Busca has no in-progress set: several threads may each open an engine. The second Guardado
      // check under mu_ then hands back the first one stored, so every thread sees the same
      // engine.
      motores[i] = p.Busca("p");
    });
  for (auto& t : ts) t.join();
  // The atlas constructor ran exactly once across the eight threads.
  EXPECT_EQ(construidos, 1);
  for (size_t i = 0; i < vistos.size(); ++i) {
    EXPECT_TRUE(vistos[i]);
    EXPECT_EQ(vistos[i], vistos[0]);
    EXPECT_EQ(motores[i], motores[0]);
  }
}

// The constructor is the caller's code and a build creates tables: it runs without the
// provider's lock, so while one project's atlas is being built every lookup of another
// answers, and the project being built is still built once for all who ask.
TEST(Provedor, ConstrucaoLentaNaoPrendeAsOutrasConsultas) {
  Ambiente a;
  ASSERT_TRUE(a.reg->Adicionar("Rapido", a.Raiz("rapido"), "rapido"));
  ASSERT_TRUE(a.reg->Adicionar("Lento", a.Raiz("lento"), "lento"));
  Provedor p(a.reg, a.pasta);
  auto rapido = p.Atlas("rapido");
  ASSERT_TRUE(rapido);
  // dentro tells the test the build has started; liberado lets the build finish.
  std::atomic<bool> dentro{false}, liberado{false};
  std::atomic<int> construidos{0};
  p.DefinirConstrutorAtlas([&](std::string raiz, std::shared_ptr<db::Pool> db, std::shared_ptr<rag::Livro> l,
                               std::shared_ptr<memoria::Pedra> m, std::shared_ptr<esqueleto::Store> e) {
    ++construidos;
    dentro = true;
    // Stalls the build of "lento" while it runs outside mu_.
    EXPECT_TRUE(zelva::teste::EsperarAte([&] { return liberado.load(); }));
    return atlas::Novo(std::move(raiz), std::move(db), std::move(l), std::move(m), std::move(e));
  });
  std::shared_ptr<atlas::Atlas> lento;
  std::thread construtor([&] { lento = p.Atlas("lento"); });
  ASSERT_TRUE(zelva::teste::EsperarAte([&] { return dentro.load(); }));
  std::atomic<int> erradas{0};
  // Sixteen lookups of the other project during the stall must all get the cached atlas and an
  // engine; if the build held mu_ they would block.
  zelva::teste::EmParalelo("consultas durante uma construção", 16, [&](int) {
    if (p.Atlas("rapido") != rapido || !p.Busca("rapido")) ++erradas;
  });
  EXPECT_EQ(erradas.load(), 0);
  std::vector<std::shared_ptr<atlas::Atlas>> vistos(16);
  std::thread liberar([&] {
    // Released once the waiters are queued behind the build (or at once when they are quick).
    std::this_thread::yield();
    liberado = true;
  });
  // These first lookups of "lento" find its id in construindo_ and wait, then all receive the one
  // atlas built.
  zelva::teste::EmParalelo("primeiras consultas do projeto em construção", 16,
                           [&](int i) { vistos[i] = p.Atlas("lento"); });
  liberar.join();
  construtor.join();
  ASSERT_TRUE(lento);
  for (const auto& v : vistos) EXPECT_EQ(v, lento);
  // One build for the stalled thread and all sixteen waiters together.
  EXPECT_EQ(construidos.load(), 1);
}

TEST(Provedor, SemRegistro) {
  // A null registry with an empty folder: the default configuration folder, no atlas for any key
  // and an empty name list.
  Provedor p(nullptr, "");
  EXPECT_EQ(p.PastaConfig(), "/var/lib/zelvanor2");
  EXPECT_EQ(p.Atlas("x"), nullptr);
  EXPECT_TRUE(p.Listar().empty());
}

}  // namespace
}  // namespace zelva::servico
