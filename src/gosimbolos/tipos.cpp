/*
 * Models Go types, objects and scopes, all allocated from an Arena that also builds the universe
 * scope of predeclared names. On top of that model it provides the checks a Go front end needs:
 * resolving underlying types, type identity, method sets of interfaces, field and method lookup
 * through embedding, and whether a type implements an interface. Generic instances share their
 * origin's declaration and get their underlying type and method signatures by substituting type
 * arguments for the origin's type parameters. Any step that meets a null or unfinished type gives
 * up with a null, false or "uncertain" answer rather than guessing, and recursion everywhere is
 * capped by a depth counter.
 */
#include "gosimbolos/tipos.h"

#include <fmt/format.h>

#include <functional>
#include <unordered_set>

namespace zelva::gosimbolos {

// Decides exportedness from the first character only. ASCII needs an upper-case letter. Otherwise
// only a two-byte UTF-8 lead byte is decoded: for example the bytes C3 89 give cp = (0x03 << 6) |
// 0x09 = 0xC9, which falls in the first range and counts as exported. Longer UTF-8 sequences leave
// cp at 0 and are never exported.
bool Objeto::Exportado() const {
  // An empty name, as used for anonymous parameters and results, is never exported.
  if (nome.empty()) return false;
  unsigned char c = static_cast<unsigned char>(nome[0]);
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  // Non-ASCII upper-case letters are rare in identifiers; Latin-1 and Greek/Cyrillic
  // capitals are the ones that matter in practice.
  uint32_t cp = 0;
  // The second byte is read without checking that it is a continuation byte; only its low six bits
  // are used.
  if ((c & 0xE0) == 0xC0 && nome.size() >= 2) cp = ((c & 0x1F) << 6) | (nome[1] & 0x3F);
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return true;
  if (cp >= 0x391 && cp <= 0x3A9) return true;
  if (cp >= 0x410 && cp <= 0x42F) return true;
  return false;
}

// Walks from this scope outward through pai links and returns the innermost declaration of n, or
// null once the universe scope, whose pai is null, has been passed.
Objeto* Escopo::ProcurarCadeia(const std::string& n) const {
  for (const Escopo* e = this; e; e = e->pai)
    if (auto* o = e->Procurar(n)) return o;
  return nullptr;
}

// Member-wise copy in which only the extra data is deep-copied. Every other pointer, including
// obj, elem and the vectors of Objeto*, still refers to the same arena objects as the source.
Tipo& Tipo::operator=(const Tipo& o) {
  if (this == &o) return *this;
  k = o.k;
  bk = o.bk;
  dir = o.dir;
  variadica = o.variadica;
  basica = o.basica;
  elem = o.elem;
  chave = o.chave;
  len = o.len;
  params = o.params;
  resultados = o.resultados;
  recv = o.recv;
  tparams = o.tparams;
  obj = o.obj;
  subjacente = o.subjacente;
  origem = o.origem;
  ar = o.ar;
  // A source without extra data leaves the target without extra data too, rather than keeping its
  // old block.
  extra_ = o.extra_ ? std::make_unique<TipoExtra>(*o.extra_) : nullptr;
  return *this;
}

Arena::Arena() { criarUniverso(); }

// Each call appends a fresh type. Only Ponteiro below reuses earlier results, so structurally
// equal types built separately are distinct pointers and must be compared with Identicos.
Tipo* Arena::NovoTipo(GeneroTipo k) {
  tipos_.emplace_back(k);
  return &tipos_.back();
}
Objeto* Arena::NovoObjeto(GeneroObjeto k, std::string nome) {
  objetos_.push_back(Objeto{k, std::move(nome)});
  return &objetos_.back();
}
Escopo* Arena::NovoEscopo(Escopo* pai) {
  escopos_.emplace_back();
  escopos_.back().pai = pai;
  return &escopos_.back();
}
// Every package scope has the universe as its parent, so ProcurarCadeia from package level falls
// through to predeclared names.
PacoteT* Arena::NovoPacote(std::string caminho, std::string nome) {
  pacotes_.push_back(PacoteT{std::move(caminho), std::move(nome)});
  PacoteT* p = &pacotes_.back();
  p->escopo = NovoEscopo(universo);
  return p;
}
// Interns a string in the arena and returns a pointer to the stored copy.
const std::string* Arena::Texto(std::string s) {
  textos_.push_back(std::move(s));
  return &textos_.back();
}

// Pointer types are memoized per base in ponteiros_, so Ponteiro(T) == Ponteiro(T) by address. A
// null base gives a null result and is never cached.
TipoP Arena::Ponteiro(TipoP base) {
  if (!base) return nullptr;
  TipoP& p = ponteiros_[base];
  if (!p) {
    Tipo* t = NovoTipo(GeneroTipo::Ponteiro);
    t->elem = base;
    p = t;
  }
  return p;
}
// Unlike Ponteiro, slices are not cached: each call makes a new type.
TipoP Arena::Fatia(TipoP e) {
  if (!e) return nullptr;
  Tipo* t = NovoTipo(GeneroTipo::Fatia);
  t->elem = e;
  return t;
}
// A tuple keeps its variables in resultados, the same field Func uses for results, which is what
// lets identicos and subst treat both kinds alike.
TipoP Arena::Tupla(std::vector<Objeto*> vars) {
  Tipo* t = NovoTipo(GeneroTipo::Tupla);
  t->resultados = std::move(vars);
  return t;
}

// Must run once, before anything looks up a predeclared name; the constructor calls it. Every
// universe object gets the universe as pai and the same cor value.
void Arena::criarUniverso() {
  universo = NovoEscopo(nullptr);
  static const std::pair<GeneroBasico, const char*> kBasicos[] = {
      {GeneroBasico::Invalido, "invalid type"}, {GeneroBasico::Bool, "bool"}, {GeneroBasico::Int, "int"},
      {GeneroBasico::Int8, "int8"}, {GeneroBasico::Int16, "int16"}, {GeneroBasico::Int32, "int32"}, {GeneroBasico::Int64, "int64"},
      {GeneroBasico::Uint, "uint"}, {GeneroBasico::Uint8, "uint8"}, {GeneroBasico::Uint16, "uint16"},
      {GeneroBasico::Uint32, "uint32"}, {GeneroBasico::Uint64, "uint64"}, {GeneroBasico::Uintptr, "uintptr"},
      {GeneroBasico::Float32, "float32"}, {GeneroBasico::Float64, "float64"}, {GeneroBasico::Complex64, "complex64"},
      {GeneroBasico::Complex128, "complex128"}, {GeneroBasico::String, "string"},
      {GeneroBasico::UnsafePointer, "Pointer"}, {GeneroBasico::UntypedBool, "untyped bool"},
      {GeneroBasico::UntypedInt, "untyped int"}, {GeneroBasico::UntypedRune, "untyped rune"},
      {GeneroBasico::UntypedFloat, "untyped float"}, {GeneroBasico::UntypedComplex, "untyped complex"},
      {GeneroBasico::UntypedString, "untyped string"}, {GeneroBasico::UntypedNil, "untyped nil"}};
  // All basic kinds get a type in basicos_ in table order. Only Bool through String get a universe
  // name; invalid, unsafe.Pointer and the untyped kinds have types but no names.
  for (auto& [k, n] : kBasicos) {
    Tipo* t = NovoTipo(GeneroTipo::Basico);
    t->bk = k;
    t->x().nomeBasico = n;
    basicos_.push_back(t);
    if (static_cast<int>(k) >= static_cast<int>(GeneroBasico::Bool) &&
        static_cast<int>(k) <= static_cast<int>(GeneroBasico::String)) {
      Objeto* o = NovoObjeto(GeneroObjeto::TipoNome, n);
      o->tipo = t;
      o->pai = universo;
      o->cor = 2;
      universo->nomes[n] = o;
    }
  }
  // byte and rune are separate Basico types that carry the bk of uint8 and int32. Since identicos
  // compares only bk for basics, byte is identical to uint8 while still printing as "byte".
  auto alias = [&](GeneroBasico k, const char* n) {
    Tipo* t = NovoTipo(GeneroTipo::Basico);
    t->bk = k;
    t->x().nomeBasico = n;
    Objeto* o = NovoObjeto(GeneroObjeto::TipoNome, n);
    o->tipo = t;
    o->alias = true;
    o->pai = universo;
    o->cor = 2;
    universo->nomes[n] = o;
    return t;
  };
  byte_ = alias(GeneroBasico::Uint8, "byte");
  rune_ = alias(GeneroBasico::Int32, "rune");

  // error: interface{ Error() string }
  {
    // error is a named type whose underlying interface has the method Error() string. The method's
    // receiver is the named type itself, so the object, the named type and the interface refer to
    // one another.
    Objeto* on = NovoObjeto(GeneroObjeto::TipoNome, "error");
    Tipo* nom = NovoTipo(GeneroTipo::Nomeado);
    nom->obj = on;
    on->tipo = nom;
    on->pai = universo;
    on->cor = 2;
    Tipo* ifc = NovoTipo(GeneroTipo::Interface);
    Tipo* sig = NovoTipo(GeneroTipo::Func);
    Objeto* r = NovoObjeto(GeneroObjeto::Var, "");
    r->tipo = Basico(GeneroBasico::String);
    sig->resultados.push_back(r);
    Objeto* recv = NovoObjeto(GeneroObjeto::Var, "");
    recv->tipo = nom;
    sig->recv = recv;
    Objeto* m = NovoObjeto(GeneroObjeto::Func, "Error");
    m->tipo = sig;
    m->cor = 2;
    ifc->x().metodos.push_back(m);
    nom->subjacente = ifc;
    universo->nomes["error"] = on;
    erro = nom;
  }
  {
    // any is an alias whose type is one particular empty interface; the printer recognizes that
    // pointer and writes "any". vazia is a second, unnamed empty interface that is not entered in
    // any scope.
    Tipo* vazio = NovoTipo(GeneroTipo::Interface);
    Objeto* o = NovoObjeto(GeneroObjeto::TipoNome, "any");
    o->tipo = vazio;
    o->alias = true;
    o->pai = universo;
    o->cor = 2;
    universo->nomes["any"] = o;
    any = vazio;
    vazia = NovoTipo(GeneroTipo::Interface);
  }
  {
    // comparable is a named interface flagged comparavel. That flag makes calcularMetodos mark it
    // non-basic, so Implementa answers false for it.
    Objeto* on = NovoObjeto(GeneroObjeto::TipoNome, "comparable");
    Tipo* nom = NovoTipo(GeneroTipo::Nomeado);
    nom->obj = on;
    on->tipo = nom;
    on->pai = universo;
    on->cor = 2;
    Tipo* ifc = NovoTipo(GeneroTipo::Interface);
    ifc->x().comparavel = true;
    nom->subjacente = ifc;
    universo->nomes["comparable"] = on;
    comparable = nom;
  }
  // true, false and iota are untyped constants here. No value is attached, only the untyped kind.
  auto constante = [&](const char* n, GeneroBasico k) {
    Objeto* o = NovoObjeto(GeneroObjeto::Const, n);
    o->tipo = Basico(k);
    o->pai = universo;
    o->cor = 2;
    universo->nomes[n] = o;
    return o;
  };
  constante("true", GeneroBasico::UntypedBool);
  constante("false", GeneroBasico::UntypedBool);
  constante("iota", GeneroBasico::UntypedInt);
  {
    Objeto* o = NovoObjeto(GeneroObjeto::Nil, "nil");
    o->tipo = Basico(GeneroBasico::UntypedNil);
    o->pai = universo;
    o->cor = 2;
    universo->nomes["nil"] = o;
  }
  static const std::pair<const char*, int> kEmbutidas[] = {
      {"append", kAppend}, {"cap", kCap}, {"close", kClose}, {"complex", kComplex},
      {"copy", kCopy}, {"delete", kDelete}, {"imag", kImag}, {"len", kLen},
      {"make", kMake}, {"new", kNew}, {"panic", kPanic}, {"print", kPrint},
      {"println", kPrintln}, {"real", kReal}, {"recover", kRecover}};
  // Built-in functions carry only their numeric id and no type. Callers must dispatch on
  // embutidaId.
  for (auto& [n, id] : kEmbutidas) {
    Objeto* o = NovoObjeto(GeneroObjeto::Embutida, n);
    o->embutidaId = id;
    o->pai = universo;
    o->cor = 2;
    universo->nomes[n] = o;
  }
}

// ---------------------------------------------------------------- basics

TipoP Subjacente(TipoP t) {
  // Follows chains of named types, at most 100 links, until it reaches a type that is not named.
  // It returns null on a missing link or when the cap is hit, for example with a named type that
  // ultimately refers to itself.
  for (int i = 0; t && i < 100; ++i) {
    if (t->k == GeneroTipo::Nomeado) {
      // A generic instance gets its underlying type lazily: the origin's underlying type with the
      // instance's type arguments substituted. The result is stored, so later calls reuse it.
      if (t->origem && !t->subjacente && t->ar) {
        TipoP o = Subjacente(t->origem);
        if (!o) return nullptr;
        t->subjacente = Substituir(*t->ar, o, SubstDe(t));
      }
      t = t->subjacente;
      if (t && t->k != GeneroTipo::Nomeado) return t;
      continue;
    }
    // A type parameter resolves to the underlying type of its constraint. Without a constraint the
    // answer is null.
    if (t->k == GeneroTipo::ParamTipo) return t->x().restricao ? Subjacente(t->x().restricao) : nullptr;
    return t;
  }
  return nullptr;
}

// Counts every kind from UntypedBool onward as untyped, so it relies on the untyped kinds coming
// last in GeneroBasico.
bool EhUntyped(TipoP t) {
  return t && t->k == GeneroTipo::Basico && t->bk >= GeneroBasico::UntypedBool;
}

bool EhInterface(TipoP t) {
  // A type parameter is never reported as an interface, even when its constraint is one.
  if (!t || t->k == GeneroTipo::ParamTipo) return false;
  TipoP u = Subjacente(t);
  return u && u->k == GeneroTipo::Interface;
}

// Maps an untyped constant type to its default type, for example untyped float to float64. Typed
// and non-basic types pass through unchanged. Untyped nil has no default and comes back as it is.
TipoP Padrao(const Arena& a, TipoP t) {
  if (!EhUntyped(t)) return t;
  switch (t->bk) {
    case GeneroBasico::UntypedBool: return a.Basico(GeneroBasico::Bool);
    case GeneroBasico::UntypedInt: return a.Basico(GeneroBasico::Int);
    // Returns the rune alias type rather than int32, so defaulted rune constants print as "rune".
    case GeneroBasico::UntypedRune: return a.rune_;
    case GeneroBasico::UntypedFloat: return a.Basico(GeneroBasico::Float64);
    case GeneroBasico::UntypedComplex: return a.Basico(GeneroBasico::Complex128);
    case GeneroBasico::UntypedString: return a.Basico(GeneroBasico::String);
    default: return t;
  }
}

static bool BasicoIgual(GeneroBasico a, GeneroBasico b) { return a == b; }

static bool identicos(TipoP a, TipoP b, int prof);

static bool tuplasIdenticas(const std::vector<Objeto*>& x, const std::vector<Objeto*>& y,
                            int prof) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!identicos(x[i]->tipo, y[i]->tipo, prof)) return false;
  return true;
}

