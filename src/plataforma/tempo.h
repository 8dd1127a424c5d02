#pragma once
// Time as the system shows it: Unix seconds in storage, dates in the Brazil zone
// (America/Sao_Paulo from the system's zone data, or a fixed UTC-3 when that cannot be
// loaded), the atlas' UTC stamps, the age texts, and the RFC 3339 stamps the agents
// write into their transcripts.
//
// Usage:
//
//   int64_t agora = tempo::AgoraUnix();            // what the stores keep
//   std::string quando = tempo::DataHora(agora);   // "02/01/2006 15:04" in the Brazil zone
//   std::string idade = tempo::TempoPassado(agora - criado);   // "há 5 min"
//   if (auto t = tempo::AnalisarRFC3339(carimbo)) quando = tempo::DataHora(*t);
//   tempo::UsarRelogio([] { return int64_t{1767225600} * 1'000'000'000; });   // a test's clock
//   tempo::UsarRelogio({});                        // the system clock again
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelva::tempo {

// The Brazil zone, looked up once and kept for the life of the process.
class Fuso {
 public:
  // "America/Sao_Paulo" in both cases.
  const std::string& Nome() const { return nome_; }
  // True when the zone data was loaded (false: the fixed UTC-3 stand-in).
  bool Carregado() const { return zona_ != nullptr; }
  // Offset from UTC in seconds at the given instant (-10800 for the stand-in).
  int64_t Deslocamento(int64_t unix) const;

  // For tests: the stand-in zone.
  static Fuso Fixo();

 private:
  friend const Fuso& FusoBrasil();
  friend const Fuso& FusoUTC();
  std::string nome_ = "America/Sao_Paulo";
  const void* zona_ = nullptr;  // const icu::TimeZone*
  int64_t fixo_ = -10800;       // the offset when zona_ is null
};

const Fuso& FusoBrasil();
// UTC as a zone ("UTC", offset 0, needs no zone data): for clocks that carry no zone.
const Fuso& FusoUTC();

// Unix time now (seconds / nanoseconds), through the injectable clock.
int64_t AgoraUnix();
int64_t AgoraUnixNano();
// Replaces the clock (nanoseconds since the epoch) for the whole process; pass an empty
// function to restore the system clock. Meant for tests.
void UsarRelogio(std::function<int64_t()> relogioNano);

// The calendar fields of a Unix time in a zone (month and day from 1, hour 0-23).
struct Civil {
  int ano = 1970, mes = 1, dia = 1, hora = 0, minuto = 0, segundo = 0;
};
Civil EmFuso(int64_t unix, const Fuso& fuso);
// Go's time.Date(ano, mes, dia, hora, minuto, segundo, 0, fuso).Unix(), with Go's choice
// at a gap or an overlap of the zone's clock.
int64_t DeCivil(const Civil& c, const Fuso& fuso);

// "02/01/2006 15:04" and "02/01 15:04" of a Unix time in the Brazil zone.
std::string DataHora(int64_t unix);
std::string DiaMesHora(int64_t unix);
// The same in a given zone.
std::string DataHora(int64_t unix, const Fuso& fuso);
std::string DiaMesHora(int64_t unix, const Fuso& fuso);
// "2006-01-02 15:04:05" in UTC.
std::string DataHoraUTC(int64_t unix);
// "2006-01-02" in the Brazil zone.
std::string DataISO(int64_t unix);

// Unix time of midnight that starts the day holding unix in the zone ("today" when
// unix is now).
int64_t InicioDoDia(int64_t unix, const Fuso& fuso);
int64_t InicioDeHoje();  // InicioDoDia(AgoraUnix(), FusoBrasil())

// An RFC 3339 stamp ("2026-03-01T12:30:05Z", "...T09:30:05.123-03:00", "t" and "z" in
// lower case too) in Unix seconds; the fraction of a second is dropped (towards the
// past, as Go's Time.Unix). Nothing for anything else: a missing zone, a bad field, an
// hour of 24, a day past the month's end.
std::optional<int64_t> AnalisarRFC3339(std::string_view s);

// The age text of a number of seconds: below 60 "há 1 min"; below 3600 "há %d min"
// (whole minutes); below 86400 "há %d h" (whole hours); else "há %d d" (whole days).
std::string TempoPassado(int64_t segundos);

}  // namespace zelva::tempo
