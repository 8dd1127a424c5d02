#pragma once
// Turns, the reader advice and the fixed-subagent protocol of a main session (a key
// without ":"): after it edits code the agent owes calls to zelva-reindexador and
// zelva-seguranca (and zelva-testador for a wide edit). The session memory keeps the
// facts (turns, invoked subagent types, what was said); here are the four texts: the
// reader advice, the post-edit order, the stop-time reminder and the pre-tool denial.
//
//   cerebro::RegistrarVolta(*cb->RAM(), sessao);            // each later prompt
//   auto [negar, msg] = cerebro::PendenciaPreTool(*cb, ctx, sessao, "Bash");
//
// Every session field is read and written under the memory's lock; texts are formatted
// after it is released and injection rows written after that.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "plataforma/contexto.h"

namespace zelva::cerebro {

inline constexpr int64_t kVoltasAviso = 3;
inline constexpr int64_t kTokensAviso = 35000;
inline constexpr int64_t kMaxNegadosFixos = 3;

// A key holding ":" is a subagent's.
inline bool EhSessaoPrincipal(std::string_view sessao) { return sessao.find(':') == std::string_view::npos; }

// ---- session facts (the session memory) ----

// +1 turn (finding or creating the session); 0 for an empty key.
int64_t RegistrarVolta(RAM& ram, std::string_view sessao);
// (turns, read tokens = BytesLidos / 4 rounded up); zeros for an unknown session.
std::pair<int64_t, int64_t> UsoSessao(const RAM& ram, std::string_view sessao);
// The one-time advice to hand exploratory reading to zelva-leitor, once the session
// passed 3 turns or 35,000 read tokens; empty otherwise and ever after.
std::string AvisoLeitor(RAM& ram, std::string_view sessao);
// True only the first time for a session the memory holds.
bool ConsumirCobrancaFixos(RAM& ram, std::string_view sessao);
// Records the type (trimmed, lower-cased) in the parent session (the key cut at its
// first ":"), creating it; nothing when either is empty.
void RegistrarAgenteInvocado(RAM& ram, std::string_view sessao, std::string_view tipo);
// The recorded types of exactly that session, sorted.
std::vector<std::string> AgentesInvocados(const RAM& ram, std::string_view sessao);

// ---- pure rules ----

// The subagent type of an Agent/Task input: the first of subagent_type, agent_type,
// subagent, agent holding a non-blank string, trimmed; else "".
std::string TipoSubagenteDaChamada(const nlohmann::json& entrada);

struct Faltantes {
  std::vector<std::string> nomes;  // in the order reindexador, seguranca, testador
  bool ampla = false;              // 2+ folders or 4+ files
};
Faltantes fixosFaltantes(const std::vector<std::string>& editados, const std::vector<std::string>& invocados);

// The stop-time reminder; empty when nothing was edited or nothing is missing.
std::string CobrancaSubagentesFixos(const std::vector<std::string>& editados,
                                    const std::vector<std::string>& invocados);

// ---- the store's protocol ----

// The post-edit order (level 1, or 2 for a wide edit), each level at most once.
std::string InstrucaoPosEdicao(Store& cb, const Contexto& ctx, std::string_view sessao,
                               const std::vector<std::string>& extras = {});
// (deny, message) before a tool call: after the order, the first non-exempt call
// passes, the next three are denied, the rest pass.
std::pair<bool, std::string> PendenciaPreTool(Store& cb, const Contexto& ctx, std::string_view sessao,
                                              std::string_view tool);

}  // namespace zelva::cerebro
