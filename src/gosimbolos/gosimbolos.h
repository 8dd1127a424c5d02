#pragma once
// Cross-reference of a Go module: definitions, uses (with the enclosing function and
// whether each is a call), concrete methods linked to the interface methods they
// implement, the tests that a change reaches, printed answers about a symbol, and a
// cached analysis per root.
//
// The user's code is only read. Objects outside the module (the standard library,
// dependencies) are never resolved, so nothing of them is recorded.
//
// Usage:
//
//   auto an = gosimbolos::Analisar(raiz, ctx);          // Resultado<std::shared_ptr<Analise>>
//   if (!an) return Falha(an.error());
//   std::string txt = (*an)->QuemChama("Servidor.Ouvir");   // also Onde, Usos, Impacto
//   gosimbolos::Afetados af = (*an)->TestesAfetados({"pkg/b.go"});   // af.Testes: Nome, Arquivo
//
//   gosimbolos::Indice indice(raiz);      // analyses again only when a .go file or go.mod changed
//   if (auto a = indice.Obter(); a && *a) defs = (*a)->Resolver("pkg.Tipo");
//
//   auto d = gosimbolos::Declaracoes(fonte, {.comentarios = false});   // one file, no types
//   if (d) for (const auto& x : d->Decls) ...   // x.Genero, x.Nome, x.Linha, x.Fim
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plataforma/anotacoes.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"

