// Conversion of the tree-sitter-go tree into the go/ast-shaped tree of sintaxe.h, with
// the syntax checks that tree-sitter does not make.
#include "gosimbolos/sintaxe.h"

#include <tree_sitter/api.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "gosimbolos/sintaxe_lexico.h"

extern "C" const TSLanguage* tree_sitter_go(void);

namespace zelva::gosimbolos {

namespace {

// Node types of the grammar that the conversion tells apart.
#define ZELVA_NOS(X)                                                                          \
  X(source_file) X(package_clause) X(package_identifier) X(import_declaration) X(import_spec) \
  X(import_spec_list) X(dot) X(blank_identifier) X(const_declaration) X(const_spec)          \
  X(var_declaration) X(var_spec) X(var_spec_list) X(function_declaration)                    \
  X(method_declaration) X(type_parameter_list) X(type_parameter_declaration)                 \
  X(type_constraint) X(parameter_list) X(parameter_declaration)                              \
  X(variadic_parameter_declaration) X(type_alias) X(type_declaration) X(type_spec)           \
  X(field_name_list) X(expression_list) X(parenthesized_type) X(generic_type)                \
  X(type_arguments) X(pointer_type) X(array_type) X(implicit_length_array_type)              \
  X(slice_type) X(struct_type) X(negated_type) X(field_declaration_list)                     \
  X(field_declaration) X(interface_type) X(method_elem) X(type_elem) X(map_type)             \
  X(channel_type) X(function_type) X(block) X(statement_list) X(empty_statement)             \
  X(expression_statement) X(send_statement) X(receive_statement) X(inc_statement)            \
  X(dec_statement) X(assignment_statement) X(short_var_declaration) X(labeled_statement)     \
  X(fallthrough_statement) X(break_statement) X(continue_statement) X(goto_statement)        \
  X(return_statement) X(go_statement) X(defer_statement) X(if_statement) X(for_statement)    \
  X(for_clause) X(range_clause) X(expression_switch_statement) X(expression_case)            \
  X(default_case) X(type_switch_statement) X(type_case) X(select_statement)                  \
  X(communication_case) X(parenthesized_expression) X(call_expression)                       \
  X(variadic_argument) X(argument_list) X(selector_expression) X(index_expression)           \
  X(slice_expression) X(type_assertion_expression) X(type_conversion_expression)             \
  X(type_instantiation_expression) X(composite_literal) X(literal_value)                     \
  X(literal_element) X(keyed_element) X(func_literal) X(unary_expression)                    \
  X(binary_expression) X(qualified_type) X(identifier) X(type_identifier)                    \
  X(field_identifier) X(label_name) X(raw_string_literal) X(interpreted_string_literal)     \
  X(int_literal) X(float_literal) X(imaginary_literal) X(rune_literal) X(nil) X(true)        \
  X(false) X(iota) X(comment)

enum class NT : uint8_t {
  Outro,
#define ZELVA_ENUM(n) n##_,
  ZELVA_NOS(ZELVA_ENUM)
#undef ZELVA_ENUM
};

#define ZELVA_CAMPOS(X)                                                                      \
  X(name) X(type) X(value) X(path) X(receiver) X(parameters) X(result) X(body)             \
  X(type_parameters) X(tag) X(key) X(element) X(length) X(operand) X(field) X(index)        \
  X(start) X(end) X(capacity) X(function) X(arguments) X(type_arguments) X(left) X(right)   \
  X(operator) X(channel) X(label) X(initializer) X(condition) X(consequence)               \
  X(alternative) X(update) X(alias) X(communication) X(package)

struct Gramatica {
  const TSLanguage* lingua = nullptr;
  std::vector<NT> porSimbolo;
#define ZELVA_CAMPO(n) TSFieldId f_##n = 0;
  ZELVA_CAMPOS(ZELVA_CAMPO)
#undef ZELVA_CAMPO
};

const Gramatica& G() {
  static const Gramatica g = [] {
    Gramatica r;
    r.lingua = tree_sitter_go();
    uint32_t n = ts_language_symbol_count(r.lingua);
    r.porSimbolo.assign(n, NT::Outro);
    std::unordered_map<std::string_view, NT> nomes = {
#define ZELVA_PAR(x) {#x, NT::x##_},
        ZELVA_NOS(ZELVA_PAR)
#undef ZELVA_PAR
    };
    for (uint32_t s = 0; s < n; s++) {
      if (ts_language_symbol_type(r.lingua, TSSymbol(s)) != TSSymbolTypeRegular) continue;
      auto it = nomes.find(ts_language_symbol_name(r.lingua, TSSymbol(s)));
      if (it != nomes.end()) r.porSimbolo[s] = it->second;
    }
#define ZELVA_FID(x) r.f_##x = ts_language_field_id_for_name(r.lingua, #x, uint32_t(strlen(#x)));
    ZELVA_CAMPOS(ZELVA_FID)
#undef ZELVA_FID
    return r;
  }();
  return g;
}

// Deeper trees are refused (as go/parser refuses them) rather than risk the stack.
constexpr int kMaxProfundidade = 1000;

struct Filho {
  TSNode n;
  TSFieldId f;
};

struct ErroPos {
  uint32_t off;
  std::string msg;
};

Tok tokDeTexto(std::string_view s) {
  static const std::unordered_map<std::string_view, Tok> m = {
      {"+", Tok::ADD},    {"-", Tok::SUB},      {"*", Tok::MUL},       {"/", Tok::QUO},
      {"%", Tok::REM},    {"&", Tok::AND},      {"|", Tok::OR},        {"^", Tok::XOR},
      {"<<", Tok::SHL},   {">>", Tok::SHR},     {"&^", Tok::AND_NOT},  {"+=", Tok::ADD_ASSIGN},
      {"-=", Tok::SUB_ASSIGN}, {"*=", Tok::MUL_ASSIGN}, {"/=", Tok::QUO_ASSIGN},
      {"%=", Tok::REM_ASSIGN}, {"&=", Tok::AND_ASSIGN}, {"|=", Tok::OR_ASSIGN},
      {"^=", Tok::XOR_ASSIGN}, {"<<=", Tok::SHL_ASSIGN}, {">>=", Tok::SHR_ASSIGN},
      {"&^=", Tok::AND_NOT_ASSIGN}, {"&&", Tok::LAND}, {"||", Tok::LOR}, {"<-", Tok::ARROW},
      {"++", Tok::INC},   {"--", Tok::DEC},     {"==", Tok::EQL},      {"<", Tok::LSS},
      {">", Tok::GTR},    {"=", Tok::ASSIGN},   {"!", Tok::NOT},       {"!=", Tok::NEQ},
      {"<=", Tok::LEQ},   {">=", Tok::GEQ},     {":=", Tok::DEFINE},   {"~", Tok::TILDE},
  };
  auto it = m.find(s);
  return it == m.end() ? Tok::ILLEGAL : it->second;
}

std::string desaspar(std::string_view s);
bool importValido(std::string_view s);

class Conversor {
 public:
  Conversor(const Gramatica& g, Arquivo& a, const lexico::Varredura& v)
      : g_(g), a_(a), v_(v), src_(a.fonte) {}

  std::vector<ErroPos> erros;
  std::vector<uint32_t> fins;  // end bytes of the units a newline may terminate

  // Comment attachment tables (filled by agruparComentarios when comments are wanted).
  std::vector<const CommentGroup*> leadDe;   // per token index
  std::vector<const CommentGroup*> linhaDe;  // per token index
  bool comComentarios = false;

  void arquivo(TSNode raiz) {
    auto fs = filhos(raiz);
    bool pacote = false, outraDecl = false;
    for (auto& f : fs) {
      NT t = nt(f.n);
      if (!ts_node_is_named(f.n)) continue;
      fins.push_back(ts_node_end_byte(f.n));
      if (!pacote) {
        if (t != NT::package_clause_) {
          erro(f.n, fmt::format("expected 'package', found {}", achado(f.n)));
          return;
        }
        pacote = true;
        a_.pacotePos = ini(f.n);
        a_.doc = lead(ts_node_start_byte(f.n));
        for (auto& c : filhos(f.n)) {
          if (ts_node_is_named(c.n)) a_.pacote = ident(c.n, Papel::Pacote);
        }
        continue;
      }
      switch (t) {
        case NT::import_declaration_:
          if (outraDecl) erro(f.n, "imports must appear before other declarations");
          a_.decls.push_back(genDecl(f.n, Tok::IMPORT));
          break;
        case NT::const_declaration_:
          outraDecl = true;
          a_.decls.push_back(genDecl(f.n, Tok::CONST));
          break;
        case NT::var_declaration_:
          outraDecl = true;
          a_.decls.push_back(genDecl(f.n, Tok::VAR));
          break;
        case NT::type_declaration_:
          outraDecl = true;
          a_.decls.push_back(genDecl(f.n, Tok::TYPE));
          break;
        case NT::function_declaration_:
        case NT::method_declaration_:
          outraDecl = true;
          a_.decls.push_back(funcDecl(f.n));
          break;
        default:
          erro(f.n, fmt::format("expected declaration, found {}", achado(f.n)));
          return;
      }
    }
    if (!pacote) {
      erro(v_.tokens.back().de, "expected 'package', found 'EOF'");
    }
  }