// Structural identity. Pointer equality short-circuits first, which is the only way two
// non-instance named types or two type parameters can be identical. Depth beyond 50 counts as not
// identical.
static bool identicos(TipoP a, TipoP b, int prof) {
  if (a == b) return true;
  if (!a || !b || prof > 50) return false;
  if (a->k != b->k) return false;
  switch (a->k) {
    case GeneroTipo::Basico: return BasicoIgual(a->bk, b->bk);
    case GeneroTipo::Ponteiro:
    case GeneroTipo::Fatia: return identicos(a->elem, b->elem, prof + 1);
    // A negative len (an unknown length, printed as "?") is never identical to anything, even
    // another unknown length.
    case GeneroTipo::Arranjo: return a->len == b->len && a->len >= 0 && identicos(a->elem, b->elem, prof + 1);
    case GeneroTipo::Mapa:
      return identicos(a->chave, b->chave, prof + 1) && identicos(a->elem, b->elem, prof + 1);
    case GeneroTipo::Canal: return a->dir == b->dir && identicos(a->elem, b->elem, prof + 1);
    case GeneroTipo::Func:
      // Generic function signatures, those with type parameters, are never identical to each other
      // unless they are the same pointer. Parameter names are ignored; only positions and types
      // are compared.
      return a->variadica == b->variadica && a->tparams.empty() && b->tparams.empty() &&
             tuplasIdenticas(a->params, b->params, prof + 1) &&
             tuplasIdenticas(a->resultados, b->resultados, prof + 1);
    case GeneroTipo::Tupla: return tuplasIdenticas(a->resultados, b->resultados, prof + 1);
    case GeneroTipo::Struct:
      if (a->x().campos.size() != b->x().campos.size()) return false;
      for (size_t i = 0; i < a->x().campos.size(); ++i) {
        auto* f = a->x().campos[i];
        auto* g = b->x().campos[i];
        // Field names, embedding and tags must all match. An unexported field must also come from
        // the same package, so identically spelled private fields from two packages differ.
        if (f->nome != g->nome || f->embutido != g->embutido || a->x().tags[i] != b->x().tags[i])
          return false;
        if (!f->Exportado() && f->pkg != g->pkg) return false;
        if (!identicos(f->tipo, g->tipo, prof + 1)) return false;
      }
      return true;
    case GeneroTipo::Interface: {
      auto* ma = MetodosInterface(a);
      auto* mb = MetodosInterface(b);
      // Only basic interfaces, those without type terms or comparable, are compared structurally.
      // The check also fails if either method set cannot be computed.
      if (!ma || !mb || !InterfaceBasica(a) || !InterfaceBasica(b)) return false;
      if (ma->size() != mb->size()) return false;
      for (auto* m : *ma) {
        bool achou = false;
        for (auto* n : *mb)
          if (n->nome == m->nome && (m->Exportado() || m->pkg == n->pkg)) {
            achou = identicos(m->tipo, n->tipo, prof + 1);
            break;
          }
        if (!achou) return false;
      }
      return true;
    }
    case GeneroTipo::Nomeado:
      // Two named types that are not the same pointer are identical only as instances of one
      // origin with pairwise identical type arguments.
      if (a->origem && b->origem && a->origem == b->origem && a->x().targs.size() == b->x().targs.size()) {
        for (size_t i = 0; i < a->x().targs.size(); ++i)
          if (!identicos(a->x().targs[i], b->x().targs[i], prof + 1)) return false;
        return true;
      }
      return false;
    case GeneroTipo::ParamTipo: return false;
    case GeneroTipo::Uniao: return false;
  }
  return false;
}

