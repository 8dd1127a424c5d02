// Card moves (turn closing, stuck cards, the diagnostic card, deletion) and the board's
// queries. Every operation holds the board lock for its whole run.
#include <string>
#include <vector>

#include "plataforma/texto.h"
#include "plataforma/mutex.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

// Stored as the report of cards closed by fecharPresosBloqueado that had none. ConcluirTurno's
// fallback finds its prefix with instr(...) = 1, so a report that arrives later can overwrite it.
constexpr std::string_view kFechadoSemRelatorio =
    "Turno encerrado sem relatório (fechado automaticamente ao fim do turno ou por ficar em execução além do "
    "prazo).";

// Reads the columns by position in kColunasRelatorio order. The creation time is also formatted in
// the FusoBrasil zone.
Relatorio LerRelatorio(const db::Stmt& l) {
  Relatorio r;
  r.ID = l.Int64(0);
  r.Projeto = l.Texto(1);
  r.Titulo = l.Texto(2);
  r.CLI = l.Texto(3);
  r.LinhasTotal = l.Int64(4);
  r.LinhasFeito = l.Int64(5);
  r.LinhasPendente = l.Int64(6);
  r.Texto = l.Texto(7);
  r.Criado = l.Int64(8);
  r.CriadoFormatado = tempo::DataHora(r.Criado, FusoBrasil());
  return r;
}

// The order here must match LerRelatorio's indices 0 to 8.
constexpr std::string_view kColunasRelatorio =
    "id, projeto, titulo, cli, linhas_total, linhas_feito, linhas_pendente, texto, criado";

}  // namespace

// Reads the columns by position, 0 to 15, in the order of kColunasCard, which every card SELECT in
// this file uses.
Card LerCard(const db::Stmt& l) {
  Card c;
  c.ID = l.Int64(0);
  c.Projeto = l.Texto(1);
  c.Numero = l.Int64(2);
  c.Titulo = l.Texto(3);
  c.Coluna = l.Texto(4);
  c.OrigemRelatorio = l.Texto(5);
  c.Prova = l.Texto(6);
  c.Selo = l.Texto(7);
  c.Pendente = l.Texto(8);
  c.Etiqueta = l.Texto(9);
  c.Arquivos = l.Texto(10);
  c.Texto = l.Texto(11);
  c.Sessao = l.Texto(12);
  c.Relatorio = l.Texto(13);
  c.Criado = l.Int64(14);
  c.Movido = l.Int64(15);
  return c;
}

// A soft delete: the card moves to the 'apagado' column and its movido time is set. A number that
// matches no card still returns success.
Status Store::ApagarCard(const Contexto& ctx, const std::string& projetoDado, int64_t numero) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  auto r = pool_->Exec(ctx, "UPDATE quadro_cards SET coluna = 'apagado', movido = ? WHERE projeto = ? AND numero = ?",
                       {tempo::AgoraUnix(), projeto, numero});
  if (!r) return Falha(r.error());
  return {};
}

// Every standard column is created up front, so empty columns still appear. Cards come newest
// number first. Prompt and "pedido" cards are left out because they belong to the prompt history.
// TotalFeito counts every done card, while the done list is capped at limite (limite <= 0 means no
// cap). Cards in execution go into the done list whatever the cap, but they count toward its size.
// With limite 2, one card in execution followed by three done cards leaves one done card in the
// list and TotalFeito at 3.
Resultado<ColunasCards> Store::ListarCards(const Contexto& ctx, const std::string& projetoDado, int64_t limite) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  ColunasCards r;
  for (auto c : {kColunaApagado, kColunaUltimoRelatorio, kColunaFeito, kColunaExecucao, kColunaPendencias}) {
    r.Colunas[std::string(c)];
  }
  auto cl = Clausula(projeto);
  std::vector<Card> cards;
  auto s = pool_->Consultar(ctx, "SELECT " + std::string(kColunasCard) + " FROM quadro_cards WHERE " + cl.sql +
                                     " ORDER BY numero DESC",
                            cl.Args(), [&](const db::Stmt& l) { cards.push_back(LerCard(l)); });
  if (!s) return Falha("listar cards", s.error());
  auto& feito = r.Colunas[std::string(kColunaFeito)];
  for (auto& c : cards) {
    if (c.OrigemRelatorio == "prompt" || c.Etiqueta == "pedido") continue;
    c.Sessao.clear();
    if (c.Coluna == kColunaFeito) {
      r.TotalFeito++;
      if (limite <= 0 || static_cast<int64_t>(feito.size()) < limite) feito.push_back(std::move(c));
    } else if (c.Coluna == kColunaExecucao) {
      // Work in progress shows among the done cards and takes a place under the cap.
      feito.push_back(std::move(c));
    } else {
      // A card whose column is not one of the standard five creates a new key here.
      r.Colunas[c.Coluna].push_back(std::move(c));
    }
  }
  return r;
}

