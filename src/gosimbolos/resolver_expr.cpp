// Expressions: the mode and type of each, the object of every identifier, and the
// selected field or method of every selector whose operand type is known.
#include <functional>

#include "gosimbolos/resolver_interno.h"

namespace zelva::gosimbolos {

namespace {

// True only for a non-null basic type of kind Invalido. Throughout this file an Op with a null
// type means the expression could not be typed, while one carrying Invalido means it is known to
// be wrong; the two are kept apart at every step.
bool ehInvalido(TipoP t) { return t && t->k == GeneroTipo::Basico && t->bk == GeneroBasico::Invalido; }

// Sets only the type, to the arena's Invalido basic type, and leaves the mode at its default.
// Callers therefore recognise the result by testing m == Nada together with ehInvalido(t).
Op invalido(const Arena& a) {
  Op r;
  r.t = a.Basico(GeneroBasico::Invalido);
  return r;
}

// Orders the untyped numeric kinds as int < rune < float < complex so that binaria can pick the
// wider of two untyped operands. For example, 1 + 2.5 takes UntypedFloat because 3 beats 1. Every
// other kind ranks 0.
int rankUntyped(GeneroBasico k) {
  switch (k) {
    case GeneroBasico::UntypedInt: return 1;
    case GeneroBasico::UntypedRune: return 2;
    case GeneroBasico::UntypedFloat: return 3;
    case GeneroBasico::UntypedComplex: return 4;
    default: return 0;
  }
}

}  // namespace

// Evaluates each expression only for what evaluation records, such as uses and nested literals,
// and discards every result.
void Verificador::usarTodos(const std::vector<ExprP>& es) {
  for (auto& e : es) expr(e.get());
}

// Dispatches on the node kind and returns the operand's mode, its type and, for constants, an
// int64 value when one is known. The hint dica reaches only composite literals, directly or
// through parentheses.
Op Verificador::expr(const Expr* e, TipoP dica) {
  Op r;
  if (!e) return r;
  // prof is the current nesting depth. Past 1500 the expression is left untyped instead of being
  // descended into. The counter is decremented before both returns, so every exit leaves it
  // balanced.
  if (++prof > 1500) {
    --prof;
    return r;
  }
  switch (e->kind) {
    case Kind::Ident: r = exprIdent(e->Como<Ident>()); break;
    case Kind::BasicLit: r = exprBasica(e->Como<BasicLit>()); break;
    // A function literal gets a new function scope whose parent is the current scope. The
    // signature is resolved in that scope, so its parameters are visible to the body.
    case Kind::FuncLit: {
      auto* fl = e->Como<FuncLit>();
      Escopo* fe = a.NovoEscopo(esc);
      fe->funcao = true;
      Escopo* salvo = esc;
      esc = fe;
      TipoP sig = assinatura(fl->tipo.get(), nullptr, fe);
      if (fl->corpo) {
        // corpoFuncao may change fn and iota, so both are saved and restored; the enclosing
        // function and any enclosing const declaration keep their state. iota is set to -1 so that
        // iota used inside the body is invalid, because exprIdent rejects a negative counter.
        Funcao* fnSalvo = fn;
        int iotaSalvo = iota;
        iota = -1;
        corpoFuncao(fl->corpo.get(), fe);
        fn = fnSalvo;
        iota = iotaSalvo;
      }
      // The scope is restored whether or not a body exists, and the literal's value always has the
      // signature's type.
      esc = salvo;
      r.m = ModoOperando::Valor;
      r.t = sig;
      break;
    }
    case Kind::CompositeLit: r = exprLiteral(e->Como<CompositeLit>(), dica); break;
    // Parentheses are transparent: mode, type and hint pass straight through.
    case Kind::ParenExpr: r = expr(e->Como<ParenExpr>()->x.get(), dica); break;
    case Kind::SelectorExpr: r = exprSeletor(e->Como<SelectorExpr>()); break;
    case Kind::IndexExpr: r = exprIndice(e->Como<IndexExpr>()); break;
    case Kind::IndexListExpr: r = exprIndices(e->Como<IndexListExpr>()); break;
    case Kind::SliceExpr: {
      auto* s = e->Como<SliceExpr>();
      Op x = expr(s->x.get());
      // Low, high and max are evaluated only to record their uses, and only when the operand is
      // invalid or sliceable.
      auto indices = [&] {
        expr(s->low.get());
        expr(s->high.get());
        expr(s->max.get());
      };
      // An invalid operand still has its indices evaluated and passes Invalido on. An operand that
      // could not be typed leaves them alone and gives an untyped result.
      if (x.m == ModoOperando::Nada) {
        if (ehInvalido(x.t)) indices();
        r.t = ehInvalido(x.t) ? x.t : nullptr;
        break;
      }
      // A type parameter is not reduced to an underlying type here, so slicing one yields an
      // untyped result.
      TipoP u = x.t && x.t->k != GeneroTipo::ParamTipo ? Subjacente(x.t) : nullptr;
      if (!u) break;
      {
        // Strings, slices, arrays and pointers to arrays can be sliced. An interface gives an
        // untyped result and any other type gives an invalid one.
        bool fatiavel = (u->k == GeneroTipo::Basico && (u->bk == GeneroBasico::String || u->bk == GeneroBasico::UntypedString)) ||
                        u->k == GeneroTipo::Fatia || u->k == GeneroTipo::Arranjo ||
                        (u->k == GeneroTipo::Ponteiro && Subjacente(u->elem) && Subjacente(u->elem)->k == GeneroTipo::Arranjo);
        if (!fatiavel) {
          if (u->k != GeneroTipo::Interface) r = invalido(a);
          break;
        }
      }
      indices();
      r.m = ModoOperando::Valor;
      // Slicing an untyped string constant gives typed string. A named string type keeps its name
      // because x.t is used rather than u: with type S string, s[1:] has type S.
      if (u->k == GeneroTipo::Basico && (u->bk == GeneroBasico::String || u->bk == GeneroBasico::UntypedString)) {
        r.t = u->bk == GeneroBasico::UntypedString ? a.Basico(GeneroBasico::String) : x.t;
      } else if (u->k == GeneroTipo::Fatia) {
        r.t = x.t;
      } else if (u->k == GeneroTipo::Arranjo) {
        r.t = a.Fatia(u->elem);
      } else if (u->k == GeneroTipo::Ponteiro) {
        // A pointer to an array slices like the array it points to, giving a slice of that array's
        // element type.
        TipoP pu = Subjacente(u->elem);
        r.t = pu && pu->k == GeneroTipo::Arranjo ? a.Fatia(pu->elem) : nullptr;
        if (!r.t) r.m = ModoOperando::Nada;
      } else {
        r = Op{};
      }
      break;
    }
    case Kind::TypeAssertExpr: {
      auto* ta = e->Como<TypeAssertExpr>();
      Op x = expr(ta->x.get());
      // go/types gives up before the asserted type when the operand is invalid or no
      // interface, and the result is then invalid.
      if (x.m == ModoOperando::Nada) {
        r.t = ehInvalido(x.t) ? x.t : nullptr;
        break;
      }
      // Asserting on a type parameter leaves the result untyped. A non-interface operand gives an
      // invalid result, and the asserted type is then never resolved.
      if (!x.t || x.t->k == GeneroTipo::ParamTipo) break;
      {
        TipoP ux = Subjacente(x.t);
        if (!ux) break;
        if (ux->k != GeneroTipo::Interface) {
          r = invalido(a);
          break;
        }
      }
      // With no asserted type the result stays untyped.
      if (!ta->tipo) break;
      TipoP t = tipoExpr(ta->tipo.get());
      if (t) {
        r.m = ModoOperando::Valor;
        r.t = t;
        // okPar marks an expression that may also yield a second boolean, as in v, ok := x.(T).
        // The same flag is set for map indexing and channel receives.
        r.okPar = true;
      }
      break;
    }
    case Kind::CallExpr: r = exprChamada(e->Como<CallExpr>()); break;
    case Kind::StarExpr: {
      auto* st = e->Como<StarExpr>();
      Op x = expr(st->x.get());
      // In type position, *T is a pointer type. On a value, dereferencing gives an addressable Var
      // of the element type. Dereferencing a non-pointer leaves r untyped rather than invalid.
      if (x.m == ModoOperando::Tipo) {
        r.m = ModoOperando::Tipo;
        r.t = x.t ? a.Ponteiro(x.t) : nullptr;
        if (!r.t) r.m = ModoOperando::Nada;
        break;
      }
      if (x.m == ModoOperando::Nada) {
        r.t = ehInvalido(x.t) ? x.t : nullptr;
        break;
      }
      TipoP u = Subjacente(x.t);
      if (u && u->k == GeneroTipo::Ponteiro && u->elem) {
        r.m = ModoOperando::Var;
        r.t = u->elem;
      }
      break;
    }
    case Kind::UnaryExpr: r = exprUnaria(e->Como<UnaryExpr>()); break;
    case Kind::BinaryExpr: r = exprBinaria(e->Como<BinaryExpr>()); break;
    // A key-value pair reached outside a composite literal has only its value evaluated. Its key
    // may be a field name that does not resolve as an expression.
    case Kind::KeyValueExpr: {
      auto* kv = e->Como<KeyValueExpr>();
      expr(kv->value.get());
      break;
    }
    // Type literals produce Tipo mode. When tipoExpr returns null, the result stays untyped.
    case Kind::ArrayType:
    case Kind::MapType:
    case Kind::ChanType:
    case Kind::FuncType:
    case Kind::StructType:
    case Kind::InterfaceType: {
      TipoP t = tipoExpr(e);
      if (t) {
        r.m = ModoOperando::Tipo;
        r.t = t;
      }
      break;
    }
    default: break;
  }
  --prof;
  return r;
}

// Every basic literal is an untyped constant. A string records the value that TamanhoString
// stores, which len later reads; other literals record whatever ValorLiteral reports in
// valorConhecido and v.
Op Verificador::exprBasica(const BasicLit* l) {
  Op r;
  r.m = ModoOperando::Const;
  switch (l->tipo) {
    case Tok::INT: r.t = a.Basico(GeneroBasico::UntypedInt); break;
    case Tok::FLOAT: r.t = a.Basico(GeneroBasico::UntypedFloat); break;
    case Tok::IMAG: r.t = a.Basico(GeneroBasico::UntypedComplex); break;
    case Tok::CHAR: r.t = a.Basico(GeneroBasico::UntypedRune); break;
    case Tok::STRING: r.t = a.Basico(GeneroBasico::UntypedString); break;
    // A token other than the five literal kinds yields a default, untyped Op.
    default: return Op{};
  }
  if (l->tipo == Tok::STRING) r.valorConhecido = TamanhoString(l->valor, r.v);
  else r.valorConhecido = ValorLiteral(l, r.v);
  return r;
}

// Decides Go-style assignability step by step, and the order matters. The invalid-target test runs
// before the invalid-value test, so an Invalido value is still assignable to an Invalido target.
bool Verificador::atribuivel(const Op& x, TipoP T) {
  if (x.m == ModoOperando::Nada || x.m == ModoOperando::Tipo || x.m == ModoOperando::SemValor || x.m == ModoOperando::Pacote || x.m == ModoOperando::Embutida || !x.t || !T)
    return false;
  // As go/types: an invalid target accepts anything; a value of an invalid type is
  // assignable to nothing but that.
  if (ehInvalido(T)) return true;
  if (ehInvalido(x.t)) return false;
  if (Identicos(x.t, T) || x.t == T) return true;
  // Once identity has failed, type parameters on either side are not assignable.
  if (T->k == GeneroTipo::ParamTipo || x.t->k == GeneroTipo::ParamTipo) return false;
  TipoP ut = Subjacente(T);
  if (!ut) return false;
  // For untyped values, an interface target accepts them only when it is basic and has no methods.
  // Untyped nil accepts only pointer, slice, map, channel and function targets. The remaining
  // cases need a basic target.
  if (EhUntyped(x.t)) {
    if (ut->k == GeneroTipo::Interface) return MetodosInterface(ut) && MetodosInterface(ut)->empty() && InterfaceBasica(ut);
    if (x.t->bk == GeneroBasico::UntypedNil)
      return ut->k == GeneroTipo::Ponteiro || ut->k == GeneroTipo::Fatia || ut->k == GeneroTipo::Mapa || ut->k == GeneroTipo::Canal || ut->k == GeneroTipo::Func;
    if (ut->k != GeneroTipo::Basico) return false;
    GeneroBasico b = ut->bk;
    switch (x.t->bk) {
      case GeneroBasico::UntypedBool: return b == GeneroBasico::Bool;
      case GeneroBasico::UntypedString: return b == GeneroBasico::String;
      case GeneroBasico::UntypedInt:
      // These range tests assume that the integer, float and complex kinds lie between Int and
      // Complex128 in the enum's order. An untyped 1 is therefore assignable to float64, while an
      // untyped 1.5 is accepted only from Float32 upward.
      case GeneroBasico::UntypedRune: return b >= GeneroBasico::Int && b <= GeneroBasico::Complex128;
      case GeneroBasico::UntypedFloat: return b >= GeneroBasico::Float32 && b <= GeneroBasico::Complex128;
      case GeneroBasico::UntypedComplex: return b == GeneroBasico::Complex64 || b == GeneroBasico::Complex128;
      default: return false;
    }
  }
  // An interface target is decided by Implementa. An undecided answer, meaning an empty optional,
  // counts as not assignable.
  if (ut->k == GeneroTipo::Interface && T->k != GeneroTipo::ParamTipo) return Implementa(a, x.t, T).value_or(false);
  TipoP ux = Subjacente(x.t);
  // Identical underlying types are assignable when at least one side is unnamed: []int goes to
  // type L []int, but one named type never goes to another.
  if (ux && Identicos(ux, ut) && (x.t->k != GeneroTipo::Nomeado || T->k != GeneroTipo::Nomeado)) return true;
  return false;
}

// The blank identifier stays untyped, and an undefined name is invalid. The lookup walks the scope
// chain. The use is recorded and objDecl runs before the object's type is read.
Op Verificador::exprIdent(const Ident* id) {
  Op r;
  if (id->nome == "_") return r;
  Objeto* o = esc->ProcurarCadeia(id->nome);
  if (!o) return invalido(a);
  uso(id, o);
  objDecl(o);
  switch (o->k) {
    case GeneroObjeto::TipoNome:
      r.m = ModoOperando::Tipo;
      r.t = o->tipo;
      if (!r.t) r.m = ModoOperando::Nada;
      break;
    case GeneroObjeto::Const:
      if (ehInvalido(o->tipo)) return invalido(a);
      r.m = ModoOperando::Const;
      r.t = o->tipo;
      // Only the package-less iota takes the current counter as its known value. Outside a const
      // declaration the counter is negative and iota is invalid.
      if (!o->pkg && o->nome == "iota") {
        if (iota < 0) return invalido(a);
        r.valorConhecido = true;
        r.v = iota;
      } else if (o->valorConhecido) {
        r.valorConhecido = true;
        r.v = o->valor;
      }
      // An object whose type is still null gives mode Nada, so its uses stay untyped.
      if (!r.t) r.m = ModoOperando::Nada;
      break;
    case GeneroObjeto::Var:
      if (ehInvalido(o->tipo)) return invalido(a);
      r.m = ModoOperando::Var;
      r.t = o->tipo;
      if (!r.t) r.m = ModoOperando::Nada;
      break;
    case GeneroObjeto::Func:
      r.m = ModoOperando::Valor;
      r.t = o->tipo;
      if (!r.t) r.m = ModoOperando::Nada;
      break;
    case GeneroObjeto::NomePacote:
      r.m = ModoOperando::Pacote;
      r.obj = o;
      break;
    case GeneroObjeto::Embutida:
      r.m = ModoOperando::Embutida;
      r.obj = o;
      break;
    // nil is a value of type untyped nil.
    case GeneroObjeto::Nil:
      r.m = ModoOperando::Valor;
      r.t = a.Basico(GeneroBasico::UntypedNil);
      break;
    default: break;
  }
  return r;
}

// Tries three readings in order: a qualified identifier pkg.Name, then a method expression on a
// type, then a field or method selected from a value.
Op Verificador::exprSeletor(const SelectorExpr* s) {
  Op r;
  const Ident* sel = s->sel.get();
  if (!sel) return r;
  // Qualified identifier pkg.Name.
  if (auto* xid = s->x->Como<Ident>()) {
    Objeto* o = esc->ProcurarCadeia(xid->nome);
    if (o && o->k == GeneroObjeto::NomePacote) {
      uso(xid, o);
      PacoteT* p = o->importado;
      Objeto* x = p ? p->escopo->Procurar(sel->nome) : nullptr;
      // A missing or unexported member of an imported package is invalid.
      if (!x || !x->Exportado()) return invalido(a);
      uso(sel, x);
      switch (x->k) {
        case GeneroObjeto::TipoNome: r.m = ModoOperando::Tipo; break;
        case GeneroObjeto::Const:
          r.m = ModoOperando::Const;
          r.valorConhecido = x->valorConhecido;
          r.v = x->valor;
          break;
        case GeneroObjeto::Var: r.m = ModoOperando::Var; break;
        case GeneroObjeto::Func: r.m = ModoOperando::Valor; break;
        default: return Op{};
      }
      r.t = x->tipo;
      if (!r.t) r.m = ModoOperando::Nada;
      return r;
    }
  }
  Op x = expr(s->x.get());
  // Selecting from an operand that could not be typed stays untyped, while selecting from an
  // invalid one is invalid.
  if (x.m == ModoOperando::Nada) return ehInvalido(x.t) ? invalido(a) : r;
  if (!x.t) return r;
  if (ehInvalido(x.t)) return invalido(a);
  // The lookup is made with false, as for a non-addressable value. By the note at the later
  // lookup, pointer methods are then not found on T itself, but (*T).M can find them.
  if (x.m == ModoOperando::Tipo) {
    // Method expression T.M or (*T).M.
    Achado ach = ProcurarCampoOuMetodo(x.t, false, pkg, sel->nome);
    // incerto means the lookup could not decide, so the result is untyped rather than invalid.
    if (ach.incerto) return r;
    if (!ach.obj || ach.obj->k != GeneroObjeto::Func) return invalido(a);
    uso(sel, ach.obj);
    TipoP mt = TipoMembro(a, ach);
    if (!mt) return r;
    Tipo* f = a.NovoTipo(GeneroTipo::Func);
    // The receiver becomes the first parameter, with its name.
    Objeto* rv = novoObjSemPos(GeneroObjeto::Var, ach.obj->tipo && ach.obj->tipo->recv ? ach.obj->tipo->recv->nome : "");
    rv->tipo = x.t;
    f->params.push_back(rv);
    for (auto* p : mt->params) f->params.push_back(p);
    f->resultados = mt->resultados;
    f->variadica = mt->variadica;
    r.m = ModoOperando::Valor;
    r.t = f;
    return r;
  }
  // Only value-bearing modes can be selected from. A package name, builtin, type or no-value
  // operand that gets here stays untyped, and so does a multi-value tuple.
  if (x.m != ModoOperando::Var && x.m != ModoOperando::Valor && x.m != ModoOperando::MapaIdx && x.m != ModoOperando::Const) return r;
  if (x.t->k == GeneroTipo::Tupla) return r;
  // A Var operand is looked up as addressable, so the lookup can also find pointer methods on it.
  Achado ach = ProcurarCampoOuMetodo(x.t, x.m == ModoOperando::Var, pkg, sel->nome);
  if (ach.incerto) return r;
  if (!ach.obj) return invalido(a);  // not found, or a pointer method of a value
  uso(sel, ach.obj);
  if (ach.obj->k == GeneroObjeto::Var) {
    // A field is addressable when its operand is, or when it is reached through a pointer. For p
    // *S returned by a call, p.f is a Var.
    r.m = (x.m == ModoOperando::Var || ach.indireto) ? ModoOperando::Var : ModoOperando::Valor;
    r.t = ach.obj->tipo;
  } else {
    r.m = ModoOperando::Valor;
    TipoP mt = TipoMembro(a, ach);
    if (mt && mt->recv) {
      // A method value has the signature without its receiver.
      Tipo* f = a.NovoTipo(GeneroTipo::Func);
      f->params = mt->params;
      f->resultados = mt->resultados;
      f->variadica = mt->variadica;
      f->tparams = mt->tparams;
      mt = f;
    }
    r.t = mt;
  }
  if (!r.t) r.m = ModoOperando::Nada;
  return r;
}

// Explicit instantiation applies only when the argument count equals the type-parameter count and
// every argument is typed. A partial list or a null argument leaves the result untyped.
Op Verificador::instanciarFunc(const Op& f, const std::vector<TipoP>& targs) {
  Op r;
  if (!f.t || f.t->k != GeneroTipo::Func || f.t->tparams.size() < targs.size()) return r;
  if (f.t->tparams.size() != targs.size()) return r;  // partial: left to inference
  Substituicao s;
  for (size_t i = 0; i < targs.size(); ++i) {
    if (!targs[i]) return r;
    s.push_back({f.t->tparams[i], targs[i]});
  }
  // If Substituir returns the original type, it is copied first. Either way the result is a new
  // Func type that carries params, results and the variadic flag but no type parameters, so the
  // instance is no longer generic.
  Tipo* n = const_cast<Tipo*>(Substituir(a, f.t, s));
  if (n == f.t) {
    n = a.NovoTipo(GeneroTipo::Func);
    *n = *f.t;
  } else if (n == f.t) {
    return r;
  }
  Tipo* c = a.NovoTipo(GeneroTipo::Func);
  c->params = n->params;
  c->resultados = n->resultados;
  c->variadica = n->variadica;
  r.m = ModoOperando::Valor;
  r.t = c;
  return r;
}

// Covers three cases: instantiation of a generic type, instantiation of a generic function, and
// ordinary indexing of a value.
Op Verificador::exprIndice(const IndexExpr* ix) {
  Op r;
  Op x = expr(ix->x.get());
  if (x.m == ModoOperando::Tipo) {
    TipoP arg = tipoExpr(ix->index.get());
    // Only an uninstantiated generic named type (origem null) with exactly one type parameter is
    // instantiated. Anything else stays untyped.
    if (x.t && x.t->k == GeneroTipo::Nomeado && !x.t->origem && x.t->x().tparamsNom.size() == 1 && arg) {
      r.m = ModoOperando::Tipo;
      r.t = Instanciar(a, x.t, {arg});
    }
    return r;
  }
  if (x.m == ModoOperando::Valor && x.t && x.t->k == GeneroTipo::Func && !x.t->tparams.empty()) {
    TipoP arg = tipoExpr(ix->index.get());
    // A single type argument given to a function with several type parameters is partial and stays
    // untyped.
    if (x.t->tparams.size() == 1) return instanciarFunc(x, {arg});
    return r;
  }
  // go/types evaluates the index only when the operand is invalid (to record what it
  // can) or indexable; an operand we cannot type leaves it alone.
  if (x.m == ModoOperando::Nada) {
    if (ehInvalido(x.t)) {
      expr(ix->index.get());
      return invalido(a);
    }
    return r;
  }
  if (!x.t || x.t->k == GeneroTipo::ParamTipo) return r;
  TipoP u = Subjacente(x.t);
  if (!u) return r;
  bool indexavel = (u->k == GeneroTipo::Basico && (u->bk == GeneroBasico::String || u->bk == GeneroBasico::UntypedString)) ||
                   u->k == GeneroTipo::Fatia || u->k == GeneroTipo::Arranjo || u->k == GeneroTipo::Mapa ||
                   (u->k == GeneroTipo::Ponteiro && Subjacente(u->elem) && Subjacente(u->elem)->k == GeneroTipo::Arranjo);
  // Indexing an interface stays untyped, and indexing any other non-indexable type is invalid.
  if (!indexavel) return u->k == GeneroTipo::Interface ? r : invalido(a);
  // For a map, the key type is passed as the hint, so a composite-literal key without its own type
  // is typed as the key.
  expr(ix->index.get(), u->k == GeneroTipo::Mapa ? u->chave : nullptr);
  switch (u->k) {
    case GeneroTipo::Basico:
      // Indexing a string yields a byte value, which is not addressable.
      if (u->bk == GeneroBasico::String || u->bk == GeneroBasico::UntypedString) {
        r.m = ModoOperando::Valor;
        r.t = a.byte_;
      }
      break;
    case GeneroTipo::Fatia:
      r.m = ModoOperando::Var;
      r.t = u->elem;
      break;
    case GeneroTipo::Arranjo:
      // An array element is addressable only if the array is. Slice elements and elements reached
      // through a pointer to an array are always Var.
      r.m = x.m == ModoOperando::Var ? ModoOperando::Var : ModoOperando::Valor;
      r.t = u->elem;
      break;
    case GeneroTipo::Ponteiro: {
      TipoP pu = Subjacente(u->elem);
      if (pu && pu->k == GeneroTipo::Arranjo) {
        r.m = ModoOperando::Var;
        r.t = pu->elem;
      }
      break;
    }
    case GeneroTipo::Mapa:
      // A map element gets its own MapaIdx mode so that it can be told apart from a variable. A
      // field selected from it becomes a Valor unless reached through a pointer.
      r.m = ModoOperando::MapaIdx;
      r.t = u->elem;
      r.okPar = true;
      break;
    default: break;
  }
  if (!r.t) r.m = ModoOperando::Nada;
  return r;
}

// Every index is resolved as a type before the operand is examined. Indexing a value with several
// indices leaves the result untyped.
Op Verificador::exprIndices(const IndexListExpr* ix) {
  Op r;
  Op x = expr(ix->x.get());
  std::vector<TipoP> args;
  for (auto& e : ix->indices) args.push_back(tipoExpr(e.get()));
  if (x.m == ModoOperando::Tipo) {
    // The number of type arguments must equal the generic's parameter count exactly, and each
    // argument must resolve.
    bool ok = x.t && x.t->k == GeneroTipo::Nomeado && !x.t->origem && x.t->x().tparamsNom.size() == args.size();
    for (TipoP t : args) ok = ok && t;
    if (ok) {
      r.m = ModoOperando::Tipo;
      r.t = Instanciar(a, x.t, args);
    }
    return r;
  }
  if (x.m == ModoOperando::Valor && x.t && x.t->k == GeneroTipo::Func && !x.t->tparams.empty()) return instanciarFunc(x, args);
  return r;
}

// Unifies a parameter type with an argument type, binding type parameters.
static void unificar(TipoP p, TipoP arg, const std::vector<TipoP>& tps, std::vector<TipoP>& lig, int prof) {
  // A null on either side binds nothing. The depth cap of 20 bounds recursion through deeply
  // nested types.
  if (!p || !arg || prof > 20) return;
  // The first binding wins, and later arguments never overwrite it. For f[T any](a, b T) called as
  // f(int, string), T binds to int. A type parameter not listed in tps binds nothing.
  if (p->k == GeneroTipo::ParamTipo) {
    for (size_t i = 0; i < tps.size(); ++i)
      if (tps[i] == p) {
        if (!lig[i]) lig[i] = arg;
        return;
      }
    return;
  }
  // A named parameter type unifies only against an instance of the same generic origin, argument
  // by argument: List[T] against List[int] binds T = int. A non-generic named type binds nothing.
  if (p->k == GeneroTipo::Nomeado) {
    if (p->origem && arg->k == GeneroTipo::Nomeado && arg->origem == p->origem)
      for (size_t i = 0; i < p->x().targs.size() && i < arg->x().targs.size(); ++i)
        unificar(p->x().targs[i], arg->x().targs[i], tps, lig, prof + 1);
    return;
  }
  TipoP a = arg;
  // A named argument is compared through its underlying type when the parameter is structural. A
  // parameter []T against type IDs []int binds T = int.
  if (a->k == GeneroTipo::Nomeado && p->k != GeneroTipo::Nomeado) a = Subjacente(a);
  // The kinds must match, or nothing binds.
  if (!a || a->k != p->k) return;
  switch (p->k) {
    case GeneroTipo::Ponteiro:
    case GeneroTipo::Fatia:
    case GeneroTipo::Arranjo:
    case GeneroTipo::Canal: unificar(p->elem, a->elem, tps, lig, prof + 1); break;
    case GeneroTipo::Mapa:
      unificar(p->chave, a->chave, tps, lig, prof + 1);
      unificar(p->elem, a->elem, tps, lig, prof + 1);
      break;
    case GeneroTipo::Func:
      // Parameters and results are paired positionally, up to the shorter of each pair of lists.
      for (size_t i = 0; i < p->params.size() && i < a->params.size(); ++i)
        unificar(p->params[i]->tipo, a->params[i]->tipo, tps, lig, prof + 1);
      for (size_t i = 0; i < p->resultados.size() && i < a->resultados.size(); ++i)
        unificar(p->resultados[i]->tipo, a->resultados[i]->tipo, tps, lig, prof + 1);
      break;
    default: break;
  }
}

Op Verificador::exprChamada(const CallExpr* c) {
  Op r;
  {
    // The callee: parentheses removed, one instantiation with a single type argument
    // looked through.
    const Expr* f = c->fun.get();
    while (f && f->Como<ParenExpr>()) f = f->Como<ParenExpr>()->x.get();
    if (auto* ix = f ? f->Como<IndexExpr>() : nullptr) f = ix->x.get();
    if (auto* id = f ? f->Como<Ident>() : nullptr) out.chamadas.insert(id);
    else if (auto* se = f ? f->Como<SelectorExpr>() : nullptr) out.chamadas.insert(se->sel.get());
  }
  Op f = expr(c->fun.get());
  // Builtins are handled separately, because some of their arguments are types.
  if (f.m == ModoOperando::Embutida) return exprEmbutida(c, f.obj);
  // go/types checks the arguments of an invalid callee (to record what it can), of a
  // conversion and of a function; calling anything else drops them, and so does a
  // callee we cannot type.
  bool avaliar = (f.m == ModoOperando::Nada && ehInvalido(f.t)) || f.m == ModoOperando::Tipo;
  if (!avaliar && f.m != ModoOperando::Nada && f.t) {
    TipoP su = f.t->k == GeneroTipo::ParamTipo ? nullptr : Subjacente(f.t);
    avaliar = su && su->k == GeneroTipo::Func;
  }
  std::vector<Op> ops;
  if (avaliar)
    for (auto& arg : c->args) ops.push_back(expr(arg.get()));
  // The arguments of an invalid callee have already been evaluated, so the result can now be
  // invalid.
  if (f.m == ModoOperando::Nada && ehInvalido(f.t)) return invalido(a);
  if (f.m == ModoOperando::Tipo) {
    // Conversion: invalid when its operand is.
    if (!f.t) return r;
    // A single operand that is invalid or could not be typed passes its state on to the
    // conversion.
    if (ops.size() == 1 && ops[0].m == ModoOperando::Nada) {
      r.t = ehInvalido(ops[0].t) ? ops[0].t : nullptr;
      return r;
    }
    // A value of an invalid type converts to nothing (go/types reports it and the
    // result is invalid), unless the target is itself invalid.
    if (ops.size() == 1 && ehInvalido(ops[0].t) && !ehInvalido(f.t)) return invalido(a);
    r.m = ModoOperando::Valor;
    r.t = f.t;
    // Converting a constant to a basic type stays constant. The value is carried only when both
    // sides agree on being strings: string("abc") keeps the recorded 3, but string(65) drops 65,
    // which is not a string length.
    if (ops.size() == 1 && ops[0].m == ModoOperando::Const) {
      TipoP u = Subjacente(f.t);
      TipoP ua = Subjacente(ops[0].t);
      auto ehCadeia = [](TipoP x) { return x && x->k == GeneroTipo::Basico && (x->bk == GeneroBasico::String || x->bk == GeneroBasico::UntypedString); };
      if (u && u->k == GeneroTipo::Basico) {
        r.m = ModoOperando::Const;
        r.valorConhecido = ops[0].valorConhecido && ehCadeia(u) == ehCadeia(ua);
        r.v = ops[0].v;
      }
    }
    return r;
  }
  // From here on, the call is an ordinary call.
  if (f.m == ModoOperando::Nada || !f.t) return r;
  // A type-parameter callee is not reduced to an underlying type, so the result is untyped.
  // Calling any other non-function is invalid.
  TipoP sig = f.t->k == GeneroTipo::ParamTipo ? nullptr : Subjacente(f.t);
  if (!sig) return r;
  if (sig->k != GeneroTipo::Func) return invalido(a);
  if (!sig->tparams.empty()) {
    // Inference from the arguments' types.
    std::vector<TipoP> lig(sig->tparams.size(), nullptr);
    std::vector<TipoP> argt;
    // A single argument that returns a tuple, as in f(g()), is spread into one argument type per
    // result.
    if (ops.size() == 1 && ops[0].t && ops[0].t->k == GeneroTipo::Tupla) {
      for (auto* v : ops[0].t->resultados) argt.push_back(v->tipo);
    } else {
      // An argument that could not be typed contributes null, which later binds nothing.
      for (auto& o : ops) argt.push_back(o.m == ModoOperando::Nada ? nullptr : o.t);
    }
    size_t np = sig->params.size();
    for (size_t i = 0; i < argt.size(); ++i) {
      TipoP pt = nullptr;
      if (i < np) pt = sig->params[i]->tipo;
      // For a variadic signature, arguments from the last parameter onward match its element type,
      // or the slice itself when the call uses an ellipsis. For F[T any](xs ...T) called as F(a,
      // b) with ints, T binds to int.
      if (sig->variadica && i + 1 >= np && np > 0) {
        TipoP ult = sig->params[np - 1]->tipo;
        pt = c->reticencias ? ult : (ult && ult->k == GeneroTipo::Fatia ? ult->elem : nullptr);
      }
      if (!pt || !argt[i]) continue;
      // Untyped arguments are skipped in this first pass so that typed ones take precedence.
      // Max(x, 1) with x float64 binds T to float64 rather than int.
      if (EhUntyped(argt[i])) continue;
      unificar(pt, argt[i], sig->tparams, lig, 0);
    }
    // Untyped constants bind what remains, with their default types.
    for (size_t i = 0; i < argt.size() && i < np; ++i) {
      TipoP pt = sig->params[i]->tipo;
      if (pt && pt->k == GeneroTipo::ParamTipo && argt[i] && EhUntyped(argt[i]))
        for (size_t k = 0; k < sig->tparams.size(); ++k)
          if (sig->tparams[k] == pt && !lig[k] && argt[i]->bk != GeneroBasico::UntypedNil) lig[k] = Padrao(a, argt[i]);
    }
    // Any type parameter still unbound leaves the call untyped. Otherwise the bindings are
    // substituted into the signature.
    Substituicao s;
    for (size_t k = 0; k < lig.size(); ++k) {
      if (!lig[k]) return r;
      s.push_back({sig->tparams[k], lig[k]});
    }
    sig = Substituir(a, sig, s);
  }
  r.m = ModoOperando::Valor;
  // No results gives SemValor, one result gives that result's type, and several give a tuple.
  if (sig->resultados.empty()) {
    r.m = ModoOperando::SemValor;
  } else if (sig->resultados.size() == 1) {
    r.t = sig->resultados[0]->tipo;
  } else {
    r.t = a.Tupla(sig->resultados);
  }
  if (!r.t && r.m == ModoOperando::Valor) r.m = ModoOperando::Nada;
  return r;
}

Op Verificador::exprEmbutida(const CallExpr* c, Objeto* b) {
  Op r;
  int id = b->embutidaId;
  // For make and new, the first argument is resolved as a type and the remaining size arguments
  // are evaluated as expressions. new(T) yields *T and make(T, ...) yields T.
  if ((id == kMake || id == kNew) && !c->args.empty()) {
    TipoP t = tipoExpr(c->args[0].get());
    // go/types gives up on the sizes when the type is invalid.
    if (!t) return r;
    if (ehInvalido(t)) return invalido(a);
    for (size_t i = 1; i < c->args.size(); ++i) expr(c->args[i].get());
    r.m = ModoOperando::Valor;
    r.t = id == kNew ? a.Ponteiro(t) : t;
    return r;
  }
  std::vector<Op> ops;
  // Every other builtin evaluates all its arguments as expressions first.
  for (auto& arg : c->args) ops.push_back(expr(arg.get()));
  switch (id) {
    case kAppend:
      // append takes the type of its first argument when that argument is typed, so append(nil,
      // ...) stays untyped.
      if (!ops.empty() && ops[0].t && ops[0].m != ModoOperando::Nada && !EhUntyped(ops[0].t)) {
        r.m = ModoOperando::Valor;
        r.t = ops[0].t;
      }
      break;
    case kLen:
    case kCap:
    case kCopy:
      r.m = ModoOperando::Valor;
      r.t = a.Basico(GeneroBasico::Int);
      // len, cap and copy give int. len of a string constant is itself a constant.
      if (id == kLen && ops.size() == 1 && ops[0].m == ModoOperando::Const && ops[0].t) {
        TipoP ut = Subjacente(ops[0].t);
        if (ut && ut->k == GeneroTipo::Basico && (ut->bk == GeneroBasico::String || ut->bk == GeneroBasico::UntypedString)) {
          r.m = ModoOperando::Const;
          r.valorConhecido = ops[0].valorConhecido;  // a string constant's value is its length in bytes
          r.v = ops[0].v;
        }
      }
      break;
    case kRecover:
      r.m = ModoOperando::Valor;
      // recover yields a value of the arena's vazia type.
      r.t = a.vazia;
      break;
    case kDelete:
    case kClose:
    case kPanic:
    case kPrint:
    case kPrintln:
    // These builtins produce no value.
    case kClear: r.m = ModoOperando::SemValor; break;
    // Any other builtin id leaves the result untyped.
    default: break;
  }
  return r;
}

// Takes the literal's type from its written type, from a [...] array form, or from the hint. It
// records field-key uses and works out the length of a [...] array.
Op Verificador::exprLiteral(const CompositeLit* cl, TipoP dica) {
  Op r;
  Tipo* arrReticencias = nullptr;  // [...]T{k: v}: the length follows the keys
  TipoP t = nullptr;
  TipoP resultado = nullptr;
  if (cl->tipo) {
    // A [...]T array type is built here rather than through tipoExpr, so that its length can come
    // from the elements.
    if (auto* at = cl->tipo->Como<ArrayType>(); at && at->len && at->len->Como<Ellipsis>()) {
      TipoP el = tipoExpr(at->elt.get());
      if (el) {
        Tipo* arr = a.NovoTipo(GeneroTipo::Arranjo);
        arr->elem = el;
        // [...]T{...}: the length is the number of elements when no keys are given.
        bool chaves = false;
        for (auto& e : cl->elts)
          if (e->Como<KeyValueExpr>()) chaves = true;
        // With keys, the length starts at -1 and is filled in after the keys have been evaluated,
        // and only if every key was a known constant.
        arr->len = chaves ? -1 : static_cast<int64_t>(cl->elts.size());
        if (chaves) arrReticencias = arr;
        t = arr;
      }
    } else {
      t = tipoExpr(cl->tipo.get());
    }
    resultado = t;
  } else if (dica) {
    t = dica;
    resultado = dica;
    TipoP ud = Subjacente(dica);
    if (ud && ud->k == GeneroTipo::Ponteiro) t = ud->elem;
  } else {
    // No type and no hint (or one we do not know): go/types stops here.
    return r;
  }
  TipoP u = t && t->k != GeneroTipo::ParamTipo ? Subjacente(t) : nullptr;
  // With an unknown or invalid type, the elements are still evaluated for their uses, but keys are
  // not.
  if (!u || ehInvalido(u)) {
    for (auto& e : cl->elts) {
      if (auto* kv = e->Como<KeyValueExpr>()) expr(kv->value.get());
      else expr(e.get());
    }
    // go/types gives a literal of an invalid type that type, as a value.
    if (t) {
      r.m = ModoOperando::Valor;
      r.t = resultado;
    }
    return r;
  }
  switch (u->k) {
    // A keyed struct element resolves its name against the fields of the underlying struct,
    // matching only exported fields or fields of the current package, compared by path. The key is
    // never evaluated as an expression. Unkeyed elements get no hint.
    case GeneroTipo::Struct:
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) {
          expr(kv->value.get());
          auto* k = kv->key ? kv->key->Como<Ident>() : nullptr;
          if (!k) continue;
          for (auto* f : u->x().campos)
            if (f->nome == k->nome && (f->Exportado() || (f->pkg && f->pkg->caminho == pkg->caminho))) {
              uso(k, f);
              break;
            }
        } else {
          expr(e.get());
        }
      }
      break;
    case GeneroTipo::Arranjo:
    case GeneroTipo::Fatia: {
      // idx is the next position and max is the highest position reached plus one. Trace for
      // [...]int{2: 10, 20, 0: 5}: idx goes to 3 with max 3, then 4 with max 4, then 1 with max
      // still 4, so the length is 4.
      int64_t idx = 0, max = 0;
      bool conhecido = true;
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) {
          Op k = expr(kv->key.get());
          if (k.m == ModoOperando::Const && k.valorConhecido) idx = k.v;
          else if (!(k.m == ModoOperando::Nada && ehInvalido(k.t))) conhecido = false;  // invalid: counted on
          // Each element gets the element type as its hint, so nested literals without a type are
          // typed.
          expr(kv->value.get(), u->elem);
        } else {
          expr(e.get(), u->elem);
        }
        ++idx;
        if (idx > max) max = idx;
      }
      if (arrReticencias && conhecido) arrReticencias->len = max;
      break;
    }
    case GeneroTipo::Mapa:
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) {
          // Map keys get the key type as their hint. The value is evaluated only when the key is
          // assignable to the key type, and unkeyed elements are skipped entirely.
          Op k = expr(kv->key.get(), u->chave);
          // go/types drops the value when the key is invalid or not assignable.
          if (atribuivel(k, u->chave)) expr(kv->value.get(), u->elem);
        }
        // an element without key: go/types reports it and goes on
      }
      break;
    // A type that cannot have a composite literal still has its elements evaluated, but the result
    // is untyped.
    default:
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) expr(kv->value.get());
        else expr(e.get());
      }
      return r;
  }
  r.m = ModoOperando::Valor;
  r.t = resultado;
  return r;
}

