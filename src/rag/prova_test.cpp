/*
 * Tests the citation store on a temporary project. Helpers save citations, read livro_citacoes
 * back in id order, and run ConferirCitacoes at a chosen second. Saving at one time and checking
 * at another lets the ts and conferida_em columns show whether a row was saved, checked or left
 * alone. Cases cover normalisation, saving again, each outcome of a check, a return from review,
 * an empty table and a cancelled context.
 */
#include "rag/prova.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db.h"
#include "rag/teste_rag.h"

namespace zelva::rag {
namespace {

using teste::escrever;
using Relogio = std::chrono::system_clock;

// Seconds since the epoch as a clock point, so saved and checked times come back as plain numbers
// such as 100 and 200.
Relogio::time_point em(int64_t s) { return Relogio::time_point(std::chrono::seconds(s)); }

struct Linha {
  std::string arquivo;
  int64_t linha;
  std::string trecho, pagina, estado;
  int64_t ts, conferida;
  bool operator==(const Linha&) const = default;
};

class ProvaTest : public teste::ProjetoTest {
 protected:
  void guardar(const std::string& arquivo, int64_t linha, const std::string& trecho, int64_t t = 100,
               const std::string& pagina = "") {
    // Texto gets a placeholder that none of the columns read back by linhas holds.
    auto s = GuardarCitacao(ctx_, *livro_, Prova{arquivo, linha, trecho, "ignorado", pagina}, em(t));
    ASSERT_TRUE(s) << s.error().Mensagem();
  }
  std::vector<Linha> linhas() {
    std::vector<Linha> v;
    auto s = pool_->Consultar(
        ctx_, "SELECT arquivo, linha, trecho, pagina, estado, ts, conferida_em FROM livro_citacoes ORDER BY id", {},
        [&](const db::Stmt& l) {
          v.push_back({l.Texto(0), l.Int64(1), l.Texto(2), l.Texto(3), l.Texto(4), l.Int64(5), l.Int64(6)});
        });
    EXPECT_TRUE(s);
    return v;
  }
  // Returns the first row, by id, whose excerpt matches, so a repeated excerpt such as "x" or ""
  // always yields the earliest saved row. A miss records a failure and returns an empty row.
  Linha uma(const std::string& trecho) {
    for (auto& l : linhas())
      if (l.trecho == trecho) return l;
    ADD_FAILURE() << trecho;
    return {};
  }
  ResultadoCitacoes conferir(int64_t t = 200) {
    auto [r, s] = ConferirCitacoes(ctx_, *livro_, em(t));
    EXPECT_TRUE(s) << s.error().Mensagem();
    return r;
  }
};

TEST(NormalizaProva, BrancosECaixa) {
  EXPECT_EQ(normalizaProva("  Func  Salvar(\t x )\n"), "func salvar( x )");
  EXPECT_EQ(normalizaProva(""), "");
  EXPECT_EQ(normalizaProva("ÁRVORE\u00a0Ação"), "árvore ação");  // NBSP is white space too
}

TEST_F(ProvaTest, GuardarDuasVezesMantemUmaLinha) {
  guardar("a.go", 3, "func A()", 100, "pg-1");
  guardar("a.go", 7, "func A()", 150, "pg-2");
  guardar("a.go", 7, "func B()", 150);
  auto v = linhas();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (Linha{"a.go", 7, "func A()", "pg-2", "ok", 150, 150}));
  EXPECT_EQ(v[1], (Linha{"a.go", 7, "func B()", "", "ok", 150, 150}));
}

TEST_F(ProvaTest, ConferirCasos) {
  escrever(raiz_, "a.go",
           "package a\n"            // 1
           "\n"                     // 2
           "func   SALVAR() {\n"    // 3
           "}\n"                    // 4
           "\n"                     // 5
           "\n"                     // 6
           "func Mover() {}\n"      // 7
           "// repetida\n"          // 8
           "// repetida\n");        // 9
  guardar("a.go", 3, "func Salvar() {");      // case and blanks only: on its line
  guardar("a.go", 4, "func Mover() {}");      // moved down three lines
  guardar("a.go", 2, "// repetida");          // several lines hold it: the first
  guardar("a.go", 0, "package a");            // line 0: searched
  guardar("a.go", 99, "package");             // beyond the end: searched
  guardar("a.go", 5, "");                     // empty excerpt: stays on an existing line
  guardar("a.go", 50, "  ");                  // empty once normalised, line beyond: line 1
  guardar("a.go", 1, "sumiu daqui");          // found nowhere: review, line kept
  guardar("nao/existe.go", 4, "x");           // vanished file
  guardar("sumiu.go", 3, "");                 // empty excerpt of an unreadable file: review
  guardar("../fora.go", 1, "x");              // outside the root: never read
  guardar("/etc/passwd", 1, "root");          // absolute: never read
  auto r = conferir(200);
  EXPECT_EQ(r, (ResultadoCitacoes{12, 5, 5}));
  struct Caso {
    std::string trecho;
    int64_t linha;
    std::string estado;
  } casos[] = {
      {"func Salvar() {", 3, "ok"}, {"func Mover() {}", 7, "ok"}, {"// repetida", 8, "ok"},
      {"package a", 1, "ok"},       {"package", 1, "ok"},         {"", 5, "ok"},
      {"  ", 1, "ok"},              {"sumiu daqui", 1, "a_revisar"}, {"x", 4, "a_revisar"},
      {"root", 1, "a_revisar"},
  };
  // The second "x" row (../fora.go) and the second "" row (sumiu.go) are shadowed by uma, which
  // returns the first match, so only the counts above cover them. Every row keeps ts 100 and gets
  // conferida 200, rows sent to review included.
  for (const auto& c : casos) {
    auto l = uma(c.trecho);
    EXPECT_EQ(l.linha, c.linha) << c.trecho;
    EXPECT_EQ(l.estado, c.estado) << c.trecho;
    EXPECT_EQ(l.conferida, 200) << c.trecho;
    EXPECT_EQ(l.ts, 100) << c.trecho;
  }
}

TEST_F(ProvaTest, VoltaAoNormalQuandoOTrechoReaparece) {
  escrever(raiz_, "b.go", "package b\nfunc B() {}\n");
  guardar("b.go", 2, "func B() {}");
  std::filesystem::remove(std::filesystem::path(raiz_) / "b.go");
  EXPECT_EQ(conferir(), (ResultadoCitacoes{1, 0, 1}));
  EXPECT_EQ(uma("func B() {}").estado, "a_revisar");
  EXPECT_EQ(uma("func B() {}").linha, 2);
  escrever(raiz_, "b.go", "package b\n\n\nfunc B() {}\n");
  EXPECT_EQ(conferir(), (ResultadoCitacoes{1, 1, 0}));
  EXPECT_EQ(uma("func B() {}").estado, "ok");
  EXPECT_EQ(uma("func B() {}").linha, 4);
}

TEST_F(ProvaTest, ConferirSemCitacoes) { EXPECT_EQ(conferir(), ResultadoCitacoes{}); }

TEST_F(ProvaTest, ContextoCanceladoParaAConferencia) {
  escrever(raiz_, "b.go", "package b\n");
  guardar("b.go", 1, "package b");
  // The context is cancelled before the check starts, so no row is examined, the counts stay zero
  // and conferida keeps the save time.
  auto [ctx, cancelar] = ctx_.ComCancelamento();
  cancelar();
  auto [r, s] = ConferirCitacoes(ctx, *livro_, em(300));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().EhCancelado()) << s.error().Mensagem();
  EXPECT_EQ(r, ResultadoCitacoes{});
  EXPECT_EQ(uma("package b").conferida, 100);  // nothing was updated
}

}  // namespace
}  // namespace zelva::rag
