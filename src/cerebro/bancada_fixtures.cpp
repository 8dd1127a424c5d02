// The two bench projects and the per-task correctness checks.
#include "cerebro/bancada.h"
#include "cerebro/cerebro.h"

namespace zelva::cerebro {

const std::string_view kCommitBancadaGrande = "0000000000000000000000000000000000000000";

Resultado<std::string> ValidarCaminhoBancada(std::string_view) { return Falha("caminho da bancada vazio"); }
Status CriarBancada(std::string_view) { return Falha("não implementado"); }
Status CriarBancadaGrande(std::string_view) { return Falha("não implementado"); }
Status ResetarBancada(std::string_view) { return Falha("não implementado"); }
Status rodarComandoGit(std::string_view, const std::vector<std::string>&) { return Falha("não implementado"); }
std::string ObterRaizGitProjeto() { return "."; }

Resultado<bool> Store::AvaliarAcerto(const Contexto&, const Execucao&, std::string_view, std::string_view) {
  return false;
}
zelva::Status Store::AvaliarAcertosPendentes(const Contexto&, std::string_view, std::string_view) { return {}; }
Resultado<int> Store::ReavaliarExecucoes(const Contexto&, std::string_view, std::string_view, std::string_view) {
  return 0;
}
zelva::Status Store::AtualizarAcerto(const Contexto&, int64_t, std::string_view) { return {}; }

}  // namespace zelva::cerebro