  // The first ERROR or MISSING node, in source order.
  void errosDaArvore(TSNode n, int prof) {
    if (prof > kMaxProfundidade) {
      erro(n, "exceeded max nesting depth");
      return;
    }
    if (ts_node_is_missing(n)) {
      // A declaration that ends the file without a newline leaves the grammar's
      // terminator missing; Go inserts that semicolon itself.
      if (std::string_view(ts_node_type(n)) == "source_file_token1" &&
          ts_node_start_byte(n) >= fimUltimoToken()) {
        return;
      }
      erro(n, fmt::format("expected '{}'", ts_node_type(n)));
      return;
    }
    if (ts_node_is_error(n)) {
      erro(n, fmt::format("syntax error: unexpected {}", achado(n)));
      return;
    }
    uint32_t k = ts_node_child_count(n);
    TSTreeCursor c = ts_tree_cursor_new(n);
    if (k > 0 && ts_tree_cursor_goto_first_child(&c)) {
      do {
        TSNode f = ts_tree_cursor_current_node(&c);
        if (ts_node_has_error(f) || ts_node_is_missing(f)) {
          size_t antes = erros.size();
          errosDaArvore(f, prof + 1);
          if (erros.size() > antes) break;
        }
      } while (ts_tree_cursor_goto_next_sibling(&c));
    }
    ts_tree_cursor_delete(&c);
  }

  uint32_t fimUltimoToken() const {
    for (size_t i = v_.tokens.size(); i-- > 0;) {
      if (v_.tokens[i].tipo == lexico::T::Outro) return v_.tokens[i].ate;
    }
    return 0;
  }

  void agruparComentarios(std::vector<std::unique_ptr<CommentGroup>>& grupos) {
    comComentarios = true;
    const auto& t = v_.tokens;
    leadDe.assign(t.size(), nullptr);
    linhaDe.assign(t.size(), nullptr);
    auto novoGrupo = [&](size_t& j, int n, int& fimLinha) {
      auto g = std::make_unique<CommentGroup>();
      fimLinha = t[j].linha;
      while (j < t.size() && t[j].tipo == lexico::T::Comentario && t[j].linha <= fimLinha + n) {
        auto c = std::make_unique<Comment>();
        c->pos = posDe(t[j].de);
        c->fim = posDe(t[j].ate);
        std::string_view bruto(src_.data() + t[j].de, t[j].ate - t[j].de);
        c->texto.reserve(bruto.size());
        for (char ch : bruto) {
          if (ch != '\r') c->texto.push_back(ch);
        }
        fimLinha = t[j].linhaFim;
        g->lista.push_back(std::move(c));
        j++;
      }
      g->pos = g->lista.front()->pos;
      g->fim = g->lista.back()->fim;
      grupos.push_back(std::move(g));
      return grupos.back().get();
    };
    int prevLinha = 0;
    size_t j = 0;
    for (;;) {
      // j: the token the parser reads next
      if (j < t.size() && t[j].tipo == lexico::T::Comentario) {
        const CommentGroup* linha = nullptr;
        const CommentGroup* principal = nullptr;
        int fimLinha = 0;
        if (t[j].linha == prevLinha) {
          const CommentGroup* g = novoGrupo(j, 0, fimLinha);
          if (j >= t.size() || t[j].linha != fimLinha || t[j].tipo == lexico::T::Fim) linha = g;
        }
        fimLinha = -1;
        const CommentGroup* ultimo = nullptr;
        while (j < t.size() && t[j].tipo == lexico::T::Comentario) ultimo = novoGrupo(j, 1, fimLinha);
        if (j < t.size() && fimLinha + 1 == t[j].linha) principal = ultimo;
        if (j >= t.size()) break;
        leadDe[j] = principal;
        linhaDe[j] = linha;
      }
      if (j >= t.size()) break;
      prevLinha = t[j].linha;
      if (t[j].tipo == lexico::T::Fim) break;
      j++;
    }
  }

 private:
  // ---------- helpers ----------

  NT nt(TSNode n) const {
    TSSymbol s = ts_node_symbol(n);
    return s < g_.porSimbolo.size() ? g_.porSimbolo[s] : NT::Outro;
  }

  std::string_view texto(TSNode n) const {
    uint32_t de = ts_node_start_byte(n), ate = ts_node_end_byte(n);
    return std::string_view(src_).substr(de, ate - de);
  }

  std::vector<Filho> filhos(TSNode n) const {
    std::vector<Filho> r;
    uint32_t k = ts_node_child_count(n);
    if (k == 0) return r;
    r.reserve(k);
    // One cursor for the whole conversion: the children are collected before any
    // recursion, so it is free again when this returns.
    if (!temCursor_) {
      cursor_ = ts_tree_cursor_new(n);
      temCursor_ = true;
    } else {
      ts_tree_cursor_reset(&cursor_, n);
    }
    TSTreeCursor& c = cursor_;
    if (ts_tree_cursor_goto_first_child(&c)) {
      do {
        TSNode f = ts_tree_cursor_current_node(&c);
        if (ts_node_is_extra(f)) continue;
        // Separators inside a field's sequence carry the field's id too; they are
        // never wanted as the field's value.
        r.push_back({f, ts_node_is_named(f) ? ts_tree_cursor_current_field_id(&c) : TSFieldId(0)});
      } while (ts_tree_cursor_goto_next_sibling(&c));
    }
    return r;
  }

  // Named children only.
  std::vector<Filho> nomeados(TSNode n) const {
    auto r = filhos(n);
    std::erase_if(r, [](const Filho& f) { return !ts_node_is_named(f.n); });
    return r;
  }

  TSNode campo(TSNode n, TSFieldId f) const { return ts_node_child_by_field_id(n, f); }

  bool temAnonimo(TSNode n, std::string_view s) const {
    for (auto& f : filhos(n)) {
      if (!ts_node_is_named(f.n) && texto(f.n) == s) return true;
    }
    return false;
  }

  Pos ini(TSNode n) const {
    TSPoint p = ts_node_start_point(n);
    return Pos{ts_node_start_byte(n), int32_t(p.row + 1), int32_t(p.column + 1)};
  }
  Pos fimDe(TSNode n) const {
    TSPoint p = ts_node_end_point(n);
    return Pos{ts_node_end_byte(n), int32_t(p.row + 1), int32_t(p.column + 1)};
  }
  Pos posDe(uint32_t off) const {
    auto [l, c] = v_.LinhaCol(off);
    return Pos{off, l, c};
  }

  template <class T>
  std::unique_ptr<T> no(TSNode n) {
    auto p = std::make_unique<T>();
    p->pos = ini(n);
    p->fim = fimDe(n);
    return p;
  }

  std::string achado(TSNode n) const {
    // the first leaf of the node, as go/parser names the token it found
    TSNode f = n;
    while (ts_node_child_count(f) > 0) f = ts_node_child(f, 0);
    std::string_view s = texto(f);
    if (s.empty()) return "'EOF'";
    if (s.size() > 24) s = s.substr(0, 24);
    if (auto q = s.find('\n'); q != std::string_view::npos) s = s.substr(0, q);
    return "'" + std::string(s) + "'";
  }

  void erro(TSNode n, std::string msg) { erros.push_back({ts_node_start_byte(n), std::move(msg)}); }
  void erro(uint32_t off, std::string msg) { erros.push_back({off, std::move(msg)}); }

  std::unique_ptr<Ident> ident(TSNode n, Papel p) {
    auto i = no<Ident>(n);
    i->nome = std::string(texto(n));
    i->papel = p;
    a_.idents.push_back(i.get());
    return i;
  }

