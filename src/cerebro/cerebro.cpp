/*
 * Owns the brain's tables: it creates them and their later columns at startup and stores each
 * on/off switch as a row of cerebro_config. It also records block, breaker, insistence, loop-cut
 * and injection events, which MetricasCerebro later sums. Store reads every switch straight from
 * the database on each call, so a change made by Ligar or Desligar is seen at once by the *Ativo
 * checks. Its collaborators sit in atomically swapped shared pointers that can be replaced while
 * in use. Memory and the loop watcher fall back to the process-wide instances when empty.
 */
#include "cerebro/cerebro.h"

#include "atlas/atlas.h"
#include "plataforma/caminho.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// The strftime('%s','now') defaults apply only when an insert omits the timestamp; the inserts in
// this file pass tempo::AgoraUnix explicitly.
constexpr std::string_view kScript = R"SQL(
CREATE TABLE IF NOT EXISTS cerebro_config (
  chave TEXT NOT NULL PRIMARY KEY,
  valor TEXT NOT NULL,
  atualizado_em INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE TABLE IF NOT EXISTS bancada_execucoes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tarefa TEXT NOT NULL,
  cerebro TEXT NOT NULL,
  sessao TEXT NOT NULL DEFAULT '',
  cwd TEXT NOT NULL DEFAULT '/var/lib/zelvanor2/bancada',
  status TEXT NOT NULL DEFAULT 'pendente',
  tokens_entrada INTEGER NOT NULL DEFAULT 0,
  tokens_saida INTEGER NOT NULL DEFAULT 0,
  cache_lido INTEGER NOT NULL DEFAULT 0,
  voltas INTEGER NOT NULL DEFAULT 0,
  chamadas_tool INTEGER NOT NULL DEFAULT 0,
  relido INTEGER NOT NULL DEFAULT 0,
  barradas INTEGER NOT NULL DEFAULT 0,
  insistencias INTEGER NOT NULL DEFAULT 0,
  bytes_lidos INTEGER NOT NULL DEFAULT 0,
  tempo_s INTEGER NOT NULL DEFAULT 0,
  primeiro_ts INTEGER NOT NULL DEFAULT 0,
  ultimo_ts INTEGER NOT NULL DEFAULT 0,
  criado_em INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_bancada_exec_sessao ON bancada_execucoes(sessao);
CREATE INDEX IF NOT EXISTS idx_bancada_exec_status ON bancada_execucoes(status);
CREATE TABLE IF NOT EXISTS cerebro_bloqueios (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sessao TEXT NOT NULL DEFAULT '',
  tipo TEXT NOT NULL,
  caminho TEXT NOT NULL DEFAULT '',
  faixa TEXT NOT NULL DEFAULT '',
  bytes INTEGER NOT NULL DEFAULT 0,
  tokens INTEGER NOT NULL DEFAULT 0,
  ts INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_cerebro_bloqueios_tipo ON cerebro_bloqueios(tipo, ts);
CREATE INDEX IF NOT EXISTS idx_cerebro_bloqueios_sessao ON cerebro_bloqueios(sessao, ts);
CREATE TABLE IF NOT EXISTS cerebro_injecoes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sessao TEXT NOT NULL DEFAULT '',
  tipo TEXT NOT NULL DEFAULT 'mapa',
  chars INTEGER NOT NULL DEFAULT 0,
  ts INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_cerebro_injecoes_sessao ON cerebro_injecoes(sessao, ts);
)SQL";

// barradas and insistencias already exist in tables created by kScript, so on a fresh database
// those two statements fail and only estado, disjuntor and acertou are added here; corrigirT2
// writes acertou, so it must run after this list.
constexpr std::string_view kColunas[] = {
    "ALTER TABLE bancada_execucoes ADD COLUMN barradas INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE bancada_execucoes ADD COLUMN insistencias INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE bancada_execucoes ADD COLUMN estado INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE bancada_execucoes ADD COLUMN disjuntor INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE bancada_execucoes ADD COLUMN acertou TEXT NOT NULL DEFAULT ''",
};

// Older bench rows of task T2 could not be judged: mark them once. The count, the
// update and the marker go in one write transaction, so a failed marker undoes the
// update (it runs again next time) and a failed count skips the fix instead of
// overwriting verdicts given since.
void corrigirT2(db::Pool& db, const Contexto& ctx) {
  auto tx = db.Escrever(ctx);
  if (!tx) return;
  // Starts at -1 so that a count that returned no row also counts as not zero and skips the fix.
  int64_t n = -1;
  auto c = tx->Consultar(ctx, "SELECT COUNT(*) FROM cerebro_config WHERE chave = ?", {kMarcadorT2},
                         [&](const db::Stmt& l) { n = l.Int64(0); });
  if (!c || n != 0) return;
  // Overwrites the verdict of every T2 row; only the marker row keeps this from running a second
  // time.
  if (!tx->Exec(ctx, "UPDATE bancada_execucoes SET acertou = 'não avaliado' WHERE tarefa = 'T2'")) return;
  if (!tx->Exec(ctx, "INSERT INTO cerebro_config (chave, valor, atualizado_em) VALUES (?, '1', ?)",
                {kMarcadorT2, tempo::AgoraUnix()})) {
    return;
  }
  (void)tx->Confirmar();
}

// Lowercases and then trims, so " RAM " and "ram" name the same piece.
std::string normalizarNome(std::string_view nome) {
  return std::string(texto::AparaEspacos(texto::Minusculas(nome)));
}

// Exact-match linear search over kPecas; callers pass the normalized name, so a piece is found
// only if its name in kPecas is already lowercase and trimmed.
const Peca* acharPeca(std::string_view nome) {
  for (const auto& p : kPecas) {
    if (p.nome == nome) return &p;
  }
  return nullptr;
}

std::string juntarPecas(const std::vector<std::string>& ps) { return texto::Juntar(ps, ", "); }

}  // namespace

