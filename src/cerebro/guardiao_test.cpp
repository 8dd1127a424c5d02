/*
 * Google Test cases for the guardian: table-driven extraction, the six-item cap, an index of a
 * small fixture project registered in a project store, partial and symbol-less indexes, hostile
 * trees, HOME handling and transcript tail reading. The Guardiao fixture writes a tree with an
 * ignored folder and registers it as "proj" before each test.
 */
#include "cerebro/guardiao.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cerebro/teste_cerebro.h"
#include "projeto/projeto.h"

namespace zelva::cerebro {
namespace {

using teste::Escrever;
using V = std::vector<std::string>;

// One background context shared by every test.
const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

TEST(ExtrairCitacoes, Tabela) {
  struct Caso {
    std::string texto;
    V caminhos, simbolos;
  };
  // Each case lists the expected paths and symbols in order of first appearance.
  const Caso casos[] = {
      {"veja internal/x/a.go:12 e internal/x/a.go:3-9", {"internal/x/a.go"}, {}},
      {"o arquivo guardiao.go em prosa", {}, {}},
      {"o arquivo `guardiao.go` citado", {"guardiao.go"}, {}},
      {"em guardiao.go:40 está", {"guardiao.go"}, {}},
      {"https://exemplo.com/a/b.go e ftp://h/x.md", {}, {}},
      {"`strings.TrimSpace(s)` e `len(x)` e `x := Novo()`", {}, {}},
      {"`Novo()` e `Store.Novo()` e `Outra(a, b)`", {}, {"Novo", "Outra"}},
      {"`/abs/x.go` e ~/conf/y.toml e a/.../b.go", {"/abs/x.go", "~/conf/y.toml"}, {}},
      {"../fora/z.go e `sem fim", {"../fora/z.go"}, {}},
      {"`Abc()` `Abc()` `a`b`", {}, {"Abc"}},
      {"\xff\xfe `X()` c/\xff" "d.go", {}, {"X"}},
  };
  for (const auto& c : casos) {
    auto [p, s] = ExtrairCitacoes(c.texto, true);
    EXPECT_EQ(p, c.caminhos) << c.texto;
    EXPECT_EQ(s, c.simbolos) << c.texto;
  }
  // With simbolos false no names are extracted.
  EXPECT_TRUE(ExtrairCitacoes("`Novo()`", false).second.empty());
  // 10 MiB of text and 200 citations answer, without an error.
  std::string grande(10 << 20, 'a');
  for (int i = 0; i < 200; ++i) grande += " d/f" + std::to_string(i) + ".go";
  EXPECT_EQ(ExtrairCitacoes(grande, true).first.size(), 200u);
}

TEST(MensagemGuardiao, SeisItensEReticencias) {
  EXPECT_EQ(MensagemGuardiao("p", {}, {}), "");
  EXPECT_EQ(MensagemGuardiao("p", {"b.go", "a.go"}, {"X"}),
            "[ZELVANOR ANTI-ALUCINAÇÃO] no projeto p: arquivo `a.go` não existe; arquivo `b.go` não existe; "
            "símbolo `X()` não está no índice. Confirme com buscar_codigo/ler antes de afirmar, ou corrija a "
            "referência.");
  // Eight items exceed the cap of six: the five paths and A are shown and B is cut.
  const std::string m = MensagemGuardiao("p", {"1", "2", "3", "4", "5"}, {"A", "B", "C"});
  EXPECT_NE(m.find("símbolo `A()` não está no índice; …. Confirme"), std::string::npos) << m;
  EXPECT_EQ(m.find("`B()`"), std::string::npos);
}

struct Guardiao : ::testing::Test, teste::Cerebro {
  teste::PastaTemp raiz, cfg;
  std::shared_ptr<projeto::Store> reg;
  Guardiao() {
    Escrever(raiz / "internal/cerebro/guardiao.go", "package cerebro\n\nfunc Novo() {}\n\ntype Store struct{}\n");
    Escrever(raiz / "docs/LEIA.md", "x\n");
    Escrever(raiz / ".gitignore", "gerado/\n");
    Escrever(raiz / "gerado/g.go", "package g\n");
    auto r = projeto::Novo(cfg.str(), pool);
    EXPECT_TRUE(r) << r.error().Mensagem();
    reg = *r;
    EXPECT_TRUE(reg->Adicionar("proj", raiz.str(), ""));
    cb->DefinirStoreProjetos(reg);
  }
  std::string Conferir(const std::string& sessao, const std::string& t) {
    // The working directory is inside the root, so the check resolves to project "proj".
    return ConferirCitacoes(*cb, fundo(), sessao, raiz / "internal", t, true);
  }
};

TEST_F(Guardiao, IndiceECaudaEUmaVezPorSessao) {
  auto idx = ConstruirIndiceProjeto(fundo(), raiz.str());
  EXPECT_TRUE(idx->Arquivos.contains("internal/cerebro/guardiao.go"));
  EXPECT_TRUE(idx->Arquivos.contains(".gitignore"));
  EXPECT_FALSE(idx->Arquivos.contains("gerado/g.go"));
  EXPECT_TRUE(idx->Simbolos.contains("Novo"));
  EXPECT_FALSE(idx->Parcial);
  // Found by tail match against internal/cerebro/guardiao.go.
  EXPECT_TRUE(idx->temCaminho("cerebro/guardiao.go"));
  EXPECT_TRUE(idx->temCaminho("internal/../docs/LEIA.md"));
  // The tail must start at a slash boundary.
  EXPECT_FALSE(idx->temCaminho("erebro/guardiao.go"));
  // A second call within 30 s returns the same object.
  EXPECT_EQ(ConstruirIndiceProjeto(fundo(), raiz.str()), idx) << "served from the cache";

  // cerebro/guardiao.go and Novo exist; Store.Sumiu has a capitalized qualifier, so Sumiu is
  // checked and reported along with x/falta.go.
  const std::string t = "`cerebro/guardiao.go`, `x/falta.go`, `Novo()`, `Store.Sumiu()`";
  EXPECT_EQ(Conferir("s1", t),
            "[ZELVANOR ANTI-ALUCINAÇÃO] no projeto proj: arquivo `x/falta.go` não existe; símbolo `Sumiu()` não "
            "está no índice. Confirme com buscar_codigo/ler antes de afirmar, ou corrija a referência.");
  // The same session is not told twice about x/falta.go or Sumiu.
  EXPECT_EQ(Conferir("s1", "outro texto: x/falta.go e `Sumiu()`"), "");
  EXPECT_NE(Conferir("s2", t), "") << "another session reports again";
  // A working directory outside every project gives no warning.
  EXPECT_EQ(ConferirCitacoes(*cb, fundo(), "s3", "/fora", t, true), "");
  EXPECT_EQ(Conferir("s3", "  \n"), "");
}

TEST_F(Guardiao, OitoItensSeisMaisReticenciasNuncaMais) {
  std::string t;
  // Eight missing paths: six are shown plus "…", and all eight are marked reported.
  for (int i = 0; i < 8; ++i) t += " f/x" + std::to_string(i) + ".go";
  const std::string m = Conferir("s", t);
  EXPECT_NE(m.find("x5.go` não existe; …. "), std::string::npos) << m;
  // The cut items were marked reported and never appear later.
  EXPECT_EQ(Conferir("s", "f/x6.go f/x7.go"), "");
}

TEST_F(Guardiao, ParcialOuSemSimbolosNuncaReportaSimbolos) {
  teste::PastaTemp r2;
  Escrever(r2 / "a.txt", "x");
  ASSERT_TRUE(reg->Adicionar("vazio", r2.str(), ""));
  // A tree with only a.txt has no symbols, so only the path is reported.
  EXPECT_EQ(ConferirCitacoes(*cb, fundo(), "s", r2.str(), "`Falta()` e b/c.go", true),
            "[ZELVANOR ANTI-ALUCINAÇÃO] no projeto vazio: arquivo `b/c.go` não existe. Confirme com "
            "buscar_codigo/ler antes de afirmar, ou corrija a referência.");
  teste::PastaTemp r3;
  // 601 parseable files exceed the cap of 600, which marks the index partial.
  for (int i = 0; i < 601; ++i) Escrever(r3 / ("p/f" + std::to_string(i) + ".go"), "package p\nfunc F() {}\n");
  auto idx = ConstruirIndiceProjeto(fundo(), r3.str());
  EXPECT_TRUE(idx->Parcial);
  EXPECT_TRUE(idx->Conferir({}, {"Falta"}).second.empty());
}

TEST_F(Guardiao, ArvoreHostil) {
  teste::PastaTemp r;
  Escrever(r / "a/ok.go", "package a\nfunc Ok() {}\n");
  // A link back to the root; the walk must not follow it into a loop.
  ASSERT_EQ(::symlink(r.str().c_str(), (r / "a/laco").c_str()), 0);  // link loop
  // Listed as a file but never opened for parsing.
  ASSERT_EQ(::mkfifo((r / "a/fifo.go").c_str(), 0600), 0);          // would block a reader
  // About 600 KiB, over the 512 KiB parse bound.
  Escrever(r / "a/grande.go", "package a\nfunc Grande() {}\n" + std::string(600 << 10, ' '));
  Escrever(r / "trancada/t.go", "package t\n");
  ::chmod((r / "trancada").c_str(), 0);
  auto idx = ConstruirIndiceProjeto(fundo(), r.str());
  ::chmod((r / "trancada").c_str(), 0755);
  EXPECT_TRUE(idx->Simbolos.contains("Ok"));
  EXPECT_FALSE(idx->Simbolos.contains("Grande")) << "over 512 KiB is not parsed";
  EXPECT_TRUE(idx->Arquivos.contains("a/fifo.go"));
  // A missing root gives an empty index, not a failure.
  auto sumiu = ConstruirIndiceProjeto(fundo(), r / "nao-existe");
  EXPECT_TRUE(sumiu->Arquivos.empty());
}

TEST(TemCaminho, CasaSemHome) {
  IndiceProjeto idx;
  idx.Raiz = "/nao-existe";
  const char* h = std::getenv("HOME");
  const std::string antes = h ? h : "";
  ::unsetenv("HOME");
  // Unset HOME: accepted.
  EXPECT_TRUE(idx.temCaminho("~/qualquer.go"));
  ::setenv("HOME", "/nao-existe-casa", 1);
  // HOME pointing nowhere: the file is reported missing.
  EXPECT_FALSE(idx.temCaminho("~/qualquer.go"));
  ::setenv("HOME", antes.c_str(), 1);
  EXPECT_TRUE(idx.temCaminho("/etc/passwd"));
}

TEST(UltimoTextoAssistente, Tabela) {
  teste::PastaTemp d;
  const std::string a = R"({"type":"assistant","message":{"content":[{"type":"text","text":"primeiro"}]}})";
  const std::string so_tool =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"x","input":{}}]}})";
  const std::string texto_str = R"({"type":"assistant","message":{"content":"  como texto "}})";
  const std::string usuario = R"({"type":"user","message":{"content":"eu"}})";
  // First case: the last line is tool use only, so the earlier text wins. Second: the partial
  // line, non-JSON line and user line are skipped, giving the untrimmed string content.
  const std::pair<std::string, std::string> casos[] = {
      {a + "\n" + so_tool + "\n", "primeiro\n"},
      {a + "\n" + texto_str + "\n" + usuario + "\nnão é json\n{\"type\":\"assis", "  como texto "},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})",
       "a\nb\n"},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"  "}]}})", ""},
      {"", ""},
  };
  for (const auto& [conteudo, esperado] : casos) {
    Escrever(d / "t.jsonl", conteudo);
    EXPECT_EQ(UltimoTextoAssistente(d / "t.jsonl"), esperado) << conteudo;
  }
  // Only the last 512 KiB: a 10 MiB line before them is cut and passed over.
  Escrever(d / "t.jsonl", a + "\n" + R"({"type":"assistant","message":{"content":")" + std::string(10 << 20, 'x') +
                              "\"}}\n" + so_tool + "\n");
  EXPECT_EQ(UltimoTextoAssistente(d / "t.jsonl"), "");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(UltimoTextoAssistente(d / "fifo"), "") << "a FIFO must not block";
  EXPECT_EQ(UltimoTextoAssistente(d.str()), "");
  EXPECT_EQ(UltimoTextoAssistente(d / "falta"), "");
}

}  // namespace
}  // namespace zelva::cerebro
