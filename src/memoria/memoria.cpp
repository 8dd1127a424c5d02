// The store itself: schema, migration, row reading, records' JSON, clock and log.
#include "memoria/memoria.h"

#include <ctime>
#include <cstdio>

#include <fmt/format.h>
#include <re2/re2.h>

#include "memoria/interno.h"
#include "plataforma/caminho.h"
#include "plataforma/fixacao.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::memoria {

namespace {

// Created in this order, in one execution. The later columns of `memories` come from
// the migration, so that old and new databases end up with the same table.
constexpr std::string_view kEsquema = R"sql(
CREATE TABLE IF NOT EXISTS memories (
  hash TEXT PRIMARY KEY CHECK (length(hash) = 8),
  file_path TEXT NOT NULL,
  justificativa TEXT NOT NULL,
  keywords TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'orphaned')),
  created_at INTEGER NOT NULL,
  orphaned_at INTEGER
);
CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5(
  hash UNINDEXED, justificativa, keywords,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS memories_ai AFTER INSERT ON memories BEGIN
  INSERT INTO memories_fts (rowid, hash, justificativa, keywords)
  VALUES (new.rowid, new.hash, new.justificativa, new.keywords);
END;
CREATE TRIGGER IF NOT EXISTS memories_ad AFTER DELETE ON memories BEGIN
  DELETE FROM memories_fts WHERE rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS memories_au AFTER UPDATE OF hash, justificativa, keywords ON memories BEGIN
  UPDATE memories_fts SET hash = new.hash, justificativa = new.justificativa, keywords = new.keywords
  WHERE rowid = old.rowid;
END;
CREATE TABLE IF NOT EXISTS pedra_meta (
  chave TEXT PRIMARY KEY,
  valor TEXT NOT NULL
);
)sql";

// Kept apart from kEsquema because Migrar runs it again after the column migration, so databases
// created before the history existed get it too. The CHECK admits only the five event names, so an
// insert with any other name fails, and Registrar ignores that failure.
constexpr std::string_view kHistoria = R"sql(
CREATE TABLE IF NOT EXISTS memories_historia (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  hash TEXT NOT NULL,
  evento TEXT NOT NULL CHECK (evento IN ('criada', 'rebind', 'orfa', 'revivida', 'reconfirmada')),
  arquivo TEXT NOT NULL,
  ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS memories_historia_hash ON memories_historia (hash);
)sql";

// Lessons carry their own full-text index whose rowid equals licoes.id; the insert and delete
// triggers keep the two tables in step.
constexpr std::string_view kLicoes = R"sql(
CREATE TABLE IF NOT EXISTS licoes (
  id INTEGER PRIMARY KEY,
  texto TEXT NOT NULL,
  criado_em INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS licoes_fts USING fts5(
  texto,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS licoes_ai AFTER INSERT ON licoes BEGIN
  INSERT INTO licoes_fts (rowid, texto) VALUES (new.id, new.texto);
END;
CREATE TRIGGER IF NOT EXISTS licoes_ad AFTER DELETE ON licoes BEGIN
  DELETE FROM licoes_fts WHERE rowid = old.id;
END;
)sql";

// Partial index over rows that name a step. It runs only from Migrar, after the column pass,
// because on an older database passo_id does not exist until ALTER TABLE adds it, and creating the
// index earlier would fail.
constexpr std::string_view kPasso =
    "CREATE INDEX IF NOT EXISTS memories_passo ON memories (passo_id) WHERE passo_id IS NOT NULL;";

// At most one review mark per memory (hash is the key), holding the changed fraction and the time
// it was measured.
constexpr std::string_view kRevisar = R"sql(
CREATE TABLE IF NOT EXISTS memories_revisar (
  hash TEXT PRIMARY KEY,
  fracao REAL NOT NULL,
  ts INTEGER NOT NULL
);
)sql";

// A column name and the SQL text pasted after it in "ALTER TABLE memories ADD COLUMN".
struct ColunaNova {
  std::string_view nome;
  std::string_view definicao;
};
// Added in this order. The defaults give existing rows readable values: descartadas '[]' reads
// back as an empty list and origem becomes 'cli'.
constexpr ColunaNova kColunasNovas[] = {
    {"abordagem", "TEXT NOT NULL DEFAULT ''"},
    {"padroes", "TEXT NOT NULL DEFAULT ''"},
    {"descartadas", "TEXT NOT NULL DEFAULT '[]'"},
    {"passo_id", "INTEGER"},
    {"origem", "TEXT NOT NULL DEFAULT 'cli'"},
    {"reconfirmacoes", "INTEGER NOT NULL DEFAULT 0"},
    {"ultima_validacao", "INTEGER"},
};

