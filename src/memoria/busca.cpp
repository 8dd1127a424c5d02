// Memory search: candidates by id and by full text, validated on the way.
#include <algorithm>

#include <fmt/format.h>

#include "memoria/interno.h"
#include "plataforma/texto.h"

namespace zelva::memoria {

// Returns at most kMaxCandidatas memories: those named by id in the text come first, newest first,
// then full-text matches in bm25 order fill the remaining places, skipping any hash already taken.
Resultado<std::vector<Memoria>> Pedra::candidatas(const Contexto& ctx, std::string_view texto,
                                                  const std::string& consulta) const {
  std::vector<std::string> ids;
  // Only the first kMaxPalavras words are scanned, and each is lowered before the pattern test, so
  // an upper-case id is still found.
  for (auto p : Palavras(texto, kMaxPalavras)) {
    if (ids.size() >= kMaxCandidatas) break;
    std::string w = texto::Minusculas(p);
    if (RE2::FullMatch(w, PadraoHash())) ids.push_back(std::move(w));
  }

  std::vector<Memoria> a;
  if (!ids.empty()) {
    // The id lookup has no status filter, unlike the full-text query, so a named memory is found
    // whatever its status; a hash listed twice comes back once.
    std::string sql = fmt::format("SELECT {} FROM memories WHERE hash IN (", kColunas);
    std::vector<db::Arg> args;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(ids[i]);
    }
    sql += ") ORDER BY created_at DESC, rowid DESC";
    auto r = Ler(ctx, sql, args);
    if (!r) return Falha(r.error());
    a = std::move(*r);
  }

  // This query runs even when the id part already filled every place; its rows are then all
  // skipped by the cap below.
  auto b = Ler(ctx,
               fmt::format("SELECT {} FROM memories_fts JOIN memories m ON m.rowid = memories_fts.rowid "
                           "WHERE memories_fts MATCH ? AND m.status IN ('active', 'orphaned') "
                           "ORDER BY bm25(memories_fts) LIMIT {}",
                           kColunasM, kMaxCandidatas),
               {consulta});
  if (!b) return Falha(b.error());
  for (auto& m : *b) {
    if (a.size() >= kMaxCandidatas) break;
    bool ja = std::any_of(a.begin(), a.end(), [&](const Memoria& x) { return x.Hash == m.Hash; });
    if (!ja) a.push_back(std::move(m));
  }
  return a;
}

void Pedra::marcarARevisar(const Contexto& ctx, std::vector<Memoria>& ms) const {
  for (auto& m : ms) {
    bool marcada = false;
    auto s = db_->Consultar(ctx, "SELECT fracao FROM memories_revisar WHERE hash = ?", {m.Hash},
                            [&](const db::Stmt&) { marcada = true; });
    // The mark changes only the returned copy, never the stored status, and a failed lookup leaves
    // the memory unmarked instead of failing the search.
    if (s && marcada && m.Status == "active") m.Status = "a_revisar";
  }
}

Resultado<std::vector<Memoria>> Pedra::BuscarMemoria(const Contexto& ctx, std::string_view texto) {
  std::string consulta = SanitizarFTS(texto);
  // Text with no searchable word returns an empty list before any database access.
  if (consulta.empty()) return std::vector<Memoria>{};
  auto cands = candidatas(ctx, texto, consulta);
  if (!cands) return Falha(cands.error());

  std::vector<Memoria> r;
  for (auto& m : *cands) {
    auto v = ValidarMemoriaLazy(m.Hash, m.FilePath);
    if (!v.valida) continue;
    if (v.erro) {
      // Always on the standard log: a memory kept on trust is worth seeing.
      LogPadrao(fmt::format("pedra: {} mantida sem prova (otimista): {}", m.Hash, v.erro->Mensagem()));
    }
    // Where the memory lives now: validation may have rebound it.
    std::optional<std::string> arquivo;
    // le fills arquivo with the stored file_path and fails with SemLinhas when the row is gone.
    auto le = [&]() -> Status {
      arquivo.reset();
      auto s = db_->Consultar(ctx, "SELECT file_path FROM memories WHERE hash = ?", {m.Hash},
                              [&](const db::Stmt& l) { arquivo = l.Texto(0); });
      if (!s) return s;
      if (!arquivo) return Falha(db::SemLinhas());
      return {};
    };
    if (m.Status == "orphaned") {
      // The status guard makes revival happen once: only the call whose update changes the row
      // logs it and records the revivida event.
      auto up = db_->Exec(ctx,
                          "UPDATE memories SET status = 'active', orphaned_at = NULL "
                          "WHERE hash = ? AND status = 'orphaned'",
                          {m.Hash});
      if (!up) return Falha(up.error());
      if (up->linhas == 1) {
        if (auto s = le(); !s) return Falha(s.error());
        log_(fmt::format("pedra: {} revivida (tag de volta em {})", m.Hash, *arquivo));
        Registrar(ctx, m.Hash, "revivida", *arquivo, AgoraUnix());
      }
      // The returned copy is set active even when the row had already been revived elsewhere.
      m.Status = "active";
      m.OrphanedAt.reset();
    }
    // Every result takes the path stored after validation, so a memory rebound to another file is
    // returned with its new path.
    if (auto s = le(); !s) return Falha(s.error());
    m.FilePath = *arquivo;
    r.push_back(std::move(m));
  }
  marcarARevisar(ctx, r);
  return r;
}

// Only active memories whose file_path equals rel exactly, newest first with rowid breaking
// same-second ties, at most 20.
Resultado<std::vector<Memoria>> Pedra::DoArquivo(const Contexto& ctx, std::string_view rel) const {
  return Ler(ctx,
             fmt::format("SELECT {} FROM memories WHERE status = 'active' AND file_path = ? "
                         "ORDER BY created_at DESC, rowid DESC LIMIT 20",
                         kColunas),
             {rel});
}

}  // namespace zelva::memoria
