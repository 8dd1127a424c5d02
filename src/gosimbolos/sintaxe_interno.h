#pragma once
// The Go parser's own declarations, shared by its files: sintaxe.cpp (entry, errors,
// comments, printing helpers), sintaxe_decl.cpp (declarations, specs, field lists),
// sintaxe_expr.cpp (expressions and types), sintaxe_stmt.cpp (statements) and
// sintaxe_literal.cpp (literal decoding). Not for use outside this folder.
//
// The parser is go/parser's recursive descent over the token stream of
// sintaxe_lexico.h, building the tree of sintaxe.h directly. It stops at the first
// syntax error: a file with any error yields no tree, so nothing is gained by
// recovering and guessing on.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gosimbolos/sintaxe.h"
#include "gosimbolos/sintaxe_lexico.h"

namespace zelva::gosimbolos::interno {

using lexico::Classe;

struct ErroPos {
  uint32_t off;
  std::string msg;
};

// Thrown at the first syntax error, caught by LerArquivo; like go/parser's bailout,
// it unwinds a descent that has nothing left to build.
struct Abandono {};

// Deeper nesting is refused (as go/parser refuses it) rather than risk the stack.
constexpr int kMaxProfundidade = 1000;

// strconv.Unquote of a string literal the scanner has already validated.
std::string Desaspar(std::string_view s);
// go/parser's check of an import path.
bool ImportValido(std::string_view s);
bool Branco(char c);
// White space runs collapsed to one blank, none at the ends.
std::string Colapsar(std::string_view s);
// The Tok of an operator class (ILLEGAL for the others).
Tok TokDe(Classe c);

class Leitor {
 public:
  Leitor(Arquivo& a, const lexico::Varredura& v, bool comentarios);

  // Parses the whole file into the Arquivo; throws Abandono after recording the error.
  void LerTudo();

  ErroPos erro;  // valid after an Abandono

 private:
  // ---------- tokens (sintaxe.cpp) ----------
  Classe tok() const { return t_->classe; }
  const lexico::Token& atual() const { return *t_; }
  size_t indice() const { return i_; }
  void proximo();
  std::string_view texto(const lexico::Token& t) const { return src_.substr(t.de, t.ate - t.de); }
  Pos inicio(const lexico::Token& t) const;
  Pos fimDe(const lexico::Token& t) const;
  Pos pos() const { return inicio(*t_); }
  // The end of the last token consumed.
  Pos fimAnterior() const { return fimDe(v_.tokens[ultimo_]); }
  bool novaLinha() const { return t_->classe == Classe::SEMICOLON && t_->tipo == lexico::TipoToken::PontoEVirgulaAuto; }

  [[noreturn]] void falhar(uint32_t off, std::string msg);
  [[noreturn]] void falhar(Pos p, std::string msg) { falhar(p.off, std::move(msg)); }
  // "syntax error: unexpected X" at the current token.
  [[noreturn]] void inesperado();
  // "expected W, found X" at the current token ("syntax error: unexpected newline"
  // when X is a newline: the usual missing comma or operator before a line break).
  [[noreturn]] void esperado(std::string_view w);
  std::string achado() const;
  Pos esperar(Classe c);
  void esperarPV();
  // A "," or the closing token follows; at anything else, the error.
  bool naVirgula(Classe fecho);

  struct Nivel {
    Leitor& l;
    explicit Nivel(Leitor& x) : l(x) {
      if (++l.prof_ > kMaxProfundidade) l.falhar(l.pos(), "exceeded max nesting depth");
    }
    ~Nivel() { --l.prof_; }
  };

  // ---------- comments (sintaxe.cpp) ----------
  void agruparComentarios();
  const CommentGroup* lead() const;      // the doc group ending right before the current token
  // The line comment after the unit whose last token is tokens[ultimo].
  const CommentGroup* linhaApos(size_t ultimo) const;

  // ---------- nodes ----------
  template <class T>
  std::unique_ptr<T> no(Pos de) {
    auto p = std::make_unique<T>();
    p->pos = de;
    return p;
  }
  template <class T>
  std::unique_ptr<T> fechar(std::unique_ptr<T> p) {
    p->fim = fimAnterior();
    return p;
  }
  std::unique_ptr<Ident> ident(Papel p = Papel::Uso);
  std::unique_ptr<Ident> identDe(const lexico::Token& t, Papel p);
  // Index of the first token that starts at or after a byte offset.
  size_t tokenEm(uint32_t off) const;
  // The closing token where a "," may be missing before a line break.
  Pos esperarFecho(Classe c);

