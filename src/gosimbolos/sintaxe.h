#pragma once
// Go syntax trees. A file is parsed by a recursive-descent parser that follows
// go/parser into a typed tree shaped like go/ast (the same node kinds, the same
// fields, the same conventions), so code written against go/ast reads naturally here:
//
//   * conversions T(x) are CallExpr, instantiations f[int] are IndexExpr/IndexListExpr,
//     qualified names pkg.T are SelectorExpr, *T is StarExpr, ~T is UnaryExpr{TILDE},
//     A|B in constraints is BinaryExpr{OR}, true/false/nil/iota/new/make are Ident;
//   * every identifier of the file is an Ident node, reachable from the tree and also
//     listed in Arquivo::idents in source order, each tagged with its syntactic role
//     (Papel) so a resolver can tell a selector's field from a composite-literal key, a
//     label, a struct field, a declared name, ...;
//   * positions are go/token's: line from 1, column = byte offset in the line + 1, plus
//     the byte offset in the file. `pos` is the first byte of a node, `fim` the byte just
//     past it (go/ast End()). //line directives are not applied.
//
// Syntax errors are reported as go/parser reports them (a missing package clause, a
// statement at top level, a missing comma before a newline, a bad escape in a literal,
// ...): the tokens are scanned the way go/scanner does (automatic semicolons included)
// and the parser accepts what go/parser accepts. When a file has any error no tree is
// returned.
//
// Comments are grouped as go/ast does (CommentGroup: adjacent comments with no blank
// line between) and attached as Doc (the group ending on the line right before a
// declaration, spec or field) and Comment (the line comment after a spec or field).
// Doc and Comment point into Arquivo::comentarios, which owns every group.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/erro.h"

namespace zelva::gosimbolos {

// A position in a file, as go/token.Position gives it (without the file name).
struct Pos {
  uint32_t off = 0;  // byte offset from the start of the file
  int32_t linha = 0; // from 1; 0 = no position
  int32_t col = 0;   // byte offset in the line + 1
  bool Valida() const { return linha > 0; }
  bool operator==(const Pos&) const = default;
  auto operator<=>(const Pos& o) const { return off <=> o.off; }
};

// Tokens that the tree records (operators of expressions and statements, declaration
// keywords, literal kinds). Names follow go/token.
enum class Tok : uint8_t {
  ILLEGAL,
  // literal kinds
  INT, FLOAT, IMAG, CHAR, STRING,
  // operators
  ADD, SUB, MUL, QUO, REM, AND, OR, XOR, SHL, SHR, AND_NOT,
  ADD_ASSIGN, SUB_ASSIGN, MUL_ASSIGN, QUO_ASSIGN, REM_ASSIGN, AND_ASSIGN, OR_ASSIGN,
  XOR_ASSIGN, SHL_ASSIGN, SHR_ASSIGN, AND_NOT_ASSIGN,
  LAND, LOR, ARROW, INC, DEC, EQL, LSS, GTR, ASSIGN, NOT, NEQ, LEQ, GEQ, DEFINE, TILDE,
  // keywords used as tokens of nodes
  BREAK, CONTINUE, GOTO, FALLTHROUGH, CONST, VAR, TYPE, IMPORT,
};
// The token's Go spelling ("+", "&^=", "break", "const", ...).
std::string_view TokTexto(Tok t);

// Node kinds, one per concrete struct below.
enum class Kind : uint8_t {
  // expressions and types
  BadExpr, Ident, Ellipsis, BasicLit, FuncLit, CompositeLit, ParenExpr, SelectorExpr,
  IndexExpr, IndexListExpr, SliceExpr, TypeAssertExpr, CallExpr, StarExpr, UnaryExpr,
  BinaryExpr, KeyValueExpr, ArrayType, StructType, FuncType, InterfaceType, MapType,
  ChanType,
  // statements
  BadStmt, DeclStmt, EmptyStmt, LabeledStmt, ExprStmt, SendStmt, IncDecStmt, AssignStmt,
  GoStmt, DeferStmt, ReturnStmt, BranchStmt, BlockStmt, IfStmt, CaseClause, SwitchStmt,
  TypeSwitchStmt, CommClause, SelectStmt, ForStmt, RangeStmt,
  // specs and declarations
  ImportSpec, ValueSpec, TypeSpec, GenDecl, FuncDecl,
  // other
  Field, FieldList, Comment, CommentGroup,
};

// The syntactic role of an identifier: what the position of the Ident in the tree says
// about it, before any resolution.
enum class Papel : uint8_t {
  Uso,              // an identifier in an expression or type: refers to something
  Pacote,           // the name in the package clause
  NomeImport,       // the local name of an import spec (also "." and "_")
  Const,            // a name declared by a const spec (package level or local)
  Var,              // a name declared by a var spec (package level or local)
  Tipo,             // the name of a type spec
  ParamTipo,        // a type parameter's name
  Funcao,           // the name of a function declaration without receiver
  Metodo,           // the name of a method declaration
  Receptor,         // the receiver's name in a method declaration
  Parametro,        // a parameter's name (functions, methods, literals, func types)
  Resultado,        // a named result's name
  Campo,            // a struct field's name (explicit; an embedded field has none)
  MetodoInterface,  // a method name inside an interface type
  Definicao,        // left of := (short var decl or range), may redeclare
  SimboloSwitch,    // x in `switch x := y.(type)`
  Seletor,          // Sel of x.Sel (also the name of a qualified type pkg.T)
  ChaveLiteral,     // a bare identifier used as key in a composite literal {k: v}
                    // (a struct field name or an expression: only types can tell)
  Rotulo,           // a label: of a labeled statement, or of break/continue/goto
};

struct No {
  Kind kind;
  Pos pos;  // first byte
  Pos fim;  // just past the last byte
  explicit No(Kind k) : kind(k) {}
  virtual ~No() = default;
  No(const No&) = delete;
  No& operator=(const No&) = delete;

