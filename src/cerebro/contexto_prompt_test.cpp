#include "cerebro/contexto_prompt.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "atlas/atlas.h"
#include "cerebro/cache_esqueleto.h"
#include "cerebro/teste_contexto.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"
#include "teste/teste_hostil.h"

namespace zelva::cerebro {
namespace {

using namespace teste;

std::string fmt_id(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "ar-%08x", i);
  return b;
}

struct Contexto_ : Cerebro {
  PastaTemp proj;
  std::shared_ptr<observador::Observador> obs;
  Contexto_() {
    auto o = observador::Observador::Novo(pool);
    EXPECT_TRUE(o);
    obs = *o;
  }
};

// A prompt deadline fixed for one test.
struct Prazo {
  explicit Prazo(std::chrono::nanoseconds d) : antes(PrazoContexto()) { DefinirPrazoContexto(d); }
  ~Prazo() { DefinirPrazoContexto(antes); }
  std::chrono::nanoseconds antes;
};

TEST(Raiz, Descoberta) {
  PastaTemp p;
  Escrever(p / "m/go.mod", "module m\n");
  Escrever(p / "m/.git", "gitdir: x\n");
  Escrever(p / "g/.git/HEAD", "");
  Escrever(p / "g/a/b/x.txt", "");
  Cerebro c;
  struct Caso {
    std::string cwd, raiz;
  } casos[] = {
      {"", "."},
      {p / "m", p / "m"},
      {p / "m/dentro/fundo/", p / "m"},
      {p / "g/a/b", p / "g"},
      {p / "g/a/b/x.txt", p / "g"},
      {std::string(kPastaBancada) + "/", std::string(kPastaBancada)},
      {"/", "/"},
  };
  for (const auto& k : casos) EXPECT_EQ(DescobrirRaiz(*c.cb, k.cwd), k.raiz) << k.cwd;
}

TEST(Mapa, SimbolosComChamadoresENotaParcial) {
  Cerebro c;
  PastaTemp p;
  ModuloPequeno(p);
  auto m = GerarMapaInicial(*c.cb, Contexto::Fundo(), p.str());
  ASSERT_TRUE(m);
  ConferirOuro("mapa_simbolos.txt", *m);
  // From a folder below the root the map is the same.
  auto m2 = GerarMapaInicial(*c.cb, Contexto::Fundo(), p / "sub");
  ASSERT_TRUE(m2);
  EXPECT_EQ(*m2, *m);
}

TEST(Mapa, RegraDaSalaEOrcamento) {
  Cerebro c;
  PastaTemp p;
  Escrever(p / "go.mod", "module cheio\n");
  for (int i = 0; i < 20; ++i) {
    std::string f = "package cheio\n\n";
    for (int j = 0; j < 3; ++j) f += "func FuncaoDeNomeBemComprido" + std::to_string(i) + "x" + std::to_string(j) + "() {}\n";
    Escrever(p / ("arq" + std::to_string(100 + i) + ".go"), f);
  }
  auto m = GerarMapaInicial(*c.cb, Contexto::Fundo(), p.str());
  ASSERT_TRUE(m);
  EXPECT_LE(m->size(), 1500u);
  ConferirOuro("mapa_parcial.txt", *m);

  // A first block too large for the budget: heading and the note filled with 0.
  PastaTemp q;
  std::string f = "package g\n\n";
  for (int j = 0; j < 60; ++j) f += "func Grande" + std::to_string(j) + "ComNomeLongoDemais() {}\n";
  Escrever(q / "go.mod", "module g\n");
  Escrever(q / "g.go", f);
  auto g = GerarMapaInicial(*c.cb, Contexto::Fundo(), q.str());
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, std::string(kCabecalhoMapa) + "\n\nmapa parcial: 0 de 1 arquivos; use buscar_codigo para o resto");
}

