#pragma once
// Helpers of the note step shared with its tests.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelva::atlas {

// Drops whole lines from the end of a text whose token count exceeds teto, until it
// fits or only piso lines remain. A text at or under teto is returned unchanged; a cut
// text has no final newline unless its last kept line is empty.
std::string cortarLinhas(std::string_view texto, int64_t teto, int64_t piso);

// "%d" of a whole weight, else "%.1f" (the neighbour and saving figures).
std::string pesoLigacoes(double w);

}  // namespace zelva::atlas
