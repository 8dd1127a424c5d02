#pragma once
// Database files and our small SQLite layer.
//
// Every database of the system is one file "zelva.db" in a folder the caller
// chooses. `Inicializar` creates the folder and, the first time, the file (WAL,
// user_version 1, mode 0600); `Abrir` opens a pool of at most 5 connections on it.
// Each new connection gets busy_timeout 5000, journal_mode WAL and foreign_keys ON.
//
// Every value from outside is a bound parameter, never spliced into SQL text.
// Operations take the caller's Contexto: a cancelled or expired context interrupts
// the running statement (through sqlite3_progress_handler) and the error wraps the
// context's error, so `erro.EhCancelado()` / `erro.EhPrazo()` hold.
//
// Usage:
//
//   auto pool = db::Abrir(pasta);                    // Resultado<std::shared_ptr<db::Pool>>
//   if (!pool) return Falha(pool.error());
//   auto& p = **pool;
//   if (auto s = p.Script(ctx, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, nome TEXT);"); !s)
//     return s;
//   auto ef = p.Exec(ctx, "INSERT INTO t (nome) VALUES (?)", {nome});   // ef->ultimoID, ef->linhas
//
//   // rows: the callback sees each row; it may return void or Status (an error stops the query)
//   auto s = p.Consultar(ctx, "SELECT id, nome FROM t WHERE nome LIKE ?", {padrao},
//                        [&](const db::Stmt& l) { ids.push_back(l.Int64(0)); });
//
//   // write transaction: BEGIN IMMEDIATE; rolled back unless committed
//   auto tx = p.Escrever(ctx);
//   if (!tx) return Falha(tx.error());
//   if (auto r = tx->Exec(ctx, "DELETE FROM t WHERE id = ?", {id}); !r) return Falha(r.error());
//   return tx->Confirmar();
//
//   // a statement kept for many rows (e.g. batch insert inside a transaction)
//   auto st = tx->Preparar(ctx, "INSERT INTO t (nome) VALUES (?)");
//   for (auto& n : nomes) { st->Reiniciar(); st->Ligar(1, n); if (auto r = st->Executar(); !r) ... }
//
// Lifetimes: a Stmt must be destroyed before the Conexao/Tx it came from (a Consulta
// holds both in the right order); Conexao and Tx keep their Pool alive.
//
// Ownership: the pool is shared. Every object that keeps a pool beyond one call holds a
// std::shared_ptr<Pool> to it, so the pool lives as long as its last holder and no
// store depends on another object to keep it open; a function that only uses a pool
// while it runs takes a Pool& (or Pool*). Closing it (`Fechar`) is for whoever opened
// it, at the end of its work (the service, a one-shot command), never for a store that
// was handed it.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plataforma/anotacoes.h"
#include "plataforma/ao_sair.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"

namespace zelva::db {

inline constexpr std::string_view kArquivo = "zelva.db";
inline constexpr int kMaxConexoes = 5;

// Error kinds (Erro::Tipo) of engine failures: every engine error has kind kSqlite
// unless one of the more precise ones applies.
inline constexpr TipoErro kSqlite = TipoErro::Sqlite;
inline constexpr TipoErro kRestricao = TipoErro::Restricao;  // UNIQUE, FK, NOT NULL...
inline constexpr TipoErro kOcupado = TipoErro::Ocupado;      // busy / locked after the time-out

// "sql: no rows in result set" with kind zelva::kSemLinhas, for stores that want Go's
// QueryRow behaviour.
Erro SemLinhas();

class Pool;
class Conexao;
class Tx;

// Bytes for a BLOB parameter (a plain text binds as TEXT).
struct Blob {
  std::string_view bytes;
};

// One bound parameter: null, integer, real, text or blob. Non-owning: the value it
// refers to must live until the call that binds it returns (fine for temporaries
// in an argument list). std::optional<T> binds null when empty.
class Arg {
 public:
  enum class Tipo { Nulo, Inteiro, Real, Texto, Blob };
  Arg(std::nullptr_t) {}
  Arg(std::nullopt_t) {}
  template <class T>
    requires std::is_integral_v<T>
  Arg(T v) : tipo_(Tipo::Inteiro), i_(static_cast<int64_t>(v)) {}
  Arg(double v) : tipo_(Tipo::Real), d_(v) {}
  Arg(float v) : tipo_(Tipo::Real), d_(v) {}
  Arg(std::string_view v) : tipo_(Tipo::Texto), s_(v) {}
  Arg(const std::string& v) : tipo_(Tipo::Texto), s_(v) {}
  Arg(const char* v) : tipo_(v ? Tipo::Texto : Tipo::Nulo), s_(v ? std::string_view(v) : std::string_view()) {}
  Arg(Blob b) : tipo_(Tipo::Blob), s_(b.bytes) {}
  template <class T>
  Arg(const std::optional<T>& o) {
    if (o) *this = Arg(*o);
  }