  size_t indiceToken(uint32_t off) const {
    const auto& t = v_.tokens;
    auto it = std::lower_bound(t.begin(), t.end(), off,
                               [](const lexico::Token& k, uint32_t o) { return k.de < o; });
    size_t i = size_t(it - t.begin());
    while (i < t.size() && (t[i].tipo == lexico::T::Comentario || t[i].tipo == lexico::T::PVAuto) &&
           t[i].de == off) {
      i++;
    }
    return i;
  }

  const CommentGroup* lead(uint32_t off) const {
    if (!comComentarios) return nullptr;
    size_t i = indiceToken(off);
    return i < leadDe.size() ? leadDe[i] : nullptr;
  }

  // The line comment after a unit that ends at `off`.
  const CommentGroup* linhaApos(uint32_t off) const {
    if (!comComentarios) return nullptr;
    const auto& t = v_.tokens;
    auto it = std::lower_bound(t.begin(), t.end(), off,
                               [](const lexico::Token& k, uint32_t o) { return k.de < o; });
    size_t i = size_t(it - t.begin());
    while (i < t.size() && t[i].tipo == lexico::T::Comentario) i++;
    if (i < t.size() && (t[i].tipo == lexico::T::PV || t[i].tipo == lexico::T::PVAuto)) {
      i++;
      while (i < t.size() && t[i].tipo == lexico::T::Comentario) i++;
    }
    return i < linhaDe.size() ? linhaDe[i] : nullptr;
  }

  struct Nivel {
    int& p;
    explicit Nivel(int& x) : p(x) { ++p; }
    ~Nivel() { --p; }
  };

  // ---------- declarations ----------

  std::unique_ptr<Decl> genDecl(TSNode n, Tok tok) {
    auto d = no<GenDecl>(n);
    d->tok = tok;
    d->doc = lead(ts_node_start_byte(n));
    TSNode corpo = n;
    // import (...) and var (...) keep their specs one level down
    for (auto& f : nomeados(n)) {
      NT t = nt(f.n);
      if (t == NT::import_spec_list_ || t == NT::var_spec_list_) corpo = f.n;
    }
    bool grupo = false;
    for (auto& f : filhos(corpo)) {
      if (!ts_node_is_named(f.n)) {
        std::string_view s = texto(f.n);
        if (s == "(") {
          d->lparen = ini(f.n);
          grupo = true;
        } else if (s == ")") {
          d->rparen = ini(f.n);
        }
        continue;
      }
      fins.push_back(ts_node_end_byte(f.n));
      auto s = spec(f.n, tok, grupo);
      if (s) d->specs.push_back(std::move(s));
    }
    return d;
  }

  std::unique_ptr<Spec> spec(TSNode n, Tok tok, bool grupo) {
    NT t = nt(n);
    const CommentGroup* doc = grupo ? lead(ts_node_start_byte(n)) : nullptr;
    const CommentGroup* linha = linhaApos(ts_node_end_byte(n));
    switch (t) {
      case NT::import_spec_: {
        auto s = no<ImportSpec>(n);
        s->doc = doc;
        s->comment = linha;
        if (TSNode nm = campo(n, g_.f_name); !ts_node_is_null(nm)) s->nome = ident(nm, Papel::NomeImport);
        TSNode p = campo(n, g_.f_path);
        s->path = basicLit(p);
        s->caminho = desaspar(s->path->valor);
        if (!importValido(s->caminho)) erro(p, "invalid import path: " + s->path->valor);
        a_.imports.push_back(s.get());
        return s;
      }
      case NT::const_spec_:
      case NT::var_spec_: {
        auto s = no<ValueSpec>(n);
        s->doc = doc;
        s->comment = linha;
        for (auto& f : filhos(n)) {
          if (f.f == g_.f_name) {
            s->nomes.push_back(ident(f.n, tok == Tok::CONST ? Papel::Const : Papel::Var));
          } else if (f.f == g_.f_type) {
            s->tipo = expr(f.n);
          } else if (f.f == g_.f_value) {
            s->valores = lista(f.n);
          }
        }
        return s;
      }
      case NT::type_spec_:
      case NT::type_alias_: {
        auto s = no<TypeSpec>(n);
        s->doc = doc;
        s->comment = linha;
        s->nome = ident(campo(n, g_.f_name), Papel::Tipo);
        if (TSNode tp = campo(n, g_.f_type_parameters); !ts_node_is_null(tp)) {
          s->tipoParams = listaCampos(tp, Papel::ParamTipo);
          if (t == NT::type_alias_) erro(tp, "generic type cannot be alias");
        }
        if (t == NT::type_alias_) {
          for (auto& f : filhos(n)) {
            if (!ts_node_is_named(f.n) && texto(f.n) == "=") s->assign = ini(f.n);
          }
        }
        s->tipo = expr(campo(n, g_.f_type));
        return s;
      }
      default:
        erro(n, fmt::format("expected declaration, found {}", achado(n)));
        return nullptr;
    }
  }

  std::unique_ptr<Decl> funcDecl(TSNode n) {
    auto d = no<FuncDecl>(n);
    d->doc = lead(ts_node_start_byte(n));
    bool metodo = nt(n) == NT::method_declaration_;
    auto ft = std::make_unique<FuncType>();
    ft->pos = ini(n);
    for (auto& f : filhos(n)) {
      if (f.f == g_.f_receiver) {
        d->recv = listaCampos(f.n, Papel::Receptor);
      } else if (f.f == g_.f_name) {
        d->nome = ident(f.n, metodo ? Papel::Metodo : Papel::Funcao);
      } else if (f.f == g_.f_type_parameters) {
        ft->tipoParams = listaCampos(f.n, Papel::ParamTipo);
      } else if (f.f == g_.f_parameters) {
        ft->params = listaCampos(f.n, Papel::Parametro);
        ft->fim = fimDe(f.n);
      } else if (f.f == g_.f_result) {
        ft->resultados = resultados(f.n);
        ft->fim = fimDe(f.n);
      } else if (f.f == g_.f_body) {
        d->corpo = bloco(f.n);
      }
    }
    if (!ft->params) ft->params = std::make_unique<FieldList>();
    d->tipo = std::move(ft);
    return d;
  }

  // ---------- field lists ----------

  std::unique_ptr<FieldList> listaCampos(TSNode n, Papel papel) {
    auto l = no<FieldList>(n);
    for (auto& f : nomeados(n)) {
      NT t = nt(f.n);
      auto c = no<Field>(f.n);
      if (t == NT::parameter_declaration_ || t == NT::type_parameter_declaration_) {
        for (auto& g : filhos(f.n)) {
          if (g.f == g_.f_name) c->nomes.push_back(ident(g.n, papel));
          else if (g.f == g_.f_type) c->tipo = expr(g.n);
        }
      } else if (t == NT::variadic_parameter_declaration_) {
        auto e = no<Ellipsis>(f.n);
        for (auto& g : filhos(f.n)) {
          if (g.f == g_.f_name) {
            c->nomes.push_back(ident(g.n, papel));
          } else if (g.f == g_.f_type) {
            e->elt = expr(g.n);
          } else if (!ts_node_is_named(g.n) && texto(g.n) == "...") {
            e->pos = ini(g.n);
          }
        }
        c->tipo = std::move(e);
      } else {
        erro(f.n, fmt::format("syntax error: unexpected {}", achado(f.n)));
        continue;
      }
      l->lista.push_back(std::move(c));
    }
    juntarNomesSoltos(*l, papel);
    return l;
  }

  // tree-sitter-go sometimes splits a long run of names sharing one type, giving
  // "(a, b, ..., j int)" as an unnamed entry of type `a` followed by the named rest.
  // Go allows no mix of named and unnamed entries, so in a list that has named
  // entries, a run of unnamed entries whose type is a bare identifier belongs to the
  // next named entry as its leading names.
  static void juntarNomesSoltos(FieldList& l, Papel papel) {
    bool algumNomeado = false, algumSolto = false;
    for (const auto& c : l.lista) (c->nomes.empty() ? algumSolto : algumNomeado) = true;
    if (!algumNomeado || !algumSolto) return;
    std::vector<std::unique_ptr<Field>> saida;
    std::vector<std::unique_ptr<Field>> pendentes;
    for (auto& c : l.lista) {
      if (c->nomes.empty() && c->tipo && c->tipo->kind == Kind::Ident) {
        pendentes.push_back(std::move(c));
        continue;
      }
      if (!c->nomes.empty() && !pendentes.empty()) {
        std::vector<std::unique_ptr<Ident>> nomes;
        for (auto& p : pendentes) {
          std::unique_ptr<Ident> id(static_cast<Ident*>(p->tipo.release()));
          id->papel = papel;
          if (p->pos < c->pos) c->pos = p->pos;
          nomes.push_back(std::move(id));
        }
        pendentes.clear();
        for (auto& n : c->nomes) nomes.push_back(std::move(n));
        c->nomes = std::move(nomes);
      }
      for (auto& p : pendentes) saida.push_back(std::move(p));
      pendentes.clear();
      saida.push_back(std::move(c));
    }
    for (auto& p : pendentes) saida.push_back(std::move(p));
    l.lista = std::move(saida);
  }