TEST(Mapa, VazioSemGoECwdVazio) {
  Cerebro c;
  PastaTemp p;
  Escrever(p / ".git/HEAD", "");
  Escrever(p / "leia.md", "x");
  const std::string cab = std::string(kCabecalhoMapa.substr(0, kCabecalhoMapa.size() - 2));
  EXPECT_EQ(GerarMapaInicial(*c.cb, Contexto::Fundo(), p.str()).value_or("?"), cab);
  EXPECT_EQ(GerarMapaInicial(*c.cb, Contexto::Fundo(), "").value_or("?"), cab);
}

// The atlas of a registered project lives in its own database: the brain's holds none.
TEST(Mapa, AreasDoBancoDoProjeto) {
  Cerebro c;
  Banco doProjeto;
  PastaTemp p;
  Escrever(p / "go.mod", "module grande\n");
  for (int i = 0; i < 21; ++i) Escrever(p / ("f" + std::to_string(10 + i) + ".go"), "package grande\n\nfunc F() {}\n");
  auto at = atlas::Novo(p.str(), doProjeto.pool, nullptr, nullptr, nullptr);
  ASSERT_TRUE(at) << at.error().Mensagem();
  std::shared_ptr<atlas::Atlas> atlasProj = *at;
  c.cb->DefinirFonteAtlas([&](std::string_view raiz) -> std::shared_ptr<atlas::Atlas> {
    return raiz == p.str() ? atlasProj : nullptr;
  });
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(doProjeto.pool->Exec(Contexto::Fundo(), "INSERT INTO atlas_areas (id, titulo, membros, tokens) VALUES (?, ?, ?, 0)",
                                     {fmt_id(i), "Área de integração " + std::to_string(i), 30 - (i % 5)}));
  }
  auto m = GerarMapaInicial(*c.cb, Contexto::Fundo(), p.str());
  ASSERT_TRUE(m);
  ConferirOuro("mapa_areas.txt", *m);

  // 20 files: the symbol map even with an atlas.
  std::filesystem::remove(p / "f30.go");
  auto s = GerarMapaInicial(*c.cb, Contexto::Fundo(), p.str());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->find("Áreas"), std::string::npos);
  EXPECT_NE(s->find("f10.go:\n  F (f10.go:3)"), std::string::npos);
}

TEST(Mapa, CorteNuncaPartePalavraAcentuada) {
  Banco b;
  auto at = atlas::Novo("/x", b.pool, nullptr, nullptr, nullptr);
  ASSERT_TRUE(at);
  std::string titulo;
  for (int i = 0; i < 300; ++i) titulo += "ç";
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(b.pool->Exec(Contexto::Fundo(), "INSERT INTO atlas_areas (id, titulo, membros, tokens) VALUES (?, ?, ?, 0)",
                             {"ar-0000000" + std::to_string(i), "a" + titulo, 5}));
  }
  std::string m = formatarMapaAreas(Contexto::Fundo(), *b.pool);
  EXPECT_LE(m.size(), 1500u);
  EXPECT_GE(m.size(), 1499u);
  EXPECT_TRUE(texto::UTF8Valido(m));
  struct Caso {
    std::string s;
    int64_t n;
    std::string esperado;
  } casos[] = {{"abç", 3, "ab"}, {"abç", 4, "abç"}, {"€x", 2, ""}, {"€x", 3, "€"}, {"ok", 9, "ok"}, {"ok", -1, ""}};
  for (const auto& k : casos) EXPECT_EQ(CortarBytesInteiros(k.s, k.n), k.esperado) << k.s << k.n;
}

// A FIFO named like a Go file is never opened for reading: the map does not wait on it.
TEST(Mapa, FifoEArquivoQueNaoCompila) {
  Cerebro c;
  PastaTemp p;
  Escrever(p / "go.mod", "module f\n");
  ASSERT_EQ(::mkfifo((p / "a.go").c_str(), 0644), 0);
  Escrever(p / "b.go", "package f\n\nfunc Quebrado( {\n");
  Escrever(p / "c.go", "package f\n\nfunc Bom() {}\n");
  auto m = GerarMapaInicial(*c.cb, Contexto::Fundo(), p.str());
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("c.go:\n  Bom (c.go:3)"), std::string::npos) << *m;
  EXPECT_NE(m->find("mapa parcial: 1 de 2 arquivos"), std::string::npos) << *m;
}