  Tipo tipo() const { return tipo_; }
  int64_t inteiro() const { return i_; }
  double real() const { return d_; }
  std::string_view texto() const { return s_; }

 private:
  Tipo tipo_ = Tipo::Nulo;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view s_;
};

using Args = std::initializer_list<Arg>;

// What a write did.
struct Efeito {
  int64_t linhas = 0;    // sqlite3_changes of the last statement
  int64_t ultimoID = 0;  // sqlite3_last_insert_rowid of the connection
};

namespace detalhe {
struct Conn;  // one open sqlite3 handle with its progress-handler state
}

// A prepared statement (RAII: finalized in the destructor). Parameters are bound by
// position (1-based, as SQLite counts); columns are read by index (0-based).
class Stmt {
 public:
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  Status Ligar(int pos, const Arg& v);
  // Binds args[0] to position 1, args[1] to position 2, ...
  Status LigarTodos(Args args);
  Status LigarTodos(const std::vector<Arg>& args);
  // Clears the bindings and resets the statement so it can run again.
  void Reiniciar();

  // Runs one step: true when a row is ready to read, false when the statement is done.
  Resultado<bool> Passo();
  // Steps until done (for writes); returns changes and last rowid.
  Resultado<Efeito> Executar();

  // Column reads of the current row. A NULL reads as 0, 0.0 or "".
  int Colunas() const;
  std::string_view NomeColuna(int i) const;
  bool Nulo(int i) const;
  int TipoColuna(int i) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  int64_t Int64(int i) const;
  double Double(int i) const;
  std::string Texto(int i) const;
  // Valid only until the next Passo/Reiniciar.
  std::string_view TextoView(int i) const;
  std::string Blob(int i) const;  // the bytes
  std::optional<std::string> TextoOuNulo(int i) const;
  std::optional<int64_t> Int64OuNulo(int i) const;

  sqlite3_stmt* Bruto() const { return st_; }

 private:
  friend class Executor;
  Stmt(sqlite3_stmt* st, detalhe::Conn* c, Contexto ctx) : st_(st), c_(c), ctx_(std::move(ctx)) {}
  sqlite3_stmt* st_ = nullptr;
  detalhe::Conn* c_ = nullptr;
  Contexto ctx_;
};

// What a connection and a transaction can do. Not made directly: use Conexao or Tx.
class Executor {
 public:
  // Compiles the first statement of sql (use Script for several).
  Resultado<Stmt> Preparar(const Contexto& ctx, std::string_view sql);
  // Prepares, binds and runs one statement to the end.
  Resultado<Efeito> Exec(const Contexto& ctx, std::string_view sql, Args args = {});
  Resultado<Efeito> Exec(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args);
  // Runs several statements separated by ";" without parameters (schema creation).
  Status Script(const Contexto& ctx, std::string_view sql);
  // Calls `linha` for every row; `linha` returns void or Status (an error stops the loop
  // and is returned unchanged).
  template <class F>
  Status Consultar(const Contexto& ctx, std::string_view sql, Args args, F&& linha) {
    return ConsultarFn(ctx, sql, std::vector<Arg>(args), Adaptar(std::forward<F>(linha)));
  }
  template <class F>
  Status Consultar(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args, F&& linha) {
    return ConsultarFn(ctx, sql, args, Adaptar(std::forward<F>(linha)));
  }
  int64_t UltimoID() const;
  int64_t Mudancas() const;
  sqlite3* Bruto() const;

