#include "web/site.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "projeto/projeto.h"
#include "quadro/teste_quadro.h"
#include "web/formato.h"

namespace zelva::web {
namespace {

// A request as the router hands it: a raw query and header lines.
class PedidoTeste : public http::Pedido {
 public:
  explicit PedidoTeste(std::string consulta, std::vector<std::string> cookies = {}) {
    metodo_ = "GET";
    caminho_ = "/medidor";
    consulta_ = std::move(consulta);
    alvo_ = caminho_ + (consulta_.empty() ? "" : "?" + consulta_);
    for (auto& c : cookies) cabecalhos_.emplace_back("Cookie", std::move(c));
  }
  bool TemCorpo() const override { return false; }
  Resultado<std::string> LerCorpo(int64_t) override { return std::string(); }
};

TEST(HoraDaRequisicao, PrimeiroValorDeHora) {
  const std::pair<std::string_view, int> casos[] = {
      {"hora=7", 7},         {"hora=23", 23},      {"hora=0", 0},         {"hora=24", -1},
      {"hora=-1", -1},       {"hora=x", -1},       {"", -1},              {"hora=", -1},
      {"hora=7&hora=9", 7},  {"hora=%32%33", 23},  {"hora=%2B7", 7},      {"hora=+7", -1},  // "+" is a blank
      {"hora=7x", -1},       {"hora=7%00", -1},    {"outra=7", -1},       {"x=1&hora=5", 5},
      {"hora=123456789012345678901234567890", -1},
  };
  for (const auto& [q, h] : casos) EXPECT_EQ(HoraDaRequisicao(PedidoTeste(std::string(q))), h) << q;
}

TEST(LerCookieProjeto, DecodificaOuAusente) {
  struct Caso {
    std::vector<std::string> cabecalhos;
    std::optional<std::string> valor;
  };
  const Caso casos[] = {
      {{"zv_projeto=Integra%C3%A7%C3%A3o"}, "Integração"},
      {{"a=1; zv_projeto=Zelvanor%202.0; b=2"}, "Zelvanor 2.0"},
      {{"zv_projeto=\"x%20y\""}, "x y"},
      {{"outro=1", "zv_projeto=segundo"}, "segundo"},
      {{"zv_projeto=%FF"}, std::nullopt},  // not UTF-8
      {{"zv_projeto=%"}, std::nullopt},
      {{"zv_projeto=%zz"}, std::nullopt},
      {{"zv_projeto="}, std::nullopt},
      {{"ZV_PROJETO=x"}, std::nullopt},
      {{}, std::nullopt},
      // A raw value a browser would not send is skipped, as a later valid one is read.
      {{"zv_projeto=Integração; zv_projeto=ok"}, "ok"},
      {{"zv_projeto=a b"}, "a b"},  // a blank is a valid cookie byte
  };
  for (const auto& c : casos) {
    EXPECT_EQ(LerCookieProjeto(PedidoTeste("", c.cabecalhos)), c.valor)
        << (c.cabecalhos.empty() ? "" : c.cabecalhos.front());
  }
  // What the page writes reads back as the same name, whatever its bytes.
  for (std::string nome : {"Integração", "Zelvanor 2.0", "a;b c\r\n\"x\"", "A&B C++", "<i>x</i>"}) {
    const std::string cookie = CookieProjeto(nome);
    const std::string par = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(LerCookieProjeto(PedidoTeste("", {par})), nome) << cookie;
  }
}

// A real registry and a real board database (observer events, reports and cards
// written by hand) behind the site's current-project choice.
class ProjetoAtualReal : public quadro::teste::Quadro {
 protected:
  void SetUp() override {
    Quadro::SetUp();
    auto r = projeto::Novo(tmp / "cfg", pool);
    ASSERT_TRUE(r) << r.error().Mensagem();
    registro = *r;
    for (auto [nome, id] : {std::pair{"Alfa", "alfa"}, {"Zelvanor 2.0", "zelvanor-2.0"}, {"Beta 2.0", "beta"}}) {
      std::filesystem::create_directories(tmp / id);
      auto p = registro->Adicionar(nome, tmp / id, id);
      ASSERT_TRUE(p) << p.error().Mensagem();
    }
    site.quadro = quadro;
    site.registro = registro;
    site.listar = [r = registro] {
      std::vector<std::string> nomes;
      for (const auto& p : r->Listar()) nomes.push_back(p.Nome);
      return nomes;
    };
  }
  ProjetosDaPagina Atual(std::string consulta = "", std::vector<std::string> cookies = {}) {
    return ProjetoAtual(site, PedidoTeste(std::move(consulta), std::move(cookies)));
  }
  std::string MaisRecente() {
    return ObterProjetoSessaoMaisRecente(ctx, quadro.get(), registro.get(), site.listar());
  }
  void Relatorio(const std::string& projeto, int64_t criado) {
    auto r = pool->Exec(ctx,
                        "INSERT INTO quadro_relatorios (projeto, titulo, cli, linhas_total, linhas_feito, "
                        "linhas_pendente, texto, criado) VALUES (?, 't', 'claude', 0, 0, 0, '', ?)",
                        {projeto, criado});
    ASSERT_TRUE(r) << r.error().Mensagem();
  }

