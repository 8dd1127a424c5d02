#include "observador/observador.h"

#include <algorithm>

#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::observador {

namespace {

constexpr std::string_view kCriar = R"(
CREATE TABLE IF NOT EXISTS observador_eventos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  projeto TEXT NOT NULL DEFAULT '',
  cli TEXT NOT NULL DEFAULT '',
  sessao TEXT NOT NULL DEFAULT '',
  agente TEXT NOT NULL DEFAULT '',
  tipo TEXT NOT NULL CHECK (tipo IN ('relato', 'leitura', 'edicao', 'comando', 'tool', 'afirmacao', 'busca')),
  item TEXT NOT NULL DEFAULT '',
  estado TEXT NOT NULL DEFAULT '',
  decisao TEXT NOT NULL DEFAULT '',
  prova TEXT NOT NULL DEFAULT '',
  arquivo TEXT NOT NULL DEFAULT '',
  linhas INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  hash TEXT NOT NULL DEFAULT '',
  comando TEXT NOT NULL DEFAULT '',
  codigo_saida INTEGER NOT NULL DEFAULT 0,
  tokens INTEGER NOT NULL DEFAULT 0,
  relido INTEGER NOT NULL DEFAULT 0,
  faixa_linhas TEXT NOT NULL DEFAULT '',
  duracao_ms INTEGER NOT NULL DEFAULT 0,
  turno TEXT NOT NULL DEFAULT '',
  cwd TEXT NOT NULL DEFAULT '',
  ts INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_observador_eventos_proj_ts ON observador_eventos(projeto, ts);
CREATE INDEX IF NOT EXISTS idx_observador_eventos_sessao ON observador_eventos(sessao, ts);
CREATE INDEX IF NOT EXISTS idx_observador_eventos_tipo ON observador_eventos(tipo, ts);
CREATE INDEX IF NOT EXISTS idx_observador_eventos_releitura ON observador_eventos(sessao, arquivo, hash);
)";

// The re-read count runs inside the write transaction of every stored read: without the
// last index it walks every read of the database (80,000 rows of 100,000 take 18 ms,
// holding the write lock); with it, the few rows of that session, file and hash.

// Columns an older table lacks; the error of an existing column is expected.
constexpr std::string_view kColunasNovas[] = {
    "ALTER TABLE observador_eventos ADD COLUMN relido INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE observador_eventos ADD COLUMN faixa_linhas TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE observador_eventos ADD COLUMN duracao_ms INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE observador_eventos ADD COLUMN turno TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE observador_eventos ADD COLUMN cwd TEXT NOT NULL DEFAULT ''",
};

// The SQL form of "a state that has not failed" (the stored value lower-cased, not trimmed).
#define ZELVA_ESTADO_OK \
  "LOWER(estado) NOT IN ('pre', 'error', 'failed') AND LOWER(estado) NOT LIKE 'err%'"

constexpr std::string_view kContarRelidos =
    "SELECT COUNT(*) FROM observador_eventos WHERE tipo = 'leitura' AND sessao = ?1 AND arquivo = ?2"
    " AND (faixa_linhas = ?3 OR linhas = ?4) AND hash = ?5 AND hash <> '' AND " ZELVA_ESTADO_OK;

constexpr std::string_view kInserir =
    "INSERT INTO observador_eventos (projeto, cli, sessao, agente, tipo, item, estado, decisao,"
    " prova, arquivo, linhas, bytes, hash, comando, codigo_saida, tokens, relido, faixa_linhas,"
    " duracao_ms, turno, cwd, ts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

#define ZELVA_JANELA "ts >= ?1 AND (?2 = 0 OR ts < ?2)"

int64_t SomaOuZero(db::Pool& p, const Contexto& ctx, std::string_view sql, int64_t desde,
                   int64_t ate) {
  int64_t v = 0;
  auto s = p.Consultar(ctx, sql, {desde, ate}, [&](const db::Stmt& l) { v = l.Int64(0); });
  return s ? v : 0;
}

}  // namespace

Resultado<std::shared_ptr<Observador>> Observador::Novo(std::shared_ptr<db::Pool> db,
                                                        const Contexto& ctx) {
  if (!db) return Falha("observador: db obrigatório");
  if (auto s = db->Script(ctx, kCriar); !s) return Falha("observador criar tabela", s.error());
  for (auto sql : kColunasNovas) (void)db->Exec(ctx, sql);
  return std::shared_ptr<Observador>(new Observador(std::move(db)));
}

void Observador::DefinirCallbackGravar(CallbackGravar cb) {
  auto novo = cb ? std::make_shared<const CallbackGravar>(std::move(cb)) : nullptr;
  Trava lk(muCallback_);
  aoGravar_ = std::move(novo);
}

std::shared_ptr<const Observador::CallbackGravar> Observador::Callback() const {
  Trava lk(muCallback_);
  return aoGravar_;
}