bool Identicos(TipoP a, TipoP b) { return identicos(a, b, 0); }

// ---------------------------------------------------------------- printing

namespace {
// Builds the text of a type into s. vistos holds the types on the current printing path; a type
// met again while it is being printed is written as "cycle".
struct Escritor {
  const Arena& a;
  std::string s;
  std::unordered_set<TipoP> vistos;

  void pacote(const PacoteT* p) {
    if (p) {
      s += p->nome;
      s += '.';
    }
  }
  void nomeTipo(const Objeto* o) {
    pacote(o->pkg);
    s += o->nome;
  }
  // Writes type parameters, grouping consecutive ones that share a constraint pointer. For [K any,
  // V any] with one shared constraint this gives "[K, V any]". With different constraints each
  // parameter gets its own, giving "[K any, V comparable]": the constraint of the previous
  // parameter is written only when the next one's differs, and the last is written after the loop.
  void tparams(const std::vector<TipoP>& l) {
    s += '[';
    TipoP prev = nullptr;
    bool primeiro = true;
    for (TipoP tp : l) {
      if (!primeiro) {
        if (tp->x().restricao != prev) {
          s += ' ';
          tipo(prev);
        }
        s += ", ";
      }
      primeiro = false;
      prev = tp->x().restricao;
      tipo(tp);
    }
    if (!l.empty()) {
      s += ' ';
      tipo(prev);
    }
    s += ']';
  }
  // Writes a parenthesized list of variables, each optionally named. When variadica is set and the
  // last variable is a slice, it is shown as ...elem, for example (xs ...int).
  void tupla(const std::vector<Objeto*>& vs, bool variadica) {
    s += '(';
    for (size_t i = 0; i < vs.size(); ++i) {
      if (i) s += ", ";
      if (!vs[i]->nome.empty()) {
        s += vs[i]->nome;
        s += ' ';
      }
      TipoP t = vs[i]->tipo;
      if (variadica && i + 1 == vs.size() && t && t->k == GeneroTipo::Fatia) {
        s += "...";
        t = t->elem;
      }
      tipo(t);
    }
    s += ')';
  }
  void assinatura(TipoP f) {
    if (!f->tparams.empty()) tparams(f->tparams);
    tupla(f->params, f->variadica);
    if (f->resultados.empty()) return;
    s += ' ';
    // A single unnamed result is written bare, as in func() int. Named or multiple results keep
    // their parentheses.
    if (f->resultados.size() == 1 && f->resultados[0]->nome.empty()) {
      tipo(f->resultados[0]->tipo);
      return;
    }
    tupla(f->resultados, false);
  }
  void tipo(TipoP t) {
    if (!t) {
      s += "invalid type";
      return;
    }
    if (vistos.count(t)) {
      s += "cycle";
      return;
    }
    // Erased again at the end, so a type that merely occurs twice side by side, as in map[T]T,
    // prints normally; only true self-nesting prints "cycle".
    vistos.insert(t);
    switch (t->k) {
      case GeneroTipo::Basico:
        if (t->bk == GeneroBasico::UnsafePointer) s += "unsafe.Pointer";
        else s += t->x().nomeBasico;
        break;
      case GeneroTipo::Arranjo:
        s += '[';
        s += t->len >= 0 ? std::to_string(t->len) : std::string("?");
        s += ']';
        tipo(t->elem);
        break;
      case GeneroTipo::Fatia:
        s += "[]";
        tipo(t->elem);
        break;
      case GeneroTipo::Struct:
        s += "struct{";
        for (size_t i = 0; i < t->x().campos.size(); ++i) {
          if (i) s += "; ";
          auto* f = t->x().campos[i];
          if (!f->embutido) {
            s += f->nome;
            s += ' ';
          }
          tipo(f->tipo);
          if (!t->x().tags[i].empty()) {
            s += ' ';
            s += Quote(t->x().tags[i]);
          }
        }
        s += '}';
        break;
      case GeneroTipo::Ponteiro:
        s += '*';
        tipo(t->elem);
        break;
      case GeneroTipo::Tupla: tupla(t->resultados, false); break;
      case GeneroTipo::Func:
        s += "func";
        assinatura(t);
        break;
      case GeneroTipo::Uniao:
        for (size_t i = 0; i < t->x().termos.size(); ++i) {
          if (i) s += '|';
          if (t->x().termos[i].til) s += '~';
          tipo(t->x().termos[i].t);
        }
        break;
      case GeneroTipo::Interface: {
        if (t == a.any) {
          s += "any";
          break;
        }
        if (t->x().comparavel) {
          s += "interface{comparable}";
          break;
        }
        // An implicit interface holding exactly one embedded term and no methods is printed as
        // that term alone, as it would appear in a constraint position. Other implicit interfaces
        // are written in full with a marker.
        if (t->x().implicita) {
          if (t->x().metodos.empty() && t->x().embutidos.size() == 1) {
            tipo(t->x().embutidos[0]);
            break;
          }
          s += "/* implicit */ ";
        }
        s += "interface{";
        bool primeiro = true;
        for (auto* m : t->x().metodos) {
          if (!primeiro) s += "; ";
          primeiro = false;
          s += m->nome;
          if (m->tipo) assinatura(m->tipo);
          else s += "()";
        }
        for (TipoP e : t->x().embutidos) {
          if (!primeiro) s += "; ";
          primeiro = false;
          tipo(e);
        }
        s += '}';
        break;
      }
      case GeneroTipo::Mapa:
        s += "map[";
        tipo(t->chave);
        s += ']';
        tipo(t->elem);
        break;
      case GeneroTipo::Canal: {
        bool par = false;
        // A bidirectional channel of a receive-only channel is parenthesized, chan (<-chan int),
        // because the unparenthesized text would read as a different channel type.
        if (t->dir == DirCanal::Ambos) {
          s += "chan ";
          par = t->elem && t->elem->k == GeneroTipo::Canal && t->elem->dir == DirCanal::Recebe;
        } else if (t->dir == DirCanal::Envio) {
          s += "chan<- ";
        } else {
          s += "<-chan ";
        }
        if (par) s += '(';
        tipo(t->elem);
        if (par) s += ')';
        break;
      }
      case GeneroTipo::Nomeado:
        nomeTipo(t->obj);
        // An instance prints its type arguments, for example p.List[int]. A generic declaration
        // that is not an instance prints its type parameters with constraints instead.
        if (t->origem) {
          s += '[';
          for (size_t i = 0; i < t->x().targs.size(); ++i) {
            if (i) s += ", ";
            tipo(t->x().targs[i]);
          }
          s += ']';
        } else if (!t->x().tparamsNom.empty()) {
          tparams(t->x().tparamsNom);
        }
        break;
      case GeneroTipo::ParamTipo: s += t->obj ? t->obj->nome : std::string("?"); break;
    }
    vistos.erase(t);
  }

