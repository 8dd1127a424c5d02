#pragma once
// What names a page in the store (internal to the package): its id and its folder.
#include <string>
#include <string_view>

namespace zelva::rag {

// The page id: "pg-" and the first 10 hex digits of the SHA-256 of
// "caminho|tipo|pai|nome|contador|hash".
std::string idPagina(std::string_view caminho, std::string_view tipo, std::string_view pai,
                     std::string_view nome, int contador, std::string_view hash);
// The folder of a relative path followed by "/", "./" at the root.
std::string pastaDe(std::string_view caminho);

}  // namespace zelva::rag
