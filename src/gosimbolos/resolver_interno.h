#pragma once
// Inside of the package checker, shared by resolver*.cpp.
#include <unordered_map>
#include <unordered_set>

#include "gosimbolos/resolver.h"

namespace zelva::gosimbolos {

inline bool ehInvalidoTipo(TipoP t) { return t && t->k == GeneroTipo::Basico && t->bk == GeneroBasico::Invalido; }

enum class ModoOperando : uint8_t { Nada, SemValor, Tipo, Const, Var, Valor, MapaIdx, Embutida, Pacote };

// The result of checking an expression. t null = type unknown to us.
struct Op {
  ModoOperando m = ModoOperando::Nada;
  TipoP t = nullptr;
  Objeto* obj = nullptr;  // Embutida, Pacote
  bool valorConhecido = false;  // a constant whose integer value (v) is known
  int64_t v = 0;
  bool okPar = false;     // may yield a second bool (v, ok := ...)
};

struct DeclInfo {
  int arq = 0;                          // index into Verificador::arqs
  const ValueSpec* vs = nullptr;        // const and var
  const ValueSpec* valoresDe = nullptr; // const: the ValueSpec whose values/type apply
  int idx = 0;                          // the name's index in its spec
  int iota = 0;
  const TypeSpec* ts = nullptr;
  const FuncDecl* fd = nullptr;
  std::vector<Objeto*> irmaos;          // var: all names of the ValueSpec
  bool feito = false;                   // var spec evaluated
};

class Verificador {
 public:
  Verificador(Arena& a, Verificacao& out, const Importador& imp) : a(a), out(out), imp(imp) {}
  void Rodar(const std::string& caminho, const std::vector<ArquivoFonte>& arquivos);

  // ---- state
  Arena& a;
  Verificacao& out;
  const Importador& imp;
  PacoteT* pkg = nullptr;
  struct Arq {
    const Arquivo* ast;
    const std::string* rel;
    Escopo* escopo;
  };
  std::vector<Arq> arqs;
  int arqAtual = 0;
  Escopo* esc = nullptr;
  std::unordered_set<const Ident*> definidos, usados;
  std::deque<DeclInfo> decls;
  struct Funcao {
    std::unordered_map<std::string, Objeto*> rotulos;
  };
  Funcao* fn = nullptr;
  int iota = -1;  // inside a const declaration
  int prof = 0;   // recursion depth guard
  struct FuncInfo {
    const FuncDecl* fd;
    Objeto* obj;
    int arq;
    Escopo* escopo;  // of its signature, once checked
  };
  std::vector<FuncInfo> funcs;
  std::vector<Objeto*> pacoteObjs;
  std::vector<std::pair<const Ident*, Objeto*>> pendentes;  // parameters to declare  // package-level consts, vars and types, blanks included
  FuncInfo* funcDe(const FuncDecl* fd) {
    for (auto& f : funcs)
      if (f.fd == fd) return &f;
    return nullptr;
  }

  // ---- helpers (resolver.cpp)
  Objeto* novoObj(GeneroObjeto k, const Ident* id);
  Objeto* novoObjSemPos(GeneroObjeto k, std::string nome);
  void def(const Ident* id, Objeto* o);
  void uso(const Ident* id, Objeto* o);
  bool declarar(Escopo* e, const Ident* id, Objeto* o);  // false when redeclared
  void coletar();
  void associarMetodos(const FuncDecl* fd, Objeto* m);
  void objDecl(Objeto* o);
  void tipoDecl(Objeto* o, DeclInfo& d);
  void constDecl(Objeto* o, DeclInfo& d);
  void varSpec(DeclInfo& d);
  void funcDecl(Objeto* o, DeclInfo& d);
  TipoP tipoExpr(const Expr* e, Tipo* def = nullptr);
  TipoP tipoStruct(const StructType* st);
  TipoP tipoInterface(const InterfaceType* it, Tipo* def);
  TipoP assinatura(const FuncType* ft, const FieldList* recv, Escopo* escopoFunc,
                   Objeto* metodoDe = nullptr);
  std::vector<TipoP> declararTParams(const FieldList* fl, Escopo* e);
  TipoP restricao(const Expr* e);
  void campos(const FieldList* fl, std::vector<Objeto*>& out, bool& variadica, GeneroObjeto k, Escopo* em);

  // ---- expressions (resolver_expr.cpp)
  Op expr(const Expr* e, TipoP dica = nullptr);
  Op exprIdent(const Ident* id);
  Op exprSeletor(const SelectorExpr* s);
  Op exprIndice(const IndexExpr* ix);
  Op exprIndices(const IndexListExpr* ix);
  Op exprChamada(const CallExpr* c);
  Op exprEmbutida(const CallExpr* c, Objeto* b);
  Op exprLiteral(const CompositeLit* cl, TipoP dica);
  Op exprBinaria(const BinaryExpr* b);
  Op binaria(const BinaryExpr* b, const Op& x, const Op& y);
  Op exprUnaria(const UnaryExpr* u);
  Op exprBasica(const BasicLit* l);
  void usarTodos(const std::vector<ExprP>& es);
  std::vector<TipoP> tiposArgs(const std::vector<ExprP>& args, std::vector<Op>& ops);
  Op instanciarFunc(const Op& f, const std::vector<TipoP>& targs);
  bool atribuivel(const Op& x, TipoP T);

  // ---- statements (resolver_stmt.cpp)
  void corpoFuncao(const BlockStmt* b, Escopo* escopoFunc);
  void stmts(const std::vector<StmtP>& l);
  void stmt(const Stmt* s);
  void declLocal(const GenDecl* g);
  void atribuicao(const AssignStmt* s);
  void coletarRotulos(const std::vector<StmtP>& l);
  void abrir() { esc = a.NovoEscopo(esc); }
  void fechar() { esc = esc->pai; }
};

// Integer value of a literal ("0x1f", "1_000", "'a'"); false when not an integer.
bool ValorLiteral(const BasicLit* l, int64_t& v);
bool TamanhoString(const std::string& literal, int64_t& n);

}  // namespace zelva::gosimbolos
