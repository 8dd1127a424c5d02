/*
 * Builds an outline forest from a tree-sitter tree by running a compiled tags query and turning
 * its matches into nested entries. MontarComPrazo drives a fixed pipeline. It collects one
 * candidate per match that has a single definition capture, then drops nameless candidates and
 * those whose name lies outside the definition. Next it merges candidates that share a byte span,
 * sorts and nests them by range with a stack, and builds entries bottom-up, resolving owners
 * through RegraDono. Each dropped candidate is counted in a RelatorioEsqueleto. An Orcamento, read
 * by the query cursor's progress callback, can stop the query early.
 */
#include "esqueleto/montador.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "plataforma/texto.h"

namespace zelva::esqueleto {

namespace {

// A capture named "definition.<kind>" marks the definition node, and the text after the prefix is
// its kind.
constexpr std::string_view kPrefixoDefinicao = "definition.";
// This is the default work budget in cursor steps between two matches, used when
// ComOrcamentoTrabalho was not given. Divided by kPassosPorChamada, it allows 10000 progress calls
// per match.
constexpr int64_t kOrcamentoPadrao = 1000000;
// tree-sitter calls the progress callback of a query cursor once per this many steps.
constexpr int64_t kPassosPorChamada = 100;

// Refines the generic kinds "type" and "class" by node type: enum nodes become "enum" and
// record_declaration becomes "record". Any other pair keeps the query's kind, so a TypeScript
// interface captured as "type" stays "type".
std::string normalizarCategoria(std::string categoria, std::string_view tipoNo) {
  // The alias table maps each known kind to itself; unknown kinds pass unchanged.
  if (categoria == "type" || categoria == "class") {
    if (tipoNo == "enum_declaration" || tipoNo == "enum_item") return "enum";
    if (tipoNo == "record_declaration") return "record";
  }
  return categoria;
}

// Keeps both the byte range and the row/column points, so entries can be compared and reported
// without the tree.
Intervalo intervaloDe(TSNode n) {
  return Intervalo{ts_node_start_byte(n), ts_node_end_byte(n), ts_node_start_point(n),
                   ts_node_end_point(n)};
}

// Returns an empty view instead of reading outside fonte when the node's bytes do not fit the
// given text.
std::string_view textoDe(std::string_view fonte, uint32_t ini, uint32_t fim) {
  if (ini > fim || fim > fonte.size()) return {};
  return fonte.substr(ini, fim - ini);
}

// Two language pointers count as one grammar when they are equal. Distinct pointers also count as
// one when both have the same non-empty name and the same symbol, field and state counts. A null
// or nameless language never matches.
bool mesmaGramatica(const TSLanguage* a, const TSLanguage* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  const char* na = ts_language_name(a);
  const char* nb = ts_language_name(b);
  if (!na || !nb || !*na || std::strcmp(na, nb) != 0) return false;
  return ts_language_symbol_count(a) == ts_language_symbol_count(b) &&
         ts_language_field_count(a) == ts_language_field_count(b) &&
         ts_language_state_count(a) == ts_language_state_count(b);
}

// One query match reduced to a single definition. ordem is its position among the kept matches and
// breaks ties when sorting and merging twins.
struct Candidato {
  int64_t ordem = 0;
  std::string categoria, nome, tipoNo;
  Intervalo intervalo, intervaloNome;
  TSNode no{};
};

// Passed to the query cursor as its payload. chamadas counts progress calls since the last match.
// estourou records a stop by that count, and expirou a stop by deadline or ctx.
struct Orcamento {
  int64_t chamadas = 0;
  int64_t limite = 0;  // calls allowed between two matches; 0 = none
  bool estourou = false;
  std::optional<std::chrono::steady_clock::time_point> prazo;
  const Contexto* ctx = nullptr;
  bool expirou = false;
};

// Progress callback of the query cursor; returning true makes tree-sitter abandon the query.
// Deadline and ctx are checked on every call, so they apply even with no step limit. With limite
// 10000, the 10001st call since the last match stops the run.
bool progressoConsulta(TSQueryCursorState* estado) {
  auto* o = static_cast<Orcamento*>(estado->payload);
  if ((o->prazo && std::chrono::steady_clock::now() > *o->prazo) || (o->ctx && o->ctx->Feito())) {
    o->expirou = true;
    return true;
  }
  if (o->limite <= 0) return false;
  if (++o->chamadas > o->limite) {
    o->estourou = true;
    return true;
  }
  return false;
}

// The work budget of one run: the deadline and ctx end it, `passos` bounds the work
// between two matches (0 or less: no bound).
Orcamento orcamentoDe(std::chrono::steady_clock::time_point prazo, const Contexto* ctx, int64_t passos) {
  Orcamento orc;
  // A default-constructed time point means no deadline, which is what Montar passes.
  if (prazo != std::chrono::steady_clock::time_point{}) orc.prazo = prazo;
  orc.ctx = ctx;
  // Converts steps into callback calls, with a minimum of one. For example, 1000000 steps give
  // 10000 calls, and 50 steps give 1 because 50/100 is 0.
  orc.limite = passos > 0 ? std::max<int64_t>(1, passos / kPassosPorChamada) : 0;
  return orc;
}

// The candidate of one match: false when the match captures no definition, or more
// than one (counted in rel, since the match cannot say which the name belongs to).
bool candidatoDe(const TSQuery* consulta, const TSQueryMatch& match, std::string_view fonte, Candidato& c,
                 RelatorioEsqueleto& rel) {
  std::string nome;
  Intervalo intervaloNome;
  int definicoes = 0;
  for (uint16_t i = 0; i < match.capture_count; ++i) {
    const TSQueryCapture& cap = match.captures[i];
    // A null capture node has no text or range to take, so it is skipped.
    if (ts_node_is_null(cap.node)) continue;
    uint32_t len = 0;
    const char* cn = ts_query_capture_name_for_id(consulta, cap.index, &len);
    std::string_view nomeCaptura(cn, len);
    // If a match has several "name" captures, the last one wins.
    if (nomeCaptura == "name") {
      nome = std::string(textoDe(fonte, ts_node_start_byte(cap.node), ts_node_end_byte(cap.node)));
      intervaloNome = intervaloDe(cap.node);
    } else if (nomeCaptura.size() > kPrefixoDefinicao.size() && nomeCaptura.starts_with(kPrefixoDefinicao)) {
      ++definicoes;
      c.no = cap.node;
      c.intervalo = intervaloDe(cap.node);
      c.categoria = std::string(nomeCaptura.substr(kPrefixoDefinicao.size()));
    }
  }
  // Matches of reference-only patterns end here without being counted, so they never show up in
  // Candidatos().
  if (definicoes == 0) return false;
  if (definicoes > 1) {
    ++rel.OmitidosMultiplos;
    return false;
  }
  // The kind is refined only after the node type is known, because normalizarCategoria depends on
  // it.
  c.tipoNo = ts_node_type(c.no);
  c.categoria = normalizarCategoria(std::move(c.categoria), c.tipoNo);
  c.nome = std::move(nome);
  c.intervaloNome = intervaloNome;
  return true;
}

// The candidates of the query's matches under raiz, in match order. A stop by the
// match limit, the work budget or the deadline marks the report truncated.
std::vector<Candidato> coletarCandidatos(const TSQuery* consulta, TSNode raiz, std::string_view fonte,
                                         std::optional<uint32_t> limiteMatches, Orcamento& orc,
                                         RelatorioEsqueleto& rel) {
  std::vector<Candidato> candidatos;
  // The cursor reports progress to progressoConsulta with orc as payload, so the budget changes
  // during each next_match call.
  TSQueryCursorOptions opcoes{&orc, progressoConsulta};
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_exec_with_options(cursor, consulta, raiz, &opcoes);
  TSQueryMatch match;
  int64_t vistos = 0;
  while (true) {
    // With a match limit of N, one more next_match is tried after N matches only to learn whether
    // anything is left. If something is, the report is marked truncated; for example, limit 1 on
    // two functions keeps the first and sets Truncado.
    if (limiteMatches && vistos >= static_cast<int64_t>(*limiteMatches)) {
      if (ts_query_cursor_next_match(cursor, &match)) rel.Truncado = true;
      break;
    }
    if (!ts_query_cursor_next_match(cursor, &match)) break;
    ++vistos;
    orc.chamadas = 0;  // the budget bounds the work spent on each match
    Candidato c;
    if (!candidatoDe(consulta, match, fonte, c, rel)) continue;
    c.ordem = static_cast<int64_t>(candidatos.size());
    candidatos.push_back(std::move(c));
  }
  // A cursor stopped by the callback just ends with no error, so the reason is read from orc
  // afterwards.
  if (orc.estourou || orc.expirou) rel.Truncado = true;
  ts_query_cursor_delete(cursor);
  return candidatos;
}

// The candidates with a name and a name range inside their range.
std::vector<Candidato> filtrarInvalidos(std::vector<Candidato> candidatos, RelatorioEsqueleto& rel) {
  std::vector<Candidato> validos;
  validos.reserve(candidatos.size());
  for (auto& c : candidatos) {
    // Names are trimmed first. A name of only spaces therefore counts as missing, like a match
    // with no name capture.
    c.nome = std::string(texto::AparaEspacos(c.nome));
    if (c.nome.empty()) {
      ++rel.OmitidosSemNome;
      continue;
    }
    const Intervalo& r = c.intervalo;
    const Intervalo& n = c.intervaloNome;
    // Rejects inverted ranges and any name that does not lie inside its definition's range.
    if (r.Fim < r.Inicio || n.Fim < n.Inicio || n.Inicio < r.Inicio || n.Fim > r.Fim) {
      ++rel.OmitidosIntervaloInvalido;
      continue;
    }
    validos.push_back(std::move(c));
  }
  return validos;
}

// One candidate per span, in the order spans first appear: twins that agree keep the
// earliest; a span whose candidates disagree on kind or name keeps none.
std::vector<Candidato> unirGemeos(std::vector<Candidato> validos, RelatorioEsqueleto& rel) {
  // Groups candidates by exact byte span (start, end). grupoDe maps a span to its group index, and
  // grupos keeps the groups in first-seen order.
  std::map<std::pair<uint32_t, uint32_t>, size_t> grupoDe;
  std::vector<std::vector<size_t>> grupos;
  for (size_t i = 0; i < validos.size(); ++i) {
    auto chave = std::make_pair(validos[i].intervalo.Inicio, validos[i].intervalo.Fim);
    auto [it, novo] = grupoDe.emplace(chave, grupos.size());
    if (novo) grupos.emplace_back();
    grupos[it->second].push_back(i);
  }
  std::vector<Candidato> mantidos;
  for (const auto& g : grupos) {
    const Candidato& primeiro = validos[g.front()];
    bool outraCategoria = false, outroNome = false;
    for (size_t i : g) {
      const Candidato& c = validos[i];
      if (c.categoria != primeiro.categoria) outraCategoria = true;
      // Names must agree in both text and range; the same text at another position counts as a
      // name conflict.
      if (c.nome != primeiro.nome || !(c.intervaloNome == primeiro.intervaloNome)) outroNome = true;
    }
    auto n = static_cast<int64_t>(g.size());
    // A kind conflict takes precedence over a name conflict, and either one drops the whole group,
    // counting every member. For example, patterns giving class and type for one node add 2 to
    // OmitidosConflito.
    if (outraCategoria) {
      rel.OmitidosConflito += n;
    } else if (outroNome) {
      rel.OmitidosConflitoNome += n;
    } else {
      // Agreeing twins keep the one with the lowest ordem, which is the earliest match. The other
      // n - 1 are counted as duplicates.
      size_t melhor = g.front();
      for (size_t i : g)
        if (validos[i].ordem < validos[melhor].ordem) melhor = i;
      rel.OmitidosDuplicados += n - 1;
      mantidos.push_back(std::move(validos[melhor]));
    }
  }
  return mantidos;
}

// Marks a root entry in paiDe.
constexpr size_t kSemPai = static_cast<size_t>(-1);

struct Aninhamento {
  std::vector<size_t> aceitos;  // indices into the sorted candidates, in walking order
  std::vector<size_t> paiDe;    // per accepted: index into aceitos of its parent, or kSemPai
};

// Sorts the candidates by start, wider first, then order, and nests them with a
// stack; a candidate that straddles the end of the one open around it is left out.
Aninhamento aninhar(std::vector<Candidato>& mantidos, RelatorioEsqueleto& rel) {
  // Sorting puts parents before their children: at the same start the wider range comes first, and
  // equal ranges fall back to match order.
  std::sort(mantidos.begin(), mantidos.end(), [](const Candidato& a, const Candidato& b) {
    if (a.intervalo.Inicio != b.intervalo.Inicio) return a.intervalo.Inicio < b.intervalo.Inicio;
    if (a.intervalo.Fim != b.intervalo.Fim) return a.intervalo.Fim > b.intervalo.Fim;
    return a.ordem < b.ordem;
  });
  Aninhamento a;
  std::vector<size_t> pilha;  // indices into a.aceitos
  for (size_t i = 0; i < mantidos.size(); ++i) {
    const Intervalo& r = mantidos[i].intervalo;
    while (!pilha.empty() && mantidos[a.aceitos[pilha.back()]].intervalo.Fim <= r.Inicio) pilha.pop_back();
    // The candidate starts inside the innermost open one but ends past it. It fits no single
    // parent and is dropped.
    if (!pilha.empty() && mantidos[a.aceitos[pilha.back()]].intervalo.Fim < r.Fim) {
      ++rel.OmitidosSobrepostos;
      continue;
    }
    // The parent is stored as an index into aceitos, and that index is always lower than the
    // child's own.
    a.paiDe.push_back(pilha.empty() ? kSemPai : pilha.back());
    a.aceitos.push_back(i);
    pilha.push_back(a.aceitos.size() - 1);
  }
  return a;
}

// The nodes under `campo` that name the owner: the rule's name types, reached through
// its wrapper types only.
std::vector<TSNode> nomesDoDono(const RegraDono& regra, TSNode campo) {
  std::vector<TSNode> coletados;
  // A depth-first walk with an explicit stack. A node of a name type is collected and not
  // descended. Other nodes are expanded only if their type is in Desembrulhar, so the field node
  // itself must be a wrapper type or a name type.
  std::vector<TSNode> aVisitar{campo};
  while (!aVisitar.empty()) {
    TSNode n = aVisitar.back();
    aVisitar.pop_back();
    std::string_view tipo = ts_node_type(n);
    if (std::find(regra.TiposNome.begin(), regra.TiposNome.end(), tipo) != regra.TiposNome.end()) {
      coletados.push_back(n);
    } else if (std::find(regra.Desembrulhar.begin(), regra.Desembrulhar.end(), tipo) !=
               regra.Desembrulhar.end()) {
      uint32_t nf = ts_node_named_child_count(n);
      // Children are pushed last to first so they are popped in source order.
      for (uint32_t j = nf; j-- > 0;) aVisitar.push_back(ts_node_named_child(n, j));
    }
  }
  return coletados;
}

// The owner of a definition by the first rule that finds exactly one non-empty name.
std::optional<std::string> donoPorRegras(const std::vector<RegraDono>& regras, TSNode no,
                                         std::string_view fonte) {
  for (const RegraDono& regra : regras) {
    TSNode campo =
        ts_node_child_by_field_name(no, regra.CampoDono.data(), static_cast<uint32_t>(regra.CampoDono.size()));
    if (ts_node_is_null(campo)) continue;
    std::vector<TSNode> coletados = nomesDoDono(regra, campo);
    // Zero names or several names make the rule inconclusive, and the next rule is tried. For
    // example, Python parameters (a, b) give two identifiers, so no owner is found.
    if (coletados.size() != 1) continue;
    std::string_view t = textoDe(fonte, ts_node_start_byte(coletados[0]), ts_node_end_byte(coletados[0]));
    if (t.empty()) continue;
    return std::string(t);
  }
  return std::nullopt;
}

// The forest of the accepted candidates (moved from), innermost first: children always
// come after their parent in walking order, so building in reverse completes every
// child before its parent.
std::vector<EntradaEsqueleto> montarEntradas(std::vector<Candidato>& mantidos, const Aninhamento& a,
                                             const std::map<std::string, std::vector<RegraDono>>& regrasDono,
                                             std::string_view fonte, RelatorioEsqueleto& rel) {
  // entradas is indexed like aceitos. Each entry is filled once, then moved into its parent or
  // into the forest.
  std::vector<EntradaEsqueleto> entradas(a.aceitos.size());
  std::vector<std::vector<size_t>> filhos(a.aceitos.size());
  std::vector<size_t> raizes;
  for (size_t k = 0; k < a.aceitos.size(); ++k) {
    if (a.paiDe[k] == kSemPai) raizes.push_back(k);
    else filhos[a.paiDe[k]].push_back(k);
  }
  // Walks in reverse: a child's index is higher than its parent's, so every child is complete
  // before its parent moves it in.
  for (size_t k = a.aceitos.size(); k-- > 0;) {
    Candidato& c = mantidos[a.aceitos[k]];
    EntradaEsqueleto& e = entradas[k];
    e.Categoria = std::move(c.categoria);
    e.NomeDefinido = std::move(c.nome);
    e.TipoNo = std::move(c.tipoNo);
    e.Intervalo_ = c.intervalo;
    e.IntervaloNome = c.intervaloNome;
    e.No = c.no;
    // Rules are looked up by node type. When a type has rules but no owner is resolved,
    // FalhasRegraDono is counted. Types without rules leave Dono empty and count nothing.
    if (auto it = regrasDono.find(e.TipoNo); it != regrasDono.end()) {
      if (auto dono = donoPorRegras(it->second, c.no, fonte)) e.Dono = std::move(*dono);
      else ++rel.FalhasRegraDono;
    }
    e.Aninhadas.reserve(filhos[k].size());
    for (size_t f : filhos[k]) e.Aninhadas.push_back(std::move(entradas[f]));
  }
  std::vector<EntradaEsqueleto> floresta;
  floresta.reserve(raizes.size());
  for (size_t k : raizes) floresta.push_back(std::move(entradas[k]));
  return floresta;
}

// Turns a query compile error kind into the word used in Novo's error message.
const char* nomeErroConsulta(TSQueryError e) {
  switch (e) {
    case TSQueryErrorSyntax: return "syntax";
    case TSQueryErrorNodeType: return "node type";
    case TSQueryErrorField: return "field";
    case TSQueryErrorCapture: return "capture";
    case TSQueryErrorStructure: return "structure";
    case TSQueryErrorLanguage: return "language";
    default: return "unknown";
  }
}

}  // namespace

// Moves the nested entries into a local stack and takes them apart one level at a time. Each entry
// is then destroyed with no children, so the destructor's depth stays constant however deep the
// forest is.
EntradaEsqueleto::~EntradaEsqueleto() {
  if (Aninhadas.empty()) return;
  std::vector<EntradaEsqueleto> pilha = std::move(Aninhadas);
  Aninhadas.clear();
  while (!pilha.empty()) {
    EntradaEsqueleto e = std::move(pilha.back());
    pilha.pop_back();
    for (auto& f : e.Aninhadas) pilha.push_back(std::move(f));
    e.Aninhadas.clear();  // now shallow: destroying e recurses no further
  }
}

MontadorEsqueleto::~MontadorEsqueleto() {
  if (consulta_) ts_query_delete(consulta_);
}

// The lambda holds its own copy of the rules and copies them into the builder each time it is
// applied.
OpcaoMontador MontadorEsqueleto::ComRegrasDono(std::map<std::string, std::vector<RegraDono>> regras) {
  return [regras = std::move(regras)](MontadorEsqueleto& m) { m.regrasDono_ = regras; };
}
OpcaoMontador MontadorEsqueleto::ComLimiteMatches(uint32_t limite) {
  return [limite](MontadorEsqueleto& m) { m.limiteMatches_ = limite; };
}
OpcaoMontador MontadorEsqueleto::ComOrcamentoTrabalho(int64_t passos) {
  return [passos](MontadorEsqueleto& m) { m.orcamento_ = passos; };
}

Resultado<std::unique_ptr<MontadorEsqueleto>> MontadorEsqueleto::Novo(
    const TSLanguage* gramatica, std::string_view consulta, const std::vector<OpcaoMontador>& opcoes) {
  if (!gramatica) return Falha("outline: language is nil");
  // Options run in order on the new builder, and null ones are skipped. A later option of the same
  // kind overwrites an earlier one.
  std::unique_ptr<MontadorEsqueleto> m(new MontadorEsqueleto());
  m->gramatica_ = gramatica;
  for (const auto& o : opcoes)
    if (o) o(*m);
  // Owner rules are checked after all options have run, whether or not the query is blank.
  for (const auto& [tipo, regras] : m->regrasDono_) {
    if (texto::AparaEspacos(tipo).empty()) return Falha("outline: owner rule needs a node type");
    for (const auto& r : regras) {
      if (texto::AparaEspacos(r.TipoNo).empty()) return Falha("outline: owner rule needs a node type");
      if (texto::AparaEspacos(r.CampoDono).empty())
        return Falha("outline: owner rule needs an owner field");
    }
  }
  // A blank query is not an error. The builder is created, but every build with it is refused with
  // "query_empty".
  if (texto::AparaEspacos(consulta).empty()) {
    m->vazia_ = true;
    return m;
  }
  uint32_t offset = 0;
  TSQueryError erro = TSQueryErrorNone;
  m->consulta_ = ts_query_new(gramatica, consulta.data(), static_cast<uint32_t>(consulta.size()),
                              &offset, &erro);
  // offset is the byte position in the query where compilation failed.
  if (!m->consulta_)
    return Falha(fmt::format("query error ({}) at offset {}", nomeErroConsulta(erro), offset));
  return m;
}

// Returns the distinct kinds named by the query's definition captures, sorted by the set. The
// result is empty when there is no compiled query.
std::vector<std::string> MontadorEsqueleto::CategoriasDefinicao() const {
  std::set<std::string> cats;
  if (consulta_) {
    uint32_t n = ts_query_capture_count(consulta_);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t len = 0;
      const char* nome = ts_query_capture_name_for_id(consulta_, i, &len);
      std::string_view s(nome, len);
      if (s.size() > kPrefixoDefinicao.size() && s.starts_with(kPrefixoDefinicao))
        cats.emplace(s.substr(kPrefixoDefinicao.size()));
    }
  }
  return {cats.begin(), cats.end()};
}

