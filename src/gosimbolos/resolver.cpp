// Package-level checking: objects of the package and file scopes, declarations
// checked on demand (with cycles cut), and type expressions.
#include <algorithm>

#include "gosimbolos/resolver_interno.h"

namespace zelva::gosimbolos {

// Derives a package name from an import path. Trailing slashes are dropped and the last element is
// taken. When that element starts with 'v' and has at most 3 characters, the element before it is
// used instead. Hyphens become underscores. Example: "a/foo-bar/v2" finds "v2" at the end, steps
// back to "foo-bar" and returns "foo_bar".
std::string NomeDoCaminho(std::string_view caminho) {
  std::string p(caminho);
  while (!p.empty() && p.back() == '/') p.pop_back();
  auto corta = p.rfind('/');
  std::string n = corta == std::string::npos ? p : p.substr(corta + 1);
  if (!n.empty() && n[0] == 'v' && n.size() <= 3 && p.find('/') != std::string::npos &&
      corta != std::string::npos) {
    std::string antes = p.substr(0, corta);
    auto c2 = antes.rfind('/');
    n = c2 == std::string::npos ? antes : antes.substr(c2 + 1);
  }
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
}

// Creates a package object marked falso whose name comes from the path alone. coletar uses it for
// the "C" import and for any import the importer does not supply.
PacoteT* PacoteFalso(Arena& arena, const std::string& caminho) {
  PacoteT* p = arena.NovoPacote(caminho, NomeDoCaminho(caminho));
  p->falso = true;
  return p;
}

// Runs one Verificador over the package's files. All results are written into out, including the
// package, its files, definitions, uses and calls.
Verificacao Verificar(Arena& arena, const std::string& caminho,
                      const std::vector<ArquivoFonte>& arquivos, const Importador& importar) {
  Verificacao out;
  Verificador v(arena, out, importar);
  v.Rodar(caminho, arquivos);
  return out;
}

// ---------------------------------------------------------------- helpers

Objeto* Verificador::novoObj(GeneroObjeto k, const Ident* id) {
  Objeto* o = a.NovoObjeto(k, id->nome);
  o->pkg = pkg;
  o->arq = arqs[arqAtual].rel;
  o->linha = id->pos.linha;
  o->col = id->pos.col;
  o->off = id->pos.off;
  return o;
}

// Leaves file and position unset; callers that need them fill them in afterwards.
Objeto* Verificador::novoObjSemPos(GeneroObjeto k, std::string nome) {
  Objeto* o = a.NovoObjeto(k, std::move(nome));
  o->pkg = pkg;
  return o;
}

// Each identifier is recorded as a definition at most once, so evaluating a spec again does not
// add duplicates. Null arguments are ignored.
void Verificador::def(const Ident* id, Objeto* o) {
  if (!id || !o || !definidos.insert(id).second) return;
  out.defs.push_back({id, o, arqAtual});
}

// As with def, the first object recorded for an identifier wins, and later ones are dropped.
void Verificador::uso(const Ident* id, Objeto* o) {
  if (!id || !o || !usados.insert(id).second) return;
  out.usos.push_back({id, o, arqAtual});
}

// "_" never enters a scope but is still recorded as a definition. If the name already exists in e,
// the call returns false and the new object is neither given a parent nor recorded.
bool Verificador::declarar(Escopo* e, const Ident* id, Objeto* o) {
  if (o->nome != "_") {
    auto [it, novo] = e->nomes.emplace(o->nome, o);
    if (!novo) return false;
    o->pai = e;
  }
  def(id, o);
  return true;
}

// The byte length of a string literal's value.
bool TamanhoString(const std::string& lit, int64_t& n) {
  n = 0;
  if (lit.size() < 2) return false;
  if (lit[0] == '`') {
    for (size_t i = 1; i + 1 < lit.size(); ++i)
      if (lit[i] != '\r') ++n;
    return true;
  }
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    if (lit[i] != '\\') {
      ++n;
      continue;
    }
    char c = lit[++i];
    // Consumes up to k hex digits after the escape letter. It stops early at the closing quote.
    auto hex = [&](int k) {
      uint32_t v = 0;
      for (int j = 0; j < k && i + 1 < lit.size(); ++j) {
        char h = lit[++i];
        v = v * 16 + (h >= '0' && h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      return v;
    };
    if (c == 'x') {
      hex(2);
      ++n;
    } else if (c >= '0' && c <= '7') {
      // The first octal digit is c itself, so this skips the other two digits of \ooo.
      i += 2;
      ++n;
    } else if (c == 'u' || c == 'U') {
      uint32_t cp = hex(c == 'u' ? 4 : 8);
      n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    } else {
      ++n;
    }
  }
  return true;
}

// Computes the integer value of a rune or integer literal. The result is false for any other
// token, an escape it does not read, or a value above INT64_MAX.
bool ValorLiteral(const BasicLit* l, int64_t& v) {
  if (l->tipo == Tok::CHAR) {
    const std::string& s = l->valor;
    if (s.size() == 3) {
      v = static_cast<unsigned char>(s[1]);
      return true;
    }
    if (s.size() >= 4 && s[1] != '\\') {
      // One UTF-8 encoded code point.
      unsigned char c = s[1];
      // The lead byte gives the UTF-8 length. Example: 'é' is C3 A9, so n is 2, and the result is
      // (0x03 << 6) | 0x29 = 233.
      int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (n == 0 || s.size() != static_cast<size_t>(n) + 2) return false;
      uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
      for (int k = 2; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
      v = cp;
      return true;
    }
    if (s.size() >= 5 && s[1] == '\\') {
      char e = s[2];
      int base = e == 'x' || e == 'u' || e == 'U' ? 16 : (e >= '0' && e <= '7') ? 8 : 0;
      if (!base) return false;
      size_t ini = base == 8 ? 2 : 3;
      int64_t acc = 0;
      for (size_t i = ini; i + 1 < s.size(); ++i) {
        char h = s[i];
        int d = h >= '0' && h <= '9' ? h - '0' : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : 99;
        if (d >= base) return false;
        acc = acc * base + d;
      }
      v = acc;
      return true;
    }
    if (s.size() == 4 && s[1] == '\\') {
      switch (s[2]) {
        case 'n': v = '\n'; return true;
        case 't': v = '\t'; return true;
        case 'r': v = '\r'; return true;
        case '0': v = 0; return true;
        case '\\': v = '\\'; return true;
        case '\'': v = '\''; return true;
        case 'a': v = 7; return true;
        case 'b': v = 8; return true;
        case 'f': v = 12; return true;
        case 'v': v = 11; return true;
      }
    }
    return false;
  }
  if (l->tipo != Tok::INT) return false;
  std::string s;
  for (char c : l->valor)
    if (c != '_') s += c;
  int base = 10;
  size_t i = 0;
  // Handles the 0x, 0b and 0o prefixes, and the old form with a leading 0 and no letter, which is
  // octal. So "017" gives 15, and "08" fails because 8 is not an octal digit. A lone "0" stays
  // decimal.
  if (s.size() > 1 && s[0] == '0') {
    char b = s[1];
    if (b == 'x' || b == 'X') base = 16, i = 2;
    else if (b == 'b' || b == 'B') base = 2, i = 2;
    else if (b == 'o' || b == 'O') base = 8, i = 2;
    else base = 8, i = 1;
  }
  unsigned __int128 acc = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= base) return false;
    acc = acc * base + d;
    // The 128-bit accumulator cannot wrap before this check, so 9223372036854775808 fails here
    // instead of turning negative.
    if (acc > static_cast<unsigned __int128>(INT64_MAX)) return false;
  }
  v = static_cast<int64_t>(acc);
  return true;
}

// ---------------------------------------------------------------- collection

void Verificador::Rodar(const std::string& caminho, const std::vector<ArquivoFonte>& arquivos) {
  std::string nome;
  for (auto& f : arquivos) {
    if (!f.ast || !f.ast->pacote) continue;
    // The first file that has a package clause fixes the package name. Files with another clause
    // are left out, for example "package outro" beside "package d".
    if (nome.empty()) nome = f.ast->pacote->nome;
    if (f.ast->pacote->nome != nome) continue;
    arqs.push_back({f.ast, f.rel, nullptr});
    out.arquivos.push_back(f.ast);
  }
  pkg = a.NovoPacote(caminho, nome);
  out.pkg = pkg;
  // The reservations are sized from the total identifier count, so the sets and vectors seldom
  // grow during checking.
  size_t idents = 0;
  for (auto& f : arqs) idents += f.ast->idents.size();
  definidos.reserve(idents / 3);
  usados.reserve(idents);
  out.usos.reserve(idents);
  out.chamadas.reserve(idents / 4);
  coletar();
  // Types first, as go/types does, then every other package-level object.
  std::vector<Objeto*>& todos = pacoteObjs;
  for (auto* o : todos)
    if (o->k == GeneroObjeto::TipoNome) objDecl(o);
  for (auto* o : todos) objDecl(o);
  // Methods and init functions are in no scope; bodies come last, once every
  // package-level object is known.
  for (auto& f : funcs) objDecl(f.obj);
  for (auto& f : funcs) {
    // escopo is set only by funcDecl, so a function whose declaration never completed gets no body
    // check.
    if (!f.fd->corpo || !f.escopo) continue;
    arqAtual = f.arq;
    Escopo* salvo = esc;
    esc = f.escopo;
    corpoFuncao(f.fd->corpo.get(), f.escopo);
    esc = salvo;
  }
}

// Creates a file scope under the package scope for each file. It then creates objects for imports,
// consts, vars, types and functions before anything is checked, so forward references across files
// resolve.
void Verificador::coletar() {
  for (size_t i = 0; i < arqs.size(); ++i) {
    arqAtual = static_cast<int>(i);
    Arq& f = arqs[i];
    f.escopo = a.NovoEscopo(pkg->escopo);
    for (auto& dp : f.ast->decls) {
      if (auto* g = dp->Como<GenDecl>()) {
        if (g->tok == Tok::IMPORT) {
          for (auto& sp : g->specs) {
            auto* is = sp->Como<ImportSpec>();
            if (!is) continue;
            // "C" always gets a package marked falso, as does any import path the importer returns
            // null for.
            PacoteT* imp_ = is->caminho == "C" ? PacoteFalso(a, "C") : imp(is->caminho);
            if (!imp_) imp_ = PacoteFalso(a, is->caminho);
            std::string nome = is->nome ? is->nome->nome : imp_->nome;
            Objeto* o = a.NovoObjeto(GeneroObjeto::NomePacote, nome);
            o->pkg = pkg;
            o->arq = f.rel;
            // The object's position is the alias if present, else the path literal, else the spec.
            Pos p = is->nome ? is->nome->pos : (is->path ? is->path->pos : is->pos);
            o->linha = p.linha;
            o->col = p.col;
            o->off = p.off;
            o->importado = imp_;
            // Marked done, because an import has no DeclInfo for objDecl to check.
            o->cor = 2;
            if (is->nome) def(is->nome.get(), o);
            // A dot import copies the exported names into the file scope without replacing
            // existing names, and creates no package-name entry.
            if (nome == ".") {
              for (auto& [n, x] : imp_->escopo->nomes)
                if (x->Exportado()) f.escopo->nomes.emplace(n, x);
            } else if (nome != "_") {
              // If two imports share a name, the first one stays in scope, and the later object
              // keeps a null parent.
              auto [it, novo] = f.escopo->nomes.emplace(nome, o);
              if (novo) o->pai = f.escopo;
            }
          }
        } else if (g->tok == Tok::CONST) {
          const ValueSpec* ultimo = nullptr;
          int io = 0;
          for (auto& sp : g->specs) {
            auto* vs = sp->Como<ValueSpec>();
            if (!vs) continue;
            // ultimo is the last spec that has a type or values, so a spec with only names reuses
            // it. In const ( A = iota * 2; B ), B evaluates A's expression with iota 1 and gets 2.
            if (vs->tipo || !vs->valores.empty()) ultimo = vs;
            for (size_t k = 0; k < vs->nomes.size(); ++k) {
              Objeto* o = novoObj(GeneroObjeto::Const, vs->nomes[k].get());
              decls.push_back(DeclInfo{});
              DeclInfo& d = decls.back();
              d.arq = arqAtual;
              d.vs = vs;
              d.valoresDe = ultimo;
              d.idx = static_cast<int>(k);
              d.iota = io;
              o->decl = &d;
              declarar(pkg->escopo, vs->nomes[k].get(), o);
              pacoteObjs.push_back(o);
            }
            // io counts specs in the group, not names, so every name of one spec shares its iota.
            ++io;
          }
        } else if (g->tok == Tok::VAR) {
          for (auto& sp : g->specs) {
            auto* vs = sp->Como<ValueSpec>();
            if (!vs) continue;
            // One DeclInfo is shared by all names of a var spec (irmaos), so var a, b = f() is
            // checked once for both.
            decls.push_back(DeclInfo{});
            DeclInfo& d = decls.back();
            d.arq = arqAtual;
            d.vs = vs;
            for (size_t k = 0; k < vs->nomes.size(); ++k) {
              Objeto* o = novoObj(GeneroObjeto::Var, vs->nomes[k].get());
              o->decl = &d;
              d.irmaos.push_back(o);
              declarar(pkg->escopo, vs->nomes[k].get(), o);
              pacoteObjs.push_back(o);
            }
          }
        } else if (g->tok == Tok::TYPE) {
          for (auto& sp : g->specs) {
            auto* ts = sp->Como<TypeSpec>();
            if (!ts || !ts->nome) continue;
            Objeto* o = novoObj(GeneroObjeto::TipoNome, ts->nome.get());
            decls.push_back(DeclInfo{});
            DeclInfo& d = decls.back();
            d.arq = arqAtual;
            d.ts = ts;
            o->decl = &d;
            o->alias = ts->Alias();
            // A non-alias type gets its empty named type at once, so references to it, including
            // recursive ones, can point at it before its underlying type is filled in.
            if (!o->alias) {
              Tipo* n = a.NovoTipo(GeneroTipo::Nomeado);
              n->obj = o;
              o->tipo = n;
            }
            declarar(pkg->escopo, ts->nome.get(), o);
            pacoteObjs.push_back(o);
          }
        }
      } else if (auto* fd = dp->Como<FuncDecl>()) {
        if (!fd->nome) continue;
        Objeto* o = novoObj(GeneroObjeto::Func, fd->nome.get());
        decls.push_back(DeclInfo{});
        DeclInfo& d = decls.back();
        d.arq = arqAtual;
        d.fd = fd;
        d.idx = static_cast<int>(funcs.size());
        o->decl = &d;
        funcs.push_back({fd, o, arqAtual, nullptr});
        // Methods and init are recorded as definitions but are not entered in the package scope.
        // init gets a parent without a name entry, so several init functions never clash.
        if (fd->recv) {
          def(fd->nome.get(), o);
        } else if (fd->nome->nome == "init") {
          o->pai = pkg->escopo;
          def(fd->nome.get(), o);
        } else {
          declarar(pkg->escopo, fd->nome.get(), o);
        }
      }
    }
  }
  // Methods join their base types once every type name is known.
  for (auto& f : funcs) {
    // The base type is found by stripping parentheses, stars and type arguments from the receiver.
    // The method joins it only if it is a non-alias named type of this package. If two methods
    // share a name, the first one is kept.
    if (!f.fd->recv || f.fd->recv->lista.empty() || f.obj->nome == "_") continue;
    const Expr* t = f.fd->recv->lista[0]->tipo.get();
    while (t) {
      if (auto* p = t->Como<ParenExpr>()) t = p->x.get();
      else if (auto* st = t->Como<StarExpr>()) t = st->x.get();
      else break;
    }
    if (t) {
      if (auto* ix = t->Como<IndexExpr>()) t = ix->x.get();
      else if (auto* il = t->Como<IndexListExpr>()) t = il->x.get();
    }
    auto* id = t ? t->Como<Ident>() : nullptr;
    if (!id) continue;
    Objeto* tn = pkg->escopo->Procurar(id->nome);
    if (!tn || tn->k != GeneroObjeto::TipoNome || tn->alias || !tn->tipo || tn->tipo->k != GeneroTipo::Nomeado) continue;
    auto& ms = tn->tipo->x().metodosNom;
    bool dup = false;
    for (auto* m : ms)
      if (m->nome == f.obj->nome) dup = true;
    if (!dup) ms.push_back(f.obj);
  }
}

// ---------------------------------------------------------------- declarations

void Verificador::objDecl(Objeto* o) {
  // cor is 0 for unchecked, 1 for in progress and 2 for done. An object reached again while it is
  // in progress is a cycle, and returns without being checked. If the depth passes 400 the call
  // returns with cor still 0, so a later call can try again.
  if (!o || o->cor != 0 || !o->decl) return;
  if (++prof > 400) {
    --prof;
    return;
  }
  o->cor = 1;
  DeclInfo& d = *o->decl;
  // Declarations are checked on demand from inside other declarations or bodies. The caller's
  // file, scope, iota and function are therefore saved, and the declaration is checked in its own
  // file scope. Example: checking var A = B in a.go enters B's declaration with b.go's file scope.
  int arqSalvo = arqAtual;
  Escopo* escSalvo = esc;
  int iotaSalvo = iota;
  Funcao* fnSalvo = fn;
  arqAtual = d.arq;
  esc = arqs[d.arq].escopo;
  iota = -1;
  fn = nullptr;
  switch (o->k) {
    case GeneroObjeto::TipoNome: tipoDecl(o, d); break;
    case GeneroObjeto::Const: constDecl(o, d); break;
    case GeneroObjeto::Var: varSpec(d); break;
    case GeneroObjeto::Func: funcDecl(o, d); break;
    default: break;
  }
  arqAtual = arqSalvo;
  esc = escSalvo;
  iota = iotaSalvo;
  fn = fnSalvo;
  o->cor = 2;
  --prof;
}

void Verificador::tipoDecl(Objeto* o, DeclInfo& d) {
  const TypeSpec* ts = d.ts;
  // An alias takes the right-hand type as it is.
  if (o->alias) {
    o->tipo = ts->tipo ? tipoExpr(ts->tipo.get()) : nullptr;
    return;
  }
  Tipo* n = const_cast<Tipo*>(o->tipo);
  if (ts->tipoParams && !ts->tipoParams->lista.empty()) {
    // The type parameters get their own scope for the right-hand side, which is closed after it.
    abrir();
    n->x().tparamsNom = declararTParams(ts->tipoParams.get(), esc);
  }
  // n is passed so that an interface literal on the right uses it as its methods' receiver type
  // and can detect self-embedding.
  TipoP rhs = ts->tipo ? tipoExpr(ts->tipo.get(), n) : nullptr;
  if (rhs && rhs->k == GeneroTipo::Nomeado) {
    // type T U: the underlying type of U; an unresolved U (a cycle) stays unknown.
    TipoP u = Subjacente(rhs);
    // Subjacente of a named type whose declaration is still in progress, as in type T1 T2; type T2
    // T1, leaves the underlying type unknown.
    n->subjacente = u;
  } else if (rhs && rhs->k == GeneroTipo::ParamTipo) {
    // A type parameter on the right-hand side makes the underlying type invalid.
    n->subjacente = a.Basico(GeneroBasico::Invalido);
  } else {
    n->subjacente = rhs;
  }
  if (ts->tipoParams && !ts->tipoParams->lista.empty()) fechar();
  // Methods are checked with their type, as go/types does, so that lookups see their
  // receivers.
  for (size_t i = 0; i < n->x().metodosNom.size(); ++i) objDecl(n->x().metodosNom[i]);
}

// Integer constant folding is enough for array lengths and iota; other constants keep
// only their type.
void Verificador::constDecl(Objeto* o, DeclInfo& d) {
  const ValueSpec* src = d.valoresDe;
  // iota is the spec's index in its group, and it is reset to -1 when the declaration finishes.
  iota = d.iota;
  TipoP t = nullptr;
  bool tipado = false;
  if (src && src->tipo) {
    t = tipoExpr(src->tipo.get());
    tipado = true;
  }
  Op v;
  bool temValor = src && d.idx < static_cast<int>(src->valores.size());
  // An inherited spec evaluates the earlier spec's expressions again with its own iota;
  // their identifiers are recorded once.
  if (temValor) v = expr(src->valores[d.idx].get(), t);
  // The type comes from the first rule that applies. A declared type wins. A missing value gives
  // invalid. A constant operand gives its own type. An unknown result gives null. Anything else
  // gives invalid.
  if (tipado) o->tipo = t;
  else if (!temValor) o->tipo = a.Basico(GeneroBasico::Invalido);
  else if (v.m == ModoOperando::Const) o->tipo = v.t;
  else if (v.m == ModoOperando::Nada && !v.t) o->tipo = nullptr;
  else o->tipo = a.Basico(GeneroBasico::Invalido);
  if (v.m == ModoOperando::Const && v.valorConhecido) {
    o->valorConhecido = true;
    o->valor = v.v;
  }
  iota = -1;
}

void Verificador::varSpec(DeclInfo& d) {
  // feito makes the first sibling checked do the whole spec. All siblings are marked in progress
  // together, so a reference back to any of them counts as a cycle.
  if (d.feito) return;
  d.feito = true;
  for (auto* o : d.irmaos) o->cor = 1;
  const ValueSpec* vs = d.vs;
  TipoP t = vs->tipo ? tipoExpr(vs->tipo.get()) : nullptr;
  size_t n = d.irmaos.size();
  if (vs->tipo) {
    for (auto* o : d.irmaos) o->tipo = t;
    for (auto& v : vs->valores) expr(v.get(), t);
  } else if (vs->valores.size() == n) {
    for (size_t i = 0; i < n; ++i) {
      Op x = expr(vs->valores[i].get());
      TipoP xt = x.t;
      if (x.m == ModoOperando::Tipo || x.m == ModoOperando::SemValor || x.m == ModoOperando::Embutida || x.m == ModoOperando::Pacote) xt = a.Basico(GeneroBasico::Invalido);
      else if (xt && xt->k == GeneroTipo::Tupla) xt = a.Basico(GeneroBasico::Invalido);
      else if (xt && xt->k == GeneroTipo::Basico && xt->bk == GeneroBasico::UntypedNil) xt = a.Basico(GeneroBasico::Invalido);
      d.irmaos[i]->tipo = xt ? Padrao(a, xt) : nullptr;
    }
  } else if (vs->valores.size() == 1) {
    Op x = expr(vs->valores[0].get());
    if (x.m == ModoOperando::Nada && ehInvalidoTipo(x.t)) {
      for (auto* o : d.irmaos) o->tipo = x.t;
    } else if (x.t && x.t->k == GeneroTipo::Tupla && x.t->resultados.size() == n) {
      for (size_t i = 0; i < n; ++i) d.irmaos[i]->tipo = x.t->resultados[i]->tipo;
    } else if (x.okPar && n == 2) {
      d.irmaos[0]->tipo = x.t ? Padrao(a, x.t) : nullptr;
      d.irmaos[1]->tipo = a.Basico(GeneroBasico::Bool);
    } else if (x.m != ModoOperando::Nada || x.t) {
      for (auto* o : d.irmaos) o->tipo = a.Basico(GeneroBasico::Invalido);
    }
  } else {
    // The counts do not match, but the values are still walked so that their uses are recorded.
    usarTodos(vs->valores);
    for (auto* o : d.irmaos) o->tipo = a.Basico(GeneroBasico::Invalido);
  }
  for (auto* o : d.irmaos) o->cor = 2;
}

void Verificador::funcDecl(Objeto* o, DeclInfo& d) {
  const FuncDecl* fd = d.fd;
  // The function's scope is a child of its file scope. It is stored in funcs so that Rodar checks
  // the body in the scope that holds the parameters.
  Escopo* fe = a.NovoEscopo(esc);
  fe->funcao = true;
  Escopo* salvo = esc;
  esc = fe;
  o->tipo = assinatura(fd->tipo.get(), fd->recv.get(), fe, o);
  esc = salvo;
  funcs[d.idx].escopo = fe;
}

// ---------------------------------------------------------------- type expressions

std::vector<TipoP> Verificador::declararTParams(const FieldList* fl, Escopo* e) {
  std::vector<TipoP> r;
  std::vector<std::pair<Tipo*, const Expr*>> pend;
  int i = 0;
  for (auto& f : fl->lista) {
    for (auto& nm : f->nomes) {
      Objeto* o = novoObj(GeneroObjeto::TipoNome, nm.get());
      o->cor = 2;
      Tipo* tp = a.NovoTipo(GeneroTipo::ParamTipo);
      tp->obj = o;
      tp->x().indice = i++;
      o->tipo = tp;
      declarar(e, nm.get(), o);
      r.push_back(tp);
      pend.push_back({tp, f->tipo.get()});
    }
  }
  // Bounds may name any of the parameters.
  const Expr* ultimo = nullptr;
  TipoP ultimoT = nullptr;
  for (auto& [tp, ex] : pend) {
    if (ex != ultimo) {
      ultimoT = ex ? restricao(ex) : nullptr;
      ultimo = ex;
    }
    tp->x().restricao = ultimoT;
  }
  return r;
}

// A constraint: an interface, or a bare type or union made into an implicit interface.
TipoP Verificador::restricao(const Expr* e) {
  TipoP t = tipoExpr(e);
  if (!t) return nullptr;
  if (t->k == GeneroTipo::Uniao || (t->k != GeneroTipo::Nomeado && t->k != GeneroTipo::Interface) ||
      (t->k == GeneroTipo::Nomeado && !EhInterface(t))) {
    if (t->k == GeneroTipo::Nomeado && !Subjacente(t)) return nullptr;
    Tipo* i = a.NovoTipo(GeneroTipo::Interface);
    i->x().implicita = true;
    i->x().embutidos.push_back(t);
    return i;
  }
  return t;
}

// Turns a parameter or result list into objects. When declaring into a scope, a list whose last
// field is named and whose unnamed fields are all bare identifiers is read as names. For example,
// fields (a) (b int) give a and b, both int. Only an ellipsis in the last field makes the list
// variadic. Unnamed entries become objects with empty names, placed at their field.
void Verificador::campos(const FieldList* fl, std::vector<Objeto*>& res, bool& variadica, GeneroObjeto k, Escopo* em) {
  if (!fl) return;
  // Go does not mix named and unnamed parameters in one list, so a list that seems to
  // (bare identifiers before a named group) is a list of names sharing the type of
  // the group that follows them.
  bool algumNome = false, forma = !fl->lista.empty() && !fl->lista.back()->nomes.empty(), solto = false;
  for (auto& f : fl->lista) {
    if (!f->nomes.empty()) {
      algumNome = true;
    } else {
      solto = true;
      if (!f->tipo || !f->tipo->Como<Ident>()) forma = false;
    }
  }
  if (algumNome && solto && forma && em) {
    std::vector<const Ident*> soltos;
    for (size_t fi = 0; fi < fl->lista.size(); ++fi) {
      auto& f = fl->lista[fi];
      if (f->nomes.empty()) {
        soltos.push_back(f->tipo->Como<Ident>());
        continue;
      }
      const Expr* te = f->tipo.get();
      TipoP t = nullptr;
      if (auto* el = te ? te->Como<Ellipsis>() : nullptr) {
        TipoP e = el->elt ? tipoExpr(el->elt.get()) : nullptr;
        t = e ? a.Fatia(e) : nullptr;
        if (fi + 1 == fl->lista.size()) variadica = true;
      } else if (te) {
        t = tipoExpr(te);
      }
      for (const Ident* id : soltos) {
        Objeto* o = novoObj(k, id);
        o->tipo = t;
        o->cor = 2;
        res.push_back(o);
        // Named entries are only queued here. assinatura declares them once the whole signature
        // has been read.
        pendentes.push_back({id, o});
      }
      soltos.clear();
      for (auto& nm : f->nomes) {
        Objeto* o = novoObj(k, nm.get());
        o->tipo = t;
        o->cor = 2;
        res.push_back(o);
        pendentes.push_back({nm.get(), o});
      }
    }
    return;
  }
  for (size_t fi = 0; fi < fl->lista.size(); ++fi) {
    auto& f = fl->lista[fi];
    const Expr* te = f->tipo.get();
    TipoP t = nullptr;
    if (auto* el = te ? te->Como<Ellipsis>() : nullptr) {
      TipoP e = el->elt ? tipoExpr(el->elt.get()) : nullptr;
      t = e ? a.Fatia(e) : nullptr;
      if (fi + 1 == fl->lista.size()) variadica = true;
    } else if (te) {
      t = tipoExpr(te);
    }
    if (f->nomes.empty()) {
      Objeto* o = novoObjSemPos(k, "");
      o->tipo = t;
      o->arq = arqs[arqAtual].rel;
      o->linha = f->pos.linha;
      o->col = f->pos.col;
      o->off = f->pos.off;
      res.push_back(o);
      continue;
    }
    for (auto& nm : f->nomes) {
      Objeto* o = novoObj(k, nm.get());
      o->tipo = t;
      o->cor = 2;
      res.push_back(o);
      // Parameters are visible from the end of the signature on: a parameter named
      // like a package does not hide it from the other parameters' types.
      if (em) pendentes.push_back({nm.get(), o});
    }
  }
}

// Builds a function type: the receiver, then type parameters, parameters and results. Names are
// declared only after every type in the signature is resolved. So in func f(strings []string, b
// strings.Builder), the second "strings" still finds the package.
TipoP Verificador::assinatura(const FuncType* ft, const FieldList* recv, Escopo* fe, Objeto* metodoDe) {
  (void)metodoDe;
  Tipo* sig = a.NovoTipo(GeneroTipo::Func);
  if (!ft) return sig;
  std::pair<const Ident*, Objeto*> recvPend{nullptr, nullptr};
  // Receiver: its type parameters stand for the base type's own.
  if (recv && !recv->lista.empty()) {
    auto& rf = recv->lista[0];
    const Expr* te = rf->tipo.get();
    bool ptr = false;
    while (te) {
      if (auto* p = te->Como<ParenExpr>()) te = p->x.get();
      else if (auto* st = te->Como<StarExpr>()) {
        // Only one star is stripped. A second star leaves a star expression, so no base type is
        // found and the receiver type stays null.
        if (ptr) break;
        ptr = true;
        te = st->x.get();
      } else break;
    }
    TipoP base = nullptr;
    std::vector<const Ident*> rparams;
    const Expr* nomeE = te;
    if (te) {
      if (auto* ix = te->Como<IndexExpr>()) {
        nomeE = ix->x.get();
        if (auto* id = ix->index ? ix->index->Como<Ident>() : nullptr) rparams.push_back(id);
      } else if (auto* il = te->Como<IndexListExpr>()) {
        nomeE = il->x.get();
        for (auto& x : il->indices)
          if (auto* id = x->Como<Ident>()) rparams.push_back(id);
      }
    }
    if (nomeE) {
      if (auto* id = nomeE->Como<Ident>()) {
        // Records a use of the base type name. An unknown name makes the receiver type invalid
        // instead of unknown.
        Objeto* tn = esc->ProcurarCadeia(id->nome);
        if (tn) uso(id, tn);
        if (tn && tn->k == GeneroObjeto::TipoNome) {
          objDecl(tn);
          base = tn->tipo;
        } else if (!tn) {
          base = a.Basico(GeneroBasico::Invalido);
        }
      }
    }
    if (base && base->k == GeneroTipo::Nomeado && !rparams.empty()) {
      auto& tps = base->x().tparamsNom;
      // Receiver type parameters are bound by position to the base type's own parameters. Any
      // extra parameters get a null type.
      for (size_t i = 0; i < rparams.size(); ++i) {
        Objeto* o = novoObj(GeneroObjeto::TipoNome, rparams[i]);
        o->cor = 2;
        o->tipo = i < tps.size() ? tps[i] : nullptr;
        declarar(fe, rparams[i], o);
      }
    }
    TipoP rt = base ? (ptr ? a.Ponteiro(base) : base) : nullptr;
    Objeto* rv;
    if (!rf->nomes.empty()) {
      rv = novoObj(GeneroObjeto::Var, rf->nomes[0].get());
      rv->tipo = rt;
      rv->cor = 2;
      recvPend = {rf->nomes[0].get(), rv};
    } else {
      rv = novoObjSemPos(GeneroObjeto::Var, "");
      rv->tipo = rt;
    }
    sig->recv = rv;
  }
  if (ft->tipoParams && !ft->tipoParams->lista.empty()) sig->tparams = declararTParams(ft->tipoParams.get(), fe);
  // Signatures nest when a parameter has a function type. The pending names are set aside so that
  // each signature declares only its own names, in its own scope.
  auto salvos = std::move(pendentes);
  pendentes.clear();
  campos(ft->params.get(), sig->params, sig->variadica, GeneroObjeto::Var, fe);
  bool v2 = false;
  campos(ft->resultados.get(), sig->resultados, v2, GeneroObjeto::Var, fe);
  // The receiver is declared before the parameters, so a parameter with the same name loses and is
  // not recorded as a definition.
  if (recvPend.first) declarar(fe, recvPend.first, recvPend.second);
  for (auto& [id, o] : pendentes) declarar(fe, id, o);
  pendentes = std::move(salvos);
  return sig;
}

TipoP Verificador::tipoStruct(const StructType* st) {
  Tipo* t = a.NovoTipo(GeneroTipo::Struct);
  if (!st->campos) return t;
  for (auto& f : st->campos->lista) {
    TipoP ft = f->tipo ? tipoExpr(f->tipo.get()) : nullptr;
    std::string tag;
    // A raw tag keeps every byte except carriage returns. An interpreted tag turns \n and \t into
    // control characters and any other escape into the escaped character, so \" becomes ".
    if (f->tag) {
      // The tag as its literal says: raw strings as written, interpreted ones unquoted.
      const std::string& v = f->tag->valor;
      if (v.size() >= 2 && v[0] == '`') {
        for (size_t i = 1; i + 1 < v.size(); ++i)
          if (v[i] != '\r') tag += v[i];
      } else if (v.size() >= 2) {
        for (size_t i = 1; i + 1 < v.size(); ++i) {
          if (v[i] == '\\' && i + 2 < v.size()) {
            char c = v[++i];
            tag += c == 'n' ? '\n' : c == 't' ? '\t' : c;
          } else {
            tag += v[i];
          }
        }
      }
    }
    // An embedded field is named by its type name after stripping one star and any type arguments.
    // For example, *p.T[int] gives a field named T, placed at the star.
    if (f->nomes.empty()) {
      // Embedded: named after its type name (pointers and type arguments looked through).
      const Expr* te = f->tipo.get();
      if (auto* s = te ? te->Como<StarExpr>() : nullptr) te = s->x.get();
      if (auto* ix = te ? te->Como<IndexExpr>() : nullptr) te = ix->x.get();
      if (auto* il = te ? te->Como<IndexListExpr>() : nullptr) te = il->x.get();
      const Ident* nm = nullptr;
      if (auto* id = te ? te->Como<Ident>() : nullptr) nm = id;
      else if (auto* se = te ? te->Como<SelectorExpr>() : nullptr) nm = se->sel.get();
      if (!nm) continue;
      Objeto* o = novoObj(GeneroObjeto::Var, nm);
      // go/types places an embedded field at the start of its type (the "*" included).
      o->linha = f->tipo->pos.linha;
      o->col = f->tipo->pos.col;
      o->off = f->tipo->pos.off;
      o->campo = o->embutido = true;
      o->tipo = ft;
      o->cor = 2;
      def(nm, o);
      // tags is kept parallel to campos, so the same index gives a field's tag.
      t->x().campos.push_back(o);
      t->x().tags.push_back(tag);
      continue;
    }
    for (auto& nm : f->nomes) {
      Objeto* o = novoObj(GeneroObjeto::Var, nm.get());
      o->campo = true;
      o->tipo = ft;
      o->cor = 2;
      def(nm.get(), o);
      t->x().campos.push_back(o);
      t->x().tags.push_back(tag);
    }
  }
  return t;
}

TipoP Verificador::tipoInterface(const InterfaceType* it, Tipo* defn) {
  Tipo* t = a.NovoTipo(GeneroTipo::Interface);
  if (!it->metodos) return t;
  // The methods' receiver is the named type being defined when there is one, else the interface
  // literal itself.
  TipoP recvT = defn ? static_cast<TipoP>(defn) : t;
  for (auto& f : it->metodos->lista) {
    if (f->nomes.empty()) {
      TipoP e = f->tipo ? tipoExpr(f->tipo.get()) : nullptr;
      // An interface that embeds itself is an invalid recursive type.
      if (defn && e == defn) return a.Basico(GeneroBasico::Invalido);
      t->x().embutidos.push_back(e ? e : a.Basico(GeneroBasico::Invalido));
      // An embedding that cannot be resolved is kept as invalid, and msEstado 2 marks the method
      // set as unknown.
      if (!e) t->x().msEstado = 2;  // unknown: no method set
      continue;
    }
    auto* ftp = f->tipo ? f->tipo->Como<FuncType>() : nullptr;
    for (auto& nm : f->nomes) {
      Objeto* m = novoObj(GeneroObjeto::Func, nm.get());
      m->cor = 2;
      Escopo* fe = a.NovoEscopo(esc);
      Escopo* salvo = esc;
      esc = fe;
      Tipo* sig = const_cast<Tipo*>(assinatura(ftp, nullptr, fe));
      esc = salvo;
      Objeto* rv = novoObjSemPos(GeneroObjeto::Var, "");
      rv->tipo = recvT;
      sig->recv = rv;
      m->tipo = sig;
      def(nm.get(), m);
      t->x().metodos.push_back(m);
    }
  }
  // go/types keeps an interface's own methods sorted by their ids (the name, after the
  // package path for unexported ones), and prints them so.
  auto id = [](const Objeto* m) {
    if (m->Exportado()) return m->nome;
    std::string p = m->pkg && !m->pkg->caminho.empty() ? m->pkg->caminho : "_";
    return p + "." + m->nome;
  };
  // Example: in package io, exported Read and unexported close get the ids "Read" and "io.close",
  // and "Read" sorts first because uppercase letters precede lowercase in byte order.
  std::stable_sort(t->x().metodos.begin(), t->x().metodos.end(), [&](const Objeto* x, const Objeto* y) { return id(x) < id(y); });
  return t;
}

// Returns null when the type is unknown, and the invalid basic type when it is known to be
// invalid. The depth limit also returns null, so very deep expressions end instead of exhausting
// the stack.
TipoP Verificador::tipoExpr(const Expr* e, Tipo* defn) {
  if (!e) return nullptr;
  if (++prof > 400) {
    --prof;
    return nullptr;
  }
  TipoP r = nullptr;
  switch (e->kind) {
    case Kind::ParenExpr: r = tipoExpr(e->Como<ParenExpr>()->x.get(), defn); break;
    case Kind::ArrayType: {
      auto* at = e->Como<ArrayType>();
      TipoP el = tipoExpr(at->elt.get());
      if (!at->len) {
        r = el ? a.Fatia(el) : nullptr;
        break;
      }
      Tipo* t = a.NovoTipo(GeneroTipo::Arranjo);
      t->elem = el;
      if (!at->len->Como<Ellipsis>()) {
        Op n = expr(at->len.get());
        // A length that is not a known constant is stored as -1. [...]T leaves len unset, and a
        // missing element type makes the whole array null.
        t->len = n.m == ModoOperando::Const && n.valorConhecido ? n.v : -1;
        // An invalid length makes the whole array type invalid, as go/types has it.
        if (n.m == ModoOperando::Nada && ehInvalidoTipo(n.t)) {
          r = a.Basico(GeneroBasico::Invalido);
          break;
        }
      }
      r = el ? t : nullptr;
      break;
    }
    case Kind::MapType: {
      auto* mt = e->Como<MapType>();
      TipoP k = tipoExpr(mt->key.get());
      TipoP v = tipoExpr(mt->value.get());
      // A map is built only when both key and value are known, and a channel only when its element
      // is known.
      if (k && v) {
        Tipo* t = a.NovoTipo(GeneroTipo::Mapa);
        t->chave = k;
        t->elem = v;
        r = t;
      }
      break;
    }
    case Kind::ChanType: {
      auto* ct = e->Como<ChanType>();
      TipoP v = tipoExpr(ct->value.get());
      if (v) {
        Tipo* t = a.NovoTipo(GeneroTipo::Canal);
        t->elem = v;
        t->dir = ct->dir;
        r = t;
      }
      break;
    }
    case Kind::FuncType: {
      Escopo* fe = a.NovoEscopo(esc);
      Escopo* salvo = esc;
      esc = fe;
      r = assinatura(e->Como<FuncType>(), nullptr, fe);
      esc = salvo;
      break;
    }
    case Kind::StructType: r = tipoStruct(e->Como<StructType>()); break;
    case Kind::InterfaceType: r = tipoInterface(e->Como<InterfaceType>(), defn); break;
    case Kind::BinaryExpr: {
      auto* b = e->Como<BinaryExpr>();
      if (b->op != Tok::OR) break;
      Tipo* u = a.NovoTipo(GeneroTipo::Uniao);
      std::vector<const Expr*> termos;
      // Flattens left-nested ORs, so A | ~B | C gives the terms A, ~B and C, each with its tilde
      // flag.
      std::function<void(const Expr*)> junta = [&](const Expr* x) {
        if (auto* bb = x->Como<BinaryExpr>(); bb && bb->op == Tok::OR) {
          junta(bb->x.get());
          junta(bb->y.get());
        } else {
          termos.push_back(x);
        }
      };
      junta(b);
      for (auto* x : termos) {
        bool til = false;
        if (auto* un = x->Como<UnaryExpr>(); un && un->op == Tok::TILDE) {
          til = true;
          x = un->x.get();
        }
        u->x().termos.push_back({til, tipoExpr(x)});
      }
      r = u;
      break;
    }
    case Kind::UnaryExpr: {
      auto* un = e->Como<UnaryExpr>();
      if (un->op != Tok::TILDE) break;
      Tipo* u = a.NovoTipo(GeneroTipo::Uniao);
      u->x().termos.push_back({true, tipoExpr(un->x.get())});
      r = u;
      break;
    }
    case Kind::StarExpr: {
      TipoP b = tipoExpr(e->Como<StarExpr>()->x.get());
      r = b ? a.Ponteiro(b) : nullptr;
      break;
    }
    case Kind::IndexExpr:
    case Kind::IndexListExpr: {
      // Instantiation in a type context: go/types checks the type arguments only
      // when the base is a generic type.
      const Expr* base;
      std::vector<const Expr*> args;
      if (auto* ix = e->Como<IndexExpr>()) {
        base = ix->x.get();
        args.push_back(ix->index.get());
      } else {
        auto* il = e->Como<IndexListExpr>();
        base = il->x.get();
        for (auto& x : il->indices) args.push_back(x.get());
      }
      Op x = expr(base);
      // Instantiates only a generic named type whose origem is unset. A wrong argument count or an
      // unknown argument gives null.
      if (x.m == ModoOperando::Tipo && x.t && x.t->k == GeneroTipo::Nomeado && !x.t->origem && !x.t->x().tparamsNom.empty()) {
        std::vector<TipoP> ts;
        bool ok = x.t->x().tparamsNom.size() == args.size();
        for (auto* arg : args) {
          TipoP t = tipoExpr(arg);
          ts.push_back(t);
          ok = ok && t;
        }
        r = ok ? Instanciar(a, x.t, ts) : nullptr;
      } else if ((x.m == ModoOperando::Nada && ehInvalidoTipo(x.t)) || x.m != ModoOperando::Nada) {
        r = a.Basico(GeneroBasico::Invalido);
      }
      break;
    }
    case Kind::Ident:
    case Kind::SelectorExpr: {
      Op x = expr(e);
      // A type operand gives its type. A known invalid gives itself. A value, package or builtin
      // in type position gives invalid.
      if (x.m == ModoOperando::Tipo) r = x.t;
      else if (x.m == ModoOperando::Nada && x.t) r = x.t;  // known invalid
      else if (x.m != ModoOperando::Nada) r = a.Basico(GeneroBasico::Invalido);
      break;
    }
    default: {
      // Any other expression is evaluated only so that its uses are recorded, and the result stays
      // null.
      Op x = expr(e);
      (void)x;
      break;
    }
  }
  --prof;
  return r;
}

}  // namespace zelva::gosimbolos
