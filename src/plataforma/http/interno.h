#pragma once
// Helpers shared by the server and the client of the HTTP layer.
#include <optional>
#include <string>
#include <string_view>

namespace zelva::http::interno {

// Go's url.PathUnescape (plus=false) / QueryUnescape (plus=true); none on a bad escape.
std::optional<std::string> Desescapar(std::string_view s, bool mais);
// Go's url.URL.EscapedPath for a plain path: keeps unreserved bytes and the path
// punctuation, %XX for the rest.
std::string EscaparCaminho(std::string_view p);
bool IguaisSemCaixa(std::string_view a, std::string_view b);

}  // namespace zelva::http::interno
