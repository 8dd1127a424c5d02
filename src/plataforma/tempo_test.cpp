/*
 * Checks the Brazil zone's offsets, formatted dates and day starts against fixed expected values,
 * including instants around the daylight-saving changes. It also covers DeCivil in a gap, in an
 * overlap and with an overflowing month, the fixed and UTC zones, the age texts, the injectable
 * clock and the RFC 3339 parser.
 */
#include "plataforma/tempo.h"

#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zelva::tempo {
namespace {

// Expected values printed by Go 1.19's time package with the system zone data,
// including the last daylight-saving changes of 2018 and 2019 (clocks jumped at midnight).
TEST(Tempo, FormatosNoFusoComoGo) {
  struct Caso {
    int64_t unix, deslocamento;
    const char *dataHora, *diaMes, *utc;
    int64_t inicioDoDia;
  };
  // Worked example for the first row: instant 0 at -10800 reads 31/12/1969 21:00. That day's local
  // midnight is -86400 as a local reading, plus 10800, which gives -75600.
  const Caso casos[] = {
      {0, -10800, "31/12/1969 21:00", "31/12 21:00", "1970-01-01 00:00:00", -75600},
      {1700000000, -10800, "14/11/2023 19:13", "14/11 19:13", "2023-11-14 22:13:20", 1699930800},
      {1772892300, -10800, "07/03/2026 11:05", "07/03 11:05", "2026-03-07 14:05:00", 1772852400},
      {1541300400, -7200, "04/11/2018 01:00", "04/11 01:00", "2018-11-04 03:00:00", 1541296800},
      {1541303999, -7200, "04/11/2018 01:59", "04/11 01:59", "2018-11-04 03:59:59", 1541296800},
      {1541304000, -7200, "04/11/2018 02:00", "04/11 02:00", "2018-11-04 04:00:00", 1541296800},
      {1550372400, -10800, "17/02/2019 00:00", "17/02 00:00", "2019-02-17 03:00:00", 1550372400},
      {1550368800, -10800, "16/02/2019 23:00", "16/02 23:00", "2019-02-17 02:00:00", 1550282400},
      {1550376000, -10800, "17/02/2019 01:00", "17/02 01:00", "2019-02-17 04:00:00", 1550372400},
      {951782400, -10800, "28/02/2000 21:00", "28/02 21:00", "2000-02-29 00:00:00", 951706800},
      {-86401, -10800, "30/12/1969 20:59", "30/12 20:59", "1969-12-30 23:59:59", -162000},
      {4102444800, -10800, "31/12/2099 21:00", "31/12 21:00", "2100-01-01 00:00:00", 4102369200},
  };
  const Fuso& br = FusoBrasil();
  EXPECT_EQ(br.Nome(), "America/Sao_Paulo");
  ASSERT_TRUE(br.Carregado()) << "no zone data on this machine (scripts/setup installs tzdata)";
  for (const auto& c : casos) {
    EXPECT_EQ(br.Deslocamento(c.unix), c.deslocamento) << c.unix;
    EXPECT_EQ(DataHora(c.unix), c.dataHora) << c.unix;
    EXPECT_EQ(DiaMesHora(c.unix), c.diaMes) << c.unix;
    EXPECT_EQ(DataHoraUTC(c.unix), c.utc) << c.unix;
    EXPECT_EQ(InicioDoDia(c.unix, br), c.inicioDoDia) << c.unix;
  }
  // time.Date in a gap, in an overlap, and with a month past December.
  EXPECT_EQ(DeCivil({2018, 11, 4, 0, 30, 0}, br), 1541298600);
  // 23:30 on 16 February 2019 happened twice. The earlier one, at -7200, is chosen: 01:30 UTC on
  // the 17th.
  EXPECT_EQ(DeCivil({2019, 2, 16, 23, 30, 0}, br), 1550367000);
  // Month 14 of 2020 is February 2021: 1 February 2021 00:00 at -10800.
  EXPECT_EQ(DeCivil({2020, 14, 1, 0, 0, 0}, br), 1612148400);
  EXPECT_EQ(DataISO(1772892300), "2026-03-07");
}

TEST(Tempo, FusoFixoSemDados) {
  const Fuso f = Fuso::Fixo();
  EXPECT_FALSE(f.Carregado());
  EXPECT_EQ(f.Nome(), "America/Sao_Paulo");
  EXPECT_EQ(f.Deslocamento(1541300400), -10800);  // no daylight saving in the stand-in
  EXPECT_EQ(DataHora(1541300400, f), "04/11/2018 00:00");
  EXPECT_EQ(DiaMesHora(1541300400, f), "04/11 00:00");
  EXPECT_EQ(InicioDoDia(1541300400, f), 1541300400);
}

TEST(Tempo, IdadeEmTexto) {
  const std::pair<int64_t, const char*> casos[] = {
      {-5, "há 1 min"},     {0, "há 1 min"},       {59, "há 1 min"},    {60, "há 1 min"},
      {119, "há 1 min"},    {120, "há 2 min"},     {3599, "há 59 min"}, {3600, "há 1 h"},
      {86399, "há 23 h"},   {86400, "há 1 d"},     {864000, "há 10 d"},
  };
  for (const auto& [s, texto] : casos) EXPECT_EQ(TempoPassado(s), texto) << s;
}

TEST(Tempo, RelogioInjetavel) {
  const int64_t antes = AgoraUnix();
  EXPECT_GT(antes, 1700000000);
  // An injected clock at 14:05:00 UTC plus 5 ns. AgoraUnix floors that to the second, and
  // AgoraUnixNano keeps the 5 ns.
  UsarRelogio([] { return int64_t{1772892300} * 1000000000 + 5; });
  EXPECT_EQ(AgoraUnix(), 1772892300);
  EXPECT_EQ(AgoraUnixNano(), int64_t{1772892300} * 1000000000 + 5);
  if (FusoBrasil().Carregado()) {
    // InicioDeHoje reads the injected clock, so "today" is 7 March 2026, starting at 00:00 local.
    EXPECT_EQ(InicioDeHoje(), 1772852400);
  }
  // nullptr builds an empty function, which restores the system clock for later tests.
  UsarRelogio(nullptr);
  EXPECT_GE(AgoraUnix(), antes);
}

TEST(Tempo, RFC3339) {
  // The fraction is always dropped toward the past: ".9" before the epoch gives -1. Stamps with
  // offsets that name the same instant all give 1772892300.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> casos = {
      {"2026-03-07T14:05:00Z", 1772892300},
      {"2026-03-07T14:05:00.999999999Z", 1772892300},
      {"2026-03-07t14:05:00z", 1772892300},
      {"2026-03-07T11:05:00-03:00", 1772892300},
      {"2026-03-07T16:35:00.5+02:30", 1772892300},
      {"1969-12-31T23:59:59.9Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-03-07T24:00:00Z", std::nullopt},
      {"2026-03-07T14:05:00", std::nullopt},
      {"2026-03-07 14:05:00Z", std::nullopt},
      {"2026-03-07T14:05:00.Z", std::nullopt},
      {"2026-03-07T14:05:00+0300", std::nullopt},
      {"2026-03-07T14:05:00Zx", std::nullopt},
      {"2026-13-07T14:05:00Z", std::nullopt},
      {"", std::nullopt},
      {"ontem", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(AnalisarRFC3339(texto), esperado) << texto;
}

TEST(Tempo, FusoUTC) {
  const Fuso& utc = FusoUTC();
  EXPECT_EQ(utc.Nome(), "UTC");
  EXPECT_FALSE(utc.Carregado());
  EXPECT_EQ(utc.Deslocamento(1772892300), 0);
  // The UTC day start is 1772892300 minus 14 h 5 min, which is 1772841600.
  EXPECT_EQ(InicioDoDia(1772892300, utc), 1772841600);
  EXPECT_EQ(DataHora(1772892300, utc), "07/03/2026 14:05");
  // The stand-in keeps its UTC-3.
  EXPECT_EQ(Fuso::Fixo().Deslocamento(1772892300), -10800);
}

}  // namespace
}  // namespace zelva::tempo
