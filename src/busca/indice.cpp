#include "busca/indice.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/unicode.h"
#include "ruido/ruido.h"

namespace zelva::busca {
namespace {

// Temporary index files start with this, so that a builder recognises the
// leftovers of a builder that died; they end in the index suffix, so that every
// walk treats them as noise.
constexpr std::string_view kPrefixoTemporario = ".construindo-";
// A temporary file older than this belongs to a builder that is gone.
constexpr auto kIdadeResto = std::chrono::hours(1);
// Enough trigrams to narrow a long pattern; more only cost posting-list reads.
constexpr size_t kMaxTrigramas = 24;

Erro ErroSqlite(sqlite3* db, std::string_view onde) {
  return Erro(fmt::format("{}: {}", onde, db ? sqlite3_errmsg(db) : "sem memória"), TipoErro::Sqlite);
}

Status Executar(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return Falha(Erro(m, TipoErro::Sqlite));
  }
  return {};
}

// Percent-encodes what a URI filename cannot hold literally.
std::string UriArquivo(std::string_view caminho) {
  std::string u = "file:";
  for (unsigned char c : caminho) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
      u += fmt::format("%{:02X}", c);
    } else {
      u += static_cast<char>(c);
    }
  }
  return u;
}

// Removes temporary files of builders that died long ago. Files of builders that
// may still be running, and the live index, are left alone.
void LimparRestos(const std::string& dir) {
  auto entradas = caminho::LerPasta(dir);
  if (!entradas) return;
  const auto agora = std::chrono::system_clock::now().time_since_epoch();
  const int64_t limite =
      std::chrono::duration_cast<std::chrono::nanoseconds>(agora - kIdadeResto).count();
  for (const auto& e : *entradas) {
    if (!e.nome.starts_with(kPrefixoTemporario) || !e.nome.ends_with(ruido::kSufixoIndice)) continue;
    std::string p = caminho::Juntar(dir, e.nome);
    auto info = caminho::Lstat(p);
    if (info && info->mtime_ns < limite) ::unlink(p.c_str());
  }
}

bool EhAscii(std::string_view s) {
  // Eight bytes at a time: every source file of a full scan passes through here.
  size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    uint64_t w[4];
    memcpy(w, s.data() + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) return false;
  }
  for (; i < s.size(); i++)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Lower-cases ASCII letters only: for a pure-ASCII pattern this is the same
// comparison as Dobrar (no other character folds onto ASCII), and much cheaper.
void MinusculasAscii(std::string_view s, std::string& saida) {
  saida.resize(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    saida[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
}

std::string_view Coluna(sqlite3_stmt* st, int i) {
  const void* p = sqlite3_column_blob(st, i);
  int n = sqlite3_column_bytes(st, i);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}

struct Declaracao {
  sqlite3_stmt* st = nullptr;
  ~Declaracao() { sqlite3_finalize(st); }
};

}  // namespace

std::string NomeArquivoIndice() { return fmt::format("indice{}", ruido::kSufixoIndice); }

std::string Dobrar(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      r += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      i++;
      continue;
    }
    auto runa = unicode::Decodificar(s.substr(i));
    if (runa.largura <= 1) {  // an invalid byte stands for itself
      r += static_cast<char>(c);
      i++;
      continue;
    }
    char32_t m = unicode::ParaMinuscula(runa.r);
    if (m < 0x80) {  // never onto ASCII (the Kelvin sign stays itself)
      r.append(s.substr(i, runa.largura));
    } else {
      unicode::Codificar(r, m);
    }
    i += runa.largura;
  }
  return r;
}

