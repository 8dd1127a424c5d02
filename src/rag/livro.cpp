#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "rag/escrita.h"
#include "rag/identidade_interno.h"
#include "rag/palavras.h"
#include "rag/rag.h"
#include "ruido/ruido.h"

namespace zelva::rag {
namespace {

constexpr std::string_view kEsquema[] = {
    "CREATE TABLE IF NOT EXISTS livro_arquivos (caminho TEXT PRIMARY KEY, sha TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS livro_paginas (id TEXT PRIMARY KEY, caminho TEXT NOT NULL, pasta TEXT NOT NULL, "
    "tipo TEXT NOT NULL, pai TEXT NOT NULL, nome TEXT NOT NULL, titulo TEXT NOT NULL, linha INTEGER NOT NULL, "
    "fim INTEGER NOT NULL, hash TEXT NOT NULL, ativa INTEGER DEFAULT 1)",
    "CREATE INDEX IF NOT EXISTS livro_paginas_caminho ON livro_paginas (caminho)",
    "CREATE INDEX IF NOT EXISTS livro_paginas_nome ON livro_paginas (nome)",
    "CREATE TABLE IF NOT EXISTS livro_termos (termo TEXT NOT NULL, pagina TEXT NOT NULL, peso INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS livro_termos_termo ON livro_termos (termo)",
    "CREATE INDEX IF NOT EXISTS livro_termos_pagina ON livro_termos (pagina)",
    "CREATE TABLE IF NOT EXISTS livro_refs (pagina TEXT NOT NULL, tipo TEXT NOT NULL, valor TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS livro_refs_valor ON livro_refs (tipo, valor)",
    "CREATE INDEX IF NOT EXISTS livro_refs_pagina ON livro_refs (pagina)",
    "CREATE TABLE IF NOT EXISTS livro_imports (caminho TEXT NOT NULL, destino TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS livro_imports_destino ON livro_imports (destino)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS livro_fts USING fts5(nome, titulo, corpo, "
    "tokenize = 'porter unicode61 remove_diacritics 2')",
};

bool sai(std::string_view limpo) {
  return limpo.starts_with("/") || limpo == ".." || limpo.starts_with("../");
}

// The shared reader, with this store's error kinds: kGrandeDemais above the limit.
Resultado<std::string> lerRegular(const std::string& raiz, const std::string& rel, int64_t limite) {
  auto r = caminho::LerRegular(raiz, rel, limite);
  if (!r && r.error().EhMuitoGrande()) return Falha(r.error().Mensagem(), kGrandeDemais);
  return r;
}

// What one file's rewrite runs, in this order; each prepared once per transaction.
enum Comando { kApagarFts, kApagarTermos, kApagarRefs, kDesativar, kApagarImports, kAcharPagina, kNovaPagina,
               kRefazerPagina, kFts, kTermo, kRef, kImport, kArquivo, kRemover };
constexpr std::string_view kComandos[] = {
    "DELETE FROM livro_fts WHERE rowid IN (SELECT rowid FROM livro_paginas WHERE caminho = ?)",
    "DELETE FROM livro_termos WHERE pagina IN (SELECT id FROM livro_paginas WHERE caminho = ?)",
    "DELETE FROM livro_refs WHERE pagina IN (SELECT id FROM livro_paginas WHERE caminho = ?)",
    "UPDATE livro_paginas SET ativa = 0 WHERE caminho = ? AND ativa <> 0",  // old rows stay untouched
    "DELETE FROM livro_imports WHERE caminho = ?",
    // A page row is looked up by its id, then inserted or rewritten in place (keeping its
    // rowid, which its full-text row shares). Not one upsert: SQLite runs an upsert
    // under a statement savepoint, and the full-text index flushes its pending terms at
    // every savepoint.
    "SELECT rowid FROM livro_paginas WHERE id = ?",
    "INSERT INTO livro_paginas (id, caminho, pasta, tipo, pai, nome, titulo, linha, fim, hash, ativa) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
    "UPDATE livro_paginas SET caminho = ?2, pasta = ?3, tipo = ?4, pai = ?5, nome = ?6, titulo = ?7, linha = ?8, "
    "fim = ?9, hash = ?10, ativa = 1 WHERE rowid = ?1",
    "INSERT INTO livro_fts (rowid, nome, titulo, corpo) VALUES (?, ?, ?, ?)",
    "INSERT INTO livro_termos (termo, pagina, peso) VALUES (?, ?, ?)",
    "INSERT INTO livro_refs (pagina, tipo, valor) VALUES (?, ?, ?)",
    "INSERT INTO livro_imports (caminho, destino) VALUES (?, ?)",
    "INSERT INTO livro_arquivos (caminho, sha) VALUES (?, ?) ON CONFLICT (caminho) DO UPDATE SET sha = excluded.sha",
    "DELETE FROM livro_arquivos WHERE caminho = ?",
};

// The page cache of the connection while it writes a run of files (KiB). SQLite's
// default of 2 MiB is far below the index pages that a run's terms and references
// touch: with it, pages are spilled to the log and read back many times within one
// transaction. A larger cache only changes what is kept in memory; the connection gets
// its own size back when the run ends.
constexpr int64_t kCacheEscritaKiB = 64 << 10;

// Sets the write cache on a transaction's connection for its lifetime (declared after
// the transaction, so that it is put back before the connection returns to its pool).
class CacheDeEscrita {
 public:
  explicit CacheDeEscrita(db::Tx& tx) : tx_(tx) {
    auto ctx = Contexto::Fundo();
    int64_t atual = 0, pagina = 0;
    if (!tx_.Consultar(ctx, "PRAGMA cache_size", {}, [&](const db::Stmt& l) { atual = l.Int64(0); }) ||
        !tx_.Consultar(ctx, "PRAGMA page_size", {}, [&](const db::Stmt& l) { pagina = l.Int64(0); }))
      return;
    // A negative size is in KiB, a positive one in pages.
    if ((atual < 0 ? -atual : atual * pagina / 1024) >= kCacheEscritaKiB) return;
    if (tx_.Exec(ctx, fmt::format("PRAGMA cache_size = {}", -kCacheEscritaKiB))) antes_ = atual;
  }
  ~CacheDeEscrita() {
    if (antes_) (void)tx_.Exec(Contexto::Fundo(), fmt::format("PRAGMA cache_size = {}", *antes_));
  }
  CacheDeEscrita(const CacheDeEscrita&) = delete;
  CacheDeEscrita& operator=(const CacheDeEscrita&) = delete;

