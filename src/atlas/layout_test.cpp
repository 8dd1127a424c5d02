#include "atlas/layout.h"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/teste_atlas.h"
#include "plataforma/texto.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;

TEST(GeradorLayout, UniformeEReprodutivel) {
  GeradorLayout a(42), b(42), c(7);
  double soma = 0;
  bool diferente = false;
  for (int i = 0; i < 10000; ++i) {
    double x = a.Proximo();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    ASSERT_EQ(x, b.Proximo());
    diferente |= x != c.Proximo();
    soma += x;
  }
  EXPECT_TRUE(diferente);
  EXPECT_NEAR(soma / 10000, 0.5, 0.02);
  // The sequence is part of the picture: it must never change between builds.
  GeradorLayout g;
  EXPECT_EQ(texto::FormatarReal(g.Proximo()), "0.7415648787718233");
  EXPECT_EQ(texto::FormatarReal(g.Proximo()), "0.1599103928769201");
}

TEST(RotuloArea, Casos) {
  struct Caso {
    std::string titulo, rotulo;
  } casos[] = {
      {"", "ar-00000001"},
      {"internal/rag: Livro, Sincronizar", "Livro, Sincronizar"},  // 18 bytes: whole
      {"x:  abcdefghijklmnopqrstuvwx  ", "abcdefghijklmnopqr"},  // 24 bytes after the colon
      {"  sem dois pontos nenhum aqui  ", "sem dois pontos ne"},
      {"pasta:   ", "pasta"},
      {"a: b: c", "b"},
      {"curto", "curto"},
      // 18 bytes would end inside "ç" (bytes 17-18): the cut steps back to 17 bytes.
      {"x: abcdefghijklmnopqç", "abcdefghijklmnopq"},
      {"x: xxaçãoaçãoaçãoação", "xxaçãoaçãoaç"},
  };
  for (const auto& c : casos) {
    std::string r = rotuloArea("ar-00000001", c.titulo);
    EXPECT_EQ(r, c.rotulo) << c.titulo;
    EXPECT_LE(r.size(), 18u);
    EXPECT_TRUE(texto::UTF8Valido(r)) << c.titulo;
  }
}

std::vector<areaInfo> nAreas(int n, const std::string& pasta = "p", int64_t membros = 1) {
  std::vector<areaInfo> v;
  for (int i = 0; i < n; ++i) v.push_back({fmt::format("ar-{:08x}", i), fmt::format("{}: A{}", pasta, i), membros, pasta});
  return v;
}

void noQuadro(const DadosGrafoAtlas& d) {
  for (const auto& n : d.Nos) {
    EXPECT_GE(n.X, 120 - 1e-9);
    EXPECT_LE(n.X, 1080 + 1e-9);
    EXPECT_GE(n.Y, 80 - 1e-9);
    EXPECT_LE(n.Y, 720 + 1e-9);
  }
}

TEST(LayoutObsidian, UmaAreaNoCantoDoQuadro) {
  auto d = layoutObsidian("v", nAreas(1), {}, {{"p", "var(--rosa)"}}, {"p"});
  ASSERT_TRUE(d.Construido);
  ASSERT_EQ(d.Nos.size(), 1u);
  EXPECT_DOUBLE_EQ(d.Nos[0].X, 280);
  EXPECT_DOUBLE_EQ(d.Nos[0].Y, 80);
  EXPECT_DOUBLE_EQ(d.Nos[0].Raio, 6.5);
  EXPECT_TRUE(d.Arestas.empty());
  EXPECT_EQ(d.Width, 1200);
  EXPECT_EQ(d.Height, 800);
  EXPECT_EQ(d.TotalAreas, 1);
  EXPECT_EQ(d.TotalPastas, 1);
  EXPECT_FALSE(layoutObsidian("v", {}, {}, {}, {}).Construido);
}

