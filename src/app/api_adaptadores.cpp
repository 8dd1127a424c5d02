#include "app/api_adaptadores.h"

#include "cerebro/autoteste.h"
#include "cerebro/guardiao.h"
#include "cerebro/indice_leitura.h"
#include "cerebro/paginacao.h"
#include "cerebro/revarredura.h"
#include "cerebro/saida.h"
#include "cerebro/subagentes.h"
#include "cerebro/verificacao.h"

namespace zelva::app {

// Entries whose behaviour the brain or the board offers call it; every other entry
// answers what its step answers when it has nothing to say, and its comment names the
// behaviour still missing.
PecasPendentes PecasNeutras() {
  PecasPendentes p;
  // Brain: the fixed-subagent duty after edits (refusing tools until the subagents ran).
  p.pendenciaPreTool = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view) {
    return Decisao{false, ""};
  };
  // The re-scan bar over files whose critical-lines digest was delivered (the brain's).
  p.avaliarRevarredura = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view c,
                            std::string_view cwd) { return cerebro::AvaliarRevarredura(cb, ctx, s, c, cwd); };
  // The brain's repeated go test barrier, armed by a passed self-test.
  p.avaliarGoTestRepetido = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view c,
                               std::string_view cwd) { return cerebro::AvaliarGoTestRepetido(cb, ctx, s, c, cwd); };
  // Brain: reading the subagent type from an Agent or Task call.
  p.tipoSubagenteDaChamada = [](const nlohmann::json&) { return std::string(); };
  // Brain: the session memory's list of invoked subagent types.
  p.registrarAgenteInvocado = [](cerebro::Store&, std::string_view, std::string_view) {};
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
  // Brain: the prompt context (project map, handoff, memories, snippets, protocol line).
  p.processarHookLLM = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view, bool,
                          std::string_view) -> Resultado<std::string> { return std::string(); };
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
  // Brain: the invoked subagent types and the stop-time fixed-subagent reminder.
  p.agentesInvocados = [](cerebro::Store&, std::string_view) { return std::vector<std::string>{}; };
  p.cobrancaSubagentesFixos = [](const std::vector<std::string>&, const std::vector<std::string>&) {
    return std::string();
  };
  p.consumirCobrancaFixos = [](cerebro::Store&, std::string_view) { return false; };
  // The brain's citation guardian.
  p.conferirCitacoes = [](cerebro::Store& cb, const Contexto& ctx, std::string_view s, std::string_view cwd,
                          std::string_view t, bool simb) { return cerebro::ConferirCitacoes(cb, ctx, s, cwd, t, simb); };
  // Brain: the session's project root; without it the working directory stands.
  p.descobrirRaiz = [](cerebro::Store&, std::string_view cwd) { return std::string(cwd); };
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
  p.avisoLeitorSessao = [](cerebro::Store&, const Contexto&, std::string_view) { return std::string(); };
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
  // Brain: the post-edit order to call the missing fixed subagents.
  p.instrucaoPosEdicao = [](cerebro::Store&, const Contexto&, std::string_view) { return std::string(); };
  // The brain's self-test of an edited Go file and its recorded passes.
  p.autoTesteDetalhado = [](cerebro::Store&, const Contexto& ctx, std::string_view arquivo) {
    cerebro::AutoTeste a = cerebro::AutoTesteDetalhado(ctx, arquivo);
    return AutoTesteResultado{std::move(a.Texto), std::move(a.Pasta), a.Passou};
  };
  p.registrarAutoTestePass = [](cerebro::Store& cb, std::string_view s, std::string_view pasta) {
    cerebro::RegistrarAutoTestePass(*cb.RAM(), s, pasta);
  };
  // Brain: binding a session to its pending bench run.
  p.vincularSessao = [](cerebro::Store&, const Contexto&, std::string_view, std::string_view, int64_t) {};
  return p;
}

PecasPendentes& Pendentes() {
  static PecasPendentes p = PecasNeutras();
  return p;
}

}  // namespace zelva::app
