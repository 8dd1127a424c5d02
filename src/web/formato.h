#pragma once
// The dashboard's number and text forms, shared by every page and by the template
// functions (`milhar`, `num`, `pct`, `add`), which are applied while the view is built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelva::web {

// The compact number: plain digits below 1000, else one decimal (comma) and K, M or
// B, the unit chosen on the exact value (999999 is "1000,0K"). Negative values carry
// a "-" before the form of their magnitude.
std::string FormatarNumeroSite(int64_t n);
inline std::string Milhar(int64_t n) { return FormatarNumeroSite(n); }
inline std::string Num(int64_t n) { return FormatarNumeroSite(n); }
// part × 100 ÷ whole with one decimal and "%" ("33.3%"); "0%" for a whole of 0 or less.
std::string Pct(int64_t parte, int64_t todo);
inline int64_t Add(int64_t a, int64_t b) { return a + b; }

// A value as one URL component: every byte but ASCII letters, digits, "-", ".", "_"
// and "~" as %XX ("Zelvanor 2.0" gives "Zelvanor%202.0"). Also the cookie's form.
std::string CodificarComponente(std::string_view s);
// The reverse, "+" kept as is. None for a broken escape or a result that is not UTF-8.
std::optional<std::string> DecodificarComponente(std::string_view s);

// HTML text: the five characters "&'<>\"" as entities, and every byte or character
// that an HTML parser reports (invalid UTF-8, NUL and the other control characters but
// tab, line feed, form feed and carriage return, non-characters) as U+FFFD.
std::string EscaparHTML(std::string_view s);
// Only the repair of EscaparHTML, for texts written into an element by a script.
std::string TextoSeguro(std::string_view s);

}  // namespace zelva::web