// Closes a turn. Prompt cards in execution for the session move to 'feito' and take the report. If
// none moved and there is a report, the report goes to the newest done prompt card instead. Every
// card in execution for the project is then closed. The count returned comes from the first or
// second update only.
Resultado<int64_t> Store::ConcluirTurno(const Contexto& ctx, const std::string& projetoDado,
                                        const std::string& sessao, const std::string& relatorioDado) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  // The report is trimmed, cleared of secrets, and capped at 6000 runes, in that order.
  std::string relatorio = texto::LimitarRunas(LimparSegredos(texto::AparaEspacos(relatorioDado)), 6000);
  const int64_t agora = tempo::AgoraUnix();

  // Keeps the part before the first ':'. "abc:agent1" gives "abc", and a session without ':' is
  // kept whole.
  std::string base = sessao.substr(0, sessao.find(':'));
  std::string condSessao;
  std::vector<std::string> argsSessao;
  if (!base.empty()) {
    // The session itself, its subagents ("base:agent") and cards without a session. The
    // id is escaped so that a "_" or "%" in it cannot match other sessions.
    condSessao = "(sessao = ? OR sessao LIKE ? ESCAPE '\\' OR sessao = '')";
    // escaparLike(base) followed by ":%" matches "abc:" and anything after it, and nothing else.
    argsSessao = {base, escaparLike(base) + ":%"};
  } else {
    // With no session given, only cards without a session qualify.
    condSessao = "sessao = ''";
  }
  auto cl = Clausula(projeto);
  // Returns the arguments Args builds from `antes` and the clause, then the session arguments,
  // which is the order of the placeholders in the statements below, where condSessao comes last.
  auto juntar = [&](std::initializer_list<db::Arg> antes) {
    auto a = cl.Args(antes);
    for (const auto& s : argsSessao) a.emplace_back(s);
    return a;
  };

  int64_t mudados = 0;
  // relatorio is bound twice: the CASE keeps the card's existing report when the new one is empty.
  auto r = pool_->Exec(ctx,
                       "UPDATE quadro_cards SET coluna = 'feito', movido = ?, relatorio = CASE WHEN ? <> '' THEN ? "
                       "ELSE relatorio END WHERE " +
                           cl.sql + " AND coluna = 'execucao' AND origem_relatorio = 'prompt' AND " + condSessao,
                       juntar({agora, relatorio, relatorio}));
  if (!r) return Falha(r.error());
  mudados = r->linhas;
  if (mudados == 0 && !relatorio.empty()) {
    auto r2 = pool_->Exec(ctx,
                          "UPDATE quadro_cards SET relatorio = ? WHERE id = (SELECT id FROM quadro_cards WHERE " +
                              cl.sql + " AND origem_relatorio = 'prompt' AND coluna = 'feito' AND " + condSessao +
                              " AND (movido >= ? OR relatorio = '' OR instr(relatorio, 'Turno encerrado sem relatório') = 1)"
                              " ORDER BY id DESC LIMIT 1)",
                          [&] {
                            auto a = juntar({relatorio});
                            // The last placeholder is the movido threshold: cards moved within the
                            // last 900 seconds (15 minutes) qualify, as do cards whose report is
                            // empty or was filled in automatically.
                            a.emplace_back(agora - 900);
                            return a;
                          }());
    if (!r2) return Falha(r2.error());
    mudados = r2->linhas;
  }
  // With an age of 0, the condition criado <= agora catches every card in execution for the
  // project, whatever its session or origin. The lock is already held here, which the Bloqueado
  // variant requires.
  auto f = fecharPresosBloqueado(ctx, projeto, std::chrono::seconds(0));
  if (!f) return Falha(f.error());
  return mudados;
}

