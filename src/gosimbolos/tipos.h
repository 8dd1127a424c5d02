#pragma once
// The type checker's model: types, objects, scopes and packages, with the operations
// the analysis needs (printing as go/types prints, identity, field and method lookup
// through embedding, method sets, interface satisfaction, substitution of type
// arguments). Everything is owned by an Arena and lives as long as it.
//
// An unknown type is a null pointer: the checker could not tell. It is different from
// the invalid type (Basico::Invalido), which is what go/types itself gives, e.g. for a
// name of a package outside the module. Code that meets an unknown type records
// nothing.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gosimbolos/sintaxe.h"

namespace zelva::gosimbolos {

struct Tipo;
struct Objeto;
struct Escopo;
struct PacoteT;
struct No;
struct Arquivo;
using TipoP = const Tipo*;

enum class GeneroTipo : uint8_t {
  Basico, Ponteiro, Fatia, Arranjo, Mapa, Canal, Func, Struct, Interface, Nomeado,
  ParamTipo, Tupla, Uniao
};

enum class GeneroBasico : uint8_t {
  Invalido, Bool, Int, Int8, Int16, Int32, Int64, Uint, Uint8, Uint16, Uint32, Uint64,
  Uintptr, Float32, Float64, Complex64, Complex128, String, UnsafePointer,
  UntypedBool, UntypedInt, UntypedRune, UntypedFloat, UntypedComplex, UntypedString,
  UntypedNil
};

struct Termo {
  bool til = false;
  TipoP t = nullptr;
};

// What only a few kinds need (structs, interfaces, named types, type parameters,
// unions, basic types, an origin's instances), kept beside the type: most types of a
// large tree are signatures, pointers and slices, and they carry none of it.
struct TipoExtra {
  // Basico
  std::string nomeBasico;
  // Struct
  std::vector<Objeto*> campos;
  std::vector<std::string> tags;
  // Interface: explicit methods, embedded elements (types or unions)
  std::vector<Objeto*> metodos;
  std::vector<TipoP> embutidos;
  bool implicita = false;      // constraint written as a bare type or union
  bool comparavel = false;     // the universe's comparable
  // Nomeado
  std::vector<Objeto*> metodosNom;  // declared methods (origin only)
  std::vector<TipoP> tparamsNom;    // type parameters of a generic type
  std::vector<TipoP> targs;         // of an instance
  // ParamTipo
  TipoP restricao = nullptr;
  int indice = 0;
  // Uniao
  std::vector<Termo> termos;
  // caches
  int8_t msEstado = 0;  // interface method set: 0 not yet, 1 ok, 2 unknown, 3 busy
  std::vector<Objeto*> ms;
  std::vector<const Tipo*> instancias;  // of an origin
};

struct Tipo {
  GeneroTipo k;
  // Basico
  GeneroBasico bk = GeneroBasico::Invalido;
  DirCanal dir = DirCanal::Ambos;  // Canal
  bool variadica = false;      // Func
  mutable bool basica = true;  // cache
  // Ponteiro, Fatia, Arranjo, Canal (elemento), Mapa (valor)
  TipoP elem = nullptr;
  TipoP chave = nullptr;       // Mapa
  int64_t len = -1;            // Arranjo; -1 = unknown
  // Func
  std::vector<Objeto*> params, resultados;
  Objeto* recv = nullptr;
  std::vector<TipoP> tparams;  // of a generic function
  // Nomeado
  Objeto* obj = nullptr;       // the type name (also of a ParamTipo)
  mutable TipoP subjacente = nullptr;
  const Tipo* origem = nullptr;             // of an instance
  // Tupla: uses resultados
  mutable class Arena* ar = nullptr;          // for lazy work on instances

  explicit Tipo(GeneroTipo kk) : k(kk) {}
  Tipo(const Tipo& o) { *this = o; }
  Tipo& operator=(const Tipo& o);

  // The fields of the few kinds that have them, made on first touch (also through a
  // const type: the caches in them are filled lazily).
  TipoExtra& x() const {
    if (!extra_) extra_ = std::make_unique<TipoExtra>();
    return *extra_;
  }

 private:
  mutable std::unique_ptr<TipoExtra> extra_;
};

enum class GeneroObjeto : uint8_t { TipoNome, Const, Var, Func, NomePacote, Rotulo, Embutida, Nil };

// Source of a package-level or local declaration, for checking on demand.
struct DeclInfo;

struct Objeto {
  GeneroObjeto k;
  std::string nome;
  PacoteT* pkg = nullptr;     // null for the universe
  const std::string* arq = nullptr;  // relative file path
  int linha = 0, col = 0;     // 0 = no position
  uint32_t off = 0;
  Escopo* pai = nullptr;      // declaring scope
  TipoP tipo = nullptr;
  bool campo = false, embutido = false, alias = false;
  bool valorConhecido = false;  // Const: integer value known
  int64_t valor = 0;
  int embutidaId = 0;         // builtin function id
  PacoteT* importado = nullptr;  // NomePacote
  DeclInfo* decl = nullptr;
  uint8_t cor = 0;            // 0 not checked, 1 in progress, 2 done

