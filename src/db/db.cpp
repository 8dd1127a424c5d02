#include "db/db.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef ZELVA_VIGIAR_POOL
#include <pthread.h>
#include <sys/syscall.h>

#include <algorithm>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#else
#include <execinfo.h>
#endif
#endif

#include "plataforma/caminho.h"
#include "plataforma/mutex.h"

namespace zelva::db {

namespace detalhe {
struct Conn {
  sqlite3* db = nullptr;
  // The context of the statement running now (null between calls). The progress
  // handler reads it on the borrowing thread only.
  const Contexto* ativo = nullptr;
#ifdef ZELVA_VIGIAR_POOL
  std::thread::id dono;  // the thread that borrowed it (the test build's check)
#endif
};
}  // namespace detalhe

using detalhe::Conn;

namespace {

// How many virtual-machine steps between two looks at the context.
constexpr int kPassosProgresso = 1000;

int Progresso(void* p) {
  auto* c = static_cast<Conn*>(p);
  return (c->ativo != nullptr && c->ativo->Feito()) ? 1 : 0;
}

// Installs a context for the duration of one engine call.
class Ativo {
 public:
  Ativo(Conn* c, const Contexto* ctx) : c_(c), antes_(c->ativo) { c_->ativo = ctx; }
  ~Ativo() { c_->ativo = antes_; }
  Ativo(const Ativo&) = delete;
  Ativo& operator=(const Ativo&) = delete;

 private:
  Conn* c_;
  const Contexto* antes_;
};

TipoErro TipoDoCodigo(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return kRestricao;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kOcupado;
    default:
      return kSqlite;
  }
}

Erro ErroMotor(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Erro(msg ? msg : sqlite3_errstr(rc), TipoDoCodigo(rc));
}

// The error of a failed call: when the context ended, the interruption is its doing.
Erro ErroDe(sqlite3* db, int rc, const Contexto& ctx) {
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    if (auto e = ctx.Err()) return Erro::Embrulhar("consulta interrompida", *e);
  }
  return ErroMotor(db, rc);
}

Status Antes(const Contexto& ctx) {
  if (auto e = ctx.Err()) return Falha(Erro::Embrulhar("consulta interrompida", *e));
  return {};
}

// Creates an empty file with mode 0600 when none is there, so that SQLite never makes
// it with the default mode (its -wal and -shm files copy the main file's mode).
void CriarPrivado(const std::string& caminho) {
  int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// The settings of every handle on a database file, then `mais`: a lock held by another
// process is waited for, never taken for a failure, and the log is the WAL. On failure
// the handle is closed and the engine's message returned.
//
// Switching a new file to the WAL needs it alone. When another handle holds its write
// lock at that moment (a second command or the service opening the same new file),
// SQLite answers "database is locked" at once rather than call the busy handler, since
// this handle already reads the file. These statements change nothing twice, so they
// are run again, with short pauses, for as long as the busy time-out would have waited.
Status Configurar(sqlite3* h, std::string_view mais) {
  const std::string sql = std::string("PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; ").append(mais);
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  auto pausa = std::chrono::milliseconds(1);
  for (;;) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    const int primario = rc & 0xff;
    if ((primario == SQLITE_BUSY || primario == SQLITE_LOCKED) && std::chrono::steady_clock::now() < limite) {
      sqlite3_free(msg);
      std::this_thread::sleep_for(pausa);
      pausa = std::min(pausa * 2, std::chrono::milliseconds(50));
      continue;
    }
    Erro e(msg ? msg : sqlite3_errstr(rc), TipoDoCodigo(rc));
    sqlite3_free(msg);
    sqlite3_close_v2(h);
    return Falha(std::move(e));
  }
}

}  // namespace

Erro SemLinhas() { return Erro("sql: no rows in result set", zelva::kSemLinhas); }

// ---------------------------------------------------------------- Stmt