TEST(Mapa, PrazoEsgotadoNaoDaMapa) {
  Cerebro c;
  PastaTemp p;
  ModuloPequeno(p);
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  EXPECT_FALSE(GerarMapaInicial(*c.cb, ctx, p.str()));
}

TEST(Delta, ListasComandoEAvisos) {
  Contexto_ c;
  const std::string cwd = c.proj.str();
  Escrever(c.proj / "x.go", "x");
  const int64_t ts = tempo::AgoraUnix();
  Inserir(*c.pool, {"s1", "leitura", cwd + "/x.go", "1-10"}, ts);
  Inserir(*c.pool, {"s1", "leitura", cwd + "/x.go", "1-10"}, ts);
  Inserir(*c.pool, {"s1", "leitura", cwd + "/x.go", "20-30"}, ts);
  Inserir(*c.pool, {"s1", "edicao", cwd + "/y.go"}, ts);
  Inserir(*c.pool, {"s1", "edicao", "/fora/z.go"}, ts);
  Inserir(*c.pool, {"s2", "edicao", cwd + "/outra.go"}, ts);
  Inserir(*c.pool, {"s1", "comando", "", "", "go   test ./...\nTOKEN=abc123segredo", 1}, ts);
  for (auto [cam, fx] : {std::pair{"/p/a.go", "1-5"}, {"/p/a.go", "1-5"}, {"/p/b.go", ""}, {"/p/a.go", "6-9"}, {"/p/b.go", ""}}) {
    ASSERT_TRUE(c.cb->RegistrarBloqueio(Contexto::Fundo(), "s1", cam, fx, 10));
  }
  ASSERT_TRUE(c.cb->RegistrarDisjuntor(Contexto::Fundo(), "s1", "/p/c.go", ""));
  auto d = GerarDelta(*c.cb, Contexto::Fundo(), "s1", cwd);
  ASSERT_TRUE(d);
  ConferirOuro("delta.txt", *d);
  EXPECT_EQ(d->find("abc123segredo"), std::string::npos);
  // Nothing new: empty, the checkpoint stays.
  auto [e, b, m] = c.ram->ObterCheckpoint("s1");
  EXPECT_TRUE(m);
  EXPECT_EQ(GerarDelta(*c.cb, Contexto::Fundo(), "s1", cwd).value_or("?"), "");
  EXPECT_EQ(c.ram->ObterCheckpoint("s1"), std::make_tuple(e, b, true));
  // A successful last command says nothing, even after a failed one.
  Inserir(*c.pool, {"s1", "comando", "", "", "false", 1}, ts);
  Inserir(*c.pool, {"s1", "comando", "", "", "true", 0}, ts);
  EXPECT_EQ(GerarDelta(*c.cb, Contexto::Fundo(), "s1", cwd).value_or("?"), "");
}

// Two prompts at once: a slower one that read fewer rows never moves the checkpoint back.
TEST(Delta, CheckpointSoAvanca) {
  RAM ram;
  AvancarCheckpoint(ram, "s1", 10, 4);
  AvancarCheckpoint(ram, "s1", 7, 9);
  EXPECT_EQ(ram.ObterCheckpoint("s1"), std::make_tuple(int64_t{10}, int64_t{9}, true));
}

TEST(Delta, CorteDe800BytesInteiro) {
  Contexto_ c;
  const int64_t ts = tempo::AgoraUnix();
  for (int i = 0; i < 60; ++i) Inserir(*c.pool, {"s1", "leitura", "/ação/çç" + std::to_string(i) + ".go", ""}, ts);
  auto d = GerarDelta(*c.cb, Contexto::Fundo(), "s1", "");
  ASSERT_TRUE(d);
  EXPECT_LE(d->size(), 800u);
  EXPECT_GE(d->size(), 798u);
  EXPECT_TRUE(texto::UTF8Valido(*d));
}