namespace zelva::gosimbolos {

// A text that every copy shares (one file path or function key for a million uses):
// copying it costs a reference count, not the bytes. It reads like a const
// std::string: it converts to one, compares, orders and concatenates with strings.
// One pointer wide (the count sits beside the bytes), since every use holds two.
class TextoCompartilhado {
 public:
  TextoCompartilhado() = default;
  TextoCompartilhado(std::string s) : b_(new Bloco{{1}, std::move(s)}) {}
  TextoCompartilhado(const char* s) : TextoCompartilhado(std::string(s)) {}
  TextoCompartilhado(std::string_view s) : TextoCompartilhado(std::string(s)) {}
  TextoCompartilhado(const TextoCompartilhado& o) noexcept : b_(o.b_) {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  TextoCompartilhado(TextoCompartilhado&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  TextoCompartilhado& operator=(TextoCompartilhado o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~TextoCompartilhado() {
    if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
  }

  const std::string& str() const { return b_ ? b_->s : vazio(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }

  friend bool operator==(const TextoCompartilhado& a, const TextoCompartilhado& b) {
    return a.b_ == b.b_ || a.str() == b.str();
  }
  friend bool operator==(const TextoCompartilhado& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const TextoCompartilhado& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const TextoCompartilhado& a, const char* b) { return a.str() == b; }
  friend auto operator<=>(const TextoCompartilhado& a, const TextoCompartilhado& b) {
    return a.str() <=> b.str();
  }
  friend auto operator<=>(const TextoCompartilhado& a, const std::string& b) { return a.str() <=> b; }
  friend auto operator<=>(const TextoCompartilhado& a, const char* b) { return a.str() <=> b; }
  friend std::string operator+(const TextoCompartilhado& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const TextoCompartilhado& b) { return a + b.str(); }
  friend std::string operator+(const TextoCompartilhado& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const TextoCompartilhado& b) { return a + b.str(); }
  friend std::string operator+(const TextoCompartilhado& a, char b) { return a.str() + b; }

 private:
  struct Bloco {
    std::atomic<size_t> refs;  // copies on several threads (a shared analysis) count at once
    const std::string s;
  };
  static const std::string& vazio();
  Bloco* b_ = nullptr;
};
std::ostream& operator<<(std::ostream& o, const TextoCompartilhado& t);

// A place in the module. Arquivo is relative to the analysis root with "/" between
// elements; Linha and Col count from 1 (Col in bytes).
struct Posicao {
  TextoCompartilhado Arquivo;
  int Linha = 0;
  int Col = 0;
  // "Arquivo:Linha" (the column is not printed).
  std::string String() const;
  bool operator==(const Posicao&) const = default;
};

// One definition. Chave is "file:line:col:name" of the defined name; unique in an
// analysis and the handle every other table uses.
struct Def {
  std::string Chave;
  std::string Nome;
  std::string Pacote;     // import path of the declaring package, "_test" removed
  std::string PacoteCur;  // package clause word, "_test" removed
  std::string Receptor;   // base type of a method; owning type of a field; else ""
  std::string Tipo;       // "tipo", "const", "var", "campo", "func", "metodo"
  std::string Assinatura; // printed declaration (types, consts, vars, fields)
  Posicao Pos;
  bool Teste = false;     // declared in a *_test.go file
  const void* obj = nullptr;  // the checker's object while the analysis is built

  // PacoteCur.Receptor.Nome, or PacoteCur.Nome without a receiver.
  std::string Qualificado() const;
};

// One use of an object.
// The texts first and the flags together: a large tree has over a million uses.
struct Uso {
  Posicao Pos;              // the using identifier (for x.Nome, of Nome)
  TextoCompartilhado Quem;  // key of the enclosing top-level function; "" = none
  TextoCompartilhado ViaInterface;  // only in UsosDe: the interface method reached through
  bool Chamada = false;     // the identifier is the called function of a call
  bool Teste = false;       // the use lies in a *_test.go file
  bool Importa = false;     // an import of the definition (set only by additions)
  bool Aprox = false;       // found by text, without types (set only by additions)
};

// A test reached by a change.
struct TesteRef {
  std::string Nome;
  std::string Arquivo;
  bool operator==(const TesteRef&) const = default;
};

struct Afetados {
  std::vector<TesteRef> Testes;  // each once, by Arquivo then Nome
  std::vector<std::string> Sem;  // changed files where no definition was touched
  // The distinct Arquivo values of Testes, sorted.
  std::vector<std::string> Arquivos() const;
};

// Changed files (relative paths) to inclusive line ranges; an empty list means the
// whole file.
using Mudancas = std::map<std::string, std::vector<std::pair<int, int>>>;

class Analise {
 public:
  std::string Raiz;    // absolute, cleaned
  std::string Modulo;  // module path of go.mod; "" when none
  std::vector<std::shared_ptr<Def>> Defs;  // in no fixed order
  int Pacotes = 0;
  int Arquivos = 0;
  std::string Aviso;   // note appended to the printed answers

  // Internal tables (public so that tests and loaders can read them; prefer the
  // operations below).
  std::unordered_map<std::string, std::vector<Uso>> usos;  // object key -> uses
  std::unordered_map<std::string, std::shared_ptr<Def>> porChave;
  std::unordered_map<std::string, std::vector<std::string>> implementa;

  // The definition under a key, or null.
  const Def* PorChave(std::string_view chave) const;

  // A definition's own uses, then the uses of every interface method it implements
  // (ViaInterface set), stably sorted by file then line.
  std::vector<Uso> usosDe(const Def& d) const;
  std::vector<Uso> UsosDe(const Def& d) const { return usosDe(d); }

  // Tests reachable (at most 8 enclosing functions away) from the touched
  // definitions.
  Afetados TestesAfetadosEm(const Mudancas& mudancas) const;
  Afetados TestesAfetados(const std::vector<std::string>& arquivos) const;

  // Symbol queries: definitions matching a typed symbol, and the four printed answers.
  std::vector<std::shared_ptr<Def>> Resolver(std::string_view simbolo) const;
  std::string Onde(std::string_view simbolo) const;
  std::string Usos(std::string_view simbolo) const;
  std::string QuemChama(std::string_view simbolo) const;
  std::string Impacto(std::string_view simbolo) const;

  // Additions for outside loaders.
  void Adicionar(Def d);  // ignored when the key exists
  void AdicionarUso(const std::string& chave, Uso u);
  void AdicionarImplementa(const std::string& metodo, const std::string& ifcMetodo);
  void UsarAviso(std::string aviso);
  void Totais(int arquivos, int pacotes);

  // Keeps the checker's objects alive as long as the analysis (Def::obj points there).
  std::shared_ptr<void> arena;
};

// Analyses the Go module under raiz afresh. Fails only when raiz cannot be made
// absolute or the context ends while the files are read; every other trouble
// degrades the result.
Resultado<std::shared_ptr<Analise>> Analisar(std::string_view raiz, const Contexto& ctx = Contexto::Fundo());

// Whether the definition matches a qualifier (Tipo, pacote, pacote.Tipo, a dotted
// tail of the import path, ...).
bool casaPrefixo(const Def& d, std::string_view qualificador);

// The top-level functions, methods and types of one Go file, without types: what the
// outlines read, so that the syntax tree stays inside this library.
struct DeclaracaoGo {
  enum class GeneroDecl : uint8_t { Funcao, Metodo, Struct, Interface, Tipo };
  GeneroDecl Genero = GeneroDecl::Funcao;
  std::string Nome;
  // Printed from the source on one line, comments dropped and white space collapsed: a
  // function's from "func" to the end of its results; a Tipo's "type " and its spec.
  // Empty for Struct and Interface, and when not asked for.
  std::string Assinatura;
  // The doc comment's text (go/ast CommentGroup.Text): a type spec's own, else its
  // declaration's. Empty when comments are not read.
  std::string Doc;
  // A function: the "func" keyword to the end of its body. A type: its name to the end
  // of its type expression.
  int Linha = 0, Fim = 0;
  // The whole declaration: a type's "type" keyword to its closing parenthesis when
  // grouped, else to its end; a function's is Linha, Fim.
  int LinhaDecl = 0, FimDecl = 0;
  std::string Receptor;         // method: the receiver's base type (T of *T, T[P]); "" when none
  std::string ReceptorEscrito;  // method: "T" or "*T" when the receiver is written so; else ""
};

struct DeclaracoesGo {
  std::string Pacote;               // the package clause's name
  std::vector<DeclaracaoGo> Decls;  // in source order
};

struct OpcoesDeclaracoes {
  bool comentarios = true;  // read the doc comments
  bool assinaturas = true;  // print the signatures
};

// Parses one Go file; a syntax error fails with the parser's first error
// ("<linha>:<col>: <message>").
Resultado<DeclaracoesGo> Declaracoes(std::string_view fonte, OpcoesDeclaracoes opcoes = {});

// Supplies an analysis for a root that is not a Go module.
using Carregador = std::function<Resultado<std::shared_ptr<Analise>>(const std::string&)>;

// The last analysis of one root, reused while the Go files and go.mod keep their
// sizes and modification times.
class Indice {
 public:
  Indice() = default;
  explicit Indice(std::string raiz) : raiz_(std::move(raiz)) {}

  // Fixed at construction, so it is read without the lock.
  const std::string& Raiz() const { return raiz_; }

  Resultado<std::shared_ptr<Analise>> Obter() EXCLUI(mu_);
  // Set before the Indice is shared (takes no lock).
  void UsarExterna(Carregador c) { externa_ = std::move(c); }
  // One "path|size|mtime_ns\n" line per .go file and go.mod under Raiz.
  std::string assinatura() const;

 private:
  const std::string raiz_;
  Mutex mu_;
  std::string assinatura_ GUARDADO_POR(mu_);
  std::shared_ptr<Analise> analise_ GUARDADO_POR(mu_);
  Carregador externa_;  // written only before sharing (UsarExterna)
};

}  // namespace zelva::gosimbolos