// & takes the address of a variable, or of a composite literal even through parentheses. Anything
// else leaves the result untyped.
Op Verificador::exprUnaria(const UnaryExpr* u) {
  Op r;
  if (u->op == Tok::AND) {
    // &T{...} with an elided type takes its base from a pointer hint; not needed here.
    Op x = expr(u->x.get());
    if (x.m == ModoOperando::Nada || !x.t) return r;
    if (x.m != ModoOperando::Var) {
      const Expr* in = u->x.get();
      while (auto* p = in->Como<ParenExpr>()) in = p->x.get();
      if (!in->Como<CompositeLit>()) return r;
    }
    r.m = ModoOperando::Valor;
    r.t = a.Ponteiro(x.t);
    return r;
  }
  Op x = expr(u->x.get());
  if (x.m == ModoOperando::Nada || !x.t) return r;
  switch (u->op) {
    // A receive yields the channel's element type and allows the comma-ok form.
    case Tok::ARROW: {
      TipoP ut = Subjacente(x.t);
      if (ut && ut->k == GeneroTipo::Canal) {
        r.m = ModoOperando::Valor;
        r.t = ut->elem;
        r.okPar = true;
      }
      return r;
    }
    case Tok::SUB:
    case Tok::ADD:
    case Tok::XOR:
      // Unary plus, minus and complement keep the operand's type and constness, turning Var and
      // MapaIdx into Valor. Negating INT64_MIN cannot be represented, so its value is dropped.
      r = x;
      if (r.m == ModoOperando::Var || r.m == ModoOperando::MapaIdx) r.m = ModoOperando::Valor;
      r.okPar = false;
      if (x.valorConhecido) {
        if (u->op == Tok::SUB && x.v == INT64_MIN) r.valorConhecido = false;
        else r.v = u->op == Tok::SUB ? -x.v : u->op == Tok::XOR ? ~x.v : x.v;
      }
      return r;
    // ! keeps the operand's type but no value, because boolean values are not tracked.
    case Tok::NOT:
      r = x;
      if (r.m == ModoOperando::Var || r.m == ModoOperando::MapaIdx) r.m = ModoOperando::Valor;
      r.valorConhecido = false;
      r.okPar = false;
      return r;
    default: return r;
  }
}