 protected:
  friend class Tx;
  Executor() = default;
  detalhe::Conn* c_ = nullptr;

 private:
  using FnLinha = std::function<Status(const Stmt&)>;
  Status ConsultarFn(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args,
                     const FnLinha& linha);
  template <class F>
  static FnLinha Adaptar(F&& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const Stmt&>>) {
      return [&f](const Stmt& s) -> Status {
        f(s);
        return {};
      };
    } else {
      return [&f](const Stmt& s) -> Status { return f(s); };
    }
  }
};

// One connection borrowed from a pool (RAII: given back in the destructor; a
// transaction left open on it is rolled back first).
class Conexao : public Executor {
 public:
  Conexao(Conexao&&) noexcept;
  Conexao& operator=(Conexao&&) noexcept;
  ~Conexao();

  // BEGIN IMMEDIATE on this connection; the Tx takes the connection over.
  static Resultado<Tx> Escrever(const Contexto& ctx, Conexao c);
  // BEGIN (deferred): a consistent read snapshot.
  static Resultado<Tx> Ler(const Contexto& ctx, Conexao c);

 private:
  friend class Pool;
  Conexao(std::shared_ptr<Pool> p, detalhe::Conn* c);
  void Devolver();
  std::shared_ptr<Pool> pool_;
};

// A transaction on a borrowed connection. Rolled back in the destructor unless
// Confirmar succeeded; the connection goes back to its pool with it.
class Tx : public Executor {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx();
  Status Confirmar();  // COMMIT
  Status Desfazer();   // ROLLBACK (also what the destructor does)
  bool Ativa() const { return ativa_; }

 private:
  friend class Conexao;
  explicit Tx(Conexao c);
  Conexao conn_;
  bool ativa_ = false;
};

// A query that keeps its connection until destroyed: for reading rows one by one.
class Consulta {
 public:
  Resultado<bool> Proxima() { return st_.Passo(); }
  const Stmt& Linha() const { return st_; }
  Stmt& Linha() { return st_; }

 private:
  friend class Pool;
  Consulta(Conexao c, Stmt s) : conn_(std::move(c)), st_(std::move(s)) {}
  Conexao conn_;  // declared first: destroyed after the statement
  Stmt st_;
};

