#pragma once
// What a hook client decides about a tool's output before it asks the service: whether
// a shell command's output is a clean passing Go test, vet, build or make run (then one
// line stands for it), and whether an output is large enough to be paged.
//
//   if (auto linha = cerebro::ComprimirSaidaTesteOk(cmd, saida)) ...    // "go test: ok, 3 pacotes passaram"
//   else if (cerebro::DevePaginar("Bash", entrada, saida, false)) ...   // ask the service
//
// The Claude Code hook client runs these in its own short-lived process on every tool
// call, so this header stays free of the database, the session memory and the outline
// extractor (standard headers, nlohmann's forward declarations and src/plataforma
// only); patterns are compiled on first use, nothing runs at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelva::cerebro {

// Outputs above either threshold are paged.
inline constexpr int64_t kPaginarLinhas = 200;
inline constexpr int64_t kPaginarBytes = 8192;

// The one line for a fully passing run, or nullopt when the output is not one: the
// lower-cased command must hold "go test", "go vet", "go build" or "make"; the trimmed
// output must have more than 2 lines, each (trimmed) empty, "PASS", "ok <pkg>..." or
// "? <pkg> [no test files]", with at least one "ok". The line always begins "go test".
std::optional<std::string> ComprimirSaidaTesteOk(std::string_view comando, std::string_view saida);

// Whether an output is paged: never when editado (a read of a file edited in the
// session) or for a tool outside bash, read, glob, grep, process, terminal, read_file,
// web_search, web_extract, search_files (trimmed, any case); otherwise when it has more
// than 200 lines (line feeds, plus one for an unterminated last line) or more than
// 8192 bytes. The tool input is not consulted.
bool DevePaginar(std::string_view ferramenta, const nlohmann::json& entrada, std::string_view saida,
                 bool editado);

}  // namespace zelva::cerebro