  // Quotes a struct tag. Quote and backslash are backslash-escaped, newline and tab use their
  // short escapes, other control bytes and 0x7f become \xNN, and all remaining bytes, including
  // non-ASCII, are copied as they are.
  static std::string Quote(const std::string& x) {
    // strconv.Quote for the printable ASCII that tags hold; other bytes escaped.
    std::string r = "\"";
    for (size_t i = 0; i < x.size(); ++i) {
      unsigned char c = x[i];
      if (c == '"' || c == '\\') {
        r += '\\';
        r += static_cast<char>(c);
      } else if (c == '\n') {
        r += "\\n";
      } else if (c == '\t') {
        r += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        r += fmt::format("\\x{:02x}", c);
      } else {
        r += static_cast<char>(c);
      }
    }
    r += '"';
    return r;
  }
};
}  // namespace

// Each call uses a fresh printer, so cycle tracking never carries over between calls.
std::string TipoTexto(const Arena& a, TipoP t) {
  Escritor w{a, {}, {}};
  w.tipo(t);
  return std::move(w.s);
}

// Describes an object as a declaration, for example "var p.x int" or "type p.T struct{...}". Kinds
// other than const, type name and var are prefixed "?".
std::string ObjetoTexto(const Arena& a, const Objeto* o) {
  Escritor w{a, {}, {}};
  TipoP t = o->tipo;
  bool nomeTipo = false;
  switch (o->k) {
    case GeneroObjeto::Const: w.s = "const"; break;
    case GeneroObjeto::TipoNome:
      nomeTipo = true;
      w.s = "type";
      if (t && t->k == GeneroTipo::ParamTipo) w.s += " parameter";
      break;
    case GeneroObjeto::Var: w.s = o->campo ? "field" : "var"; break;
    default: w.s = "?"; break;
  }
  w.s += ' ';
  // The package prefix is added only when the package scope itself maps the name to this object,
  // so locals, parameters and fields print unqualified.
  if (o->pkg && o->pkg->escopo->Procurar(o->nome) == o) w.pacote(o->pkg);
  w.s += o->nome;
  if (nomeTipo) {
    // Predeclared basic type names print as just "type int", with nothing after the name.
    if (t && t->k == GeneroTipo::Basico) return std::move(w.s);
    if (t && t->k == GeneroTipo::Nomeado && !t->x().tparamsNom.empty() && !o->alias) w.tparams(t->x().tparamsNom);
    // An alias shows its target after " =". A type parameter shows its constraint. A defined type
    // shows its underlying type rather than its own name, which would only repeat.
    if (o->alias) {
      w.s += " =";
    } else if (t && t->k == GeneroTipo::ParamTipo) {
      t = t->x().restricao;
    } else {
      t = Subjacente(t);
    }
  }
  w.s += ' ';
  w.tipo(t);
  return std::move(w.s);
}

