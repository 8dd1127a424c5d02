// The meter's session list and the display names of subagents.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "consumo/consumo.h"
#include "plataforma/texto.h"
#include "plataforma/unicode.h"

namespace zelva::consumo {

namespace {

// With ?1 true, every row passes (somaTudo_). Otherwise it drops hermes rows and any model
// containing "gemini" in any case. `c` is pasted in as a table prefix ("" or "c."), and callers
// must put the flag first in their args.
#define EXCLUSAO(c) "(?1 OR (" c "cli <> 'hermes' AND instr(lower(" c "modelo), 'gemini') = 0))"

// Any program other than codex or claude is labelled Hermes.
std::string Rotulo(std::string_view cli) {
  if (cli == "codex") return "Codex";
  if (cli == "claude") return "Claude Code";
  return "Hermes";
}

// True for text of at least 8 code points, each a digit or a–f, such as a hex agent id. A code
// point that fails to decode gives false.
bool IDCru(std::string_view t) {
  if (t.size() < 8) return false;
  size_t i = 0;
  while (i < t.size()) {
    auto r = unicode::Decodificar(t.substr(i));
    if (r.largura <= 0) return false;
    if (!(unicode::EhDigito(r.r) || (r.r >= U'a' && r.r <= U'f'))) return false;
    i += static_cast<size_t>(r.largura);
  }
  return true;
}

}  // namespace

// Keeps the text before " · ", trims it, lowercases it, then tests the keywords in order, so the
// first match wins. "releitor" must come before "leitor", which it contains. Any other name loses
// a "zelva-" prefix and gets its first code point in upper case: "zelva-docs" becomes "Subagent
// Docs". Empty text and hex ids become plain "Subagent".
std::string NomeSubagente(std::string_view tipo) {
  if (auto p = tipo.find(" · "); p != std::string_view::npos) tipo = tipo.substr(0, p);
  const std::string t = texto::Minusculas(texto::AparaEspacos(tipo));
  auto tem = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  if (t.empty()) return "Subagent";
  if (tem("releitor")) return "Subagent Releitor";
  if (tem("reindexador")) return "Subagent Reindexador";
  if (tem("seguranca")) return "Subagent Seguranca";
  if (tem("explorador") || tem("leitor") || t == "explore" || t == "general-purpose" || t == "general_purpose" ||
      t == "generalpurpose" || t.starts_with("explore"))
    return "Subagent Leitor";
  if (tem("planejador") || t == "plan") return "Subagent Planejador";
  if (tem("executor")) return "Subagent Executor";
  if (tem("testador") || tem("tester")) return "Subagent Testador";
  if (IDCru(t)) return "Subagent";
  std::string_view resto = t;
  if (resto.starts_with("zelva-")) resto.remove_prefix(6);
  if (resto.empty()) return "Subagent";
  auto r = unicode::Decodificar(resto);
  std::string nome = "Subagent ";
  if (r.largura > 0) {
    unicode::Codificar(nome, unicode::ParaMaiuscula(r.r));
    nome += resto.substr(static_cast<size_t>(r.largura));
  } else {
    nome += resto;
  }
  return nome;
}

// The session entry as a JSON object, with its items as a list. Counts are encoded as long long.
jsongo::Valor ParaJson(const Interacao& i) {
  jsongo::Valor itens = jsongo::Valor::Lista();
  for (const auto& a : i.Itens) {
    jsongo::Valor o = jsongo::Valor::Objeto();
    o.Adicionar("nome", a.Nome)
        .Adicionar("modelo", a.Modelo)
        .Adicionar("tok", static_cast<long long>(a.Tok))
        .Adicionar("est", a.Est)
        .Adicionar("sub", a.Sub)
        .Adicionar("turnos", static_cast<long long>(a.Turnos));
    itens.Acrescentar(std::move(o));
  }
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("id", i.ID)
      .Adicionar("pedido", i.Pedido)
      .Adicionar("quando", i.Quando)
      .Adicionar("total_tok", static_cast<long long>(i.TotalTok))
      .Adicionar("itens", std::move(itens));
  return o;
}

// Builds up to `limite` sessions (10 when below 1), newest use first. Each has a main item, its
// subagent lines and any started agents without usage yet, with tokens summed over all items.
Resultado<std::vector<Interacao>> Store::Interacoes(const Contexto& ctx, int limite) const {
  if (limite < 1) limite = 10;
  struct Grupo {
    std::string sessao, cli, modelo;
    int64_t principal = 0, total = 0, prompts = 0, ts = 0;
  };
  std::vector<Grupo> grupos;
  {
    // The newest sessions from the newest rows down the `ts` index: a session's first
    // row met is its last use, so the walk stops after `limite` sessions (and their ties)
    // instead of grouping the whole table.
    auto q = db_->Abrir(ctx, "SELECT sessao, cli, ts FROM consumo WHERE " EXCLUSAO("") " ORDER BY ts DESC",
                        {somaTudo_ ? 1 : 0});
    if (!q) return Falha(q.error());
    std::set<std::pair<std::string, std::string>> vistos;
    while (true) {
      auto p = q->Proxima();
      if (!p) return Falha(p.error());
      if (!*p) break;
      const db::Stmt& l = q->Linha();
      const int64_t ts = l.Int64(2);
      // Once `limite` groups exist, rows sharing the last group's ts are still read, so ties are
      // all seen. With limite 2 and rows at 50 (A), 40 (B), 40 (C), 30, the walk collects A, B, C
      // and stops at 30.
      if (grupos.size() >= static_cast<size_t>(limite) && ts < grupos.back().ts) break;
      if (!vistos.emplace(l.Texto(0), l.Texto(1)).second) continue;
      Grupo g;
      g.sessao = l.Texto(0);
      g.cli = l.Texto(1);
      g.ts = ts;
      grupos.push_back(std::move(g));
    }
    // Ties on ts are ordered by session and program, so which tied sessions survive the cut does
    // not depend on row order.
    std::stable_sort(grupos.begin(), grupos.end(), [](const Grupo& a, const Grupo& b) {
      return a.ts != b.ts ? a.ts > b.ts : std::tie(a.sessao, a.cli) < std::tie(b.sessao, b.cli);
    });
    if (grupos.size() > static_cast<size_t>(limite)) grupos.resize(static_cast<size_t>(limite));
  }
  for (auto& g : grupos) {
    // The main model is the largest model name among rows with no subagent and no agent id, or any
    // model when there are none. The main tokens count only those rows, and prompts come from
    // prompts_sessao, or 0.
    auto s = db_->Consultar(
        ctx,
        "SELECT COALESCE(MAX(CASE WHEN subagente = '' AND agente_id = '' THEN modelo END), MAX(modelo)), "
        "COALESCE(SUM(CASE WHEN subagente = '' AND agente_id = '' THEN entrada + saida END), 0), "
        "COALESCE(SUM(entrada + saida), 0), "
        "COALESCE((SELECT n FROM prompts_sessao WHERE sessao = ?3), 0) "
        "FROM consumo WHERE cli = ?2 AND sessao = ?3 AND " EXCLUSAO(""),
        {somaTudo_ ? 1 : 0, g.cli, g.sessao}, [&](const db::Stmt& l) {
          g.modelo = l.Texto(0);
          g.principal = l.Int64(1);
          g.total = l.Int64(2);
          g.prompts = l.Int64(3);
        });
    if (!s) return Falha(s.error());
  }

  const int64_t agora = Agora().unix;
  std::vector<Interacao> lista;
  for (const auto& g : grupos) {
    Interacao it;
    AgenteItem principal;
    principal.Nome = Rotulo(g.cli);
    // An empty model name is shown as this fixed label.
    principal.Modelo = g.modelo.empty() ? "gemini-pro-agent" : g.modelo;
    // When the main rows carry no tokens, as in a session with only subagent rows, the session's
    // full total is shown instead.
    principal.Tok = g.principal < 1 ? g.total : g.principal;
    principal.Est = "ok";
    principal.Turnos = g.prompts;
    it.Itens.push_back(std::move(principal));
    // Lines that fail to load are left out: the session still shows. The entry is one
    // (session, program) pair: its subagent lines are that pair's rows.
    std::vector<AgenteItem> subs;
    // One line per subagent, agent id and model, ordered by first appearance. Here ?2 is the
    // session and ?3 the program. A line is "rodando" while its agent has an activity record with
    // no end.
    auto sb = db_->Consultar(
        ctx,
        "SELECT c.subagente, c.agente_id, c.modelo, SUM(c.entrada + c.saida), "
        "(SELECT tipo FROM atividade a WHERE a.agente_id = c.agente_id), "
        "EXISTS (SELECT 1 FROM atividade a WHERE a.agente_id = c.agente_id AND a.fim IS NULL) "
        "FROM consumo c WHERE c.cli = ?3 AND c.sessao = ?2 AND (c.subagente <> '' OR c.agente_id <> '') "
        "AND c.modelo <> '<synthetic>' AND " EXCLUSAO(
            "c.") " GROUP BY c.subagente, c.agente_id, c.modelo ORDER BY MIN(c.ts), MIN(c.rowid)",
        {somaTudo_ ? 1 : 0, g.sessao, g.cli}, [&](const db::Stmt& l) {
          std::string tipo = l.Texto(0);
          // The name falls back from the subagent column to the recorded activity type, then to
          // the agent id, which a hex id turns into plain "Subagent".
          if (tipo.empty()) tipo = l.Texto(4);
          if (tipo.empty()) tipo = l.Texto(1);
          subs.push_back({NomeSubagente(tipo), l.Texto(2), l.Int64(3), l.Int64(5) ? "rodando" : "ok", true, 0});
        });
    if (sb) it.Itens.insert(it.Itens.end(), subs.begin(), subs.end());
    subs.clear();
    // Agents started in this session with no usage rows yet get a line with "—" and 0 tokens. This
    // query filters by session only.
    auto sc =
        db_->Consultar(ctx,
                       "SELECT tipo, fim IS NULL FROM atividade a WHERE a.sessao = ? AND NOT EXISTS "
                       "(SELECT 1 FROM consumo c WHERE c.sessao = a.sessao AND c.agente_id = a.agente_id) "
                       "ORDER BY inicio, agente_id",
                       {g.sessao}, [&](const db::Stmt& l) {
                         subs.push_back({NomeSubagente(l.Texto(0)), "—", 0, l.Int64(1) ? "rodando" : "ok", true, 0});
                       });
    if (sc) it.Itens.insert(it.Itens.end(), subs.begin(), subs.end());
    it.ID = g.sessao;
    // The label holds the first 16 bytes of the session id.
    it.Pedido = "sessão " + g.sessao.substr(0, 16);
    // A last use later than now is clamped to an age of 0.
    it.Quando = tempo::TempoPassado(std::max<int64_t>(0, agora - g.ts));
    for (const auto& a : it.Itens) it.TotalTok += a.Tok;
    lista.push_back(std::move(it));
  }
  // Only real sessions: a meter never shows sessions the user did not run.
  return lista;
}

// Maps each agent id to a type, from activity first and then from usage rows, whose subagent name
// overwrites it. It then counts display names, writing repeats as "Name ×n".
Resultado<std::vector<std::string>> Store::NomesSubagentes(const Contexto& ctx, std::string_view sessao) const {
  std::map<std::string, std::string> tipos;
  auto s = db_->Consultar(ctx, "SELECT agente_id, tipo FROM atividade WHERE sessao = ?", {sessao},
                          [&](const db::Stmt& l) { tipos[l.Texto(0)] = l.Texto(1); });
  if (!s) return Falha(s.error());
  s = db_->Consultar(ctx,
                     "SELECT DISTINCT agente_id, subagente FROM consumo WHERE sessao = ? AND agente_id <> '' "
                     "AND subagente <> ''",
                     {sessao}, [&](const db::Stmt& l) { tipos[l.Texto(0)] = l.Texto(1); });
  if (!s) return Falha(s.error());
  std::map<std::string, int> contagem;
  for (const auto& [agente, tipo] : tipos) ++contagem[NomeSubagente(tipo)];
  std::vector<std::string> nomes;
  for (const auto& [nome, n] : contagem) nomes.push_back(n == 1 ? nome : fmt::format("{} ×{}", nome, n));
  // The suffix can change byte order. "Subagent ×2" sorts after "Subagent Leitor", although
  // "Subagent" sorted before it in the map.
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

}  // namespace zelva::consumo