  std::unique_ptr<FieldList> resultados(TSNode n) {
    if (nt(n) == NT::parameter_list_) return listaCampos(n, Papel::Resultado);
    auto l = no<FieldList>(n);
    auto c = no<Field>(n);
    c->tipo = expr(n);
    l->lista.push_back(std::move(c));
    return l;
  }

  std::unique_ptr<FuncType> tipoFunc(TSNode n, Pos inicio) {
    auto ft = std::make_unique<FuncType>();
    ft->pos = inicio;
    ft->fim = inicio;
    for (auto& f : filhos(n)) {
      if (f.f == g_.f_parameters) {
        ft->params = listaCampos(f.n, Papel::Parametro);
        ft->fim = fimDe(f.n);
      } else if (f.f == g_.f_result) {
        ft->resultados = resultados(f.n);
        ft->fim = fimDe(f.n);
      }
    }
    if (!ft->params) ft->params = std::make_unique<FieldList>();
    return ft;
  }

  // ---------- expressions and types ----------

  std::vector<ExprP> lista(TSNode n) {
    std::vector<ExprP> r;
    for (auto& f : nomeados(n)) r.push_back(expr(f.n));
    return r;
  }

  std::unique_ptr<BasicLit> basicLit(TSNode n) {
    auto b = no<BasicLit>(n);
    switch (nt(n)) {
      case NT::int_literal_: b->tipo = Tok::INT; break;
      case NT::float_literal_: b->tipo = Tok::FLOAT; break;
      case NT::imaginary_literal_: b->tipo = Tok::IMAG; break;
      case NT::rune_literal_: b->tipo = Tok::CHAR; break;
      default: b->tipo = Tok::STRING;
    }
    b->valor = std::string(texto(n));
    return b;
  }


  // A union or a single type of a constraint or type argument.
  ExprP tipoElem(TSNode n) {
    auto fs = nomeados(n);
    if (fs.empty()) return no<BadExpr>(n);
    ExprP r = expr(fs[0].n);
    for (size_t i = 1; i < fs.size(); i++) {
      auto b = std::make_unique<BinaryExpr>();
      b->op = Tok::OR;
      b->pos = r->pos;
      b->x = std::move(r);
      b->y = expr(fs[i].n);
      b->fim = b->y->fim;
      r = std::move(b);
    }
    return r;
  }

  ExprP instanciar(ExprP x, std::vector<ExprP> args, Pos fim) {
    if (args.size() == 1) {
      auto ix = std::make_unique<IndexExpr>();
      ix->pos = x->pos;
      ix->fim = fim;
      ix->x = std::move(x);
      ix->index = std::move(args[0]);
      return ix;
    }
    auto il = std::make_unique<IndexListExpr>();
    il->pos = x->pos;
    il->fim = fim;
    il->x = std::move(x);
    il->indices = std::move(args);
    return il;
  }

  std::vector<ExprP> argsTipo(TSNode n) {
    std::vector<ExprP> r;
    for (auto& f : nomeados(n)) r.push_back(nt(f.n) == NT::type_elem_ ? tipoElem(f.n) : expr(f.n));
    return r;
  }

  ExprP expr(TSNode n) {
    if (ts_node_is_null(n)) return std::make_unique<BadExpr>();
    Nivel nv(prof_);
    if (prof_ > kMaxProfundidade) {
      if (!fundo_) erro(n, "exceeded max nesting depth");
      fundo_ = true;
      return no<BadExpr>(n);
    }
    switch (nt(n)) {
      case NT::identifier_:
      case NT::type_identifier_:
      case NT::package_identifier_:
      case NT::nil_:
      case NT::true_:
      case NT::false_:
      case NT::iota_:
        return ident(n, Papel::Uso);
      case NT::field_identifier_:
        return ident(n, Papel::Seletor);
      case NT::int_literal_:
      case NT::float_literal_:
      case NT::imaginary_literal_:
      case NT::rune_literal_:
      case NT::raw_string_literal_:
      case NT::interpreted_string_literal_:
        return basicLit(n);
      case NT::parenthesized_expression_:
      case NT::parenthesized_type_: {
        auto p = no<ParenExpr>(n);
        auto fs = nomeados(n);
        p->x = fs.empty() ? no<BadExpr>(n) : expr(fs[0].n);
        return p;
      }
      case NT::selector_expression_: {
        auto s = no<SelectorExpr>(n);
        s->x = expr(campo(n, g_.f_operand));
        s->sel = ident(campo(n, g_.f_field), Papel::Seletor);
        return s;
      }
      case NT::qualified_type_: {
        auto s = no<SelectorExpr>(n);
        s->x = ident(campo(n, g_.f_package), Papel::Uso);
        s->sel = ident(campo(n, g_.f_name), Papel::Seletor);
        return s;
      }
      case NT::index_expression_: {
        auto ix = no<IndexExpr>(n);
        ix->x = expr(campo(n, g_.f_operand));
        ix->index = expr(campo(n, g_.f_index));
        return ix;
      }
      case NT::generic_type_: {
        ExprP x = expr(campo(n, g_.f_type));
        return instanciar(std::move(x), argsTipo(campo(n, g_.f_type_arguments)), fimDe(n));
      }
      case NT::type_instantiation_expression_: {
        ExprP x;
        std::vector<ExprP> args;
        for (auto& f : nomeados(n)) {
          if (!x && f.f == g_.f_type) x = expr(f.n);
          else args.push_back(expr(f.n));
        }
        if (!x) return no<BadExpr>(n);
        return instanciar(std::move(x), std::move(args), fimDe(n));
      }
      case NT::slice_expression_: {
        auto s = no<SliceExpr>(n);
        int doisPontos = 0;
        for (auto& f : filhos(n)) {
          if (f.f == g_.f_operand) s->x = expr(f.n);
          else if (f.f == g_.f_start) s->low = expr(f.n);
          else if (f.f == g_.f_end) s->high = expr(f.n);
          else if (f.f == g_.f_capacity) s->max = expr(f.n);
          else if (!ts_node_is_named(f.n) && texto(f.n) == ":") doisPontos++;
        }
        s->slice3 = doisPontos == 2;
        return s;
      }
      case NT::type_assertion_expression_: {
        auto t = no<TypeAssertExpr>(n);
        t->x = expr(campo(n, g_.f_operand));
        t->tipo = expr(campo(n, g_.f_type));
        return t;
      }
      case NT::call_expression_:
        return chamada(n);
      case NT::type_conversion_expression_: {
        auto c = no<CallExpr>(n);
        for (auto& f : filhos(n)) {
          if (f.f == g_.f_type) {
            c->fun = expr(f.n);
          } else if (f.f == g_.f_operand) {
            c->args.push_back(expr(f.n));
          } else if (!ts_node_is_named(f.n)) {
            if (texto(f.n) == "(") c->lparen = ini(f.n);
            else if (texto(f.n) == ")") c->rparen = ini(f.n);
          }
        }
        return c;
      }
      case NT::composite_literal_: {
        auto c = no<CompositeLit>(n);
        c->tipo = expr(campo(n, g_.f_type));
        literal(campo(n, g_.f_body), *c);
        return c;
      }
      case NT::literal_value_: {
        auto c = no<CompositeLit>(n);
        literal(n, *c);
        return c;
      }
      case NT::literal_element_: {
        auto fs = nomeados(n);
        return fs.empty() ? no<BadExpr>(n) : expr(fs[0].n);
      }
      case NT::func_literal_: {
        auto f = no<FuncLit>(n);
        f->tipo = tipoFunc(n, ini(n));
        f->corpo = bloco(campo(n, g_.f_body));
        return f;
      }
      case NT::unary_expression_: {
        TSNode op = campo(n, g_.f_operator);
        std::string_view o = texto(op);
        if (o == "*") {
          auto s = no<StarExpr>(n);
          s->x = expr(campo(n, g_.f_operand));
          return s;
        }
        auto u = no<UnaryExpr>(n);
        u->op = tokDeTexto(o);
        u->x = expr(campo(n, g_.f_operand));
        return u;
      }
      case NT::binary_expression_: {
        // Long left-leaning chains (a + b + c ..., generated string tables) are
        // walked without recursing down their left side.
        std::vector<TSNode> cadeia;
        TSNode cur = n;
        while (!ts_node_is_null(cur) && nt(cur) == NT::binary_expression_) {
          cadeia.push_back(cur);
          cur = campo(cur, g_.f_left);
        }
        ExprP esq = expr(cur);
        for (size_t i = cadeia.size(); i-- > 0;) {
          auto b = no<BinaryExpr>(cadeia[i]);
          b->op = tokDeTexto(texto(campo(cadeia[i], g_.f_operator)));
          b->x = std::move(esq);
          b->y = expr(campo(cadeia[i], g_.f_right));
          esq = std::move(b);
        }
        return esq;
      }
      case NT::pointer_type_: {
        auto s = no<StarExpr>(n);
        auto fs = nomeados(n);
        s->x = fs.empty() ? no<BadExpr>(n) : expr(fs[0].n);
        return s;
      }
      case NT::negated_type_: {
        auto u = no<UnaryExpr>(n);
        u->op = Tok::TILDE;
        auto fs = nomeados(n);
        u->x = fs.empty() ? no<BadExpr>(n) : expr(fs[0].n);
        return u;
      }
      case NT::type_elem_:
      case NT::type_constraint_:
        return tipoElem(n);
      case NT::array_type_: {
        auto a = no<ArrayType>(n);
        a->len = expr(campo(n, g_.f_length));
        a->elt = expr(campo(n, g_.f_element));
        return a;
      }
      case NT::implicit_length_array_type_: {
        auto a = no<ArrayType>(n);
        auto e = std::make_unique<Ellipsis>();
        for (auto& f : filhos(n)) {
          if (!ts_node_is_named(f.n) && texto(f.n) == "...") {
            e->pos = ini(f.n);
            e->fim = fimDe(f.n);
          }
        }
        a->len = std::move(e);
        a->elt = expr(campo(n, g_.f_element));
        return a;
      }
      case NT::slice_type_: {
        auto a = no<ArrayType>(n);
        a->elt = expr(campo(n, g_.f_element));
        return a;
      }
      case NT::map_type_: {
        auto m = no<MapType>(n);
        m->key = expr(campo(n, g_.f_key));
        m->value = expr(campo(n, g_.f_value));
        return m;
      }
      case NT::channel_type_: {
        auto c = no<ChanType>(n);
        auto fs = filhos(n);
        if (!fs.empty() && !ts_node_is_named(fs[0].n)) {
          std::string_view p = texto(fs[0].n);
          if (p == "<-") c->dir = DirCanal::Recebe;
          else if (fs.size() > 1 && !ts_node_is_named(fs[1].n) && texto(fs[1].n) == "<-")
            c->dir = DirCanal::Envio;
        }
        c->value = expr(campo(n, g_.f_value));
        return c;
      }
      case NT::function_type_: {
        return tipoFunc(n, ini(n));
      }
      case NT::struct_type_: {
        auto s = no<StructType>(n);
        for (auto& f : nomeados(n)) {
          if (nt(f.n) == NT::field_declaration_list_) s->campos = camposStruct(f.n);
        }
        if (!s->campos) s->campos = std::make_unique<FieldList>();
        return s;
      }
      case NT::interface_type_:
        return interface_(n);
      default:
        if (ts_node_is_null(n)) {
          auto b = std::make_unique<BadExpr>();
          return b;
        }
        erro(n, fmt::format("syntax error: unexpected {}", achado(n)));
        return no<BadExpr>(n);
    }
  }

