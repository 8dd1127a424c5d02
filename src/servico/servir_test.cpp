/*
 * Tests for MontarServico and the helpers around it. Each service is built on a scratch folder
 * through Opcoes, with a loopback address on port 0 and coletores off. The tests check how the
 * code root, atlas, search and token are chosen, and call Encerrar before the folder is removed.
 * Tests that need registered projects add them with projeto::Novo on the same cfg folder, inside a
 * block, so that registry object is gone before MontarServico runs. EnderecosDeEscuta and
 * ComPortaObtida are checked as pure functions on address strings. The last tests store events
 * through the observer and count where they land in the database.
 */
#include "servico/servico.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "teste/teste.h"

namespace zelva::servico {
namespace {

namespace fs = std::filesystem;

// tmp is declared before p, so the folder exists before p copies its path; members are built in
// declaration order.
struct Pasta {
  zelva::teste::PastaTemp tmp{"zelva-servir"};
  fs::path p = tmp.str();
};

TEST(Servir, EnderecosDeEscuta) {
  using V = std::vector<std::string>;
  EXPECT_EQ(EnderecosDeEscuta("127.0.0.1:8421"),
            (V{"127.0.0.1:8421", "[::1]:8421", "127.0.0.1:8422", "[::1]:8422"}));
  EXPECT_EQ(EnderecosDeEscuta("0.0.0.0:8421"), (V{"0.0.0.0:8421", "0.0.0.0:8422"}));
  EXPECT_EQ(EnderecosDeEscuta("127.0.0.1:9000"), (V{"127.0.0.1:9000", "[::1]:9000"}));
  EXPECT_EQ(EnderecosDeEscuta("localhost:8421"), (V{"localhost:8421", "localhost:8422"}));
  EXPECT_EQ(EnderecosDeEscuta("[::1]:18421"), (V{"[::1]:18421"}));
}

// The config folder is cfg under the scratch folder, the same path the tests pass to
// projeto::Novo, so projects registered there are seen by the service. Port 0 lets the system pick
// a free port.
OpcoesServir Opcoes(const Pasta& d, std::string raiz) {
  OpcoesServir o;
  o.pasta = (d.p / "cfg").string();
  o.endereco = "127.0.0.1:0";
  o.raiz = std::move(raiz);
  o.coletores = false;
  return o;
}

TEST(Servir, RaizRegistradaUsaOAtlasEABuscaDoProjeto) {
  Pasta d;
  fs::create_directories(d.p / "proj");
  std::ofstream(d.p / "proj" / "a.go") << "package a\n";
  {
    // Scoped, so the registry object is destroyed before the service is built from the same
    // folder.
    auto reg = projeto::Novo((d.p / "cfg").string(), nullptr);
    ASSERT_TRUE(reg);
    ASSERT_TRUE((*reg)->Adicionar("Proj", (d.p / "proj").string(), "proj"));
  }
  auto s = MontarServico(Opcoes(d, (d.p / "proj").string()));
  ASSERT_TRUE(s) << s.error().Mensagem();
  Servico& sv = **s;
  EXPECT_EQ(sv.raiz, (d.p / "proj").string());
  ASSERT_TRUE(sv.atlas);
  // A registered root gets the provider's atlas for its id, with a database of its own rather than
  // sv.db.
  EXPECT_EQ(sv.atlas, sv.provedor->Atlas("proj")) << "the project's own atlas";
  EXPECT_NE(&sv.atlas->DB(), sv.db.get());
  ASSERT_TRUE(sv.busca);
  EXPECT_EQ(sv.busca, sv.provedor->Busca("proj"));
  EXPECT_TRUE(sv.observador && sv.cerebro && sv.quadro && sv.consumo && sv.registro);
  // The token is 64 characters long.
  EXPECT_EQ(sv.token.size(), 64u);

  // The brain finds the project's atlas by its root; the board resolves names and folders.
  EXPECT_EQ(atlasDaRaiz(sv, (d.p / "proj").string() + "/"), sv.atlas);
  // A trailing slash on the root still matches, but a subfolder does not: the lookup is by the
  // root itself, not by prefix.
  EXPECT_EQ(atlasDaRaiz(sv, (d.p / "proj" / "sub").string()), nullptr);
  EXPECT_EQ(resolverRaizDoQuadro(sv, "proj"), (d.p / "proj").string());
  // An unknown name falls back to the service's own root.
  EXPECT_EQ(resolverRaizDoQuadro(sv, "desconhecido"), sv.raiz);
  // Name matching ignores case: "PROJ" finds "Proj".
  EXPECT_EQ(resolverProjetoDoQuadro(sv, "", "PROJ"), "Proj");
  // A path inside a project's root finds that project. A path outside every root, or no input at
  // all, gives "".
  EXPECT_EQ(resolverProjetoDoQuadro(sv, (d.p / "proj" / "x").string(), ""), "Proj");
  EXPECT_EQ(resolverProjetoDoQuadro(sv, "/em/lugar/nenhum", ""), "");
  EXPECT_EQ(resolverProjetoDoQuadro(sv, "", ""), "");
  sv.Encerrar();
}

// An unregistered root still gets an atlas, but it lives in the main database (sv.db) and there is
// no search.
TEST(Servir, RaizNaoRegistradaTemAtlasNoBancoPrincipalESemBusca) {
  Pasta d;
  fs::create_directories(d.p / "solta");
  auto s = MontarServico(Opcoes(d, (d.p / "solta").string()));
  ASSERT_TRUE(s) << s.error().Mensagem();
  Servico& sv = **s;
  ASSERT_TRUE(sv.atlas);
  EXPECT_EQ(&sv.atlas->DB(), sv.db.get());
  EXPECT_EQ(sv.atlas->Raiz(), (d.p / "solta").string());
  EXPECT_EQ(sv.busca, nullptr);
  EXPECT_EQ(atlasDaRaiz(sv, (d.p / "solta").string()), sv.atlas);
  EXPECT_EQ(atlasDaRaiz(sv, "/outra"), nullptr);
  sv.Encerrar();
}

// The relative root is resolved against the working folder while MontarServico runs. The folder is
// restored before any ASSERT on the result, because a failed ASSERT returns from the test and
// would leave the process in the scratch folder.
TEST(Servir, RaizRelativa) {
  Pasta d;
  char antes[4096];
  ASSERT_NE(getcwd(antes, sizeof antes), nullptr);
  fs::create_directories(d.p / "rel");
  ASSERT_EQ(chdir(d.p.c_str()), 0);
  auto s = MontarServico(Opcoes(d, "rel"));
  ASSERT_EQ(chdir(antes), 0);
  ASSERT_TRUE(s) << s.error().Mensagem();
  EXPECT_EQ((*s)->raiz, (d.p / "rel").string());
  (*s)->Encerrar();
}

// No --raiz and the default project's root missing on this machine: the working folder,
// as if there were no default project.
TEST(Servir, SemRaizEPadraoAusenteUsaAPastaAtual) {
  Pasta d;
  char antes[4096];
  ASSERT_NE(getcwd(antes, sizeof antes), nullptr);
  fs::create_directories(d.p / "sumiu");
  {
    auto reg = projeto::Novo((d.p / "cfg").string(), nullptr);
    ASSERT_TRUE(reg);
    ASSERT_TRUE((*reg)->Adicionar(std::string(projeto::kNomePadrao), (d.p / "sumiu").string(),
                                  std::string(projeto::kIDPadrao)));
  }
  // The entry stays in the registry with its old root (checked below), while the root itself no
  // longer exists.
  fs::remove_all(d.p / "sumiu");
  ASSERT_EQ(chdir(d.p.c_str()), 0);
  auto s = MontarServico(Opcoes(d, ""));
  ASSERT_EQ(chdir(antes), 0);
  ASSERT_TRUE(s) << s.error().Mensagem();
  EXPECT_EQ((*s)->raiz, d.p.string());
  auto padrao = (*s)->registro->Buscar(projeto::kIDPadrao);
  ASSERT_TRUE(padrao);
  EXPECT_EQ(padrao->Raiz, (d.p / "sumiu").string());
  (*s)->Encerrar();
}

TEST(Servir, RaizDoProjetoPadraoQuandoExiste) {
  Pasta d;
  // The default project registered on a root this machine has: it is the code root.
  fs::create_directories(d.p / "padrao");
  {
    auto reg = projeto::Novo((d.p / "cfg").string(), nullptr);
    ASSERT_TRUE(reg);
    ASSERT_TRUE((*reg)->Adicionar(std::string(projeto::kNomePadrao), (d.p / "padrao").string(),
                                  std::string(projeto::kIDPadrao)));
  }
  auto s = MontarServico(Opcoes(d, ""));
  ASSERT_TRUE(s) << s.error().Mensagem();
  EXPECT_EQ((*s)->raiz, (d.p / "padrao").string());
  (*s)->Encerrar();
}

TEST(Servir, ComPortaObtida) {
  struct Caso {
    std::string endereco, obtido, esperado;
  } casos[] = {
      {"127.0.0.1:0", "127.0.0.1:43121", "127.0.0.1:43121"},
      {"[::1]:0", "127.0.0.1:43121", "[::1]:43121"},
      {"localhost:00", "127.0.0.1:5000", "localhost:5000"},
      {":0", "[::]:6000", ":6000"},
      {"127.0.0.1:8421", "127.0.0.1:8421", "127.0.0.1:8421"},
      {"[::1]:8421", "127.0.0.1:9999", "[::1]:8421"},
      {"127.0.0.1:10", "127.0.0.1:43121", "127.0.0.1:10"},
      {"sem-porta", "127.0.0.1:43121", "sem-porta"},
  };
  for (const auto& c : casos) EXPECT_EQ(ComPortaObtida(c.endereco, c.obtido), c.esperado) << c.endereco;
}

// A root that does not exist, whether registered or never created, is still taken verbatim as
// raiz.
TEST(Servir, RaizesQueNaoExistem) {
  Pasta d;
  // A registered project whose root vanished, and a --raiz that never existed.
  fs::create_directories(d.p / "sumiu");
  {
    auto reg = projeto::Novo((d.p / "cfg").string(), nullptr);
    ASSERT_TRUE(reg);
    ASSERT_TRUE((*reg)->Adicionar("Sumiu", (d.p / "sumiu").string(), "sumiu"));
  }
  fs::remove_all(d.p / "sumiu");
  for (const fs::path& r : {d.p / "sumiu", d.p / "nunca"}) {
    SCOPED_TRACE(r.string());
    auto s = MontarServico(Opcoes(d, r.string()));
    ASSERT_TRUE(s) << s.error().Mensagem();
    EXPECT_EQ((*s)->raiz, r.string());
    (*s)->Encerrar();
  }
}

// A projetos.json that does not parse does not stop the service from starting, and the atlas is
// still built.
TEST(Servir, RegistroInvalidoNaoImpedeOInicio) {
  Pasta d;
  fs::create_directories(d.p / "cfg");
  std::ofstream(d.p / "cfg" / "projetos.json") << "{isto não é json";
  auto s = MontarServico(Opcoes(d, (d.p).string()));
  ASSERT_TRUE(s) << s.error().Mensagem();
  EXPECT_TRUE((*s)->atlas);
  (*s)->Encerrar();
}

// Two start failures, each reported with its own message prefix. A folder where the token file
// goes makes the token write fail, and that message ends with a newline. A plain file named data
// in cfg makes database initialization fail.
TEST(Servir, FalhasDeInicio) {
  Pasta d;
  fs::create_directories(d.p / "cfg" / ".env");  // a folder where the token file goes
  auto s = MontarServico(Opcoes(d, d.p.string()));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Mensagem().starts_with("erro ao carregar/gerar token: gravar "))
      << s.error().Mensagem();
  EXPECT_TRUE(s.error().Mensagem().ends_with("\n"));

