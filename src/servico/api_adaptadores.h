#pragma once
// The brain and board calls of the hook API that go through one table: those the stores
// offer call them; those they do not offer yet answer neutrally (no decision, no text,
// nothing recorded), so every route already runs its whole order of steps. Whoever
// builds a missing behaviour replaces its default in api_adaptadores.cpp. Tests point entries at recorders to see which
// steps ran, with what, and in which order.
//
//   auto [recusar, msg] = app::Pendentes().pendenciaPreTool(cb, ctx, sessao, tool);
//
// The table is read without a lock: change it only before the service serves.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cerebro/cerebro.h"
#include "plataforma/contexto.h"
#include "quadro/quadro.h"

namespace zelva::app {

using Decisao = std::pair<bool, std::string>;  // (refuse, message)

struct AutoTesteResultado {
  std::string texto;
  std::string pasta;  // the package folder
  bool passou = false;
};

struct RelatorioTranscript {
  std::string texto;
  std::vector<quadro::LinhaRelatorio> linhas;
};

struct PecasPendentes {
  // ---- pre-tool gate ----
  // Fixed subagents still owed after edits in a main session: refuse tools meanwhile.
  std::function<Decisao(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view tool)>
      pendenciaPreTool;
  // A shell scan of a file whose exhaustive digest the session already holds.
  std::function<Decisao(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view comando,
                        std::string_view cwd)>
      avaliarRevarredura;
  // A go test of one package that already passed with unchanged sources.
  std::function<Decisao(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view comando,
                        std::string_view cwd)>
      avaliarGoTestRepetido;
  // The subagent type named by an Agent or Task call's input.
  std::function<std::string(const nlohmann::json& entrada)> tipoSubagenteDaChamada;
  // Records the type as invoked in the parent session.
  std::function<void(cerebro::Store&, std::string_view sessao, std::string_view tipo)> registrarAgenteInvocado;
  // The one-line goal of a subagent call.
  std::function<std::string(std::string_view descricao, std::string_view prompt)> objetivoSubagente;
  // Goal queue of the parent session (first in, first out).
  std::function<void(cerebro::Store&, std::string_view sessao, std::string_view objetivo)> empilharObjetivoSubagente;
  std::function<std::string(cerebro::Store&, std::string_view sessao)> desempilharObjetivoSubagente;
  // The briefing injected into a subagent.
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view cwd,
                            std::string_view objetivo)>
      gerarContextoSubagente;

  // ---- prompt route ----
  // Command-line noise that is no real prompt.
  std::function<bool(std::string_view texto)> ehRuidoCLI;
  // Records the prompt as an execution card of the session.
  std::function<void(quadro::Store&, const Contexto&, const std::string& projeto, std::string_view sessao,
                     std::string_view prompt)>
      registrarPromptSessao;
  // The text added to the agent's prompt (and its error).
  std::function<Resultado<std::string>(cerebro::Store&, const Contexto&, std::string_view sessao,
                                       std::string_view cwd, bool primeiroTurno, std::string_view prompt)>
      processarHookLLM;

  // ---- stop route and turn report ----
  std::function<std::string(const std::string& transcript)> ultimoTextoAssistente;
  std::function<RelatorioTranscript(const std::string& transcript)> extrairUltimoRelatorioJSONL;
  std::function<std::string(std::string_view texto)> extrairTituloRelatorio;
  // The quick build-and-test of the changed files; must end when ctx ends.
  std::function<Decisao(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view cwd,
                        const std::vector<std::string>& alterados)>
      avaliarFimSessaoHermes;
  std::function<std::vector<std::string>(cerebro::Store&, std::string_view sessao)> agentesInvocados;
  std::function<std::string(const std::vector<std::string>& alterados, const std::vector<std::string>& nomes)>
      cobrancaSubagentesFixos;
  // True only the first time per session.
  std::function<bool(cerebro::Store&, std::string_view sessao)> consumirCobrancaFixos;
  // Cited paths and symbols checked against the project's index.
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view cwd,
                            std::string_view texto, bool simbolos)>
      conferirCitacoes;

  // ---- subagent return ----
  std::function<std::string(cerebro::Store&, std::string_view cwd)> descobrirRaiz;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view raiz,
                            int64_t desde)>
      resumoRetornoSubagente;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view raiz,
                            std::string_view criterio, int64_t desde)>
      validarRetornoSubagente;

  // ---- index, paging, guardian, self-test ----
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao, std::string_view raiz)>
      conferirIndice;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao)> avisoLeitorSessao;
  std::function<std::optional<std::string>(std::string_view comando, std::string_view saida)> comprimirSaidaTesteOk;
  std::function<bool(std::string_view tool, const nlohmann::json& entrada, std::string_view saida, bool editado)>
      devePaginar;
  // The "mem://" reference of the stored output; none when it could not be kept.
  std::function<std::optional<std::string>(cerebro::Store&, std::string_view sessao, std::string_view saida)>
      guardarMemoriaBuffer;
  std::function<std::string(std::string_view tool, std::string_view alvo, std::string_view saida,
                            std::string_view referencia)>
      resumirResultado;
  std::function<std::string(cerebro::Store&, const Contexto&, std::string_view sessao)> instrucaoPosEdicao;
  // The self-test of an edited Go file; must end when ctx ends.
  std::function<AutoTesteResultado(cerebro::Store&, const Contexto&, std::string_view arquivo)> autoTesteDetalhado;
  std::function<void(cerebro::Store&, std::string_view sessao, std::string_view pasta)> registrarAutoTestePass;

  // ---- observer intake without an observer ----
  // Binds the session to its pending bench run; the result is ignored.
  std::function<void(cerebro::Store&, const Contexto&, std::string_view cwd, std::string_view sessao, int64_t ts)>
      vincularSessao;
};

// The process-wide table, filled with the neutral answers on first use.
PecasPendentes& Pendentes();
// A table of neutral answers (for tests that restore the defaults).
PecasPendentes PecasNeutras();

}  // namespace zelva::app