// Adicionar returns the object, so the calls chain; the keys are the snake_case names the metrics
// are exposed under.
jsongo::Valor ParaValor(const MetricasCerebro& m) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("barradas", m.Barradas)
      .Adicionar("tokens_evitados", m.TokensEvitados)
      .Adicionar("insistencias", m.Insistencias)
      .Adicionar("disjuntores", m.Disjuntores)
      .Adicionar("injecoes", m.Injecoes)
      .Adicionar("chars_injetados", m.CharsInjetados)
      .Adicionar("media_chars", m.MediaChars);
  return o;
}

// Fails only on a null db or a failed base script; the column additions and the T2 fix swallow
// their own errors, so startup goes on with whatever they managed.
Resultado<std::shared_ptr<Store>> Novo(std::shared_ptr<db::Pool> db) {
  if (!db) return Falha("cerebro: db obrigatório");
  Contexto ctx = Contexto::Fundo();
  if (auto s = db->Script(ctx, kScript); !s) return Falha("cerebro: criar tabelas", s.error());
  // Tables made by earlier layouts gain the later columns; an existing column fails
  // its statement, which is the expected case.
  for (auto sql : kColunas) (void)db->Exec(ctx, sql);
  corrigirT2(*db, ctx);
  return std::make_shared<Store>(std::move(db), ObterRAMGlobal(), ObterVigiaLoopsGlobal());
}

Store::Store(std::shared_ptr<db::Pool> db, std::shared_ptr<cerebro::RAM> ram,
             std::shared_ptr<VigiaLoops> vigia)
    : db_(std::move(db)) {
  ram_.store(std::move(ram));
  vigia_.store(std::move(vigia));
}

// ---- wiring ----

void Store::DefinirAtlas(std::shared_ptr<atlas::Atlas> at) {
  at_.store(std::move(at));
}

void Store::DefinirStoreProjetos(std::shared_ptr<projeto::Store> reg) {
  storeProj_.store(std::move(reg));
}

void Store::DefinirVigia(std::shared_ptr<VigiaLoops> v) {
  vigia_.store(std::move(v));
}

void Store::DefinirRAM(std::shared_ptr<cerebro::RAM> r) {
  ram_.store(std::move(r));
}

void Store::DefinirFonteAtlas(FonteAtlas f) {
  // An empty function is stored as null, so BancoAtlas can tell having no source apart from a
  // source that found nothing.
  fonteAtlas_.store(f ? std::make_shared<const FonteAtlas>(std::move(f)) : nullptr);
}

