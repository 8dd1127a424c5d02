// The two bench report tables, pinned whole.
#include <gtest/gtest.h>

#include <climits>

#include "cerebro/bancada.h"

namespace zelva::cerebro {
namespace {

// The headers are written out again here rather than shared, so any change to the produced header
// fails these tests.
constexpr const char* kCabecalhoRelatorio =
    "| execução | tarefa | cérebro | acertou | tokens | cache lido | voltas | relido | barradas | estado | tempo |\n"
    "|---|---|---|---|---|---|---|---|---|---|---|\n";
constexpr const char* kCabecalhoResumo =
    "| tarefa | peças | exec | acertou | tokens med | tokens pior | cache lido | voltas med | voltas pior | relido | "
    "barradas | tempo med | tempo pior |\n"
    "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";

// Builds a run with only the fields the report reads. The default status is not cancelled, so the
// run counts in the summary.
Execucao Corrida(int64_t id, std::string tarefa, std::string pecas, int64_t tokens, std::string acertou = "",
             std::string status = "em_andamento") {
  Execucao e;
  e.ID = id;
  e.Tarefa = std::move(tarefa);
  e.Cerebro = std::move(pecas);
  e.TokensTotal = tokens;
  e.Acertou = std::move(acertou);
  e.Status = std::move(status);
  return e;
}

TEST(BancadaRelatorio, ListaVazia) {
  // With no runs, each table is its header alone, and the summary does not fail on empty groups.
  EXPECT_EQ(GerarTabelaRelatorio({}), kCabecalhoRelatorio);
  EXPECT_EQ(GerarTabelaResumo({}), kCabecalhoResumo);
}

TEST(BancadaRelatorio, UmaLinhaPorExecucao) {
  // A cancelled run still appears in the per-run table. It is excluded only from the summary.
  Execucao a = Corrida(7, "T1", "ram+relido", 1234, "", "cancelada");
  a.CacheLido = 50;
  a.Voltas = 3;
  a.Relido = 2;
  a.Barradas = 4;
  a.Disjuntor = 1;
  a.Estado = 900;
  a.TempoS = 65;
  // Cerebro is shown raw ("desligado", not normalized). The stored "9s" wins over TempoS 1, and
  // Insistencias 5 shows as "2 (5)". For a, TempoS 65 becomes "1m05s".
  Execucao b = Corrida(8, "T2", "desligado", 0, "não");
  b.TempoFormatado = "9s";
  b.TempoS = 1;
  b.Barradas = 2;
  b.Insistencias = 5;
  EXPECT_EQ(GerarTabelaRelatorio({a, b}), std::string(kCabecalhoRelatorio) +
                                              "| 7 | T1 | ram+relido | — | 1234 | 50 | 3 | 2 | 4 (1) | 900 | 1m05s |\n"
                                              "| 8 | T2 | desligado | não | 0 | 0 | 0 | 0 | 2 (5) | 0 | 9s |\n");
}

TEST(BancadaRelatorio, ResumoMedianasGruposEOrdem) {
  // T1 merges runs 1 and 2: tokens 100 and 201 give 150.5, rounded to 151, worst 201; turns 2 and
  // 5 give 3.5, rounded to 4; time 10 and 31 gives 20.5, rounded to 21s. T2 "nenhuma" gathers ""
  // and "desligado": 10 and 20 give 15. The three full-set runs give 200 with one "Sim " of three.
  // T3 is only cancelled, so it has no row.
  std::vector<Execucao> l = {
      Corrida(1, "T1", "ram", 100, "sim"),
      Corrida(2, "t1 ", "RAM", 201, "não"),
      Corrida(3, "T2", "ligado", 100, "Sim "),
      Corrida(4, "T2", "ram+relido+estado+paginacao", 300),
      Corrida(5, "T2", "ligado", 200, "não avaliado"),
      Corrida(6, "T2", "", 10),
      Corrida(7, "T2", "desligado", 20, "sim"),
      Corrida(8, "T2", "verificar", 1),
      Corrida(9, "T2", "loops", 2),
      Corrida(10, "T5", "ram", 5),
      Corrida(11, "T4", "ram", 4),
      Corrida(12, "T3", "ram", 3, "sim", "cancelada"),
  };
  l[0].TempoS = 10;
  l[1].TempoS = 31;
  l[0].Voltas = 2;
  l[1].Voltas = 5;
  l[0].CacheLido = 1;
  l[1].CacheLido = 2;
  EXPECT_EQ(GerarTabelaResumo(l),
            std::string(kCabecalhoResumo) +
                "| T1 | ram | 2 | 50.0% | 151 | 201 | 2 | 4 | 5 | 0 | 0 | 21s | 31s |\n"
                "| T2 | nenhuma | 2 | 50.0% | 15 | 20 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n"
                "| T2 | ram+relido+estado+paginacao | 3 | 33.3% | 200 | 300 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n"
                "| T2 | loops | 1 | 0.0% | 2 | 2 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n"
                "| T2 | verificar | 1 | 0.0% | 1 | 1 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n"
                "| T4 | ram | 1 | 0.0% | 4 | 4 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n"
                "| T5 | ram | 1 | 0.0% | 5 | 5 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n");
}

TEST(BancadaRelatorio, Mediana) {
  struct Caso {
    std::vector<int64_t> v;
    double m;
  } casos[] = {
      {{}, 0},
      {{100, 201}, 150.5},
      {{100, 300, 200}, 200},
      {{-3, -4}, -3.5},
      {{INT64_MAX, INT64_MAX}, static_cast<double>(INT64_MAX)},
      {{INT64_MIN, INT64_MIN}, static_cast<double>(INT64_MIN)},
  };
  // Each case also checks that the median leaves its input vector unchanged.
  for (const auto& c : casos) {
    const auto copia = c.v;
    EXPECT_EQ(medianaInt64(c.v), c.m);
    EXPECT_EQ(c.v, copia) << "the list given is left unchanged";
  }
  // An unsorted odd list picks the middle of the sorted values, 3, not the middle element 1.
  std::vector<int64_t> desordenada = {5, 1, 3};
  EXPECT_EQ(medianaInt64(desordenada), 3);
  EXPECT_EQ(desordenada, (std::vector<int64_t>{5, 1, 3}));
}

TEST(BancadaRelatorio, ResumoDeGrupo) {
  EXPECT_FALSE(calcularResumo({}).Tem);
  EXPECT_EQ(calcularResumo({}).Execucoes, 0);
  // Verdicts compare case-insensitively, so "SIM" counts as correct.
  auto r = calcularResumo({Corrida(1, "T1", "", INT64_MAX, "sim"), Corrida(2, "T1", "", INT64_MAX, "SIM")});
  EXPECT_TRUE(r.Tem);
  EXPECT_EQ(r.Acertos, 2);
  EXPECT_EQ(r.PctAcerto, 100.0);
  EXPECT_EQ(r.TokensPior, INT64_MAX);
  // Huge medians are shown held inside 64 bits.
  EXPECT_NE(GerarTabelaResumo({Corrida(1, "T1", "", INT64_MAX), Corrida(2, "T1", "", INT64_MAX)})
                .find("| 9223372036854775807 | 9223372036854775807 |"),
            std::string::npos);
}

TEST(BancadaRelatorio, NormalizarPecas) {
  std::pair<const char*, const char*> casos[] = {
      {"", "nenhuma"},          {" Desligado ", "nenhuma"}, {"NENHUMA", "nenhuma"},
      {"ligado", "ram+relido+estado+paginacao"},            {"Ram+Loops", "ram+loops"},
  };
  // Covers the empty text, trimming, case, both aliases and an unknown set passed through in lower
  // case.
  for (auto [in, out] : casos) EXPECT_EQ(normalizarPecas(in), out) << in;
}

}  // namespace
}  // namespace zelva::cerebro
