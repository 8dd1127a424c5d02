#pragma once
// The memory store. A memory is a short note about a piece of the user's code, pinned
// to one source file by the tag "[zelva-ref: <8 hex digits>]" written in that file.
// The tag lives in the code, so the memory follows it: found elsewhere, the memory is
// rebound; found nowhere, it becomes an orphan, and orphans are purged after a TTL.
// Validation is lazy: it happens when a search is about to return a memory.
//
//   auto pedra = memoria::Pedra::Novo(pool, raiz);        // default tag finder (git grep)
//   auto id = (*pedra)->Chumbar(ctx, "internal/x.go", "por que assim", "palavras");
//   auto achadas = (*pedra)->BuscarMemoria(ctx, "texto livre do prompt");
//
// The store holds no lock; every operation reads and writes the database, whose own
// locking settles concurrent writers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"

namespace zelva::memoria {

// ---- records ----

struct Descartada {
  std::string Alternativa;  // JSON "alternativa"
  std::string Motivo;       // JSON "motivo"
};

// A memory's decision details (every JSON key left out when empty).
struct Decisao {
  std::string Abordagem;                 // "abordagem"
  std::string Padroes;                   // "padroes"
  std::vector<Descartada> Descartadas;   // "descartadas"
  std::optional<int64_t> PassoID;        // "passo_id" (1 or more)
  std::string Origem;                    // "origem"; inside a Memoria the memory's own wins

  // Checks the limits; returns the discarded alternatives as compact JSON ("[]" when none).
  Resultado<std::string> validar() const;
};

// One memory as the store returns it. The decision's fields are reachable directly
// (m.Abordagem); Memoria::Origem is the memory's origin and hides Decisao::Origem,
// which reading a memory never fills.
struct Memoria : Decisao {
  std::string Hash;           // 8 lowercase hex digits
  std::string FilePath;       // relative to the root
  std::string Justificativa;
  std::string Keywords;
  std::string Status;         // "active", "orphaned"; "a_revisar" in search results
  int64_t CreatedAt = 0;
  std::optional<int64_t> OrphanedAt;
  std::string Origem;         // "cli" unless given
  int64_t Reconfirmacoes = 0;
  std::optional<int64_t> UltimaValidacao;
};

struct EventoHistoria {
  int64_t ID = 0;
  std::string Hash;
  std::string Evento;  // "criada", "rebind", "orfa", "revivida", "reconfirmada"
  std::string Arquivo;
  int64_t TS = 0;
};

struct Licao {
  std::string Texto;  // "texto"
  std::string Aviso;  // "aviso"
};

struct LicaoDatada {
  std::string Texto;
  int64_t CriadoEm = 0;
};

struct Revisao {
  int64_t Vistas = 0;
  int64_t Marcadas = 0;
  int64_t Limpas = 0;
};

struct ARevisar {
  std::string Hash;
  std::string FilePath;
  double Fracao = 0;
  int64_t TS = 0;
};

// JSON of the records, keys as the agents and stored files know them.
jsongo::Valor ParaJson(const Descartada& d);
jsongo::Valor ParaJson(const Decisao& d);
jsongo::Valor ParaJson(const Memoria& m);
jsongo::Valor ParaJson(const EventoHistoria& e);
jsongo::Valor ParaJson(const Licao& l);

// ---- collaborators ----

// An instant of the store's clock: Unix seconds and the zone that dates are taken in
// (offset east of UTC in seconds; absent = the machine's local zone).
struct Momento {
  int64_t unix = 0;
  std::optional<int32_t> deslocamento;
};
using Relogio = std::function<Momento()>;
// The system clock in the local zone.
Momento Agora();

// A log function: receives the whole line (without the final line break).
using Log = std::function<void(std::string_view linha)>;
// The standard log: one line on standard error, prefixed "YYYY/MM/DD HH:MM:SS ".
void LogPadrao(std::string_view linha);
// Tests may send the standard log elsewhere (empty function: back to standard error).
// The line of a memory kept without proof always goes to the standard log.
void RedirecionarLogPadrao(Log destino);

// The tag finder: the paths (relative to the root) of every file holding the tag.
using Grep = std::function<Resultado<std::vector<std::string>>(
    const Contexto& ctx, const std::string& raiz, const std::string& tag)>;
// The default finder: `git grep` in the root with an isolated configuration whose home
// folder is `home`; the in-process walk when git is not installed.
Grep GitGrepEm(std::string home);
// The finder's home folder: $TMPDIR as it was when first asked, or "/tmp".
const std::string& PastaHomeGrep();

// For a review run: the fraction (0 to 1) of a file changed since a time.
using MudancaFn = std::function<Resultado<double>(const Contexto& ctx, const std::string& raiz,
                                                  const std::string& arquivo, int64_t desde)>;

// ---- helpers ----

// The pin tag of an id: "[zelva-ref: " + hash + "]" (spelled in plataforma/fixacao.h).
std::string Tag(std::string_view hash);
// The full-text query of a free text: its first 32 words (runs of letters and digits),
// each between double quotes, joined by " OR "; "" when there is no word. Free text
// reaches the full-text engine only through this, as a bound parameter.
std::string SanitizarFTS(std::string_view texto);
// A new id: 4 secure random bytes as 8 lowercase hex digits.
Resultado<std::string> novoHash();
// The path to store for a user-given file path (trimmed and cleaned), or
// "file_path deve ser relativo à raiz do projeto e sem '..': %q".
Resultado<std::string> caminhoRelativo(std::string_view p);

// The outcome of validating one memory (see ValidarMemoriaLazy).
struct Validacao {
  bool valida = false;
  std::optional<Erro> erro;
};

// ---- the store ----

class Pedra {
 public:
  // Creates the tables (if absent) and runs the column migration. grep empty = the
  // default finder. Errors: "esquema da Pedra: %w", "migração 6a da Pedra: %w",
  // "memórias a revisar: %w".
  static Resultado<std::shared_ptr<Pedra>> Novo(std::shared_ptr<db::Pool> pool,
                                                std::string_view raiz, Grep grep = {});

