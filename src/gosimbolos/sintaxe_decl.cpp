// Declarations, specs and parameter lists, as go/parser reads them.
#include "gosimbolos/sintaxe_interno.h"

namespace zelva::gosimbolos::interno {

namespace {

// Reports whether x can only be a type element and not an array-length expression. That holds for
// a composite type literal, a "~" term, or a binary or parenthesized expression with such an
// operand anywhere inside. For example, `a * []int` is a MUL whose right side is an ArrayType, so
// the result is true.
bool ehElemTipo(const Expr* x) {
  switch (x->kind) {
    case Kind::ArrayType:
    case Kind::StructType:
    case Kind::FuncType:
    case Kind::InterfaceType:
    case Kind::MapType:
    case Kind::ChanType:
      return true;
    case Kind::BinaryExpr: {
      auto* b = static_cast<const BinaryExpr*>(x);
      // In a chain such as `A | ~B`, one side being a type element is enough, so both operands are
      // searched recursively.
      return ehElemTipo(b->x.get()) || ehElemTipo(b->y.get());
    }
    case Kind::UnaryExpr:
      return static_cast<const UnaryExpr*>(x)->op == Tok::TILDE;
    case Kind::ParenExpr:
      return ehElemTipo(static_cast<const ParenExpr*>(x)->x.get());
    default:
      return false;
  }
}

// go/parser's extractName, in two steps so that nothing is taken apart unless it
// is one: whether x reads as "name constraint" of a type parameter list (2), as a
// lone name (1), or as neither (0).
int nomeExtraivel(const Expr* x, bool forcar) {
  switch (x->kind) {
    case Kind::Ident:
      return 1;
    case Kind::BinaryExpr: {
      auto* b = static_cast<const BinaryExpr*>(x);
      // `P *C` parses as a multiplication. It is a name plus a constraint only when the left side
      // is a plain name and either the caller forces it (a comma follows) or the right side is a
      // type element. So `P *[]int` gives 2, while an unforced `N * M` gives 0 and stays an array
      // length.
      if (b->op == Tok::MUL) {
        return b->x->kind == Kind::Ident && (forcar || ehElemTipo(b->y.get())) ? 2 : 0;
      }
      // Only the leftmost operand of a "|" chain can carry the name. A type element on the right
      // forces that check, so `P *T | []int` yields 2 through the forced MUL case.
      if (b->op == Tok::OR) return nomeExtraivel(b->x.get(), forcar || ehElemTipo(b->y.get())) == 2 ? 2 : 0;
      return 0;
    }
    case Kind::CallExpr: {
      auto* c = static_cast<const CallExpr*>(x);
      // `P(C)` parses as a call. It is a name plus a constraint only with a bare-name callee,
      // exactly one argument and no "...".
      return c->fun->kind == Kind::Ident && c->args.size() == 1 && !c->reticencias &&
                     (forcar || ehElemTipo(c->args[0].get()))
                 ? 2
                 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

// Reads an import, const, type or var declaration from its keyword on: either one spec, or a
// parenthesized group of specs with their own doc comments.
std::unique_ptr<GenDecl> Leitor::genDecl(Classe palavra) {
  auto d = no<GenDecl>(pos());
  // The lead comment is taken before the keyword is consumed, so it belongs to the whole
  // declaration rather than to its first spec.
  d->doc = lead();
  d->tok = palavra == Classe::IMPORT  ? Tok::IMPORT
           : palavra == Classe::CONST ? Tok::CONST
           : palavra == Classe::TYPE  ? Tok::TYPE
                                      : Tok::VAR;
  proximo();
  // CONST and VAR both go to valueSpec, which needs iota to tell whether an omitted value list is
  // allowed.
  auto spec = [&](const CommentGroup* doc, int iota) -> std::unique_ptr<Spec> {
    switch (palavra) {
      case Classe::IMPORT: return importSpec(doc);
      case Classe::TYPE: return typeSpec(doc);
      default: return valueSpec(doc, palavra, iota);
    }
  };
  if (tok() == Classe::LPAREN) {
    d->lparen = pos();
    proximo();
    // iota counts specs within the group from 0. In `const ( A = iota; B )`, B receives 1 and may
    // leave out its value.
    for (int iota = 0; tok() != Classe::RPAREN && tok() != Classe::EOF_; iota++) {
      d->specs.push_back(spec(lead(), iota));
    }
    d->rparen = esperar(Classe::RPAREN);
    d = fechar(std::move(d));
    esperarPV();
  } else {
    // An ungrouped spec gets no doc of its own, because the declaration already took the lead
    // comment.
    d->specs.push_back(spec(nullptr, 0));
    // The spec has consumed its own terminating semicolon, so the declaration simply ends where
    // the spec ends.
    d->fim = d->specs.back()->fim;
  }
  return d;
}

std::unique_ptr<Spec> Leitor::importSpec(const CommentGroup* doc) {
  auto s = no<ImportSpec>(pos());
  s->doc = doc;
  if (tok() == Classe::PERIOD) {
    // The "." name has no identifier token, so identDe builds the name from the current token
    // before advancing past it.
    s->nome = identDe(atual(), Papel::NomeImport);
    proximo();
  } else if (tok() == Classe::IDENT) {
    s->nome = ident(Papel::NomeImport);
  }
  if (tok() != Classe::STRING) esperar(Classe::STRING);
  s->path = literalBasico();
  // caminho holds the unquoted path, while path->valor keeps the literal as written; the error
  // message quotes the written form.
  s->caminho = Desaspar(s->path->valor);
  if (!ImportValido(s->caminho)) falhar(s->path->pos, "invalid import path: " + s->path->valor);
  s = fechar(std::move(s));
  // The last token of the spec is saved before the semicolon is consumed, so the trailing comment
  // is looked for after the spec itself.
  size_t u = ultimo_;
  esperarPV();
  s->comment = linhaApos(u);
  // a_.imports receives a non-owning pointer; ownership of the spec goes to the caller through the
  // return value.
  a_.imports.push_back(s.get());
  return s;
}

std::unique_ptr<Spec> Leitor::valueSpec(const CommentGroup* doc, Classe palavra, int iota) {
  Pos de = pos();
  auto s = no<ValueSpec>(de);
  s->doc = doc;
  // Every name takes the Const or Var role according to the keyword.
  Papel p = palavra == Classe::CONST ? Papel::Const : Papel::Var;
  s->nomes.push_back(ident(p));
  while (tok() == Classe::COMMA) {
    proximo();
    s->nomes.push_back(ident(p));
  }
  // tentarTipo yields null when no type starts here, so `var x = 1` leaves tipo empty.
  s->tipo = tentarTipo();
  if (tok() == Classe::ASSIGN) {
    proximo();
    s->valores = listaExpr(true);
  }
  s = fechar(std::move(s));
  size_t u = ultimo_;
  esperarPV();
  // The checks run after the semicolon. A var needs a type or values. A const may omit its values
  // only when it is not first in its group and has no type: `const (A = 1; B)` is accepted, but
  // `const (A = 1; B int)` is not.
  if (palavra == Classe::VAR) {
    if (!s->tipo && s->valores.empty()) falhar(de, "missing variable type or initialization");
  } else if (s->valores.empty() && (iota == 0 || s->tipo)) {
    falhar(de, "missing constant value");
  }
  s->comment = linhaApos(u);
  return s;
}

std::unique_ptr<Spec> Leitor::typeSpec(const CommentGroup* doc) {
  auto nome = ident(Papel::Tipo);
  auto s = no<TypeSpec>(nome->pos);
  s->doc = doc;
  s->nome = std::move(nome);
  if (tok() == Classe::LBRACK) {
    // "type T[" opens either type parameters or an array length: go/parser's rule.
    Pos lbrack = pos();
    proximo();
    // Only "[" followed by a name is ambiguous, as in `type T[N]int` versus `type T[P any] ...`.
    // Anything else after "[" is read as an array.
    if (tok() == Classe::IDENT) {
      ExprP x = ident();
      // When a second "[" follows the name, as in `type T[P []E]`, x stays a bare name so the
      // bracket is not taken as an index. Otherwise the name grows into a full expression without
      // checks, so that forms like `P *C`, `P(C)` or `P | Q` can be judged afterwards.
      if (tok() != Classe::LBRACK) {
        nivelExpr_++;
        ExprP lhs = primaria(std::move(x));
        x = binaria(std::move(lhs), 1, false);
        nivelExpr_--;
      }
      // A comma after x forces the parameter reading, because an array length is never followed by
      // a comma.
      int k = nomeExtraivel(x.get(), tok() == Classe::COMMA);
      // A lone name is a parameter unless "]" follows right away. `type T[P any]` gives k 1
      // followed by the name any, so P is a parameter; `type T[N] int` is an array of length N.
      if (k == 2 || (k == 1 && tok() != Classe::RBRACK)) {
        std::unique_ptr<Ident> pnome;
        ExprP ptipo;
        // take x apart into the first parameter's name and its constraint
        if (x->kind == Kind::Ident) {
          // With a lone name, ptipo stays null and listaParams reads the constraint from the
          // tokens that follow.
          pnome.reset(static_cast<Ident*>(x.release()));
        } else {
          // "name constraint" read as a call name(C), a product name * C, or either
          // as the leftmost operand of a chain of "|"
          std::vector<BinaryExpr*> ous;
          Expr* m = x.get();
          // Descend through the left operands of the "|" chain, remembering each node so that its
          // leftmost operand can be replaced.
          while (m->kind == Kind::BinaryExpr && static_cast<BinaryExpr*>(m)->op == Tok::OR) {
            ous.push_back(static_cast<BinaryExpr*>(m));
            m = ous.back()->x.get();
          }
          ExprP esquerda;
          if (auto* c = m->Como<CallExpr>()) {
            pnome.reset(static_cast<Ident*>(c->fun.release()));
            esquerda = std::move(c->args[0]);
          } else {
            // Product form: the left operand becomes the name and the right operand is wrapped as
            // the pointer type `*C`.
            auto* b = static_cast<BinaryExpr*>(m);
            pnome.reset(static_cast<Ident*>(b->x.release()));
            auto estrela = std::make_unique<StarExpr>();
            estrela->pos = inicio(v_.tokens[tokenEm(pnome->fim.off)]);
            estrela->fim = b->y->fim;
            estrela->x = std::move(b->y);
            esquerda = std::move(estrela);
          }
          if (ous.empty()) {
            ptipo = std::move(esquerda);
          } else {
            // The rebuilt term replaces the leftmost operand. Each "|" node's start is then reset
            // from the innermost outward, so `P *T | int` now begins at "*".
            ous.back()->x = std::move(esquerda);
            for (size_t i = ous.size(); i-- > 0;) ous[i]->pos = ous[i]->x->pos;
            ptipo = std::move(x);
          }
        }
        tipoGenerico(*s, lbrack, std::move(pnome), std::move(ptipo));
      } else {
        s->tipo = tipoArray(lbrack, std::move(x));
      }
    } else {
      s->tipo = tipoArray(lbrack, nullptr);
    }
  } else {
    // In `type A = B` the "=" marks an alias, and its position is recorded.
    if (tok() == Classe::ASSIGN) {
      s->assign = pos();
      proximo();
    }
    s->tipo = tipo();
  }
  s = fechar(std::move(s));
  size_t u = ultimo_;
  esperarPV();
  s->comment = linhaApos(u);
  return s;
}

void Leitor::tipoGenerico(TypeSpec& s, Pos abre, std::unique_ptr<Ident> nome0, ExprP tipo0) {
  auto l = no<FieldList>(abre);
  // A closing RBRACK switches listaParams to type-parameter rules, seeded with the first name and
  // constraint already read.
  l->lista = listaParams(std::move(nome0), std::move(tipo0), Classe::RBRACK, Papel::ParamTipo);
  esperar(Classe::RBRACK);
  s.tipoParams = fechar(std::move(l));
  // The alias check comes after "]", so `type T[P any] = ...` is reported at the opening bracket.
  if (tok() == Classe::ASSIGN) falhar(abre, "generic type cannot be alias");
  s.tipo = tipo();
}

std::unique_ptr<FuncDecl> Leitor::funcDecl() {
  auto d = no<FuncDecl>(pos());
  d->doc = lead();
  // The signature starts at the "func" keyword, so its position is taken before that token is
  // consumed.
  auto ft = no<FuncType>(pos());
  proximo();
  // A "(" right after "func" opens a receiver list, which takes no type parameters.
  if (tok() == Classe::LPAREN) parametros(false, Papel::Receptor, nullptr, d->recv);
  d->nome = ident(d->recv ? Papel::Metodo : Papel::Funcao);
  parametros(true, Papel::Parametro, &ft->tipoParams, ft->params);
  // Type parameters are parsed even for methods so that they can be reported.
  if (d->recv && ft->tipoParams) falhar(ft->tipoParams->pos, "method must have no type parameters");
  ft->resultados = resultado();
  d->tipo = fechar(std::move(ft));
  switch (tok()) {
    case Classe::LBRACE:
      d->corpo = bloco();
      d = fechar(std::move(d));
      esperarPV();
      break;
    case Classe::SEMICOLON:
      d = fechar(std::move(d));
      proximo();
      // A semicolon, such as one inserted at a newline, followed by "{" means the body's brace was
      // put on the next line.
      if (tok() == Classe::LBRACE) falhar(pos(), "unexpected semicolon or newline before {");
      break;
    default:
      d = fechar(std::move(d));
      esperarPV();
  }
  return d;
}

// ---------- parameter lists ----------

Leitor::Param Leitor::paramDecl(std::unique_ptr<Ident> nome, bool conjuntos) {
  // Reads one entry of a parameter list: a name, a type, or a name followed by a type. nome is a
  // name the caller has already consumed, and conjuntos enables type-set syntax (`~T`, `A | B`)
  // for type parameter lists.
  Param f;
  // A leading "~" can only start an unnamed constraint.
  if (!nome && conjuntos && tok() == Classe::TILDE) {
    f.tipo = elemEmbutido(nullptr);
    return f;
  }
  if (nome || tok() == Classe::IDENT) {
    f.nome = nome ? std::move(nome) : ident();
    switch (tok()) {
      case Classe::IDENT: case Classe::MUL: case Classe::ARROW: case Classe::FUNC:
      case Classe::CHAN: case Classe::MAP: case Classe::STRUCT: case Classe::INTERFACE:
      case Classe::LPAREN:
        f.tipo = tipo();
        break;
      case Classe::LBRACK:
        // `a [` is either `a []int` (a name plus an array type) or `a[T]` (a generic type). The
        // call returns the name in the first case and null in the second, when it has put the
        // instantiation into f.tipo.
        f.nome = campoArrayOuInstancia(std::move(f.nome), f.tipo);
        break;
      case Classe::ELLIPSIS:
        f.tipo = tipoReticencias();
        return f;  // no "|" after ...T
      case Classe::PERIOD:
        // `pkg.T`: the name was a package qualifier, so the entry becomes a type with no name.
        f.tipo = identQualificado(std::move(f.nome));
        break;
      case Classe::TILDE:
        if (conjuntos) {
          f.tipo = elemEmbutido(nullptr);
          return f;
        }
        break;
      case Classe::OR:
        if (conjuntos) {
          // `A | B`: the name itself is the union's first term. Moving it out leaves f.nome null,
          // so the entry holds only a type.
          f.tipo = elemEmbutido(std::move(f.nome));
          return f;
        }
        break;
      // A lone name keeps tipo null; listaParams later decides whether it is a name or a type.
      default:
        break;
    }
  } else {
    switch (tok()) {
      case Classe::MUL: case Classe::ARROW: case Classe::FUNC: case Classe::LBRACK:
      case Classe::CHAN: case Classe::MAP: case Classe::STRUCT: case Classe::INTERFACE:
      case Classe::LPAREN:
        f.tipo = tipo();
        break;
      case Classe::ELLIPSIS:
        f.tipo = tipoReticencias();
        return f;
      default:
        esperado("')'");
    }
  }
  // A full type may still be followed by union terms, as in `P []int | string`.
  if (conjuntos && tok() == Classe::OR && f.tipo) f.tipo = elemEmbutido(std::move(f.tipo));
  return f;
}

// Collects entries, then groups names that share a type into Fields: `a, b int, c string` gives
// two Fields.
std::vector<std::unique_ptr<Field>> Leitor::listaParams(std::unique_ptr<Ident> nome0, ExprP tipo0,
                                                        Classe fecho, Papel papel) {
  bool tparams = fecho == Classe::RBRACK;
  // List-wide errors are reported at the first name if one was passed in, otherwise at the current
  // token.
  Pos de = nome0 ? nome0->pos : pos();
  std::vector<Param> lista;
  int nomeados = 0;
  // nome0 keeps the loop going for the first entry even when the closing token comes next.
  while (nome0 || (tok() != fecho && tok() != Classe::EOF_)) {
    Param par;
    if (tipo0) {
      // In type parameter lists, a constraint that was read ahead may still continue with "|"
      // terms.
      if (tparams) tipo0 = elemEmbutido(std::move(tipo0));
      par.nome = std::move(nome0);
      par.tipo = std::move(tipo0);
    } else {
      par = paramDecl(std::move(nome0), tparams);
    }
    nome0.reset();
    // Entries with neither a name nor a type are dropped.
    if (par.nome || par.tipo) {
      if (par.nome && par.tipo) nomeados++;
      lista.push_back(std::move(par));
    }
    if (!naVirgula(fecho)) break;
    proximo();
  }
  std::vector<std::unique_ptr<Field>> r;
  if (lista.empty()) return r;
  if (nomeados == 0) {
    // every entry is a type
    if (tparams) falhar(de, "all type parameters must be named");
    // With no name–type pair, each lone name is itself a type: `func(int, string)` gives two
    // unnamed Fields.
    for (auto& par : lista) {
      auto f = std::make_unique<Field>();
      f->tipo = par.nome ? std::move(par.nome) : std::move(par.tipo);
      f->pos = f->tipo->pos;
      f->fim = f->tipo->fim;
      r.push_back(std::move(f));
    }
    return r;
  }
  if (nomeados != int(lista.size())) {
    // names without a type take the next type: "a, b int"; a type without a name
    // in a list with names is an error
    bool temTipo = false;
    // The list is walked backward so that each bare name knows whether a type follows it later. In
    // `a int, string`, the trailing `string` has no type after it and is rejected.
    for (size_t i = lista.size(); i-- > 0;) {
      auto& par = lista[i];
      if (par.tipo) {
        if (!par.nome) falhar(tparams ? par.tipo->pos : de, tparams ? "all type parameters must be named"
                                                                     : "mixed named and unnamed parameters");
        temTipo = true;
      } else if (!temTipo) {
        falhar(tparams ? par.nome->pos : de, tparams ? "all type parameters must be named"
                                                     : "mixed named and unnamed parameters");
      }
    }
  }
  // Names gather in f until an entry with a type closes the Field. The check above ensures the
  // last entry has a type, so no names are left over.
  auto f = std::make_unique<Field>();
  for (auto& par : lista) {
    if (f->nomes.empty()) f->pos = par.nome->pos;
    par.nome->papel = papel;
    f->nomes.push_back(std::move(par.nome));
    if (par.tipo) {
      f->tipo = std::move(par.tipo);
      f->fim = f->tipo->fim;
      r.push_back(std::move(f));
      f = std::make_unique<Field>();
    }
  }
  return r;
}

void Leitor::parametros(bool aceitaTipos, Papel papel, std::unique_ptr<FieldList>* tipoParams,
                        std::unique_ptr<FieldList>& params) {
  // The "[...]" part is read only when aceitaTipos is set; tipoParams must then point somewhere.
  if (aceitaTipos && tok() == Classe::LBRACK) {
    auto l = no<FieldList>(pos());
    proximo();
    l->lista = listaParams(nullptr, nullptr, Classe::RBRACK, Papel::ParamTipo);
    Pos fecha = esperar(Classe::RBRACK);
    l = fechar(std::move(l));
    // `func f[]()` is rejected after the list is closed.
    if (l->NumFields() == 0) falhar(fecha, "empty type parameter list");
    *tipoParams = std::move(l);
  }
  auto l = no<FieldList>(pos());
  esperar(Classe::LPAREN);
  // An empty "()" still yields a FieldList carrying positions, but with no fields.
  if (tok() != Classe::RPAREN) l->lista = listaParams(nullptr, nullptr, Classe::RPAREN, papel);
  esperar(Classe::RPAREN);
  params = fechar(std::move(l));
}

std::unique_ptr<FieldList> Leitor::resultado() {
  if (tok() == Classe::LPAREN) {
    std::unique_ptr<FieldList> r;
    parametros(false, Papel::Resultado, nullptr, r);
    return r;
  }
  // A single unparenthesized result type is wrapped in one unnamed Field; null means the function
  // has no results.
  ExprP t = tentarTipo();
  if (!t) return nullptr;
  auto l = no<FieldList>(t->pos);
  l->fim = t->fim;
  auto f = no<Field>(t->pos);
  f->fim = t->fim;
  f->tipo = std::move(t);
  l->lista.push_back(std::move(f));
  return l;
}

std::unique_ptr<FuncType> Leitor::tipoFunc() {
  auto ft = no<FuncType>(pos());
  esperar(Classe::FUNC);
  std::unique_ptr<FieldList> tp;
  // Type parameters are parsed so that they can be reported, since function types may not have
  // them.
  parametros(true, Papel::Parametro, &tp, ft->params);
  if (tp) falhar(tp->pos, "function type must have no type parameters");
  ft->resultados = resultado();
  return fechar(std::move(ft));
}

}  // namespace zelva::gosimbolos::interno