// At most kMaxConexoes open connections on one file. Threads share one Pool; each
// borrowed connection is used by one thread at a time. A borrower waits while all
// connections are in use, until one comes back or its context ends.
//
// A thread that holds one of a pool's connections never asks that pool for another:
// with five connections, five threads doing so wait for each other for good (each
// holds one and waits for a second). Builds with tests (ZELVA_TESTS) abort on the
// spot with a message naming the pool's file and the thread, so the whole suite finds
// every such path; the release build has no check at all.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Resultado<Conexao> Obter(const Contexto& ctx) EXCLUI(mu_);
  Resultado<Tx> Escrever(const Contexto& ctx);  // BEGIN IMMEDIATE
  Resultado<Tx> Ler(const Contexto& ctx);       // BEGIN (deferred)

  // One-call helpers that borrow a connection for the call only.
  Resultado<Efeito> Exec(const Contexto& ctx, std::string_view sql, Args args = {});
  Resultado<Efeito> Exec(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args);
  Status Script(const Contexto& ctx, std::string_view sql);
  template <class F>
  Status Consultar(const Contexto& ctx, std::string_view sql, Args args, F&& linha) {
    auto c = Obter(ctx);
    if (!c) return Falha(c.error());
    return c->Consultar(ctx, sql, args, std::forward<F>(linha));
  }
  template <class F>
  Status Consultar(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args, F&& linha) {
    auto c = Obter(ctx);
    if (!c) return Falha(c.error());
    return c->Consultar(ctx, sql, args, std::forward<F>(linha));
  }
  // Prepares and binds; the rows are read with Proxima()/Linha().
  Resultado<Consulta> Abrir(const Contexto& ctx, std::string_view sql, Args args = {});
  Resultado<Consulta> Abrir(const Contexto& ctx, std::string_view sql, const std::vector<Arg>& args);

  // Closes the idle connections and refuses new borrowers; connections still borrowed
  // are closed when they come back. Idempotent; the destructor does it too.
  void Fechar() EXCLUI(mu_);
  int Abertas() const EXCLUI(mu_);  // connections open now (idle + borrowed)
  int EmUso() const EXCLUI(mu_);    // connections borrowed now
  const std::string& Caminho() const { return caminho_; }

  // A pool on any SQLite file path (Abrir uses it on pasta/zelva.db). Opens one
  // connection to check the file; its failure is returned as is.
  static Resultado<std::shared_ptr<Pool>> Novo(std::string caminho, int maxConexoes = kMaxConexoes);

 private:
  friend class Conexao;
  explicit Pool(std::string caminho, int max);
  Resultado<detalhe::Conn*> AbrirConn();
  void Devolver(detalhe::Conn* c) EXCLUI(mu_);
  // The test build's check that this thread holds none of the pool's connections, and
  // the record of who borrowed one (both empty in the release build).
  void VerificarDono() EXIGE(mu_);
  void AnotarDono(detalhe::Conn* c) EXIGE(mu_);
  void EsquecerDono(detalhe::Conn* c) EXIGE(mu_);

  std::string caminho_;
  int max_;
  mutable Mutex mu_;
  Condicao cv_;
  std::vector<detalhe::Conn*> livres_ GUARDADO_POR(mu_);
  int abertas_ GUARDADO_POR(mu_) = 0;
  int emUso_ GUARDADO_POR(mu_) = 0;
  bool fechado_ GUARDADO_POR(mu_) = false;
  std::vector<detalhe::Conn*> emprestadas_ GUARDADO_POR(mu_);  // test build only
};

// Lets this thread borrow more than one connection of `pool` while it lives, for the
// tests of the pool itself (filling it, waiting for a sixth): product code never
// needs it, it releases its connection before it calls out instead.
class VariasConexoesPermitidas {
 public:
  explicit VariasConexoesPermitidas(const Pool& pool);
  ~VariasConexoesPermitidas();
  VariasConexoesPermitidas(const VariasConexoesPermitidas&) = delete;
  VariasConexoesPermitidas& operator=(const VariasConexoesPermitidas&) = delete;

 private:
  const Pool* antes_;
};

// Creates `pasta` (mode 0700, parents too) and, when absent, pasta/zelva.db with
// journal_mode WAL, user_version 1 and mode 0600. An existing file is left untouched.
Status Inicializar(const std::string& pasta);

// Opens the pool on pasta/zelva.db and checks it with one connection; a failure of
// that check is "ping db: <cause>". Never creates the folder; a missing file is
// created empty, with mode 0600.
Resultado<std::shared_ptr<Pool>> Abrir(const std::string& pasta);

// Closes `pool` on every way out of the caller's scope (a one-shot command that opened
// it): `auto fechar = db::FecharAoSair(*pool);`. A null pool is left alone.
inline auto FecharAoSair(std::shared_ptr<Pool> pool) {
  return AoSair{[pool = std::move(pool)] {
    if (pool) pool->Fechar();
  }};
}

}  // namespace zelva::db