  const std::string& Raiz() const { return raiz_; }
  const std::shared_ptr<db::Pool>& DB() const { return db_; }

  // Configuration.
  void UsarTTL(std::chrono::seconds ttl);  // ignored unless positive
  void UsarRelogio(Relogio r);
  void UsarLog(Log l);

  // Readers, ordered by hash. `via`, when given, is a connection to this store's own
  // database that the caller holds (a transaction of the atlas build): the rows are read
  // on it, since borrowing a second connection of the pool while holding one is a wait
  // that never ends once every connection is held that way.
  Resultado<std::vector<Memoria>> MemoriasAtivas(const Contexto& ctx, db::Executor* via = nullptr) const;
  Resultado<std::vector<Memoria>> TodasMemorias(const Contexto& ctx, db::Executor* via = nullptr) const;

  // Validation against the tree (runs no transaction; only the finder is bounded, 15 s):
  //   valida, no error: tag found (reconfirmed, or rebound and reconfirmed)
  //   valida, error:    kept without proof (unreadable file, finder failure, rebind failure)
  //   not valid, no error: tag found nowhere, the memory is an orphan
  //   not valid, error: malformed id, or the orphaning update failed
  Validacao ValidarMemoriaLazy(const std::string& hash, const std::string& filePath);
  // The first 5 MiB of a file below the root, confined to it.
  Resultado<std::string> lerNaRaiz(std::string_view rel) const;

  // Search: at most 5 valid memories, named ids first, then the best full-text matches.
  Resultado<std::vector<Memoria>> BuscarMemoria(const Contexto& ctx, std::string_view texto);
  // Active memories of one file (exact stored path), newest first, at most 20.
  Resultado<std::vector<Memoria>> DoArquivo(const Contexto& ctx, std::string_view rel) const;

  // Writing.
  Resultado<std::string> Chumbar(const Contexto& ctx, std::string_view filePath,
                                 std::string_view justificativa, std::string_view keywords);
  Resultado<std::string> ChumbarDecisao(const Contexto& ctx, std::string_view filePath,
                                        std::string_view justificativa,
                                        std::string_view keywords, const Decisao& d);

  // History, oldest first.
  Resultado<std::vector<EventoHistoria>> Historico(const Contexto& ctx, std::string_view hash,
                                                   db::Executor* via = nullptr) const;
  // Deletes orphans older than the TTL once per day of the clock: the number deleted,
  // or -1 when it already ran today.
  Resultado<int64_t> PurgarSeNovoDia(const Contexto& ctx);

  // Listings of active memories.
  Resultado<std::vector<Memoria>> Recentes(const Contexto& ctx, int64_t n) const;  // n < 0: all
  Resultado<std::map<int64_t, std::vector<Memoria>>> PorPasso(const Contexto& ctx) const;
  Resultado<std::vector<Memoria>> SugestoesDesuso(const Contexto& ctx, int dias) const;

  // Lessons (free texts without a tag; never validated).
  Status GravarLicao(const Contexto& ctx, std::string_view texto);
  Resultado<std::vector<Licao>> BuscarLicoes(const Contexto& ctx, std::string_view texto) const;
  Resultado<std::vector<LicaoDatada>> LicoesRecentes(const Contexto& ctx, int64_t n) const;

  // Review: marks memories whose file changed at least `limiar` (0 or less: 0.4) since
  // their creation, and clears the marks of those that changed less. Returns the counts
  // so far together with the error that stopped the run, if any.
  std::pair<Revisao, Status> RevisarPorMudanca(const Contexto& ctx, double limiar,
                                               const MudancaFn& mudanca);
  // Marks of memories still active, by fraction descending, then id.
  Resultado<std::vector<memoria::ARevisar>> ARevisar(const Contexto& ctx) const;

  // Internal steps, public for the tests of this package.
  void reconfirmar(const Contexto& ctx, const std::string& hash, const std::string& arquivo);
  Resultado<std::vector<Memoria>> candidatas(const Contexto& ctx, std::string_view texto,
                                             const std::string& consulta) const;
  void marcarARevisar(const Contexto& ctx, std::vector<Memoria>& ms) const;

 private:
  Pedra() = default;
  int64_t AgoraUnix() const { return agora_().unix; }
  void Registrar(const Contexto& ctx, const std::string& hash, std::string_view evento,
                 const std::string& arquivo, int64_t ts) const;
  Resultado<std::vector<Memoria>> Ler(const Contexto& ctx, std::string_view sql,
                                      const std::vector<db::Arg>& args, db::Executor* via = nullptr) const;

  std::shared_ptr<db::Pool> db_;
  std::string raiz_;
  Grep grep_;
  Relogio agora_;
  Log log_;
  std::chrono::seconds ttl_{30 * 24 * 3600};
};

// The readers on a store that may be absent: an absent store answers an empty list.
Resultado<std::vector<Memoria>> MemoriasAtivas(const Pedra* p, const Contexto& ctx, db::Executor* via = nullptr);
Resultado<std::vector<Memoria>> TodasMemorias(const Pedra* p, const Contexto& ctx, db::Executor* via = nullptr);

}  // namespace zelva::memoria
