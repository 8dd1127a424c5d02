/*
 * Two checks on a tool's output that the hook client makes before it contacts the service.
 * ComprimirSaidaTesteOk classifies each trimmed line of a Go or make run and yields a one-line
 * summary only when every line is a pass, PASS, blank or a no-test-files line. DevePaginar selects
 * tools by name and compares the output against kPaginarBytes and kPaginarLinhas.
 */
#include "cerebro/saida.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "plataforma/texto.h"

namespace zelva::cerebro {

std::optional<std::string> ComprimirSaidaTesteOk(std::string_view comando, std::string_view saida) {
  const std::string cmd = texto::Minusculas(comando);
  if (cmd.find("go test") == std::string::npos && cmd.find("go vet") == std::string::npos &&
      cmd.find("go build") == std::string::npos && cmd.find("make") == std::string::npos) {
    return std::nullopt;
  }
  const std::string_view t = texto::AparaEspacos(saida);
  // Lines are counted as line feeds plus one on the trimmed output. Three "ok" lines trim to 2
  // feeds, which is 3 lines, the fewest accepted.
  if (std::count(t.begin(), t.end(), '\n') + 1 <= 2) return std::nullopt;
  // Static, so compiled on the first call. \S+ after "ok" requires a package name, so a bare "ok"
  // line fails.
  static const RE2 rePassou(R"re(^ok\s+\S+)re");
  static const RE2 reSemTestes(R"re(^\?\s+\S+\s+\[no test files\])re");
  int64_t passaram = 0, semTestes = 0;
  size_t ini = 0;
  // <= makes the text after the last feed a line too. Each line's own trim also removes the
  // carriage return of CRLF output.
  while (ini <= t.size()) {
    size_t fim = t.find('\n', ini);
    if (fim == std::string_view::npos) fim = t.size();
    const std::string_view l = texto::AparaEspacos(t.substr(ini, fim - ini));
    ini = fim + 1;
    if (l.empty() || l == "PASS") continue;
    if (RE2::PartialMatch(l, rePassou)) {
      ++passaram;
    } else if (RE2::PartialMatch(l, reSemTestes)) {
      ++semTestes;
    } else {
      // Any other line, such as FAIL or a log line, means the run is not a clean pass.
      return std::nullopt;
    }
  }
  if (passaram == 0) return std::nullopt;
  std::string r = "go test: ok, " + std::to_string(passaram) + " pacotes passaram";
  if (semTestes > 0) r += " (" + std::to_string(semTestes) + " sem testes)";
  return r;
}

bool DevePaginar(std::string_view ferramenta, const nlohmann::json&, std::string_view saida, bool editado) {
  if (editado) return false;
  static constexpr std::string_view kPaginaveis[] = {"bash",     "read",       "glob",        "grep",
                                                     "process",  "terminal",   "read_file",   "web_search",
                                                     "web_extract", "search_files"};
  const std::string nome = texto::Minusculas(texto::AparaEspacos(ferramenta));
  if (std::find(std::begin(kPaginaveis), std::end(kPaginaveis), nome) == std::end(kPaginaveis)) return false;
  // Bytes are checked first: more than 8192 bytes pages the output even when it is a single line.
  if (static_cast<int64_t>(saida.size()) > kPaginarBytes) return true;
  int64_t linhas = std::count(saida.begin(), saida.end(), '\n');
  // An unterminated last line counts, so "x\nx" is 2 lines.
  if (!saida.empty() && saida.back() != '\n') ++linhas;
  return linhas > kPaginarLinhas;
}

}  // namespace zelva::cerebro
