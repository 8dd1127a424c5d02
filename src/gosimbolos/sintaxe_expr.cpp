// Expressions and types, as go/parser reads them.
#include <fmt/format.h>

#include "gosimbolos/sintaxe_interno.h"

namespace zelva::gosimbolos::interno {

namespace {

// Binary operator precedence: 5 binds tightest, and 0 marks a token that is not a binary operator,
// which ends binaria's loop.
int precedencia(Classe c) {
  switch (c) {
    case Classe::LOR: return 1;
    case Classe::LAND: return 2;
    case Classe::EQL: case Classe::NEQ: case Classe::LSS: case Classe::LEQ: case Classe::GTR:
    case Classe::GEQ:
      return 3;
    case Classe::ADD: case Classe::SUB: case Classe::OR: case Classe::XOR: return 4;
    case Classe::MUL: case Classe::QUO: case Classe::REM: case Classe::SHL: case Classe::SHR:
    case Classe::AND: case Classe::AND_NOT:
      return 5;
    default: return 0;
  }
}

// Any number of nested parentheses is stripped.
const Expr* semParens(const Expr* x) {
  while (x->kind == Kind::ParenExpr) x = static_cast<const ParenExpr*>(x)->x.get();
  return x;
}

}  // namespace

// ---------- types ----------

ExprP Leitor::tipo() {
  ExprP t = tentarTipo();
  if (!t) esperado("type");
  return t;
}

ExprP Leitor::tentarTipo() {
  Nivel nv(*this);
  switch (tok()) {
    // A type name may be qualified (`pkg.T`) and then instantiated (`T[int]`).
    case Classe::IDENT: {
      ExprP t = nomeTipo(ident());
      if (tok() == Classe::LBRACK) t = instanciaTipo(std::move(t));
      return t;
    }
    case Classe::LBRACK: {
      // In a type context "[" always starts an array or slice type.
      Pos lbrack = esperar(Classe::LBRACK);
      return tipoArray(lbrack, nullptr);
    }
    case Classe::STRUCT: return tipoStruct();
    case Classe::MUL: return tipoPonteiro();
    case Classe::FUNC: return tipoFunc();
    case Classe::INTERFACE: return tipoInterface();
    case Classe::MAP: return tipoMap();
    case Classe::CHAN:
    case Classe::ARROW:
      return tipoChan();
    case Classe::LPAREN: {
      auto p = no<ParenExpr>(pos());
      proximo();
      p->x = tipo();
      esperar(Classe::RPAREN);
      return fechar(std::move(p));
    }
    default:
      return nullptr;
  }
}

// `pkg.Name` becomes a SelectorExpr whose second name takes the Seletor role; anything else
// returns the identifier unchanged.
ExprP Leitor::nomeTipo(std::unique_ptr<Ident> id) {
  if (tok() != Classe::PERIOD) return id;
  proximo();
  auto s = no<SelectorExpr>(id->pos);
  s->x = std::move(id);
  s->sel = ident(Papel::Seletor);
  return fechar(std::move(s));
}

ExprP Leitor::identQualificado(std::unique_ptr<Ident> id) {
  ExprP t = nomeTipo(std::move(id));
  if (tok() == Classe::LBRACK) t = instanciaTipo(std::move(t));
  return t;
}

// One index gives an IndexExpr and several give an IndexListExpr, as in `M[K, V]`. The end
// position is passed in because the closing bracket has already been consumed.
ExprP Leitor::empacotarIndices(ExprP x, std::vector<ExprP> args, Pos fim) {
  if (args.size() == 1) {
    auto ix = no<IndexExpr>(x->pos);
    ix->fim = fim;
    ix->x = std::move(x);
    ix->index = std::move(args[0]);
    return ix;
  }
  auto il = no<IndexListExpr>(x->pos);
  il->fim = fim;
  il->x = std::move(x);
  il->indices = std::move(args);
  return il;
}

ExprP Leitor::instanciaTipo(ExprP x) {
  esperar(Classe::LBRACK);
  nivelExpr_++;
  std::vector<ExprP> lista;
  while (tok() != Classe::RBRACK && tok() != Classe::EOF_) {
    lista.push_back(tipo());
    if (!naVirgula(Classe::RBRACK)) break;
    proximo();
  }
  nivelExpr_--;
  Pos fecha = esperarFecho(Classe::RBRACK);
  // An empty `T[]` is rejected after the bracket is closed.
  if (lista.empty()) falhar(fecha, "expected type argument list");
  return empacotarIndices(std::move(x), std::move(lista), fimAnterior());
}

// Called after "[". A null len means the length is still unread: "]" leaves it null (a slice), and
// "..." records an Ellipsis.
ExprP Leitor::tipoArray(Pos lbrack, ExprP len) {
  if (!len) {
    nivelExpr_++;
    if (tok() == Classe::ELLIPSIS) {
      auto e = no<Ellipsis>(pos());
      proximo();
      len = fechar(std::move(e));
    } else if (tok() != Classe::RBRACK) {
      len = rhs();
    }
    nivelExpr_--;
  }
  // `[N, M]T` is reported at the comma.
  if (tok() == Classe::COMMA) falhar(pos(), "unexpected comma; expecting ]");
  esperar(Classe::RBRACK);
  auto a = no<ArrayType>(lbrack);
  a->len = std::move(len);
  a->elt = tipo();
  return fechar(std::move(a));
}

// Settles `x [N]T` (a field or parameter named x) against `G[A, B]` (a generic type). It returns x
// and sets t to the array type, or returns null after moving the name into the instantiation
// stored in t.
std::unique_ptr<Ident> Leitor::campoArrayOuInstancia(std::unique_ptr<Ident> x, ExprP& t) {
  Pos lbrack = esperar(Classe::LBRACK);
  std::vector<ExprP> args;
  if (tok() != Classe::RBRACK) {
    nivelExpr_++;
    args.push_back(rhsOuTipo());
    while (tok() == Classe::COMMA) {
      proximo();
      args.push_back(rhsOuTipo());
    }
    nivelExpr_--;
  }
  esperar(Classe::RBRACK);
  Pos fecha = fimAnterior();
  // `x []T` is a slice.
  if (args.empty()) {
    auto a = no<ArrayType>(lbrack);
    a->elt = tipo();
    t = fechar(std::move(a));
    return x;
  }
  if (args.size() == 1) {
    // One index followed by a type means `x [N]T`. Without a following type, `G[A]` is an
    // instantiation.
    if (ExprP elt = tentarTipo()) {
      auto a = no<ArrayType>(lbrack);
      a->len = std::move(args[0]);
      a->elt = std::move(elt);
      t = fechar(std::move(a));
      return x;
    }
  }
  t = empacotarIndices(std::move(x), std::move(args), fecha);
  return nullptr;
}

std::unique_ptr<StructType> Leitor::tipoStruct() {
  auto s = no<StructType>(pos());
  proximo();
  auto l = no<FieldList>(pos());
  esperar(Classe::LBRACE);
  // The loop continues while a field can start: a name, "*" for an embedded pointer, or "(".
  while (tok() == Classe::IDENT || tok() == Classe::MUL || tok() == Classe::LPAREN) {
    l->lista.push_back(campoStruct());
  }
  esperar(Classe::RBRACE);
  s->campos = fechar(std::move(l));
  return fechar(std::move(s));
}

std::unique_ptr<Field> Leitor::campoStruct() {
  auto f = no<Field>(pos());
  f->doc = lead();
  if (tok() == Classe::IDENT) {
    auto nome = ident();
    // A name followed by ".", a tag, ";" or "}" is an embedded type, not a field name.
    if (tok() == Classe::PERIOD || tok() == Classe::STRING || tok() == Classe::SEMICOLON ||
        tok() == Classe::RBRACE) {
      // an embedded field
      f->tipo = tok() == Classe::PERIOD ? identQualificado(std::move(nome)) : ExprP(std::move(nome));
    } else {
      f->nomes.push_back(std::move(nome));
      while (tok() == Classe::COMMA) {
        proximo();
        f->nomes.push_back(ident());
      }
      // Only a single name is ambiguous before "[": `a [N]int` versus an embedded `G[int]`. A null
      // result means the field is embedded and has no names.
      if (f->nomes.size() == 1 && tok() == Classe::LBRACK) {
        auto n = campoArrayOuInstancia(std::move(f->nomes[0]), f->tipo);
        if (n) f->nomes[0] = std::move(n);
        else f->nomes.clear();
      } else {
        f->tipo = tipo();
      }
      // The Campo role is set only once the ambiguity is settled, so a name that turned into a
      // type is never marked.
      for (auto& n : f->nomes) n->papel = Papel::Campo;
    }
  } else {
    f->tipo = tipo();
  }
  if (tok() == Classe::STRING) f->tag = literalBasico();
  f = fechar(std::move(f));
  // The trailing comment is looked for after the field's last token, before its semicolon is
  // consumed.
  size_t u = ultimo_;
  esperarPV();
  f->comment = linhaApos(u);
  return f;
}

ExprP Leitor::tipoPonteiro() {
  auto s = no<StarExpr>(pos());
  esperar(Classe::MUL);
  s->x = tipo();
  return fechar(std::move(s));
}

ExprP Leitor::tipoReticencias() {
  auto e = no<Ellipsis>(pos());
  esperar(Classe::ELLIPSIS);
  e->elt = tipo();
  return fechar(std::move(e));
}

std::unique_ptr<InterfaceType> Leitor::tipoInterface() {
  auto it = no<InterfaceType>(pos());
  proximo();
  esperar(Classe::LBRACE);
  auto l = std::make_unique<FieldList>();
  // Elements are read until none can start: methods, embedded names, "~" terms and other types.
  for (;;) {
    std::unique_ptr<Field> f;
    const CommentGroup* doc = lead();
    Pos de = pos();
    if (tok() == Classe::IDENT) {
      f = metodoInterface();
      // A field with no names is an embedded type, which may continue as a union.
      if (f->nomes.empty()) f->tipo = elemEmbutido(std::move(f->tipo));
    } else if (tok() == Classe::TILDE) {
      f = no<Field>(de);
      f->tipo = elemEmbutido(nullptr);
    } else if (ExprP t = tentarTipo()) {
      f = no<Field>(de);
      f->tipo = elemEmbutido(std::move(t));
    } else {
      break;
    }
    f->pos = de;
    f->doc = doc;
    f = fechar(std::move(f));
    size_t u = ultimo_;
    esperarPV();
    f->comment = linhaApos(u);
    l->lista.push_back(std::move(f));
  }
  esperar(Classe::RBRACE);
  it = fechar(std::move(it));
  // the list spans the whole type, "interface" included
  l->pos = it->pos;
  l->fim = it->fim;
  it->metodos = std::move(l);
  return it;
}

std::unique_ptr<Field> Leitor::metodoInterface() {
  auto f = no<Field>(pos());
  auto id = ident();
  // `pkg.I` or `pkg.G[T]` is an embedded interface.
  if (tok() == Classe::PERIOD) {
    ExprP t = nomeTipo(std::move(id));
    if (tok() == Classe::LBRACK) t = instanciaTipo(std::move(t));
    f->tipo = std::move(t);
    return f;
  }
  if (tok() == Classe::LBRACK) {
    Pos lbrack = pos();
    proximo();
    nivelExpr_++;
    ExprP x = expr();
    nivelExpr_--;
    // A name followed by anything but "," or "]", as in `M[T any]`, means a method with type
    // parameters.
    if (x->kind == Kind::Ident && tok() != Classe::COMMA && tok() != Classe::RBRACK) {
      falhar(lbrack, "interface method must have no type parameters");
    }
    std::vector<ExprP> lista;
    lista.push_back(std::move(x));
    // Any indices after the first must be types.
    if (naVirgula(Classe::RBRACK)) {
      nivelExpr_++;
      proximo();
      while (tok() != Classe::RBRACK && tok() != Classe::EOF_) {
        lista.push_back(tipo());
        if (!naVirgula(Classe::RBRACK)) break;
        proximo();
      }
      nivelExpr_--;
    }
    esperarFecho(Classe::RBRACK);
    f->tipo = empacotarIndices(std::move(id), std::move(lista), fimAnterior());
    return f;
  }
  if (tok() == Classe::LPAREN) {
    id->papel = Papel::MetodoInterface;
    // the signature starts where the name ends
    auto ft = no<FuncType>(id->fim);
    f->nomes.push_back(std::move(id));
    parametros(false, Papel::Parametro, nullptr, ft->params);
    ft->resultados = resultado();
    f->tipo = fechar(std::move(ft));
    return f;
  }
  // A bare name is an embedded interface.
  f->tipo = std::move(id);
  return f;
}

ExprP Leitor::elemEmbutido(ExprP x) {
  if (!x) x = termoEmbutido();
  // Unions nest to the left: `A | ~B | C` becomes `(A | ~B) | C`. A term passed in counts as the
  // first one.
  while (tok() == Classe::OR) {
    auto b = no<BinaryExpr>(x->pos);
    b->op = Tok::OR;
    proximo();
    b->x = std::move(x);
    b->y = termoEmbutido();
    b->fim = b->y->fim;
    x = std::move(b);
  }
  return x;
}

ExprP Leitor::termoEmbutido() {
  if (tok() == Classe::TILDE) {
    auto u = no<UnaryExpr>(pos());
    u->op = Tok::TILDE;
    proximo();
    u->x = tipo();
    return fechar(std::move(u));
  }
  ExprP t = tentarTipo();
  if (!t) esperado("~ term or type");
  return t;
}

ExprP Leitor::tipoMap() {
  auto m = no<MapType>(pos());
  proximo();
  esperar(Classe::LBRACK);
  m->key = tipo();
  esperar(Classe::RBRACK);
  m->value = tipo();
  return fechar(std::move(m));
}

ExprP Leitor::tipoChan() {
  auto c = no<ChanType>(pos());
  // `chan<- T` is send-only and `<-chan T` receive-only.
  if (tok() == Classe::CHAN) {
    proximo();
    if (tok() == Classe::ARROW) {
      proximo();
      c->dir = DirCanal::Envio;
    }
  } else {
    esperar(Classe::ARROW);
    esperar(Classe::CHAN);
    c->dir = DirCanal::Recebe;
  }
  c->value = tipo();
  return fechar(std::move(c));
}

// ---------- operands and expressions ----------

ExprP Leitor::funcTipoOuLit() {
  // A signature followed by "{" becomes a function literal; otherwise the function type alone is
  // returned.
  auto ft = tipoFunc();
  if (tok() != Classe::LBRACE) return ft;
  auto f = no<FuncLit>(ft->pos);
  f->tipo = std::move(ft);
  // nivelExpr_ is raised around the body as around any bracketed part, which lets "{" after a name
  // start a composite literal inside it (see primaria).
  nivelExpr_++;
  f->corpo = bloco();
  nivelExpr_--;
  return fechar(std::move(f));
}

std::unique_ptr<BasicLit> Leitor::literalBasico() {
  auto b = no<BasicLit>(pos());
  b->fim = fimDe(atual());
  b->tipo = TokDe(tok());
  // The token text is copied verbatim, quotes and prefixes included.
  b->valor.assign(texto(atual()));
  proximo();
  return b;
}

ExprP Leitor::operando() {
  switch (tok()) {
    case Classe::IDENT:
      return ident();
    case Classe::INT: case Classe::FLOAT: case Classe::IMAG: case Classe::CHAR: case Classe::STRING:
      return literalBasico();
    case Classe::LPAREN: {
      Nivel nv(*this);
      auto p = no<ParenExpr>(pos());
      proximo();
      nivelExpr_++;
      p->x = rhsOuTipo();  // types may be parenthesized: (some type)
      nivelExpr_--;
      esperar(Classe::RPAREN);
      return fechar(std::move(p));
    }
    case Classe::FUNC:
      return funcTipoOuLit();
    default:
      break;
  }
  // Type literals such as `[]int` or `map[K]V` may start an operand, which primaria can then turn
  // into a conversion or a composite literal.
  if (ExprP t = tentarTipo()) return t;
  esperado("operand");
}

ExprP Leitor::checarExpr(ExprP x) {
  // Parentheses are ignored, and only node kinds that can denote a value pass. `([]int)` used as a
  // value is rejected, while StarExpr passes because `*p` may be a dereference.
  switch (semParens(x.get())->kind) {
    case Kind::BadExpr: case Kind::Ident: case Kind::BasicLit: case Kind::FuncLit:
    case Kind::CompositeLit: case Kind::SelectorExpr: case Kind::IndexExpr:
    case Kind::IndexListExpr: case Kind::SliceExpr: case Kind::TypeAssertExpr: case Kind::CallExpr:
    case Kind::StarExpr: case Kind::UnaryExpr: case Kind::BinaryExpr:
      return x;
    default:
      falhar(x->pos, "expected expression");
  }
}

ExprP Leitor::checarExprOuTipo(ExprP x) {
  // Types are accepted here, but `[...]T` is allowed only before a composite literal.
  if (auto* a = semParens(x.get())->Como<ArrayType>()) {
    if (a->len && a->len->kind == Kind::Ellipsis) falhar(a->len->pos, "expected array length, found '...'");
  }
  return x;
}

ExprP Leitor::primaria(ExprP x) {
  if (!x) x = operando();
  for (;;) {
    switch (tok()) {
      case Classe::PERIOD: {
        proximo();
        if (tok() == Classe::IDENT) {
          auto s = no<SelectorExpr>(x->pos);
          s->x = checarExprOuTipo(std::move(x));
          s->sel = ident(Papel::Seletor);
          x = fechar(std::move(s));
        } else if (tok() == Classe::LPAREN) {
          auto t = no<TypeAssertExpr>(x->pos);
          t->x = checarExpr(std::move(x));
          proximo();
          // `x.(type)` in a type switch leaves tipo null.
          if (tok() == Classe::TYPE) proximo();
          else t->tipo = tipo();
          esperar(Classe::RPAREN);
          x = fechar(std::move(t));
        } else {
          esperado("selector or type assertion");
        }
        break;
      }
      case Classe::LBRACK:
        x = indiceOuFatia(checarExpr(std::move(x)));
        break;
      case Classe::LPAREN:
        // A type may be called, as a conversion like `[]byte(s)`.
        x = chamada(checarExprOuTipo(std::move(x)));
        break;
      case Classe::LBRACE: {
        const Expr* t = semParens(x.get());
        // A "{" after a name, selector or instantiation may instead open a block. When nivelExpr_
        // is negative (a control clause header outside any brackets), the operand is returned and
        // the brace is left for the block.
        switch (t->kind) {
          case Kind::BadExpr: case Kind::Ident: case Kind::SelectorExpr: case Kind::IndexExpr:
          case Kind::IndexListExpr:
            if (nivelExpr_ < 0) return x;  // the block of a control clause
            break;
          case Kind::ArrayType: case Kind::StructType: case Kind::MapType:
            break;
          default:
            return x;
        }
        // `(T){...}` is rejected.
        if (t != x.get()) falhar(t->pos, "cannot parenthesize type in composite literal");
        x = valorLiteral(std::move(x));
        break;
      }
      default:
        return x;
    }
  }
}

ExprP Leitor::unaria() {
  switch (tok()) {
    case Classe::ADD: case Classe::SUB: case Classe::NOT: case Classe::XOR: case Classe::AND:
    case Classe::TILDE: {
      Nivel nv(*this);
      auto u = no<UnaryExpr>(pos());
      u->op = TokDe(tok());
      proximo();
      u->x = checarExpr(unaria());
      return fechar(std::move(u));
    }
    case Classe::ARROW: {
      Nivel nv(*this);
      Pos seta = pos();
      proximo();
      ExprP x = unaria();
      // `<-chan int` parses as an arrow applied to a channel type, so the arrow is moved into the
      // type.
      if (auto* c = x->Como<ChanType>()) {
        // <-chan T: the arrow belongs to the channel type. As go/parser does, the
        // arrow moves inward through "chan<-" types: <-chan<- T is <-chan (<-T)...
        DirCanal dir = DirCanal::Envio;
        ChanType* t = c;
        // Each `chan<-` level passes the arrow to its element. `<-chan<- chan int` becomes `<-chan
        // (<-chan int)`, while `<-chan<- int` runs out of channels with one arrow left over.
        while (t && dir == DirCanal::Envio) {
          // An arrow cannot attach to a type that is already receive-only.
          if (t->dir == DirCanal::Recebe) falhar(seta, "expected 'chan'");
          Pos proximaSeta;
          if (t->dir == DirCanal::Envio) proximaSeta = inicio(v_.tokens[tokenEm(t->pos.off) + 1]);
          t->pos = seta;
          seta = proximaSeta;
          dir = t->dir;
          t->dir = DirCanal::Recebe;
          t = t->value ? t->value->Como<ChanType>() : nullptr;
        }
        if (dir == DirCanal::Envio) falhar(seta, "expected channel type");
        return x;
      }
      auto u = no<UnaryExpr>(seta);
      u->op = Tok::ARROW;
      u->x = checarExpr(std::move(x));
      return fechar(std::move(u));
    }
    case Classe::MUL: {
      Nivel nv(*this);
      auto s = no<StarExpr>(pos());
      proximo();
      // `*x` may be a pointer type or a dereference, so types are accepted.
      s->x = checarExprOuTipo(unaria());
      return fechar(std::move(s));
    }
    default:
      return primaria(nullptr);
  }
}

// Precedence climbing. The right operand is read at p + 1, which makes operators of equal
// precedence left-associative: `a - b - c` becomes `(a - b) - c`. When checar is false, operands
// stay unchecked, which typeSpec relies on to read constraints.
ExprP Leitor::binaria(ExprP x, int prec1, bool checar) {
  if (!x) x = unaria();
  for (;;) {
    int p = precedencia(tok());
    if (p < prec1 || p == 0) return x;
    auto b = no<BinaryExpr>(x->pos);
    b->op = TokDe(tok());
    proximo();
    ExprP y = binaria(nullptr, p + 1, checar);
    if (checar) {
      x = checarExpr(std::move(x));
      y = checarExpr(std::move(y));
    }
    b->x = std::move(x);
    b->y = std::move(y);
    b->fim = b->y->fim;
    x = std::move(b);
  }
}

ExprP Leitor::expr() { return binaria(nullptr, 1); }

ExprP Leitor::rhs() {
  // emRhs_ is saved and restored, so nested readers leave the outer setting unchanged.
  bool antes = emRhs_;
  emRhs_ = true;
  ExprP x = checarExpr(expr());
  emRhs_ = antes;
  return x;
}

ExprP Leitor::rhsOuTipo() {
  bool antes = emRhs_;
  emRhs_ = true;
  ExprP x = checarExprOuTipo(expr());
  emRhs_ = antes;
  return x;
}

std::vector<ExprP> Leitor::listaExpr(bool emRhs) {
  bool antes = emRhs_;
  emRhs_ = emRhs;
  std::vector<ExprP> r;
  r.push_back(checarExpr(expr()));
  while (tok() == Classe::COMMA) {
    proximo();
    r.push_back(checarExpr(expr()));
  }
  emRhs_ = antes;
  return r;
}

// Handles `x[i]`, `x[lo:hi]`, `x[lo:hi:max]` and `x[A, B]`.
ExprP Leitor::indiceOuFatia(ExprP x) {
  esperar(Classe::LBRACK);
  if (tok() == Classe::RBRACK) esperado("operand");
  nivelExpr_++;
  ExprP indice[3];
  Pos doisPontos[2];
  int n = 0;
  std::vector<ExprP> args;
  if (tok() != Classe::COLON) indice[0] = rhsOuTipo();
  if (tok() == Classe::COLON) {
    // At most two colons are read. indice[n] holds the part after the n-th colon, and omitted
    // parts stay null, so `s[:]` has neither low nor high.
    while (tok() == Classe::COLON && n < 2) {
      doisPontos[n] = pos();
      n++;
      proximo();
      if (tok() != Classe::COLON && tok() != Classe::RBRACK && tok() != Classe::EOF_) indice[n] = rhs();
    }
  } else if (tok() == Classe::COMMA) {
    args.push_back(std::move(indice[0]));
    while (tok() == Classe::COMMA) {
      proximo();
      // Extra indices belong to an instantiation and must be types; a trailing comma is skipped.
      if (tok() != Classe::RBRACK && tok() != Classe::EOF_) args.push_back(tipo());
    }
  }
  nivelExpr_--;
  esperar(Classe::RBRACK);
  if (n > 0) {
    auto s = no<SliceExpr>(x->pos);
    // A 3-index slice needs both later parts: `s[a::c]` is reported at the first colon.
    if (n == 2) {
      s->slice3 = true;
      if (!indice[1]) falhar(doisPontos[0], "2nd index required in 3-index slice");
      if (!indice[2]) falhar(doisPontos[1], "3rd index required in 3-index slice");
    }
    s->x = std::move(x);
    s->low = std::move(indice[0]);
    s->high = std::move(indice[1]);
    s->max = std::move(indice[2]);
    return fechar(std::move(s));
  }
  if (args.empty()) {
    auto ix = no<IndexExpr>(x->pos);
    ix->x = std::move(x);
    ix->index = std::move(indice[0]);
    return fechar(std::move(ix));
  }
  return empacotarIndices(std::move(x), std::move(args), fimAnterior());
}

ExprP Leitor::chamada(ExprP fun) {
  auto c = no<CallExpr>(fun->pos);
  c->fun = std::move(fun);
  c->lparen = esperar(Classe::LPAREN);
  nivelExpr_++;
  // Once "..." has been seen, no further arguments are taken.
  while (tok() != Classe::RPAREN && tok() != Classe::EOF_ && !c->reticencias) {
    c->args.push_back(rhsOuTipo());  // builtins may take a type: make(T, n)
    if (tok() == Classe::ELLIPSIS) {
      c->reticencias = true;
      proximo();
    }
    if (!naVirgula(Classe::RPAREN)) break;
    proximo();
  }
  nivelExpr_--;
  c->rparen = esperarFecho(Classe::RPAREN);
  return fechar(std::move(c));
}

ExprP Leitor::valor() {
  // A "{" with no type is an element whose type is elided, as in `[][]int{{1}}`.
  if (tok() == Classe::LBRACE) return valorLiteral(nullptr);
  return checarExpr(expr());
}

ExprP Leitor::elemento() {
  ExprP x = valor();
  if (tok() != Classe::COLON) return x;
  proximo();
  auto kv = no<KeyValueExpr>(x->pos);
  if (auto* id = x->Como<Ident>()) {
    // a bare name as key: a field name or an expression, only types can tell
    // (the predeclared constants are always expressions)
    if (id->nome != "true" && id->nome != "false" && id->nome != "nil" && id->nome != "iota") {
      id->papel = Papel::ChaveLiteral;
    }
  }
  kv->key = std::move(x);
  kv->value = valor();
  kv->fim = kv->value->fim;
  return kv;
}

ExprP Leitor::valorLiteral(ExprP t) {
  Nivel nv(*this);
  // t is null for an elided type, and the literal then starts at its brace.
  auto c = no<CompositeLit>(t ? t->pos : pos());
  c->tipo = std::move(t);
  c->lbrace = esperar(Classe::LBRACE);
  nivelExpr_++;
  while (tok() != Classe::RBRACE && tok() != Classe::EOF_) {
    c->elts.push_back(elemento());
    if (!naVirgula(Classe::RBRACE)) break;
    proximo();
  }
  nivelExpr_--;
  c->rbrace = esperarFecho(Classe::RBRACE);
  return fechar(std::move(c));
}

}  // namespace zelva::gosimbolos::interno