TEST(LayoutObsidian, TresArestasPorAreaERotulosGrandes) {
  auto areas = nAreas(7);
  PesosAreas pesos;
  auto id = [&](int i) { return areas[i].id; };
  // Area 0 has five heavy links; only its three heaviest stay. Area 6 is linked to
  // area 1 only through a light pair, passed over once area 1 holds 3 edges.
  for (int i = 1; i <= 5; ++i) pesos[{id(0), id(i)}] = 10 + i;
  pesos[{id(1), id(2)}] = 5;
  pesos[{id(1), id(4)}] = 4.5;
  pesos[{id(1), id(3)}] = 4;
  pesos[{id(1), id(6)}] = 1;
  pesos[{id(4), id(6)}] = 0;  // a zero weight is no candidate
  auto d = layoutObsidian("v", areas, pesos, {{"p", "var(--rosa)"}}, {"p"});
  std::vector<std::pair<std::string, std::string>> arestas;
  for (const auto& a : d.Arestas) arestas.emplace_back(a.De, a.Para);
  EXPECT_EQ(arestas, (std::vector<std::pair<std::string, std::string>>{
                         {id(0), id(5)}, {id(0), id(4)}, {id(0), id(3)}, {id(1), id(2)}, {id(1), id(4)}, {id(1), id(3)}}));
  EXPECT_EQ(d.Nos[0].Vizinhos, id(5) + "," + id(4) + "," + id(3));
  EXPECT_EQ(d.Nos[3].Vizinhos, id(0) + "," + id(1));
  EXPECT_EQ(d.Nos[6].Vizinhos, "");
  for (const auto& n : d.Nos) EXPECT_TRUE(n.Grande);  // fewer than 16 areas
  noQuadro(d);

  auto a15 = nAreas(15), a16 = nAreas(16);
  a16[3].membros = 4;
  for (const auto& n : layoutObsidian("v", a15, {}, {{"p", "c"}}, {"p"}).Nos) EXPECT_TRUE(n.Grande);
  auto d16 = layoutObsidian("v", a16, {}, {{"p", "c"}}, {"p"});
  for (size_t i = 0; i < d16.Nos.size(); ++i) EXPECT_EQ(d16.Nos[i].Grande, i == 3) << i;
}

TEST(LayoutObsidian, ReprodutivelECabeNoQuadro) {
  std::vector<areaInfo> areas;
  for (int i = 0; i < 30; ++i)
    areas.push_back({fmt::format("ar-{:08x}", i * 7919), "t", i % 9 + 1, std::string(1, char('a' + i % 4))});
  std::sort(areas.begin(), areas.end(), [](auto& x, auto& y) { return x.id < y.id; });
  PesosAreas pesos;
  for (int i = 0; i + 1 < 30; ++i) pesos[{areas[i].id, areas[i + 1].id}] = 1 + i % 3;
  std::map<std::string, std::string> cores{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
  std::vector<std::string> pastas{"a", "b", "c", "d"};
  auto d1 = layoutObsidian("v", areas, pesos, cores, pastas);
  auto d2 = layoutObsidian("v", areas, pesos, cores, pastas);
  ASSERT_EQ(d1.Nos.size(), 30u);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(d1.Nos[i].X, d2.Nos[i].X);
    EXPECT_EQ(d1.Nos[i].Y, d2.Nos[i].Y);
    EXPECT_GE(d1.Nos[i].Raio, 5);
    EXPECT_LE(d1.Nos[i].Raio, 22);
  }
  noQuadro(d1);
  // The picture fills the box along at least one direction.
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const auto& n : d1.Nos) {
    minX = std::min(minX, n.X), maxX = std::max(maxX, n.X);
    minY = std::min(minY, n.Y), maxY = std::max(maxY, n.Y);
  }
  EXPECT_TRUE(std::abs(maxX - minX - 960) < 1e-6 || std::abs(maxY - minY - 640) < 1e-6);
  ASSERT_EQ(d1.Grupos.size(), 4u);
  EXPECT_EQ(d1.Grupos[0].Pasta, "a");
  EXPECT_EQ(d1.Grupos[0].TotalAreas, 8);
}