std::shared_ptr<cerebro::RAM> Store::RAM() const {
  auto r = ram_.load();
  // A holder that was never set, or was set to null, is filled with the global memory on first
  // read and kept for later reads.
  if (!r) {
    r = ObterRAMGlobal();
    ram_.store(r);
  }
  return r;
}

std::shared_ptr<VigiaLoops> Store::Vigia() const {
  auto v = vigia_.load();
  if (!v) {
    v = ObterVigiaLoopsGlobal();
    vigia_.store(v);
  }
  return v;
}

std::shared_ptr<projeto::Store> Store::StoreProjetos() const { return storeProj_.load(); }

std::shared_ptr<atlas::Atlas> Store::Atlas() const { return at_.load(); }

// The path is trimmed and cleaned before any comparison. The source function wins when it returns
// an atlas; otherwise the current atlas serves only if its own cleaned root equals the path. The
// brain's own database is returned only when neither a source nor an atlas is set at all. With a
// source that returns nothing and no matching atlas, the result is null.
std::shared_ptr<db::Pool> Store::BancoAtlas(std::string_view raiz) const {
  auto fonte = fonteAtlas_.load();
  auto at = at_.load();
  std::string limpa = caminho::Limpar(texto::AparaEspacos(raiz));
  if (fonte && *fonte) {
    if (auto a = (*fonte)(limpa)) return a->pool();
  }
  if (at && caminho::Limpar(at->Raiz()) == limpa) return at->pool();
  if (!fonte && !at) return db_;
  return nullptr;
}

// ---- switches ----

Resultado<std::optional<std::string>> Store::lerChave(const Contexto& ctx,
                                                              std::string_view chave) {
  // Stays empty when no row matches, which callers read as not set; the value is trimmed and
  // lowercased, so " Ligado " counts as ligado.
  std::optional<std::string> v;
  auto s = db_->Consultar(ctx, "SELECT valor FROM cerebro_config WHERE chave = ?", {chave},
                          [&](const db::Stmt& l) {
                            v = texto::Minusculas(texto::AparaEspacos(l.TextoView(0)));
                          });
  if (!s) return Falha(s.error());
  return v;
}

// Stops at the first key that is missing, unreadable or anything but ligado; an empty list returns
// true.
bool Store::todasLigadas(const Contexto& ctx, std::initializer_list<std::string_view> chaves) {
  for (auto k : chaves) {
    auto v = lerChave(ctx, k);
    if (!v || !*v || **v != "ligado") return false;
  }
  return true;
}

bool Store::RAMAtiva(const Contexto& ctx) {
  if (!todasLigadas(ctx, {"peca_ram"})) return false;
  // The master switch only turns the memory off when it plainly says so.
  auto v = lerChave(ctx, kInterruptor);
  // A missing master row or a failed read leaves memory on: peca_ram set to ligado with no master
  // row gives true, while RelidoAtivo needs the master to read ligado.
  return !(v && *v && **v == "desligado");
}

bool Store::RelidoAtivo(const Contexto& ctx) {
  return todasLigadas(ctx, {kInterruptor, "peca_ram", "peca_relido"});
}

bool Store::EstadoAtivo(const Contexto& ctx) {
  return todasLigadas(ctx, {kInterruptor, "peca_estado"});
}

bool Store::SubagentesAtivo(const Contexto& ctx) {
  return todasLigadas(ctx, {kInterruptor, "peca_subagentes"});
}

bool Store::LoopsAtivo(const Contexto& ctx) {
  return todasLigadas(ctx, {kInterruptor, "peca_loops"});
}

bool Store::PaginacaoAtiva(const Contexto& ctx) {
  return todasLigadas(ctx, {kInterruptor, "peca_paginacao"});
}

bool Store::VerificarAtivo(const Contexto& ctx) {
  return todasLigadas(ctx, {kInterruptor, "peca_verificar"});
}

// Either the verifier or the state piece is enough, and each is still behind the master switch.
bool Store::AutoTesteAtivo(const Contexto& ctx) { return VerificarAtivo(ctx) || EstadoAtivo(ctx); }

// Unlike todasLigadas, a failed read is passed up as an error instead of counting as off; a
// missing row gives false.
Resultado<bool> Store::Ativo(const Contexto& ctx) {
  auto v = lerChave(ctx, kInterruptor);
  if (!v) return Falha(v.error());
  return *v && **v == "ligado";
}