std::string ConsultaTrigramas(std::string_view dobrado) {
  // Trigrams of the ASCII runs only: ASCII text is tokenised into exactly these
  // trigrams whatever surrounds it, so narrowing by them never loses a match,
  // while the index's own folding of other characters need not agree with ours.
  // Non-overlapping trigrams come first so that a capped list still spans the
  // pattern.
  std::vector<std::string_view> todos, escolhidos;
  size_t i = 0;
  while (i < dobrado.size()) {
    size_t j = i;
    while (j < dobrado.size() && static_cast<unsigned char>(dobrado[j]) < 0x80 && dobrado[j] != '\0')
      j++;
    if (j - i >= 3) {
      std::string_view corrida = dobrado.substr(i, j - i);
      for (size_t k = 0; k + 3 <= corrida.size(); k += 3) todos.push_back(corrida.substr(k, 3));
      for (size_t k = 0; k + 3 <= corrida.size(); k++)
        if (k % 3 != 0) todos.push_back(corrida.substr(k, 3));
    }
    i = j == i ? j + 1 : j;
  }
  for (auto t : todos) {
    if (escolhidos.size() >= kMaxTrigramas) break;
    if (std::find(escolhidos.begin(), escolhidos.end(), t) == escolhidos.end()) escolhidos.push_back(t);
  }
  std::string q;
  for (auto t : escolhidos) {
    if (!q.empty()) q += " AND ";
    q += '"';
    for (char c : t) {
      if (c == '"') q += '"';
      q += c;
    }
    q += '"';
  }
  return q;
}

bool TemChavePrivada(std::string_view c) {
  // The opening line of a PEM private-key block of any key type:
  // "-----BEGIN [WORDS ]PRIVATE KEY-----" (and the PGP "PRIVATE KEY BLOCK-----").
  constexpr std::string_view kInicio = "-----BEGIN ";
  constexpr std::string_view kFim = "PRIVATE KEY";
  size_t pos = 0;
  while ((pos = c.find(kInicio, pos)) != std::string_view::npos) {
    size_t k = pos + kInicio.size();
    while (k < c.size() && k - pos < 80) {
      if (c.substr(k).starts_with(kFim)) {
        size_t f = k + kFim.size();
        if (c.substr(f).starts_with("-----") || c.substr(f).starts_with(" BLOCK-----")) return true;
      }
      char ch = c[k];
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ')) break;
      k++;
    }
    pos += kInicio.size();
  }
  return false;
}

// ---- Construtor ----

