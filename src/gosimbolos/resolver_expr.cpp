// Expressions: the mode and type of each, the object of every identifier, and the
// selected field or method of every selector whose operand type is known.
#include <functional>

#include "gosimbolos/resolver_int.h"

namespace zelva::gosimbolos {

namespace {

bool ehInvalido(TipoP t) { return t && t->k == TK::Basico && t->bk == BK::Invalido; }

Op invalido(const Arena& a) {
  Op r;
  r.t = a.Basico(BK::Invalido);
  return r;
}

int rankUntyped(BK k) {
  switch (k) {
    case BK::UntypedInt: return 1;
    case BK::UntypedRune: return 2;
    case BK::UntypedFloat: return 3;
    case BK::UntypedComplex: return 4;
    default: return 0;
  }
}

}  // namespace

void Verificador::usarTodos(const std::vector<ExprP>& es) {
  for (auto& e : es) expr(e.get());
}

Op Verificador::expr(const Expr* e, TipoP dica) {
  Op r;
  if (!e) return r;
  if (++prof > 1500) {
    --prof;
    return r;
  }
  switch (e->kind) {
    case Kind::Ident: r = exprIdent(e->Como<Ident>()); break;
    case Kind::BasicLit: r = exprBasica(e->Como<BasicLit>()); break;
    case Kind::FuncLit: {
      auto* fl = e->Como<FuncLit>();
      Escopo* fe = a.NovoEscopo(esc);
      fe->funcao = true;
      Escopo* salvo = esc;
      esc = fe;
      TipoP sig = assinatura(fl->tipo.get(), nullptr, fe);
      if (fl->corpo) {
        Funcao* fnSalvo = fn;
        int iotaSalvo = iota;
        iota = -1;
        corpoFuncao(fl->corpo.get(), fe);
        fn = fnSalvo;
        iota = iotaSalvo;
      }
      esc = salvo;
      r.m = Md::Valor;
      r.t = sig;
      break;
    }
    case Kind::CompositeLit: r = exprLiteral(e->Como<CompositeLit>(), dica); break;
    case Kind::ParenExpr: r = expr(e->Como<ParenExpr>()->x.get(), dica); break;
    case Kind::SelectorExpr: r = exprSeletor(e->Como<SelectorExpr>()); break;
    case Kind::IndexExpr: r = exprIndice(e->Como<IndexExpr>()); break;
    case Kind::IndexListExpr: r = exprIndices(e->Como<IndexListExpr>()); break;
    case Kind::SliceExpr: {
      auto* s = e->Como<SliceExpr>();
      Op x = expr(s->x.get());
      auto indices = [&] {
        expr(s->low.get());
        expr(s->high.get());
        expr(s->max.get());
      };
      if (x.m == Md::Nada) {
        if (ehInvalido(x.t)) indices();
        r.t = ehInvalido(x.t) ? x.t : nullptr;
        break;
      }
      TipoP u = x.t && x.t->k != TK::ParamTipo ? Subjacente(x.t) : nullptr;
      if (!u) break;
      {
        bool fatiavel = (u->k == TK::Basico && (u->bk == BK::String || u->bk == BK::UntypedString)) ||
                        u->k == TK::Fatia || u->k == TK::Arranjo ||
                        (u->k == TK::Ponteiro && Subjacente(u->elem) && Subjacente(u->elem)->k == TK::Arranjo);
        if (!fatiavel) {
          if (u->k != TK::Interface) r = invalido(a);
          break;
        }
      }
      indices();
      r.m = Md::Valor;
      if (u->k == TK::Basico && (u->bk == BK::String || u->bk == BK::UntypedString)) {
        r.t = u->bk == BK::UntypedString ? a.Basico(BK::String) : x.t;
      } else if (u->k == TK::Fatia) {
        r.t = x.t;
      } else if (u->k == TK::Arranjo) {
        r.t = a.Fatia(u->elem);
      } else if (u->k == TK::Ponteiro) {
        TipoP pu = Subjacente(u->elem);
        r.t = pu && pu->k == TK::Arranjo ? a.Fatia(pu->elem) : nullptr;
        if (!r.t) r.m = Md::Nada;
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
      if (x.m == Md::Nada) {
        r.t = ehInvalido(x.t) ? x.t : nullptr;
        break;
      }
      if (!x.t || x.t->k == TK::ParamTipo) break;
      {
        TipoP ux = Subjacente(x.t);
        if (!ux) break;
        if (ux->k != TK::Interface) {
          r = invalido(a);
          break;
        }
      }
      if (!ta->tipo) break;
      TipoP t = tipoExpr(ta->tipo.get());
      if (t) {
        r.m = Md::Valor;
        r.t = t;
        r.okPar = true;
      }
      break;
    }
    case Kind::CallExpr: r = exprChamada(e->Como<CallExpr>()); break;
    case Kind::StarExpr: {
      auto* st = e->Como<StarExpr>();
      Op x = expr(st->x.get());
      if (x.m == Md::Tipo) {
        r.m = Md::Tipo;
        r.t = x.t ? a.Ponteiro(x.t) : nullptr;
        if (!r.t) r.m = Md::Nada;
        break;
      }
      if (x.m == Md::Nada) {
        r.t = ehInvalido(x.t) ? x.t : nullptr;
        break;
      }
      TipoP u = Subjacente(x.t);
      if (u && u->k == TK::Ponteiro && u->elem) {
        r.m = Md::Var;
        r.t = u->elem;
      }
      break;
    }
    case Kind::UnaryExpr: r = exprUnaria(e->Como<UnaryExpr>()); break;
    case Kind::BinaryExpr: r = exprBinaria(e->Como<BinaryExpr>()); break;
    case Kind::KeyValueExpr: {
      auto* kv = e->Como<KeyValueExpr>();
      expr(kv->value.get());
      break;
    }
    case Kind::ArrayType:
    case Kind::MapType:
    case Kind::ChanType:
    case Kind::FuncType:
    case Kind::StructType:
    case Kind::InterfaceType: {
      TipoP t = tipoExpr(e);
      if (t) {
        r.m = Md::Tipo;
        r.t = t;
      }
      break;
    }
    default: break;
  }
  --prof;
  return r;
}

Op Verificador::exprBasica(const BasicLit* l) {
  Op r;
  r.m = Md::Const;
  switch (l->tipo) {
    case Tok::INT: r.t = a.Basico(BK::UntypedInt); break;
    case Tok::FLOAT: r.t = a.Basico(BK::UntypedFloat); break;
    case Tok::IMAG: r.t = a.Basico(BK::UntypedComplex); break;
    case Tok::CHAR: r.t = a.Basico(BK::UntypedRune); break;
    case Tok::STRING: r.t = a.Basico(BK::UntypedString); break;
    default: return Op{};
  }
  if (l->tipo == Tok::STRING) r.cv = TamanhoString(l->valor, r.v);
  else r.cv = ValorLiteral(l, r.v);
  return r;
}

bool Verificador::atribuivel(const Op& x, TipoP T) {
  if (x.m == Md::Nada || x.m == Md::Tipo || x.m == Md::SemValor || x.m == Md::Pacote || x.m == Md::Embutida || !x.t || !T)
    return false;
  // As go/types: an invalid target accepts anything; a value of an invalid type is
  // assignable to nothing but that.
  if (ehInvalido(T)) return true;
  if (ehInvalido(x.t)) return false;
  if (Identicos(x.t, T) || x.t == T) return true;
  if (T->k == TK::ParamTipo || x.t->k == TK::ParamTipo) return false;
  TipoP ut = Subjacente(T);
  if (!ut) return false;
  if (EhUntyped(x.t)) {
    if (ut->k == TK::Interface) return MetodosInterface(ut) && MetodosInterface(ut)->empty() && InterfaceBasica(ut);
    if (x.t->bk == BK::UntypedNil)
      return ut->k == TK::Ponteiro || ut->k == TK::Fatia || ut->k == TK::Mapa || ut->k == TK::Canal || ut->k == TK::Func;
    if (ut->k != TK::Basico) return false;
    BK b = ut->bk;
    switch (x.t->bk) {
      case BK::UntypedBool: return b == BK::Bool;
      case BK::UntypedString: return b == BK::String;
      case BK::UntypedInt:
      case BK::UntypedRune: return b >= BK::Int && b <= BK::Complex128;
      case BK::UntypedFloat: return b >= BK::Float32 && b <= BK::Complex128;
      case BK::UntypedComplex: return b == BK::Complex64 || b == BK::Complex128;
      default: return false;
    }
  }
  if (ut->k == TK::Interface && T->k != TK::ParamTipo) return Implementa(a, x.t, T).value_or(false);
  TipoP ux = Subjacente(x.t);
  if (ux && Identicos(ux, ut) && (x.t->k != TK::Nomeado || T->k != TK::Nomeado)) return true;
  return false;
}

Op Verificador::exprIdent(const Ident* id) {
  Op r;
  if (id->nome == "_") return r;
  Objeto* o = esc->ProcurarCadeia(id->nome);
  if (!o) return invalido(a);
  uso(id, o);
  objDecl(o);
  switch (o->k) {
    case OK::TipoNome:
      r.m = Md::Tipo;
      r.t = o->tipo;
      if (!r.t) r.m = Md::Nada;
      break;
    case OK::Const:
      if (ehInvalido(o->tipo)) return invalido(a);
      r.m = Md::Const;
      r.t = o->tipo;
      if (!o->pkg && o->nome == "iota") {
        if (iota < 0) return invalido(a);
        r.cv = true;
        r.v = iota;
      } else if (o->valorConhecido) {
        r.cv = true;
        r.v = o->valor;
      }
      if (!r.t) r.m = Md::Nada;
      break;
    case OK::Var:
      if (ehInvalido(o->tipo)) return invalido(a);
      r.m = Md::Var;
      r.t = o->tipo;
      if (!r.t) r.m = Md::Nada;
      break;
    case OK::Func:
      r.m = Md::Valor;
      r.t = o->tipo;
      if (!r.t) r.m = Md::Nada;
      break;
    case OK::NomePacote:
      r.m = Md::Pacote;
      r.obj = o;
      break;
    case OK::Embutida:
      r.m = Md::Embutida;
      r.obj = o;
      break;
    case OK::Nil:
      r.m = Md::Valor;
      r.t = a.Basico(BK::UntypedNil);
      break;
    default: break;
  }
  return r;
}

Op Verificador::exprSeletor(const SelectorExpr* s) {
  Op r;
  const Ident* sel = s->sel.get();
  if (!sel) return r;
  // Qualified identifier pkg.Name.
  if (auto* xid = s->x->Como<Ident>()) {
    Objeto* o = esc->ProcurarCadeia(xid->nome);
    if (o && o->k == OK::NomePacote) {
      uso(xid, o);
      PacoteT* p = o->importado;
      Objeto* x = p ? p->escopo->Procurar(sel->nome) : nullptr;
      if (!x || !x->Exportado()) return invalido(a);
      uso(sel, x);
      switch (x->k) {
        case OK::TipoNome: r.m = Md::Tipo; break;
        case OK::Const:
          r.m = Md::Const;
          r.cv = x->valorConhecido;
          r.v = x->valor;
          break;
        case OK::Var: r.m = Md::Var; break;
        case OK::Func: r.m = Md::Valor; break;
        default: return Op{};
      }
      r.t = x->tipo;
      if (!r.t) r.m = Md::Nada;
      return r;
    }
  }
  Op x = expr(s->x.get());
  if (x.m == Md::Nada) return ehInvalido(x.t) ? invalido(a) : r;
  if (!x.t) return r;
  if (ehInvalido(x.t)) return invalido(a);
  if (x.m == Md::Tipo) {
    // Method expression T.M or (*T).M.
    Achado ach = ProcurarCampoOuMetodo(x.t, false, pkg, sel->nome);
    if (ach.incerto) return r;
    if (!ach.obj || ach.obj->k != OK::Func) return invalido(a);
    uso(sel, ach.obj);
    TipoP mt = TipoMembro(a, ach);
    if (!mt) return r;
    Tipo* f = a.NovoTipo(TK::Func);
    // The receiver becomes the first parameter, with its name.
    Objeto* rv = novoObjSemPos(OK::Var, ach.obj->tipo && ach.obj->tipo->recv ? ach.obj->tipo->recv->nome : "");
    rv->tipo = x.t;
    f->params.push_back(rv);
    for (auto* p : mt->params) f->params.push_back(p);
    f->resultados = mt->resultados;
    f->variadica = mt->variadica;
    r.m = Md::Valor;
    r.t = f;
    return r;
  }
  if (x.m != Md::Var && x.m != Md::Valor && x.m != Md::MapaIdx && x.m != Md::Const) return r;
  if (x.t->k == TK::Tupla) return r;
  Achado ach = ProcurarCampoOuMetodo(x.t, x.m == Md::Var, pkg, sel->nome);
  if (ach.incerto) return r;
  if (!ach.obj) return invalido(a);  // not found, or a pointer method of a value
  uso(sel, ach.obj);
  if (ach.obj->k == OK::Var) {
    r.m = (x.m == Md::Var || ach.indireto) ? Md::Var : Md::Valor;
    r.t = ach.obj->tipo;
  } else {
    r.m = Md::Valor;
    TipoP mt = TipoMembro(a, ach);
    if (mt && mt->recv) {
      // A method value has the signature without its receiver.
      Tipo* f = a.NovoTipo(TK::Func);
      f->params = mt->params;
      f->resultados = mt->resultados;
      f->variadica = mt->variadica;
      f->tparams = mt->tparams;
      mt = f;
    }
    r.t = mt;
  }
  if (!r.t) r.m = Md::Nada;
  return r;
}

Op Verificador::instanciarFunc(const Op& f, const std::vector<TipoP>& targs) {
  Op r;
  if (!f.t || f.t->k != TK::Func || f.t->tparams.size() < targs.size()) return r;
  if (f.t->tparams.size() != targs.size()) return r;  // partial: left to inference
  Substituicao s;
  for (size_t i = 0; i < targs.size(); ++i) {
    if (!targs[i]) return r;
    s.push_back({f.t->tparams[i], targs[i]});
  }
  Tipo* n = const_cast<Tipo*>(Substituir(a, f.t, s));
  if (n == f.t) {
    n = a.NovoTipo(TK::Func);
    *n = *f.t;
  } else if (n == f.t) {
    return r;
  }
  Tipo* c = a.NovoTipo(TK::Func);
  c->params = n->params;
  c->resultados = n->resultados;
  c->variadica = n->variadica;
  r.m = Md::Valor;
  r.t = c;
  return r;
}

Op Verificador::exprIndice(const IndexExpr* ix) {
  Op r;
  Op x = expr(ix->x.get());
  if (x.m == Md::Tipo) {
    TipoP arg = tipoExpr(ix->index.get());
    if (x.t && x.t->k == TK::Nomeado && !x.t->origem && x.t->tparamsNom.size() == 1 && arg) {
      r.m = Md::Tipo;
      r.t = Instanciar(a, x.t, {arg});
    }
    return r;
  }
  if (x.m == Md::Valor && x.t && x.t->k == TK::Func && !x.t->tparams.empty()) {
    TipoP arg = tipoExpr(ix->index.get());
    if (x.t->tparams.size() == 1) return instanciarFunc(x, {arg});
    return r;
  }
  // go/types evaluates the index only when the operand is invalid (to record what it
  // can) or indexable; an operand we cannot type leaves it alone.
  if (x.m == Md::Nada) {
    if (ehInvalido(x.t)) {
      expr(ix->index.get());
      return invalido(a);
    }
    return r;
  }
  if (!x.t || x.t->k == TK::ParamTipo) return r;
  TipoP u = Subjacente(x.t);
  if (!u) return r;
  bool indexavel = (u->k == TK::Basico && (u->bk == BK::String || u->bk == BK::UntypedString)) ||
                   u->k == TK::Fatia || u->k == TK::Arranjo || u->k == TK::Mapa ||
                   (u->k == TK::Ponteiro && Subjacente(u->elem) && Subjacente(u->elem)->k == TK::Arranjo);
  if (!indexavel) return u->k == TK::Interface ? r : invalido(a);
  expr(ix->index.get(), u->k == TK::Mapa ? u->chave : nullptr);
  switch (u->k) {
    case TK::Basico:
      if (u->bk == BK::String || u->bk == BK::UntypedString) {
        r.m = Md::Valor;
        r.t = a.byte_;
      }
      break;
    case TK::Fatia:
      r.m = Md::Var;
      r.t = u->elem;
      break;
    case TK::Arranjo:
      r.m = x.m == Md::Var ? Md::Var : Md::Valor;
      r.t = u->elem;
      break;
    case TK::Ponteiro: {
      TipoP pu = Subjacente(u->elem);
      if (pu && pu->k == TK::Arranjo) {
        r.m = Md::Var;
        r.t = pu->elem;
      }
      break;
    }
    case TK::Mapa:
      r.m = Md::MapaIdx;
      r.t = u->elem;
      r.okPar = true;
      break;
    default: break;
  }
  if (!r.t) r.m = Md::Nada;
  return r;
}

Op Verificador::exprIndices(const IndexListExpr* ix) {
  Op r;
  Op x = expr(ix->x.get());
  std::vector<TipoP> args;
  for (auto& e : ix->indices) args.push_back(tipoExpr(e.get()));
  if (x.m == Md::Tipo) {
    bool ok = x.t && x.t->k == TK::Nomeado && !x.t->origem && x.t->tparamsNom.size() == args.size();
    for (TipoP t : args) ok = ok && t;
    if (ok) {
      r.m = Md::Tipo;
      r.t = Instanciar(a, x.t, args);
    }
    return r;
  }
  if (x.m == Md::Valor && x.t && x.t->k == TK::Func && !x.t->tparams.empty()) return instanciarFunc(x, args);
  return r;
}

// Unifies a parameter type with an argument type, binding type parameters.
static void unificar(TipoP p, TipoP arg, const std::vector<TipoP>& tps, std::vector<TipoP>& lig, int prof) {
  if (!p || !arg || prof > 20) return;
  if (p->k == TK::ParamTipo) {
    for (size_t i = 0; i < tps.size(); ++i)
      if (tps[i] == p) {
        if (!lig[i]) lig[i] = arg;
        return;
      }
    return;
  }
  if (p->k == TK::Nomeado) {
    if (p->origem && arg->k == TK::Nomeado && arg->origem == p->origem)
      for (size_t i = 0; i < p->targs.size() && i < arg->targs.size(); ++i)
        unificar(p->targs[i], arg->targs[i], tps, lig, prof + 1);
    return;
  }
  TipoP a = arg;
  if (a->k == TK::Nomeado && p->k != TK::Nomeado) a = Subjacente(a);
  if (!a || a->k != p->k) return;
  switch (p->k) {
    case TK::Ponteiro:
    case TK::Fatia:
    case TK::Arranjo:
    case TK::Canal: unificar(p->elem, a->elem, tps, lig, prof + 1); break;
    case TK::Mapa:
      unificar(p->chave, a->chave, tps, lig, prof + 1);
      unificar(p->elem, a->elem, tps, lig, prof + 1);
      break;
    case TK::Func:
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
  if (f.m == Md::Embutida) return exprEmbutida(c, f.obj);
  // go/types checks the arguments of an invalid callee (to record what it can), of a
  // conversion and of a function; calling anything else drops them, and so does a
  // callee we cannot type.
  bool avaliar = (f.m == Md::Nada && ehInvalido(f.t)) || f.m == Md::Tipo;
  if (!avaliar && f.m != Md::Nada && f.t) {
    TipoP su = f.t->k == TK::ParamTipo ? nullptr : Subjacente(f.t);
    avaliar = su && su->k == TK::Func;
  }
  std::vector<Op> ops;
  if (avaliar)
    for (auto& arg : c->args) ops.push_back(expr(arg.get()));
  if (f.m == Md::Nada && ehInvalido(f.t)) return invalido(a);
  if (f.m == Md::Tipo) {
    // Conversion: invalid when its operand is.
    if (!f.t) return r;
    if (ops.size() == 1 && ops[0].m == Md::Nada) {
      r.t = ehInvalido(ops[0].t) ? ops[0].t : nullptr;
      return r;
    }
    // A value of an invalid type converts to nothing (go/types reports it and the
    // result is invalid), unless the target is itself invalid.
    if (ops.size() == 1 && ehInvalido(ops[0].t) && !ehInvalido(f.t)) return invalido(a);
    r.m = Md::Valor;
    r.t = f.t;
    if (ops.size() == 1 && ops[0].m == Md::Const) {
      TipoP u = Subjacente(f.t);
      TipoP ua = Subjacente(ops[0].t);
      auto ehCadeia = [](TipoP x) { return x && x->k == TK::Basico && (x->bk == BK::String || x->bk == BK::UntypedString); };
      if (u && u->k == TK::Basico) {
        r.m = Md::Const;
        r.cv = ops[0].cv && ehCadeia(u) == ehCadeia(ua);
        r.v = ops[0].v;
      }
    }
    return r;
  }
  if (f.m == Md::Nada || !f.t) return r;
  TipoP sig = f.t->k == TK::ParamTipo ? nullptr : Subjacente(f.t);
  if (!sig) return r;
  if (sig->k != TK::Func) return invalido(a);
  if (!sig->tparams.empty()) {
    // Inference from the arguments' types.
    std::vector<TipoP> lig(sig->tparams.size(), nullptr);
    std::vector<TipoP> argt;
    if (ops.size() == 1 && ops[0].t && ops[0].t->k == TK::Tupla) {
      for (auto* v : ops[0].t->resultados) argt.push_back(v->tipo);
    } else {
      for (auto& o : ops) argt.push_back(o.m == Md::Nada ? nullptr : o.t);
    }
    size_t np = sig->params.size();
    for (size_t i = 0; i < argt.size(); ++i) {
      TipoP pt = nullptr;
      if (i < np) pt = sig->params[i]->tipo;
      if (sig->variadica && i + 1 >= np && np > 0) {
        TipoP ult = sig->params[np - 1]->tipo;
        pt = c->reticencias ? ult : (ult && ult->k == TK::Fatia ? ult->elem : nullptr);
      }
      if (!pt || !argt[i]) continue;
      if (EhUntyped(argt[i])) continue;
      unificar(pt, argt[i], sig->tparams, lig, 0);
    }
    // Untyped constants bind what remains, with their default types.
    for (size_t i = 0; i < argt.size() && i < np; ++i) {
      TipoP pt = sig->params[i]->tipo;
      if (pt && pt->k == TK::ParamTipo && argt[i] && EhUntyped(argt[i]))
        for (size_t k = 0; k < sig->tparams.size(); ++k)
          if (sig->tparams[k] == pt && !lig[k] && argt[i]->bk != BK::UntypedNil) lig[k] = Padrao(a, argt[i]);
    }
    Substituicao s;
    for (size_t k = 0; k < lig.size(); ++k) {
      if (!lig[k]) return r;
      s.push_back({sig->tparams[k], lig[k]});
    }
    sig = Substituir(a, sig, s);
  }
  r.m = Md::Valor;
  if (sig->resultados.empty()) {
    r.m = Md::SemValor;
  } else if (sig->resultados.size() == 1) {
    r.t = sig->resultados[0]->tipo;
  } else {
    r.t = a.Tupla(sig->resultados);
  }
  if (!r.t && r.m == Md::Valor) r.m = Md::Nada;
  return r;
}

Op Verificador::exprEmbutida(const CallExpr* c, Objeto* b) {
  Op r;
  int id = b->embutidaId;
  if ((id == kMake || id == kNew) && !c->args.empty()) {
    TipoP t = tipoExpr(c->args[0].get());
    // go/types gives up on the sizes when the type is invalid.
    if (!t) return r;
    if (ehInvalido(t)) return invalido(a);
    for (size_t i = 1; i < c->args.size(); ++i) expr(c->args[i].get());
    r.m = Md::Valor;
    r.t = id == kNew ? a.Ponteiro(t) : t;
    return r;
  }
  std::vector<Op> ops;
  for (auto& arg : c->args) ops.push_back(expr(arg.get()));
  switch (id) {
    case kAppend:
      if (!ops.empty() && ops[0].t && ops[0].m != Md::Nada && !EhUntyped(ops[0].t)) {
        r.m = Md::Valor;
        r.t = ops[0].t;
      }
      break;
    case kLen:
    case kCap:
    case kCopy:
      r.m = Md::Valor;
      r.t = a.Basico(BK::Int);
      if (id == kLen && ops.size() == 1 && ops[0].m == Md::Const && ops[0].t) {
        TipoP ut = Subjacente(ops[0].t);
        if (ut && ut->k == TK::Basico && (ut->bk == BK::String || ut->bk == BK::UntypedString)) {
          r.m = Md::Const;
          r.cv = ops[0].cv;  // a string constant's value is its length in bytes
          r.v = ops[0].v;
        }
      }
      break;
    case kRecover:
      r.m = Md::Valor;
      r.t = a.vazia;
      break;
    case kDelete:
    case kClose:
    case kPanic:
    case kPrint:
    case kPrintln:
    case kClear: r.m = Md::SemValor; break;
    default: break;
  }
  return r;
}

Op Verificador::exprLiteral(const CompositeLit* cl, TipoP dica) {
  Op r;
  Tipo* arrReticencias = nullptr;  // [...]T{k: v}: the length follows the keys
  TipoP t = nullptr;
  TipoP resultado = nullptr;
  if (cl->tipo) {
    if (auto* at = cl->tipo->Como<ArrayType>(); at && at->len && at->len->Como<Ellipsis>()) {
      TipoP el = tipoExpr(at->elt.get());
      if (el) {
        Tipo* arr = a.NovoTipo(TK::Arranjo);
        arr->elem = el;
        // [...]T{...}: the length is the number of elements when no keys are given.
        bool chaves = false;
        for (auto& e : cl->elts)
          if (e->Como<KeyValueExpr>()) chaves = true;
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
    if (ud && ud->k == TK::Ponteiro) t = ud->elem;
  } else {
    // No type and no hint (or one we do not know): go/types stops here.
    return r;
  }
  TipoP u = t && t->k != TK::ParamTipo ? Subjacente(t) : nullptr;
  if (!u || ehInvalido(u)) {
    for (auto& e : cl->elts) {
      if (auto* kv = e->Como<KeyValueExpr>()) expr(kv->value.get());
      else expr(e.get());
    }
    // go/types gives a literal of an invalid type that type, as a value.
    if (t) {
      r.m = Md::Valor;
      r.t = resultado;
    }
    return r;
  }
  switch (u->k) {
    case TK::Struct:
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) {
          expr(kv->value.get());
          auto* k = kv->key ? kv->key->Como<Ident>() : nullptr;
          if (!k) continue;
          for (auto* f : u->campos)
            if (f->nome == k->nome && (f->Exportado() || (f->pkg && f->pkg->caminho == pkg->caminho))) {
              uso(k, f);
              break;
            }
        } else {
          expr(e.get());
        }
      }
      break;
    case TK::Arranjo:
    case TK::Fatia: {
      int64_t idx = 0, max = 0;
      bool conhecido = true;
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) {
          Op k = expr(kv->key.get());
          if (k.m == Md::Const && k.cv) idx = k.v;
          else if (!(k.m == Md::Nada && ehInvalido(k.t))) conhecido = false;  // invalid: counted on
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
    case TK::Mapa:
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) {
          Op k = expr(kv->key.get(), u->chave);
          // go/types drops the value when the key is invalid or not assignable.
          if (atribuivel(k, u->chave)) expr(kv->value.get(), u->elem);
        }
        // an element without key: go/types reports it and goes on
      }
      break;
    default:
      for (auto& e : cl->elts) {
        if (auto* kv = e->Como<KeyValueExpr>()) expr(kv->value.get());
        else expr(e.get());
      }
      return r;
  }
  r.m = Md::Valor;
  r.t = resultado;
  return r;
}

Op Verificador::exprUnaria(const UnaryExpr* u) {
  Op r;
  if (u->op == Tok::AND) {
    // &T{...} with an elided type takes its base from a pointer hint; not needed here.
    Op x = expr(u->x.get());
    if (x.m == Md::Nada || !x.t) return r;
    if (x.m != Md::Var) {
      const Expr* in = u->x.get();
      while (auto* p = in->Como<ParenExpr>()) in = p->x.get();
      if (!in->Como<CompositeLit>()) return r;
    }
    r.m = Md::Valor;
    r.t = a.Ponteiro(x.t);
    return r;
  }
  Op x = expr(u->x.get());
  if (x.m == Md::Nada || !x.t) return r;
  switch (u->op) {
    case Tok::ARROW: {
      TipoP ut = Subjacente(x.t);
      if (ut && ut->k == TK::Canal) {
        r.m = Md::Valor;
        r.t = ut->elem;
        r.okPar = true;
      }
      return r;
    }
    case Tok::SUB:
    case Tok::ADD:
    case Tok::XOR:
      r = x;
      if (r.m == Md::Var || r.m == Md::MapaIdx) r.m = Md::Valor;
      r.okPar = false;
      if (x.cv) {
        if (u->op == Tok::SUB && x.v == INT64_MIN) r.cv = false;
        else r.v = u->op == Tok::SUB ? -x.v : u->op == Tok::XOR ? ~x.v : x.v;
      }
      return r;
    case Tok::NOT:
      r = x;
      if (r.m == Md::Var || r.m == Md::MapaIdx) r.m = Md::Valor;
      r.cv = false;
      r.okPar = false;
      return r;
    default: return r;
  }
}

// Long chains (a + b + c + ..., thousands of lines of string constants) are folded
// along their left spine without recursion.
Op Verificador::exprBinaria(const BinaryExpr* b) {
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

Op Verificador::binaria(const BinaryExpr* b, const Op& x, const Op& y) {
  Op r;
  switch (b->op) {
    case Tok::EQL:
    case Tok::NEQ:
    case Tok::LSS:
    case Tok::LEQ:
    case Tok::GTR:
    case Tok::GEQ:
      if (x.m == Md::Nada || y.m == Md::Nada) {
        r.t = ehInvalido(x.t) || ehInvalido(y.t) ? a.Basico(BK::Invalido) : nullptr;
        return r;
      }
      r.m = (x.m == Md::Const && y.m == Md::Const) ? Md::Const : Md::Valor;
      r.t = a.Basico(BK::UntypedBool);
      return r;
    default: break;
  }
  if ((x.m == Md::Nada && ehInvalido(x.t)) || (y.m == Md::Nada && ehInvalido(y.t))) return invalido(a);
  if (x.m == Md::Nada || y.m == Md::Nada || !x.t || !y.t) return r;
  bool consts = x.m == Md::Const && y.m == Md::Const;
  if (b->op == Tok::SHL || b->op == Tok::SHR) {
    if (EhUntyped(x.t) && !consts) return r;  // the context decides its type
    r.m = consts ? Md::Const : Md::Valor;
    r.t = x.t;
    if (consts && x.cv && y.cv && y.v >= 0 && y.v < 63) {
      r.cv = true;
      if (b->op == Tok::SHR) {
        r.v = x.v >> y.v;
      } else if (x.v >= 0 && (y.v == 0 || x.v <= (INT64_MAX >> y.v))) {
        r.v = x.v << y.v;
      } else {
        r.cv = false;
      }
    }
    if (EhUntyped(x.t) && x.t->bk == BK::UntypedFloat) r.t = a.Basico(BK::UntypedInt);
    return r;
  }
  TipoP t;
  if (EhUntyped(x.t) && EhUntyped(y.t)) {
    t = rankUntyped(x.t->bk) >= rankUntyped(y.t->bk) ? x.t : y.t;
  } else if (EhUntyped(x.t)) {
    t = y.t;
  } else {
    t = x.t;
  }
  r.m = consts ? Md::Const : Md::Valor;
  r.t = t;
  bool cadeia = false;
  if (TipoP ut = Subjacente(t); ut && ut->k == TK::Basico && (ut->bk == BK::String || ut->bk == BK::UntypedString))
    cadeia = true;
  if (cadeia && b->op != Tok::ADD) consts = false;
  if (consts && x.cv && y.cv && (!EhUntyped(t) || t->bk == BK::UntypedInt || t->bk == BK::UntypedRune || cadeia)) {
    r.cv = true;
    switch (b->op) {
      case Tok::ADD: r.cv = !__builtin_add_overflow(x.v, y.v, &r.v); break;
      case Tok::SUB: r.cv = !__builtin_sub_overflow(x.v, y.v, &r.v); break;
      case Tok::MUL: r.cv = !__builtin_mul_overflow(x.v, y.v, &r.v); break;
      case Tok::QUO:
        if (y.v == 0 || (y.v == -1 && x.v == INT64_MIN)) r.cv = false;
        else r.v = x.v / y.v;
        break;
      case Tok::REM:
        if (y.v == 0 || y.v == -1) r.cv = false;
        else r.v = x.v % y.v;
        break;
      case Tok::AND: r.v = x.v & y.v; break;
      case Tok::OR: r.v = x.v | y.v; break;
      case Tok::XOR: r.v = x.v ^ y.v; break;
      case Tok::AND_NOT: r.v = x.v & ~y.v; break;
      default: r.cv = false; break;
    }
  }
  if (b->op == Tok::LAND || b->op == Tok::LOR) r.cv = false;
  return r;
}

}  // namespace zelva::gosimbolos