// ---- pieces and commands ----

std::vector<std::string> Store::listarPecasLigadas(const Contexto& ctx) {
  std::vector<std::string> r;
  for (const auto& p : kPecas) {
    // Runs one query per piece, in kPecas order; the master switch is not consulted, so pieces can
    // read as on while the brain is off.
    if (todasLigadas(ctx, {p.chave})) r.emplace_back(p.nome);
  }
  return r;
}

std::string Store::PecasLigadasTexto(const Contexto& ctx) {
  auto ps = listarPecasLigadas(ctx);
  return ps.empty() ? std::string("peças: nenhuma") : "peças: " + juntarPecas(ps);
}

// An upsert on the key that refreshes atualizado_em each time, so repeated calls keep exactly one
// row per key.
Status Store::gravarChave(const Contexto& ctx, std::string_view chave, std::string_view valor) {
  auto r = db_->Exec(ctx,
                     "INSERT INTO cerebro_config (chave, valor, atualizado_em) VALUES (?, ?, ?) "
                     "ON CONFLICT(chave) DO UPDATE SET valor = excluded.valor, "
                     "atualizado_em = excluded.atualizado_em",
                     {chave, valor, tempo::AgoraUnix()});
  if (!r) return Falha(r.error());
  return {};
}

namespace {
std::string desconhecida(const std::string& n) {
  return "cérebro: nenhuma peça disponível nesta fase (peça " + texto::Quote(n) + " ignorada)";
}
}  // namespace

Resultado<std::string> Store::Ligar(const Contexto& ctx, std::string_view nome) {
  // An empty or all-blank name addresses the master switch; the reply then lists the pieces
  // currently on.
  std::string n = normalizarNome(nome);
  if (n.empty()) {
    if (auto s = gravarChave(ctx, kInterruptor, "ligado"); !s) {
      return Falha("ligar cérebro", s.error());
    }
    auto ps = listarPecasLigadas(ctx);
    return ps.empty() ? std::string("cérebro ligado (nenhuma peça)")
                      : "cérebro ligado (peças: " + juntarPecas(ps) + ")";
  }
  const Peca* p = acharPeca(n);
  // An unknown piece yields a successful result carrying the warning text, and nothing is written.
  if (!p) return desconhecida(n);
  if (auto s = gravarChave(ctx, p->chave, "ligado"); !s) {
    return Falha("ligar peça " + n, s.error());
  }
  return "peça " + n + " ligada";
}

Resultado<std::string> Store::Desligar(const Contexto& ctx, std::string_view nome) {
  std::string n = normalizarNome(nome);
  // Turning the master off leaves each piece's own row unchanged, which is why the reply can still
  // list pieces as on.
  if (n.empty()) {
    if (auto s = gravarChave(ctx, kInterruptor, "desligado"); !s) {
      return Falha("desligar cérebro", s.error());
    }
    auto ps = listarPecasLigadas(ctx);
    return ps.empty() ? std::string("cérebro desligado (nenhuma peça)")
                      : "cérebro desligado (peças: " + juntarPecas(ps) + ")";
  }
  const Peca* p = acharPeca(n);
  if (!p) return desconhecida(n);
  if (auto s = gravarChave(ctx, p->chave, "desligado"); !s) {
    return Falha("desligar peça " + n, s.error());
  }
  return "peça " + n + " desligada";
}

std::string Store::Status(const Contexto& ctx, std::string_view nome) {
  std::string n = normalizarNome(nome);
  if (n.empty()) {
    // The master shows as on only when it reads ligado, so a missing row is reported here as off.
    bool ligado = todasLigadas(ctx, {kInterruptor});
    auto ps = listarPecasLigadas(ctx);
    std::string lista = ps.empty() ? std::string("nenhuma peça") : "peças: " + juntarPecas(ps);
    return (ligado ? "cérebro ligado (" : "cérebro desligado (") + lista + ")";
  }
  const Peca* p = acharPeca(n);
  // An unknown piece gets a fixed reply without any database read.
  if (!p) return "cérebro desligado (nenhuma peça) [peça " + n + " inexistente nesta fase]";
  bool ligado = todasLigadas(ctx, {p->chave});
  return "peça " + n + (ligado ? " ligada" : " desligada");
}