  ExprP chamada(TSNode n) {
    auto c = no<CallExpr>(n);
    TSNode targs{};
    bool temTargs = false;
    for (auto& f : filhos(n)) {
      if (f.f == g_.f_function) {
        c->fun = expr(f.n);
      } else if (f.f == g_.f_type_arguments) {
        targs = f.n;
        temTargs = true;
      } else if (f.f == g_.f_arguments) {
        for (auto& a : filhos(f.n)) {
          if (!ts_node_is_named(a.n)) {
            std::string_view s = texto(a.n);
            if (s == "(") c->lparen = ini(a.n);
            else if (s == ")") c->rparen = ini(a.n);
            continue;
          }
          if (nt(a.n) == NT::variadic_argument_) {
            c->reticencias = true;
            auto fs = nomeados(a.n);
            c->args.push_back(fs.empty() ? no<BadExpr>(a.n) : expr(fs[0].n));
          } else {
            c->args.push_back(expr(a.n));
          }
        }
      }
    }
    if (!c->fun) c->fun = no<BadExpr>(n);
    if (temTargs) c->fun = instanciar(std::move(c->fun), argsTipo(targs), fimDe(targs));
    return c;
  }

  void literal(TSNode n, CompositeLit& c) {
    if (ts_node_is_null(n)) return;
    for (auto& f : filhos(n)) {
      if (!ts_node_is_named(f.n)) {
        std::string_view s = texto(f.n);
        if (s == "{") c.lbrace = ini(f.n);
        else if (s == "}") c.rbrace = ini(f.n);
        continue;
      }
      if (nt(f.n) == NT::keyed_element_) {
        auto kv = no<KeyValueExpr>(f.n);
        TSNode k = campo(f.n, g_.f_key);
        auto ks = nomeados(k);
        if (nt(k) == NT::literal_element_ && ks.size() == 1 && nt(ks[0].n) == NT::identifier_) {
          kv->key = ident(ks[0].n, Papel::ChaveLiteral);
        } else {
          kv->key = expr(k);
        }
        kv->value = expr(campo(f.n, g_.f_value));
        c.elts.push_back(std::move(kv));
      } else {
        c.elts.push_back(expr(f.n));
      }
    }
  }

  std::unique_ptr<FieldList> camposStruct(TSNode n) {
    auto l = no<FieldList>(n);
    for (auto& f : nomeados(n)) {
      if (nt(f.n) != NT::field_declaration_) continue;
      fins.push_back(ts_node_end_byte(f.n));
      auto c = no<Field>(f.n);
      c->doc = lead(ts_node_start_byte(f.n));
      c->comment = linhaApos(ts_node_end_byte(f.n));
      bool estrela = false;
      Pos estrelaPos;
      for (auto& g : filhos(f.n)) {
        if (g.f == g_.f_name) {
          c->nomes.push_back(ident(g.n, Papel::Campo));
        } else if (g.f == g_.f_type) {
          c->tipo = expr(g.n);
        } else if (g.f == g_.f_tag) {
          c->tag = basicLit(g.n);
        } else if (!ts_node_is_named(g.n) && texto(g.n) == "*") {
          estrela = true;
          estrelaPos = ini(g.n);
        }
      }
      if (estrela && c->tipo) {
        auto s = std::make_unique<StarExpr>();
        s->pos = estrelaPos;
        s->fim = c->tipo->fim;
        s->x = std::move(c->tipo);
        c->tipo = std::move(s);
      }
      l->lista.push_back(std::move(c));
    }
    return l;
  }

  ExprP interface_(TSNode n) {
    auto it = no<InterfaceType>(n);
    auto l = std::make_unique<FieldList>();
    l->pos = it->pos;
    l->fim = it->fim;
    for (auto& f : nomeados(n)) {
      NT t = nt(f.n);
      if (t != NT::method_elem_ && t != NT::type_elem_) continue;
      fins.push_back(ts_node_end_byte(f.n));
      auto c = no<Field>(f.n);
      c->doc = lead(ts_node_start_byte(f.n));
      c->comment = linhaApos(ts_node_end_byte(f.n));
      if (t == NT::method_elem_) {
        TSNode nm = campo(f.n, g_.f_name);
        c->nomes.push_back(ident(nm, Papel::MetodoInterface));
        c->tipo = tipoFunc(f.n, ini(nm));
        if (auto* ft = c->tipo->Como<FuncType>()) ft->pos = fimDe(nm);
      } else {
        c->tipo = tipoElem(f.n);
      }
      l->lista.push_back(std::move(c));
    }
    it->metodos = std::move(l);
    return it;
  }