Status Observador::GravarEvento(const Contexto& ctx, Evento ev) {
  if (ev.Tipo.empty()) return Falha("observador: tipo obrigatório");
  if (!TipoValido(ev.Tipo)) return Falha("observador: tipo inválido " + texto::Quote(ev.Tipo));

  ev.Decisao = texto::CortarRunasSemMarca(ev.Decisao, kMaxDecisao);
  ev.Prova = texto::CortarRunasSemMarca(ev.Prova, kMaxProva);
  ev.Comando = texto::CortarRunasSemMarca(ev.Comando, kMaxComando);
  if (ev.Comando.empty() && !ev.Prova.empty()) {
    ev.Comando = texto::CortarRunasSemMarca(ev.Prova, kMaxComando);
  }
  if (ev.TS == 0) ev.TS = tempo::AgoraUnix();
  if (ev.Tokens == 0 && ev.Bytes > 0) ev.Tokens = ev.Bytes / 4;

  // The transaction, and with it a pooled connection, ends before the callback runs:
  // the brain and the board borrow connections of this same pool.
  if (auto s = Inserir(ctx, ev); !s) return s;

  // The store has succeeded: what the brain or the board do with the event is theirs.
  if (auto cb = Callback()) {
    try {
      (*cb)(ev);
    } catch (...) {
    }
  }
  return {};
}

Status Observador::Inserir(const Contexto& ctx, Evento& ev) {
  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());

  if (ev.Tipo == kLeitura && !ev.Arquivo.empty() && !ev.Hash.empty() && !EstadoFalhou(ev.Estado)) {
    // The key serves this query only: the stored range stays as received.
    std::string chave = ev.FaixaLinhas;
    if (chave.empty() && ev.Linhas > 0) chave = "1-" + std::to_string(ev.Linhas);
    int64_t anteriores = 0;
    auto s = tx->Consultar(ctx, kContarRelidos, {ev.Sessao, ev.Arquivo, chave, ev.Linhas, ev.Hash},
                           [&](const db::Stmt& l) { anteriores = l.Int64(0); });
    // A failing count marks nothing; the event is still stored.
    if (s && anteriores > 0) ev.Relido = 1;
  }

  auto r = tx->Exec(ctx, kInserir,
                    {ev.Projeto, ev.CLI, ev.Sessao, ev.Agente, ev.Tipo, ev.Item, ev.Estado, ev.Decisao,
                     ev.Prova, ev.Arquivo, ev.Linhas, ev.Bytes, ev.Hash, ev.Comando, ev.CodigoSaida,
                     ev.Tokens, ev.Relido, ev.FaixaLinhas, ev.DuracaoMS, ev.Turno, ev.Cwd, ev.TS});
  if (!r) return Falha(r.error());
  return tx->Confirmar();
}

TotaisEventosHoje Observador::TotaisIntervalo(const Contexto& ctx, int64_t desde, int64_t ate) {
  auto& p = *db_;
  TotaisEventosHoje t;
  t.LidoTokens = SomaOuZero(p, ctx,
                            "SELECT COALESCE(SUM(tokens), 0) FROM observador_eventos WHERE " ZELVA_JANELA
                            " AND tipo = 'leitura' AND relido = 0 AND " ZELVA_ESTADO_OK,
                            desde, ate);
  t.RelidoTokens = SomaOuZero(p, ctx,
                              "SELECT COALESCE(SUM(tokens), 0) FROM observador_eventos WHERE " ZELVA_JANELA
                              " AND tipo = 'leitura' AND relido = 1 AND " ZELVA_ESTADO_OK,
                              desde, ate);
  t.OutrosTokens = SomaOuZero(p, ctx,
                              "SELECT COALESCE(SUM(tokens), 0) FROM observador_eventos WHERE " ZELVA_JANELA
                              " AND tipo IN ('comando', 'tool', 'busca', 'edicao')",
                              desde, ate);
  // Every row has one of the seven types (the table's CHECK), so naming them lets the
  // (tipo, ts) index answer instead of a walk of the whole table.
  t.TemEventos = SomaOuZero(p, ctx,
                            "SELECT EXISTS (SELECT 1 FROM observador_eventos WHERE tipo IN ('relato', 'leitura',"
                            " 'edicao', 'comando', 'tool', 'afirmacao', 'busca') AND " ZELVA_JANELA ")",
                            desde, ate) != 0;
  t.TemRelido = t.RelidoTokens > 0;
  return t;
}

