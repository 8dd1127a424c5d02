#pragma once
// Adding the system to Codex CLI and taking it out again. `config.toml` is not parsed:
// it is edited line by line, and the system's settings live in two marked blocks, a
// top block with the default model and a main block at the end with the MCP server
// table and the hook tables. `AGENTS.md` gets the same instruction block as CLAUDE.md.
#include <string>
#include <string_view>
#include <utility>

#include "plataforma/http/token.h"
#include "plataforma/erro.h"

namespace zelva::instalador {

inline constexpr std::string_view kInicioCodex = "# ZELVANOR START";
inline constexpr std::string_view kFimCodex = "# ZELVANOR END";
inline constexpr std::string_view kInicioTopoCodex = "# ZELVANOR TOPO START";
inline constexpr std::string_view kFimTopoCodex = "# ZELVANOR TOPO END";

// The text without its first marked block, and whether one was removed. A start
// marker without an end marker after it removes nothing.
std::pair<std::string, bool> removerBlocoMarcado(std::string_view texto, std::string_view inicio,
                                                 std::string_view fim);
// The text without the table `nome`, its array-of-tables of that name and its
// sub-tables.
std::string removerTabelaTOML(std::string_view texto, std::string_view nome);
// The text without the top-level assignments of `chave`.
std::string removerChaveTopo(std::string_view texto, std::string_view chave);

// The main block; fails when a text cannot be written as a TOML string.
Resultado<std::string> blocoConfigCodex(std::string_view bin, std::string_view nome, std::string_view endereco,
                                        std::string_view token, bool comHooks,
                                        std::string_view pasta = http::kPastaPadrao);
// Rewrites config.toml (mode 0600) with the top block (when not empty) first and the
// main block last; a lone start marker in the file is refused.
Status gravarConfigCodex(const std::string& caminho, std::string_view bloco, std::string_view topo,
                         std::string_view nome);
// Moves the instruction block to the end of a Markdown file (mode 0644).
Status aplicarBlocoMD(const std::string& caminho, std::string_view bloco);

Status instalarCodex(std::string_view pastaCodex, std::string_view bin, std::string_view endereco,
                     std::string_view token, std::string_view forte, std::string_view fraco,
                     std::string_view pasta = http::kPastaPadrao);
Status desfazerCodex(std::string_view pastaCodex);

}  // namespace zelva::instalador