// A built atlas whose file graph comes from file-to-file import edges.
class MapaTeste : public ::testing::Test {
 protected:
  void area(const std::string& id, const std::string& titulo, const std::vector<std::string>& membros) {
    p.Exec("INSERT INTO atlas_areas (id, titulo, membros, tokens) VALUES (?, ?, ?, 0)",
           {id, titulo, static_cast<int64_t>(membros.size())});
    for (const auto& m : membros)
      p.Exec("INSERT INTO atlas_membros (area, arquivo, grau) VALUES (?, ?, 0)", {id, m});
  }
  void liga(const std::string& a, const std::string& b, int vezes = 1) {
    for (int i = 0; i < vezes; ++i)
      p.Exec("INSERT INTO atlas_arestas (de, para, tipo, certeza, arquivo, linha) VALUES (?, ?, 'importa', 'exata', ?, ?)",
             {"arq:" + a, "arq:" + b, a, i + 1});
  }
  void versao(const std::string& v) {
    p.Exec("INSERT INTO atlas_meta (chave, valor) VALUES ('versao', ?) ON CONFLICT(chave) DO UPDATE SET valor = excluded.valor",
           {v});
  }
  std::shared_ptr<const DadosGrafoAtlas> mapa(std::string_view pasta = "") {
    auto r = p.atlas->ObterDadosGrafo(p.ctx, pasta);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or(nullptr);
  }
  const NoGrafo* no(const DadosGrafoAtlas& d, std::string_view id) {
    for (const auto& n : d.Nos)
      if (n.ID == id) return &n;
    return nullptr;
  }
  Projeto p;
};

TEST_F(MapaTeste, NaoConstruidoSemAreasECache) {
  EXPECT_FALSE(mapa()->Construido);
  versao("v1");
  auto vazio = mapa();
  EXPECT_FALSE(vazio->Construido);
  EXPECT_TRUE(vazio->Nos.empty());
  EXPECT_EQ(*jsongo::Codificar(ParaJson(*vazio)),
            R"({"construido":false,"versao":"","total_areas":0,"total_pastas":0,"nos":[],"arestas":[]})");

  area("ar-00000001", "web: a", {"web/a.js"});
  area("ar-00000002", "api: b", {"api/b.go"});
  liga("web/a.js", "api/b.go");
  auto d = mapa();
  ASSERT_TRUE(d->Construido);
  EXPECT_EQ(d->Versao, "v1");
  EXPECT_EQ(d->TotalAreas, 2);
  EXPECT_EQ(d->Nivel, 0);
  ASSERT_EQ(d->Arestas.size(), 1u);
  EXPECT_EQ(d->Arestas[0].Peso, 1);
  // Colours by first appearance in id order, the legend by name.
  EXPECT_EQ(no(*d, "ar-00000001")->Cor, "var(--rosa)");
  EXPECT_EQ(no(*d, "ar-00000002")->Cor, "var(--branco)");
  ASSERT_EQ(d->Grupos.size(), 2u);
  EXPECT_EQ(d->Grupos[0].Pasta, "api");
  EXPECT_EQ(d->Grupos[0].Cor, "var(--branco)");

  EXPECT_EQ(mapa().get(), d.get());      // the same version: the cached record
  EXPECT_EQ(mapa("  ").get(), d.get());  // a blank folder is the full view
  EXPECT_EQ(mapa("nenhuma").get(), d.get());

  // A build elsewhere is seen through the version; a new record, the same picture.
  versao("v2");
  auto d2 = mapa();
  EXPECT_NE(d2.get(), d.get());
  EXPECT_EQ(d2->Versao, "v2");
  for (size_t i = 0; i < d->Nos.size(); ++i) {
    EXPECT_EQ(d2->Nos[i].X, d->Nos[i].X);
    EXPECT_EQ(d2->Nos[i].Y, d->Nos[i].Y);
  }
  p.atlas->guardarCacheGrafo(nullptr);  // what a build does after it commits
  EXPECT_NE(mapa().get(), d2.get());
}

