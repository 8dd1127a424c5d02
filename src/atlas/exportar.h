#pragma once
// Pieces of the vault export exposed for tests. The exports themselves are methods of
// Atlas (atlas.h).
#include <optional>
#include <string>
#include <string_view>

namespace zelva::atlas {

// The path of a note inside the vault ("index.md", "GRAPH_REPORT.md",
// "areas/<id>.md", "pedra/<id>.md", "<id>.md"), or nothing when the id is not one of
// the note ids the atlas writes ("index", "relatorio", "ar-" + 8 hex, "pedra-" + 8
// hex): such a name could climb out of the vault, so it is never written.
std::optional<std::string> caminhoNoCofre(std::string_view id, std::string_view tipo);

}  // namespace zelva::atlas
