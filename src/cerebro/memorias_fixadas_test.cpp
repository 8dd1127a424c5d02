#include "cerebro/memorias_fixadas.h"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "cerebro/cache_esqueleto.h"
#include "cerebro/contexto_prompt.h"
#include "cerebro/teste_contexto.h"
#include "memoria/memoria.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {
namespace {

using namespace teste;

struct ComPedra : Cerebro {
  PastaTemp proj;
  std::shared_ptr<memoria::Pedra> pedra;
  ComPedra() {
    pedra = pedraDe(*cb, proj.str());
    EXPECT_TRUE(pedra);
  }
  // Pins a memory in a file of the project, tag included.
  std::string Fixar(const std::string& arq, const std::string& just, const std::string& chaves,
                    const std::string& abordagem = "") {
    memoria::Decisao d;
    d.Abordagem = abordagem;
    auto h = pedra->ChumbarDecisao(Contexto::Fundo(), arq, just, chaves, d);
    EXPECT_TRUE(h) << (h ? "" : h.error().Mensagem());
    if (!h) return "";
    std::string atual = LerTudo(proj / arq);
    Escrever(proj / arq, atual + "// [zelva-ref: " + *h + "]\n");
    return *h;
  }
};

TEST(Pedra, BlocoUmaVezPorSessaoEmUmaLinha) {
  ComPedra c;
  c.Fixar("a.go", "cache de\n  sessões   expira", "cache sessao", "  por ttl\n");
  c.Fixar("b.go", "fila de cache sem lock", "cache fila");
  std::string b = BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "s1", c.proj.str(), "  como funciona o cache  ");
  // The order is the search's; the lines are compared as a set.
  std::vector<std::string> linhas;
  for (auto l : texto::Dividir(b, "\n")) linhas.emplace_back(l);
  ASSERT_EQ(linhas.size(), 3u) << b;
  std::sort(linhas.begin() + 1, linhas.end());
  std::string junto = texto::Juntar(linhas, "\n");
  RE2::GlobalReplace(&junto, R"(zelva-ref: [0-9a-f]{8})", "zelva-ref: XXXXXXXX");  // ids are random
  ConferirOuro("pedra_bloco.txt", junto);
  EXPECT_EQ(BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "s1", c.proj.str(), "cache"), "");
  // An empty key keeps no set: given every time.
  EXPECT_NE(BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "", c.proj.str(), "cache"), "");
  EXPECT_NE(BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "", c.proj.str(), "cache"), "");
  EXPECT_EQ(BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "s2", c.proj.str(), "   "), "");
  EXPECT_EQ(BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "s2", c.proj.str(), "nada casa aqui"), "");
}

// The first prompts of a root made its store under the map's lock, creating tables with
// connections of the brain's pool: sixteen first lookups at once against five connections
// all end, with the one store kept, and every session gets its memory block.
TEST(Pedra, PrimeirasBuscasConcorrentesDeUmaRaiz) {
  Cerebro c;
  PastaTemp proj;
  std::vector<std::shared_ptr<memoria::Pedra>> vistas(16);
  zelva::teste::EmParalelo("primeiras buscas da Pedra", 16, [&](int i) { vistas[i] = pedraDe(*c.cb, proj.str()); });
  ASSERT_TRUE(vistas[0]);
  for (const auto& v : vistas) EXPECT_EQ(v, vistas[0]);
  auto h = vistas[0]->ChumbarDecisao(Contexto::Fundo(), "a.go", "fila de cache sem lock", "cache fila", {});
  ASSERT_TRUE(h);
  Escrever(proj / "a.go", "package a\n// [zelva-ref: " + *h + "]\n");
  std::atomic<int> vazios{0};
  zelva::teste::EmParalelo("blocos da Pedra", 16, [&](int i) {
    if (BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "s" + std::to_string(i), proj.str(), "cache").empty()) ++vazios;
  });
  EXPECT_EQ(vazios.load(), 0);
  EXPECT_EQ(c.pool->EmUso(), 0);
}

TEST(Pedra, CorteEmTokens) {
  ComPedra c;
  std::string longa;
  for (int i = 0; i < 400; ++i) longa += "ação ";
  c.Fixar("a.go", "limite " + longa, "limite");
  c.Fixar("b.go", "limite curto também", "limite");
  std::string b = BuscarBlocoPedra(*c.cb, Contexto::Fundo(), "s1", c.proj.str(), "limite");
  ASSERT_FALSE(b.empty());
  EXPECT_LE((b.size() + 3) / 4, 400u);
  EXPECT_TRUE(texto::UTF8Valido(b));
  // The long line, first or not, is cut with its mark; once the block is full the rest stops.
  EXPECT_NE(b.find("…"), std::string::npos) << b;
  EXPECT_GE((b.size() + 3) / 4, 395u) << b.size();
}