// ---------------------------------------------------------------- interfaces

static bool calcularMetodos(TipoP t, int prof) {
  // msEstado caches the work: 1 means the method set is computed, 2 means it failed before, and 3
  // means it is in progress. Meeting state 3 means the interface embeds itself, which counts as
  // failure, as does nesting deeper than 30.
  if (t->x().msEstado == 1) return true;
  if (t->x().msEstado == 2 || t->x().msEstado == 3 || prof > 30) return false;
  t->x().msEstado = 3;
  std::vector<Objeto*> ms;
  // A comparable interface starts out non-basic. Embedded unions, non-interface type terms and
  // non-basic embedded interfaces clear the flag below.
  bool basica = !t->x().comparavel;
  // Drops a method whose name and package match one already collected. Explicit methods are joined
  // first, so they win over embedded ones of the same name.
  auto junta = [&](Objeto* m) {
    for (auto* x : ms)
      if (x->nome == m->nome && (m->Exportado() || x->pkg == m->pkg)) return;
    ms.push_back(m);
  };
  for (auto* m : t->x().metodos) junta(m);
  bool ok = true;
  for (TipoP e : t->x().embutidos) {
    if (!e) {
      ok = false;
      break;
    }
    if (e->k == GeneroTipo::Uniao) {
      basica = false;
      continue;
    }
    // An invalid-typed embedding is skipped without affecting the result, whereas a null embedding
    // or an unresolvable underlying type fails the whole interface.
    if (e->k == GeneroTipo::Basico && e->bk == GeneroBasico::Invalido) continue;  // as go/types: ignored
    TipoP u = Subjacente(e);
    if (!u) {
      ok = false;
      break;
    }
    if (u->k != GeneroTipo::Interface) {
      basica = false;  // a type term
      continue;
    }
    if (!calcularMetodos(u, prof + 1)) {
      ok = false;
      break;
    }
    if (!u->basica) basica = false;
    for (auto* m : u->x().ms) junta(m);
  }
  // Failure is recorded permanently, so every later request for this interface fails at once
  // without rescanning.
  if (!ok) {
    t->x().msEstado = 2;
    return false;
  }
  t->x().ms = std::move(ms);
  t->basica = basica;
  t->x().msEstado = 1;
  return true;
}