TEST(Handoff, PartesLimpasEGit) {
  Contexto_ c;
  const std::string raiz = c.proj.str();
  Git(raiz, {"init", "-q"});
  Escrever(c.proj / "a.go", "package a\n");
  Escrever(c.proj / "b.go", "package a\n");
  Git(raiz, {"add", "a.go", "b.go"});
  Git(raiz, {"commit", "-q", "-m", "um"});
  for (auto n : {"a.go", "b.go"}) Escrever(c.proj / n, "package a // mudou\n");
  for (auto n : {"c", "d", "e", "f"}) Escrever(c.proj / (std::string(n) + ".go"), "package a\n");
  const int64_t ts = tempo::AgoraUnix();
  Inserir(*c.pool, {"velha", "edicao", raiz + "/a.go", "", "", 0, raiz}, ts - 100);
  Inserir(*c.pool, {"velha", "edicao", "/fora/x.go", "", "", 0, raiz}, ts - 90);
  Inserir(*c.pool, {"velha", "comando", "", "", "curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwx' x", 7, raiz},
          ts - 80);
  Inserir(*c.pool, {"velha", "relato", "", "", "", 0, raiz, "passo 1", "api_key=sk-abcdefghijklmnop1234"}, ts - 70);
  std::string h = GerarHandoffSessaoAnterior(*c.cb, Contexto::Fundo(), "atual", raiz);
  ConferirOuro("handoff.txt", h);
  EXPECT_EQ(h.find("abcdefghijklmnop"), std::string::npos);
  // The only session of the root is this one: nothing (git not asked).
  EXPECT_EQ(GerarHandoffSessaoAnterior(*c.cb, Contexto::Fundo(), "velha", raiz), "");
  // git status: the first 4 lines and the count of the rest.
  EXPECT_EQ(gitStatusCurto(Contexto::Fundo(), raiz), "M a.go; M b.go; ?? c.go; ?? d.go; +2");
  EXPECT_EQ(gitStatusCurto(Contexto::Fundo(), c.proj / "nao-existe"), "");
}

TEST(Turno, PrimeiroEDepoisComLinhas) {
  Contexto_ c;
  c.Ligar({"", "estado", "subagentes"});
  ModuloPequeno(c.proj);
  auto ctx = Contexto::Fundo();
  auto t = ProcessarHookLLM(*c.cb, ctx, "s1", c.proj.str(), true, "");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->starts_with("ZELVANOR · mapa do projeto")) << *t;
  EXPECT_EQ(t->find(kLinhaProtocolo), std::string::npos);
  EXPECT_EQ(Injecoes(*c.pool, "s1"), (std::vector<std::string>{"mapa:" + std::to_string(t->size())}));

  // A later turn with nothing new: the protocol line alone, no row.
  auto t2 = ProcessarHookLLM(*c.cb, ctx, "s1", c.proj.str(), false, "olá");
  ASSERT_TRUE(t2);
  EXPECT_EQ(*t2, kLinhaProtocolo);
  // A read since then: the delta and its row.
  Inserir(*c.pool, {"s1", "leitura", c.proj / "a.go", "1-3"}, tempo::AgoraUnix());
  auto t3 = ProcessarHookLLM(*c.cb, ctx, "s1", c.proj.str(), false, "e agora");
  ASSERT_TRUE(t3);
  EXPECT_EQ(*t3, "ZELVANOR · estado da RAM (delta):\n- lidos: a.go:1-3\n" + std::string(kLinhaProtocolo));
  const std::string delta = "ZELVANOR · estado da RAM (delta):\n- lidos: a.go:1-3";
  EXPECT_EQ(Injecoes(*c.pool, "s1").back(), "delta:" + std::to_string(delta.size()));
  // The fourth counted prompt brings the reader advice once, with its row.
  (void)ProcessarHookLLM(*c.cb, ctx, "s1", c.proj.str(), false, "três");
  auto t5 = ProcessarHookLLM(*c.cb, ctx, "s1", c.proj.str(), false, "quatro");
  ASSERT_TRUE(t5);
  EXPECT_TRUE(t5->starts_with("ZELVANOR PROTOCOLO: a sessão cresceu (4 voltas")) << *t5;
  EXPECT_TRUE(Injecoes(*c.pool, "s1").back().starts_with("protocolo:"));
  auto t6 = ProcessarHookLLM(*c.cb, ctx, "s1", c.proj.str(), false, "cinco");
  EXPECT_EQ(t6.value_or("?"), kLinhaProtocolo);
}

