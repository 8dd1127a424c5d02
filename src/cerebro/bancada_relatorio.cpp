// The two bench report tables.
#include "cerebro/bancada.h"

namespace zelva::cerebro {

std::string GerarTabelaRelatorio(const std::vector<Execucao>&) { return "\n"; }
std::string GerarTabelaResumo(const std::vector<Execucao>&) { return "\n"; }
resumoBancada calcularResumo(const std::vector<Execucao>&) { return {}; }
double medianaInt64(const std::vector<int64_t>&) { return 0; }
std::string normalizarPecas(std::string_view) { return "nenhuma"; }

}  // namespace zelva::cerebro
