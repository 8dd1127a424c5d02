// The Hermes agent's own database, read only: usage per session and model, and the
// newest user message.
#include <sqlite3.h>

#include <cmath>

#include "consumo/consumo.h"

namespace zelva::consumo {

namespace {

// Short: the agent writes this file, and a probe every 2 s must not queue behind it.
constexpr int kEsperaOcupado = 250;

// SQLite's progress callback: a non-zero return stops the running statement with SQLITE_INTERRUPT
// once the context is done.
int Progresso(void* p) { return static_cast<const Contexto*>(p)->Feito() ? 1 : 0; }

// Prefers the connection's own message and falls back to the generic text for the code when there
// is no handle. Busy and locked both map to kOcupado, so callers can tell contention apart from
// other failures.
Erro ErroDe(sqlite3* h, int rc) {
  std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  return Erro(msg, rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? db::kOcupado : db::kSqlite);
}

}  // namespace

// Closes the handle it held, then takes the other's and nulls it, so the moved-from object's
// destructor closes nothing. Self-assignment is a no-op.
EstadoHermes& EstadoHermes::operator=(EstadoHermes&& o) noexcept {
  if (this != &o) {
    if (h_) sqlite3_close_v2(h_);
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

EstadoHermes::~EstadoHermes() {
  if (h_) sqlite3_close_v2(h_);
}

// Opens read-only with NOMUTEX, so the connection must stay on one thread at a time.
Resultado<EstadoHermes> AbrirHermesStateDB(const Contexto& ctx, std::string_view caminho) {
  if (auto e = ctx.Err()) return Falha(*e);
  // The plain path: a "?mode=ro" glued to a file name (not a URI) names another file.
  sqlite3* h = nullptr;
  const std::string c(caminho);
  int rc = sqlite3_open_v2(c.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails. The message is read from it first, then
  // it is closed.
  if (rc != SQLITE_OK) {
    Erro e = ErroDe(h, rc);
    sqlite3_close_v2(h);
    return Falha(std::move(e));
  }
  sqlite3_busy_timeout(h, kEsperaOcupado);
  return EstadoHermes(h);
}

// Prepares the statement, binds args at positions 1..n, then steps it and hands each row to
// `linha`. The first failing row ends the walk and its Status is returned.
Status EstadoHermes::Consultar(const Contexto& ctx, std::string_view sql, const std::vector<db::Arg>& args,
                               const std::function<Status(sqlite3_stmt*)>& linha) const {
  if (auto e = ctx.Err()) return Falha(*e);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return Falha(ErroDe(h_, rc));
  // Finalizes the statement and removes the progress handler on every return path, so no later
  // query on this connection calls Progresso with a context that may be gone.
  struct Final {
    sqlite3_stmt* s;
    sqlite3* h;
    ~Final() {
      sqlite3_finalize(s);
      sqlite3_progress_handler(h, 0, nullptr, nullptr);
    }
  } final{st, h_};
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    const int pos = static_cast<int>(i) + 1;
    switch (a.tipo()) {
      case db::Arg::Tipo::Nulo:
        rc = sqlite3_bind_null(st, pos);
        break;
      case db::Arg::Tipo::Inteiro:
        rc = sqlite3_bind_int64(st, pos, a.inteiro());
        break;
      case db::Arg::Tipo::Real:
        rc = sqlite3_bind_double(st, pos, a.real());
        break;
      case db::Arg::Tipo::Texto:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the Arg only has to live through the
        // bind call.
        rc = sqlite3_bind_text(st, pos, a.texto().data(), static_cast<int>(a.texto().size()), SQLITE_TRANSIENT);
        break;
      case db::Arg::Tipo::Blob:
        rc = sqlite3_bind_blob(st, pos, a.texto().data(), static_cast<int>(a.texto().size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return Falha(ErroDe(h_, rc));
  }
  // Checked every 1000 VM steps, which lets a cancelled context stop a long scan.
  sqlite3_progress_handler(h_, 1000, &Progresso, const_cast<Contexto*>(&ctx));
  while (true) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) {
      // An interrupt caused by the context comes back wrapped with the context's own error.
      if (rc == SQLITE_INTERRUPT && ctx.Feito()) return Falha(Erro::Embrulhar("interrupted", *ctx.Err()));
      return Falha(ErroDe(h_, rc));
    }
    if (auto s = linha(st); !s) return s;
  }
}

Resultado<int64_t> UltimaMensagemUsuarioID(const Contexto& ctx, std::string_view caminho) {
  if (caminho.empty()) return Falha("caminho do state.db vazio");
  // Each check opens its own connection, and it is closed when `h` goes out of scope.
  auto h = AbrirHermesStateDB(ctx, caminho);
  if (!h) return Falha("abrir state.db para checagem de usuário", h.error());
  int64_t id = 0;
  auto s = h->Consultar(ctx, "SELECT MAX(id) FROM messages WHERE role = 'user'", {}, [&](sqlite3_stmt* st) -> Status {
    id = sqlite3_column_int64(st, 0);  // NULL (no user message) reads as 0
    return {};
  });
  if (!s) return Falha(s.error());
  return id;
}

namespace {

// Sums are read as 0 when NULL: a column the agent added later is NULL in its old rows.
constexpr std::string_view kUsoHermes = R"(
SELECT session_id, model,
       COALESCE(SUM(api_call_count), 0),
       COALESCE(SUM(input_tokens), 0),
       COALESCE(SUM(output_tokens), 0),
       COALESCE(SUM(cache_read_tokens), 0),
       COALESCE(SUM(cache_write_tokens), 0),
       COALESCE(SUM(reasoning_tokens), 0),
       MAX(COALESCE(last_seen, first_seen, 0)),
       MIN(COALESCE(first_seen, last_seen, 0))
FROM session_model_usage
WHERE COALESCE(last_seen, first_seen, 0) >= ?
GROUP BY session_id, model
ORDER BY session_id, model)";

bool Inteiro(sqlite3_stmt* st, int i, int64_t& v) {
  int t = sqlite3_column_type(st, i);
  if (t == SQLITE_INTEGER) {
    v = sqlite3_column_int64(st, i);
    return true;
  }
  if (t == SQLITE_FLOAT) {
    double d = sqlite3_column_double(st, i);
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9e18) return false;
    v = static_cast<int64_t>(d);
    return true;
  }
  return false;
}
// Takes integer or float columns, and only if the value read is finite.
bool Real(sqlite3_stmt* st, int i, double& v) {
  int t = sqlite3_column_type(st, i);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return false;
  v = sqlite3_column_double(st, i);
  return std::isfinite(v);
}
// Rejects NULL and blobs. Numeric columns come back as their text form.
bool Texto(sqlite3_stmt* st, int i, std::string& v) {
  int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL || t == SQLITE_BLOB) return false;
  const unsigned char* p = sqlite3_column_text(st, i);
  v.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, i)));
  return true;
}

}  // namespace

