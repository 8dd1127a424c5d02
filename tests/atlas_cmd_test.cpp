// The atlas command, run as the built executable on small projects in temporary folders.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "executavel.h"
#include "teste/teste_hostil.h"

namespace {

using zelva::teste::Rodar;
using zelva::teste::Saida;
namespace fs = std::filesystem;

const std::string kUsoAtlas =
    "uso: zelvanor atlas construir|estado|exportar [--projeto ID] [--raiz DIR] [--saida DIR] [--pasta DIR]\n";

void Escrever(const fs::path& p, const std::string& conteudo) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << conteudo;
}

class AtlasCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.str();
    raiz_ = (base_ / "proj").string();
    cfg_ = (base_ / "cfg").string();
    Escrever(base_ / "proj/go.mod", "module exemplo\n\ngo 1.19\n");
    Escrever(base_ / "proj/loja/item.go",
             "package loja\n\n// Item is one thing for sale.\ntype Item struct{ Nome string }\n\n"
             "func Novo(n string) Item { return Item{Nome: n} }\n");
    Escrever(base_ / "proj/cmd/loja/main.go",
             "package main\n\nimport \"exemplo/loja\"\n\nfunc main() { _ = loja.Novo(\"x\") }\n");
    Escrever(base_ / "proj/README.md", "# Loja\n\nUma loja.\n\n## Uso\n\nRode `go run ./cmd/loja`.\n");
  }

  zelva::teste::PastaTemp tmp_{"zelva-atlas-cmd"};
  fs::path base_;
  std::string raiz_;
  std::string cfg_;
};

TEST_F(AtlasCmd, ErrosDeUso) {
  struct Caso {
    std::vector<std::string> args;
    int status;
    std::string comeco;  // the output begins with this
  };
  const std::vector<Caso> casos = {
      {{"atlas"}, 2, kUsoAtlas},
      {{"atlas", "--projeto", "x", "construir"}, 2, kUsoAtlas},
      {{"atlas", "reconstruir", "--pasta", cfg_}, 2, "atlas: subcomando desconhecido \"reconstruir\"\n"},
      {{"atlas", "construir", "--nada"}, 2, "flag provided but not defined: -nada\nUsage of atlas:\n  -forcar\n"},
      {{"atlas", "estado", "--pasta"}, 2, "flag needs an argument: -pasta\nUsage of atlas:\n"},
      {{"atlas", "estado", "-h"}, 2, "Usage of atlas:\n"},
      {{"atlas", "construir", "--projeto", "inexistente", "--pasta", cfg_}, 1,
       "atlas: projeto \"inexistente\" n\u00e3o encontrado: projeto \"inexistente\" n\u00e3o encontrado\n"},
  };
  for (const auto& c : casos) {
    Saida s = Rodar(c.args);
    EXPECT_EQ(s.status, c.status) << c.args.back();
    EXPECT_EQ(s.out.substr(0, c.comeco.size()), c.comeco) << c.args.back() << "\n" << s.out;
    EXPECT_EQ(s.err, "");
  }
  // An unknown project is reported before any database is opened.
  EXPECT_FALSE(fs::exists(fs::path(cfg_) / "data"));
}

TEST_F(AtlasCmd, PastaDeConfiguracaoQueNaoPodeSerCriada) {
  Escrever(base_ / "arquivo", "x");
  Saida s = Rodar({"atlas", "estado", "--raiz", raiz_, "--pasta", (base_ / "arquivo/cfg").string()});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out.rfind("atlas: ", 0), 0u) << s.out;
}