TEST_F(MapaTeste, FocoNumaPasta) {
  versao("v1");
  area("ar-00000001", "web: a", {"web/a.js", "web/a2.js"});
  area("ar-00000002", "api: b", {"api/b.go"});
  area("ar-00000003", "api: c", {"api/c.go"});
  area("ar-00000004", "db: d", {"db/d.go"});
  area("ar-00000005", "solo: e", {"solo/e.go"});
  area("ar-00000006", "solo: f", {"solo/f.go"});
  liga("web/a.js", "api/b.go", 2);
  liga("web/a2.js", "api/c.go");
  liga("web/a.js", "db/d.go");
  liga("api/b.go", "db/d.go");
  liga("solo/e.go", "solo/f.go", 3);

  // One area in the folder: at the centre, the two outside folders around it.
  auto w = mapa("web");
  ASSERT_TRUE(w->Construido);
  EXPECT_EQ(w->Nivel, 2);
  EXPECT_EQ(w->PastaFoco, "web");
  EXPECT_EQ(w->TotalPastas, 4);
  EXPECT_EQ(w->TotalAreas, 0);
  EXPECT_EQ(w->Width, 0);
  EXPECT_TRUE(w->Grupos.empty());
  ASSERT_EQ(w->Nos.size(), 3u);
  EXPECT_DOUBLE_EQ(w->Nos[0].X, 450);
  EXPECT_DOUBLE_EQ(w->Nos[0].Y, 320);
  EXPECT_DOUBLE_EQ(w->Nos[0].Raio, 14);
  EXPECT_EQ(w->Nos[0].Rotulo, "");
  const NoGrafo* api = no(*w, "pasta:api");
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->Externo);
  EXPECT_EQ(api->Titulo, "📁 api");
  EXPECT_EQ(api->Membros, 3);
  EXPECT_EQ(api->Raio, 20);
  EXPECT_NEAR(api->X, 450, 1e-9);  // first outside folder at the top
  EXPECT_NEAR(api->Y, 60, 1e-9);
  EXPECT_NEAR(std::hypot(no(*w, "pasta:db")->X - 450, no(*w, "pasta:db")->Y - 320), 260, 1e-9);
  // One area linked to two areas of one outside folder: one edge with the summed weight.
  ASSERT_EQ(w->Arestas.size(), 2u);
  EXPECT_EQ(w->Arestas[0].De, "ar-00000001");
  EXPECT_EQ(w->Arestas[0].Para, "pasta:api");
  EXPECT_EQ(w->Arestas[0].Peso, 3);
  EXPECT_TRUE(w->Arestas[0].Seta);
  EXPECT_EQ(w->Arestas[1].Para, "pasta:db");

  // Two areas of the folder linked to the same outside folder: two edges to one node.
  auto a = mapa("api");
  ASSERT_EQ(a->Nos.size(), 4u);  // b, c, then db, web
  EXPECT_EQ(a->Nos[2].ID, "pasta:db");
  EXPECT_EQ(a->Nos[3].ID, "pasta:web");
  EXPECT_NEAR(a->Nos[0].Y, 180, 1e-9);  // two areas on a circle of radius 140
  EXPECT_NEAR(a->Nos[1].Y, 460, 1e-9);
  std::multiset<std::string> paraWeb;
  for (const auto& e : a->Arestas)
    if (e.Para == "pasta:web") paraWeb.insert(e.De);
  EXPECT_EQ(paraWeb, (std::multiset<std::string>{"ar-00000002", "ar-00000003"}));
  // Sorted by weight, then ids.
  for (size_t i = 1; i < a->Arestas.size(); ++i) EXPECT_GE(a->Arestas[i - 1].Peso, a->Arestas[i].Peso);

  // A folder whose areas link only among themselves.
  auto s = mapa("solo");
  ASSERT_EQ(s->Nos.size(), 2u);
  for (const auto& n : s->Nos) EXPECT_FALSE(n.Externo);
  ASSERT_EQ(s->Arestas.size(), 1u);
  EXPECT_EQ(s->Arestas[0].De, "ar-00000005");
  EXPECT_EQ(s->Arestas[0].Para, "ar-00000006");
  EXPECT_EQ(s->Arestas[0].Peso, 3);
  EXPECT_FALSE(s->Arestas[0].Seta);
  EXPECT_EQ(*jsongo::Codificar(ParaJson(*s)),
            R"j({"construido":true,"versao":"v1","total_areas":0,"total_pastas":4,"nos":[)j"
            R"j({"id":"ar-00000005","titulo":"solo: e","pasta":"solo","membros":1,"raio":12.5,"x":450,"y":180,"cor":"var(--ciano)"},)j"
            R"j({"id":"ar-00000006","titulo":"solo: f","pasta":"solo","membros":1,"raio":12.5,"x":450,"y":460,"cor":"var(--ciano)"}],)j"
            R"j("arestas":[{"de":"ar-00000005","para":"ar-00000006","peso":3}],"nivel":2,"pasta_foco":"solo"})j");

  // Focus views are never cached.
  EXPECT_NE(mapa("web").get(), w.get());
}

}  // namespace
}  // namespace zelva::atlas
