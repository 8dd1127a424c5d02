/*
 * Parses source text with tree-sitter under time, memory and cancellation limits, then turns the
 * result into symbol outlines. outlinePara loads an embedded grammar, builds a MontadorEsqueleto
 * from the language's tags query and caches the pair per language. analisarLimitado runs one
 * parse, and its progress callback stops it on the deadline, on budget overrun or on cancellation.
 * extrairTS chains the two under one deadline; ExtratorTS then converts the builder's entries into
 * nested Simbolo lists and, for languages other than python and php, adds variables that hold
 * functions. Memory is counted per thread through a process-wide allocator that is installed once,
 * before the first parse.
 */
#include "esqueleto/treesitter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "esqueleto/comum.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

extern "C" {
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_php();
}

namespace zelva::esqueleto {

namespace {

// ---- memory budget ----
//
// tree-sitter takes one allocator for the whole process, so the allocator itself only
// delegates to malloc; what a parse spends is counted on the thread that runs it, and
// only while that thread has a budget open. Exceeding the budget cannot fail an
// allocation (tree-sitter aborts on a null result), so it raises a flag that the
// parse's progress callback turns into an abandoned parse a few steps later.
struct Consumo {
  // Allocations are counted only while this is set; outside a budget the hooks only call malloc
  // and free.
  bool ativo = false;
  bool excedido = false;
  // Frees of blocks allocated before the budget opened are subtracted too, so usado can go below
  // zero.
  int64_t usado = 0;
  int64_t limite = 0;
};
// Thread-local, so parses running on different threads never mix their counts.
thread_local Consumo tlConsumo;

void contar(int64_t delta) {
  Consumo& c = tlConsumo;
  if (!c.ativo) return;
  c.usado += delta;
  // The flag stays raised once set, even if later frees bring usado back under the limit.
  if (c.usado > c.limite) c.excedido = true;
}

[[noreturn]] void semMemoria(size_t n) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes", n);
  std::abort();
}

// Counts malloc_usable_size rather than n, so an allocation and its later free move the count by
// the same amount; a null result for n == 0 is accepted.
void* tsMalloc(size_t n) {
  void* p = std::malloc(n);
  if (!p && n > 0) semMemoria(n);
  if (p) contar(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}

void* tsCalloc(size_t k, size_t n) {
  void* p = std::calloc(k, n);
  if (!p && k > 0 && n > 0) semMemoria(k * n);
  if (p) contar(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}

// A null p acts as malloc (antes is 0), and a null q for n == 0 counts as freeing the whole block;
// otherwise only the size change is counted, e.g. 32 to 96 usable bytes adds 64.
void* tsRealloc(void* p, size_t n) {
  int64_t antes = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
  void* q = std::realloc(p, n);
  if (!q && n > 0) semMemoria(n);
  int64_t depois = q ? static_cast<int64_t>(malloc_usable_size(q)) : 0;
  contar(depois - antes);
  return q;
}

void tsFree(void* p) {
  // Freeing null leaves the count unchanged.
  if (!p) return;
  contar(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

void instalarAlocador() {
  static std::once_flag uma;
  // call_once keeps concurrent first callers from installing twice; both entry points call this
  // before tree-sitter allocates, so frees pair with counted allocations.
  std::call_once(uma, [] { ts_set_allocator(tsMalloc, tsCalloc, tsRealloc, tsFree); });
}

// Saves the thread's previous Consumo and restores it on destruction, so budgets nest and an inner
// parse's spending is dropped rather than added to the outer count.
class OrcamentoMemoria {
 public:
  explicit OrcamentoMemoria(int64_t limite) : anterior_(tlConsumo) {
    tlConsumo = Consumo{true, false, 0, limite};
  }
  ~OrcamentoMemoria() { tlConsumo = anterior_; }
  bool Excedido() const { return tlConsumo.excedido; }

 private:
  Consumo anterior_;
};

enum class Parada { Nenhuma, Tempo, Memoria, Cancelado };

struct Progresso {
  Contexto::Relogio::time_point prazo;
  const Contexto* ctx = nullptr;
  Parada motivo = Parada::Nenhuma;
};

// Returning true makes tree-sitter abandon the parse. Memory is checked before time, and time
// before cancellation, so when several apply the reason recorded is the first that holds.
bool progressoParse(TSParseState* estado) {
  auto* p = static_cast<Progresso*>(estado->payload);
  if (tlConsumo.excedido) p->motivo = Parada::Memoria;
  else if (Contexto::Relogio::now() > p->prazo) p->motivo = Parada::Tempo;
  else if (p->ctx && p->ctx->Feito()) p->motivo = Parada::Cancelado;
  return p->motivo != Parada::Nenhuma;
}

struct Fonte {
  std::string_view texto;
};

// Hands over the rest of the text from the requested offset, e.g. 6 bytes from offset 4 of a
// 10-byte text; an offset at or past the end returns a zero-length read, which ends the input.
const char* lerFonte(void* payload, uint32_t byte, TSPoint, uint32_t* lidos) {
  auto* f = static_cast<Fonte*>(payload);
  if (byte >= f->texto.size()) {
    *lidos = 0;
    return "";
  }
  *lidos = static_cast<uint32_t>(f->texto.size() - byte);
  return f->texto.data() + byte;
}

// ---- grammars and builders ----

using FnGramatica = const TSLanguage* (*)();

// Any language name not listed here gets null.
FnGramatica gramaticaEmbutida(std::string_view linguagem) {
  if (linguagem == "python") return tree_sitter_python;
  if (linguagem == "javascript") return tree_sitter_javascript;
  if (linguagem == "typescript") return tree_sitter_typescript;
  if (linguagem == "tsx") return tree_sitter_tsx;
  if (linguagem == "php") return tree_sitter_php;
  return nullptr;
}

// An embedded grammar that this runtime can load. Errors: "gramática <ling> não
// embutida", "gramática <ling> não carregou".
Resultado<const TSLanguage*> gramaticaCarregada(std::string_view linguagem) {
  FnGramatica fn = gramaticaEmbutida(linguagem);
  if (!fn) return Falha("gramática " + std::string(linguagem) + " não embutida");
  const TSLanguage* g = fn();
  // A grammar whose ABI version lies outside the range this runtime accepts is refused, just like
  // a missing one.
  if (!g || ts_language_abi_version(g) < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION ||
      ts_language_abi_version(g) > TREE_SITTER_LANGUAGE_VERSION)
    return Falha("gramática " + std::string(linguagem) + " não carregou");
  return g;
}

// Each pattern captures the identifier as @name and the whole node under a definition or reference
// capture; consultaTags gives tsx the typescript query.
constexpr std::string_view kConsultaPython =
    "(function_definition (identifier) @name) @definition.function\n"
    "(class_definition (identifier) @name) @definition.class\n"
    "(call (identifier) @name) @reference.call\n"
    "(call (attribute (identifier) @name)) @reference.call\n";

constexpr std::string_view kConsultaJavaScript =
    "(function_declaration (identifier) @name) @definition.function\n"
    "(method_definition (property_identifier) @name) @definition.method\n"
    "(class_declaration (identifier) @name) @definition.class\n"
    "(call_expression (identifier) @name) @reference.call\n"
    "(call_expression (member_expression (property_identifier) @name)) @reference.call\n";

constexpr std::string_view kConsultaTypeScript =
    "(function_declaration (identifier) @name) @definition.function\n"
    "(method_definition (property_identifier) @name) @definition.method\n"
    "(class_declaration (type_identifier) @name) @definition.class\n"
    "(interface_declaration (type_identifier) @name) @definition.interface\n"
    "(enum_declaration (identifier) @name) @definition.type\n"
    "(call_expression (identifier) @name) @reference.call\n"
    "(call_expression (member_expression (property_identifier) @name)) @reference.call\n";

constexpr std::string_view kConsultaPHP =
    "(function_definition (name) @name) @definition.function\n"
    "(method_declaration (name) @name) @definition.method\n"
    "(class_declaration (name) @name) @definition.class\n"
    "(interface_declaration (name) @name) @definition.interface\n"
    "(trait_declaration (name) @name) @definition.trait\n"
    "(enum_declaration (name) @name) @definition.type\n"
    "(enum_case (name) @name) @definition.enum_member\n";

// Guards the per-language outline cache. The map is allocated once and never freed, so it has no
// destruction order to respect.
Mutex muCache;
std::map<std::string, std::shared_ptr<const Outline>, std::less<>>& cacheOutlines() EXIGE(muCache) {
  static auto* m = new std::map<std::string, std::shared_ptr<const Outline>, std::less<>>();
  return *m;
}

// ---- symbols from the builder's forest ----

const char* tipoDaCategoria(std::string_view c) {
  if (c == "class") return "classe";
  if (c == "interface") return "interface";
  if (c == "trait") return "trait";
  if (c == "type") return "tipo";
  if (c == "function") return "funcao";
  if (c == "method") return "metodo";
  return nullptr;
}

bool ehContainer(std::string_view tipo) {
  return tipo == "classe" || tipo == "interface" || tipo == "trait";
}

// Clamps the range to the text: with a 10-byte text, [4, 20) gives 6 bytes, and a start of 12 or
// an end before the start gives an empty view.
std::string_view trechoDe(std::string_view fonte, uint32_t ini, uint32_t fim) {
  if (ini > fonte.size()) return {};
  fim = std::min<uint32_t>(fim, static_cast<uint32_t>(fonte.size()));
  if (fim < ini) return {};
  return fonte.substr(ini, fim - ini);
}

// Trailing braces and colons are stripped, so "def f():" becomes "def f()" and "class A {" becomes
// "class A"; the result is then passed to enxugar with 200.
std::string limparAssinatura(std::string_view s) {
  s = texto::AparaEspacos(s);
  while (!s.empty() && (s.back() == '{' || s.back() == ':')) s.remove_suffix(1);
  return enxugar(texto::AparaEspacos(s), 200);
}

TSNode campo(TSNode n, std::string_view nome) {
  // The length is passed explicitly, so nome does not need to be null-terminated.
  return ts_node_child_by_field_name(n, nome.data(), static_cast<uint32_t>(nome.size()));
}

// The named children of a node, in order. A tree cursor steps from sibling to
// sibling in constant time, where ts_node_named_child(n, i) scans from the first
// child on every call (quadratic on a root with many children, as in binary input).
template <class F>
void paraCadaFilhoNomeado(TSNode n, F&& f) {
  TSTreeCursor c = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      TSNode filho = ts_tree_cursor_current_node(&c);
      if (ts_node_is_named(filho)) f(filho);
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
}

// Holds views into the content and a node of its tree, so both must outlive the extractor; in
// extrairTS they live until the function returns.
class ExtratorTS {
 public:
  ExtratorTS(std::string_view conteudo, TSNode raiz, bool python)
      : conteudo_(conteudo), linhas_(linhas(conteudo)), raiz_(raiz), python_(python) {}

  // Rows are 0-based in tree-sitter, hence the +1. Nested entries are converted only under
  // classes, interfaces and traits, and a function found there becomes a method. An entry whose
  // category maps to no kind is skipped together with everything nested under it.
  std::vector<Simbolo> converter(const std::vector<EntradaEsqueleto>& es, std::string_view tipoPai) const {
    std::vector<Simbolo> r;
    for (const auto& e : es) {
      const char* t = tipoDaCategoria(e.Categoria);
      if (!t) continue;
      std::string tipo = t;
      if (tipo == "funcao" && ehContainer(tipoPai)) tipo = "metodo";
      TSNode n = no(e);
      Simbolo s;
      s.Tipo = tipo;
      s.Nome = e.NomeDefinido;
      s.Linha = static_cast<int>(e.Intervalo_.PontoInicio.row) + 1;
      s.Fim = static_cast<int>(e.Intervalo_.PontoFim.row) + 1;
      s.Assinatura = assinatura(n, e.Intervalo_);
      s.Doc = doc(n, s.Linha);
      if (ehContainer(tipo)) s.Filhos = converter(e.Aninhadas, tipo);
      r.push_back(std::move(s));
    }
    return r;
  }

  // The entry's syntax node: the smallest named node spanning its range, walked up to
  // the entry's node type. The builder hands the node over, which is where that walk
  // ends; searching from the root costs the root's child count per entry, quadratic
  // in files with thousands of top-level definitions.
  TSNode no(const EntradaEsqueleto& e) const {
    if (!ts_node_is_null(e.No) && e.TipoNo == ts_node_type(e.No)) return e.No;
    TSNode n = ts_node_named_descendant_for_byte_range(raiz_, e.Intervalo_.Inicio, e.Intervalo_.Fim);
    while (!ts_node_is_null(n)) {
      if (e.TipoNo == ts_node_type(n)) return n;
      n = ts_node_parent(n);
    }
    // No ancestor has the entry's type, so the result is null, and assinatura and doc fall back to
    // text-only handling.
    return n;
  }

  // The signature ends where the body starts; without a body it ends at the first newline of the
  // range, and without a node the whole range is used. In "def f(): pass" it stops before "pass",
  // giving "def f()".
  std::string assinatura(TSNode n, const Intervalo& r) const {
    uint32_t fim = r.Fim;
    if (!ts_node_is_null(n)) {
      TSNode corpo = campo(n, "body");
      if (!ts_node_is_null(corpo)) {
        fim = ts_node_start_byte(corpo);
      } else {
        std::string_view trecho = trechoDe(conteudo_, r.Inicio, r.Fim);
        if (auto i = trecho.find('\n'); i != std::string_view::npos)
          fim = r.Inicio + static_cast<uint32_t>(i);
      }
    }
    return limparAssinatura(trechoDe(conteudo_, r.Inicio, fim));
  }

  // In Python a first body statement that starts with a quote is a docstring: '"""Soma."""' has
  // quote runs trimmed at both ends (a=3, b=7), giving "Soma.". Otherwise the comment above the
  // line is used.
  std::string doc(TSNode n, int linha) const {
    if (python_ && !ts_node_is_null(n)) {
      TSNode corpo = campo(n, "body");
      if (!ts_node_is_null(corpo) && ts_node_named_child_count(corpo) > 0) {
        TSNode primeiro = ts_node_named_child(corpo, 0);
        std::string_view t = texto::AparaEspacos(
            trechoDe(conteudo_, ts_node_start_byte(primeiro), ts_node_end_byte(primeiro)));
        if (!t.empty() && (t.front() == '"' || t.front() == '\'')) {
          size_t a = t.find_first_not_of("\"'");
          if (a == std::string_view::npos) return cortarDoc("");
          size_t b = t.find_last_not_of("\"'");
          return cortarDoc(t.substr(a, b - a + 1));
        }
      }
    }
    return docAcima(linhas_, linha);
  }

  // Only the root's children and the children of export statements are examined, so declarations
  // nested inside functions or blocks are not found.
  std::vector<Simbolo> setas() const {
    std::vector<Simbolo> r;
    paraCadaFilhoNomeado(raiz_, [&](TSNode filho) {
      if (std::string_view(ts_node_type(filho)) == "export_statement")
        paraCadaFilhoNomeado(filho, [&](TSNode neto) { examinar(neto, r); });
      else
        examinar(filho, r);
    });
    return r;
  }

 private:
  // Only declarators with both a name and a function value count. For "export const soma = (a, b)
  // => a + b;" the text runs from "const" to the body start, and the trailing "=>" is stripped and
  // added back, giving "const soma = (a, b) =>".
  void examinar(TSNode decl, std::vector<Simbolo>& r) const {
    std::string_view tipo = ts_node_type(decl);
    if (tipo != "lexical_declaration" && tipo != "variable_declaration") return;
    paraCadaFilhoNomeado(decl, [&](TSNode d) {
      if (std::string_view(ts_node_type(d)) != "variable_declarator") return;
      TSNode nome = campo(d, "name");
      TSNode valor = campo(d, "value");
      if (ts_node_is_null(nome) || ts_node_is_null(valor)) return;
      std::string_view tv = ts_node_type(valor);
      if (tv != "function" && tv != "arrow_function" && tv != "generator_function" &&
          tv != "function_expression")
        return;
      Simbolo s;
      s.Tipo = "funcao";
      s.Nome = std::string(trechoDe(conteudo_, ts_node_start_byte(nome), ts_node_end_byte(nome)));
      s.Linha = static_cast<int>(ts_node_start_point(decl).row) + 1;
      s.Fim = static_cast<int>(ts_node_end_point(decl).row) + 1;
      TSNode corpo = campo(valor, "body");
      uint32_t fim = ts_node_is_null(corpo) ? ts_node_end_byte(valor) : ts_node_start_byte(corpo);
      std::string_view a = texto::AparaEspacos(trechoDe(conteudo_, ts_node_start_byte(decl), fim));
      if (a.ends_with("=>")) a = texto::AparaEspacos(a.substr(0, a.size() - 2));
      s.Assinatura = enxugar(std::string(a) + " =>", 200);
      s.Doc = docAcima(linhas_, s.Linha);
      r.push_back(std::move(s));
    });
  }

  std::string_view conteudo_;
  std::vector<std::string_view> linhas_;
  TSNode raiz_;
  bool python_;
};

}  // namespace

// Unknown languages get an empty query.
std::string_view consultaTags(std::string_view linguagem) {
  if (linguagem == "python") return kConsultaPython;
  if (linguagem == "javascript") return kConsultaJavaScript;
  if (linguagem == "typescript" || linguagem == "tsx") return kConsultaTypeScript;
  if (linguagem == "php") return kConsultaPHP;
  return {};
}

// The lock is released while the grammar loads and the builder is built, so two threads may build
// the same language; emplace keeps the first insert and both return that one.
Resultado<std::shared_ptr<const Outline>> outlinePara(std::string_view linguagem) {
  instalarAlocador();
  {
    Trava trava(muCache);
    auto& m = cacheOutlines();
    if (auto it = m.find(linguagem); it != m.end()) return it->second;
  }
  std::string ling(linguagem);
  auto gramatica = gramaticaCarregada(linguagem);
  if (!gramatica) return Falha(gramatica.error());
  const TSLanguage* g = *gramatica;
  auto montador = MontadorEsqueleto::Novo(g, consultaTags(linguagem));
  if (!montador) return Falha(montador.error());
  auto o = std::make_shared<Outline>();
  o->gramatica = g;
  o->montador = std::move(*montador);
  Trava trava(muCache);
  auto [it, _] = cacheOutlines().emplace(std::move(ling), std::move(o));
  return it->second;
}

Resultado<ArvoreTS> analisarLimitado(const Contexto& ctx, const TSLanguage* gramatica,
                                  std::string_view conteudo, const LimitesParse& limites) {
  instalarAlocador();
  // tree-sitter reads offsets as uint32_t, as lerFonte's byte parameter shows, so longer text
  // cannot be addressed.
  if (conteudo.size() > UINT32_MAX) return Falha("parse: conteúdo grande demais para o parser");
  TSParser* parser = ts_parser_new();
  if (!ts_parser_set_language(parser, gramatica)) {
    ts_parser_delete(parser);
    return Falha("parse: gramática incompatível com o parser");
  }
  Progresso prog{Contexto::Relogio::now() + limites.tempo, &ctx, Parada::Nenhuma};
  Fonte fonte{conteudo};
  TSInput entrada{&fonte, lerFonte, TSInputEncodingUTF8, nullptr};
  TSTree* arvore = nullptr;
  {
    OrcamentoMemoria orcamento(limites.memoria);
    // Cancellation is checked before parsing starts, so a context that is already done never
    // reaches the parser.
    if (ctx.Feito()) prog.motivo = Parada::Cancelado;
    else arvore = ts_parser_parse_with_options(parser, nullptr, entrada, TSParseOptions{&prog, progressoParse});
    // The abandoned parse's state is freed here, still inside the budget, so the
    // thread's count ends balanced.
    ts_parser_delete(parser);
  }
  // A null tree means the progress callback stopped the parse, and motivo says why.
  if (arvore) return ArvoreTS(arvore);
  switch (prog.motivo) {
    case Parada::Tempo: return Falha("parse: tempo limite excedido");
    case Parada::Memoria: return Falha("parse: orçamento de memória excedido");
    // The context's own error is preferred, so callers can still tell that the cause was
    // cancellation.
    case Parada::Cancelado: return Falha(ctx.Err().value_or(Erro("parse: cancelado")));
    case Parada::Nenhuma: break;
  }
  return Falha("parse: o parser parou antes do fim");
}

// The shared deadline is fixed before the parse, and analisarLimitado takes its own full
// limites.tempo. With 2 s and a parse of 1.5 s, the query gets only the remaining 0.5 s.
Resultado<std::vector<Simbolo>> extrairTS(const Contexto& ctx, std::string_view linguagem,
                                          std::string_view conteudo, const LimitesParse& limites) {
  auto o = outlinePara(linguagem);
  if (!o) return Falha(o.error());
  // One time limit covers the parse and the query: both can crawl on pathological
  // input (the query cursor slows down on very deep trees).
  auto prazo = Contexto::Relogio::now() + limites.tempo;
  auto arvore = analisarLimitado(ctx, (*o)->gramatica, conteudo, limites);
  if (!arvore) return Falha(arvore.error());
  bool expirou = false;
  std::vector<EntradaEsqueleto> floresta =
      (*o)->montador->MontarComPrazo(arvore->arvore, conteudo, prazo, &ctx, &expirou);
  if (expirou) return Falha("consulta: tempo limite excedido");
  ExtratorTS ex(conteudo, ts_tree_root_node(arvore->arvore), linguagem == "python");
  std::vector<Simbolo> r = ex.converter(floresta, "");
  // Function-valued variables are added only for javascript, typescript and tsx. The stable sort
  // orders top-level symbols by line and keeps the builder's order among symbols on the same line;
  // nested children are not reordered.
  if (linguagem != "python" && linguagem != "php") {
    std::vector<Simbolo> s = ex.setas();
    for (auto& x : s) r.push_back(std::move(x));
    std::stable_sort(r.begin(), r.end(), [](const Simbolo& a, const Simbolo& b) { return a.Linha < b.Linha; });
  }
  return r;
}

// Checks only that the grammar loads and that the text parses within the default limits of
// analisarLimitado; the parsed tree is not kept.
Status AnalisarTreeSitter(const Contexto& ctx, std::string_view linguagem, std::string_view conteudo) {
  auto g = gramaticaCarregada(linguagem);
  if (!g) return Falha(g.error());
  auto arvore = analisarLimitado(ctx, *g, conteudo);
  if (!arvore) return Falha(arvore.error());
  return {};
}

}  // namespace zelva::esqueleto