  Pasta d2;
  fs::create_directories(d2.p / "cfg");
  std::ofstream(d2.p / "cfg" / "data") << "um arquivo onde deveria haver uma pasta";
  auto s2 = MontarServico(Opcoes(d2, d2.p.string()));
  ASSERT_FALSE(s2);
  EXPECT_TRUE(s2.error().Mensagem().starts_with("erro ao inicializar banco de dados: "))
      << s2.error().Mensagem();
}

TEST(Servir, EventoGravadoChegaAoCerebro) {
  Pasta d;
  auto s = MontarServico(Opcoes(d, d.p.string()));
  ASSERT_TRUE(s);
  Servico& sv = **s;
  ASSERT_TRUE(sv.observador);
  observador::Evento ev;
  ev.Tipo = "leitura";
  ev.Sessao = "s1";
  ev.Cwd = d.p.string();
  ev.Arquivo = (d.p / "x.go").string();
  // The callback runs synchronously on the storing task; it must not fail or block.
  EXPECT_TRUE(sv.observador->GravarEvento(Contexto::Fundo(), ev));
  sv.Encerrar();
}

// n stays -1 when the query returns no row. Otherwise it holds the first column of the last row.
int64_t Contar(db::Pool& p, std::string_view sql) {
  int64_t n = -1;
  EXPECT_TRUE(p.Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); }));
  return n;
}

