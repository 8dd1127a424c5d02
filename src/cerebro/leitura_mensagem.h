#pragma once
// How a remembered read is shown to the agent: its outline as a short map and the
// message that refuses an unchanged re-read. Pure like cerebro/leitura_comando.h; it
// needs only the outline's symbol type (no extractor is run).
//
//   std::string msg = cerebro::FormatarMensagemBloqueio(caminho, faixa, pagina.Chamada,
//                                                       pagina.Linhas, pagina.Simbolos);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "esqueleto/esqueleto.h"

namespace zelva::cerebro {

inline constexpr std::string_view kSemSimbolos = "(sem símbolos identificados)";

// One line "- L<linha>: <label>" per symbol, depth first (each symbol before its
// children, no indentation), at most `maximo` lines (below 1: 15). The label is the
// signature, else kind and name, else the name, else "símbolo". An empty list gives
// "(sem símbolos identificados)".
std::string FormatarEsqueletoMapa(const std::vector<esqueleto::Simbolo>& simbolos, int maximo);

// The refusal of an unchanged re-read: the path, the range as first and last line
// (FormatarFaixaLinhas), the tool-call number of the earlier read and the outline map
// of at most 15 lines, in the block form (map on its own lines) or, without symbols,
// the inline form.
std::string FormatarMensagemBloqueio(std::string_view caminho, std::string_view faixa, int64_t chamada,
                                     int64_t linhas, const std::vector<esqueleto::Simbolo>& simbolos);

}  // namespace zelva::cerebro
