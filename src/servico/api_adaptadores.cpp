#include "servico/api_adaptadores.h"

#include "cerebro/autoteste.h"
#include "cerebro/contexto_prompt.h"
#include "cerebro/guardiao.h"
#include "cerebro/indice_leitura.h"
#include "cerebro/paginacao.h"
#include "cerebro/revarredura.h"
#include "cerebro/saida.h"
#include "cerebro/subagentes.h"
#include "cerebro/turnos.h"
#include "cerebro/verificacao.h"

namespace zelva::app {

// Entries whose behaviour the brain or the board offers call it; every other entry
// answers what its step answers when it has nothing to say, and its comment names the
// behaviour still missing.
PecasPendentes PecasNeutras() {
  PecasPendentes p;
  // The brain's fixed-subagent duty after edits (pass one, deny three, until the subagents ran).
  p.pendenciaPreTool = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view tool) {
    return cerebro::PendenciaPreTool(cb, ctx, s, tool);
  };
  // The re-scan bar over files whose critical-lines digest was delivered (the brain's).
  p.avaliarRevarredura = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view c,
                            std::string_view cwd) { return cerebro::AvaliarRevarredura(cb, ctx, s, c, cwd); };
  // The brain's repeated go test barrier, armed by a passed self-test.
  p.avaliarGoTestRepetido = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view c,
                               std::string_view cwd) { return cerebro::AvaliarGoTestRepetido(cb, ctx, s, c, cwd); };
  // The brain's reading of the subagent type of an Agent or Task call.
  p.tipoSubagenteDaChamada = [](const nlohmann::json& e) { return cerebro::TipoSubagenteDaChamada(e); };
  // The session memory's list of invoked subagent types (recorded in the parent session).
  p.registrarAgenteInvocado = [](cerebro::Store& cb, std::string_view s, std::string_view tipo) {
    cerebro::RegistrarAgenteInvocado(*cb.RAM(), s, tipo);
  };
  // The brain's subagent contracts: the one-line goal (secrets scrubbed), the session's
  // goal queue and the briefing (inherited state, atlas area, goal, return contract).
  p.objetivoSubagente = [](std::string_view d, std::string_view pr) { return cerebro::ObjetivoSubagente(d, pr); };
  p.empilharObjetivoSubagente = [](cerebro::Store& cb, std::string_view s, std::string_view o) {
    cerebro::EmpilharObjetivoSubagente(*cb.RAM(), s, o);
  };
  p.desempilharObjetivoSubagente = [](cerebro::Store& cb, std::string_view s) {
    return cerebro::DesempilharObjetivoSubagente(*cb.RAM(), s);
  };
  p.gerarContextoSubagente = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view cwd,
                                std::string_view o) { return cerebro::GerarContextoSubagente(&cb, ctx, s, cwd, o); };
  // The board's noise test and prompt cards (its result and error are ignored).
  p.ehRuidoCLI = [](std::string_view t) { return quadro::EhRuidoCLI(t); };
  p.registrarPromptSessao = [](quadro::Store& q, const Contexto& ctx, const std::string& projeto,
                               std::string_view s, std::string_view prompt) {
    (void)q.RegistrarPromptSessao(ctx, projeto, std::string(s), std::string(prompt));
  };
  // The brain's prompt context (project map, handoff, memories, snippets, protocol line),
  // within its own one-second budget.
  p.processarHookLLM = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view cwd,
                          bool primeiro, std::string_view prompt) -> Resultado<std::string> {
    return cerebro::ProcessarHookLLM(cb, ctx, s, cwd, primeiro, prompt);
  };
  // The brain's reading of the last assistant text of a Claude Code transcript.
  p.ultimoTextoAssistente = [](const std::string& t) { return cerebro::UltimoTextoAssistente(t); };
  // The board's reading of a transcript's last report and of a report's title.
  p.extrairUltimoRelatorioJSONL = [](const std::string& c) {
    quadro::UltimoRelatorio u = quadro::ExtrairUltimoRelatorioJSONL(c);
    return RelatorioTranscript{std::move(u.Texto), std::move(u.Linhas)};
  };
  p.extrairTituloRelatorio = [](std::string_view t) { return quadro::ExtrairTituloRelatorio(t); };
  // The brain's quick verification of the changed files in a throw-away worktree; the
  // request's context ends when the client leaves, which stops the build or test and
  // lets the stop through uncounted.
  p.avaliarFimSessaoHermes = [](cerebro::Store&, const Contexto& ctx, std::string_view s, std::string_view cwd,
                                const std::vector<std::string>& alterados) {
    return cerebro::AvaliarFimSessaoHermes(ctx, s, cwd, alterados);
  };
  // The brain's invoked subagent types and the stop-time fixed-subagent reminder (once).
  p.agentesInvocados = [](cerebro::Store& cb, std::string_view s) { return cerebro::AgentesInvocados(*cb.RAM(), s); };
  p.cobrancaSubagentesFixos = [](const std::vector<std::string>& alterados, const std::vector<std::string>& nomes) {
    return cerebro::CobrancaSubagentesFixos(alterados, nomes);
  };
  p.consumirCobrancaFixos = [](cerebro::Store& cb, std::string_view s) {
    return cerebro::ConsumirCobrancaFixos(*cb.RAM(), s);
  };
  // The brain's citation guardian.
  p.conferirCitacoes = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view cwd,
                          std::string_view t, bool simb) { return cerebro::ConferirCitacoes(cb, ctx, s, cwd, t, simb); };
  // The brain's project root of a working directory.
  p.descobrirRaiz = [](cerebro::Store& cb, std::string_view cwd) { return cerebro::DescobrirRaiz(cb, cwd); };
  // The brain's summary and validation of what the subagents changed.
  p.resumoRetornoSubagente = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view raiz,
                                int64_t desde) { return cerebro::ResumoRetornoSubagente(&cb, ctx, s, raiz, desde); };
  p.validarRetornoSubagente = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view raiz,
                                 std::string_view crit, int64_t desde) {
    return cerebro::ValidarRetornoSubagente(&cb, ctx, s, raiz, crit, desde);
  };
  // Brain: the index re-check of the session's reads and the reader advice.
  p.conferirIndice = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view raiz) {
    return cerebro::ConferirIndice(cb, ctx, s, raiz);
  };
  p.avisoLeitorSessao = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s) {
    return cerebro::AvisoLeitorSessao(cb, ctx, s);
  };
  // The brain's output paging: the passing-test line, the paging test, the stored
  // output (none when pruning dropped it at once) and its summary.
  p.comprimirSaidaTesteOk = [](std::string_view c, std::string_view s) { return cerebro::ComprimirSaidaTesteOk(c, s); };
  p.devePaginar = [](std::string_view t, const nlohmann::json& e, std::string_view s, bool ed) {
    return cerebro::DevePaginar(t, e, s, ed);
  };
  p.guardarMemoriaBuffer = [](cerebro::Store& cb, std::string_view s, std::string_view saida) {
    cerebro::BufferGuardado g = cerebro::GuardarMemoriaBuffer(*cb.RAM(), s, "", saida);
    return g.Guardado ? std::optional<std::string>(std::move(g.Referencia)) : std::nullopt;
  };
  p.resumirResultado = [](std::string_view t, std::string_view alvo, std::string_view s, std::string_view ref) {
    return cerebro::ResumirResultado(t, alvo, s, ref);
  };
  // The brain's post-edit order to call the missing fixed subagents.
  p.instrucaoPosEdicao = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s) {
    return cerebro::InstrucaoPosEdicao(cb, ctx, s);
  };
  // The brain's self-test of an edited Go file and its recorded passes.
  p.autoTesteDetalhado = [](cerebro::Store&, const Contexto& ctx, std::string_view arquivo) {
    cerebro::AutoTeste a = cerebro::AutoTesteDetalhado(ctx, arquivo);
    return AutoTesteResultado{std::move(a.Texto), std::move(a.Pasta), a.Passou};
  };
  p.registrarAutoTestePass = [](cerebro::Store& cb, std::string_view s, std::string_view pasta) {
    cerebro::RegistrarAutoTestePass(*cb.RAM(), s, pasta);
  };
  // Brain: binding a session to its pending bench run.
  p.vincularSessao = [](cerebro::Store& cb, const Contexto& ctx, std::string_view cwd, std::string_view s,
                       int64_t ts) { (void)cb.VincularSessao(ctx, cwd, s, ts); };
  return p;
}

PecasPendentes& Pendentes() {
  static PecasPendentes p = PecasNeutras();
  return p;
}

}  // namespace zelva::app