// Long chains (a + b + c + ..., thousands of lines of string constants) are folded
// along their left spine without recursion.
Op Verificador::exprBinaria(const BinaryExpr* b) {
  // Collects the left spine. For a+b+c the chain is [(a+b)+c, a+b]. The leftmost operand a is
  // evaluated first, then b and c in turn, folding inner to outer, so the order stays left to
  // right. Right operands still recurse through expr.
  std::vector<const BinaryExpr*> cadeia{b};
  while (auto* l = cadeia.back()->x->Como<BinaryExpr>()) {
    cadeia.push_back(l);
  }
  Op acc = expr(cadeia.back()->x.get());
  for (size_t i = cadeia.size(); i-- > 0;) {
    Op y = expr(cadeia[i]->y.get());
    acc = binaria(cadeia[i], acc, y);
  }
  return acc;
}

// Comparisons give an untyped bool, which is a constant only when both sides are constants; its
// value is never tracked.
Op Verificador::binaria(const BinaryExpr* b, const Op& x, const Op& y) {
  Op r;
  switch (b->op) {
    case Tok::EQL:
    case Tok::NEQ:
    case Tok::LSS:
    case Tok::LEQ:
    case Tok::GTR:
    case Tok::GEQ:
      // A comparison with an invalid side is invalid, and one with a side that could not be typed
      // is untyped.
      if (x.m == ModoOperando::Nada || y.m == ModoOperando::Nada) {
        r.t = ehInvalido(x.t) || ehInvalido(y.t) ? a.Basico(GeneroBasico::Invalido) : nullptr;
        return r;
      }
      r.m = (x.m == ModoOperando::Const && y.m == ModoOperando::Const) ? ModoOperando::Const : ModoOperando::Valor;
      r.t = a.Basico(GeneroBasico::UntypedBool);
      return r;
    default: break;
  }
  // For the other operators, an invalid side takes precedence over one that could not be typed.
  if ((x.m == ModoOperando::Nada && ehInvalido(x.t)) || (y.m == ModoOperando::Nada && ehInvalido(y.t))) return invalido(a);
  if (x.m == ModoOperando::Nada || y.m == ModoOperando::Nada || !x.t || !y.t) return r;
  bool consts = x.m == ModoOperando::Const && y.m == ModoOperando::Const;
  // A shift takes the left operand's type. An untyped non-constant left operand stays untyped. A
  // value is folded only for counts 0 to 62, and a left shift only when no bits are lost: 3<<61
  // passes because INT64_MAX>>61 is 3, while 4<<61 gives an unknown value.
  if (b->op == Tok::SHL || b->op == Tok::SHR) {
    if (EhUntyped(x.t) && !consts) return r;  // the context decides its type
    r.m = consts ? ModoOperando::Const : ModoOperando::Valor;
    r.t = x.t;
    if (consts && x.valorConhecido && y.valorConhecido && y.v >= 0 && y.v < 63) {
      r.valorConhecido = true;
      if (b->op == Tok::SHR) {
        r.v = x.v >> y.v;
      } else if (x.v >= 0 && (y.v == 0 || x.v <= (INT64_MAX >> y.v))) {
        r.v = x.v << y.v;
      } else {
        r.valorConhecido = false;
      }
    }
    // An untyped float constant that is shifted becomes untyped int, as in 1.0 << 3.
    if (EhUntyped(x.t) && x.t->bk == GeneroBasico::UntypedFloat) r.t = a.Basico(GeneroBasico::UntypedInt);
    return r;
  }
  TipoP t;
  // Two untyped operands take the wider kind, and otherwise the typed side wins: x + 1 with x
  // int32 is int32.
  if (EhUntyped(x.t) && EhUntyped(y.t)) {
    t = rankUntyped(x.t->bk) >= rankUntyped(y.t->bk) ? x.t : y.t;
  } else if (EhUntyped(x.t)) {
    t = y.t;
  } else {
    t = x.t;
  }
  r.m = consts ? ModoOperando::Const : ModoOperando::Valor;
  r.t = t;
  bool cadeia = false;
  if (TipoP ut = Subjacente(t); ut && ut->k == GeneroTipo::Basico && (ut->bk == GeneroBasico::String || ut->bk == GeneroBasico::UntypedString))
    cadeia = true;
  // String constants fold only under +. Since their value is a byte length, "ab" + "cde" records
  // 5.
  if (cadeia && b->op != Tok::ADD) consts = false;
  // Folding happens for typed results, untyped int or rune, and strings, but never for untyped
  // float or complex. Overflow detected by the builtins marks the value unknown.
  if (consts && x.valorConhecido && y.valorConhecido && (!EhUntyped(t) || t->bk == GeneroBasico::UntypedInt || t->bk == GeneroBasico::UntypedRune || cadeia)) {
    r.valorConhecido = true;
    switch (b->op) {
      case Tok::ADD: r.valorConhecido = !__builtin_add_overflow(x.v, y.v, &r.v); break;
      case Tok::SUB: r.valorConhecido = !__builtin_sub_overflow(x.v, y.v, &r.v); break;
      case Tok::MUL: r.valorConhecido = !__builtin_mul_overflow(x.v, y.v, &r.v); break;
      case Tok::QUO:
        // Division by zero and INT64_MIN / -1 are not folded. Remainder by zero or by -1 is left
        // unknown as well.
        if (y.v == 0 || (y.v == -1 && x.v == INT64_MIN)) r.valorConhecido = false;
        else r.v = x.v / y.v;
        break;
      case Tok::REM:
        if (y.v == 0 || y.v == -1) r.valorConhecido = false;
        else r.v = x.v % y.v;
        break;
      case Tok::AND: r.v = x.v & y.v; break;
      case Tok::OR: r.v = x.v | y.v; break;
      case Tok::XOR: r.v = x.v ^ y.v; break;
      case Tok::AND_NOT: r.v = x.v & ~y.v; break;
      default: r.valorConhecido = false; break;
    }
  }
  // && and || never carry a known value.
  if (b->op == Tok::LAND || b->op == Tok::LOR) r.valorConhecido = false;
  return r;
}

}  // namespace zelva::gosimbolos
