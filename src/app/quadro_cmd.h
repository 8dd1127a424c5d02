#pragma once
// `zelvanor2 quadro listar|preencher|limpar-medicao|registrar-relatorio`: the work
// board from the shell.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::app {

// Every line, errors included, goes to `saida`; `registrar-relatorio` without
// --arquivo reads `entrada` to its end. Returns 0, 1 (run-time failure) or 2 (usage).
int cmdQuadro(const std::vector<std::string>& args, std::ostream& saida, std::istream& entrada);

// "1,,x, 2" -> {1, 2}: pieces split at ",", trimmed, read as signed 64-bit base-10
// numbers; pieces that do not convert are dropped; order and repeats remain.
std::vector<int64_t> listaIDs(std::string_view s);

// The line a listed card shows of its report: the first line of the trimmed report,
// trimmed, cut to 139 characters and "…" when longer than 140.
std::string linhaRelatorio(std::string_view relatorio);

// A list of numbers as "[1 2]" ("[]" when empty).
std::string formatarIDs(const std::vector<int64_t>& ids);

}  // namespace zelva::app