const std::vector<Objeto*>* MetodosInterface(TipoP iface) {
  // Accepts an interface type or any type whose underlying type is an interface. The returned
  // pointer refers to the cached method set stored inside that interface.
  TipoP u = iface && iface->k == GeneroTipo::Interface ? iface : Subjacente(iface);
  if (!u || u->k != GeneroTipo::Interface) return nullptr;
  if (!calcularMetodos(u, 0)) return nullptr;
  return &u->x().ms;
}

bool InterfaceBasica(TipoP iface) {
  TipoP u = iface && iface->k == GeneroTipo::Interface ? iface : Subjacente(iface);
  if (!u || u->k != GeneroTipo::Interface || !calcularMetodos(u, 0)) return false;
  return u->basica;
}

// ---------------------------------------------------------------- lookup

static bool mesmoId(const Objeto* o, const PacoteT* pkg, const std::string& nome) {
  // Exported names match on name alone. An unexported name also needs the same package, compared
  // by path. An object or package with no package matches only when both sides have none.
  if (o->nome != nome) return false;
  if (o->Exportado()) return true;
  if (!o->pkg || !pkg) return o->pkg == pkg;
  return o->pkg->caminho == pkg->caminho;
}

// True when the method's signature has a receiver of pointer type, which matters for whether a
// non-addressable value may call it.
static bool receptorPonteiro(const Objeto* m) {
  if (!m->tipo || !m->tipo->recv) return false;
  TipoP r = m->tipo->recv->tipo;
  return r && r->k == GeneroTipo::Ponteiro;
}

namespace {
struct Embutido {
  TipoP t;
  // Set once the path to this embedded type passed through a pointer, either the starting pointer
  // or an embedded *T field.
  bool indireto;
  // Set when the same embedded type was reached by more than one path at one depth, so any match
  // found in it is ambiguous.
  bool multiplos;
};
}  // namespace

// Breadth-first search, one embedding depth per round and at most 40 rounds. At each depth exactly
// one match wins; two matches at the same depth, or a match inside a type reached twice, give an
// empty result. A null or unresolvable type anywhere gives an incerto result instead of a guess.
// Lookups on "_" always come back empty.
Achado ProcurarCampoOuMetodo(TipoP T, bool enderecavel, const PacoteT* pkg,
                              const std::string& nome) {
  Achado r;
  if (nome == "_" || !T) {
    r.incerto = !T;
    return r;
  }
  TipoP typ = T;
  bool ptr = false;
  // A pointer's methods are those of its element. Pointers to interfaces and to type parameters
  // have no fields or methods, so they return an empty result.
  if (T->k == GeneroTipo::Ponteiro) {
    typ = T->elem;
    ptr = true;
    if (!typ) {
      r.incerto = true;
      return r;
    }
    TipoP u = Subjacente(typ);
    if (!u) {
      r.incerto = true;
      return r;
    }
    if (u->k == GeneroTipo::Interface && typ->k != GeneroTipo::ParamTipo) return r;
    if (typ->k == GeneroTipo::ParamTipo) return r;
  }
  std::vector<Embutido> atual{{typ, ptr, false}};
  std::vector<TipoP> vistos;
  auto jaVisto = [&](TipoP n) {
    for (TipoP v : vistos)
      if (Identicos(v, n)) return true;
    return false;
  };
  for (int prof = 0; !atual.empty() && prof < 40; ++prof) {
    std::vector<Embutido> prox;
    Objeto* obj = nullptr;
    bool colisao = false;
    for (auto& e : atual) {
      TipoP t = e.t;
      if (!t) {
        r.incerto = true;
        return r;
      }
      // A named type is visited only once, which stops cycles through embedded fields. Its methods
      // are searched on the origin's declaration, so instances share the method list of their
      // generic declaration.
      if (t->k == GeneroTipo::Nomeado) {
        if (jaVisto(t)) continue;
        vistos.push_back(t);
        TipoP orig = t->origem ? t->origem : t;
        Objeto* m = nullptr;
        for (auto* x : orig->x().metodosNom)
          if (mesmoId(x, pkg, nome)) {
            m = x;
            break;
          }
        if (m) {
          if (obj || e.multiplos) colisao = true;
          obj = m;
          r.indireto = e.indireto;
          r.recebedor = t;
          continue;
        }
      }
      TipoP u = Subjacente(t);
      if (!u) {
        r.incerto = true;
        return r;
      }
      if (u->k == GeneroTipo::Struct) {
        for (auto* f : u->x().campos) {
          if (mesmoId(f, pkg, nome)) {
            if (obj || e.multiplos) colisao = true;
            obj = f;
            r.indireto = e.indireto;
            r.recebedor = t;
            continue;
          }
          // An embedded field is queued for the next depth only while nothing has matched yet in
          // this round. An embedded *T is queued as T with indireto set.
          if (!obj && f->embutido) {
            TipoP ft = f->tipo;
            if (!ft) {
              r.incerto = true;
              return r;
            }
            bool p = false;
            if (ft->k == GeneroTipo::Ponteiro) {
              ft = ft->elem;
              p = true;
            }
            prox.push_back({ft, e.indireto || p, e.multiplos});
          }
        }
      } else if (u->k == GeneroTipo::Interface) {
        auto* ms = MetodosInterface(u);
        if (!ms) {
          r.incerto = true;
          return r;
        }
        for (auto* m : *ms)
          if (mesmoId(m, pkg, nome)) {
            if (obj || e.multiplos) colisao = true;
            obj = m;
            r.indireto = e.indireto;
            r.recebedor = t;
            break;
          }
      }
    }
    // Ambiguity returns a default-constructed Achado, dropping the indireto and recebedor already
    // set during this round.
    if (colisao) return Achado{};
    if (obj) {
      if (obj->k == GeneroObjeto::Func && !obj->tipo) {
        // A method whose signature is not checked yet: its receiver kind is unknown.
        r.incerto = true;
        r.obj = nullptr;
        return r;
      }
      // A pointer-receiver method reached through neither a pointer nor an addressable value
      // cannot be called. For example, a value of type T with func (*T) M() gets precisaEndereco
      // and no object.
      if (obj->k == GeneroObjeto::Func && receptorPonteiro(obj) && !r.indireto && !enderecavel) {
        r.precisaEndereco = true;
        r.obj = nullptr;
        return r;
      }
      r.obj = obj;
      return r;
    }
    // consolidate multiples
    std::vector<Embutido> cons;
    // Types that appear more than once at the next depth collapse into one entry marked multiplos,
    // so a match inside them counts as a collision.
    for (auto& e : prox) {
      bool achou = false;
      for (auto& c : cons)
        if (Identicos(c.t, e.t)) {
          c.multiplos = true;
          achou = true;
          break;
        }
      if (!achou) cons.push_back(e);
    }
    atual = std::move(cons);
  }
  return r;
}