// ---- event rows ----

Status Store::inserirBloqueio(const Contexto& ctx, std::string_view sessao, std::string_view tipo,
                                       std::string_view caminho, std::string_view faixa, int64_t bytes,
                                       int64_t tokens) {
  // All event kinds share cerebro_bloqueios and are told apart by tipo; ts comes from the process
  // clock rather than the table default.
  auto r = db_->Exec(ctx,
                     "INSERT INTO cerebro_bloqueios (sessao, tipo, caminho, faixa, bytes, tokens, ts) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {sessao, tipo, caminho, faixa, bytes, tokens, tempo::AgoraUnix()});
  if (!r) return Falha(r.error());
  return {};
}

Status Store::RegistrarBloqueio(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                                std::string_view faixa, int64_t bytes) {
  // Tokens avoided are estimated as a quarter of the bytes with integer division: 10 bytes give 2.
  return inserirBloqueio(ctx, sessao, "bloqueio", caminho, faixa, bytes, bytes / 4);
}

Status Store::RegistrarDisjuntor(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                                 std::string_view faixa) {
  return inserirBloqueio(ctx, sessao, "disjuntor", caminho, faixa, 0, 0);
}

Status Store::RegistrarInsistencia(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                                   std::string_view faixa) {
  return inserirBloqueio(ctx, sessao, "insistencia", caminho, faixa, 0, 0);
}

Status Store::RegistrarLoopCortado(const Contexto& ctx, std::string_view sessao, std::string_view padrao,
                                   std::string_view detalhe) {
  // The loop pattern and its detail are stored in the caminho and faixa columns.
  return inserirBloqueio(ctx, sessao, "loop_cortado", padrao, detalhe, 0, 0);
}

Status Store::RegistrarInjecao(const Contexto& ctx, std::string_view sessao, std::string_view tipo,
                               int64_t chars) {
  auto r = db_->Exec(ctx, "INSERT INTO cerebro_injecoes (sessao, tipo, chars, ts) VALUES (?, ?, ?, ?)",
                     {sessao, tipo, chars, tempo::AgoraUnix()});
  if (!r) return Falha(r.error());
  return {};
}

int64_t Store::ContarLoopsCortados(const Contexto& ctx, std::string_view sessao) {
  int64_t n = 0;
  auto s = db_->Consultar(ctx, "SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = 'loop_cortado' AND sessao = ?",
                          {sessao}, [&](const db::Stmt& r) { n = r.Int64(0); });
  // A failed query reads as zero, the same as no loops cut.
  return s ? n : 0;
}

cerebro::MetricasCerebro Store::MetricasCerebro(const Contexto& ctx) {
  cerebro::MetricasCerebro m;
  // par copies into the fields only when its query succeeds, so a failed query leaves that metric
  // at its default instead of partly filled.
  auto par = [&](std::string_view sql, int64_t& a, int64_t* b) {
    int64_t x = 0, y = 0;
    auto s = db_->Consultar(ctx, sql, {}, [&](const db::Stmt& r) {
      x = r.Int64(0);
      if (b) y = r.Int64(1);
    });
    if (!s) return;
    a = x;
    if (b) *b = y;
  };
  par("SELECT COUNT(*), COALESCE(SUM(tokens), 0) FROM cerebro_bloqueios WHERE tipo = 'bloqueio'", m.Barradas,
      &m.TokensEvitados);
  par("SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = 'disjuntor'", m.Disjuntores, nullptr);
  par("SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = 'insistencia'", m.Insistencias, nullptr);
  par("SELECT COUNT(*), COALESCE(SUM(chars), 0) FROM cerebro_injecoes", m.Injecoes, &m.CharsInjetados);
  // With no insistence rows but some breaker rows, the breaker count stands in for insistences.
  if (m.Insistencias == 0 && m.Disjuntores > 0) m.Insistencias = m.Disjuntores;
  // An integer average guarded against zero: 3 injections of 1000 chars in total give 333.
  if (m.Injecoes > 0) m.MediaChars = m.CharsInjetados / m.Injecoes;
  return m;
}

}  // namespace zelva::cerebro