  // ---------- statements ----------

  std::unique_ptr<BlockStmt> bloco(TSNode n) {
    auto b = no<BlockStmt>(n);
    if (ts_node_is_null(n)) return b;
    for (auto& f : filhos(n)) {
      if (!ts_node_is_named(f.n)) {
        std::string_view s = texto(f.n);
        if (s == "{") b->lbrace = ini(f.n);
        else if (s == "}") b->rbrace = ini(f.n);
        continue;
      }
      if (nt(f.n) == NT::statement_list_) b->lista = stmts(f.n);
    }
    return b;
  }

  std::vector<StmtP> stmts(TSNode lista) {
    std::vector<StmtP> r;
    for (auto& f : nomeados(lista)) {
      fins.push_back(ts_node_end_byte(f.n));
      if (auto s = stmt(f.n)) r.push_back(std::move(s));
    }
    return r;
  }

  // The statements of a case clause (its statement_list child).
  std::vector<StmtP> corpoCaso(TSNode n) {
    for (auto& f : nomeados(n)) {
      if (nt(f.n) == NT::statement_list_) return stmts(f.n);
    }
    return {};
  }

  void exigirNomes(const std::vector<ExprP>& lhs, TSNode onde) {
    for (auto& e : lhs) {
      if (auto* i = e->Como<Ident>()) {
        i->papel = Papel::Definicao;
      } else {
        erro(e->pos.off, "expected identifier on left side of :=");
        (void)onde;
      }
    }
  }

  StmtP simples(TSNode n) { return ts_node_is_null(n) ? nullptr : stmt(n); }

  std::unique_ptr<CallExpr> chamadaDe(TSNode n, std::string_view qual) {
    auto fs = nomeados(n);
    if (fs.empty()) return nullptr;
    if (nt(fs[0].n) == NT::parenthesized_expression_) {
      erro(fs[0].n, fmt::format("expression in {} must not be parenthesized", qual));
    }
    ExprP e = expr(fs[0].n);
    if (e->kind == Kind::CallExpr) return std::unique_ptr<CallExpr>(static_cast<CallExpr*>(e.release()));
    if (e->kind != Kind::ParenExpr) erro(e->fim.off, fmt::format("function must be invoked in {} statement", qual));
    return nullptr;
  }

  StmtP stmt(TSNode n) {
    if (ts_node_is_null(n)) return std::make_unique<BadStmt>();
    Nivel nv(prof_);
    if (prof_ > kMaxProfundidade) {
      if (!fundo_) erro(n, "exceeded max nesting depth");
      fundo_ = true;
      return no<BadStmt>(n);
    }
    switch (nt(n)) {
      case NT::expression_statement_: {
        auto s = no<ExprStmt>(n);
        auto fs = nomeados(n);
        s->x = fs.empty() ? no<BadExpr>(n) : expr(fs[0].n);
        return s;
      }
      case NT::send_statement_: {
        auto s = no<SendStmt>(n);
        s->canal = expr(campo(n, g_.f_channel));
        s->valor = expr(campo(n, g_.f_value));
        return s;
      }
      case NT::inc_statement_:
      case NT::dec_statement_: {
        auto s = no<IncDecStmt>(n);
        s->tok = nt(n) == NT::inc_statement_ ? Tok::INC : Tok::DEC;
        auto fs = nomeados(n);
        s->x = fs.empty() ? no<BadExpr>(n) : expr(fs[0].n);
        return s;
      }
      case NT::assignment_statement_: {
        auto s = no<AssignStmt>(n);
        s->lhs = lista(campo(n, g_.f_left));
        s->tok = tokDeTexto(texto(campo(n, g_.f_operator)));
        s->rhs = lista(campo(n, g_.f_right));
        return s;
      }
      case NT::short_var_declaration_: {
        auto s = no<AssignStmt>(n);
        s->lhs = lista(campo(n, g_.f_left));
        s->tok = Tok::DEFINE;
        s->rhs = lista(campo(n, g_.f_right));
        exigirNomes(s->lhs, n);
        return s;
      }
      case NT::labeled_statement_: {
        auto s = no<LabeledStmt>(n);
        for (auto& f : nomeados(n)) {
          if (f.f == g_.f_label) s->rotulo = ident(f.n, Papel::Rotulo);
          else s->stmt = stmt(f.n);
        }
        if (!s->stmt) {
          auto e = std::make_unique<EmptyStmt>();
          e->pos = e->fim = s->fim;
          e->implicito = true;
          s->stmt = std::move(e);
        }
        return s;
      }
      case NT::fallthrough_statement_:
      case NT::break_statement_:
      case NT::continue_statement_:
      case NT::goto_statement_: {
        auto s = no<BranchStmt>(n);
        switch (nt(n)) {
          case NT::fallthrough_statement_: s->tok = Tok::FALLTHROUGH; break;
          case NT::break_statement_: s->tok = Tok::BREAK; break;
          case NT::continue_statement_: s->tok = Tok::CONTINUE; break;
          default: s->tok = Tok::GOTO;
        }
        for (auto& f : nomeados(n)) s->rotulo = ident(f.n, Papel::Rotulo);
        return s;
      }
      case NT::return_statement_: {
        auto s = no<ReturnStmt>(n);
        for (auto& f : nomeados(n)) s->resultados = lista(f.n);
        return s;
      }
      case NT::go_statement_: {
        auto s = no<GoStmt>(n);
        s->call = chamadaDe(n, "go");
        return s;
      }
      case NT::defer_statement_: {
        auto s = no<DeferStmt>(n);
        s->call = chamadaDe(n, "defer");
        return s;
      }
      case NT::block_:
        return bloco(n);
      case NT::empty_statement_:
        return no<EmptyStmt>(n);
      case NT::const_declaration_:
      case NT::var_declaration_:
      case NT::type_declaration_: {
        auto s = no<DeclStmt>(n);
        Tok t = nt(n) == NT::const_declaration_ ? Tok::CONST
                : nt(n) == NT::var_declaration_ ? Tok::VAR : Tok::TYPE;
        auto d = genDecl(n, t);
        s->decl.reset(static_cast<GenDecl*>(d.release()));
        return s;
      }
      case NT::if_statement_: {
        auto s = no<IfStmt>(n);
        s->init = simples(campo(n, g_.f_initializer));
        s->cond = expr(campo(n, g_.f_condition));
        s->corpo = bloco(campo(n, g_.f_consequence));
        TSNode alt = campo(n, g_.f_alternative);
        if (!ts_node_is_null(alt)) s->senao = stmt(alt);
        return s;
      }
      case NT::for_statement_:
        return para(n);
      case NT::expression_switch_statement_: {
        auto s = no<SwitchStmt>(n);
        s->init = simples(campo(n, g_.f_initializer));
        if (TSNode v = campo(n, g_.f_value); !ts_node_is_null(v)) s->tag = expr(v);
        s->corpo = corpoSwitch(n);
        return s;
      }
      case NT::type_switch_statement_:
        return switchTipo(n);
      case NT::select_statement_: {
        auto s = no<SelectStmt>(n);
        s->corpo = corpoSwitch(n, true);
        return s;
      }
      default:
        erro(n, fmt::format("syntax error: unexpected {}", achado(n)));
        return no<BadStmt>(n);
    }
  }

  StmtP para(TSNode n) {
    TSNode clausula{};
    bool tem = false;
    ExprP cond;
    for (auto& f : nomeados(n)) {
      if (f.f == g_.f_body) continue;
      NT t = nt(f.n);
      if (t == NT::for_clause_ || t == NT::range_clause_) {
        clausula = f.n;
        tem = true;
      } else {
        cond = expr(f.n);
      }
    }
    if (tem && nt(clausula) == NT::range_clause_) {
      auto r = no<RangeStmt>(n);
      TSNode esq = campo(clausula, g_.f_left);
      if (!ts_node_is_null(esq)) {
        auto lhs = lista(esq);
        r->tok = temAnonimo(clausula, ":=") ? Tok::DEFINE : Tok::ASSIGN;
        if (r->tok == Tok::DEFINE) exigirNomes(lhs, clausula);
        if (lhs.size() > 2) erro(lhs[2]->pos.off, "range clause permits at most two iteration variables");
        if (!lhs.empty()) r->key = std::move(lhs[0]);
        if (lhs.size() > 1) r->value = std::move(lhs[1]);
      }
      r->x = expr(campo(clausula, g_.f_right));
      r->corpo = bloco(campo(n, g_.f_body));
      return r;
    }
    auto s = no<ForStmt>(n);
    if (tem) {
      s->init = simples(campo(clausula, g_.f_initializer));
      if (TSNode c = campo(clausula, g_.f_condition); !ts_node_is_null(c)) s->cond = expr(c);
      s->post = simples(campo(clausula, g_.f_update));
    } else {
      s->cond = std::move(cond);
    }
    s->corpo = bloco(campo(n, g_.f_body));
    return s;
  }

