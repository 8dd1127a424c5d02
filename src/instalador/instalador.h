#pragma once
// `zelvanor2 instalar` / `desinstalar`: connects the system to Claude Code, to Codex
// CLI or to both (asking which agent and which models unless flags say so), then
// switches the agent brain and all its pieces on; with --desfazer it takes the
// system out of the chosen agents again. This folder also writes each agent's
// configuration (claude_config.h, codex_config.h, hermes_config.h, agentes.h).
//
// Usage:
//
//   instalador::executarInstalar(args);                     // the role: never returns
//   int st = instalador::cmdInstalar(args, std::cin, std::cout, std::cerr);   // 0, 1 or 2
//   if (auto s = instalador::ligarPecasCerebro(pasta); !s) ...                // the brain's pieces on
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/erro.h"

namespace zelva::instalador {

// Runs cmdInstalar on the process's standard streams and ends the process with its status.
[[noreturn]] void executarInstalar(const std::vector<std::string>& args);

// The whole command; returns 0, 1 (a step failed) or 2 (usage).
int cmdInstalar(const std::vector<std::string>& args, std::istream& entrada, std::ostream& saida,
                std::ostream& erro);

// Prints the prompt (no newline), reads one line and returns it trimmed; at the end of
// the input (or on a read failure) what was read, possibly "".
std::string perguntar(std::istream& entrada, std::ostream& saida, std::string_view prompt);

// "claude" and/or "codex", in that order, from a --cli value or a typed answer
// (blanks and letter case do not count); empty when it names no agent.
std::vector<std::string> alvosCLI(std::string_view texto);

// The strong and weak models of one agent: the flags when given, else asked.
std::pair<std::string, std::string> modelosCLI(std::istream& entrada, std::ostream& saida, std::string_view alvo,
                                               std::string_view prefixo, std::string_view forte,
                                               std::string_view fraco);

// Switches every brain piece on, and last the brain itself, in <pasta>/data.
Status ligarPecasCerebro(const std::string& pasta);

}  // namespace zelva::instalador
