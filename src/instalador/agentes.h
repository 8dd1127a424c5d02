#pragma once
// The seven subagent roles that the installers put into the agents' `agents` folders:
// one Markdown file per role for Claude Code, one TOML file per role for Codex. Only
// files that carry the marker line are ever replaced or removed; a file of the same
// name that the user wrote stays as it is.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "plataforma/erro.h"

namespace zelva::instalador {

inline constexpr std::string_view kMarcadorAgenteClaude = "<!-- zelvanor2:agente -->";
inline constexpr std::string_view kMarcadorAgenteCodex = "# zelvanor2:agente";

struct papelAgente {
  std::string_view nome;
  std::string_view descricao;
  std::string_view ferramentas;
  std::string_view instrucoes;
  bool ehForte = false;
  bool escreve = false;

  // The text of the role's Claude Code file (front matter, marker, instructions).
  std::string conteudoClaude(std::string_view forte, std::string_view fraco) const;
  // The text of the role's Codex file; fails when a model is not valid UTF-8.
  Resultado<std::string> conteudoCodex(std::string_view forte, std::string_view fraco) const;
};

// The roles, in the order their files are written and removed.
const std::array<papelAgente, 7>& papeisAgentes();
// Stems of role files that older installs wrote and this one takes away.
inline constexpr std::array<std::string_view, 2> kAgentesLegados = {"zelva-comparador",
                                                                    "zelva-explorador"};

// A text as a TOML basic string: what %q writes, except that control characters are
// written as \uXXXX (TOML has no \a, \v or \x); invalid UTF-8 is refused, because
// TOML cannot hold it.
Resultado<std::string> citarTOML(std::string_view s);

// The Codex folder: `pasta`, else $CODEX_HOME when set and not empty, else ~/.codex.
Resultado<std::string> resolverCodexDir(std::string_view pasta);
// The role folders (`agents` inside the agent's folder; ~/.claude for an empty Claude
// Code folder).
Resultado<std::string> dirAgentesClaude(std::string_view pastaClaude);
Resultado<std::string> dirAgentesCodex(std::string_view pastaCodex);

using ConstrutorConteudo = std::function<Resultado<std::string>(const papelAgente&)>;

// Removes the marked legacy files, then writes the seven role files (mode 0644),
// skipping any unmarked file of the same name. Returns the first write failure.
Status gravarAgentes(std::string_view pasta, std::string_view extensao, std::string_view marcador,
                     const ConstrutorConteudo& conteudo);
// Removes the marked legacy and role files; the first failed removal ends the run.
Status removerAgentes(std::string_view pasta, std::string_view extensao, std::string_view marcador);

Status instalarAgentesClaude(std::string_view pastaClaude, std::string_view forte,
                             std::string_view fraco);
Status desfazerAgentesClaude(std::string_view pastaClaude);
Status instalarAgentesCodex(std::string_view pastaCodex, std::string_view forte,
                            std::string_view fraco);
Status desfazerAgentesCodex(std::string_view pastaCodex);

}  // namespace zelva::instalador
