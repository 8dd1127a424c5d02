#pragma once
// Which files the page store pages (internal to the package): tests on a path relative
// to the root ("/"-separated) and on a file's content.
#include <string_view>

namespace zelva::rag {

inline constexpr long kMaxBytesTexto = 262144;  // text files above this are not paged

bool naoIndexar(std::string_view rel);  // some element is "testdata"
bool segredo(std::string_view rel);     // secret name or key/certificate extension
bool oculto(std::string_view rel);      // some element begins with "."
bool ehTexto(std::string_view rel);     // paged as text (Markdown, config, scripts...)
// The content holds a private-key block or a credential-shaped word.
bool conteudoSecreto(std::string_view conteudo);

}  // namespace zelva::rag
