#pragma once
// The small Markdown renderer of the atlas notes on the code map page: bold, inline
// code, headings, wiki links to areas and memory notes, bullet lists, rules and
// paragraphs. The whole text is escaped first, so the output holds no markup but its own.
#include <string>
#include <string_view>

namespace zelva::web {

std::string RenderizarMarkdownSimples(std::string_view nota);

// Compiles the renderer's expressions now (they are otherwise compiled on first use);
// false when one of them does not compile. The service calls it at start-up.
bool PrepararMarkdownSimples();

}  // namespace zelva::web
