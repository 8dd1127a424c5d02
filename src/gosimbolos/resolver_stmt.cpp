// Statements: block scopes in source order (a local is visible from the end of its
// declaration on), short variable declarations that may reuse a name of the same
// scope, type switches with their per-clause variable, ranges and labels.
#include "gosimbolos/resolver_interno.h"

namespace zelva::gosimbolos {

// Walks a function body before any statement is checked and records each label in fn->rotulos, so
// a goto or break naming a label further down still resolves. It descends only into nested
// statement bodies (blocks, if/else, loops, switch and select clauses). Blank labels are skipped.
// fn must already be set, which corpoFuncao does.
void Verificador::coletarRotulos(const std::vector<StmtP>& l) {
  std::function<void(const Stmt*)> visita = [&](const Stmt* s) {
    if (!s) return;
    switch (s->kind) {
      case Kind::LabeledStmt: {
        auto* ls = s->Como<LabeledStmt>();
        if (ls->rotulo && ls->rotulo->nome != "_") {
          Objeto* o = novoObj(GeneroObjeto::Rotulo, ls->rotulo.get());
          // A label is complete when created, so it is marked finished (cor 2) at once.
          o->cor = 2;
          // emplace fails on a repeated name, so only the first label with that name is kept and
          // defined.
          if (fn->rotulos.emplace(o->nome, o).second) def(ls->rotulo.get(), o);
        }
        visita(ls->stmt.get());
        break;
      }
      case Kind::BlockStmt:
        for (auto& x : s->Como<BlockStmt>()->lista) visita(x.get());
        break;
      case Kind::IfStmt: {
        auto* is = s->Como<IfStmt>();
        visita(is->corpo.get());
        visita(is->senao.get());
        break;
      }
      case Kind::ForStmt: visita(s->Como<ForStmt>()->corpo.get()); break;
      case Kind::RangeStmt: visita(s->Como<RangeStmt>()->corpo.get()); break;
      case Kind::SwitchStmt: visita(s->Como<SwitchStmt>()->corpo.get()); break;
      case Kind::TypeSwitchStmt: visita(s->Como<TypeSwitchStmt>()->corpo.get()); break;
      case Kind::SelectStmt: visita(s->Como<SelectStmt>()->corpo.get()); break;
      case Kind::CaseClause:
        for (auto& x : s->Como<CaseClause>()->corpo) visita(x.get());
        break;
      case Kind::CommClause:
        for (auto& x : s->Como<CommClause>()->corpo) visita(x.get());
        break;
      default: break;
    }
  };
  for (auto& s : l) visita(s.get());
}

// Each body gets its own label table and starts from its signature scope. The previous fn and esc
// are restored afterwards, so a body checked while another is in progress leaves the outer state
// intact. Labels are collected first because stmts needs them for forward jumps. The statements go
// straight into escopoFunc, with no extra block scope.
void Verificador::corpoFuncao(const BlockStmt* b, Escopo* escopoFunc) {
  Funcao f;
  Funcao* salvo = fn;
  fn = &f;
  Escopo* escSalvo = esc;
  esc = escopoFunc;
  coletarRotulos(b->lista);
  stmts(b->lista);
  esc = escSalvo;
  fn = salvo;
}

void Verificador::stmts(const std::vector<StmtP>& l) {
  for (auto& s : l) stmt(s.get());
}

void Verificador::declLocal(const GenDecl* g) {
  if (g->tok == Tok::TYPE) {
    for (auto& sp : g->specs) {
      auto* ts = sp->Como<TypeSpec>();
      if (!ts || !ts->nome) continue;
      // A non-alias name gets a fresh named type pointing back at the object; for an alias o->tipo
      // is left to tipoDecl.
      Objeto* o = novoObj(GeneroObjeto::TipoNome, ts->nome.get());
      o->alias = ts->Alias();
      if (!o->alias) {
        Tipo* n = a.NovoTipo(GeneroTipo::Nomeado);
        n->obj = o;
        o->tipo = n;
      }
      // The name is in scope inside its own declaration (recursive types).
      declarar(esc, ts->nome.get(), o);
      // cor is 1 while tipoDecl runs and 2 once it is done, the same marking constDecl gets below.
      o->cor = 1;
      DeclInfo d;
      d.ts = ts;
      tipoDecl(o, d);
      o->cor = 2;
    }
    return;
  }
  if (g->tok == Tok::CONST) {
    // ultimo is the latest spec with a type or values; a spec with only names reuses it through
    // valoresDe. io counts the ValueSpecs seen and is each one's iota, e.g. the third spec of a
    // group gets iota 2.
    const ValueSpec* ultimo = nullptr;
    int io = 0;
    for (auto& sp : g->specs) {
      auto* vs = sp->Como<ValueSpec>();
      if (!vs) continue;
      if (vs->tipo || !vs->valores.empty()) ultimo = vs;
      std::vector<Objeto*> novos;
      for (size_t k = 0; k < vs->nomes.size(); ++k) {
        Objeto* o = novoObj(GeneroObjeto::Const, vs->nomes[k].get());
        DeclInfo d;
        d.vs = vs;
        d.valoresDe = ultimo;
        d.idx = static_cast<int>(k);
        d.iota = io;
        o->cor = 1;
        constDecl(o, d);
        o->cor = 2;
        novos.push_back(o);
      }
      // Names enter the scope only after every name of the spec is evaluated, so a value that
      // mentions one of them resolves to an outer binding.
      for (size_t k = 0; k < novos.size(); ++k) declarar(esc, vs->nomes[k].get(), novos[k]);
      ++io;
    }
    return;
  }
  if (g->tok == Tok::VAR) {
    for (auto& sp : g->specs) {
      auto* vs = sp->Como<ValueSpec>();
      if (!vs) continue;
      // irmaos carries every name of the spec so varSpec can type them together. They are declared
      // after it, so "var x = x" reads the outer x.
      DeclInfo d;
      d.vs = vs;
      for (auto& nm : vs->nomes) {
        Objeto* o = novoObj(GeneroObjeto::Var, nm.get());
        d.irmaos.push_back(o);
      }
      varSpec(d);
      for (size_t k = 0; k < d.irmaos.size(); ++k) declarar(esc, vs->nomes[k].get(), d.irmaos[k]);
    }
  }
}

// Without ":=", the statement only resolves every target except a bare "_", and every value. With
// ":=", the right side is typed first. Each left identifier then either reuses an object found in
// the current scope or becomes a new variable. Types come from equal counts, from one value spread
// over several names (a tuple of matching size, or comma-ok with two names), or from any other
// count, which leaves every type unknown (null).
void Verificador::atribuicao(const AssignStmt* s) {
  if (s->tok != Tok::DEFINE) {
    for (auto& l : s->lhs) {
      if (auto* id = l->Como<Ident>(); id && id->nome == "_") continue;
      expr(l.get());
    }
    usarTodos(s->rhs);
    return;
  }
  // Short variable declaration: evaluate the right side first, then declare.
  std::vector<TipoP> tipos(s->lhs.size(), nullptr);
  if (s->rhs.size() == s->lhs.size()) {
    for (size_t i = 0; i < s->rhs.size(); ++i) {
      Op x = expr(s->rhs[i].get());
      TipoP t = x.t;
      if (x.m == ModoOperando::Nada) t = x.t;  // invalid or unknown
      else if (x.m == ModoOperando::Tipo || x.m == ModoOperando::SemValor || x.m == ModoOperando::Pacote || x.m == ModoOperando::Embutida) t = a.Basico(GeneroBasico::Invalido);
      else if (t && t->k == GeneroTipo::Tupla) t = a.Basico(GeneroBasico::Invalido);
      else if (t && t->k == GeneroTipo::Basico && t->bk == GeneroBasico::UntypedNil) t = a.Basico(GeneroBasico::Invalido);
      tipos[i] = t ? Padrao(a, t) : nullptr;
    }
  } else if (s->rhs.size() == 1) {
    Op x = expr(s->rhs[0].get());
    if (x.m == ModoOperando::Nada && ehInvalidoTipo(x.t)) {
      for (auto& t : tipos) t = x.t;
    } else if (x.t && x.t->k == GeneroTipo::Tupla && x.t->resultados.size() == s->lhs.size()) {
      for (size_t i = 0; i < tipos.size(); ++i) tipos[i] = x.t->resultados[i]->tipo;
    } else if (x.okPar && s->lhs.size() == 2) {
      tipos[0] = x.t ? Padrao(a, x.t) : nullptr;
      tipos[1] = a.Basico(GeneroBasico::Bool);
    }
  } else {
    usarTodos(s->rhs);
  }
  std::vector<std::pair<const Ident*, Objeto*>> novos;
  for (size_t i = 0; i < s->lhs.size(); ++i) {
    auto* id = s->lhs[i]->Como<Ident>();
    if (!id) {
      expr(s->lhs[i].get());
      continue;
    }
    if (id->nome != "_") {
      // A name found by Procurar on esc is recorded as a use and keeps its object; this is how
      // ":=" reuses a name of the same scope. "_" skips the lookup and always gets a fresh object.
      if (Objeto* alt = esc->Procurar(id->nome)) {
        uso(id, alt);
        continue;
      }
    }
    Objeto* o = novoObj(GeneroObjeto::Var, id);
    o->tipo = tipos[i];
    o->cor = 2;
    novos.push_back({id, o});
  }
  // New names enter the scope together, after all lookups, so the reuse test sees only names that
  // existed before this statement.
  for (auto& [id, o] : novos) declarar(esc, id, o);
}

// Every construct that has its own scope opens one with abrir and closes it with fechar. This
// covers blocks, if, for, range, switch, type switch and each of their clauses, and select
// clauses. An init statement's names are therefore visible in the condition and bodies but not
// after the statement.
void Verificador::stmt(const Stmt* s) {
  if (!s) return;
  // Statements nested deeper than 1500 levels are not checked; prof is decremented on this exit
  // too, so it stays balanced.
  if (++prof > 1500) {
    --prof;
    return;
  }
  switch (s->kind) {
    case Kind::DeclStmt: {
      auto* d = s->Como<DeclStmt>();
      if (d->decl) declLocal(d->decl.get());
      break;
    }
    case Kind::LabeledStmt: stmt(s->Como<LabeledStmt>()->stmt.get()); break;
    case Kind::ExprStmt: expr(s->Como<ExprStmt>()->x.get()); break;
    case Kind::SendStmt: {
      auto* ss = s->Como<SendStmt>();
      expr(ss->canal.get());
      expr(ss->valor.get());
      break;
    }
    case Kind::IncDecStmt: expr(s->Como<IncDecStmt>()->x.get()); break;
    case Kind::AssignStmt: atribuicao(s->Como<AssignStmt>()); break;
    case Kind::GoStmt: expr(s->Como<GoStmt>()->call.get()); break;
    case Kind::DeferStmt: expr(s->Como<DeferStmt>()->call.get()); break;
    case Kind::ReturnStmt: usarTodos(s->Como<ReturnStmt>()->resultados); break;
    case Kind::BranchStmt: {
      auto* b = s->Como<BranchStmt>();
      // Only labels recorded by coletarRotulos are linked; an unknown label, or one met with fn
      // null, stays unresolved.
      if (b->rotulo && fn) {
        auto it = fn->rotulos.find(b->rotulo->nome);
        if (it != fn->rotulos.end()) uso(b->rotulo.get(), it->second);
      }
      break;
    }
    case Kind::BlockStmt:
      abrir();
      stmts(s->Como<BlockStmt>()->lista);
      fechar();
      break;
    case Kind::IfStmt: {
      auto* is = s->Como<IfStmt>();
      abrir();
      stmt(is->init.get());
      expr(is->cond.get());
      stmt(is->corpo.get());
      stmt(is->senao.get());
      fechar();
      break;
    }
    case Kind::SwitchStmt: {
      auto* sw = s->Como<SwitchStmt>();
      abrir();
      stmt(sw->init.get());
      expr(sw->tag.get());
      if (sw->corpo)
        for (auto& c : sw->corpo->lista) {
          auto* cc = c->Como<CaseClause>();
          if (!cc) continue;
          usarTodos(cc->lista);
          abrir();
          stmts(cc->corpo);
          fechar();
        }
      fechar();
      break;
    }
    case Kind::TypeSwitchStmt: {
      auto* ts = s->Como<TypeSwitchStmt>();
      abrir();
      stmt(ts->init.get());
      const Ident* lhs = nullptr;
      const Expr* guarda = nullptr;
      // The guard is either "v := x.(type)" or a bare "x.(type)"; only the first name and the
      // first value are read.
      if (ts->assign) {
        if (auto* as = ts->assign->Como<AssignStmt>()) {
          if (!as->lhs.empty()) lhs = as->lhs[0]->Como<Ident>();
          if (!as->rhs.empty()) guarda = as->rhs[0].get();
        } else if (auto* es = ts->assign->Como<ExprStmt>()) {
          guarda = es->x.get();
        }
      }
      Op x;
      // When the guard is not a type assertion, x stays Nada and the check below skips every
      // clause.
      if (auto* ta = guarda ? guarda->Como<TypeAssertExpr>() : nullptr) x = expr(ta->x.get());
      // go/types skips the whole switch when the operand is invalid; we skip it too
      // when we cannot type the operand.
      if (x.m == ModoOperando::Nada || !x.t || x.m == ModoOperando::Tipo || x.m == ModoOperando::SemValor) {
        fechar();
        break;
      }
      if (lhs && lhs->nome == "_") lhs = nullptr;
      if (ts->corpo)
        for (auto& c : ts->corpo->lista) {
          auto* cc = c->Como<CaseClause>();
          if (!cc) continue;
          TipoP unico = nullptr;
          int n = 0;
          bool ehNil = false;
          for (auto& t : cc->lista) {
            ++n;
            // nil is taken as nil only when the name still resolves to an object of kind Nil; a
            // shadowed nil is checked as a type.
            if (auto* id = t->Como<Ident>(); id && id->nome == "nil" && esc->ProcurarCadeia("nil") &&
                                              esc->ProcurarCadeia("nil")->k == GeneroObjeto::Nil) {
              expr(t.get());
              ehNil = true;
              continue;
            }
            unico = tipoExpr(t.get());
          }
          abrir();
          if (lhs) {
            Objeto* o = novoObj(GeneroObjeto::Var, lhs);
            o->cor = 2;
            // The variable takes the listed type only when the clause names exactly one type that
            // is not nil. "case int, string:", "case nil:" and default keep the operand's type. An
            // unresolved single type leaves it unknown.
            if (n == 1 && !ehNil) o->tipo = unico;
            else o->tipo = x.m == ModoOperando::Nada ? x.t : x.t;
            if (n == 1 && !ehNil && !unico) o->tipo = nullptr;
            // Each clause gets its own object, put straight into the clause scope's map rather
            // than through declarar.
            esc->nomes[o->nome] = o;
            o->pai = esc;
          }
          stmts(cc->corpo);
          fechar();
        }
      fechar();
      break;
    }
    case Kind::SelectStmt: {
      auto* ss = s->Como<SelectStmt>();
      if (ss->corpo)
        for (auto& c : ss->corpo->lista) {
          auto* cc = c->Como<CommClause>();
          if (!cc) continue;
          // Each comm clause has its own scope, so the variable of "case v := <-ch:" is visible
          // only in that clause.
          abrir();
          stmt(cc->comm.get());
          stmts(cc->corpo);
          fechar();
        }
      break;
    }
    case Kind::ForStmt: {
      auto* fs = s->Como<ForStmt>();
      abrir();
      stmt(fs->init.get());
      expr(fs->cond.get());
      stmt(fs->post.get());
      stmt(fs->corpo.get());
      fechar();
      break;
    }
    case Kind::RangeStmt: {
      auto* rs = s->Como<RangeStmt>();
      abrir();
      Op x = expr(rs->x.get());
      TipoP kt = nullptr, vt = nullptr;
      // By range operand: a string gives int and the rune type; a slice, an array or a pointer to
      // an array gives int and the element. A map gives key and element, and a channel only its
      // element, as key. Type parameters and other kinds leave both unknown; an invalid operand
      // makes both invalid.
      TipoP u = x.m == ModoOperando::Nada ? nullptr : Subjacente(x.t);
      if (u && x.t->k != GeneroTipo::ParamTipo) {
        switch (u->k) {
          case GeneroTipo::Basico:
            if (u->bk == GeneroBasico::String || u->bk == GeneroBasico::UntypedString) {
              kt = a.Basico(GeneroBasico::Int);
              vt = a.rune_;
            }
            break;
          case GeneroTipo::Fatia:
          case GeneroTipo::Arranjo:
            kt = a.Basico(GeneroBasico::Int);
            vt = u->elem;
            break;
          case GeneroTipo::Ponteiro: {
            TipoP pu = Subjacente(u->elem);
            if (pu && pu->k == GeneroTipo::Arranjo) {
              kt = a.Basico(GeneroBasico::Int);
              vt = pu->elem;
            }
            break;
          }
          case GeneroTipo::Mapa:
            kt = u->chave;
            vt = u->elem;
            break;
          case GeneroTipo::Canal: kt = u->elem; break;
          default: break;
        }
      } else if (ehInvalidoTipo(x.t)) {
        kt = vt = x.t;
      }
      // With ":=", key and value are always new variables and no name is reused. Otherwise they
      // are assignment targets, and each one that is not a bare "_" is resolved.
      if (rs->tok == Tok::DEFINE) {
        std::vector<std::pair<const Ident*, Objeto*>> novos;
        const Expr* lados[2] = {rs->key.get(), rs->value.get()};
        TipoP ts[2] = {kt, vt};
        for (int i = 0; i < 2; ++i) {
          auto* id = lados[i] ? lados[i]->Como<Ident>() : nullptr;
          if (!id) {
            if (lados[i]) expr(lados[i]);
            continue;
          }
          Objeto* o = novoObj(GeneroObjeto::Var, id);
          o->tipo = ts[i];
          o->cor = 2;
          novos.push_back({id, o});
        }
        for (auto& [id, o] : novos) declarar(esc, id, o);
      } else {
        if (rs->key) {
          auto* id = rs->key->Como<Ident>();
          if (!id || id->nome != "_") expr(rs->key.get());
        }
        if (rs->value) {
          auto* id = rs->value->Como<Ident>();
          if (!id || id->nome != "_") expr(rs->value.get());
        }
      }
      stmt(rs->corpo.get());
      fechar();
      break;
    }
    default: break;
  }
  --prof;
}

}  // namespace zelva::gosimbolos