  // The cases of a switch or select as a BlockStmt of CaseClause/CommClause.
  std::unique_ptr<BlockStmt> corpoSwitch(TSNode n, bool select = false) {
    auto b = std::make_unique<BlockStmt>();
    b->fim = fimDe(n);
    for (auto& f : filhos(n)) {
      if (!ts_node_is_named(f.n)) {
        std::string_view s = texto(f.n);
        if (s == "{") {
          b->lbrace = ini(f.n);
          b->pos = b->lbrace;
        } else if (s == "}") {
          b->rbrace = ini(f.n);
        }
        continue;
      }
      NT t = nt(f.n);
      if (t == NT::default_case_ && select) {
        auto c = no<CommClause>(f.n);
        c->corpo = corpoCaso(f.n);
        b->lista.push_back(std::move(c));
      } else if (t == NT::expression_case_ || t == NT::type_case_ || t == NT::default_case_) {
        auto c = no<CaseClause>(f.n);
        c->padrao = t == NT::default_case_;
        for (auto& g : filhos(f.n)) {
          if (g.f == g_.f_value) c->lista = lista(g.n);
          else if (g.f == g_.f_type) c->lista.push_back(expr(g.n));
          else if (!ts_node_is_named(g.n) && texto(g.n) == ":") c->dois_pontos = ini(g.n);
        }
        c->corpo = corpoCaso(f.n);
        b->lista.push_back(std::move(c));
      } else if (t == NT::communication_case_) {
        auto c = no<CommClause>(f.n);
        TSNode com = campo(f.n, g_.f_communication);
        if (nt(com) == NT::send_statement_) {
          c->comm = stmt(com);
        } else {
          TSNode esq = campo(com, g_.f_left);
          TSNode dir = campo(com, g_.f_right);
          if (ts_node_is_null(esq)) {
            auto e = no<ExprStmt>(com);
            e->x = expr(dir);
            c->comm = std::move(e);
          } else {
            auto a = no<AssignStmt>(com);
            a->lhs = lista(esq);
            a->tok = temAnonimo(com, ":=") ? Tok::DEFINE : Tok::ASSIGN;
            if (a->tok == Tok::DEFINE) exigirNomes(a->lhs, com);
            a->rhs.push_back(expr(dir));
            c->comm = std::move(a);
          }
        }
        c->corpo = corpoCaso(f.n);
        b->lista.push_back(std::move(c));
      }
    }
    return b;
  }

  StmtP switchTipo(TSNode n) {
    auto s = no<TypeSwitchStmt>(n);
    s->init = simples(campo(n, g_.f_initializer));
    TSNode alias = campo(n, g_.f_alias);
    TSNode valor = campo(n, g_.f_value);
    auto ta = std::make_unique<TypeAssertExpr>();
    ta->x = expr(valor);
    ta->pos = ta->x->pos;
    // the assertion runs to the ")" of ".(type)"
    ta->fim = ta->x->fim;
    for (auto& f : filhos(n)) {
      if (!ts_node_is_named(f.n) && texto(f.n) == ")" && ts_node_start_byte(f.n) >= ta->x->fim.off) {
        ta->fim = fimDe(f.n);
        break;
      }
    }
    if (!ts_node_is_null(alias)) {
      auto a = std::make_unique<AssignStmt>();
      a->pos = ini(alias);
      a->fim = ta->fim;
      a->tok = Tok::DEFINE;
      auto fs = nomeados(alias);
      if (fs.size() != 1 || nt(fs[0].n) != NT::identifier_) {
        erro(alias, "expected 1 identifier on left side of :=");
      } else {
        a->lhs.push_back(ident(fs[0].n, Papel::SimboloSwitch));
      }
      a->rhs.push_back(std::move(ta));
      s->assign = std::move(a);
    } else {
      auto e = std::make_unique<ExprStmt>();
      e->pos = ta->pos;
      e->fim = ta->fim;
      e->x = std::move(ta);
      s->assign = std::move(e);
    }
    s->corpo = corpoSwitch(n);
    return s;
  }

  mutable TSTreeCursor cursor_{};
  mutable bool temCursor_ = false;

 public:
  ~Conversor() {
    if (temCursor_) ts_tree_cursor_delete(&cursor_);
  }

 private:
  const Gramatica& g_;
  Arquivo& a_;
  const lexico::Varredura& v_;
  std::string_view src_;
  int prof_ = 0;
  bool fundo_ = false;
};

struct Arvore {
  TSTree* t = nullptr;
  ~Arvore() {
    if (t) ts_tree_delete(t);
  }
};

struct Parser {
  TSParser* p = ts_parser_new();
  ~Parser() { ts_parser_delete(p); }
};

// One parser per thread, reused: creating one costs more than a small file's parse.
TSParser* parserDaThread() {
  thread_local Parser p;
  thread_local bool pronto = false;
  if (!pronto) {
    ts_parser_set_language(p.p, G().lingua);
    pronto = true;
  }
  return p.p;
}

void utf8(std::string& r, uint32_t c) {
  if (c < 0x80) {
    r.push_back(char(c));
  } else if (c < 0x800) {
    r.push_back(char(0xC0 | (c >> 6)));
    r.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    r.push_back(char(0xE0 | (c >> 12)));
    r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    r.push_back(char(0x80 | (c & 0x3F)));
  } else {
    r.push_back(char(0xF0 | (c >> 18)));
    r.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    r.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    r.push_back(char(0x80 | (c & 0x3F)));
  }
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strconv.Unquote of a string literal the scanner has already validated.
std::string desaspar(std::string_view s) {
  if (s.size() >= 2 && s.front() == '`') {
    std::string r;
    for (char c : s.substr(1, s.size() - 2)) {
      if (c != '\r') r.push_back(c);
    }
    return r;
  }
  std::string r;
  if (s.size() < 2) return r;
  s = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    auto num = [&](int n, int base) {
      uint32_t v = 0;
      for (int k = 0; k < n && i + 1 < s.size() + 1; k++) {
        int d = hexval(s[i]);
        if (d < 0 || d >= base) break;
        v = v * uint32_t(base) + uint32_t(d);
        i++;
      }
      i--;
      return v;
    };
    switch (c) {
      case 'a': r.push_back('\a'); break;
      case 'b': r.push_back('\b'); break;
      case 'f': r.push_back('\f'); break;
      case 'n': r.push_back('\n'); break;
      case 'r': r.push_back('\r'); break;
      case 't': r.push_back('\t'); break;
      case 'v': r.push_back('\v'); break;
      case 'x': i++; r.push_back(char(num(2, 16))); break;
      case 'u': i++; utf8(r, num(4, 16)); break;
      case 'U': i++; utf8(r, num(8, 16)); break;
      default:
        if (c >= '0' && c <= '7') {
          r.push_back(char(num(3, 8)));
        } else {
          r.push_back(c);
        }
    }
  }
  return r;
}

// go/parser's check of an import path: graphic, no spaces, none of the reserved
// punctuation, valid UTF-8, not empty.
bool importValido(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view kIlegais = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = lexico::DecodificarRuna(s, i);
    i += size_t(w);
    if (r == 0xFFFD) return false;
    if (r < 0x80 && kIlegais.find(char(r)) != std::string_view::npos) return false;
    UChar32 u = static_cast<UChar32>(r);
    int8_t t = u_charType(u);
    if (!u_isgraph(u) || u_isUWhiteSpace(u) || t == U_FORMAT_CHAR || t == U_PRIVATE_USE_CHAR) {
      return false;
    }
  }
  return true;
}

bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string colapsar(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  bool espaco = false;
  for (char c : s) {
    if (branco(c)) {
      espaco = !r.empty();
      continue;
    }
    if (espaco) r.push_back(' ');
    espaco = false;
    r.push_back(c);
  }
  return r;
}

}  // namespace