  template <class T> T* Como() { return kind == T::kKind ? static_cast<T*>(this) : nullptr; }
  template <class T> const T* Como() const {
    return kind == T::kKind ? static_cast<const T*>(this) : nullptr;
  }
};

struct Expr : No { using No::No; };
struct Stmt : No { using No::No; };
struct Spec : No { using No::No; };
struct Decl : No { using No::No; };

using ExprP = std::unique_ptr<Expr>;
using StmtP = std::unique_ptr<Stmt>;

// ---------- comments ----------

struct Comment : No {
  static constexpr Kind kKind = Kind::Comment;
  std::string texto;  // with its markers: "// x" or "/* x */"
  Comment() : No(kKind) {}
};

struct CommentGroup : No {
  static constexpr Kind kKind = Kind::CommentGroup;
  std::vector<std::unique_ptr<Comment>> lista;
  CommentGroup() : No(kKind) {}
  // go/ast CommentGroup.Text: markers removed, directive lines (//go:..., //line ...,
  // //export ..., //extern ...) dropped, leading and trailing blank lines removed,
  // inner runs of blank lines reduced to one, every line ending in "\n".
  std::string Texto() const;
};

// ---------- expressions ----------

struct Ident : Expr {
  static constexpr Kind kKind = Kind::Ident;
  std::string nome;
  Papel papel = Papel::Uso;
  Ident() : Expr(kKind) {}
};

struct BadExpr : Expr { static constexpr Kind kKind = Kind::BadExpr; BadExpr() : Expr(kKind) {} };

// "...T" of a variadic parameter, or "[...]T" (elt null inside ArrayType's len).
struct Ellipsis : Expr {
  static constexpr Kind kKind = Kind::Ellipsis;
  ExprP elt;  // may be null
  Ellipsis() : Expr(kKind) {}
};

struct BasicLit : Expr {
  static constexpr Kind kKind = Kind::BasicLit;
  Tok tipo = Tok::INT;  // INT, FLOAT, IMAG, CHAR or STRING
  std::string valor;    // the literal as written (quotes included)
  BasicLit() : Expr(kKind) {}
};

struct FieldList;
struct FuncType;
struct BlockStmt;

struct FuncLit : Expr {
  static constexpr Kind kKind = Kind::FuncLit;
  std::unique_ptr<FuncType> tipo;
  std::unique_ptr<BlockStmt> corpo;
  // In sintaxe.cpp, where FuncType and BlockStmt are complete (both destroy the members).
  FuncLit();
  ~FuncLit() override;
};

// T{elts}. tipo is null for an elided inner literal ({1, 2} inside [][]int{...}).
// elts are expressions or KeyValueExpr.
struct CompositeLit : Expr {
  static constexpr Kind kKind = Kind::CompositeLit;
  ExprP tipo;
  std::vector<ExprP> elts;
  Pos lbrace, rbrace;
  CompositeLit() : Expr(kKind) {}
};

struct ParenExpr : Expr {
  static constexpr Kind kKind = Kind::ParenExpr;
  ExprP x;
  ParenExpr() : Expr(kKind) {}
};

struct SelectorExpr : Expr {
  static constexpr Kind kKind = Kind::SelectorExpr;
  ExprP x;
  std::unique_ptr<Ident> sel;  // papel Seletor
  SelectorExpr() : Expr(kKind) {}
};

// x[index]: an index, or an instantiation with one type argument.
struct IndexExpr : Expr {
  static constexpr Kind kKind = Kind::IndexExpr;
  ExprP x;
  ExprP index;
  IndexExpr() : Expr(kKind) {}
};

// x[a, b, ...]: an instantiation with several type arguments.
struct IndexListExpr : Expr {
  static constexpr Kind kKind = Kind::IndexListExpr;
  ExprP x;
  std::vector<ExprP> indices;
  IndexListExpr() : Expr(kKind) {}
};

struct SliceExpr : Expr {
  static constexpr Kind kKind = Kind::SliceExpr;
  ExprP x, low, high, max;  // low/high/max may be null
  bool slice3 = false;
  SliceExpr() : Expr(kKind) {}
};

// x.(T); tipo is null for x.(type) in a type switch.
struct TypeAssertExpr : Expr {
  static constexpr Kind kKind = Kind::TypeAssertExpr;
  ExprP x;
  ExprP tipo;
  TypeAssertExpr() : Expr(kKind) {}
};

struct CallExpr : Expr {
  static constexpr Kind kKind = Kind::CallExpr;
  ExprP fun;
  std::vector<ExprP> args;
  bool reticencias = false;  // f(x...)
  Pos lparen, rparen;
  CallExpr() : Expr(kKind) {}
};

// *x: a dereference or a pointer type.
struct StarExpr : Expr {
  static constexpr Kind kKind = Kind::StarExpr;
  ExprP x;
  StarExpr() : Expr(kKind) {}
};

// op x, with op one of + - ! ^ * & <- ~ (a pointer type *T is StarExpr instead).
struct UnaryExpr : Expr {
  static constexpr Kind kKind = Kind::UnaryExpr;
  Tok op = Tok::ADD;
  ExprP x;
  UnaryExpr() : Expr(kKind) {}
};

struct BinaryExpr : Expr {
  static constexpr Kind kKind = Kind::BinaryExpr;
  Tok op = Tok::ADD;
  ExprP x, y;
  BinaryExpr() : Expr(kKind) {}
};

// key: value inside a composite literal. A bare identifier key has papel ChaveLiteral.
struct KeyValueExpr : Expr {
  static constexpr Kind kKind = Kind::KeyValueExpr;
  ExprP key, value;
  KeyValueExpr() : Expr(kKind) {}
};

// [len]elt; len is null for a slice type, an Ellipsis for [...]T.
struct ArrayType : Expr {
  static constexpr Kind kKind = Kind::ArrayType;
  ExprP len;
  ExprP elt;
  ArrayType() : Expr(kKind) {}
};

// One entry of a FieldList: a struct field, a parameter or result, a receiver, a type
// parameter, or an interface element (method: names = {name}, tipo = FuncType;
// embedded or union element: names empty).
struct Field : No {
  static constexpr Kind kKind = Kind::Field;
  const CommentGroup* doc = nullptr;      // may be null
  std::vector<std::unique_ptr<Ident>> nomes;
  ExprP tipo;                             // an Ellipsis for a variadic parameter
  std::unique_ptr<BasicLit> tag;          // struct field tag, may be null
  const CommentGroup* comment = nullptr;  // line comment, may be null
  Field() : No(kKind) {}
};

struct FieldList : No {
  static constexpr Kind kKind = Kind::FieldList;
  std::vector<std::unique_ptr<Field>> lista;
  FieldList() : No(kKind) {}
  // Number of names, counting an unnamed entry as one (go/ast NumFields).
  int NumFields() const;
};

struct StructType : Expr {
  static constexpr Kind kKind = Kind::StructType;
  std::unique_ptr<FieldList> campos;
  StructType() : Expr(kKind) {}
};

struct FuncType : Expr {
  static constexpr Kind kKind = Kind::FuncType;
  std::unique_ptr<FieldList> tipoParams;  // may be null
  std::unique_ptr<FieldList> params;      // never null
  std::unique_ptr<FieldList> resultados;  // may be null
  FuncType() : Expr(kKind) {}
};

struct InterfaceType : Expr {
  static constexpr Kind kKind = Kind::InterfaceType;
  std::unique_ptr<FieldList> metodos;
  InterfaceType() : Expr(kKind) {}
};

struct MapType : Expr {
  static constexpr Kind kKind = Kind::MapType;
  ExprP key, value;
  MapType() : Expr(kKind) {}
};

// chan T, chan<- T, <-chan T: in the syntax tree and in the type model alike.
enum class DirCanal : uint8_t { Ambos, Envio, Recebe };

struct ChanType : Expr {
  static constexpr Kind kKind = Kind::ChanType;
  DirCanal dir = DirCanal::Ambos;
  ExprP value;
  ChanType() : Expr(kKind) {}
};

// ---------- statements ----------

struct GenDecl;

struct BadStmt : Stmt { static constexpr Kind kKind = Kind::BadStmt; BadStmt() : Stmt(kKind) {} };

struct DeclStmt : Stmt {
  static constexpr Kind kKind = Kind::DeclStmt;
  std::unique_ptr<GenDecl> decl;  // const, type or var
  // In sintaxe.cpp, where GenDecl is complete (both destroy the member).
  DeclStmt();
  ~DeclStmt() override;
};

struct EmptyStmt : Stmt {
  static constexpr Kind kKind = Kind::EmptyStmt;
  bool implicito = false;
  EmptyStmt() : Stmt(kKind) {}
};

struct LabeledStmt : Stmt {
  static constexpr Kind kKind = Kind::LabeledStmt;
  std::unique_ptr<Ident> rotulo;  // papel Rotulo
  StmtP stmt;                     // an EmptyStmt for a label right before "}"
  LabeledStmt() : Stmt(kKind) {}
};

struct ExprStmt : Stmt {
  static constexpr Kind kKind = Kind::ExprStmt;
  ExprP x;
  ExprStmt() : Stmt(kKind) {}
};

struct SendStmt : Stmt {
  static constexpr Kind kKind = Kind::SendStmt;
  ExprP canal, valor;
  SendStmt() : Stmt(kKind) {}
};

struct IncDecStmt : Stmt {
  static constexpr Kind kKind = Kind::IncDecStmt;
  ExprP x;
  Tok tok = Tok::INC;
  IncDecStmt() : Stmt(kKind) {}
};

// lhs tok rhs, tok = ASSIGN, DEFINE or an op-assign. Left of DEFINE, identifiers have
// papel Definicao.
struct AssignStmt : Stmt {
  static constexpr Kind kKind = Kind::AssignStmt;
  std::vector<ExprP> lhs;
  Tok tok = Tok::ASSIGN;
  std::vector<ExprP> rhs;
  AssignStmt() : Stmt(kKind) {}
};

struct GoStmt : Stmt {
  static constexpr Kind kKind = Kind::GoStmt;
  std::unique_ptr<CallExpr> call;  // the expression; go/defer need a call
  GoStmt() : Stmt(kKind) {}
};

struct DeferStmt : Stmt {
  static constexpr Kind kKind = Kind::DeferStmt;
  std::unique_ptr<CallExpr> call;
  DeferStmt() : Stmt(kKind) {}
};

struct ReturnStmt : Stmt {
  static constexpr Kind kKind = Kind::ReturnStmt;
  std::vector<ExprP> resultados;
  ReturnStmt() : Stmt(kKind) {}
};

// break, continue, goto, fallthrough with an optional label (papel Rotulo).
struct BranchStmt : Stmt {
  static constexpr Kind kKind = Kind::BranchStmt;
  Tok tok = Tok::BREAK;
  std::unique_ptr<Ident> rotulo;  // may be null
  BranchStmt() : Stmt(kKind) {}
};

struct BlockStmt : Stmt {
  static constexpr Kind kKind = Kind::BlockStmt;
  std::vector<StmtP> lista;
  Pos lbrace, rbrace;
  BlockStmt() : Stmt(kKind) {}
};

struct IfStmt : Stmt {
  static constexpr Kind kKind = Kind::IfStmt;
  StmtP init;  // may be null
  ExprP cond;
  std::unique_ptr<BlockStmt> corpo;
  StmtP senao;  // null, a BlockStmt or an IfStmt
  IfStmt() : Stmt(kKind) {}
};

// A case of an expression or type switch; lista empty = default. In a type switch the
// entries are types (nil included, as an Ident).
struct CaseClause : Stmt {
  static constexpr Kind kKind = Kind::CaseClause;
  std::vector<ExprP> lista;
  bool padrao = false;  // default:
  std::vector<StmtP> corpo;
  Pos dois_pontos;
  CaseClause() : Stmt(kKind) {}
};

struct SwitchStmt : Stmt {
  static constexpr Kind kKind = Kind::SwitchStmt;
  StmtP init;  // may be null
  ExprP tag;   // may be null
  std::unique_ptr<BlockStmt> corpo;  // of CaseClause
  SwitchStmt() : Stmt(kKind) {}
};

// switch init; x := y.(type) { ... }: assign is an AssignStmt (DEFINE, lhs = {Ident
// with papel SimboloSwitch}, rhs = {TypeAssertExpr with tipo null}) or an ExprStmt
// holding the TypeAssertExpr.
struct TypeSwitchStmt : Stmt {
  static constexpr Kind kKind = Kind::TypeSwitchStmt;
  StmtP init;
  StmtP assign;
  std::unique_ptr<BlockStmt> corpo;  // of CaseClause
  TypeSwitchStmt() : Stmt(kKind) {}
};

// A case of a select: comm is a SendStmt, an ExprStmt (<-c), an AssignStmt
// (v, ok := <-c or v = <-c), or null for default.
struct CommClause : Stmt {
  static constexpr Kind kKind = Kind::CommClause;
  StmtP comm;
  std::vector<StmtP> corpo;
  CommClause() : Stmt(kKind) {}
};

struct SelectStmt : Stmt {
  static constexpr Kind kKind = Kind::SelectStmt;
  std::unique_ptr<BlockStmt> corpo;  // of CommClause
  SelectStmt() : Stmt(kKind) {}
};

struct ForStmt : Stmt {
  static constexpr Kind kKind = Kind::ForStmt;
  StmtP init;  // may be null
  ExprP cond;  // may be null
  StmtP post;  // may be null
  std::unique_ptr<BlockStmt> corpo;
  ForStmt() : Stmt(kKind) {}
};

// for key, value tok range x; tok = ILLEGAL when there is no key (for range x).
struct RangeStmt : Stmt {
  static constexpr Kind kKind = Kind::RangeStmt;
  ExprP key, value;  // may be null
  Tok tok = Tok::ILLEGAL;  // DEFINE, ASSIGN or ILLEGAL
  ExprP x;
  std::unique_ptr<BlockStmt> corpo;
  RangeStmt() : Stmt(kKind) {}
};

// ---------- specs and declarations ----------

struct ImportSpec : Spec {
  static constexpr Kind kKind = Kind::ImportSpec;
  const CommentGroup* doc = nullptr;
  std::unique_ptr<Ident> nome;     // may be null; papel NomeImport
  std::unique_ptr<BasicLit> path;  // the quoted path as written
  std::string caminho;             // the path unquoted
  const CommentGroup* comment = nullptr;
  ImportSpec() : Spec(kKind) {}
};

// Names of a const or var spec (papel Const or Var), an optional type, values. In a
// const group a spec without type and values repeats the previous one (iota).
struct ValueSpec : Spec {
  static constexpr Kind kKind = Kind::ValueSpec;
  const CommentGroup* doc = nullptr;
  std::vector<std::unique_ptr<Ident>> nomes;
  ExprP tipo;  // may be null
  std::vector<ExprP> valores;
  const CommentGroup* comment = nullptr;
  ValueSpec() : Spec(kKind) {}
};

struct TypeSpec : Spec {
  static constexpr Kind kKind = Kind::TypeSpec;
  const CommentGroup* doc = nullptr;
  std::unique_ptr<Ident> nome;            // papel Tipo
  std::unique_ptr<FieldList> tipoParams;  // may be null
  Pos assign;                             // position of "=" of an alias; invalid otherwise
  ExprP tipo;
  const CommentGroup* comment = nullptr;
  TypeSpec() : Spec(kKind) {}
  bool Alias() const { return assign.Valida(); }
};

// import, const, type or var, with one spec or a parenthesised group.
struct GenDecl : Decl {
  static constexpr Kind kKind = Kind::GenDecl;
  const CommentGroup* doc = nullptr;
  Tok tok = Tok::VAR;  // IMPORT, CONST, TYPE or VAR
  Pos lparen, rparen;  // invalid when not grouped
  std::vector<std::unique_ptr<Spec>> specs;
  GenDecl() : Decl(kKind) {}
};

struct FuncDecl : Decl {
  static constexpr Kind kKind = Kind::FuncDecl;
  const CommentGroup* doc = nullptr;
  std::unique_ptr<FieldList> recv;  // null for a function
  std::unique_ptr<Ident> nome;      // papel Funcao or Metodo
  std::unique_ptr<FuncType> tipo;   // pos = the "func" keyword; tipoParams of functions
  std::unique_ptr<BlockStmt> corpo; // may be null
  FuncDecl() : Decl(kKind) {}
};

// ---------- file ----------

struct Arquivo {
  std::string fonte;                      // the bytes parsed
  const CommentGroup* doc = nullptr;      // the package doc comment, may be null
  Pos pacotePos;                          // the "package" keyword
  std::unique_ptr<Ident> pacote;          // papel Pacote
  std::vector<std::unique_ptr<Decl>> decls;
  std::vector<ImportSpec*> imports;       // every import spec, in order (owned by decls)
  std::vector<std::unique_ptr<CommentGroup>> comentarios;  // every group, in order
                                          // (empty unless comments were asked for)
  std::vector<Ident*> idents;             // every identifier of the tree, in source order
  Pos fim;                                // end of the file

