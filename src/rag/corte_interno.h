#pragma once
// Cutting a page's body for display (internal to the package).
#include <cstddef>
#include <string>
#include <string_view>

namespace zelva::rag {

// The text cut for display to at most m bytes, with a count of the lines left.
std::string cortar(std::string_view texto, std::size_t m);

}  // namespace zelva::rag
