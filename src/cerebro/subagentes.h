#pragma once
// Subagent contracts: the briefing a subagent gets when it starts (what the parent
// already did and read, the atlas area, a one-line goal, the form of its answer), and
// on its return the summary of what it really changed (observer rows and git) and the
// validation of that delta against the disk and the parent's acceptance criterion.
//
//   EmpilharObjetivoSubagente(*cb.RAM(), sessao, ObjetivoSubagente(desc, prompt));
//   std::string ctx = GerarContextoSubagente(&cb, c, sessao, cwd, DesempilharObjetivoSubagente(*cb.RAM(), sessao));
//   std::string r = ResumoRetornoSubagente(&cb, c, sessao, raiz, desde) + "\n" +
//                   ValidarRetornoSubagente(&cb, c, sessao, raiz, criterio, desde);
//
// Nothing here fails: every failure makes the text shorter or empty. Every git and
// gofmt run has a deadline that kills its process group; files are read only when they
// are regular files of at most 8 MiB.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "db/db.h"
#include "plataforma/contexto.h"

namespace zelva::cerebro {

inline constexpr size_t kMaxObjetivosSubagente = 8;
inline constexpr std::string_view kCabecalhoEstadoHerdado = "[ESTADO HERDADO DO AGENTE PAI]";
inline constexpr std::string_view kContratoRetorno =
    "[RETORNO AO PAI] Ao terminar, responda só com: delta (arquivo +x/-y), símbolos tocados e erro/pendência. "
    "Máx. 400 tokens; sem logs, sem código colado, sem histórico.";

// ---- goal queue (first in, first out, the newest 8 kept) ----

// Ignores an empty key or a blank goal; touches the session.
void EmpilharObjetivoSubagente(RAM& ram, std::string_view sessao, std::string_view objetivo);
// The oldest goal, removed; "" for an unknown session or an empty queue. No touch.
std::string DesempilharObjetivoSubagente(RAM& ram, std::string_view sessao);

// ---- texts cut from the agent's words ----

// First line of the description (else of the prompt), secrets scrubbed, 200 runes.
std::string ObjetivoSubagente(std::string_view descricao, std::string_view prompt);
// The acceptance-criterion lines with their "-", "*" or digit continuations, 600 runes.
std::string CriterioSubagente(std::string_view prompt);

// ---- briefing ----

// The parent's edited files, still-equal reads, current error and stored outputs as
// one block of at most 800 bytes; "" when there is nothing or the piece is off.
std::string GerarEstadoHerdado(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view pasta);
// Inherited state, atlas area, goal and return contract, at most 1400 runes.
std::string GerarContextoSubagente(Store* cb, const Contexto& ctx, std::string_view sessao,
                                   std::string_view pasta, std::string_view objetivo);
// "<id>: <titulo>" of the file's area in that atlas database, else "".
std::string AreaDoArquivoAtlas(db::Pool& banco, const Contexto& ctx, std::string_view rel);

// ---- return ----

// Paths edited by the child sessions (key + ":" + ...) since the Unix second, each once
// in first-edit order, at most limite; empty on any failure.
std::vector<std::string> ArquivosEditadosPorSubagentes(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                       int64_t desde, size_t limite);
// (added, removed) lines of the path against HEAD; an untracked file counts all lines.
std::pair<int64_t, int64_t> NumstatArquivo(const Contexto& ctx, std::string_view raiz, std::string_view caminho);
// Up to 8 names of outline symbols whose lines changed against HEAD.
std::vector<std::string> SimbolosTocados(const Contexto& ctx, std::string_view raiz, std::string_view caminho);
// "[RESUMO DO SUBAGENTE] delta: ..." or "".
std::string ResumoRetornoSubagente(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                                   int64_t desde);

// ---- validation ----

// JSON: rel, hash.
struct ArquivoSnap {
  std::string Rel;   // relative to the root, or as recorded when outside it
  std::string Hash;  // SHA-256 at snapshot time, lowercase hex; "" when unreadable then
  bool operator==(const ArquivoSnap&) const = default;
};
// JSON: sessao, arquivos.
struct Snapshot {
  std::string Sessao;
  std::vector<ArquivoSnap> Arquivos;
};

Snapshot TirarSnapshot(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz, int64_t desde);
std::vector<ArquivoSnap> SnapshotDeArquivos(std::string_view raiz, const std::vector<std::string>& caminhos);
// (everything in order, the sorted problems). A Rel that is absolute is read as it is.
std::pair<bool, std::vector<std::string>> ValidarSnapshot(const Contexto& ctx, std::string_view raiz,
                                                          const Snapshot& snap, std::string_view criterio);
// "[VALIDAÇÃO] pendências: ..." or "[VALIDAÇÃO] ok: N arquivo(s)" or "".
std::string ValidarRetornoSubagente(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                                    std::string_view criterio, int64_t desde);

namespace detalhe {
// At most n bytes of s, cut back to the last whole character.
std::string_view CortarBytesInteiros(std::string_view s, size_t n);
// The project root of a working folder (go.mod, else .git, walking up; the registry first).
std::string RaizDaPasta(Store* cb, std::string_view pasta);
// The regular file's bytes (links followed), at most 8 MiB; nullopt otherwise.
std::optional<std::string> LerRegularLimitado(const std::string& caminho);
}  // namespace detalhe

}  // namespace zelva::cerebro
