// The atlas build: page store synchronised, content version compared, edges extracted
// outside any transaction, then edges, areas, notes, report and version written in one
// write transaction, so readers see the previous build or the new one, never a mix.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atlas/interno.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "memoria/memoria.h"
#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "rag/rag.h"

namespace zelva::atlas {

namespace {

// One build at a time per database, across processes: an advisory lock on a file beside
// the database, held for the whole build. A second build (another command, another
// pool) waits here under its context instead of failing on the database's 5-second
// busy time-out while the first holds its long write transaction; once in, it finds
// the atlas the first one committed and has nothing left to do.
class TravaConstrucao {
 public:
  TravaConstrucao() = default;
  explicit TravaConstrucao(int fd) : fd_(fd) {}
  TravaConstrucao(TravaConstrucao&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TravaConstrucao& operator=(TravaConstrucao&&) = delete;
  ~TravaConstrucao() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

Resultado<TravaConstrucao> travarConstrucao(const db::Pool& pool, const Contexto& ctx) {
  const std::string& banco = pool.Caminho();
  if (banco.empty() || banco.starts_with(":") || banco.starts_with("file:")) return TravaConstrucao();
  const std::string arquivo = banco + ".construir.lock";
  int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without a lock file (a read-only folder) the database alone arbitrates, as before.
  if (fd < 0) return TravaConstrucao();
  TravaConstrucao trava(fd);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return trava;
    if (errno != EWOULDBLOCK && errno != EINTR) return TravaConstrucao();
    if (auto e = ctx.Err()) return Falha("atlas aguardando outra construção", *e);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Changing this prefix invalidates every stored atlas: bump it when the build's output
// changes for the same input.
constexpr std::string_view kPrefixoVersao = "v2-atlas-6e\n";
}  // namespace

namespace {

// Rows per INSERT of the edge writer: 600 bound values, far below the engine's limit.
constexpr size_t kArestasPorInsert = 100;

// Turns the connection's CHECK constraints off for its lifetime and back on at its end,
// whatever the outcome. The engine evaluates "tipo IN (five values)" by building a
// throw-away b-tree for every row; with millions of rows that allocation, not the
// insert, is most of the step. An edge's kind and certainty are numbers into the very
// sets of those constraints (interno.h), so no row can fall outside them.
class SemChecagem {
 public:
  explicit SemChecagem(db::Tx& tx) : tx_(tx) {}
  SemChecagem(const SemChecagem&) = delete;
  SemChecagem& operator=(const SemChecagem&) = delete;
  Status Ligar(const Contexto& ctx) {
    auto r = tx_.Exec(ctx, "PRAGMA ignore_check_constraints = ON");
    if (!r) return Falha(r.error());
    ligada_ = true;
    return {};
  }
  // Not under the caller's context: a cancelled build must still put the checks back
  // on a connection that returns to the pool.
  ~SemChecagem() {
    if (ligada_) (void)tx_.Exec(Contexto::Fundo(), "PRAGMA ignore_check_constraints = OFF");
  }

 private:
  db::Tx& tx_;
  bool ligada_ = false;
};

// Inserts the edges in their order, kArestasPorInsert rows per statement (the last,
// shorter run through its own statement), so the row ids are those of one insert per
// edge.
Status inserirArestas(const Contexto& ctx, db::Tx& tx, const ListaArestas& lista) {
  auto preparar = [&](size_t linhas) {
    std::string sql = "INSERT INTO atlas_arestas (de, para, tipo, certeza, arquivo, linha) VALUES ";
    for (size_t i = 0; i < linhas; ++i) sql += i ? ",(?,?,?,?,?,?)" : "(?,?,?,?,?,?)";
    return tx.Preparar(ctx, sql);
  };
  const auto& textos = lista.textos;
  auto rodar = [&](db::Stmt& st, const ArestaNum* de, size_t n) -> Status {
    st.Reiniciar();
    int pos = 1;
    for (const ArestaNum* e = de; e != de + n; ++e)
      for (const db::Arg& v : {db::Arg(std::string_view(textos[e->de])), db::Arg(std::string_view(textos[e->para])),
                               db::Arg(kTiposAresta[e->tipo]), db::Arg(kCertezasAresta[e->certeza]),
                               db::Arg(std::string_view(textos[e->arquivo])), db::Arg(e->linha)})
        if (auto s = st.Ligar(pos++, v); !s) return Falha(s.error());
    if (auto r = st.Executar(); !r) return Falha(r.error());
    return {};
  };
  const auto& arestas = lista.arestas;
  const size_t cheios = arestas.size() / kArestasPorInsert;
  if (cheios > 0) {
    auto ins = preparar(kArestasPorInsert);
    if (!ins) return Falha(ins.error());
    for (size_t b = 0; b < cheios; ++b)
      if (auto s = rodar(*ins, arestas.data() + b * kArestasPorInsert, kArestasPorInsert); !s) return s;
  }
  if (const size_t resto = arestas.size() % kArestasPorInsert; resto > 0) {
    auto ins = preparar(resto);
    if (!ins) return Falha(ins.error());
    if (auto s = rodar(*ins, arestas.data() + cheios * kArestasPorInsert, resto); !s) return s;
  }
  return {};
}

}  // namespace

Status gravarArestas(const Contexto& ctx, db::Tx& tx, const ListaArestas& arestas) {
  // Millions of rows inserted through two secondary indexes touch index pages at random
  // and spill the page cache over and over; building each index once, after the rows,
  // is a sort. The indexes come back with the same definitions before the transaction
  // ends, so readers never see the table without them.
  for (const char* sql : {"DROP INDEX IF EXISTS atlas_arestas_de", "DROP INDEX IF EXISTS atlas_arestas_para",
                          "DELETE FROM atlas_arestas"})
    if (auto r = tx.Exec(ctx, sql); !r) return Falha(r.error());
  {
    SemChecagem semChecagem(tx);
    if (auto s = semChecagem.Ligar(ctx); !s) return s;
    if (auto s = inserirArestas(ctx, tx, arestas); !s) return s;
  }
  for (const char* sql : {"CREATE INDEX IF NOT EXISTS atlas_arestas_de ON atlas_arestas (de)",
                          "CREATE INDEX IF NOT EXISTS atlas_arestas_para ON atlas_arestas (para)"})
    if (auto r = tx.Exec(ctx, sql); !r) return Falha(r.error());
  return {};
}

namespace {

// The version of the stored atlas; none when there is none or it cannot be read.
std::optional<std::string> versaoGuardada(db::Pool& db, const Contexto& ctx) {
  std::optional<std::string> v;
  (void)db.Consultar(ctx, "SELECT valor FROM atlas_meta WHERE chave = 'versao'", {},
                     [&](const db::Stmt& l) { v = l.Texto(0); });
  return v;
}

}  // namespace

Resultado<std::string> Atlas::CalcularVersao(const Contexto& ctx) const {
  Sha256 h;
  h.Escrever(kPrefixoVersao);
  auto s = db_->Consultar(ctx, "SELECT caminho, sha FROM livro_arquivos ORDER BY caminho", {},
                          [&](const db::Stmt& l) {
                            h.Escrever(l.TextoView(0));
                            h.Escrever(std::string_view("\0", 1));
                            h.Escrever(l.TextoView(1));
                            h.Escrever("\n");
                          });
  if (!s) return Falha(s.error());
  if (pedra_) {
    auto ms = pedra_->MemoriasAtivas(ctx);
    if (!ms) return Falha(ms.error());
    for (const auto& m : *ms) {
      h.Escrever(m.Hash);
      h.Escrever(std::string_view("\0", 1));
      h.Escrever(m.FilePath);
      h.Escrever("\n");
    }
  }
  return h.Hex();
}

Status Atlas::ForcarConstrucao(const Contexto& ctx) const {
  if (auto r = db_->Exec(ctx, "DELETE FROM atlas_meta WHERE chave = 'versao'"); !r)
    return Falha(r.error());
  return {};
}

Resultado<bool> Atlas::Construir(const Contexto& ctx) {
  TemposConstrucao tempos;
  return Construir(ctx, tempos);
}

Resultado<bool> Atlas::Construir(const Contexto& ctx, TemposConstrucao& tempos) {
  using Relogio = std::chrono::steady_clock;
  auto marca = Relogio::now();
  // The time since the previous mark goes into t.
  auto medir = [&](std::chrono::nanoseconds& t) {
    const auto agora = Relogio::now();
    t = agora - marca;
    marca = agora;
  };
  auto trava = travarConstrucao(*db_, ctx);
  if (!trava) return Falha(trava.error());
  marca = Relogio::now();

  // Without a stored version the build will rewrite the atlas whatever the page store
  // finds, and the Go analysis reads the sources by itself: it runs beside the
  // synchronisation instead of after it, under a child context that is cancelled (and
  // awaited) whenever the build leaves without taking its result. Not beside the
  // outline store's listing, though, which the synchronisation starts with: each
  // outline has a wall-clock budget that the analysis's threads would eat into on a
  // busy machine (a file over its budget would be left out of this build's pages). So
  // the listing is brought up to date first, alone, and the synchronisation then finds
  // it current.
  std::future<ResultadoAnaliseGo> analiseAntecipada;
  std::function<void()> cancelarAnalise;
  AoSair aoSair{[&cancelarAnalise] {  // declared after the future: cancels before the wait
    if (cancelarAnalise) cancelarAnalise();
  }};
  if (livro_ && !versaoGuardada(*db_, ctx) && caminho::Lstat(caminho::Juntar(raiz_, "go.mod"))) {
    if (esq_) (void)esq_->Arquivos(ctx, "");  // its errors come back from the synchronisation
    auto [filho, cancelar] = ctx.ComCancelamento();
    cancelarAnalise = std::move(cancelar);
    analiseAntecipada = std::async(std::launch::async, [raiz = raiz_, filho = std::move(filho)] {
      return analisarGo(raiz, filho);
    });
  }

  if (livro_) {
    if (auto s = livro_->Sincronizar(ctx); !s) return Falha("atlas sincronizar livro", s.error());
  }
  medir(tempos.Sincronizar);
  auto versao = CalcularVersao(ctx);
  if (!versao) return Falha("atlas calcular versao", versao.error());

  // A missing row or a failed read counts as a different version.
  std::optional<std::string> guardada = versaoGuardada(*db_, ctx);
  medir(tempos.Versao);
  if (guardada && *guardada == *versao) return false;

  // The costly reads (Go analysis, source files) happen before the write lock is taken.
  std::function<ResultadoAnaliseGo()> analisar;
  if (analiseAntecipada.valid()) analisar = [&] { return analiseAntecipada.get(); };
  auto arestas = extrairListaArestas(*this, ctx, &tempos.AnaliseGo, analisar);
  if (!arestas) return Falha("atlas extrair arestas", arestas.error());
  medir(tempos.Arestas);

  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  if (auto s = gravarArestas(ctx, *tx, *arestas); !s) return Falha(s.error());
  // The later steps read the rows back through tx: the list's memory goes now.
  *arestas = ListaArestas();
  medir(tempos.GravarArestas);
  auto areas = construirAreas(*this, ctx, *tx);
  if (!areas) return Falha("atlas construir areas", areas.error());
  medir(tempos.Areas);
  if (auto s = gerarNotas(*this, ctx, *tx, *versao, *areas); !s)
    return Falha("atlas gerar notas", s.error());
  medir(tempos.Notas);
  if (auto r = gerarRelatorioGrafo(*this, ctx, *tx, *versao, *areas); !r)
    return Falha("atlas gerar relatorio", r.error());
  medir(tempos.Relatorio);
  if (auto r = tx->Exec(ctx,
                        "INSERT INTO atlas_meta (chave, valor) VALUES ('versao', ?) "
                        "ON CONFLICT(chave) DO UPDATE SET valor = excluded.valor",
                        {*versao});
      !r)
    return Falha(r.error());
  if (auto s = tx->Confirmar(); !s) return Falha(s.error());
  medir(tempos.Confirmar);

  guardarCacheGrafo(nullptr);
  return true;
}

}  // namespace zelva::atlas
