/*
 * Converts between Unix seconds and calendar fields in a zone by using whole-day arithmetic on a
 * proleptic Gregorian calendar plus a UTC offset. The offset comes from an ICU zone when one was
 * loaded, or from a fixed number of seconds otherwise. EmFuso shifts the instant by the offset and
 * splits it with CivilDe. DeCivil goes back with DiasDeCivil and a two-step offset correction. The
 * formatters, InicioDoDia and AnalisarRFC3339 are built on these. Two mutexes are shared state:
 * one serialises the ICU offset calls, and one guards the process-wide injected clock, which an
 * atomic flag lets AgoraUnixNano skip when no clock is injected.
 */
#include "plataforma/tempo.h"

#include <fmt/format.h>
#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <time.h>

#include <atomic>

#include "plataforma/mutex.h"

namespace zelva::tempo {

namespace {

// zona_ is kept as const void* in the header, so this cast is the only place the ICU type is
// named.
const icu::TimeZone* Zona(const void* z) { return static_cast<const icu::TimeZone*>(z); }

// ICU documents a zone object as safe for concurrent const use only once built; its rule
// tables are filled lazily, so offsets are asked one at a time.
Mutex& MutexZona() {
  static Mutex m;
  return m;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t DiasDeCivil(int64_t a, int64_t m, int64_t d) {
  // Counts years from March so that the leap day falls last. January and February belong to the
  // year before. Worked example: for 1970-01-01, a becomes 1969, era is 4, yoe is 369, doy is 306,
  // and doe is 135080, which gives 584388 + 135080 - 719468 = 0.
  a -= m <= 2;
  // This is floor division, so negative years land in the right 400-year era.
  const int64_t era = (a >= 0 ? a : a - 399) / 400;
  const int64_t yoe = a - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Mutex& MutexRelogio() {
  static Mutex m;
  return m;
}
// EXIGE marks that the caller must hold MutexRelogio. The function behind it is empty until
// UsarRelogio sets one.
std::function<int64_t()>& RelogioInjetado() EXIGE(MutexRelogio()) {
  static std::function<int64_t()> f;
  return f;
}
// Mirrors whether the injected function is non-empty, so the usual path reads the system clock
// without taking the mutex.
std::atomic<bool> g_injetado{false};

// Days since 1970-01-01 to the civil date, and back (proleptic Gregorian).
Civil CivilDe(int64_t local) {
  // Floor division keeps resto in 0..86399 for times before 1970. For -86401, dias is -2 and resto
  // is 86399, which gives 1969-12-30 23:59:59.
  const int64_t dias = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t resto = local - dias * 86400;
  // civil_from_days, the inverse of DiasDeCivil.
  const int64_t z = dias + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.ano = static_cast<int>(yoe + era * 400 + (m <= 2));
  c.mes = static_cast<int>(m);
  c.dia = static_cast<int>(d);
  c.hora = static_cast<int>(resto / 3600);
  c.minuto = static_cast<int>(resto % 3600 / 60);
  c.segundo = static_cast<int>(resto % 60);
  return c;
}

}  // namespace

// Without an ICU zone, and also on an ICU failure, the result is fixo_. ICU takes milliseconds as
// a UTC instant (local=false) and returns the raw and daylight offsets in milliseconds. Their sum
// is divided down to seconds.
int64_t Fuso::Deslocamento(int64_t unix) const {
  const auto* z = Zona(zona_);
  if (!z) return fixo_;
  int32_t bruto = 0, verao = 0;
  UErrorCode st = U_ZERO_ERROR;
  {
    // The lock covers only the ICU call.
    Trava l(MutexZona());
    z->getOffset(static_cast<UDate>(unix) * 1000.0, false, bruto, verao, st);
  }
  if (U_FAILURE(st)) return fixo_;
  return (int64_t{bruto} + verao) / 1000;
}

Fuso Fuso::Fixo() { return Fuso(); }

const Fuso& FusoBrasil() {
  // Looked up on first use (never in a static initialiser) and kept.
  static const Fuso fuso = [] {
    Fuso f;
    icu::TimeZone* z = icu::TimeZone::createTimeZone(icu::UnicodeString("America/Sao_Paulo"));
    icu::UnicodeString id, desconhecida;
    if (z != nullptr) z->getID(id);
    icu::TimeZone::getUnknown().getID(desconhecida);
    // ICU hands back its unknown zone instead of null for an ID it lacks. An ID equal to the
    // unknown zone's means no data, and the fixed offset is used.
    if (z != nullptr && id != desconhecida) {
      f.zona_ = z;  // kept for the life of the process
    } else {
      delete z;
      f.zona_ = nullptr;  // no zone data: the fixed UTC-3 stand-in
    }
    return f;
  }();
  return fuso;
}

const Fuso& FusoUTC() {
  static const Fuso fuso = [] {
    Fuso f;
    f.nome_ = "UTC";
    f.fixo_ = 0;
    return f;
  }();
  return fuso;
}

int64_t AgoraUnixNano() {
  if (g_injetado.load(std::memory_order_acquire)) {
    Trava l(MutexRelogio());
    // Checked again under the lock, because the clock may have been cleared after the flag was
    // read.
    if (RelogioInjetado()) return RelogioInjetado()();
  }
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds since the epoch, from CLOCK_REALTIME.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t AgoraUnix() {
  int64_t ns = AgoraUnixNano();
  // Floors instead of truncating toward zero: -1 ns becomes second -1, not 0.
  return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

void UsarRelogio(std::function<int64_t()> relogioNano) {
  Trava l(MutexRelogio());
  RelogioInjetado() = std::move(relogioNano);
  // An empty function stores false, which turns the fast path back on.
  g_injetado.store(static_cast<bool>(RelogioInjetado()), std::memory_order_release);
}

// The local reading is the instant shifted by its own offset and then split as if it were UTC.
Civil EmFuso(int64_t unix, const Fuso& fuso) { return CivilDe(unix + fuso.Deslocamento(unix)); }

int64_t DeCivil(const Civil& c, const Fuso& fuso) {
  // Normalise month overflow as Go does, then count the days.
  int64_t m = c.mes - 1;
  // Normalises the month by floor division: month 14 of 2020 becomes February 2021, and month 0
  // becomes December of the year before.
  int64_t a = c.ano + (m >= 0 ? m / 12 : -((-m + 11) / 12));
  m -= (a - c.ano) * 12;
  // The day is added as an offset from the first of the month, so a day past the month's end rolls
  // forward instead of being rejected.
  int64_t local = (DiasDeCivil(a, m + 1, 1) + c.dia - 1) * 86400 +
                  int64_t{c.hora} * 3600 + int64_t{c.minuto} * 60 + c.segundo;
  // As Go's time.Date: guess with the offset in force at the local reading taken as
  // UTC, then correct once with the offset in force at the resulting instant.
  int64_t off = fuso.Deslocamento(local);
  int64_t utc = local - off;
  int64_t off2 = fuso.Deslocamento(utc);
  // In the 2018 gap, 00:30 on 4 November first gets -10800, landing at 03:30 UTC, where -7200
  // already holds. The correction then gives 02:30 UTC (1541298600).
  if (off2 != off) utc = local - off2;
  return utc;
}

std::string DataHora(int64_t unix, const Fuso& fuso) {
  Civil c = EmFuso(unix, fuso);
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}", c.dia, c.mes, c.ano, c.hora, c.minuto);
}

std::string DiaMesHora(int64_t unix, const Fuso& fuso) {
  Civil c = EmFuso(unix, fuso);
  return fmt::format("{:02d}/{:02d} {:02d}:{:02d}", c.dia, c.mes, c.hora, c.minuto);
}

std::string DataHora(int64_t unix) { return DataHora(unix, FusoBrasil()); }
std::string DiaMesHora(int64_t unix) { return DiaMesHora(unix, FusoBrasil()); }

std::string DataHoraUTC(int64_t unix) {
  Civil c = CivilDe(unix);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.ano, c.mes, c.dia, c.hora,
                     c.minuto, c.segundo);
}

std::string DataISO(int64_t unix) {
  Civil c = EmFuso(unix, FusoBrasil());
  return fmt::format("{:04d}-{:02d}-{:02d}", c.ano, c.mes, c.dia);
}

int64_t InicioDoDia(int64_t unix, const Fuso& fuso) {
  Civil c = EmFuso(unix, fuso);
  // The day start goes through DeCivil, so a midnight that falls in a gap resolves as DeCivil
  // resolves it.
  c.hora = c.minuto = c.segundo = 0;
  return DeCivil(c, fuso);
}

int64_t InicioDeHoje() { return InicioDoDia(AgoraUnix(), FusoBrasil()); }

namespace {

// n decimal digits at s[i..]; false when any is not a digit.
bool Digitos(std::string_view s, size_t i, size_t n, int& v) {
  // Fails instead of reading past the end when fewer than n characters remain.
  if (i + n > s.size()) return false;
  v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  return true;
}

bool Bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

}  // namespace

std::optional<int64_t> AnalisarRFC3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)
  int ano, mes, dia, hora, minuto, segundo;
  // Twenty is the shortest valid stamp, "YYYY-MM-DDTHH:MM:SSZ". That length is checked right after
  // the year and before s[4] and the later positions are read.
  if (!Digitos(s, 0, 4, ano) || s.size() < 20 || s[4] != '-' || !Digitos(s, 5, 2, mes) ||
      s[7] != '-' || !Digitos(s, 8, 2, dia) || (s[10] != 'T' && s[10] != 't') ||
      !Digitos(s, 11, 2, hora) || s[13] != ':' || !Digitos(s, 14, 2, minuto) || s[16] != ':' ||
      !Digitos(s, 17, 2, segundo))
    return std::nullopt;
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes < 1 || mes > 12 || dia < 1) return std::nullopt;
  // February gets 29 days only in a leap year, so 2023-02-29 is rejected and 2024-02-29 is
  // accepted.
  if (dia > kDias[mes - 1] + (mes == 2 && Bissexto(ano) ? 1 : 0)) return std::nullopt;
  if (hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // A dot must be followed by at least one digit. The digits are skipped because the fraction is
    // dropped.
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  // A stamp that ends after the seconds or the fraction has no zone and is rejected.
  if (i >= s.size()) return std::nullopt;
  int64_t desloc = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return std::nullopt;
  } else if (s[i] == '+' || s[i] == '-') {
    int hh, mm;
    // A numeric zone must be exactly "±hh:mm" and end the string, so "+0300" and any trailing text
    // fail.
    if (i + 6 != s.size() || !Digitos(s, i + 1, 2, hh) || s[i + 3] != ':' ||
        !Digitos(s, i + 4, 2, mm) || hh > 23 || mm > 59)
      return std::nullopt;
    desloc = (s[i] == '-' ? -1 : 1) * (int64_t{hh} * 3600 + int64_t{mm} * 60);
  } else {
    return std::nullopt;
  }
  int64_t local = DiasDeCivil(ano, mes, dia) * 86400 +
                  int64_t{hora} * 3600 + int64_t{minuto} * 60 + segundo;
  // Subtracting the offset gives UTC: 16:35 at +02:30 is 14:05 UTC.
  return local - desloc;
}

std::string TempoPassado(int64_t segundos) {
  // Anything below 60 seconds, negatives included, reads "há 1 min". Hours are only reached from
  // 3600 up to 86399.
  if (segundos < 60) return "há 1 min";
  if (segundos < 3600) return fmt::format("há {} min", segundos / 60);
  if (segundos >= 86400) return fmt::format("há {} d", segundos / 86400);
  return fmt::format("há {} h", segundos / 3600);
}

}  // namespace zelva::tempo