Resultado<std::unique_ptr<Construtor>> Construtor::Abrir(const std::string& dir, std::string repo) {
  LimparRestos(dir);
  std::unique_ptr<Construtor> c(new Construtor());
  c->dir_ = dir;
  c->repo_ = std::move(repo);
  c->temp_ = caminho::Juntar(
      dir, fmt::format("{}{}-{}{}", kPrefixoTemporario, ::getpid(), HexAleatorio(8), ruido::kSufixoIndice));
  // O_EXCL: the name is ours alone, whatever other builders do in this folder.
  int fd = ::open(c->temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Falha(caminho::ErroDoSistema("open", c->temp_, errno));
  ::close(fd);
  if (sqlite3_open_v2(c->temp_.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    return Falha(ErroSqlite(c->db_, "abrir índice novo"));
  }
  // A half-written file is never read (it is renamed into place only when done), so
  // the build needs no journal and no syncs until the end.
  auto s = Executar(c->db_,
                    "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
                    "PRAGMA page_size=8192;"
                    "CREATE TABLE meta (chave TEXT PRIMARY KEY, valor TEXT NOT NULL);"
                    "CREATE VIRTUAL TABLE docs USING fts5(nome, conteudo, tokenize='trigram', detail=none);"
                    "BEGIN;");
  if (!s) return Falha("criar índice", s.error());
  if (sqlite3_prepare_v3(c->db_, "INSERT INTO docs (rowid, nome, conteudo) VALUES (?, ?, ?)", -1,
                         SQLITE_PREPARE_PERSISTENT, &c->ins_, nullptr) != SQLITE_OK) {
    return Falha(ErroSqlite(c->db_, "preparar inserção"));
  }
  return c;
}

Construtor::~Construtor() {
  sqlite3_finalize(ins_);
  if (db_) sqlite3_close_v2(db_);
  if (!pronto_ && !temp_.empty()) ::unlink(temp_.c_str());
}

Resultado<bool> Construtor::Adicionar(std::string_view nome, std::string_view conteudo) {
  if (pronto_ || !ins_) return Falha(Erro("índice já finalizado"));
  if (TemChavePrivada(conteudo)) return false;
  // Binary contents are searchable by name only.
  if (conteudo.find('\0') != std::string_view::npos) conteudo = {};
  sqlite3_reset(ins_);
  sqlite3_bind_int64(ins_, 1, documentos_ + 1);
  sqlite3_bind_text(ins_, 2, nome.data(), static_cast<int>(nome.size()), SQLITE_STATIC);
  sqlite3_bind_text(ins_, 3, conteudo.empty() ? "" : conteudo.data(), static_cast<int>(conteudo.size()),
                    SQLITE_STATIC);
  int rc = sqlite3_step(ins_);
  sqlite3_reset(ins_);
  sqlite3_clear_bindings(ins_);
  if (rc != SQLITE_DONE) return Falha(ErroSqlite(db_, "adicionar documento"));
  documentos_++;
  return true;
}

Status Construtor::Finalizar(std::string_view versao) {
  if (pronto_ || !db_) return Falha(Erro("índice já finalizado"));
  sqlite3_finalize(ins_);
  ins_ = nullptr;
  {
    Declaracao d;
    if (sqlite3_prepare_v2(db_, "INSERT INTO meta (chave, valor) VALUES ('versao', ?), ('repo', ?)", -1, &d.st,
                           nullptr) != SQLITE_OK) {
      return Falha(ErroSqlite(db_, "gravar versão"));
    }
    sqlite3_bind_text(d.st, 1, versao.data(), static_cast<int>(versao.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(d.st, 2, repo_.data(), static_cast<int>(repo_.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(d.st) != SQLITE_DONE) return Falha(ErroSqlite(db_, "gravar versão"));
  }
  if (auto s = Executar(db_, "INSERT INTO docs (docs) VALUES ('optimize'); COMMIT;"); !s)
    return Falha("fechar índice", s.error());
  if (sqlite3_close(db_) != SQLITE_OK) return Falha(ErroSqlite(db_, "fechar índice"));
  db_ = nullptr;
  // Durable before it becomes visible: after a crash the live name holds either
  // the old index or a whole new one.
  int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Falha(caminho::ErroDoSistema("open", temp_, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Falha(caminho::ErroDoSistema("fsync", temp_, err));
  std::string destino = caminho::Juntar(dir_, NomeArquivoIndice());
  if (::rename(temp_.c_str(), destino.c_str()) != 0)
    return Falha(caminho::ErroDoSistema("rename", temp_, errno));
  pronto_ = true;
  if (int d = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return {};
}

// ---- Buscador ----

namespace {

// Documents read by the calling thread before a scan goes parallel: a short or common
// pattern reaches its limit within them, and the threads would only cost.
constexpr int64_t kPrimeiroTrecho = 64;
// Documents per task of a parallel scan.
constexpr int64_t kTrechoParalelo = 96;
constexpr const char* kSqlTrecho = "SELECT nome, conteudo FROM docs WHERE rowid >= ? AND rowid <= ? ORDER BY rowid";

Resultado<sqlite3*> AbrirLeitura(const std::string& uri) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    Erro e = ErroSqlite(db, "abrir índice");
    sqlite3_close_v2(db);
    return Falha(e);
  }
  // A scan reads every page: mapped, they are not copied in one read call each. The
  // file is never written or truncated once it has its name, so a mapping is safe.
  (void)Executar(db, "PRAGMA mmap_size=1073741824");
  return db;
}

}  // namespace

struct Buscador::Agulha {
  std::string texto;    // folded
  bool ascii = false;   // the pattern is pure ASCII
  bool emLinhas = false;  // it can match within a line (it holds no line end)
  // For an ASCII pattern, a byte of it that has no case (not a letter): the content
  // is then searched in place for it, without folding a copy. npos when none.
  size_t ancora = std::string::npos;
};

namespace {

size_t ProximaDobrada(std::string_view f, size_t pos, std::string_view agulha) {
  const void* m = memmem(f.data() + pos, f.size() - pos, agulha.data(), agulha.size());
  return m ? static_cast<size_t>(static_cast<const char*>(m) - f.data()) : std::string::npos;
}

// The first place from `pos` where the unfolded text holds the folded ASCII pattern,
// found through the pattern's byte `k`, which has no case.
size_t ProximaPelaAncora(std::string_view f, size_t pos, std::string_view agulha, size_t k) {
  const char ancora = agulha[k];
  for (size_t i = pos + k; i < f.size();) {
    const void* p = memchr(f.data() + i, ancora, f.size() - i);
    if (!p) break;
    const size_t j = static_cast<size_t>(static_cast<const char*>(p) - f.data());
    const size_t ini = j - k;
    if (ini + agulha.size() <= f.size()) {
      size_t x = 0;
      while (x < agulha.size()) {
        unsigned char c = static_cast<unsigned char>(f[ini + x]);
        if (static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0)) != agulha[x]) break;
        x++;
      }
      if (x == agulha.size()) return ini;
    }
    i = j + 1;
  }
  return std::string::npos;
}

// The matches of one document, at most `limite` line matches; the name is tried
// when the content has none. `dobrado` is scratch space.
template <class A>
void AcharNoDocumento(std::string_view nome, std::string_view conteudo, const A& a, int limite,
                      std::string& dobrado, ArquivoAchado& achado) {
  const std::string& agulha = a.texto;
  int total = 0;
  // Pure-ASCII text folds to pure ASCII, so it cannot hold a pattern with other
  // characters (which never fold onto ASCII): most source files skip the fold.
  const bool pode = a.ascii ? conteudo.size() >= agulha.size() : !EhAscii(conteudo);
  if (a.emLinhas && pode) {
    std::string_view f;
    if (a.ascii && a.ancora != std::string::npos) {
      f = conteudo;  // ASCII folding keeps every byte in its place
    } else {
      if (a.ascii) {
        MinusculasAscii(conteudo, dobrado);
      } else {
        dobrado = Dobrar(conteudo);
      }
      f = dobrado;
    }
    // Line ends are ASCII and kept by folding, so the folded text and the
    // original have the same lines: walk both, counting line ends.
    size_t posF = 0, iniF = 0, iniO = 0;
    int linha = 1;
    while (total < limite) {
      size_t achou = a.ancora != std::string::npos ? ProximaPelaAncora(f, posF, agulha, a.ancora)
                                                   : ProximaDobrada(f, posF, agulha);
      if (achou == std::string::npos) break;
      // advance both cursors to the line holding the match
      for (;;) {
        size_t nl = f.find('\n', iniF);
        if (nl == std::string_view::npos || nl >= achou) break;
        iniF = nl + 1;
        size_t nlO = conteudo.find('\n', iniO);
        iniO = nlO == std::string_view::npos ? conteudo.size() : nlO + 1;
        linha++;
      }
      size_t fimO = conteudo.find('\n', iniO);
      if (fimO == std::string_view::npos) fimO = conteudo.size();
      achado.Linhas.push_back({linha, std::string(conteudo.substr(iniO, fimO - iniO))});
      total++;
      size_t fimF = f.find('\n', achou);
      if (fimF == std::string_view::npos) break;
      posF = fimF + 1;
    }
  }
  if (achado.Linhas.empty()) {
    std::string n;
    if (a.ascii) {
      MinusculasAscii(nome, n);
    } else {
      n = Dobrar(nome);
    }
    if (n.find(agulha) != std::string::npos) achado.Linhas.push_back({0, std::string(nome)});
  }
  if (!achado.Linhas.empty()) achado.Nome = std::string(nome);
}

// Steps a prepared statement over documents, appending their matches until `limite`
// line matches in all; returns how many were added.
template <class A>
Resultado<int> AcharNasLinhas(const Contexto& ctx, sqlite3* db, sqlite3_stmt* st, const A& a, int limite,
                              std::vector<ArquivoAchado>& saida) {
  int total = 0;
  std::string dobrado;
  while (total < limite) {
    if (auto e = ctx.Err()) return Falha(*e);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Falha(ErroSqlite(db, "consulta"));
    ArquivoAchado achado;
    AcharNoDocumento(Coluna(st, 0), Coluna(st, 1), a, limite - total, dobrado, achado);
    if (achado.Linhas.empty()) continue;
    total += static_cast<int>(achado.Linhas.size());
    saida.push_back(std::move(achado));
  }
  return total;
}

}  // namespace

Resultado<std::unique_ptr<Buscador>> Buscador::Abrir(const std::string& dir) {
  std::string p = caminho::Juntar(dir, NomeArquivoIndice());
  auto info = caminho::Stat(p);
  if (!info) return Falha(info.error());
  std::unique_ptr<Buscador> b(new Buscador());
  // immutable: an index file is never changed once it has its name (a new build
  // replaces it by rename), so no locks or journal checks are needed; the open
  // descriptor keeps reading this build even after a later rename.
  b->uri_ = UriArquivo(p) + "?mode=ro&immutable=1";
  auto db = AbrirLeitura(b->uri_);
  if (!db) return Falha(db.error());
  b->db_ = *db;
  {
    Declaracao d;
    if (sqlite3_prepare_v2(b->db_, "SELECT valor FROM meta WHERE chave = 'versao'", -1, &d.st, nullptr) !=
        SQLITE_OK) {
      return Falha(ErroSqlite(b->db_, "ler índice"));
    }
    int rc = sqlite3_step(d.st);
    if (rc == SQLITE_ROW) {
      b->versao_ = std::string(Coluna(d.st, 0));
    } else if (rc != SQLITE_DONE) {
      return Falha(ErroSqlite(b->db_, "ler índice"));
    }
  }
  Declaracao d;
  if (sqlite3_prepare_v2(b->db_, "SELECT rowid FROM docs ORDER BY rowid DESC LIMIT 1", -1, &d.st, nullptr) !=
      SQLITE_OK) {
    return Falha(ErroSqlite(b->db_, "ler índice"));
  }
  int rc = sqlite3_step(d.st);
  if (rc == SQLITE_ROW) {
    b->ultimo_ = sqlite3_column_int64(d.st, 0);
  } else if (rc != SQLITE_DONE) {
    return Falha(ErroSqlite(b->db_, "ler índice"));
  }
  return b;
}

Buscador::~Buscador() {
  for (sqlite3* db : livres_) sqlite3_close_v2(db);
  if (db_) sqlite3_close_v2(db_);
}

Resultado<sqlite3*> Buscador::Conexao() const {
  {
    Trava lk(mu_);
    if (!livres_.empty()) {
      sqlite3* db = livres_.back();
      livres_.pop_back();
      return db;
    }
  }
  return AbrirLeitura(uri_);
}

void Buscador::Devolver(sqlite3* db) const {
  Trava lk(mu_);
  livres_.push_back(db);
}

Resultado<std::vector<ArquivoAchado>> Buscador::Buscar(const Contexto& ctx, std::string_view padrao, int limite,
                                                       int threads) const {
  std::vector<ArquivoAchado> saida;
  if (padrao.empty() || limite <= 0) return saida;
  Agulha a;
  a.ascii = EhAscii(padrao);
  a.texto = Dobrar(padrao);
  // A line never holds a line end, so such a pattern can only match a name.
  a.emLinhas = a.texto.find('\n') == std::string::npos;
  if (a.ascii) {
    for (size_t i = 0; i < a.texto.size(); i++) {
      char c = a.texto[i];
      if (c >= 'a' && c <= 'z') continue;
      // a space or a line's first tab is a poor anchor: every line holds some
      if (a.ancora == std::string::npos || a.texto[a.ancora] == ' ' || a.texto[a.ancora] == '\t') a.ancora = i;
    }
  }
  const std::string consulta = ConsultaTrigramas(a.texto);
  if (consulta.empty()) return Varrer(ctx, a, limite, threads);

  Declaracao d;
  if (sqlite3_prepare_v2(db_, "SELECT nome, conteudo FROM docs WHERE docs MATCH ? ORDER BY rowid", -1, &d.st,
                         nullptr) != SQLITE_OK)
    return Falha(ErroSqlite(db_, "consulta"));
  sqlite3_bind_text(d.st, 1, consulta.data(), static_cast<int>(consulta.size()), SQLITE_STATIC);
  if (auto r = AcharNasLinhas(ctx, db_, d.st, a, limite, saida); !r) return Falha(r.error());
  return saida;
}

Resultado<std::vector<ArquivoAchado>> Buscador::Varrer(const Contexto& ctx, const Agulha& a, int limite,
                                                       int threads) const {
  std::vector<ArquivoAchado> saida;
  auto trecho = [&](sqlite3* db, sqlite3_stmt* st, int64_t de, int64_t ate,
                    std::vector<ArquivoAchado>& achados) -> Resultado<int> {
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, de);
    sqlite3_bind_int64(st, 2, ate);
    return AcharNasLinhas(ctx, db, st, a, limite, achados);
  };
  int total = 0;
  {
    Declaracao d;
    if (sqlite3_prepare_v2(db_, kSqlTrecho, -1, &d.st, nullptr) != SQLITE_OK)
      return Falha(ErroSqlite(db_, "consulta"));
    auto r = trecho(db_, d.st, 1, kPrimeiroTrecho, saida);
    if (!r) return Falha(r.error());
    total = *r;
  }
  if (total >= limite || ultimo_ <= kPrimeiroTrecho) return saida;

  // The rest in tasks of consecutive documents. Each task keeps at most `limite`
  // matches of its own; put together in document order and cut at the limit, they
  // are what one ordered reading finds. Once the tasks done in order hold the
  // limit, no later task starts.
  if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const int64_t n = (ultimo_ - kPrimeiroTrecho + kTrechoParalelo - 1) / kTrechoParalelo;
  struct Tarefa {
    std::vector<ArquivoAchado> achados;
    int total = 0;
    bool feita = false;
  };
  std::vector<Tarefa> tarefas(static_cast<size_t>(n));
  Mutex mu;
  std::atomic<int64_t> proxima{0};
  std::atomic<bool> parar{false};
  int64_t feitasEmOrdem = 0;
  int somaEmOrdem = total;
  std::optional<Erro> erro;
  auto trabalhar = [&] {
    auto db = Conexao();
    if (!db) {
      Trava lk(mu);
      if (!erro) erro = db.error();
      parar = true;
      return;
    }
    Declaracao d;
    if (sqlite3_prepare_v2(*db, kSqlTrecho, -1, &d.st, nullptr) != SQLITE_OK) {
      Trava lk(mu);
      if (!erro) erro = ErroSqlite(*db, "consulta");
      parar = true;
    }
    while (!parar) {
      int64_t i = proxima++;
      if (i >= n) break;
      int64_t de = kPrimeiroTrecho + 1 + i * kTrechoParalelo;
      std::vector<ArquivoAchado> achados;
      auto r = trecho(*db, d.st, de, de + kTrechoParalelo - 1, achados);
      Trava lk(mu);
      if (!r) {
        if (!erro) erro = r.error();
        parar = true;
        break;
      }
      auto& t = tarefas[static_cast<size_t>(i)];
      t.achados = std::move(achados);
      t.total = *r;
      t.feita = true;
      while (feitasEmOrdem < n && tarefas[static_cast<size_t>(feitasEmOrdem)].feita)
        somaEmOrdem += tarefas[static_cast<size_t>(feitasEmOrdem++)].total;
      if (somaEmOrdem >= limite) parar = true;
    }
    sqlite3_finalize(d.st);
    d.st = nullptr;
    Devolver(*db);
  };
  const int extras = static_cast<int>(std::min<int64_t>(threads, n)) - 1;
  std::vector<std::thread> ts;
  for (int k = 0; k < extras; k++) ts.emplace_back(trabalhar);
  trabalhar();
  for (auto& t : ts) t.join();
  if (erro) return Falha(*erro);

  for (auto& t : tarefas) {
    if (total >= limite || !t.feita) break;
    for (auto& achado : t.achados) {
      if (total >= limite) break;
      int resta = limite - total;
      if (static_cast<int>(achado.Linhas.size()) > resta) achado.Linhas.resize(static_cast<size_t>(resta));
      total += static_cast<int>(achado.Linhas.size());
      saida.push_back(std::move(achado));
    }
  }
  return saida;
}

}  // namespace zelva::busca