TEST_F(AtlasCmd, PastaSemProjetoDoInicioAoFim) {
  Saida e = Rodar({"atlas", "estado", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out,
            "Vers\u00e3o: n\u00e3o constru\u00eddo\n\u00c1reas: 0\nArestas exatas: 0\nArestas amb\u00edguas: 0\n"
            "Tokens crus: 0\nTokens notas: 0\nEconomia te\u00f3rica: 0.0%\n");

  Saida x = Rodar({"atlas", "exportar", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out.rfind("atlas exportar erro: ", 0), 0u) << x.out;

  Saida c = Rodar({"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_});
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.rfind("atlas constru\u00eddo com sucesso para " + raiz_ + ": ", 0), 0u) << c.out;
  // Without a project everything lives in the main database.
  EXPECT_TRUE(fs::exists(fs::path(cfg_) / "data/zelva.db"));
  EXPECT_FALSE(fs::exists(fs::path(cfg_) / "busca"));

  e = Rodar({"atlas", "estado", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(e.out.find("\n\u00c1reas: "), std::string::npos);
  EXPECT_EQ(e.out.find("n\u00e3o constru\u00eddo"), std::string::npos) << e.out;

  // Unchanged tree: nothing to do. A plain word stops the flags, so --forcar behind it
  // is ignored; in front of it, it forces the rebuild.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_},
           {"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_, "palavra", "--forcar"}}) {
    Saida d = Rodar(args);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out.rfind("atlas j\u00e1 em dia para " + raiz_ + ": ", 0), 0u) << d.out;
  }
  Saida f = Rodar({"atlas", "construir", "--forcar", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out.rfind("atlas constru\u00eddo com sucesso para ", 0), 0u) << f.out;

  const std::string cofre = (base_ / "cofre").string();
  Saida x1 = Rodar({"atlas", "exportar", "--raiz", raiz_, "--pasta", cfg_, "--saida", cofre});
  EXPECT_EQ(x1.status, 0);
  EXPECT_EQ(x1.out, "cofre exportado com sucesso em " + cofre + "\n");
  EXPECT_TRUE(fs::exists(fs::path(cofre) / "index.md"));
  EXPECT_TRUE(fs::exists(fs::path(cofre) / "GRAPH_REPORT.md"));
  Saida x2 = Rodar({"atlas", "exportar", "--raiz", raiz_, "--pasta", cfg_, "--saida", cofre});
  EXPECT_EQ(x2.status, 0);
  EXPECT_EQ(x2.out, "cofre j\u00e1 em dia em " + cofre + " (zero altera\u00e7\u00f5es)\n");

  // The default destination is the folder cofre of --pasta; inside the root is refused.
  Saida x3 = Rodar({"atlas", "exportar", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(x3.out, "cofre exportado com sucesso em " + cfg_ + "/cofre\n");
  Saida x4 = Rodar({"atlas", "exportar", "--raiz", raiz_, "--pasta", cfg_, "--saida", raiz_ + "/cofre"});
  EXPECT_EQ(x4.status, 1);
  EXPECT_EQ(x4.out.rfind("atlas exportar erro: ", 0), 0u) << x4.out;
  EXPECT_FALSE(fs::exists(fs::path(raiz_) / "cofre"));
}

// A root that is not a folder, given or registered, is named in the error.
TEST_F(AtlasCmd, RaizQueNaoExiste) {
  const std::string nada = (base_ / "nada").string();
  Saida s = Rodar({"atlas", "construir", "--raiz", nada, "--pasta", cfg_});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "atlas construir erro: raiz \"" + nada + "\" n\u00e3o existe\n");
  // A registered project whose folder was removed afterwards.
  const std::string longe = (base_ / "longe").string();
  fs::create_directories(longe);
  ASSERT_EQ(Rodar({"projeto", "adicionar", "--pasta", cfg_, "--nome", "Longe", "--raiz", longe}).status, 0);
  fs::remove_all(longe);
  Saida p = Rodar({"atlas", "construir", "--projeto", "longe", "--pasta", cfg_});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "atlas construir erro: raiz \"" + longe + "\" n\u00e3o existe\n");
}

TEST_F(AtlasCmd, ProjetoCadastradoTemBancoEIndiceProprios) {
  Escrever(fs::path(cfg_) / "projetos.json",
           "[\n  {\n    \"id\": \"loja\",\n    \"nome\": \"Minha Loja\",\n    \"raiz\": \"" + raiz_ + "\"\n  }\n]");
  // --raiz names the project by its id; the root comes from the registry.
  Saida c = Rodar({"atlas", "construir", "--raiz", "LOJA", "--pasta", cfg_});
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.rfind("atlas constru\u00eddo com sucesso para Minha Loja (loja): ", 0), 0u) << c.out;
  EXPECT_TRUE(fs::exists(fs::path(cfg_) / "data/projetos/loja/zelva.db"));
  EXPECT_TRUE(fs::exists(fs::path(cfg_) / "busca/loja/.hash_versao"));
  // The default project was registered beside it.
  EXPECT_NE(zelva::teste::Ler(cfg_ + "/projetos.json").find("\"zelvanor-2.0\""), std::string::npos);

  // --projeto wins over --raiz, and is found by name ignoring case.
  Saida d = Rodar({"atlas", "construir", "--projeto", "minha loja", "--raiz", "/outra", "--pasta", cfg_});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out.rfind("atlas j\u00e1 em dia para Minha Loja (loja): ", 0), 0u) << d.out;
}

// The figures of a "construído" line: "N áreas, M arestas".
std::string Figuras(const std::string& saida) {
  std::smatch m;
  static const std::regex re(": (\\d+ \u00e1reas, \\d+ arestas)\n");
  if (!std::regex_search(saida, m, re)) return "";
  return m[1];
}

// A root given through a symbolic link maps the same tree as its real path.
TEST_F(AtlasCmd, RaizPorLinkIgualARaizReal) {
  fs::create_directory_symlink(raiz_, base_ / "atalho");
  Saida real = Rodar({"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_ + "-real"});
  Saida link = Rodar({"atlas", "construir", "--raiz", (base_ / "atalho").string(), "--pasta", cfg_});
  ASSERT_EQ(real.status, 0) << real.out;
  ASSERT_EQ(link.status, 0) << link.out;
  EXPECT_NE(Figuras(real.out), "") << real.out;
  EXPECT_EQ(Figuras(link.out), Figuras(real.out)) << link.out;
  EXPECT_NE(Figuras(real.out).rfind("0 \u00e1reas", 0), 0u) << real.out;
  fs::remove_all(cfg_ + "-real");
}

// Every hostile tree through construir, estado and exportar: each answers in time,
// none crashes, and a build maps the sound files (a linked root the same as its
// real path).
TEST_F(AtlasCmd, EntradasHostis) {
  for (const auto& caso : zelva::teste::CasosHostis()) {
    zelva::teste::ArvoreHostil arv(caso.tipo);
    const std::string pasta = arv.base() + "/cfg";
    zelva::teste::SemTravar(caso.nome, std::chrono::seconds(120), [&] {
      Saida c = Rodar({"atlas", "construir", "--raiz", arv.raiz(), "--pasta", pasta});
      ASSERT_EQ(c.status, 0) << caso.nome << ": " << c.out << c.err;
      EXPECT_NE(Figuras(c.out), "") << caso.nome << ": " << c.out;
      EXPECT_NE(Figuras(c.out).rfind("0 \u00e1reas", 0), 0u) << caso.nome << ": " << c.out;
      if (caso.tipo == zelva::teste::Hostil::RaizLink) {
        Saida r = Rodar({"atlas", "construir", "--raiz", arv.real(), "--pasta", arv.base() + "/cfg-real"});
        EXPECT_EQ(Figuras(r.out), Figuras(c.out)) << r.out;
      }
      Saida e = Rodar({"atlas", "estado", "--raiz", arv.raiz(), "--pasta", pasta});
      EXPECT_EQ(e.status, 0) << caso.nome << ": " << e.out;
      Saida x = Rodar({"atlas", "exportar", "--raiz", arv.raiz(), "--pasta", pasta});
      EXPECT_EQ(x.status, 0) << caso.nome << ": " << x.out;
    });
  }
}

// A FIFO named go.mod beside Go code: the build used to block for ever in the Go loader.
TEST_F(AtlasCmd, FifoGoModNaoTrava) {
  Escrever(base_ / "p/a.go", "package main\nfunc A(){}\n");
  ASSERT_EQ(::mkfifo((base_ / "p/go.mod").string().c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((base_ / "p/pipe.go").string().c_str(), 0644), 0);
  zelva::teste::SemTravar("fifo go.mod", std::chrono::seconds(60), [&] {
    Saida c = Rodar({"atlas", "construir", "--raiz", (base_ / "p").string(), "--pasta", cfg_});
    EXPECT_EQ(c.status, 0) << c.out;
  });
}

// An empty --pasta is refused before anything is created in the working folder.
TEST_F(AtlasCmd, PastaVaziaRecusada) {
  for (const char* sub : {"construir", "estado", "exportar"}) {
    Saida s = Rodar({"atlas", sub, "--raiz", raiz_, "--pasta", ""}, base_.string());
    EXPECT_EQ(s.status, 2) << sub;
    EXPECT_EQ(s.out, "atlas: --pasta n\u00e3o pode ser vazia (padr\u00e3o: /var/lib/zelvanor2)\n") << sub;
  }
  EXPECT_FALSE(fs::exists(base_ / "data"));
}

// True when another connection holds the database's write lock now.
bool TravaDeEscritaOcupada(const std::string& banco) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(banco.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return false;
  }
  const bool ocupada = sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
  if (!ocupada) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(h);
  return ocupada;
}

// Another process's write lock on the database, held from construction to destruction.
class EscritaAlheia {
 public:
  explicit EscritaAlheia(const std::string& banco) {
    EXPECT_EQ(sqlite3_open(banco.c_str(), &h_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h_, "BEGIN IMMEDIATE; DELETE FROM atlas_meta WHERE 0;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  ~EscritaAlheia() {
    sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h_);
  }
  EscritaAlheia(const EscritaAlheia&) = delete;
  EscritaAlheia& operator=(const EscritaAlheia&) = delete;

 private:
  sqlite3* h_ = nullptr;
};

// While another process holds the database's write lock (a build writing its atlas),
// estado answers at once: opening the stores writes nothing.
TEST_F(AtlasCmd, EstadoRespondeDuranteUmaEscrita) {
  Saida c = Rodar({"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_});
  ASSERT_EQ(c.status, 0) << c.out;
  // The lock is held from before estado starts until it has answered.
  Saida e;
  std::chrono::steady_clock::duration gasto{};
  {
    EscritaAlheia dono(cfg_ + "/data/zelva.db");
    auto t0 = std::chrono::steady_clock::now();
    e = Rodar({"atlas", "estado", "--raiz", raiz_, "--pasta", cfg_});
    gasto = std::chrono::steady_clock::now() - t0;
  }
  EXPECT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("\u00c1reas: "), std::string::npos) << e.out;
  // Waiting for a lock that stays held lasts the whole 5-second busy time-out.
  EXPECT_LT(gasto, std::chrono::seconds(5));
}

// A forced build that cannot clear the built version (the write lock held past the busy
// time-out) fails, rather than finding the atlas unchanged and reporting it up to date.
TEST_F(AtlasCmd, ForcarQueNaoLimpaAVersaoFalha) {
  Saida c = Rodar({"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_});
  ASSERT_EQ(c.status, 0) << c.out;
  Saida f;
  {
    EscritaAlheia dono(cfg_ + "/data/zelva.db");
    f = Rodar({"atlas", "construir", "--forcar", "--raiz", raiz_, "--pasta", cfg_});
  }
  EXPECT_EQ(f.status, 1) << f.out;
  EXPECT_EQ(f.out.rfind("atlas construir erro: ", 0), 0u) << f.out;
  EXPECT_EQ(f.out.find("em dia"), std::string::npos) << f.out;
  Saida g = Rodar({"atlas", "construir", "--forcar", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(g.status, 0) << g.out;
  EXPECT_EQ(g.out.rfind("atlas constru\u00eddo com sucesso", 0), 0u) << g.out;
}

// Two builds at once: the second waits for the first instead of failing on the lock,
// and both answer.
TEST_F(AtlasCmd, DuasConstrucoesAoMesmoTempo) {
  for (int i = 0; i < 40; ++i)
    Escrever(base_ / ("proj/pkg" + std::to_string(i) + "/f.go"),
             "package pkg" + std::to_string(i) + "\n\nimport \"exemplo/loja\"\n\nfunc F() { _ = loja.Novo(\"x\") }\n");
  Saida a, b;
  std::atomic<bool> aTerminou{false};
  std::thread ta([&] {
    a = Rodar({"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_});
    aTerminou = true;
  });
  // The second starts while the first writes (or once it is done, on a machine too
  // slow for the look to catch it writing).
  const std::string banco = cfg_ + "/data/zelva.db";
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return aTerminou || TravaDeEscritaOcupada(banco); }));
  std::thread tb([&] { b = Rodar({"atlas", "construir", "--raiz", raiz_, "--pasta", cfg_}); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(b.status, 0) << b.out;
  const bool aFez = a.out.rfind("atlas constru\u00eddo com sucesso", 0) == 0;
  const bool bFez = b.out.rfind("atlas constru\u00eddo com sucesso", 0) == 0;
  EXPECT_TRUE(aFez || bFez) << a.out << b.out;
  Saida e = Rodar({"atlas", "estado", "--raiz", raiz_, "--pasta", cfg_});
  EXPECT_EQ(e.status, 0);
}

}  // namespace