TEST(Turno, DesligadoEChavesVazias) {
  Contexto_ c;
  ModuloPequeno(c.proj);
  EXPECT_EQ(ProcessarHookLLM(*c.cb, Contexto::Fundo(), "s1", c.proj.str(), true, "").value_or("?"), "");
  c.Ligar({"", "estado"});
  // An empty key: the text, but no row and no session.
  auto t = ProcessarHookLLM(*c.cb, Contexto::Fundo(), "", c.proj.str(), true, "");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->empty());
  EXPECT_TRUE(Injecoes(*c.pool, "").empty());
  EXPECT_EQ(c.ram->Estado().Interacoes, 0);
}

// Whatever the input, the answer is the Part's text or shorter, never an error or a hang.
TEST(Turno, EntradasHostis) {
  Contexto_ c;
  c.Ligar({"", "estado", "subagentes"});
  ModuloPequeno(c.proj);
  Escrever(c.proj / "arquivo.txt", "x");
  ASSERT_EQ(::mkfifo((c.proj / "cano.log").c_str(), 0644), 0);
  std::string grande(10 << 20, 'a');
  std::string invalido = "quebra \xff\xfe\x00 nul ../../etc/passwd.txt cano.log " + std::string(5, '\0');
  std::string muitos;
  for (int i = 0; i < 50; ++i) muitos += "l" + std::to_string(i) + ".log ";
  Prazo prazo(std::chrono::seconds(5));
  struct Caso {
    std::string sessao, cwd, prompt;
  } casos[] = {
      {"h1", "", invalido},      {"h2", "relativa", grande}, {"h3", c.proj / "nada", muitos},
      {"h4", c.proj / "arquivo.txt", "x"}, {":", c.proj.str(), invalido}, {"", c.proj.str(), "cano.log " + muitos},
      {"h5", c.proj.str(), "cano.log " + invalido},
  };
  for (const auto& k : casos) {
    for (bool primeiro : {true, false, false}) {
      // A call that never returns ends the test binary; the deadline is for a hang only.
      zelva::teste::SemTravar(k.sessao, std::chrono::seconds(120), [&] {
        auto t = ProcessarHookLLM(*c.cb, Contexto::Fundo(), k.sessao, k.cwd, primeiro, k.prompt);
        EXPECT_TRUE(t) << k.sessao;
      });
    }
  }
}

// The whole turn honours the deadline: a root of thousands of files gives no map in time.
TEST(Turno, PrazoDoPedido) {
  Contexto_ c;
  c.Ligar({"", "estado"});
  Escrever(c.proj / "go.mod", "module m\n");
  for (int i = 0; i < 3000; ++i) Escrever(c.proj / ("p" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".go"), "package p\n\nfunc F() {}\n");
  LimparCacheEsqueleto();
  Prazo prazo(std::chrono::milliseconds(30));
  auto t = ProcessarHookLLM(*c.cb, Contexto::Fundo(), "s1", c.proj.str(), true, "");
  ASSERT_TRUE(t);
  // The walk was cut: no map, rather than a late one.
  EXPECT_EQ(t->find(kCabecalhoMapa), std::string::npos) << *t;
}

}  // namespace
}  // namespace zelva::cerebro