  bool Exportado() const;
  bool PosValida() const { return linha > 0; }
};

struct Escopo {
  Escopo* pai = nullptr;
  std::unordered_map<std::string, Objeto*> nomes;
  bool funcao = false;
  Objeto* Procurar(const std::string& n) const {
    auto it = nomes.find(n);
    return it == nomes.end() ? nullptr : it->second;
  }
  // Innermost scope first.
  Objeto* ProcurarCadeia(const std::string& n) const;
};

struct PacoteT {
  std::string caminho, nome;
  Escopo* escopo = nullptr;
  bool falso = false;  // an empty stand-in for a package outside the module
};

class Arena {
 public:
  Arena();
  Tipo* NovoTipo(GeneroTipo k);
  Objeto* NovoObjeto(GeneroObjeto k, std::string nome);
  Escopo* NovoEscopo(Escopo* pai);
  PacoteT* NovoPacote(std::string caminho, std::string nome);
  const std::string* Texto(std::string s);

  Escopo* universo = nullptr;
  TipoP Basico(GeneroBasico k) const { return basicos_[static_cast<int>(k)]; }
  TipoP byte_ = nullptr, rune_ = nullptr;
  TipoP erro = nullptr;       // the universe's error
  TipoP any = nullptr;        // the universe's any (empty interface)
  TipoP comparable = nullptr;
  TipoP vazia = nullptr;      // interface{} that is not any

  // Composite types on demand.
  TipoP Ponteiro(TipoP base);
  TipoP Fatia(TipoP e);
  TipoP Tupla(std::vector<Objeto*> vars);

 private:
  std::deque<Tipo> tipos_;
  std::deque<Objeto> objetos_;
  std::deque<Escopo> escopos_;
  std::deque<PacoteT> pacotes_;
  std::deque<std::string> textos_;
  std::vector<TipoP> basicos_;
  // Pointer types are immutable and compared by structure, so one per base serves every
  // &x, new(T) and *T: the checker asks for over a million of them on a large tree.
  std::unordered_map<TipoP, TipoP> ponteiros_;
  void criarUniverso();
};

// Builtin function ids (Objeto::embutidaId).
enum Embutida : int {
  kAppend = 1, kCap, kClear, kClose, kComplex, kCopy, kDelete, kImag, kLen, kMake, kNew,
  kPanic, kPrint, kPrintln, kReal, kRecover, kAdd, kAlignof, kOffsetof, kSizeof,
  kSlice, kString, kStringData, kSliceData
};

// ---- operations ----
TipoP Subjacente(TipoP t);  // under(); null stays null
bool EhUntyped(TipoP t);
bool EhInterface(TipoP t);  // underlying is an interface (type parameters excluded)
TipoP Padrao(const Arena& a, TipoP t);  // default type of an untyped constant
bool Identicos(TipoP a, TipoP b);

// go/types TypeString and ObjectString with package names as qualifier.
std::string TipoTexto(const Arena& a, TipoP t);
std::string ObjetoTexto(const Arena& a, const Objeto* o);

// The full method set of an interface (embedded interfaces included), by object.
// Null when it cannot be computed (unknown embedded types).
const std::vector<Objeto*>* MetodosInterface(TipoP iface);
// Whether the interface is a plain method set (no unions, no comparable).
bool InterfaceBasica(TipoP iface);

struct Achado {
  Objeto* obj = nullptr;
  bool indireto = false;        // reached through a pointer
  bool precisaEndereco = false; // found a pointer method on a non-addressable value
  TipoP recebedor = nullptr;    // the (possibly instantiated) type that declares it
  bool incerto = false;         // an unknown type was met: trust nothing
};
// LookupFieldOrMethod: T, whether the operand is addressable, the package of the
// lookup (for unexported names) and the name.
Achado ProcurarCampoOuMetodo(TipoP T, bool enderecavel, const PacoteT* pkg,
                              const std::string& nome);

// Whether T implements the interface (methods only; a non-basic interface gives
// false). nullopt when unknown types keep the answer open.
std::optional<bool> Implementa(const Arena& a, TipoP T, TipoP iface);

// Substitutes type parameters (by identity of the ParamTipo) in t.
using Substituicao = std::vector<std::pair<TipoP, TipoP>>;
TipoP Substituir(Arena& a, TipoP t, const Substituicao& s);
// The instance Origem[args] (shared per origin and identical arguments).
TipoP Instanciar(Arena& a, TipoP origem, const std::vector<TipoP>& args);
// Type of a field or method found on a (possibly instantiated) named type.
TipoP TipoMembro(Arena& a, const Achado& ach);
// Substitution of an instance's type arguments.
Substituicao SubstDe(TipoP inst);

}  // namespace zelva::gosimbolos