// Takes the board lock and closes the cards in execution that are at least idade old. With idade =
// 3600, only cards created an hour or more ago are closed.
Resultado<int64_t> Store::FecharPresos(const Contexto& ctx, const std::string& projetoDado, std::chrono::seconds idade) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  return fecharPresosBloqueado(ctx, projeto, idade);
}

// The caller must hold mu_. A report that is already there is kept; an empty one gets
// kFechadoSemRelatorio. With agora = 10000 and idade = 600, cards with criado <= 9400 are closed.
// Returns the number of rows moved.
Resultado<int64_t> Store::fecharPresosBloqueado(const Contexto& ctx, const std::string& projeto,
                                                std::chrono::seconds idade) {
  const int64_t agora = tempo::AgoraUnix();
  auto cl = Clausula(projeto);
  auto r = pool_->Exec(ctx,
                       "UPDATE quadro_cards SET coluna = 'feito', movido = ?, relatorio = CASE WHEN relatorio = '' "
                       "THEN ? ELSE relatorio END WHERE " +
                           cl.sql + " AND coluna = 'execucao' AND criado <= ?",
                       cl.Args({agora, kFechadoSemRelatorio}, {agora - idade.count()}));
  if (!r) return Falha(r.error());
  return r->linhas;
}

// Keeps one diagnostic card per project. If one exists, the one with the highest number is
// rewritten in place and moved to 'feito'; otherwise a new card is inserted. Returns the card's
// number.
Resultado<int64_t> Store::RegistrarDiagnostico(const Contexto& ctx, const std::string& projetoDado,
                                               const std::string& titulo, const std::string& texto) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  const int64_t agora = tempo::AgoraUnix();
  // Lookup, number and insert in one write transaction: another process adding cards to
  // the same project cannot take the number in between.
  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  int64_t numero = 0;
  (void)tx->Consultar(ctx,
                      "SELECT numero FROM quadro_cards WHERE projeto = ? AND origem_relatorio = 'diagnostico' "
                      "ORDER BY numero DESC LIMIT 1",
                      {projeto}, [&](const db::Stmt& l) { numero = l.Int64(0); });
  if (numero > 0) {
    auto r = tx->Exec(ctx,
                      "UPDATE quadro_cards SET titulo = ?, texto = ?, relatorio = ?, coluna = 'feito', movido = ? "
                      "WHERE projeto = ? AND numero = ?",
                      {titulo, texto, texto, agora, projeto, numero});
    if (!r) return Falha(r.error());
  } else {
    int64_t maximo = 0;
    (void)tx->Consultar(ctx, "SELECT COALESCE(MAX(numero), 0) FROM quadro_cards WHERE projeto = ?", {projeto},
                        [&](const db::Stmt& l) { maximo = l.Int64(0); });
    // The next number is the project's highest plus one: 7 gives 8, and a project with no cards
    // gives 1.
    numero = maximo + 1;
    auto r = tx->Exec(ctx,
                      "INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, prova, selo, "
                      "pendente, etiqueta, arquivos, texto, relatorio, criado, movido) VALUES (?, ?, ?, 'feito', "
                      "'diagnostico', 'zelvanor2 projeto adicionar', '', '', 'diagnóstico', '', ?, ?, ?, ?)",
                      {projeto, numero, titulo, texto, texto, agora, agora});
    if (!r) return Falha(r.error());
  }
  if (auto s = tx->Confirmar(); !s) return Falha(s.error());
  return numero;
}

// Moves non-prompt cards in execution to 'feito'. Prompt cards are left for ConcluirTurno to close
// with their report.
Status Store::LimparExecucao(const Contexto& ctx, const std::string& projetoDado) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  auto cl = Clausula(projeto);
  const std::string onde = cl.sql + " AND coluna = 'execucao' AND origem_relatorio <> 'prompt'";
  // Every session start comes here and most find no card in execution: a read says so
  // without waiting for the database's write lock behind every other writer (with this
  // store's lock held, so the board's other calls wait too).
  bool algum = false;
  auto c = pool_->Consultar(ctx, "SELECT 1 FROM quadro_cards WHERE " + onde + " LIMIT 1", cl.Args(),
                            [&](const db::Stmt&) { algum = true; });
  if (!c) return Falha(c.error());
  if (!algum) return {};
  auto r = pool_->Exec(ctx, "UPDATE quadro_cards SET coluna = 'feito', movido = ? WHERE " + onde,
                       cl.Args({tempo::AgoraUnix()}));
  if (!r) return Falha(r.error());
  return {};
}