// A memory store opens outside the lock of the process's store table: while one opens
// (waiting here for its database's write lock, held by another connection), a store
// already open is handed out at once, and the one opening gets its store once the
// lock comes back. Holding the table's lock, the second call would wait for the first
// one's open, until its busy time-out made that open fail.
TEST(Pedra, AbrirUmaNaoPrendeAsJaAbertas) {
  ComPedra aberta;
  zelva::teste::SonoSqlite sono;
  Cerebro outro;  // a database of its own, without the store's tables yet
  PastaTemp raiz;
  auto tx = outro.pool->Escrever(Contexto::Fundo());
  ASSERT_TRUE(tx) << tx.error().Mensagem();
  sono.Zerar();
  std::shared_ptr<memoria::Pedra> nova;
  std::thread abrindo([&] { nova = pedraDe(*outro.cb, raiz.str()); });
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return sono.Total().count() > 0; }))
      << "the open never waited for the write lock";
  EXPECT_EQ(pedraDe(*aberta.cb, aberta.proj.str()), aberta.pedra);
  EXPECT_TRUE(tx->Confirmar());
  abrindo.join();
  EXPECT_TRUE(nova) << "the open waited out its busy time-out";
}

TEST(Snippet, UmaDefinicaoSo) {
  PastaTemp p;
  ModuloPequeno(p);
  std::string f = "package exemplo\n\nfunc Trinta5() {\n";
  for (int i = 0; i < 33; ++i) f += "\t_ = 1\n";
  f += "}\n\nfunc Trinta6() {\n";
  for (int i = 0; i < 34; ++i) f += "\t_ = 1\n";
  f += "}\n\nfunc Abc() {}\n";
  Escrever(p / "e.go", f);
  auto ctx = Contexto::Fundo();
  std::string s = SnippetDoPrompt(ctx, p.str(), "o que faz Depositar? e a, b, ok");
  ConferirOuro("snippet.txt", s);
  struct Caso {
    std::string prompt;
    bool vazio;
  } casos[] = {
      {"Soma e Dobro", true},        // two definitions
      {"Abc", true},                  // three letters never match
      {"veja Trinta6", true},         // 36 lines
      {"veja Trinta5", false},        // 35 lines
      {"TestSoma", true},             // test files are not searched
      {"nada aqui", true},
      {"", true},
  };
  for (const auto& k : casos) EXPECT_EQ(SnippetDoPrompt(ctx, p.str(), k.prompt).empty(), k.vazio) << k.prompt;
  EXPECT_EQ(SnippetDoPrompt(ctx, "", "Depositar"), "");
  // A walk cut by the context gives nothing.
  auto [cortado, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  EXPECT_EQ(SnippetDoPrompt(cortado, p.str(), "Depositar"), "");
}

std::string LogCom(int linhas, const std::vector<std::string>& erros) {
  std::string s;
  for (int i = 1; i <= linhas; ++i) {
    if (i >= 1000 && i - 1000 < static_cast<int>(erros.size())) s += erros[static_cast<size_t>(i - 1000)] + "\n";
    else s += "info: passo " + std::to_string(i) + " ok\n";
  }
  return s;
}

TEST(Digest, LogCitadoUmaVez) {
  Cerebro c;
  PastaTemp p;
  Escrever(p / "app.log", LogCom(3000, {"ERROR conexão recusada em db:5432"}));
  Escrever(p / "curto.log", LogCom(180, {"ERROR x"}));
  std::vector<std::string> sete;
  for (auto w : {"alfa", "beta", "gama", "delta", "epsilon", "zeta", "eta"}) sete.push_back(std::string("fatal ") + w + " quebrou");
  Escrever(p / "incompleto.log", LogCom(3000, sete));
  ASSERT_EQ(::mkfifo((p / "cano.log").c_str(), 0644), 0);
  // A link to an endless device is never read.
  std::filesystem::create_symlink("/dev/zero", p / "zero.log");
  Escrever(p / "pasta.log/x", "");
  c.ram->IniciarSessao("s1", p.str());
  auto ctx = Contexto::Fundo();
  EXPECT_EQ(DigestDoPrompt(*c.cb, ctx, "s1", p.str(), "veja curto.log e cano.log e incompleto.log"), "");
  EXPECT_EQ(DigestDoPrompt(*c.cb, ctx, "s1", p.str(), "zero.log pasta.log ../nada.log"), "");
  std::string d = DigestDoPrompt(*c.cb, ctx, "s1", p.str(), "veja curto.log, incompleto.log e app.log por favor");
  ConferirOuro("digest.txt", d);
  {
    TravaCompartilhada l(c.ram->mu);
    const Interacao* s = c.ram->buscarBloqueado("s1");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Digests.contains(p / "app.log"));
    EXPECT_EQ(s->UltimaGrandeTentada, p / "app.log");
  }
  EXPECT_EQ(DigestDoPrompt(*c.cb, ctx, "", p.str(), "app.log"), "");
  // Four citations: only the first three are looked at.
  EXPECT_EQ(DigestDoPrompt(*c.cb, ctx, "s1", p.str(), "a.log b.log c.log app.log"), "");
  EXPECT_NE(DigestDoPrompt(*c.cb, ctx, "s1", p.str(), p / "app.log"), "");
}

