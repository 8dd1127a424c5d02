#pragma once
// Adding the system to Claude Code and taking it out again: the MCP server entry in
// `.claude.json`, the hook commands in `settings.json`, the marked instruction block in
// `CLAUDE.md` and the subagent role files. Everything Claude Code or the user owns in
// those files is kept.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/http/token.h"
#include "plataforma/erro.h"

namespace zelva::instalador {

inline constexpr std::string_view kBinPadrao = "/usr/local/bin/zelvanor2";
inline constexpr std::string_view kEnderecoMCPPadrao = "http://127.0.0.1:8421/mcp";
inline constexpr std::string_view kNomeServidorPadrao = "zelvanor2";

inline constexpr std::string_view kInicioBloco = "<!-- ZELVANOR START -->";
inline constexpr std::string_view kFimBloco = "<!-- ZELVANOR END -->";

struct EventoHook {
  std::string_view nome;
  bool comMatcher;  // the group carries matcher ".*"
  int timeout;      // seconds
};

// The seven events both agents run the hook client on, in order.
const std::vector<EventoHook>& eventosHook();
// Claude Code's events: the seven, plus PostToolUseFailure beside PostToolUse (Claude
// Code reports a failed tool call only through that event).
const std::vector<EventoHook>& eventosHookClaude();

// A word for the shell: unchanged when it holds only A-Z a-z 0-9 / . _ + -, else in
// single quotes (a quote inside as '\'').
std::string citarShell(std::string_view s);
// The hook command line: "<bin> cerebro hook-claude[ --cli codex] --evento <evento>",
// the executable quoted for the shell, followed by " --pasta <pasta>" when the
// configuration folder is not the default one (so the hook reads the same token).
std::string linhaComandoHook(std::string_view bin, std::string_view evento, std::string_view pasta,
                             bool codex);

// Whether a hook command is the system's (for that event, when one is given).
bool ehHookZelvanor(std::string_view comando, std::string_view evento = {});

Resultado<std::string> resolverClaudeSettingsPath(std::string_view pastaClaude);
Resultado<std::string> resolverClaudeMDPath(std::string_view pastaClaude);
Resultado<std::string> resolverClaudeJSONPath(std::string_view pastaClaude);

// The server entry in `.claude.json` (written 0600: it holds the token).
Status adicionarOuAtualizarMCPClaude(const std::string& caminho, std::string_view nome,
                                     std::string_view endereco, std::string_view token);
Status removerMCPClaude(const std::string& caminho, std::string_view nome);

// The six standing instruction lines, shared with AGENTS.md.
const std::array<std::string_view, 6>& linhasInstrucao();
// The marked block: start marker, the six lines, end marker, each ending in "\n".
const std::string& obterBlocoClaudeMD();
// Whether the file was changed.
Resultado<bool> aplicarInstalarClaudeMD(std::string_view pastaClaude);
Resultado<bool> aplicarDesfazerClaudeMD(std::string_view pastaClaude);

// The refusal for a start marker without an end marker after it: adding a second block
// there would make the next removal take the user's text between the two.
Erro erroMarcadorSemFim(std::string_view caminho, std::string_view marcador);

// Installs everything in order (server entry, hooks, block, role files); the first
// failure ends it. Empty address, name and bin take the defaults; `pasta` is the
// configuration folder whose token the hooks read.
Status instalarClaudeModelos(std::string_view pastaClaude, std::string_view bin, std::string_view forte,
                             std::string_view fraco, std::string_view endereco = {},
                             std::string_view token = {}, std::string_view nome = {},
                             std::string_view pasta = http::kPastaPadrao);
Status desfazerClaude(std::string_view pastaClaude, std::string_view nome = {});

namespace detalhe {
// Tests only: runs after a JSON file was edited in memory, right before the file is
// compared with the bytes read (standing in for the agent rewriting it meanwhile).
void definirGanchoAntesDeComparar(std::function<void(const std::string& caminho)> f);
}  // namespace detalhe

}  // namespace zelva::instalador
