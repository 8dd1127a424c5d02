#pragma once
// The range text of a read: first line (from 1), a separator and a count of lines,
// a count of 0 meaning to the end of the file, the empty text meaning the whole file.
// Canonical form "10-20", "7-0" or "". Parsers accept "-", ":" or "," as separator.
//
// These three are pure: the hook clients run them in their own short-lived process,
// so this header must stay free of the database, the session memory and the outline
// extractor (standard headers and src/plataforma only).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zelva::cerebro {

// The canonical text of (offset, limit): an offset below 1 becomes 1; a limit of 0 or
// less gives "<offset>-0" (to the end), or "" when the given offset is below 2;
// otherwise "<offset>-<limit>".
std::string NormalizarFaixaOffsetLimit(int64_t offset, int64_t limite);

// (offset, limit) of a range text: "" gives (1, 0); a text without separator gives
// (its number, 0), 1 when unreadable or below 1; otherwise the text is cut at the first
// "-" (else ":", else ","), each part trimmed and read as a decimal number (unreadable,
// including beyond 64 bits, reads 0), the first raised to 1 and the second to 0.
std::pair<int64_t, int64_t> AnalisarFaixaOffsetLimit(std::string_view faixa);

// The canonical form of any range text: "", "0", "0-0" and "1-0" give ""; a text with a
// separator is cut as above and passed to NormalizarFaixaOffsetLimit; a number above 0
// alone gives "<n>-0"; anything else gives "".
std::string NormalizarFaixa(std::string_view faixa);

}  // namespace zelva::cerebro
