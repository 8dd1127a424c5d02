/*
 * Keeps quoted excerpts of files in the livro_citacoes table and checks them again against the
 * files' current text. GuardarCitacao inserts or refreshes one citation keyed by file and excerpt.
 * ConferirCitacoes loads every row first, then for each one matches the normalised excerpt against
 * the normalised file lines. It keeps the stored line, moves it to the first line that matches, or
 * marks the row "a_revisar", writing the outcome back row by row.
 */
#include "rag/prova.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "plataforma/texto.h"
#include "rag/paginacao_interno.h"

namespace zelva::rag {
namespace {

// Whole seconds since the epoch; fractions are truncated.
int64_t unix(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct Citacao {
  int64_t id = 0;
  std::string arquivo;
  int64_t linha = 0;
  std::string trecho;
  std::string estado;
};

}  // namespace

// Matching ignores case and runs of white space, because excerpts and file lines both pass through
// here.
std::string normalizaProva(std::string_view s) { return texto::Minusculas(texto::ColapsarEspacos(s)); }

Status GuardarCitacao(const Contexto& ctx, Livro& livro, const Prova& p, std::chrono::system_clock::time_point agora) {
  const int64_t ts = unix(agora);
  // A second save of the same file and excerpt updates line, page and times, and resets the state
  // to 'ok'.
  auto r = livro.DB().Exec(
      ctx,
      "INSERT INTO livro_citacoes (arquivo, linha, trecho, pagina, estado, ts, conferida_em) VALUES (?, ?, ?, ?, 'ok', ?, ?)\n"
      "ON CONFLICT (arquivo, trecho) DO UPDATE SET linha = excluded.linha, pagina = excluded.pagina, estado = 'ok', "
      "ts = excluded.ts, conferida_em = excluded.conferida_em",
      {p.Arquivo, p.Linha, p.Trecho, p.Pagina, ts, ts});
  if (!r) return Falha(r.error());
  return {};
}

std::pair<ResultadoCitacoes, Status> ConferirCitacoes(const Contexto& ctx, Livro& livro,
                                                      std::chrono::system_clock::time_point agora) {
  ResultadoCitacoes res;
  std::vector<Citacao> cits;
  // All rows are read before any update runs.
  auto s = livro.DB().Consultar(ctx, "SELECT id, arquivo, linha, trecho, estado FROM livro_citacoes", {},
                                [&](const db::Stmt& l) {
                                  cits.push_back({l.Int64(0), l.Texto(1), l.Int64(2), l.Texto(3), l.Texto(4)});
                                });
  if (!s) return {ResultadoCitacoes{}, Falha(s.error())};

  // Each file is read and normalised once per check, however many citations it has;
  // an unreadable, vanished or refused file has no lines.
  std::unordered_map<std::string, std::vector<std::string>> normais;
  const int64_t ts = unix(agora);
  for (const auto& c : cits) {
    // On cancellation the counts so far are returned with the error.
    if (auto e = ctx.Err()) return {res, Falha(*e)};
    auto [it, novo] = normais.try_emplace(c.arquivo);
    if (novo) {
      if (auto conteudo = livro.lerArquivo(c.arquivo)) {
        auto linhas = linhasDe(*conteudo);
        it->second.reserve(linhas.size());
        for (auto l : linhas) it->second.push_back(normalizaProva(l));
      }
    }
    const auto& linhas = it->second;
    const std::string trecho = normalizaProva(c.trecho);
    const int64_t n = static_cast<int64_t>(linhas.size());
    int64_t linha = c.linha;
    std::string_view estado = "ok";
    // The stored line is tried first. An empty normalised excerpt matches any line, since find("")
    // returns 0.
    if (!(linha >= 1 && linha <= n && linhas[static_cast<std::size_t>(linha - 1)].find(trecho) != std::string::npos)) {
      int64_t achada = 0;
      // The first matching line from the top wins.
      for (int64_t i = 0; i < n; ++i)
        if (linhas[static_cast<std::size_t>(i)].find(trecho) != std::string::npos) {
          achada = i + 1;
          break;
        }
      if (achada > 0) {
        linha = achada;
        ++res.Movidas;
      } else {
        estado = "a_revisar";
        ++res.ARevisar;
      }
    }
    // Every row is written, even when unchanged, so conferida_em records this check.
    auto u = livro.DB().Exec(ctx, "UPDATE livro_citacoes SET linha = ?, estado = ?, conferida_em = ? WHERE id = ?",
                             {linha, estado, ts, c.id});
    // The counter rises before the error check, so a failed write is included in Conferidas.
    ++res.Conferidas;
    if (!u) return {res, Falha(u.error())};
  }
  return {res, Status{}};
}

}  // namespace zelva::rag