// Returns true or false when the answer is certain, and nullopt when some method set, signature or
// parameter type is still unknown. Non-basic interfaces, those with type terms or comparable, are
// reported as not implemented.
std::optional<bool> Implementa(const Arena& a, TipoP T, TipoP iface) {
  (void)a;
  auto* ms = MetodosInterface(iface);
  if (!ms) return std::nullopt;
  if (!InterfaceBasica(iface)) return false;
  if (!T) return std::nullopt;
  // Interface against interface: every method of iface must appear in T's method set with an
  // identical signature. No embedding lookup is involved.
  if (EhInterface(T)) {
    auto* mt = MetodosInterface(T);
    if (!mt) return std::nullopt;
    for (auto* m : *ms) {
      Objeto* achado = nullptr;
      for (auto* x : *mt)
        if (mesmoId(x, m->pkg, m->nome)) achado = x;
      if (!achado) return false;
      if (!achado->tipo || !m->tipo) return std::nullopt;
      if (!Identicos(achado->tipo, m->tipo)) return false;
    }
    return true;
  }
  for (auto* m : *ms) {
    // Looked up as non-addressable, so a value type lacks its pointer-receiver methods. An
    // interface method found only as func (*T) M() makes T fail here while *T passes.
    Achado ach = ProcurarCampoOuMetodo(T, false, m->pkg, m->nome);
    if (ach.incerto) return std::nullopt;
    if (!ach.obj || ach.obj->k != GeneroObjeto::Func) return false;
    TipoP st = ach.obj->tipo;
    if (!st || !m->tipo) return std::nullopt;
    // For a method found on a generic instance, the receiver's type arguments are substituted into
    // the signature before it is compared with the interface method.
    if (ach.recebedor && ach.recebedor->k == GeneroTipo::Nomeado && ach.recebedor->origem)
      st = Substituir(*ach.recebedor->ar, st, SubstDe(ach.recebedor));
    // Unknown parameter types leave the answer open.
    std::function<bool(TipoP, int)> temNulo = [&](TipoP t, int p) -> bool {
      if (!t) return true;
      if (p > 6) return false;
      if (t->k == GeneroTipo::Func) {
        for (auto* v : t->params)
          if (temNulo(v->tipo, p + 1)) return true;
        for (auto* v : t->resultados)
          if (temNulo(v->tipo, p + 1)) return true;
        return false;
      }
      if (t->elem && temNulo(t->elem, p + 1)) return true;
      if (t->k == GeneroTipo::Mapa && temNulo(t->chave, p + 1)) return true;
      return false;
    };
    if (temNulo(st, 0) || temNulo(m->tipo, 0)) return std::nullopt;
    if (!Identicos(st, m->tipo)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- substitution

Substituicao SubstDe(TipoP inst) {
  // Pairs the origin's type parameters with the instance's arguments by position. If the counts
  // differ, the extra entries on the longer side are ignored, and a non-instance gives an empty
  // substitution.
  Substituicao s;
  if (!inst || !inst->origem) return s;
  auto& tps = inst->origem->x().tparamsNom;
  for (size_t i = 0; i < tps.size() && i < inst->x().targs.size(); ++i) s.push_back({tps[i], inst->x().targs[i]});
  return s;
}

static TipoP subst(Arena& a, TipoP t, const Substituicao& s, int prof);

// Copies only the variables whose types change; unchanged ones are reused by pointer. Sets mudou
// when at least one copy was made.
static std::vector<Objeto*> substVars(Arena& a, const std::vector<Objeto*>& vs,
                                      const Substituicao& s, int prof, bool& mudou) {
  std::vector<Objeto*> r;
  r.reserve(vs.size());
  for (auto* v : vs) {
    TipoP nt = subst(a, v->tipo, s, prof + 1);
    if (nt != v->tipo) {
      Objeto* c = a.NovoObjeto(v->k, v->nome);
      *c = *v;
      c->tipo = nt;
      r.push_back(c);
      mudou = true;
    } else {
      r.push_back(v);
    }
  }
  return r;
}

// Rebuilds only what changes. When no type parameter in s occurs inside t, the same pointer is
// returned, which is how every caller detects "unchanged". Depth beyond 40 returns t as it is.
static TipoP subst(Arena& a, TipoP t, const Substituicao& s, int prof) {
  if (!t || s.empty() || prof > 40) return t;
  switch (t->k) {
    case GeneroTipo::Basico: return t;
    case GeneroTipo::ParamTipo:
      // Type parameters are matched by pointer identity, so only the exact parameter objects from
      // SubstDe are replaced.
      for (auto& [de, para] : s)
        if (de == t) return para;
      return t;
    case GeneroTipo::Ponteiro:
    case GeneroTipo::Fatia:
    case GeneroTipo::Canal:
    case GeneroTipo::Arranjo: {
      TipoP e = subst(a, t->elem, s, prof + 1);
      if (e == t->elem) return t;
      // One branch serves four kinds, so len and dir are copied whatever the kind; they matter
      // only for arrays and channels respectively.
      Tipo* n = a.NovoTipo(t->k);
      n->elem = e;
      n->len = t->len;
      n->dir = t->dir;
      return n;
    }
    case GeneroTipo::Mapa: {
      TipoP k = subst(a, t->chave, s, prof + 1);
      TipoP v = subst(a, t->elem, s, prof + 1);
      if (k == t->chave && v == t->elem) return t;
      Tipo* n = a.NovoTipo(GeneroTipo::Mapa);
      n->chave = k;
      n->elem = v;
      return n;
    }
    case GeneroTipo::Func:
    case GeneroTipo::Tupla: {
      bool mudou = false;
      auto ps = substVars(a, t->params, s, prof, mudou);
      auto rs = substVars(a, t->resultados, s, prof, mudou);
      if (!mudou) return t;
      Tipo* n = a.NovoTipo(t->k);
      n->params = std::move(ps);
      n->resultados = std::move(rs);
      n->variadica = t->variadica;
      // The receiver and type parameters are carried over unchanged; only parameter and result
      // types are substituted.
      n->recv = t->recv;
      n->tparams = t->tparams;
      return n;
    }
    case GeneroTipo::Struct: {
      bool mudou = false;
      auto cs = substVars(a, t->x().campos, s, prof, mudou);
      if (!mudou) return t;
      Tipo* n = a.NovoTipo(GeneroTipo::Struct);
      n->x().campos = std::move(cs);
      // Tags are copied as they are, keeping them aligned with the substituted fields by position.
      n->x().tags = t->x().tags;
      return n;
    }
    case GeneroTipo::Interface: {
      bool mudou = false;
      auto ms = substVars(a, t->x().metodos, s, prof, mudou);
      std::vector<TipoP> es;
      for (TipoP e : t->x().embutidos) {
        TipoP ne = subst(a, e, s, prof + 1);
        if (ne != e) mudou = true;
        es.push_back(ne);
      }
      if (!mudou) return t;
      Tipo* n = a.NovoTipo(GeneroTipo::Interface);
      n->x().metodos = std::move(ms);
      n->x().embutidos = std::move(es);
      // The new interface starts with no cached method set, so calcularMetodos computes one for it
      // on demand.
      n->x().implicita = t->x().implicita;
      return n;
    }
    case GeneroTipo::Uniao: {
      bool mudou = false;
      std::vector<Termo> ts;
      for (auto& tm : t->x().termos) {
        TipoP nt = subst(a, tm.t, s, prof + 1);
        if (nt != tm.t) mudou = true;
        ts.push_back({tm.til, nt});
      }
      if (!mudou) return t;
      Tipo* n = a.NovoTipo(GeneroTipo::Uniao);
      n->x().termos = std::move(ts);
      return n;
    }
    // Non-generic named types are left alone, since their structure cannot mention type
    // parameters. An instance with changed arguments is re-instantiated, which reuses an existing
    // identical instance.
    case GeneroTipo::Nomeado: {
      if (!t->origem) return t;
      std::vector<TipoP> args;
      bool mudou = false;
      for (TipoP x : t->x().targs) {
        TipoP nx = subst(a, x, s, prof + 1);
        if (nx != x) mudou = true;
        args.push_back(nx);
      }
      if (!mudou) return t;
      return Instanciar(a, t->origem, args);
    }
  }
  return t;
}

TipoP Substituir(Arena& a, TipoP t, const Substituicao& s) { return subst(a, t, s, 0); }

// Returns the cached instance of origin for these arguments when one exists, comparing arguments
// by pointer or by identity, so List[int] built twice is one type. Any null argument, or an origin
// that is not a named type, gives null.
TipoP Instanciar(Arena& a, TipoP origem, const std::vector<TipoP>& args) {
  if (!origem || origem->k != GeneroTipo::Nomeado) return nullptr;
  for (TipoP x : args)
    if (!x) return nullptr;
  for (TipoP inst : origem->x().instancias) {
    bool igual = inst->x().targs.size() == args.size();
    for (size_t i = 0; igual && i < args.size(); ++i) igual = Identicos(inst->x().targs[i], args[i]) || inst->x().targs[i] == args[i];
    if (igual) return inst;
  }
  Tipo* n = a.NovoTipo(GeneroTipo::Nomeado);
  n->obj = origem->obj;
  n->origem = origem;
  n->x().targs = args;
  // Storing the arena lets Subjacente build the instance's underlying type on first use. Nothing
  // is substituted here.
  n->ar = &a;
  origem->x().instancias.push_back(n);
  return n;
}

// Gives a found member's type as seen from the receiver. Only methods of generic instances get
// their signatures substituted. Fields come back with their declared types, which already reflect
// substitution when they were found through Subjacente of the instance.
TipoP TipoMembro(Arena& a, const Achado& ach) {
  if (!ach.obj) return nullptr;
  TipoP t = ach.obj->tipo;
  if (ach.recebedor && ach.recebedor->k == GeneroTipo::Nomeado && ach.recebedor->origem && ach.obj->k == GeneroObjeto::Func)
    t = Substituir(a, t, SubstDe(ach.recebedor));
  return t;
}

}  // namespace zelva::gosimbolos
