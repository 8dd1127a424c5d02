#include "app/api_adaptadores.h"

namespace zelva::app {

// Every entry answers what the step answers when it has nothing to say. The comment of
// each names the behaviour that is still missing from the brain or the board.
PecasPendentes PecasNeutras() {
  PecasPendentes p;
  // Brain: the fixed-subagent duty after edits (refusing tools until the subagents ran).
  p.pendenciaPreTool = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view) {
    return Decisao{false, ""};
  };
  // Brain: the re-scan bar over files whose critical-lines digest was delivered.
  p.avaliarRevarredura = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                            std::string_view) { return Decisao{false, ""}; };
  // Brain: the repeated go test barrier armed by a passed self-test.
  p.avaliarGoTestRepetido = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                               std::string_view) { return Decisao{false, ""}; };
  // Brain: reading the subagent type from an Agent or Task call.
  p.tipoSubagenteDaChamada = [](const nlohmann::json&) { return std::string(); };
  // Brain: the session memory's list of invoked subagent types.
  p.registrarAgenteInvocado = [](cerebro::Store&, std::string_view, std::string_view) {};
  // Brain: the one-line goal of a subagent call, secrets scrubbed.
  p.objetivoSubagente = [](std::string_view, std::string_view) { return std::string(); };
  // Brain: the session memory's queue of subagent goals.
  p.empilharObjetivoSubagente = [](cerebro::Store&, std::string_view, std::string_view) {};
  p.desempilharObjetivoSubagente = [](cerebro::Store&, std::string_view) { return std::string(); };
  // Brain: the subagent briefing (inherited state, atlas area, goal, return contract).
  p.gerarContextoSubagente = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                std::string_view) { return std::string(); };
  // Board: the command-line noise test of prompts.
  p.ehRuidoCLI = [](std::string_view) { return false; };
  // Board: prompt cards of a session.
  p.registrarPromptSessao = [](quadro::Store&, const Contexto&, const std::string&, std::string_view,
                               std::string_view) {};
  // Brain: the prompt context (project map, handoff, memories, snippets, protocol line).
  p.processarHookLLM = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view, bool,
                          std::string_view) -> Resultado<std::string> { return std::string(); };
  // Board: reading Claude Code transcripts (last assistant text, last report matrix,
  // report title).
  p.ultimoTextoAssistente = [](const std::string&) { return std::string(); };
  p.extrairUltimoRelatorioJSONL = [](const std::string&) { return RelatorioTranscript{}; };
  p.extrairTituloRelatorio = [](std::string_view) { return std::string(); };
  // Brain: the quick verification of the changed files in a throw-away worktree.
  p.avaliarFimSessaoHermes = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                const std::vector<std::string>&) { return Decisao{false, ""}; };
  // Brain: the invoked subagent types and the stop-time fixed-subagent reminder.
  p.agentesInvocados = [](cerebro::Store&, std::string_view) { return std::vector<std::string>{}; };
  p.cobrancaSubagentesFixos = [](const std::vector<std::string>&, const std::vector<std::string>&) {
    return std::string();
  };
  p.consumirCobrancaFixos = [](cerebro::Store&, std::string_view) { return false; };
  // Brain: the citation guardian.
  p.conferirCitacoes = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                          std::string_view, bool) { return std::string(); };
  // Brain: the session's project root; without it the working directory stands.
  p.descobrirRaiz = [](cerebro::Store&, std::string_view cwd) { return std::string(cwd); };
  // Brain: summary and validation of what the subagents changed.
  p.resumoRetornoSubagente = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                int64_t) { return std::string(); };
  p.validarRetornoSubagente = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view,
                                 std::string_view, int64_t) { return std::string(); };
  // Brain: the index re-check of the session's reads and the reader advice.
  p.conferirIndice = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view) {
    return std::string();
  };
  p.avisoLeitorSessao = [](cerebro::Store&, const Contexto&, std::string_view) { return std::string(); };
  // Brain: output paging (passing-test line, the paging test, stored outputs, summaries).
  p.comprimirSaidaTesteOk = [](std::string_view, std::string_view) { return std::optional<std::string>(); };
  p.devePaginar = [](std::string_view, const nlohmann::json&, std::string_view, bool) { return false; };
  p.guardarMemoriaBuffer = [](cerebro::Store&, std::string_view, std::string_view) {
    return std::optional<std::string>();
  };
  p.resumirResultado = [](std::string_view, std::string_view, std::string_view, std::string_view) {
    return std::string();
  };
  // Brain: the post-edit order to call the missing fixed subagents.
  p.instrucaoPosEdicao = [](cerebro::Store&, const Contexto&, std::string_view) { return std::string(); };
  // Brain: the self-test of an edited Go file and the recorded passes.
  p.autoTesteDetalhado = [](cerebro::Store&, const Contexto&, std::string_view) { return AutoTesteResultado{}; };
  p.registrarAutoTestePass = [](cerebro::Store&, std::string_view, std::string_view) {};
  // Brain: binding a session to its pending bench run.
  p.vincularSessao = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view, int64_t) {};
  return p;
}

PecasPendentes& Pendentes() {
  static PecasPendentes p = PecasNeutras();
  return p;
}

}  // namespace zelva::app