// Migration "6a": the columns added after the first release, each only when missing.
// Columns are looked at first without a lock, so an up-to-date database opens while
// another process holds the write lock. When one is missing, the look is repeated and
// the additions made inside one write transaction: two processes opening the same
// database at once (the service and a command) would otherwise both see it missing and
// the second ALTER would fail on "duplicate column name".
Status Migrar(db::Pool& pool) {
  auto ctx = Contexto::Fundo();
  // Generic over the executor, so the same check runs on the pool and inside the write
  // transaction. The returned pointers point into kColunasNovas, a static array, so they stay
  // valid after the lambda returns.
  auto faltando = [&](auto& ex) -> Resultado<std::vector<const ColunaNova*>> {
    std::vector<std::string> tem;
    auto s = ex.Consultar(ctx, "SELECT name FROM pragma_table_info('memories')", {},
                          [&](const db::Stmt& l) { tem.push_back(l.Texto(0)); });
    if (!s) return Falha(s.error());
    std::vector<const ColunaNova*> r;
    for (const auto& c : kColunasNovas)
      if (std::find(tem.begin(), tem.end(), c.nome) == tem.end()) r.push_back(&c);
    return r;
  };
  // The first look takes no lock. When nothing is missing, which is the usual case once migrated,
  // no write transaction is opened at all.
  auto antes = faltando(pool);
  if (!antes) return Falha(antes.error());
  if (!antes->empty()) {
    auto tx = pool.Escrever(ctx);
    if (!tx) return Falha(tx.error());
    // The second look runs inside the write lock, where another process may already have added
    // some columns; only those still missing are altered.
    auto agora = faltando(*tx);
    if (!agora) return Falha(agora.error());
    for (const ColunaNova* c : *agora) {
      auto r = tx->Exec(ctx, fmt::format("ALTER TABLE memories ADD COLUMN {} {}", c->nome, c->definicao));
      if (!r) return Falha(r.error());
    }
    if (auto c = tx->Confirmar(); !c) return c;
  }
  // Both scripts run on every open; their IF NOT EXISTS makes them no-ops once the table and the
  // index exist.
  if (auto h = pool.Script(ctx, kHistoria); !h) return h;
  return pool.Script(ctx, kPasso);
}

// A function-local static, built on first use, guarding the redirected log destination.
Mutex& MuLog() {
  static Mutex mu;
  return mu;
}
// EXIGE requires the caller to hold MuLog; LogPadrao and RedirecionarLogPadrao both take the lock
// before touching the destination.
Log& DestinoLog() EXIGE(MuLog()) {
  static Log destino;
  return destino;
}

// With an offset, the Unix seconds are shifted by it and broken down as UTC, giving the wall clock
// of that fixed zone: unix 0 with offset -10800 gives 1969-12-31 21:00:00. Without one, the
// machine's local zone is used.
std::tm Partes(const Momento& m) {
  std::tm tm{};
  if (m.deslocamento) {
    time_t t = static_cast<time_t>(m.unix + *m.deslocamento);
    gmtime_r(&t, &tm);
  } else {
    time_t t = static_cast<time_t>(m.unix);
    localtime_r(&t, &tm);
  }
  return tm;
}

}  // namespace

// ---- clock and log ----

