#pragma once
// The Markdown of agents' reports and card texts as HTML for the board's modal:
// headings, bullet lists, pipe tables, fenced code, rules, bold, emphasis and inline
// code. The whole input is escaped first, so the output holds no markup but its own.
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/erro.h"

namespace zelva::web {

// Compiles the renderer's expressions (once per process); an error must stop start-up.
Status PrepararMarkdown();

std::string RenderizarMarkdown(std::string_view texto);
std::string formatarInline(std::string_view texto);
bool ehSeparadorTabela(std::string_view linha);
std::vector<std::string> analisarCelulasTabela(std::string_view linha);

}  // namespace zelva::web