// Makes one Registro per (session, model) used since `desde`, grouped under its session.
Resultado<std::vector<SessaoHermesRegistros>> LerHermesStateDB(const Contexto& ctx, std::string_view caminho,
                                                               int64_t desde) {
  if (caminho.empty()) return Falha("caminho do state.db do Hermes obrigatório");
  auto h = AbrirHermesStateDB(ctx, caminho);
  if (!h) return Falha("abrir hermes state.db", h.error());
  std::vector<SessaoHermesRegistros> lista;
  auto s = h->Consultar(ctx, kUsoHermes, {desde}, [&](sqlite3_stmt* st) -> Status {
    std::string sessao, modelo;
    int64_t chamadas, e, o, r, w, rac;
    double ultimo, primeiro;
    if (!Texto(st, 0, sessao) || !Texto(st, 1, modelo) || !Inteiro(st, 2, chamadas) || !Inteiro(st, 3, e) ||
        !Inteiro(st, 4, o) || !Inteiro(st, 5, r) || !Inteiro(st, 6, w) || !Inteiro(st, 7, rac) ||
        !Real(st, 8, ultimo) || !Real(st, 9, primeiro))
      return Falha("ler linha de session_model_usage: tipo inesperado");
    Registro x;
    x.CLI = "hermes";
    x.MsgID = modelo;
    x.Modelo = modelo;
    x.Entrada = e;
    // Reasoning tokens are counted as output.
    x.Saida = o + rac;
    x.CacheLeitura = r;
    x.CacheEscrita = w;
    // Seconds from the float timestamps, truncated toward zero.
    x.TS = static_cast<int64_t>(ultimo);
    x.PrimeiroTS = static_cast<int64_t>(primeiro);
    // Starting a new group only when the session changes relies on the query's ORDER BY
    // session_id.
    if (lista.empty() || lista.back().Sessao != sessao) lista.push_back({sessao, {}});
    lista.back().Uso.push_back(std::move(x));
    return {};
  });
  if (!s) {
    // The row reader's own error goes out as it is. Any other failure is wrapped with the query's
    // name. This choice depends on the "ler linha" prefix.
    if (s.error().Mensagem().starts_with("ler linha")) return Falha(s.error());
    return Falha("consultar session_model_usage", s.error());
  }
  return lista;
}

}  // namespace zelva::consumo
