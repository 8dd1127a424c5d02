// Writing memories and lessons, history, the daily purge and the listings.
#include <ctime>

#include <fmt/format.h>

#include "memoria/interno.h"
#include "plataforma/texto.h"

namespace zelva::memoria {

namespace {
// Limits in bytes, measured after trimming spaces.
constexpr std::size_t kMaxJustificativa = 8000;
constexpr std::size_t kMaxKeywords = 1000;
constexpr std::size_t kMaxAbordagem = 4000;
constexpr std::size_t kMaxPadroes = 2000;
constexpr std::size_t kMaxDescartadas = 20;
constexpr std::size_t kMaxDescartada = 1000;
constexpr std::size_t kMaxLicao = 8000;
// Insert attempts before ChumbarDecisao gives up on finding an unused hash.
constexpr int kTentativasHash = 5;
constexpr int64_t kMaxLicoesBusca = 5;
constexpr int kDiasDesuso = 90;
constexpr double kLimiarRevisao = 0.4;
}  // namespace

// Checks a Decisao and returns its discarded alternatives as a JSON list of trimmed pairs, [] when
// there are none. Checks run in order, text sizes, count, each pair, then PassoID, so the first
// failing one names the error.
Resultado<std::string> Decisao::validar() const {
  if (texto::AparaEspacos(Abordagem).size() > kMaxAbordagem ||
      texto::AparaEspacos(Padroes).size() > kMaxPadroes) {
    return Falha(fmt::format("abordagem até {} bytes e padroes até {} bytes", kMaxAbordagem, kMaxPadroes));
  }
  if (Descartadas.size() > kMaxDescartadas) {
    return Falha(fmt::format("no máximo {} descartadas, vieram {}", kMaxDescartadas, Descartadas.size()));
  }
  auto lista = jsongo::Valor::Lista();
  for (std::size_t i = 0; i < Descartadas.size(); ++i) {
    auto alt = texto::AparaEspacos(Descartadas[i].Alternativa);
    auto mot = texto::AparaEspacos(Descartadas[i].Motivo);
    if (alt.empty() || mot.empty()) {
      return Falha(fmt::format("descartadas[{}]: alternativa e motivo são obrigatórios", i));
    }
    // The limit is on the sum: 500 + 501 bytes fails, 500 + 500 passes.
    if (alt.size() + mot.size() > kMaxDescartada) {
      return Falha(fmt::format("descartadas[{}]: alternativa + motivo até {} bytes", i, kMaxDescartada));
    }
    lista.Acrescentar(ParaJson(Descartada{std::string(alt), std::string(mot)}));
  }
  // An absent PassoID is allowed; a present one must be 1 or more.
  if (PassoID && *PassoID <= 0) return Falha("passo_id deve ser um número de passo (>= 1)");
  return jsongo::Codificar(lista);
}

Resultado<std::string> Pedra::Chumbar(const Contexto& ctx, std::string_view filePath,
                                      std::string_view justificativa, std::string_view keywords) {
  return ChumbarDecisao(ctx, filePath, justificativa, keywords, Decisao{});
}

Resultado<std::string> Pedra::ChumbarDecisao(const Contexto& ctx, std::string_view filePath,
                                             std::string_view justificativa, std::string_view keywords,
                                             const Decisao& d) {
  // Per the tests, absolute, empty and escaping paths are refused, and surrounding spaces and a
  // leading ./ are removed.
  auto rel = caminhoRelativo(filePath);
  if (!rel) return Falha(rel.error());
  auto just = texto::AparaEspacos(justificativa);
  auto kw = texto::AparaEspacos(keywords);
  // Keywords may be empty; the justification must have 1 to 8000 bytes after trimming.
  if (just.empty() || just.size() > kMaxJustificativa || kw.size() > kMaxKeywords) {
    return Falha("justificativa obrigatória (até 8000 bytes) e keywords até 1000 bytes");
  }
  // Everything is validated before the first insert, so a refused decision writes nothing.
  auto descartadas = d.validar();
  if (!descartadas) return Falha(descartadas.error());
  std::string origem = d.Origem.empty() ? "cli" : d.Origem;
  std::string abordagem(texto::AparaEspacos(d.Abordagem));
  std::string padroes(texto::AparaEspacos(d.Padroes));

  // Each attempt draws a new hash; ON CONFLICT DO NOTHING turns a collision into zero changed
  // rows, which leads to the next attempt instead of an error.
  for (int i = 0; i < kTentativasHash; ++i) {
    auto h = novoHash();
    if (!h) return Falha(h.error());
    int64_t criado = AgoraUnix();
    auto r = db_->Exec(ctx,
                       "INSERT INTO memories (hash, file_path, justificativa, keywords, status, created_at, "
                       "abordagem, padroes, descartadas, passo_id, origem, reconfirmacoes) "
                       "VALUES (?, ?, ?, ?, 'active', ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (hash) DO NOTHING",
                       {*h, *rel, just, kw, criado, abordagem, padroes, *descartadas, d.PassoID, origem});
    if (!r) return Falha(r.error());
    if (r->linhas == 1) {
      // The history event shares the row's created_at, taken from the store clock.
      Registrar(ctx, *h, "criada", *rel, criado);
      return *h;
    }
  }
  return Falha("não consegui gerar hash único após 5 tentativas");
}

Resultado<std::vector<EventoHistoria>> Pedra::Historico(const Contexto& ctx, std::string_view hash,
                                                       db::Executor* via) const {
  std::vector<EventoHistoria> r;
  // The id tiebreak keeps same-second events in insertion order; an unknown hash gives an empty
  // list, not an error.
  const std::string_view sql =
      "SELECT id, hash, evento, arquivo, ts FROM memories_historia WHERE hash = ? ORDER BY ts ASC, id ASC";
  auto linha = [&](const db::Stmt& l) {
    r.push_back({l.Int64(0), l.Texto(1), l.Texto(2), l.Texto(3), l.Int64(4)});
  };
  // When via is given the query goes through it instead of db_.
  auto s = via ? via->Consultar(ctx, sql, {hash}, linha) : db_->Consultar(ctx, sql, {hash}, linha);
  if (!s) return Falha(s.error());
  return r;
}

Resultado<int64_t> Pedra::PurgarSeNovoDia(const Contexto& ctx) {
  // The day comes from agora_, so with an offset of -3 hours the purge day changes at local
  // midnight, not at UTC midnight.
  Momento agora = agora_();
  std::string dia = DiaDe(agora);
  // The day is written before the deletion: a failing purge is not retried the same day.
  auto up = db_->Exec(ctx, "UPDATE pedra_meta SET valor = ? WHERE chave = 'ultimo_purge' AND valor <> ?",
                      {dia, dia});
  if (!up) return Falha(up.error());
  // Zero rows means the stored day already equals today, or no ultimo_purge row exists; -1 reports
  // that nothing ran.
  if (up->linhas == 0) return -1;
  // ttl_ counts seconds here. The comparison is strict and NULL never matches, so an orphan
  // exactly ttl old, or one without orphaned_at, survives.
  auto del = db_->Exec(ctx, "DELETE FROM memories WHERE status = 'orphaned' AND orphaned_at < ?",
                       {agora.unix - ttl_.count()});
  if (!del) return Falha(del.error());
  log_(fmt::format("pedra: purga diária {}: {} memória(s) órfã(s) há mais de {} dia(s) apagada(s)", dia,
                   del->linhas, ttl_.count() / 3600 / 24));
  return del->linhas;
}

Resultado<std::vector<Memoria>> Pedra::Recentes(const Contexto& ctx, int64_t n) const {
  // n goes straight to LIMIT: 0 returns nothing, and a negative n, as SQLite treats it, returns
  // every active memory.
  return Ler(ctx,
             fmt::format("SELECT {} FROM memories WHERE status = 'active' "
                         "ORDER BY created_at DESC, rowid DESC LIMIT ?",
                         kColunas),
             {n});
}

Resultado<std::map<int64_t, std::vector<Memoria>>> Pedra::PorPasso(const Contexto& ctx) const {
  auto ms = Ler(ctx,
                fmt::format("SELECT {} FROM memories WHERE status = 'active' AND passo_id IS NOT NULL "
                            "ORDER BY created_at DESC, rowid DESC",
                            kColunas),
                {});
  if (!ms) return Falha(ms.error());
  std::map<int64_t, std::vector<Memoria>> r;
  for (auto& m : *ms) {
    // The query excludes null passo_id, so the optional holds a value; each step's list stays
    // newest first.
    int64_t passo = *m.PassoID;
    r[passo].push_back(std::move(m));
  }
  return r;
}

Resultado<std::vector<Memoria>> Pedra::SugestoesDesuso(const Contexto& ctx, int dias) const {
  if (dias <= 0) dias = kDiasDesuso;
  int64_t limite = DiasAntes(agora_(), dias);
  // A memory is unused when its last validation, or its creation if never validated, is older than
  // the limit; oldest first.
  return Ler(ctx,
             fmt::format("SELECT {} FROM memories WHERE status = 'active' "
                         "AND COALESCE(ultima_validacao, created_at) < ? ORDER BY created_at ASC, rowid ASC",
                         kColunas),
             {limite});
}

// ---- lessons ----

Status Pedra::GravarLicao(const Contexto& ctx, std::string_view texto) {
  auto t = texto::AparaEspacos(texto);
  if (t.empty() || t.size() > kMaxLicao) return Falha("lição obrigatória (até 8000 bytes)");
  // Lessons are stamped by the system clock, whatever clock the store was given.
  auto r = db_->Exec(ctx, "INSERT INTO licoes (texto, criado_em) VALUES (?, ?)",
                     {t, static_cast<int64_t>(std::time(nullptr))});
  if (!r) return Falha(r.error());
  return {};
}

Resultado<std::vector<Licao>> Pedra::BuscarLicoes(const Contexto& ctx, std::string_view texto) const {
  std::vector<Licao> r;
  std::string consulta = SanitizarFTS(texto);
  // Empty sanitized text returns no lessons without touching the database.
  if (consulta.empty()) return r;
  auto s = db_->Consultar(ctx,
                          "SELECT l.texto FROM licoes_fts JOIN licoes l ON l.id = licoes_fts.rowid "
                          "WHERE licoes_fts MATCH ? ORDER BY bm25(licoes_fts) LIMIT ?",
                          {consulta, kMaxLicoesBusca}, [&](const db::Stmt& l) {
                            // Each lesson carries a fixed warning that it was not checked against
                            // code.
                            r.push_back({l.Texto(0), "LIÇÃO (não validada por código)"});
                          });
  if (!s) return Falha(s.error());
  return r;
}

Resultado<std::vector<LicaoDatada>> Pedra::LicoesRecentes(const Contexto& ctx, int64_t n) const {
  std::vector<LicaoDatada> r;
  // Lessons written in the same second come back with the later id first.
  auto s = db_->Consultar(ctx, "SELECT texto, criado_em FROM licoes ORDER BY criado_em DESC, id DESC LIMIT ?",
                          {n}, [&](const db::Stmt& l) { r.push_back({l.Texto(0), l.Int64(1)}); });
  if (!s) return Falha(s.error());
  return r;
}

// ---- review ----

std::pair<Revisao, Status> Pedra::RevisarPorMudanca(const Contexto& ctx, double limiar,
                                                    const MudancaFn& mudanca) {
  // Zero or negative thresholds use 0.4; a fraction equal to the threshold counts as changed.
  if (limiar <= 0) limiar = kLimiarRevisao;
  Revisao rev;
  struct Alvo {
    std::string hash, arquivo;
    int64_t criado;
  };
  std::vector<Alvo> alvos;
  // All targets are collected before any write, so the inserts and deletes below never run inside
  // this read's callback.
  auto s = db_->Consultar(ctx, "SELECT hash, file_path, created_at FROM memories WHERE status = 'active'", {},
                          [&](const db::Stmt& l) { alvos.push_back({l.Texto(0), l.Texto(1), l.Int64(2)}); });
  if (!s) return {Revisao{}, Falha(s.error())};
  for (const auto& a : alvos) {
    // Cancellation is checked before each target and returns the counts gathered so far along with
    // the error.
    if (auto e = ctx.Err()) return {rev, Falha(*e)};
    // Without a function every target fails to measure, so nothing is seen, marked or cleared.
    auto f = mudanca ? mudanca(ctx, raiz_, a.arquivo, a.criado) : Resultado<double>(Falha("sem função"));
    if (!f) continue;  // not measurable: the mark, if any, stays as it was
    ++rev.Vistas;
    if (*f >= limiar) {
      auto r = db_->Exec(ctx,
                         "INSERT INTO memories_revisar (hash, fracao, ts) VALUES (?, ?, ?) "
                         "ON CONFLICT (hash) DO UPDATE SET fracao = excluded.fracao, ts = excluded.ts",
                         {a.hash, *f, AgoraUnix()});
      if (!r) return {rev, Falha(r.error())};
      // The upsert reports a changed row for new and refreshed marks alike, so Marcadas counts
      // both.
      if (r->linhas > 0) ++rev.Marcadas;
    } else {
      auto r = db_->Exec(ctx, "DELETE FROM memories_revisar WHERE hash = ?", {a.hash});
      if (!r) return {rev, Falha(r.error())};
      // Limpas counts only marks that existed; deleting an absent one changes no row.
      if (r->linhas > 0) ++rev.Limpas;
    }
  }
  return {rev, Status{}};
}

Resultado<std::vector<memoria::ARevisar>> Pedra::ARevisar(const Contexto& ctx) const {
  std::vector<memoria::ARevisar> r;
  auto s = db_->Consultar(ctx,
                          "SELECT r.hash, m.file_path, r.fracao, r.ts FROM memories_revisar r "
                          "JOIN memories m ON m.hash = r.hash WHERE m.status = 'active' "
                          "ORDER BY r.fracao DESC, r.hash",
                          {}, [&](const db::Stmt& l) {
                            r.push_back({l.Texto(0), l.Texto(1), l.Double(2), l.Int64(3)});
                          });
  if (!s) return Falha(s.error());
  return r;
}

}  // namespace zelva::memoria