  // The source bytes between two positions.
  std::string_view Trecho(Pos de, Pos ate) const;
  // The same with every comment replaced by one blank (for printing declarations
  // from the source: the printer of go/ast leaves comments out of a lone node).
  std::string TrechoSemComentarios(Pos de, Pos ate) const;
};

struct OpcoesLeitura {
  bool comentarios = true;  // group comments and attach Doc/Comment (go/parser ParseComments)
};

// Parses one Go file. On a syntax error the result is the error, with the text
// "<nome>:<linha>:<col>: <message>" ("<linha>:<col>: <message>" when nome is empty),
// the first error in source order (" (and N more errors)" appended when there are
// more, as go/scanner.ErrorList prints).
Resultado<std::unique_ptr<Arquivo>> LerArquivo(std::string_view fonte, std::string_view nome = {},
                                               OpcoesLeitura opcoes = {});

// The receiver's base type name of a method: *T, T[P], *T[P, Q] and (T) ... unwrapped
// as go/ast users do it for the outline: pointers and type arguments are looked
// through until a plain identifier; a parenthesised type or a qualified name gives
// null.
const Ident* BaseReceptor(const FuncDecl& f);

// The signature of a function declaration printed from the source on one line: from
// "func" to the end of the results, without doc and body, comments dropped and white
// space collapsed to single blanks.
std::string AssinaturaFunc(const Arquivo& a, const FuncDecl& f);
// "type " and the TypeSpec printed from the source on one line (type parameters, "=" of an
// alias and the whole type), comments dropped and white space collapsed.
std::string AssinaturaTipo(const Arquivo& a, const TypeSpec& t);

// Whether a comment is a directive that go/ast's CommentGroup.Text drops.
bool EhDiretiva(std::string_view comentario);

}  // namespace zelva::gosimbolos
