#pragma once
// What a tool call reads, told without any state: a shell command that only reads one
// file (`cat`, `nl`, `head`, `tail`, or `sed -n` with a line selection), the path and
// range of a read tool's input, the line count of a file, a remembered range as first
// and last line, and the allow-list of read-only inspection commands of the reindexer
// subagent.
//
// The hook clients run these in their own short-lived process, so this header stays
// free of the database, the session memory and the outline extractor (standard
// headers, nlohmann's forward declarations and src/plataforma only), and nothing here
// does work at start-up: the functions take no lock and touch the file system only to
// count lines (`tail`, ContarLinhasArquivo).
//
//   auto l = cerebro::AnalisarComandoLeituraPura("head -n 5 a.go", "/p");   // /p/a.go, "1-5"
//   if (l.Reconhecida) ...
//   auto r = cerebro::ExtrairLeitura("Read", entrada, cwd);              // entrada: tool_input
//   auto [ok, motivo] = cerebro::ComandoInspecaoPermitido("git diff HEAD~1");
//
// Ranges are the range texts of the session memory (cerebro/faixa.h): "" the whole
// file, "<first line>-<count>", a count of 0 meaning to the end.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plataforma/erro.h"

namespace zelva::cerebro {

// A read recognised in a tool call. When Reconhecida is false the texts are empty.
struct LeituraReconhecida {
  std::string Caminho;  // cleaned; joined to the working folder when relative
  std::string Faixa;    // canonical range text
  bool Reconhecida = false;

  bool operator==(const LeituraReconhecida&) const = default;
};

// A shell command that only reads one file. Not a read: an empty command; any of
// | ; & > < ` $, a line feed, a carriage return or a NUL anywhere (quotes included);
// an unclosed quote; a program other than cat, nl, head, tail and sed (the last path
// element of the first word decides); not exactly one file; a head/tail count after
// -n that is not a whole number from 1 to 2^63-1, or a -<digits> count beyond 64 bits
// (other -<text> options are ignored); sed without -n, with an in-place option (-i
// alone or among combined letters, --in-place) or a script other than "Np" or "A,Bp"
// (B >= A >= 1); tail of a file whose lines cannot be counted.
// `prazo` bounds the line count that `tail` needs (the hook client's budget); past it
// the command is not recognised as a read.
LeituraReconhecida AnalisarComandoLeituraPura(
    std::string_view comando, std::string_view cwd,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());

// The read of a tool call: tools "Read", "read" and "read_file" (input "path", else
// "file_path", a non-empty text; "offset" and "limit" read as whole numbers) and
// "Bash", "bash" and "terminal" (input "command", else "cmd", through
// AnalisarComandoLeituraPura). Any other tool, an input that is not an object, or a
// missing path or command: not a read. `prazo` as for AnalisarComandoLeituraPura.
LeituraReconhecida ExtrairLeitura(
    std::string_view ferramenta, const nlohmann::json& entrada, std::string_view cwd,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());

// Lines of a file: each line feed ends one, and a last line without one counts (an
// empty file has 0). Only a regular file is read, opened without blocking; a folder is
// "caminho é diretório"; other errors as the system words them.
Resultado<int64_t> ContarLinhasArquivo(
    std::string_view caminho,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());

// A remembered range as "<first>-<last>": the first line is the range's offset; the
// last is first + linhas - 1 when the read held lines, else first + limit - 1 for a
// positive limit, else the first line (sums saturate). Whole file of 120 lines:
// "1-120"; "100-50" holding 50: "100-149".
std::string FormatarFaixaLinhas(std::string_view faixa, int64_t linhas);

struct InspecaoPermitida {
  bool Permitido = false;
  std::string Motivo;  // empty when allowed
};

// Commands the reindexer subagent may run: `git diff`, `git show`, `git status` (no
// global option before the subcommand, no option that writes or runs a program) and
// `gofmt -l`; no chaining, redirection, expansion or quoting characters at all.
InspecaoPermitida ComandoInspecaoPermitido(std::string_view comando);

// The pieces above, exposed for their tests.
namespace leitura_detalhe {

// Words of a shell command: blanks and tabs outside quotes separate, single and double
// quotes group and are dropped, no backslash escapes; an unclosed quote fails.
bool DividirTokensShell(std::string_view s, std::vector<std::string>& tokens);
// "Np" -> (N, 1); "A,Bp" -> (A, B - A + 1); false for anything else.
bool AnalisarSedScript(std::string_view script, int64_t& offset, int64_t& limite);
// Joined to base when relative and base is not empty; cleaned in every case.
std::string ResolverCaminho(std::string_view base, std::string_view p);
// A JSON value as a whole number: integers as they are (clamped to 64 bits), reals
// truncated toward zero and clamped (NaN gives 0), texts trimmed and read as decimal
// (0 when they are not one), anything else 0.
int64_t ExtrairNumeroInt(const nlohmann::json& v);

}  // namespace leitura_detalhe

}  // namespace zelva::cerebro