  // ---------- declarations (sintaxe_decl.cpp) ----------
  std::unique_ptr<GenDecl> genDecl(Classe palavra);
  std::unique_ptr<Spec> importSpec(const CommentGroup* doc);
  std::unique_ptr<Spec> valueSpec(const CommentGroup* doc, Classe palavra, int iota);
  std::unique_ptr<Spec> typeSpec(const CommentGroup* doc);
  void tipoGenerico(TypeSpec& s, Pos abre, std::unique_ptr<Ident> nome0, ExprP tipo0);
  std::unique_ptr<FuncDecl> funcDecl();
  struct Param {
    std::unique_ptr<Ident> nome;
    ExprP tipo;
    Pos de;
  };
  Param paramDecl(std::unique_ptr<Ident> nome, bool conjuntos);
  std::vector<std::unique_ptr<Field>> listaParams(std::unique_ptr<Ident> nome0, ExprP tipo0,
                                                  Classe fecho, Papel papel);
  // "(" params ")" with the optional "[" type params "]" before it.
  void parametros(bool aceitaTipos, Papel papel, std::unique_ptr<FieldList>* tipoParams,
                  std::unique_ptr<FieldList>& params);
  std::unique_ptr<FieldList> resultado();
  std::unique_ptr<FuncType> tipoFunc();

  // ---------- expressions and types (sintaxe_expr.cpp) ----------
  ExprP tipo();
  ExprP tentarTipo();
  ExprP nomeTipo(std::unique_ptr<Ident> id);
  ExprP identQualificado(std::unique_ptr<Ident> id);
  ExprP instanciaTipo(ExprP x);
  ExprP tipoArray(Pos lbrack, ExprP len);
  // x "[" ... for a struct field or parameter: an array type or an instantiation.
  // Returns the name back (null when it became the instantiated type).
  std::unique_ptr<Ident> campoArrayOuInstancia(std::unique_ptr<Ident> x, ExprP& tipo);
  std::unique_ptr<StructType> tipoStruct();
  std::unique_ptr<Field> campoStruct();
  ExprP tipoPonteiro();
  ExprP tipoReticencias();
  std::unique_ptr<InterfaceType> tipoInterface();
  std::unique_ptr<Field> metodoInterface();
  ExprP elemEmbutido(ExprP x);
  ExprP termoEmbutido();
  ExprP tipoMap();
  ExprP tipoChan();
  ExprP funcTipoOuLit();
  ExprP operando();
  ExprP primaria(ExprP x);
  ExprP unaria();
  ExprP binaria(ExprP x, int prec1, bool checar = true);
  ExprP expr();
  ExprP rhs();
  ExprP rhsOuTipo();
  std::vector<ExprP> listaExpr(bool rhs);
  ExprP indiceOuFatia(ExprP x);
  ExprP chamada(ExprP fun);
  ExprP valorLiteral(ExprP tipo);
  ExprP elemento();
  ExprP valor();
  ExprP checarExpr(ExprP x);
  ExprP checarExprOuTipo(ExprP x);
  std::unique_ptr<BasicLit> literalBasico();
  ExprP empacotarIndices(ExprP x, std::vector<ExprP> args, Pos fim);

  // ---------- statements (sintaxe_stmt.cpp) ----------
  std::vector<StmtP> listaStmts();
  std::unique_ptr<BlockStmt> bloco();
  StmtP stmt();
  enum class Modo { Basico, Rotulo, Range };
  StmtP simples(Modo modo, bool* ehRange);
  void exigirNomes(std::vector<ExprP>& lhs);
  std::unique_ptr<CallExpr> chamadaDe(std::string_view qual);
  ExprP fazerExpr(StmtP s, std::string_view quer);
  StmtP stmtIf();
  StmtP stmtSwitch();
  StmtP stmtSelect();
  StmtP stmtFor();
  std::unique_ptr<CaseClause> clausulaCase(bool tipos);
  std::unique_ptr<CommClause> clausulaComm();
  std::vector<ExprP> listaTipos();
  // The end of a case body: past the last statement and the newline or ";" after it.
  Pos fimCorpo() const;

  Arquivo& a_;
  const lexico::Varredura& v_;
  std::string_view src_;
  const lexico::Token* t_ = nullptr;
  size_t i_ = 0;       // index of the current token
  size_t ultimo_ = 0;  // index of the last token consumed
  int prof_ = 0;
  int nivelExpr_ = 0;  // go/parser exprLev: < 0 in control clauses
  bool emRhs_ = false;
  bool comentarios_ = false;
  std::vector<const CommentGroup*> leadDe_;   // per token index
  std::vector<const CommentGroup*> linhaDe_;  // per token index
};

}  // namespace zelva::gosimbolos::interno