std::vector<EntradaEsqueleto> MontadorEsqueleto::MontarVinculada(const ArvoreVinculada* v,
                                                                 RelatorioEsqueleto* relatorio) const {
  // A null pair reaches Montar with a null tree and is refused as "nil_tree".
  return v ? Montar(v->Arvore, v->Fonte, relatorio) : Montar(nullptr, {}, relatorio);
}

std::vector<EntradaEsqueleto> Montar(const MontadorEsqueleto* m, const TSTree* arvore,
                                     std::string_view fonte, RelatorioEsqueleto* relatorio) {
  if (!m) {
    if (relatorio) *relatorio = RelatorioEsqueleto{.MotivoRecusa = "nil_outliner"};
    return {};
  }
  return m->Montar(arvore, fonte, relatorio);
}

std::vector<EntradaEsqueleto> MontadorEsqueleto::Montar(const TSTree* arvore, std::string_view fonte,
                                                        RelatorioEsqueleto* relatorio) const {
  return MontarComPrazo(arvore, fonte, {}, nullptr, nullptr, relatorio);
}

std::vector<EntradaEsqueleto> MontadorEsqueleto::MontarComPrazo(const TSTree* arvore, std::string_view fonte,
                                                                std::chrono::steady_clock::time_point prazo,
                                                                const Contexto* ctx, bool* expirou,
                                                                RelatorioEsqueleto* relatorioSaida) const {
  // *expirou is reset first so that refusals report false.
  if (expirou) *expirou = false;
  RelatorioEsqueleto rel;
  // A refusal resets the report so no counts from this run remain, and it always returns an empty
  // forest.
  auto recusar = [&](const char* motivo) {
    rel = RelatorioEsqueleto{};
    rel.MotivoRecusa = motivo;
    if (relatorioSaida) *relatorioSaida = rel;
    return std::vector<EntradaEsqueleto>{};
  };
  if (vazia_ || !consulta_) return recusar("query_empty");
  if (!arvore) return recusar("nil_tree");
  TSNode raiz = ts_tree_root_node(arvore);
  if (ts_node_is_null(raiz)) return recusar("nil_root_node");
  // The tree must come from the grammar the query was compiled for, since the query's node and
  // field ids belong to that grammar.
  if (!mesmaGramatica(ts_tree_language(arvore), gramatica_)) return recusar("language_mismatch");
  // A tree with syntax errors is still outlined; this flag only reports the errors.
  rel.ArvoreComErro = ts_node_has_error(raiz);

  // Candidates.
  Orcamento orc = orcamentoDe(prazo, ctx, orcamento_.value_or(kOrcamentoPadrao));
  std::vector<Candidato> candidatos = coletarCandidatos(consulta_, raiz, fonte, limiteMatches_, orc, rel);
  // expirou may be true while a partial forest is still returned.
  if (expirou) *expirou = orc.expirou;

  // Filter: names, ranges, then twins of the same span.
  std::vector<Candidato> mantidos = unirGemeos(filtrarInvalidos(std::move(candidatos), rel), rel);

  // Forest: sort by start, wider first, then order; nest with a stack.
  Aninhamento aninhamento = aninhar(mantidos, rel);

  // Entries, with their owners, under their parents.
  std::vector<EntradaEsqueleto> floresta = montarEntradas(mantidos, aninhamento, regrasDono_, fonte, rel);
  // Entradas counts accepted entries at every depth, not only the roots.
  rel.Entradas = static_cast<int64_t>(aninhamento.aceitos.size());
  if (relatorioSaida) *relatorioSaida = rel;
  return floresta;
}

}  // namespace zelva::esqueleto