Stmt::Stmt(Stmt&& o) noexcept : st_(o.st_), c_(o.c_), ctx_(std::move(o.ctx_)) {
  o.st_ = nullptr;
  o.c_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    st_ = o.st_;
    c_ = o.c_;
    ctx_ = std::move(o.ctx_);
    o.st_ = nullptr;
    o.c_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Status Stmt::Ligar(int pos, const Arg& v) {
  int rc = SQLITE_OK;
  switch (v.tipo()) {
    case Arg::Tipo::Nulo:
      rc = sqlite3_bind_null(st_, pos);
      break;
    case Arg::Tipo::Inteiro:
      rc = sqlite3_bind_int64(st_, pos, v.inteiro());
      break;
    case Arg::Tipo::Real:
      rc = sqlite3_bind_double(st_, pos, v.real());
      break;
    case Arg::Tipo::Texto:
      rc = sqlite3_bind_text64(st_, pos, v.texto().data() ? v.texto().data() : "", v.texto().size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case Arg::Tipo::Blob:
      rc = sqlite3_bind_blob64(st_, pos, v.texto().data() ? v.texto().data() : "", v.texto().size(),
                               SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) return Falha(ErroMotor(c_->db, rc));
  return {};
}

Status Stmt::LigarTodos(Args args) {
  int pos = 1;
  for (const Arg& a : args) {
    if (auto s = Ligar(pos++, a); !s) return s;
  }
  return {};
}

Status Stmt::LigarTodos(const std::vector<Arg>& args) {
  int pos = 1;
  for (const Arg& a : args) {
    if (auto s = Ligar(pos++, a); !s) return s;
  }
  return {};
}

void Stmt::Reiniciar() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

Resultado<bool> Stmt::Passo() {
  if (auto s = Antes(ctx_); !s) {
    sqlite3_reset(st_);
    return Falha(s.error());
  }
  Ativo a(c_, &ctx_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Erro e = ErroDe(c_->db, rc, ctx_);
  sqlite3_reset(st_);
  return Falha(std::move(e));
}

Resultado<Efeito> Stmt::Executar() {
  while (true) {
    auto r = Passo();
    if (!r) return Falha(r.error());
    if (!*r) break;
  }
  return Efeito{sqlite3_changes64(c_->db), sqlite3_last_insert_rowid(c_->db)};
}

int Stmt::Colunas() const { return sqlite3_column_count(st_); }
std::string_view Stmt::NomeColuna(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? std::string_view(n) : std::string_view();
}
bool Stmt::Nulo(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
int Stmt::TipoColuna(int i) const { return sqlite3_column_type(st_, i); }
int64_t Stmt::Int64(int i) const { return sqlite3_column_int64(st_, i); }
double Stmt::Double(int i) const { return sqlite3_column_double(st_, i); }
std::string_view Stmt::TextoView(int i) const {
  const unsigned char* t = sqlite3_column_text(st_, i);
  if (!t) return {};
  return std::string_view(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st_, i));
}
std::string Stmt::Texto(int i) const { return std::string(TextoView(i)); }
std::string Stmt::Blob(int i) const {
  const void* b = sqlite3_column_blob(st_, i);
  if (!b) return {};
  return std::string(static_cast<const char*>(b), sqlite3_column_bytes(st_, i));
}
std::optional<std::string> Stmt::TextoOuNulo(int i) const {
  if (Nulo(i)) return std::nullopt;
  return Texto(i);
}
std::optional<int64_t> Stmt::Int64OuNulo(int i) const {
  if (Nulo(i)) return std::nullopt;
  return Int64(i);
}

// ---------------------------------------------------------------- Executor

Resultado<Stmt> Executor::Preparar(const Contexto& ctx, std::string_view sql) {
  if (auto s = Antes(ctx); !s) return Falha(s.error());
  sqlite3_stmt* st = nullptr;
  Ativo a(c_, &ctx);
  int rc = sqlite3_prepare_v2(c_->db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return Falha(ErroDe(c_->db, rc, ctx));
  }
  if (!st) return Falha(Erro("sql vazio", kSqlite));
  return Stmt(st, c_, ctx);
}

Resultado<Efeito> Executor::Exec(const Contexto& ctx, std::string_view sql, Args args) {
  auto st = Preparar(ctx, sql);
  if (!st) return Falha(st.error());
  if (auto s = st->LigarTodos(args); !s) return Falha(s.error());
  return st->Executar();
}

Resultado<Efeito> Executor::Exec(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args) {
  auto st = Preparar(ctx, sql);
  if (!st) return Falha(st.error());
  if (auto s = st->LigarTodos(args); !s) return Falha(s.error());
  return st->Executar();
}

Status Executor::Script(const Contexto& ctx, std::string_view sql) {
  const char* p = sql.data();
  const char* fim = sql.data() + sql.size();
  while (p < fim) {
    if (auto s = Antes(ctx); !s) return s;
    sqlite3_stmt* st = nullptr;
    const char* resto = nullptr;
    Ativo a(c_, &ctx);
    int rc = sqlite3_prepare_v2(c_->db, p, static_cast<int>(fim - p), &st, &resto);
    if (rc != SQLITE_OK) {
      if (st) sqlite3_finalize(st);
      return Falha(ErroDe(c_->db, rc, ctx));
    }
    p = resto ? resto : fim;
    if (!st) continue;  // white space or a comment only
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      Erro e = ErroDe(c_->db, rc, ctx);
      sqlite3_finalize(st);
      return Falha(std::move(e));
    }
    sqlite3_finalize(st);
  }
  return {};
}

Status Executor::ConsultarFn(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args,
                             const FnLinha& linha) {
  auto st = Preparar(ctx, sql);
  if (!st) return Falha(st.error());
  if (auto s = st->LigarTodos(args); !s) return s;
  while (true) {
    auto r = st->Passo();
    if (!r) return Falha(r.error());
    if (!*r) return {};
    if (auto s = linha(*st); !s) return s;
  }
}

int64_t Executor::UltimoID() const { return sqlite3_last_insert_rowid(c_->db); }
int64_t Executor::Mudancas() const { return sqlite3_changes64(c_->db); }
sqlite3* Executor::Bruto() const { return c_ ? c_->db : nullptr; }

// ---------------------------------------------------------------- Conexao

Conexao::Conexao(std::shared_ptr<Pool> p, Conn* c) : pool_(std::move(p)) { c_ = c; }

Conexao::Conexao(Conexao&& o) noexcept : pool_(std::move(o.pool_)) {
  c_ = o.c_;
  o.c_ = nullptr;
}

Conexao& Conexao::operator=(Conexao&& o) noexcept {
  if (this != &o) {
    Devolver();
    pool_ = std::move(o.pool_);
    c_ = o.c_;
    o.c_ = nullptr;
  }
  return *this;
}

Conexao::~Conexao() { Devolver(); }

void Conexao::Devolver() {
  if (c_ && pool_) {
    // Never hand on a connection in the middle of a transaction.
    if (!sqlite3_get_autocommit(c_->db)) sqlite3_exec(c_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    c_->ativo = nullptr;
    pool_->Devolver(c_);
  }
  c_ = nullptr;
  pool_.reset();
}

Resultado<Tx> Conexao::Escrever(const Contexto& ctx, Conexao c) {
  if (auto r = c.Exec(ctx, "BEGIN IMMEDIATE"); !r) return Falha(r.error());
  Tx t(std::move(c));
  t.ativa_ = true;
  return t;
}

Resultado<Tx> Conexao::Ler(const Contexto& ctx, Conexao c) {
  if (auto r = c.Exec(ctx, "BEGIN"); !r) return Falha(r.error());
  Tx t(std::move(c));
  t.ativa_ = true;
  return t;
}

// ---------------------------------------------------------------- Tx

Tx::Tx(Conexao c) : conn_(std::move(c)) { c_ = conn_.c_; }

Tx::Tx(Tx&& o) noexcept : conn_(std::move(o.conn_)), ativa_(o.ativa_) {
  c_ = conn_.c_;
  o.c_ = nullptr;
  o.ativa_ = false;
}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (ativa_) (void)Desfazer();
    conn_ = std::move(o.conn_);
    c_ = conn_.c_;
    ativa_ = o.ativa_;
    o.c_ = nullptr;
    o.ativa_ = false;
  }
  return *this;
}

Tx::~Tx() {
  if (ativa_) (void)Desfazer();
}

Status Tx::Confirmar() {
  if (!ativa_) return Falha("sql: transaction has already been committed or rolled back");
  // A commit is not interrupted: it runs with a context that never ends.
  auto r = Exec(Contexto::Fundo(), "COMMIT");
  if (!r) return Falha(r.error());  // still open: the destructor rolls back
  ativa_ = false;
  return {};
}

Status Tx::Desfazer() {
  if (!ativa_) return Falha("sql: transaction has already been committed or rolled back");
  ativa_ = false;
  int rc = sqlite3_exec(c_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(c_->db)) return Falha(ErroMotor(c_->db, rc));
  return {};
}

// ---------------------------------------------------------------- Pool

Pool::Pool(std::string caminho, int max) : caminho_(std::move(caminho)), max_(max) {}

Pool::~Pool() {
  Trava l(mu_);
  fechado_ = true;
  for (Conn* c : livres_) {
    sqlite3_close_v2(c->db);
    delete c;
  }
  livres_.clear();
}

Resultado<Conn*> Pool::AbrirConn() {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(caminho_.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Erro e = ErroMotor(h, rc);
    sqlite3_close_v2(h);
    return Falha(std::move(e));
  }
  sqlite3_extended_result_codes(h, 0);
  // The settings every store relies on, on every new connection.
  if (auto s = Configurar(h, "PRAGMA foreign_keys=ON;"); !s) return Falha(s.error());
  auto* c = new Conn;
  c->db = h;
  sqlite3_progress_handler(h, kPassosProgresso, &Progresso, c);
  return c;
}

Resultado<Conexao> Pool::Obter(const Contexto& ctx) {
  Trava l(mu_);
#ifdef ZELVA_VIGIAR_POOL
  VerificarDono();
#endif
  while (true) {
    if (fechado_) return Falha("sql: database is closed");
    if (auto e = ctx.Err()) return Falha(std::move(*e));
    if (!livres_.empty()) {
      Conn* c = livres_.back();
      livres_.pop_back();
      ++emUso_;
#ifdef ZELVA_VIGIAR_POOL
      AnotarDono(c);
#endif
      return Conexao(shared_from_this(), c);
    }
    if (abertas_ < max_) {
      ++abertas_;
      ++emUso_;
      l.Destravar();
      auto c = AbrirConn();
      l.Travar();
      if (!c) {
        --abertas_;
        --emUso_;
        cv_.AvisarUm();
        return Falha(c.error());
      }
#ifdef ZELVA_VIGIAR_POOL
      AnotarDono(*c);
#endif
      return Conexao(shared_from_this(), *c);
    }
    // All connections are borrowed: wait for one, looking at the context now and then
    // (a cancellation does not signal us).
    auto espera = std::chrono::milliseconds(20);
    if (auto p = ctx.Prazo()) {
      auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(*p - Contexto::Relogio::now());
      if (falta < espera) espera = std::max(falta, std::chrono::milliseconds(1));
    }
    (void)cv_.EsperarPor(l, espera);
  }
}

void Pool::Devolver(Conn* c) {
  Trava l(mu_);
#ifdef ZELVA_VIGIAR_POOL
  EsquecerDono(c);
#endif
  --emUso_;
  if (fechado_) {
    --abertas_;
    sqlite3_close_v2(c->db);
    delete c;
  } else {
    livres_.push_back(c);
  }
  cv_.AvisarUm();
}

// ---------------------------------------------------------------- the test build's check

namespace {
#ifdef ZELVA_VIGIAR_POOL
// The pool this thread may borrow several connections of (VariasConexoesPermitidas).
thread_local const Pool* tVariasPermitidas = nullptr;
#endif
}  // namespace

VariasConexoesPermitidas::VariasConexoesPermitidas([[maybe_unused]] const Pool& pool) : antes_(nullptr) {
#ifdef ZELVA_VIGIAR_POOL
  antes_ = tVariasPermitidas;
  tVariasPermitidas = &pool;
#endif
}

VariasConexoesPermitidas::~VariasConexoesPermitidas() {
#ifdef ZELVA_VIGIAR_POOL
  tVariasPermitidas = antes_;
#endif
}

void Pool::VerificarDono() {
#ifdef ZELVA_VIGIAR_POOL
  if (tVariasPermitidas == this) return;
  auto eu = std::this_thread::get_id();
  if (std::none_of(emprestadas_.begin(), emprestadas_.end(), [&](Conn* c) { return c->dono == eu; })) return;
  char nome[32] = "?";
  pthread_getname_np(pthread_self(), nome, sizeof nome);
  std::fprintf(stderr,
               "db: the thread %ld (%s) already holds a connection of the pool %s and asks it for another: "
               "a thread that waits for a second connection while holding one deadlocks once every "
               "connection is held that way; give the first back before calling out\n",
               static_cast<long>(::syscall(SYS_gettid)), nome, caminho_.c_str());
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#else
  void* quadros[64];
  backtrace_symbols_fd(quadros, backtrace(quadros, 64), 2);
#endif
  std::fflush(stderr);
  std::abort();
#endif
}

void Pool::AnotarDono([[maybe_unused]] Conn* c) {
#ifdef ZELVA_VIGIAR_POOL
  c->dono = std::this_thread::get_id();
  emprestadas_.push_back(c);
#endif
}

void Pool::EsquecerDono([[maybe_unused]] Conn* c) {
#ifdef ZELVA_VIGIAR_POOL
  // Whoever gives it back (a Conexao may move to another thread), its borrower no
  // longer holds it.
  c->dono = {};
  std::erase(emprestadas_, c);
#endif
}

Resultado<Tx> Pool::Escrever(const Contexto& ctx) {
  auto c = Obter(ctx);
  if (!c) return Falha(c.error());
  return Conexao::Escrever(ctx, std::move(*c));
}

Resultado<Tx> Pool::Ler(const Contexto& ctx) {
  auto c = Obter(ctx);
  if (!c) return Falha(c.error());
  return Conexao::Ler(ctx, std::move(*c));
}

Resultado<Efeito> Pool::Exec(const Contexto& ctx, std::string_view sql, Args args) {
  auto c = Obter(ctx);
  if (!c) return Falha(c.error());
  return c->Exec(ctx, sql, args);
}

Resultado<Efeito> Pool::Exec(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args) {
  auto c = Obter(ctx);
  if (!c) return Falha(c.error());
  return c->Exec(ctx, sql, args);
}

Status Pool::Script(const Contexto& ctx, std::string_view sql) {
  auto c = Obter(ctx);
  if (!c) return Falha(c.error());
  return c->Script(ctx, sql);
}

Resultado<Consulta> Pool::Abrir(const Contexto& ctx, std::string_view sql, Args args) {
  return Abrir(ctx, sql, std::vector<Arg>(args));
}

Resultado<Consulta> Pool::Abrir(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args) {
  auto c = Obter(ctx);
  if (!c) return Falha(c.error());
  auto st = c->Preparar(ctx, sql);
  if (!st) return Falha(st.error());
  if (auto s = st->LigarTodos(args); !s) return Falha(s.error());
  return Consulta(std::move(*c), std::move(*st));
}

void Pool::Fechar() {
  Trava l(mu_);
  fechado_ = true;
  for (Conn* c : livres_) {
    sqlite3_close_v2(c->db);
    delete c;
    --abertas_;
  }
  livres_.clear();
  cv_.AvisarTodos();
}

int Pool::Abertas() const {
  Trava l(mu_);
  return abertas_;
}

int Pool::EmUso() const {
  Trava l(mu_);
  return emUso_;
}

Resultado<std::shared_ptr<Pool>> Pool::Novo(std::string caminho, int maxConexoes) {
  std::shared_ptr<Pool> p(new Pool(std::move(caminho), maxConexoes < 1 ? 1 : maxConexoes));
  auto c = p->Obter(Contexto::Fundo());
  if (!c) return Falha(c.error());
  return p;
}

// ---------------------------------------------------------------- files

Status Inicializar(const std::string& pasta) {
  if (auto s = caminho::CriarPastas(pasta, 0700); !s) return s;
  std::string arquivo = caminho::Juntar(pasta, kArquivo);
  struct stat st {};
  if (::stat(arquivo.c_str(), &st) == 0) return {};

  CriarPrivado(arquivo);
  sqlite3* h = nullptr;
  int rc = sqlite3_open(arquivo.c_str(), &h);
  if (rc != SQLITE_OK) {
    Erro e = ErroMotor(h, rc);
    sqlite3_close_v2(h);
    return Falha(std::move(e));
  }
  // Another process starting now (a second command, the service) may already have the
  // new file open: its lock is waited for as on every connection, not taken for a failure.
  if (auto s = Configurar(h, "PRAGMA user_version=1;"); !s) return s;
  Status res;
  if (::chmod(arquivo.c_str(), 0600) != 0) {
    res = Falha(caminho::ErroDoSistema("chmod", arquivo, errno));
  }
  sqlite3_close_v2(h);
  return res;
}

Resultado<std::shared_ptr<Pool>> Abrir(const std::string& pasta) {
  std::string arquivo = caminho::Juntar(pasta, kArquivo);
  // The database holds the user's data: a file made here is private like one made by
  // Inicializar (folder missing: the open below fails and reports it).
  struct stat st {};
  if (::stat(arquivo.c_str(), &st) != 0) CriarPrivado(arquivo);
  auto p = Pool::Novo(std::move(arquivo), kMaxConexoes);
  if (!p) return Falha(Erro::Embrulhar("ping db", p.error()));
  return p;
}

}  // namespace zelva::db