// Far more concurrent saves than the pool's five connections, through the service's own
// wiring: each stored event reaches the brain (switch tests, then the session memory)
// and the board (a card per step report, its project through the registry's resolver).
// Nothing may wait for good, and every event lands where it belongs.
TEST(Servir, EventosConcorrentesChegamAoCerebroEAoQuadro) {
  Pasta d;
  auto s = MontarServico(Opcoes(d, d.p.string()));
  ASSERT_TRUE(s);
  Servico& sv = **s;
  ASSERT_TRUE(sv.observador && sv.cerebro && sv.quadro);
  const Contexto ctx = Contexto::Fundo();
  // The brain is turned on with the empty name first and then "ram", the same order
  // ApiTeste::Ligar uses.
  ASSERT_TRUE(sv.cerebro->Ligar(ctx, ""));
  ASSERT_TRUE(sv.cerebro->Ligar(ctx, "ram"));
  // 16 threads × (3 reads + 3 reports) = 96 stored events and 48 cards.
  constexpr int kFios = 16, kLeituras = 3, kRelatos = 3;
  for (int k = 0; k < kLeituras; ++k) {
    // The files are written before the threads start, so every read event names an existing file.
    std::ofstream((d.p / ("a" + std::to_string(k) + ".txt")).string()) << "linha " << k << "\n";
  }
  std::atomic<int> falhas{0};
  // EmParalelo aborts the process if the threads are still running after its deadline.
  zelva::teste::EmParalelo("eventos gravados", kFios, [&](int i) {
    const std::string sessao = "concorrente-" + std::to_string(i);
    for (int k = 0; k < kLeituras + kRelatos; ++k) {
      observador::Evento ev;
      ev.Sessao = sessao;
      ev.Cwd = d.p.string();
      if (k < kLeituras) {
        ev.Tipo = observador::kLeitura;
        ev.Arquivo = (d.p / ("a" + std::to_string(k) + ".txt")).string();
      } else {
        ev.Tipo = observador::kRelato;
        // "passo i-k" is unique per thread and step, and the count queries below match it with
        // LIKE 'passo %'.
        ev.Item = "passo " + std::to_string(i) + "-" + std::to_string(k);
      }
      if (!sv.observador->GravarEvento(ctx, ev)) ++falhas;
    }
  });
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(Contar(*sv.db, "SELECT count(*) FROM observador_eventos"), kFios * (kLeituras + kRelatos));
  // One card per step report, each with its own number.
  EXPECT_EQ(Contar(*sv.db, "SELECT count(*) FROM quadro_cards WHERE titulo LIKE 'passo %'"), kFios * kRelatos);
  // The distinct project:number pairs must equal the number of cards, so no two cards in a project
  // share a number.
  EXPECT_EQ(Contar(*sv.db, "SELECT count(DISTINCT projeto || ':' || numero) FROM quadro_cards WHERE titulo LIKE 'passo %'"),
            kFios * kRelatos);
  // Every session's reads are in the memory, and nothing is still borrowed.
  for (int i = 0; i < kFios; ++i) {
    EXPECT_EQ(sv.cerebro->RAM()->LeiturasNaSessao("concorrente-" + std::to_string(i)).size(), size_t{kLeituras}) << i;
  }
  // Zero means no pool connection is still held once all saves have returned.
  EXPECT_EQ(sv.db->EmUso(), 0);
  sv.Encerrar();
}

}  // namespace
}  // namespace zelva::servico