 private:
  db::Tx& tx_;
  std::optional<int64_t> antes_;
};

// Binds and runs one prepared write to its end.
Status rodar(db::Stmt& st, db::Args args) {
  st.Reiniciar();
  if (auto s = st.LigarTodos(args); !s) return s;
  if (auto r = st.Executar(); !r) return Falha(r.error());
  return {};
}

}  // namespace

Resultado<std::shared_ptr<Livro>> Novo(std::string raiz, std::shared_ptr<db::Pool> db,
                                       std::shared_ptr<esqueleto::Store> esq) {
  if (raiz.empty() || raiz.front() != '/') return Falha(fmt::format("raiz {} tem de ser absoluta", texto::Quote(raiz)));
  if (!esq) return Falha("livro: sem o store de esqueletos da raiz");
  if (!db) return Falha("livro: sem banco");
  auto ctx = Contexto::Fundo();
  for (auto sql : kEsquema)
    if (auto r = db->Exec(ctx, sql); !r) return Falha("livro", r.error());
  if (auto s = migrarManutencao(*db); !s) return Falha(s.error());
  return std::make_shared<Livro>(std::move(raiz), std::move(db), std::move(esq));
}

std::string Livro::Modulo() const {
  Trava g(muModulo_);
  return modulo_;
}

Resultado<std::string> Livro::lerArquivo(std::string_view caminho, int64_t limite) const {
  auto limpo = caminho::Limpar(caminho);
  if (sai(limpo)) return Falha(fmt::format("caminho {} fora da raiz do projeto", texto::Quote(caminho)));
  return lerRegular(raiz_, limpo, limite < 0 ? kMaxBytesLeitura : limite);
}

void Livro::lerModulo() {
  auto c = lerRegular(raiz_, "go.mod", 1 << 20);  // only its first line matters
  if (!c) return;
  auto k = c->find('\n');
  if (k == std::string::npos) return;
  auto l = texto::AparaEspacos(std::string_view(*c).substr(0, k));
  if (l.starts_with("module")) l.remove_prefix(6);
  Trava g(muModulo_);
  modulo_ = std::string(texto::AparaEspacos(l));
}

std::string Livro::resolverRelativo(std::string_view pasta, std::string_view espec) const {
  auto base = caminho::Limpar(std::string(pasta) + "/" + std::string(espec));
  if (sai(base)) return {};
  static constexpr std::string_view kSufixos[] = {"",     ".js",       ".ts",       ".py",          ".mjs",
                                                  ".tsx", ".jsx",      "/index.js", "/index.ts", "/__init__.py"};
  for (auto suf : kSufixos) {
    auto cand = caminho::Limpar(base + std::string(suf));
    if (sai(cand) || cand == ".") continue;
    struct stat st {};
    if (::stat((raiz_ + "/" + cand).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return cand;
  }
  return {};
}

std::vector<std::string> Livro::importsDe(std::string_view caminho, std::string_view conteudo) const {
  auto ext = texto::Minusculas(caminho::Ext(caminho), texto::Invalidos::Manter);
  auto pasta = caminho::Dir(caminho);
  auto propria = pastaDe(caminho);
  std::vector<std::string> out;
  std::unordered_set<std::string> vistos;
  auto por = [&](std::string d) {
    if (d.empty() || d == propria) return;
    if (vistos.insert(d).second) out.push_back(std::move(d));
  };
  if (ext == ".go") {
    auto mod = Modulo();
    if (mod.empty()) return out;
    for (auto& s : especificadoresImport(ext, conteudo))
      if (s.size() > mod.size() + 1 && s.starts_with(mod) && s[mod.size()] == '/') por(s.substr(mod.size() + 1) + "/");
  } else if (ext == ".py") {
    for (auto& s : especificadoresImport(ext, conteudo)) {
      std::size_t d = s.find_first_not_of('.');
      if (d == std::string::npos) d = s.size();
      std::string p = pasta;
      for (std::size_t k = 1; k < d; ++k) p = caminho::Dir(p);
      std::string resto = s.substr(d);
      std::replace(resto.begin(), resto.end(), '.', '/');
      por(resolverRelativo(p, "./" + resto));
    }
  } else {
    for (auto& s : especificadoresImport(ext, conteudo)) por(resolverRelativo(pasta, s));
  }
  return out;
}

regravacao prepararRegravacao(std::string_view caminho, std::string_view sha, const std::vector<novaPagina>& paginas,
                              std::vector<std::string> imports, bool remover) {
  regravacao g;
  g.caminho = std::string(caminho);
  g.pasta = pastaDe(caminho);
  g.sha = std::string(sha);
  g.imports = std::move(imports);
  g.remover = remover;
  g.paginas.reserve(paginas.size());
  std::map<std::tuple<std::string_view, std::string_view, std::string_view, std::string>, int> contadores;
  for (const auto& p : paginas) {
    paginaPronta r;
    r.hash = Sha256Hex(p.corpo);
    int& c = contadores[{p.tipo, p.pai, p.nome, r.hash}];
    r.id = idPagina(caminho, p.tipo, p.pai, p.nome, c, r.hash);
    ++c;
    r.tipo = p.tipo;
    r.pai = p.pai;
    r.nome = p.nome;
    r.titulo = p.titulo;
    r.linha = p.linha;
    r.fim = p.fim;
    r.fts = textosFTS(caminho, p.titulo, p.pai, p.nome, p.corpo);
    r.termos = termosDe(caminho, p.titulo, p.pai, p.nome);
    r.refs = referencias(p.tipo, p.nome, p.corpo);
    g.paginas.push_back(std::move(r));
  }
  return g;
}

Resultado<escritor> escritor::Abrir(const Contexto& ctx, db::Tx& tx) {
  std::vector<db::Stmt> st;
  st.reserve(std::size(kComandos));
  for (auto sql : kComandos) {
    auto s = tx.Preparar(ctx, sql);
    if (!s) return Falha(s.error());
    st.push_back(std::move(*s));
  }
  return escritor(std::move(st));
}

Status escritor::Escrever(const regravacao& g) {
  const std::string& cam = g.caminho;
  // A path met again in this run: the full-text rows held back for its first rewrite
  // go in first, so that this rewrite's delete finds them as it would have.
  if (!caminhos_.insert(cam).second) {
    if (auto s = Concluir(); !s) return s;
    caminhos_.insert(cam);
  }
  for (int c : {kApagarFts, kApagarTermos, kApagarRefs, kDesativar, kApagarImports})
    if (auto s = rodar(st_[c], {cam}); !s) return s;

  for (const auto& p : g.paginas) {
    auto rowid = escreverPagina(g, p);
    if (!rowid) return Falha(rowid.error());

    fts_.push_back({*rowid, &p.fts});
    for (const auto& t : p.termos)
      if (auto s = rodar(st_[kTermo], {t.termo, p.id, t.peso}); !s) return s;
    for (const auto& r : p.refs)
      if (auto s = rodar(st_[kRef], {p.id, r.tipo, r.valor}); !s) return s;
  }
  for (const auto& d : g.imports)
    if (auto s = rodar(st_[kImport], {cam, d}); !s) return s;
  if (!g.sha.empty())
    if (auto s = rodar(st_[kArquivo], {cam, g.sha}); !s) return s;
  if (g.remover)
    if (auto s = rodar(st_[kRemover], {cam}); !s) return s;
  return {};
}

Resultado<int64_t> escritor::escreverPagina(const regravacao& g, const paginaPronta& p) {
  db::Stmt& achar = st_[kAcharPagina];
  achar.Reiniciar();
  if (auto s = achar.LigarTodos({p.id}); !s) return Falha(s.error());
  auto achou = achar.Passo();
  if (!achou) return Falha(achou.error());
  std::optional<int64_t> existente;
  if (*achou) existente = achar.Int64(0);
  achar.Reiniciar();  // its read ends before the write
  if (existente) {
    if (auto s = rodar(st_[kRefazerPagina],
                       {*existente, g.caminho, g.pasta, p.tipo, p.pai, p.nome, p.titulo, p.linha, p.fim, p.hash});
        !s)
      return Falha(s.error());
    return *existente;
  }
  db::Stmt& nova = st_[kNovaPagina];
  nova.Reiniciar();
  if (auto s = nova.LigarTodos({p.id, g.caminho, g.pasta, p.tipo, p.pai, p.nome, p.titulo, p.linha, p.fim, p.hash});
      !s)
    return Falha(s.error());
  auto ef = nova.Executar();
  if (!ef) return Falha(ef.error());
  return ef->ultimoID;
}

Status escritor::Concluir() {
  // In ascending rowid order: the full-text index flushes its pending terms to a new
  // segment whenever a rowid is not above the last one it took.
  std::sort(fts_.begin(), fts_.end(), [](const auto& a, const auto& b) { return a.rowid < b.rowid; });
  for (const auto& f : fts_)
    if (auto s = rodar(st_[kFts], {f.rowid, f.textos->nome, f.textos->titulo, f.textos->corpo}); !s) return s;
  fts_.clear();
  caminhos_.clear();
  return {};
}

Status Livro::escrever(const Contexto& ctx, const std::vector<const regravacao*>& lote) {
  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  CacheDeEscrita cache(*tx);
  {
    auto e = escritor::Abrir(ctx, *tx);
    if (!e) return Falha(e.error());
    for (const regravacao* g : lote)
      if (auto s = e->Escrever(*g); !s) return s;
    if (auto s = e->Concluir(); !s) return s;
  }
  return tx->Confirmar();
}

Status Livro::gravar(const Contexto& ctx, std::string_view caminho, std::string_view sha,
                     const std::vector<novaPagina>& paginas, const std::vector<std::string>& imports, bool remover) {
  auto g = prepararRegravacao(caminho, sha, paginas, imports, remover);
  return escrever(ctx, {&g});
}

}  // namespace zelva::rag
