#pragma once
// Texts as Go's fmt, strconv, strings and unicode/utf8 packages write and treat them,
// for the messages and stored texts that must read exactly as before. All texts are
// UTF-8 byte strings; "rune" means a Unicode code point.
//
// Usage:
//
//   std::string msg = "projeto " + texto::Quote(nome) + " não existe";   // Go's %q
//   std::string curto = texto::LimitarRunas(titulo, 80);   // at most 80 runes, "…" the last
//   int64_t n = texto::Inteiro(valor).value_or(0);          // strconv.Atoi
//   for (std::string_view campo : texto::Campos(linha)) ... // strings.Fields
//   if (texto::ContemSemCaixa(caminho, "test")) ...
//   std::string cmd = "cd " + texto::CitarShell(pasta) + " && go test ./...";
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::texto {

// ---- Go formatting ----

// strconv.Quote (fmt's %q of a string): double quotes, \" and \\, \a \b \f \n \r \t \v,
// \xHH for an invalid byte and other bytes below 0x20 and 0x7f, \uHHHH / \UHHHHHHHH
// for non-printable runes; printable runes (Go's strconv.IsPrint) as they are.
std::string Quote(std::string_view s);
// strconv.QuoteRune (fmt's %q of a rune): single quotes, same escapes ("'\\''" for ').
std::string QuoteRune(char32_t r);
// strconv.IsPrint.
bool EhImprimivel(char32_t r);

// One word for a POSIX shell: unchanged when it is not empty and holds only
// A-Z a-z 0-9 / . _ + -, else in single quotes (a quote inside as '\'').
std::string CitarShell(std::string_view s);

// strconv.FormatFloat(f, formato, -1, 64) with the shortest round-trip digits;
// formato is 'f', 'e' or 'g'. "NaN", "+Inf", "-Inf" for the special values.
std::string FormatarReal(double f, char formato = 'g');
// strconv.FormatFloat(f, formato, prec, 64) with a fixed precision (as %.2f).
std::string FormatarRealPrec(double f, char formato, int prec);
// fmt's %v of a float64: strconv.FormatFloat(f, 'g', -1, 64) ("1e+06", "0.1", "3").
inline std::string Valor(double f) { return FormatarReal(f, 'g'); }
// fmt's %v of a bool: "true" / "false".
inline std::string Valor(bool b) { return b ? "true" : "false"; }

// What a function that writes a text back rune by rune does with a byte that is not
// part of valid UTF-8. Each function below that takes it says its default.
enum class Invalidos {
  Substituir,  // written as U+FFFD, as Go writes a []rune conversion back to a string
  Manter,      // copied unchanged
};

// ---- cuts ----

// When s has more than n runes: its first n runes followed by "…" (U+2026).
std::string CortarRunas(std::string_view s, int64_t n);
// When s has more than n runes: its first n-1 runes followed by "…", n runes in all
// (n <= 0 gives "…" for any non-empty text that is over the limit). The runes kept are
// copied as they are by default; with Invalidos::Substituir each invalid byte among
// them is written as U+FFFD (Go's string([]rune(s)[:n-1]) + "…"). A text within the
// limit is returned unchanged either way.
std::string LimitarRunas(std::string_view s, int64_t n, Invalidos invalidos = Invalidos::Manter);
// When s has more than n runes: its first n runes, without a mark.
std::string CortarRunasSemMarca(std::string_view s, int64_t n);
// When s has more than n bytes: its first n bytes followed by "...". A pure byte cut,
// as Go's s[:n]: it may split a multi-byte character (callers that show the text may
// pass it through RepararUTF8).
std::string CortarBytes(std::string_view s, int64_t n);
// When s has more than n bytes: its first n-3 bytes followed by "...", n bytes in all.
std::string LimitarBytes(std::string_view s, int64_t n);
// When s has more than n bytes: its first n bytes, no mark (may split a character).
std::string CortarBytesSemMarca(std::string_view s, int64_t n);

// ---- UTF-8 ----

// utf8.ValidString.
bool UTF8Valido(std::string_view s);
// utf8.RuneCountInString (each invalid byte counts as one rune).
int64_t ContarRunas(std::string_view s);
// strings.ToValidUTF8(s, "\uFFFD"): every run of invalid bytes becomes one U+FFFD.
std::string RepararUTF8(std::string_view s);
// The byte offset where the n-th rune begins (s.size() when s has n runes or fewer).
size_t OffsetDaRuna(std::string_view s, int64_t n);

// strconv.Atoi on a 64-bit int: an optional sign and decimal digits, nothing else
// (no blanks); a value beyond 64 bits is no number either. Callers that read such a
// text as 0 write `Inteiro(s).value_or(0)`.
std::optional<int64_t> Inteiro(std::string_view s);

// ---- strings package ----

// strings.TrimSpace: removes leading and trailing Unicode white space.
std::string_view AparaEspacos(std::string_view s);
// strings.Fields: the pieces between runs of Unicode white space.
std::vector<std::string_view> Campos(std::string_view s);
// strings.Join(strings.Fields(s), " "): runs of white space become one blank, ends trimmed.
std::string ColapsarEspacos(std::string_view s);
// strings.Split: sep empty splits into UTF-8 sequences (each invalid byte a piece of
// its own holding U+FFFD, an empty s giving no piece); otherwise an empty s gives one empty piece.
std::vector<std::string_view> Dividir(std::string_view s, std::string_view sep);
// strings.Join.
std::string Juntar(const std::vector<std::string>& partes, std::string_view sep);
std::string Juntar(const std::vector<std::string_view>& partes, std::string_view sep);
// strings.ReplaceAll (old empty: as Go, inserts nw around every rune).
std::string SubstituirTodos(std::string_view s, std::string_view velho, std::string_view novo);
// strings.ToLower / strings.ToUpper (Unicode simple mappings, invalid bytes written as
// U+FFFD like Go). Minusculas with Invalidos::Manter copies each invalid byte unchanged
// instead, for texts whose bytes are compared or stored as they came.
std::string Minusculas(std::string_view s, Invalidos invalidos = Invalidos::Substituir);
std::string Maiusculas(std::string_view s);
// strings.EqualFold: equal under Unicode simple case folding.
bool IguaisSemCaixa(std::string_view a, std::string_view b);
// strings.Contains on ASCII-lowered texts is common; this is strings.Contains of
// strings.ToLower of both.
bool ContemSemCaixa(std::string_view s, std::string_view sub);

}  // namespace zelva::texto