// The caller must hold mu_. Returns cards that came from a prompt or carry the "pedido" label,
// newest id first. A limite below 1 becomes 10, and there is no upper cap here. Sessao and
// Relatorio are returned as stored.
Resultado<std::vector<Card>> Store::historicoPrompts(const Contexto& ctx, const std::string& projeto, int64_t limite) {
  if (limite < 1) limite = 10;
  auto cl = Clausula(projeto);
  std::vector<Card> r;
  auto s = pool_->Consultar(ctx,
                            "SELECT " + std::string(kColunasCard) + " FROM quadro_cards WHERE " + cl.sql +
                                " AND (origem_relatorio = 'prompt' OR etiqueta = 'pedido') ORDER BY id DESC LIMIT ?",
                            cl.Args({}, {limite}), [&](const db::Stmt& l) { r.push_back(LerCard(l)); });
  if (!s) return Falha("listar historico execucoes", s.error());
  return r;
}

Resultado<std::vector<Card>> Store::ListarUltimosPrompts(const Contexto& ctx, const std::string& projetoDado,
                                                         int64_t limite) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  // This caller caps the limit at 10, while ListarHistoricoExecucoes passes any positive limit
  // through.
  if (limite < 1 || limite > 10) limite = 10;
  return historicoPrompts(ctx, projeto, limite);
}

Resultado<std::vector<Card>> Store::ListarHistoricoExecucoes(const Contexto& ctx, const std::string& projetoDado,
                                                             int64_t limite) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  return historicoPrompts(ctx, projeto, limite);
}

// A limite of 0 or less adds no LIMIT. Reports with the same criado are ordered by id, newest
// first.
Resultado<std::vector<Relatorio>> Store::ListarRelatorios(const Contexto& ctx, const std::string& projetoDado,
                                                          int64_t limite) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  auto cl = Clausula(projeto);
  std::string sql = "SELECT " + std::string(kColunasRelatorio) + " FROM quadro_relatorios WHERE " + cl.sql +
                    " ORDER BY criado DESC, id DESC";
  std::vector<db::Arg> args = cl.Args();
  if (limite > 0) {
    sql += " LIMIT ?";
    args.emplace_back(limite);
  }
  std::vector<Relatorio> r;
  auto s = pool_->Consultar(ctx, sql, args, [&](const db::Stmt& l) { r.push_back(LerRelatorio(l)); });
  if (!s) return Falha("listar relatorios", s.error());
  return r;
}

// Looks up by id across all projects. If no row matches, it fails with db::SemLinhas().
Resultado<Relatorio> Store::ObterRelatorioPorID(const Contexto& ctx, int64_t id) {
  Trava trava(mu_);
  std::optional<Relatorio> r;
  auto s = pool_->Consultar(ctx, "SELECT " + std::string(kColunasRelatorio) + " FROM quadro_relatorios WHERE id = ?",
                            {id}, [&](const db::Stmt& l) { r = LerRelatorio(l); });
  if (!s) return Falha(s.error());
  if (!r) return Falha(db::SemLinhas());
  return *r;
}

// Matches on the exact project name rather than Clausula. Sessao and Relatorio are cleared before
// the card is returned.
Resultado<Card> Store::ObterCardPorNumero(const Contexto& ctx, const std::string& projetoDado, int64_t numero) {
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  std::optional<Card> r;
  auto s = pool_->Consultar(ctx,
                            "SELECT " + std::string(kColunasCard) + " FROM quadro_cards WHERE projeto = ? AND numero = ?",
                            {projeto, numero}, [&](const db::Stmt& l) { r = LerCard(l); });
  if (!s) return Falha(s.error());
  if (!r) return Falha(db::SemLinhas());
  r->Sessao.clear();
  r->Relatorio.clear();
  return *r;
}

}  // namespace zelva::quadro