  std::shared_ptr<projeto::Store> registro;
  Site site;
};

TEST_F(ProjetoAtualReal, EnderecoCookieEPrimeiraVisita) {
  const std::vector<std::string> registrados{"Alfa", "Zelvanor 2.0", "Beta 2.0"};
  struct Caso {
    std::string consulta;
    std::vector<std::string> cookies;
    std::string atual;
    bool acrescentado;
  };
  const Caso casos[] = {
      // No address, cookie or activity: the first name holding "2.0", not the first name.
      {"", {}, "Zelvanor 2.0", false},
      {"projeto=alfa", {}, "Alfa", false},         // the id becomes the registered name
      {"projeto=ALFA", {}, "Alfa", false},
      {"projeto=" + CodificarComponente(tmp / "beta"), {}, "Beta 2.0", false},  // the root
      {"projeto=" + CodificarComponente(tmp / "beta/sub/pasta"), {}, "Beta 2.0", false},  // a folder inside
      {"projeto=Desconhecido", {}, "Desconhecido", true},
      {"projeto=%20Desconhecido%20", {}, "Desconhecido", true},  // the registry trims
      {"projeto=", {"zv_projeto=beta"}, "Beta 2.0", false},
      {"", {"zv_projeto=Integra%C3%A7%C3%A3o"}, "Integração", true},
      {"", {"zv_projeto=%FF"}, "Zelvanor 2.0", false},  // undecodable: as if absent
      {"projeto=Alfa", {"zv_projeto=beta"}, "Alfa", false},  // the address wins
      {"projeto=%3Cb%3E", {}, "<b>", true},
      {"projeto=a%00b", {}, std::string("a\0b", 3), true},
      {"projeto=%FF", {}, "\xff", true},  // the name as given; escaping is the page's
      {"projeto=%20", {}, "Alfa", false},  // trimmed to nothing by the registry: the first name
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consulta + " " + (c.cookies.empty() ? "" : c.cookies.front()));
    auto pj = Atual(c.consulta, c.cookies);
    EXPECT_EQ(pj.atual, c.atual);
    auto esperada = registrados;
    if (c.acrescentado) esperada.push_back(c.atual);
    EXPECT_EQ(pj.lista, esperada);
  }
}

TEST_F(ProjetoAtualReal, AtividadeMaisRecenteDecide) {
  // The newest card, then a newer report, then an observer event: each later source
  // decides only while the earlier ones yield nothing.
  Card("beta", 1, "feito");
  EXPECT_EQ(Atual().atual, "Beta 2.0");
  Card("ALFA", 2, "feito");  // the newest card by id; the registry ignores case
  EXPECT_EQ(MaisRecente(), "Alfa");
  Relatorio("beta", 100);
  Relatorio("fantasma", 100);  // a tie on criado: the greater id, which names nothing
  EXPECT_EQ(MaisRecente(), "Alfa") << "a report naming no project passes to the cards";
  Relatorio("BETA 2.0", 200);
  EXPECT_EQ(MaisRecente(), "Beta 2.0");

  // An event whose folder lies in a registered root names that project.
  Evento("", (tmp / "alfa") + "/src/x", 50);
  EXPECT_EQ(MaisRecente(), "Alfa");
  // Newer: a folder in no root, and a project named in another letter case.
  Evento("zelvanor 2.0", "/em/lugar/nenhum", 60);
  EXPECT_EQ(MaisRecente(), "Zelvanor 2.0");
  // The same ts: the greater id wins.
  Evento("beta", "", 60);
  EXPECT_EQ(MaisRecente(), "Beta 2.0");
  // An event naming nothing known: the report decides.
  Evento("fantasma", "/em/lugar/nenhum", 70);
  EXPECT_EQ(MaisRecente(), "Beta 2.0");
  Relatorio("alfa", 300);
  EXPECT_EQ(MaisRecente(), "Alfa");

  // A cookie beats any activity, newer or not.
  Evento("alfa", "", 80);
  EXPECT_EQ(Atual("", {"zv_projeto=Zelvanor%202.0"}).atual, "Zelvanor 2.0");
  EXPECT_EQ(Atual().atual, "Alfa");
}

TEST_F(ProjetoAtualReal, SemRegistroCasaALista) {
  site.registro = nullptr;
  Evento("beta 2.0", "", 10);
  // Without a registry the event's project matches a listed name ignoring case.
  EXPECT_EQ(Atual().atual, "Beta 2.0");
  EXPECT_EQ(ObterProjetoSessaoMaisRecente(ctx, quadro.get(), nullptr, {"Alfa", "BETA 2.0"}), "BETA 2.0");
  // An id without a registry is just a name.
  auto pj = Atual("projeto=alfa");
  EXPECT_EQ(pj.atual, "alfa");
  EXPECT_EQ(pj.lista.back(), "alfa");
}

TEST_F(ProjetoAtualReal, SemQuadroOuSemLista) {
  Card("alfa", 1, "feito");
  site.quadro = nullptr;
  EXPECT_EQ(Atual().atual, "Zelvanor 2.0");  // the activity is not read without a board
  EXPECT_EQ(ObterProjetoSessaoMaisRecente(ctx, nullptr, nullptr, {"a", "b"}), "a");
  EXPECT_EQ(ObterProjetoSessaoMaisRecente(ctx, nullptr, nullptr, {}), "Zelvanor 2.0");

  Site vazio;
  auto pj = ProjetoAtual(vazio, PedidoTeste(""));
  EXPECT_EQ(pj.atual, "Zelvanor 2.0");
  EXPECT_EQ(pj.lista, std::vector<std::string>{"Zelvanor 2.0"});
  vazio.listar = [] { return std::vector<std::string>{}; };
  EXPECT_EQ(ProjetoAtual(vazio, PedidoTeste("projeto=x")).lista, (std::vector<std::string>{"Zelvanor 2.0", "x"}));
}

TEST_F(ProjetoAtualReal, ConsultaQueFalhaPassaAdiante) {
  // The observer's table gone: its step fails and the cards decide, with no error.
  Card("beta", 1, "feito");
  Exec("DROP TABLE observador_eventos");
  EXPECT_EQ(MaisRecente(), "Beta 2.0");
  Exec("DROP TABLE quadro_relatorios");
  EXPECT_EQ(MaisRecente(), "Beta 2.0");
}

}  // namespace
}  // namespace zelva::web
