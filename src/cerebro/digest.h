#pragma once
// The critical-lines digest and the line tools behind it: whether a line reports a
// failure (two tests: word patterns, and plain markers), the pattern of a line with
// what varies masked, the digest of a long text (failure lines with two lines of
// context, one window per pattern, at most six) and two cutters.
//
//   auto [d, achou] = cerebro::DigestCriticasInfo(log);
//   if (achou) mostrar(d.Texto);                      // "120 linhas, 3 crítica(s):\nL40: ..."
//
// Pure: no lock, no file, no state. Patterns are compiled on first use. Only standard
// headers here, so that any caller (a hook client included) can use it cheaply.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zelva::cerebro {

// Result of a digest.
struct InfoDigest {
  std::string Texto;      // the digest, trailing line feeds removed
  int64_t Linhas = 0;     // lines of the input (trailing line feeds removed first)
  int64_t Criticas = 0;   // critical lines
  bool Completo = false;  // every pattern group shown
  int64_t Primeira = 0;   // line number (from 1) of the first critical line
  std::string PrimeiraL;  // that line, cut by cortarLinha

  bool operator==(const InfoDigest&) const = default;
};

// A whole word error, erro, fatal, panic, fail, failed, failure, traceback or exception
// (any case), "--- FAIL", or an HTTP status 400-599 after "HTTP/<version>" or after
// status, code or http and a run of "=", ":" and blanks.
bool EhLinhaCritica(std::string_view linha);

// The lower-cased line holds one of 18 markers as a plain substring ("errors: 0" does).
bool EhLinhaErro(std::string_view linha);

// The line with UUIDs, date-times and times, IPv4 addresses (with port), runs of 8 or
// more hex digits and numbers replaced by <UUID>, <TIME>, <IP>, <HEX>, <NUM>, in that
// order, then trimmed. Case is kept.
std::string MascararLinha(std::string_view linha);

// Trailing carriage returns removed; more than 220 runes: the first 219 and "…". A
// multi-byte character is never split.
std::string cortarLinha(std::string_view linha);

// The digest of a text; second false (and an empty record) when it has no critical line.
std::pair<InfoDigest, bool> DigestCriticasInfo(std::string_view texto);

// Trimmed, at most maxLinhas lines, then at most maxRunas runes (the last one "…").
std::string CompactarAviso(std::string_view texto, int maxLinhas, int maxRunas);

namespace detalhe {
// strings.ToLower into out, with ASCII text lowered byte by byte (the common case of logs).
void Minusculas(std::string_view s, std::string& out);
// Whether an already lower-cased line holds one of the 18 error markers.
bool TemMarcadorErro(std::string_view minusculas);
}  // namespace detalhe

}  // namespace zelva::cerebro