TEST(Digest, PrimeiroTurnoDepoisComRegistro) {
  Cerebro c;
  ASSERT_TRUE(observador::Observador::Novo(c.pool));
  c.Ligar({"", "estado"});
  PastaTemp p;
  Escrever(p / "go.mod", "module m\n");
  Escrever(p / "app.log", LogCom(3000, {"panic: índice fora do intervalo"}));
  auto ctx = Contexto::Fundo();
  ASSERT_TRUE(ProcessarHookLLM(*c.cb, ctx, "s1", p.str(), true, ""));
  auto t = ProcessarHookLLM(*c.cb, ctx, "s1", p.str(), false, "o que houve em app.log?");
  ASSERT_TRUE(t);
  std::string esperado = DigestDoPrompt(*c.cb, ctx, "s1", p.str(), "app.log");
  EXPECT_EQ(*t, esperado);
  auto rows = Injecoes(*c.pool, "s1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], "snippet:" + std::to_string(esperado.size()));
  // The chance is spent: the second later turn gets no digest.
  EXPECT_FALSE(PrimeiraVezSnippet(*c.ram, "s1"));
  auto t2 = ProcessarHookLLM(*c.cb, ctx, "s1", p.str(), false, "app.log de novo");
  ASSERT_TRUE(t2) << t2.error().Mensagem();
  EXPECT_EQ(*t2, "");
}

TEST(CacheEsqueleto, AcertoMudancaEFifo) {
  PastaTemp p;
  LimparCacheEsqueleto();
  Escrever(p / "a.go", "package a\n\nfunc A() {}\n");
  auto ctx = Contexto::Fundo();
  auto e1 = EsqueletoEmCache(ctx, p / "a.go");
  ASSERT_EQ(e1.estado, EstadoEsqueleto::Ok);
  EXPECT_FALSE(e1.doCache);
  auto e2 = EsqueletoEmCache(ctx, p / "a.go");
  EXPECT_TRUE(e2.doCache);
  EXPECT_EQ(e2.simbolos, e1.simbolos);
  Escrever(p / "a.go", "package a\n\nfunc A() {}\nfunc B() {}\n");
  auto e3 = EsqueletoEmCache(ctx, p / "a.go");
  EXPECT_FALSE(e3.doCache);
  EXPECT_EQ(e3.simbolos->size(), 2u);
  ASSERT_EQ(::mkfifo((p / "f.go").c_str(), 0644), 0);
  EXPECT_EQ(EsqueletoEmCache(ctx, p / "f.go").estado, EstadoEsqueleto::Ilegivel);
  Escrever(p / "v.go", "");
  EXPECT_EQ(EsqueletoEmCache(ctx, p / "v.go").estado, EstadoEsqueleto::Vazio);
  EXPECT_EQ(EsqueletoEmCache(ctx, p.str()).estado, EstadoEsqueleto::Ilegivel);
  // An outline made after the context ended is not kept.
  Escrever(p / "b.go", "package a\n\nfunc C() {}\n");
  auto [feito, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  (void)EsqueletoEmCache(feito, p / "b.go");
  EXPECT_FALSE(EsqueletoEmCache(ctx, p / "b.go").doCache);
  EXPECT_TRUE(EsqueletoEmCache(ctx, p / "b.go").doCache);
}

}  // namespace
}  // namespace zelva::cerebro