std::string_view TokTexto(Tok t) {
  static constexpr std::string_view k[] = {
      "ILLEGAL", "INT", "FLOAT", "IMAG", "CHAR", "STRING", "+", "-", "*", "/", "%", "&", "|",
      "^", "<<", ">>", "&^", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=",
      "&^=", "&&", "||", "<-", "++", "--", "==", "<", ">", "=", "!", "!=", "<=", ">=", ":=",
      "~", "break", "continue", "goto", "fallthrough", "const", "var", "type", "import"};
  size_t i = size_t(t);
  return i < std::size(k) ? k[i] : "ILLEGAL";
}

int FieldList::NumFields() const {
  int n = 0;
  for (auto& f : lista) n += f->nomes.empty() ? 1 : int(f->nomes.size());
  return n;
}

bool EhDiretiva(std::string_view c) {
  if (c.starts_with("//")) c.remove_prefix(2);
  if (c.starts_with("line ") || c.starts_with("extern ") || c.starts_with("export ")) return true;
  size_t dp = c.find(':');
  if (dp == std::string_view::npos || dp == 0 || dp + 1 >= c.size()) return false;
  for (size_t i = 0; i <= dp + 1; i++) {
    if (i == dp) continue;
    char b = c[i];
    if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))) return false;
  }
  return true;
}

std::string CommentGroup::Texto() const {
  std::vector<std::string_view> linhas;
  for (auto& cm : lista) {
    std::string_view c = cm->texto;
    if (c.size() < 2) continue;
    if (c[1] == '/') {
      c.remove_prefix(2);
      if (!c.empty()) {
        if (c[0] == ' ') c.remove_prefix(1);
        else if (EhDiretiva(c)) continue;
      }
    } else if (c[1] == '*') {
      c = c.size() >= 4 ? c.substr(2, c.size() - 4) : std::string_view{};
    }
    size_t i = 0;
    for (;;) {
      size_t q = c.find('\n', i);
      std::string_view l = c.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
      while (!l.empty() && branco(l.back())) l.remove_suffix(1);
      linhas.push_back(l);
      if (q == std::string_view::npos) break;
      i = q + 1;
    }
  }
  std::vector<std::string_view> r;
  for (auto l : linhas) {
    if (!l.empty() || (!r.empty() && !r.back().empty())) r.push_back(l);
  }
  while (!r.empty() && r.back().empty()) r.pop_back();
  std::string s;
  for (auto l : r) {
    s += l;
    s += '\n';
  }
  return s;
}

std::string_view Arquivo::Trecho(Pos de, Pos ate) const {
  if (de.off > ate.off || ate.off > fonte.size()) return {};
  return std::string_view(fonte).substr(de.off, ate.off - de.off);
}

std::string Arquivo::TrechoSemComentarios(Pos de, Pos ate) const {
  std::string r;
  for (auto& g : comentarios) {
    if (g->fim.off <= de.off) continue;
    if (g->pos.off >= ate.off) break;
    for (auto& c : g->lista) {
      if (c->fim.off <= de.off || c->pos.off >= ate.off) continue;
      if (c->pos.off > de.off) r += Trecho(de, c->pos);
      // The comment goes with the blanks around it, so "a int /* x */)" reads
      // "a int)" as the printer would write it.
      while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
      de = c->fim;
      char prox = de.off < fonte.size() ? fonte[de.off] : '\n';
      bool colado = prox == ')' || prox == ']' || prox == ',' || prox == ';' || prox == ' ' ||
                    prox == '\t' || prox == '\n' || prox == '\r';
      if (!r.empty() && r.back() != '(' && r.back() != '[' && !colado) r += ' ';
    }
  }
  if (de.off < ate.off) r += Trecho(de, ate);
  return r;
}

const Ident* BaseReceptor(const FuncDecl& f) {
  if (!f.recv || f.recv->lista.empty()) return nullptr;
  const Expr* e = f.recv->lista[0]->tipo.get();
  while (e) {
    if (auto* s = e->Como<StarExpr>()) e = s->x.get();
    else if (auto* i = e->Como<IndexExpr>()) e = i->x.get();
    else if (auto* l = e->Como<IndexListExpr>()) e = l->x.get();
    else if (auto* id = e->Como<Ident>()) return id;
    else return nullptr;
  }
  return nullptr;
}

std::string AssinaturaFunc(const Arquivo& a, const FuncDecl& f) {
  return colapsar(a.TrechoSemComentarios(f.tipo->pos, f.tipo->fim));
}

std::string AssinaturaTipo(const Arquivo& a, const TypeSpec& t) {
  return "type " + colapsar(a.TrechoSemComentarios(t.pos, t.fim));
}

Resultado<std::unique_ptr<Arquivo>> LerArquivo(std::string_view fonte, std::string_view nome,
                                               OpcoesLeitura opcoes) {
  const Gramatica& g = G();
  auto a = std::make_unique<Arquivo>();
  a->fonte.assign(fonte);
  lexico::Varredura v = lexico::Varrer(a->fonte);

  Arvore arv;
  TSParser* p = parserDaThread();
  arv.t = ts_parser_parse_string(p, nullptr, a->fonte.data(), uint32_t(a->fonte.size()));
  std::vector<ErroPos> erros;
  for (auto& e : v.erros) erros.push_back({e.off, e.msg});
  // A malformed literal also upsets tree-sitter, whose complaint about the same token
  // would then hide the scanner's precise one.
  size_t lexicos = erros.size();
  if (arv.t == nullptr) {
    ts_parser_reset(p);
    return Falha("parse Go: tree-sitter não produziu árvore");
  }
  TSNode raiz = ts_tree_root_node(arv.t);
  Conversor c(g, *a, v);
  bool comErro = false;
  if (ts_node_has_error(raiz)) {
    c.errosDaArvore(raiz, 0);
    comErro = !c.erros.empty();
  }
  if (!comErro) {
    if (opcoes.comentarios) c.agruparComentarios(a->comentarios);
    c.arquivo(raiz);
  }
  for (auto& e : c.erros) erros.push_back(std::move(e));

  // Where Go inserts a semicolon at a newline, the token before it must end a
  // statement, spec, field or declaration; otherwise go/parser stops there (a missing
  // comma before a newline, "}\nelse", a broken line inside an expression).
  if (erros.empty()) {
    std::sort(c.fins.begin(), c.fins.end());
    for (size_t i = 1; i < v.tokens.size(); i++) {
      if (v.tokens[i].tipo != lexico::T::PVAuto) continue;
      uint32_t fimAnt = v.tokens[i - 1].ate;
      if (!std::binary_search(c.fins.begin(), c.fins.end(), fimAnt)) {
        erros.push_back({v.tokens[i].de, "syntax error: unexpected newline"});
        break;
      }
    }
  }

  if (!erros.empty()) {
    struct Item {
      int32_t linha;
      bool lexico;
      uint32_t off;
      std::string msg;
    };
    std::vector<Item> itens;
    for (size_t i = 0; i < erros.size(); i++) {
      itens.push_back({v.LinhaCol(erros[i].off).first, i < lexicos, erros[i].off, std::move(erros[i].msg)});
    }
    std::stable_sort(itens.begin(), itens.end(), [](const Item& x, const Item& y) {
      if (x.linha != y.linha) return x.linha < y.linha;
      if (x.lexico != y.lexico) return x.lexico;
      return x.off < y.off;
    });
    // one error per line, as go/parser reports them
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::string>> lista;
    int32_t ultima = -1;
    for (auto& e : itens) {
      auto lc = v.LinhaCol(e.off);
      if (lc.first == ultima) continue;
      ultima = lc.first;
      lista.push_back({lc, e.msg});
    }
    std::string msg;
    if (!nome.empty()) msg = fmt::format("{}:", nome);
    msg += fmt::format("{}:{}: {}", lista[0].first.first, lista[0].first.second, lista[0].second);
    if (lista.size() > 1) msg += fmt::format(" (and {} more errors)", lista.size() - 1);
    return Falha(std::move(msg));
  }

  a->fim = Pos{uint32_t(a->fonte.size()), 0, 0};
  {
    auto lc = v.LinhaCol(uint32_t(a->fonte.size()));
    a->fim.linha = lc.first;
    a->fim.col = lc.second;
  }
  std::stable_sort(a->idents.begin(), a->idents.end(),
                   [](const Ident* x, const Ident* y) { return x->pos.off < y->pos.off; });
  return a;
}

}  // namespace zelva::gosimbolos