Momento Agora() { return Momento{static_cast<int64_t>(std::time(nullptr)), std::nullopt}; }

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
std::string DiaDe(const Momento& m) {
  std::tm tm = Partes(m);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int64_t DiasAntes(const Momento& m, int dias) {
  // A fixed offset has no daylight saving, so a day is exactly 86400 s: dias 2 subtracts 172800.
  if (m.deslocamento) return m.unix - static_cast<int64_t>(dias) * 86400;
  // Calendar days in the local zone: the same wall-clock time `dias` days earlier.
  std::tm tm = Partes(m);
  // tm_mday may fall to zero or below; mktime normalizes it. For example, 3 March minus 5 gives
  // day -2 of March, which becomes 26 February in a non-leap year.
  tm.tm_mday -= dias;
  // -1 lets mktime work out whether daylight saving applies on the earlier date, so the wall-clock
  // time stays the same across a change instead of shifting by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// The lock is held around the redirected call as well as the stderr write, so lines from several
// threads come out one at a time.
void LogPadrao(std::string_view linha) {
  Trava trava(MuLog());
  // An empty std::function tests false, so redirecting to an empty function sends lines back to
  // stderr.
  if (DestinoLog()) {
    DestinoLog()(linha);
    return;
  }
  // The prefix uses Agora in the machine's zone, not a store's configured clock.
  std::tm tm = Partes(Agora());
  std::string s = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}\n", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, linha);
  // The prefix, the line and the line break go out in one fwrite, made while the lock is held.
  std::fwrite(s.data(), 1, s.size(), stderr);
}

void RedirecionarLogPadrao(Log destino) {
  Trava trava(MuLog());
  DestinoLog() = std::move(destino);
}

// ---- helpers ----

std::string Tag(std::string_view hash) { return fixacao::Tag(hash); }

// The capture group is required: FindAndConsume in Palavras fills `achada` from group 1.
const RE2& PadraoPalavra() {
  // Compiled on first use and kept for the life of the process.
  static const RE2* re = new RE2(R"(([\p{L}\p{N}]+))");
  return *re;
}
// Anchored at both ends, so only a whole string of exactly 8 lowercase hex digits matches;
// "ABCDEF12" fails.
const RE2& PadraoHash() {
  static const RE2* re = new RE2("^[0-9a-f]{8}$");
  return *re;
}

// FindAndConsume moves `resto` past each match. The views point into `texto`, which must outlive
// them. Example: "olá, mundo 42!" with max 2 gives "olá" and "mundo".
std::vector<std::string_view> Palavras(std::string_view texto, std::size_t max) {
  std::vector<std::string_view> r;
  re2::StringPiece resto(texto.data(), texto.size());
  re2::StringPiece achada;
  while (r.size() < max && RE2::FindAndConsume(&resto, PadraoPalavra(), &achada)) {
    r.emplace_back(achada.data(), achada.size());
  }
  return r;
}

// Example: "foo-bar baz" becomes "foo" OR "bar" OR "baz", each word in double quotes. Quoting
// makes each word a literal string, so words such as NOT or NEAR reach the FTS5 engine as plain
// words, not operators.
std::string SanitizarFTS(std::string_view texto) {
  std::string q;
  for (auto p : Palavras(texto, kMaxPalavras)) {
    if (!q.empty()) q += " OR ";
    q += '"';
    q += p;  // letters and digits only: nothing to escape
    q += '"';
  }
  return q;
}

// 4 bytes give 8 hex digits, matching the length CHECK on memories.hash and PadraoHash.
Resultado<std::string> novoHash() {
  // BytesAleatorios aborts when the kernel cannot supply bytes; there is no weaker source.
  return Hex(BytesAleatorios(4));
}

// The checks run on the cleaned form. An empty or whitespace-only path cleans to "." and is
// rejected along with absolute paths and any path that begins by climbing out of the root.
Resultado<std::string> caminhoRelativo(std::string_view p) {
  std::string limpo = caminho::Limpar(texto::AparaEspacos(p));
  if (limpo == "." || caminho::EhAbsoluto(limpo) || limpo == ".." || limpo.starts_with("../")) {
    return Falha(fmt::format("file_path deve ser relativo à raiz do projeto e sem '..': {}",
                             texto::Quote(p)));
  }
  return limpo;
}

// ---- records' JSON ----

jsongo::Valor ParaJson(const Descartada& d) {
  // Both keys are always written, even when empty.
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("alternativa", d.Alternativa).Adicionar("motivo", d.Motivo);
  return o;
}

namespace {
// Shared by the Decisao and Memoria encoders. Empty strings and an empty list are left out, and
// passo_id appears only when set. comOrigem is false for a memory because the memory's own Origem
// has already been written under the same key.
void DecisaoEm(jsongo::Valor& o, const Decisao& d, bool comOrigem) {
  o.AdicionarSeNaoVazio("abordagem", d.Abordagem).AdicionarSeNaoVazio("padroes", d.Padroes);
  if (!d.Descartadas.empty()) {
    auto l = jsongo::Valor::Lista();
    for (const auto& x : d.Descartadas) l.Acrescentar(ParaJson(x));
    o.Adicionar("descartadas", std::move(l));
  }
  if (d.PassoID) o.Adicionar("passo_id", static_cast<long long>(*d.PassoID));
  if (comOrigem) o.AdicionarSeNaoVazio("origem", d.Origem);
}
}  // namespace

jsongo::Valor ParaJson(const Decisao& d) {
  auto o = jsongo::Valor::Objeto();
  DecisaoEm(o, d, true);
  return o;
}

// hash through created_at are always present; orphaned_at and ultima_validacao appear only when
// set.
jsongo::Valor ParaJson(const Memoria& m) {
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("hash", m.Hash)
      .Adicionar("file_path", m.FilePath)
      .Adicionar("justificativa", m.Justificativa)
      .Adicionar("keywords", m.Keywords)
      .Adicionar("status", m.Status)
      .Adicionar("created_at", static_cast<long long>(m.CreatedAt));
  if (m.OrphanedAt) o.Adicionar("orphaned_at", static_cast<long long>(*m.OrphanedAt));
  o.Adicionar("origem", m.Origem).Adicionar("reconfirmacoes", static_cast<long long>(m.Reconfirmacoes));
  if (m.UltimaValidacao) o.Adicionar("ultima_validacao", static_cast<long long>(*m.UltimaValidacao));
  // The decision's own keys at the same level; the memory's origin already took "origem".
  DecisaoEm(o, m, false);
  return o;
}

jsongo::Valor ParaJson(const EventoHistoria& e) {
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("id", static_cast<long long>(e.ID))
      .Adicionar("hash", e.Hash)
      .Adicionar("evento", e.Evento)
      .Adicionar("arquivo", e.Arquivo)
      .Adicionar("ts", static_cast<long long>(e.TS));
  return o;
}

jsongo::Valor ParaJson(const Licao& l) {
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("texto", l.Texto).Adicionar("aviso", l.Aviso);
  return o;
}

// ---- reading rows ----

Resultado<std::vector<Descartada>> LerDescartadas(std::string_view texto) {
  // A JSON null reads as an empty list. Any other non-array fails, with a message in the unmarshal
  // form. Null elements pass the type check and are read through jsongo::Texto just as objects
  // are.
  auto j = jsongo::Analisar(texto);
  if (!j) return Falha(j.error());
  std::vector<Descartada> r;
  if (j->is_null()) return r;
  if (!j->is_array()) {
    return Falha(fmt::format("json: cannot unmarshal {} into Go value of type []memory.Descartada",
                             j->type_name()));
  }
  for (const auto& el : *j) {
    if (!el.is_object() && !el.is_null()) {
      return Falha(fmt::format("json: cannot unmarshal {} into Go value of type memory.Descartada",
                               el.type_name()));
    }
    auto a = jsongo::Texto(el, "alternativa");
    if (!a) return Falha(a.error());
    auto m = jsongo::Texto(el, "motivo");
    if (!m) return Falha(m.error());
    r.push_back({std::move(*a), std::move(*m)});
  }
  return r;
}

// Indexes follow kColunas. Column 9 (descartadas) is parsed last, so the hash is already set and
// the error can name it.
Resultado<Memoria> Escanear(const db::Stmt& l) {
  Memoria m;
  m.Hash = l.Texto(0);
  m.FilePath = l.Texto(1);
  m.Justificativa = l.Texto(2);
  m.Keywords = l.Texto(3);
  m.Status = l.Texto(4);
  m.CreatedAt = l.Int64(5);
  m.OrphanedAt = l.Int64OuNulo(6);
  m.Abordagem = l.Texto(7);
  m.Padroes = l.Texto(8);
  m.PassoID = l.Int64OuNulo(10);
  m.Origem = l.Texto(11);
  m.Reconfirmacoes = l.Int64(12);
  m.UltimaValidacao = l.Int64OuNulo(13);
  auto d = LerDescartadas(l.TextoView(9));
  if (!d) return Falha(fmt::format("descartadas de {}", m.Hash), d.error());
  m.Descartadas = std::move(*d);
  return m;
}

// A store without a database yields an empty list. With `via`, the rows are read on the caller's
// connection instead of borrowing one from the pool; the first row that fails to scan stops the
// read.
Resultado<std::vector<Memoria>> Pedra::Ler(const Contexto& ctx, std::string_view sql,
                                           const std::vector<db::Arg>& args, db::Executor* via) const {
  std::vector<Memoria> r;
  if (!db_) return r;
  auto linha = [&](const db::Stmt& l) -> Status {
    auto m = Escanear(l);
    if (!m) return Falha(m.error());
    r.push_back(std::move(*m));
    return {};
  };
  auto s = via ? via->Consultar(ctx, sql, args, linha) : db_->Consultar(ctx, sql, args, linha);
  if (!s) return Falha(s.error());
  return r;
}

void Pedra::Registrar(const Contexto& ctx, const std::string& hash, std::string_view evento,
                      const std::string& arquivo, int64_t ts) const {
  // The history is a best-effort record: a failed insert never fails the operation.
  (void)db_->Exec(ctx, "INSERT INTO memories_historia (hash, evento, arquivo, ts) VALUES (?, ?, ?, ?)",
                  {hash, evento, arquivo, ts});
}

// ---- construction and configuration ----

Resultado<std::shared_ptr<Pedra>> Pedra::Novo(std::shared_ptr<db::Pool> pool, std::string_view raiz,
                                              Grep grep) {
  auto abs = caminho::Abs(raiz);
  if (!abs) return Falha(abs.error());
  if (!pool) return Falha("esquema da Pedra", Erro("banco de dados ausente"));
  auto ctx = Contexto::Fundo();
  // The three scripts run as one execution. kHistoria is also run by Migrar, which is harmless
  // because of IF NOT EXISTS.
  std::string esquema = std::string(kEsquema) + std::string(kHistoria) + std::string(kLicoes);
  if (auto s = pool->Script(ctx, esquema); !s) return Falha("esquema da Pedra", s.error());
  // Create-if-absent statements that find everything in place take no write lock; an
  // INSERT does, even when it inserts nothing. So the purge row is looked for first:
  // opening an existing store beside a running build must not wait for its lock.
  bool temPurge = false;
  if (auto s = pool->Consultar(ctx, "SELECT 1 FROM pedra_meta WHERE chave = 'ultimo_purge'", {},
                               [&](const db::Stmt&) { temPurge = true; });
      !s)
    return Falha("esquema da Pedra", s.error());
  // INSERT OR IGNORE still covers another process inserting the row between the SELECT and this
  // INSERT.
  if (!temPurge) {
    if (auto r = pool->Exec(ctx, "INSERT OR IGNORE INTO pedra_meta (chave, valor) VALUES ('ultimo_purge', '')");
        !r)
      return Falha("esquema da Pedra", r.error());
  }
  if (auto s = Migrar(*pool); !s) return Falha("migração 6a da Pedra", s.error());
  if (auto s = pool->Script(ctx, kRevisar); !s) return Falha("memórias a revisar", s.error());

  std::shared_ptr<Pedra> p(new Pedra());
  p->db_ = std::move(pool);
  p->raiz_ = std::move(*abs);
  // An empty finder falls back to git grep, with PastaHomeGrep as its home folder.
  p->grep_ = grep ? std::move(grep) : GitGrepEm(PastaHomeGrep());
  // Defaults, which UsarRelogio and UsarLog may replace.
  p->agora_ = Agora;
  p->log_ = LogPadrao;
  return p;
}

// Zero or negative values keep the current TTL, which starts at 30 days (2,592,000 s).
void Pedra::UsarTTL(std::chrono::seconds ttl) {
  if (ttl.count() > 0) ttl_ = ttl;
}
// Empty functions are ignored, so agora_ and log_ never become empty and AgoraUnix can always call
// the clock.
void Pedra::UsarRelogio(Relogio r) {
  if (r) agora_ = std::move(r);
}
void Pedra::UsarLog(Log l) {
  if (l) log_ = std::move(l);
}

// Sorted by hash, so a listing comes out in the same order on every run.
Resultado<std::vector<Memoria>> Pedra::MemoriasAtivas(const Contexto& ctx, db::Executor* via) const {
  return Ler(ctx, std::string("SELECT ") + std::string(kColunas) +
                      " FROM memories WHERE status = 'active' ORDER BY hash", {}, via);
}

Resultado<std::vector<Memoria>> Pedra::TodasMemorias(const Contexto& ctx, db::Executor* via) const {
  return Ler(ctx, std::string("SELECT ") + std::string(kColunas) + " FROM memories ORDER BY hash", {}, via);
}

// A null store answers an empty list rather than an error.
Resultado<std::vector<Memoria>> MemoriasAtivas(const Pedra* p, const Contexto& ctx, db::Executor* via) {
  if (!p) return std::vector<Memoria>{};
  return p->MemoriasAtivas(ctx, via);
}
Resultado<std::vector<Memoria>> TodasMemorias(const Pedra* p, const Contexto& ctx, db::Executor* via) {
  if (!p) return std::vector<Memoria>{};
  return p->TodasMemorias(ctx, via);
}

}  // namespace zelva::memoria