Status Observador::Relatar(const Contexto& ctx, std::string_view item, std::string_view estado,
                           std::string_view decisao, const std::vector<std::string>& arquivos,
                           std::string_view prova, std::string_view projeto, std::string_view cli,
                           std::string_view sessao, std::string_view agente) {
  std::string it(texto::AparaEspacos(item));
  if (it.empty()) return Falha("relatar: item obrigatório");
  std::string est = texto::Minusculas(texto::AparaEspacos(estado));
  if (std::find(std::begin(kEstadosRelato), std::end(kEstadosRelato), est) == std::end(kEstadosRelato)) {
    return Falha("relatar: estado inválido " + texto::Quote(est) +
                 " (válidos: recebido, entendido, fazendo, feito, travado)");
  }

  Evento ev;
  ev.Tipo = std::string(kRelato);
  ev.Item = std::move(it);
  ev.Estado = std::move(est);
  ev.Decisao = texto::CortarRunasSemMarca(texto::AparaEspacos(decisao), kMaxDecisao);
  ev.Prova = texto::CortarRunasSemMarca(texto::AparaEspacos(prova), kMaxProva);
  ev.Comando = ev.Prova;
  if (!arquivos.empty()) {
    ev.Arquivo = texto::Juntar(arquivos, ",");
    const std::string& primeiro = arquivos.front();
    // A relative path is measured from the working folder only while it stays inside
    // it once cleaned: "a/../../x" leaves it, so it is not read.
    if (caminho::EhAbsoluto(primeiro) || caminho::Local(primeiro)) {
      // Bounded: a large file (a sparse terabyte) would hold a worker for as long as it
      // takes to hash, whether or not anyone still waits for the answer.
      const auto prazo = std::chrono::steady_clock::now() + kPrazoMedicaoRelato;
      if (auto m = CalcularMetadadosArquivoComFaixa(ctx, primeiro, 0, 0, prazo)) {
        ev.Linhas = m->Linhas;
        ev.Bytes = m->Bytes;
        ev.Hash = m->Hash;
      }
    }
  }
  ev.Projeto = std::string(projeto);
  ev.CLI = std::string(cli);
  ev.Sessao = std::string(sessao);
  ev.Agente = std::string(agente);
  ev.TS = tempo::AgoraUnix();
  if (ctx.Feito()) {
    // The client left (or its time ran out) while the file was measured: the report is
    // still the agent's and is kept, under a short context of its own.
    auto [proprio, fim] = Contexto::Fundo().ComTempo(kPrazoGravarRelato);
    AoSair encerrar{fim};
    return GravarEvento(proprio, std::move(ev));
  }
  return GravarEvento(ctx, std::move(ev));
}

std::pair<ResumoSessaoAnterior, Status> UltimosEventosProjeto(const Contexto& ctx,
                                                              const std::shared_ptr<db::Pool>& db,
                                                              std::string_view raiz,
                                                              std::string_view sessaoAtual,
                                                              int64_t desde) {
  ResumoSessaoAnterior r;
  if (!db || raiz.empty()) return {r, {}};
  std::string limpa = caminho::Limpar(raiz);
  // The folder below the root, compared as bytes: a LIKE pattern would read "_" and
  // "%" in a root as wildcards and ignore ASCII case.
  std::string abaixo = limpa.ends_with('/') ? limpa : limpa + "/";

  bool achou = false;
  auto s = db->Consultar(
      ctx,
      "SELECT sessao FROM observador_eventos WHERE sessao <> '' AND sessao <> ?1"
      " AND instr(sessao, ':') = 0 AND tipo <> 'relato' AND ts >= ?2"
      " AND (cwd = ?3 OR substr(CAST(cwd AS BLOB), 1, length(CAST(?4 AS BLOB))) = CAST(?4 AS BLOB))"
      " ORDER BY id DESC LIMIT 1",
      {sessaoAtual, desde, limpa, abaixo}, [&](const db::Stmt& l) {
        r.Sessao = l.Texto(0);
        achou = true;
      });
  if (!s) return {ResumoSessaoAnterior{}, Falha(s.error())};
  if (!achou) return {r, {}};

  std::vector<std::string> vistos;
  // "+tipo" keeps SQLite on the session's index: left to itself (no statistics) it walks
  // every edit event of every session through the (tipo, ts) index.
  s = db->Consultar(ctx,
                    "SELECT arquivo FROM observador_eventos WHERE sessao = ?1 AND +tipo = 'edicao'"
                    " AND arquivo <> '' AND LOWER(estado) NOT LIKE 'err%' ORDER BY id DESC LIMIT 40",
                    {r.Sessao}, [&](const db::Stmt& l) {
                      std::string a = l.Texto(0);
                      if (vistos.size() < 5 && std::find(vistos.begin(), vistos.end(), a) == vistos.end()) {
                        vistos.push_back(std::move(a));
                      }
                    });
  if (!s) return {r, Falha(s.error())};  // Sessao alone
  r.Editados = std::move(vistos);

  (void)db->Consultar(ctx,
                      "SELECT item, decisao FROM observador_eventos WHERE tipo = 'relato'"
                      " AND decisao <> '' AND ts >= ?1 ORDER BY id DESC LIMIT 1",
                      {desde}, [&](const db::Stmt& l) { r.Relato = l.Texto(0) + ": " + l.Texto(1); });

  (void)db->Consultar(ctx,
                      "SELECT comando, item FROM observador_eventos WHERE sessao = ?1"
                      " AND codigo_saida <> 0 ORDER BY id DESC LIMIT 1",
                      {r.Sessao}, [&](const db::Stmt& l) {
                        std::string c = l.Texto(0);
                        if (c.empty()) c = l.Texto(1);
                        r.Erro = texto::CortarRunasSemMarca(c, 80);
                      });
  return {r, {}};
}

}  // namespace zelva::observador
