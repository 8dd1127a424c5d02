// Statements, as go/parser reads them.
#include <fmt/format.h>

#include "gosimbolos/sintaxe_interno.h"

namespace zelva::gosimbolos::interno {

// Reads statements until a token that can close a list: "case" or "default" (the next clause), "}"
// (the end of the block) or EOF. A single stmt() call reads a whole statement together with its
// terminator.
std::vector<StmtP> Leitor::listaStmts() {
  std::vector<StmtP> r;
  while (tok() != Classe::CASE && tok() != Classe::DEFAULT && tok() != Classe::RBRACE &&
         tok() != Classe::EOF_) {
    r.push_back(stmt());
  }
  return r;
}

// Records both brace positions along with the statements between them. The semicolon after the
// closing brace is left to the caller, as the LBRACE case of stmt, stmtIf and stmtFor show.
std::unique_ptr<BlockStmt> Leitor::bloco() {
  Nivel nv(*this);
  auto b = no<BlockStmt>(pos());
  b->lbrace = esperar(Classe::LBRACE);
  b->lista = listaStmts();
  b->rbrace = esperar(Classe::RBRACE);
  return fechar(std::move(b));
}

// Dispatches on the class of the current token. Most branches end by consuming the statement's
// semicolon, explicit or automatic, through esperarPV. A labeled statement skips that step because
// stmt() already read the statement it labels, terminator included.
StmtP Leitor::stmt() {
  switch (tok()) {
    case Classe::CONST: case Classe::TYPE: case Classe::VAR: {
      auto s = no<DeclStmt>(pos());
      s->decl = genDecl(tok());
      // A declaration statement ends where its declaration ends; this branch consumes no semicolon
      // itself.
      s->fim = s->decl->fim;
      return s;
    }
    // These tokens can begin an expression, so the statement is a simple one. Rotulo mode lets a
    // leading "L:" become a label.
    case Classe::IDENT: case Classe::INT: case Classe::FLOAT: case Classe::IMAG: case Classe::CHAR:
    case Classe::STRING: case Classe::FUNC: case Classe::LPAREN:                   // operands
    case Classe::LBRACK: case Classe::STRUCT: case Classe::MAP: case Classe::CHAN:
    case Classe::INTERFACE:                                                         // composite types
    case Classe::ADD: case Classe::SUB: case Classe::MUL: case Classe::AND: case Classe::XOR:
    case Classe::ARROW: case Classe::NOT: {                                         // unary operators
      StmtP s = simples(Modo::Rotulo, nullptr);
      // Without this check, "L: x++" would ask for a second semicolon after the one the inner
      // statement already consumed.
      if (s->kind != Kind::LabeledStmt) esperarPV();
      return s;
    }
    case Classe::GO: {
      auto s = no<GoStmt>(pos());
      proximo();
      // chamadaDe accepts only a call and puts "go" into its error messages.
      s->call = chamadaDe("go");
      s = fechar(std::move(s));
      esperarPV();
      return s;
    }
    case Classe::DEFER: {
      auto s = no<DeferStmt>(pos());
      proximo();
      s->call = chamadaDe("defer");
      s = fechar(std::move(s));
      esperarPV();
      return s;
    }
    case Classe::RETURN: {
      auto s = no<ReturnStmt>(pos());
      proximo();
      // A bare return is recognised by the next token. A semicolon (for example at a newline) or
      // the "}" of "{ return }" means there are no results.
      if (tok() != Classe::SEMICOLON && tok() != Classe::RBRACE) s->resultados = listaExpr(true);
      s = fechar(std::move(s));
      esperarPV();
      return s;
    }
    case Classe::BREAK: case Classe::CONTINUE: case Classe::GOTO: case Classe::FALLTHROUGH: {
      auto s = no<BranchStmt>(pos());
      Classe c = tok();
      s->tok = c == Classe::BREAK      ? Tok::BREAK
               : c == Classe::CONTINUE ? Tok::CONTINUE
               : c == Classe::GOTO     ? Tok::GOTO
                                       : Tok::FALLTHROUGH;
      proximo();
      // break, continue and goto take an optional label. fallthrough never takes one, so an
      // identifier after it is left for esperarPV.
      if (c != Classe::FALLTHROUGH && tok() == Classe::IDENT) s->rotulo = ident(Papel::Rotulo);
      s = fechar(std::move(s));
      esperarPV();
      return s;
    }
    case Classe::LBRACE: {
      // A nested block is a statement in its own right, so it needs a terminator after its "}".
      auto b = bloco();
      esperarPV();
      return b;
    }
    case Classe::IF: return stmtIf();
    case Classe::SWITCH: return stmtSwitch();
    case Classe::SELECT: return stmtSelect();
    case Classe::FOR: return stmtFor();
    case Classe::SEMICOLON: {
      // An empty statement covers just the semicolon token. implicito marks a semicolon the
      // scanner inserted rather than one written in the source.
      auto s = no<EmptyStmt>(pos());
      s->fim = fimDe(atual());
      s->implicito = atual().tipo == lexico::TipoToken::PontoEVirgulaAuto;
      proximo();
      return s;
    }
    default:
      inesperado();
  }
}

// Reads an expression list and then picks the kind of statement from the token that follows it: an
// assignment operator, ":" (label), "<-" (send), "++"/"--", or anything else (expression
// statement). ehRange is written only in Range mode, so it must be non-null in that mode and may
// be null in the others.
StmtP Leitor::simples(Modo modo, bool* ehRange) {
  std::vector<ExprP> x = listaExpr(false);
  switch (tok()) {
    case Classe::DEFINE: case Classe::ASSIGN: case Classe::ADD_ASSIGN: case Classe::SUB_ASSIGN:
    case Classe::MUL_ASSIGN: case Classe::QUO_ASSIGN: case Classe::REM_ASSIGN:
    case Classe::AND_ASSIGN: case Classe::OR_ASSIGN: case Classe::XOR_ASSIGN:
    case Classe::SHL_ASSIGN: case Classe::SHR_ASSIGN: case Classe::AND_NOT_ASSIGN: {
      auto a = no<AssignStmt>(x[0]->pos);
      a->tok = TokDe(tok());
      proximo();
      // "range" is taken only in a for header and only after := or =. For example, "k, v := range
      // m" puts m alone in rhs and sets ehRange, while "k += range m" goes to the ordinary list
      // branch.
      if (modo == Modo::Range && tok() == Classe::RANGE &&
          (a->tok == Tok::DEFINE || a->tok == Tok::ASSIGN)) {
        proximo();
        a->rhs.push_back(rhs());
        *ehRange = true;
      } else {
        a->rhs = listaExpr(true);
      }
      a->lhs = std::move(x);
      // With :=, every left side has to be a bare identifier, and each one is marked as a
      // definition.
      if (a->tok == Tok::DEFINE) exigirNomes(a->lhs);
      return fechar(std::move(a));
    }
    default:
      break;
  }
  // From here on a single expression is required. "a, b" followed by anything other than an
  // assignment operator is reported at a.
  if (x.size() > 1) falhar(x[0]->pos, "expected 1 expression");
  switch (tok()) {
    case Classe::COLON: {
      Pos colon = pos();
      proximo();
      // A label needs Rotulo mode (statement position) and a plain identifier. "a.b:", or a colon
      // inside an if or for header, reaches the error below.
      if (modo == Modo::Rotulo && x[0]->kind == Kind::Ident) {
        auto s = no<LabeledStmt>(x[0]->pos);
        // The identifier moves out of the expression list and into the label. The cast is backed
        // by the Kind::Ident check above.
        s->rotulo.reset(static_cast<Ident*>(x[0].release()));
        s->rotulo->papel = Papel::Rotulo;
        if (tok() == Classe::RBRACE) {
          // a label right before "}" labels an empty statement
          s = fechar(std::move(s));
          // The implied empty statement sits at the label's end with zero width (pos equals fim).
          auto e = std::make_unique<EmptyStmt>();
          e->pos = e->fim = s->fim;
          e->implicito = true;
          s->stmt = std::move(e);
          return s;
        }
        s->stmt = stmt();
        // Otherwise the label extends to the end of the statement it labels.
        s->fim = s->stmt->fim;
        return s;
      }
      falhar(colon, "illegal label declaration");
    }
    case Classe::ARROW: {
      auto s = no<SendStmt>(x[0]->pos);
      proximo();
      s->canal = std::move(x[0]);
      s->valor = rhs();
      return fechar(std::move(s));
    }
    case Classe::INC:
    case Classe::DEC: {
      auto s = no<IncDecStmt>(x[0]->pos);
      s->tok = tok() == Classe::INC ? Tok::INC : Tok::DEC;
      proximo();
      s->x = std::move(x[0]);
      return fechar(std::move(s));
    }
    default: {
      // Any other token ends an expression statement without being consumed; the caller consumes
      // the terminator.
      auto s = no<ExprStmt>(x[0]->pos);
      s->fim = x[0]->fim;
      s->x = std::move(x[0]);
      return s;
    }
  }
}

// The first element that is not an identifier, as in "a.b := 1", fails at that element's position.
void Leitor::exigirNomes(std::vector<ExprP>& lhs) {
  for (auto& e : lhs) {
    if (auto* i = e->Como<Ident>()) i->papel = Papel::Definicao;
    else falhar(e->pos, "expected identifier on left side of :=");
  }
}

std::unique_ptr<CallExpr> Leitor::chamadaDe(std::string_view qual) {
  // A parenthesized whole such as "go (f())" is an error at its start. Anything that is not a
  // call, such as "defer x", is an error at the end of the expression.
  ExprP x = rhsOuTipo();  // could be a conversion: (some type)(x)
  if (x->kind == Kind::ParenExpr) falhar(x->pos, fmt::format("expression in {} must not be parenthesized", qual));
  if (x->kind == Kind::CallExpr) return std::unique_ptr<CallExpr>(static_cast<CallExpr*>(x.release()));
  falhar(x->fim, fmt::format("function must be invoked in {} statement", qual));
}

// Turns a header statement into its expression. Null stays null (no condition or tag), an ExprStmt
// yields its checked expression, and any other statement is an error naming what was expected.
ExprP Leitor::fazerExpr(StmtP s, std::string_view quer) {
  if (!s) return nullptr;
  if (auto* e = s->Como<ExprStmt>()) return checarExpr(std::move(e->x));
  falhar(s->pos, fmt::format("expected {}, found {} (missing parentheses around composite literal?)", quer,
                             s->kind == Kind::AssignStmt ? "assignment" : "simple statement"));
}

StmtP Leitor::stmtIf() {
  Nivel nv(*this);
  auto s = no<IfStmt>(pos());
  esperar(Classe::IF);
  if (tok() == Classe::LBRACE) falhar(pos(), "missing condition in if statement");
  // nivelExpr_ is -1 only while the header is read and gets its old value back before the body,
  // just as go/parser handles its expression level for the "{" that opens the body.
  int antes = nivelExpr_;
  nivelExpr_ = -1;
  StmtP init;
  if (tok() != Classe::SEMICOLON) {
    // proximo comes first so that the error sits on the token after "var", as go/parser reports
    // it.
    if (tok() == Classe::VAR) {
      proximo();
      falhar(pos(), "var declaration not allowed in 'IF' initializer");
    }
    init = simples(Modo::Basico, nullptr);
  }
  StmtP cond;
  // A token other than "{" means the header has an init part, a ";" and then the condition.
  // Otherwise the one statement read is the condition, and init ends up null.
  if (tok() != Classe::LBRACE) {
    bool temPV = false, quebra = false;
    Pos pv;
    if (tok() == Classe::SEMICOLON) {
      temPV = true;
      // quebra picks the message. An automatic semicolon at a newline, as in "if x\n{", reports
      // the newline, while an explicit "if x; {" reports the missing condition.
      quebra = novaLinha();
      pv = pos();
      proximo();
    } else {
      esperar(Classe::SEMICOLON);
    }
    if (tok() != Classe::LBRACE) cond = simples(Modo::Basico, nullptr);
    if (!cond && temPV) {
      falhar(pv, quebra ? "unexpected newline, expecting { after if clause" : "missing condition in if statement");
    }
  } else {
    cond = std::move(init);
  }
  s->init = std::move(init);
  s->cond = fazerExpr(std::move(cond), "boolean expression");
  nivelExpr_ = antes;
  s->corpo = bloco();
  // "else if" recurses, and the nested call consumes the terminator; "else {" consumes it here;
  // any other token is an error. The statement ends where its last branch ends.
  if (tok() == Classe::ELSE) {
    proximo();
    if (tok() == Classe::IF) {
      s->senao = stmtIf();
    } else if (tok() == Classe::LBRACE) {
      s->senao = bloco();
      esperarPV();
    } else {
      esperado("if statement or block");
    }
    s->fim = s->senao->fim;
  } else {
    s->fim = s->corpo->fim;
    esperarPV();
  }
  return s;
}

// Comma-separated types for a type-switch case. For example, "case nil, *T:" yields two entries.
std::vector<ExprP> Leitor::listaTipos() {
  std::vector<ExprP> r;
  r.push_back(tipo());
  while (tok() == Classe::COMMA) {
    proximo();
    r.push_back(tipo());
  }
  return r;
}

// A case body ends past the terminator of its last statement, as the outline and
// the analysis have always had it: an explicit ";", or the newline that ends the
// line (after any comments on it) together with the blank lines right after it.
Pos Leitor::fimCorpo() const {
  // The last token read decides the end. Anything other than a semicolon falls back to
  // fimAnterior, and an explicit ";" ends the body just past it, as in "case 2:\n\t\tx++;".
  const lexico::Token& t = v_.tokens[ultimo_];
  if (t.classe != Classe::SEMICOLON) return fimAnterior();
  if (t.tipo == lexico::TipoToken::PontoEVirgula) return fimDe(t);
  // An automatic semicolon starts at its newline or at the comment that ends the line. For "x++ //
  // c\n\n", i skips "// c" and then both newlines, so the body takes in the blank line.
  size_t i = t.de;
  while (i < src_.size() && src_[i] != '\n') {
    if (src_[i] == '/' && i + 1 < src_.size() && src_[i + 1] == '/') {
      while (i < src_.size() && src_[i] != '\n') i++;
    } else if (src_[i] == '/' && i + 1 < src_.size() && src_[i + 1] == '*') {
      size_t f = src_.find("*/", i + 2);
      i = f == std::string_view::npos ? src_.size() : f + 2;
    } else {
      i++;
    }
  }
  while (i < src_.size() && src_[i] == '\n') i++;
  auto [l, c] = v_.LinhaCol(uint32_t(i));
  return Pos{uint32_t(i), l, c};
}

// tipos picks a type list or an expression list. A clause with an empty body ends right after its
// colon, so "default:" covers just those eight bytes; a clause with statements ends at fimCorpo.
std::unique_ptr<CaseClause> Leitor::clausulaCase(bool tipos) {
  auto c = no<CaseClause>(pos());
  if (tok() == Classe::CASE) {
    proximo();
    c->lista = tipos ? listaTipos() : listaExpr(true);
  } else {
    esperar(Classe::DEFAULT);
    c->padrao = true;
  }
  c->dois_pontos = esperar(Classe::COLON);
  // This must be taken right after the colon, before listaStmts reads on.
  Pos fimDoisPontos = fimAnterior();
  c->corpo = listaStmts();
  c->fim = c->corpo.empty() ? fimDoisPontos : fimCorpo();
  return c;
}

// The header holds up to two statements. Without ";" the single statement is the tag (s2). With
// ";" the first statement becomes init (s1) and the second, if present, becomes the tag.
StmtP Leitor::stmtSwitch() {
  auto s = no<SwitchStmt>(pos());
  esperar(Classe::SWITCH);
  StmtP s1, s2;
  if (tok() != Classe::LBRACE) {
    int antes = nivelExpr_;
    nivelExpr_ = -1;
    if (tok() != Classe::SEMICOLON) s2 = simples(Modo::Basico, nullptr);
    if (tok() == Classe::SEMICOLON) {
      proximo();
      s1 = std::move(s2);
      if (tok() != Classe::LBRACE) s2 = simples(Modo::Basico, nullptr);
    }
    nivelExpr_ = antes;
  }
  // a type switch guard: x := y.(type) or y.(type)
  bool tipos = false;
  // A guard is x.(type), which is represented as a TypeAssertExpr with no type.
  auto ehGuarda = [](const Expr* e) {
    auto* t = e->Como<TypeAssertExpr>();
    return t && !t->tipo;
  };
  if (s2) {
    if (auto* e = s2->Como<ExprStmt>()) {
      tipos = ehGuarda(e->x.get());
    } else if (auto* a = s2->Como<AssignStmt>()) {
      // Only a one-name, one-value assignment can be a guard. "v = x.(type)" gets go/parser's ':='
      // error at the end of v. The cast below relies on exigirNomes having already required an
      // identifier on the left of :=.
      if (a->lhs.size() == 1 && a->rhs.size() == 1 && ehGuarda(a->rhs[0].get())) {
        if (a->tok == Tok::ASSIGN) falhar(a->lhs[0]->fim, "expected ':=', found '='");
        if (a->tok == Tok::DEFINE) {
          tipos = true;
          static_cast<Ident*>(a->lhs[0].get())->papel = Papel::SimboloSwitch;
        }
      }
    }
  }
  auto corpo = no<BlockStmt>(pos());
  corpo->lbrace = esperar(Classe::LBRACE);
  while (tok() == Classe::CASE || tok() == Classe::DEFAULT) corpo->lista.push_back(clausulaCase(tipos));
  corpo->rbrace = esperar(Classe::RBRACE);
  corpo = fechar(std::move(corpo));
  // The end is taken from the block before esperarPV, so the trailing semicolon stays outside the
  // statement.
  Pos fim = corpo->fim;
  esperarPV();
  if (tipos) {
    // A type switch reuses only the SwitchStmt's position.
    auto t = no<TypeSwitchStmt>(s->pos);
    t->fim = fim;
    t->init = std::move(s1);
    t->assign = std::move(s2);
    t->corpo = std::move(corpo);
    return t;
  }
  s->fim = fim;
  s->init = std::move(s1);
  // Converting the tag rejects headers like "switch x := 1 {", whose second statement is not an
  // expression.
  s->tag = fazerExpr(std::move(s2), "switch expression");
  s->corpo = std::move(corpo);
  return s;
}

// A select case is one of three forms: a send ("c <- 1"), an assignment with one or two left sides
// and one right side ("v, ok := <-c"), or a single expression ("<-c").
std::unique_ptr<CommClause> Leitor::clausulaComm() {
  auto c = no<CommClause>(pos());
  if (tok() == Classe::CASE) {
    proximo();
    std::vector<ExprP> lhs = listaExpr(false);
    if (tok() == Classe::ARROW) {
      if (lhs.size() > 1) falhar(lhs[0]->pos, "expected 1 expression");
      auto s = no<SendStmt>(lhs[0]->pos);
      proximo();
      s->canal = std::move(lhs[0]);
      s->valor = rhs();
      c->comm = fechar(std::move(s));
    } else if (tok() == Classe::ASSIGN || tok() == Classe::DEFINE) {
      if (lhs.size() > 2) falhar(lhs[0]->pos, "expected 1 or 2 expressions");
      auto a = no<AssignStmt>(lhs[0]->pos);
      a->tok = TokDe(tok());
      proximo();
      a->rhs.push_back(rhs());
      a->lhs = std::move(lhs);
      if (a->tok == Tok::DEFINE) exigirNomes(a->lhs);
      c->comm = fechar(std::move(a));
    } else {
      if (lhs.size() > 1) falhar(lhs[0]->pos, "expected 1 expression");
      auto e = no<ExprStmt>(lhs[0]->pos);
      e->fim = lhs[0]->fim;
      e->x = std::move(lhs[0]);
      c->comm = std::move(e);
    }
  } else {
    esperar(Classe::DEFAULT);
  }
  esperar(Classe::COLON);
  // As in clausulaCase, the end of the colon is captured before the body is read.
  Pos fimDoisPontos = fimAnterior();
  c->corpo = listaStmts();
  c->fim = c->corpo.empty() ? fimDoisPontos : fimCorpo();
  return c;
}

StmtP Leitor::stmtSelect() {
  auto s = no<SelectStmt>(pos());
  esperar(Classe::SELECT);
  auto corpo = no<BlockStmt>(pos());
  corpo->lbrace = esperar(Classe::LBRACE);
  while (tok() == Classe::CASE || tok() == Classe::DEFAULT) corpo->lista.push_back(clausulaComm());
  corpo->rbrace = esperar(Classe::RBRACE);
  s->corpo = fechar(std::move(corpo));
  s->fim = s->corpo->fim;
  esperarPV();
  return s;
}

// Handles "for {", "for cond {", "for init; cond; post {", "for range x {" and "for k, v := range
// x {". The header is read at nivelExpr_ -1, just as in stmtIf.
StmtP Leitor::stmtFor() {
  Pos de = pos();
  esperar(Classe::FOR);
  StmtP s1, s2, s3;
  bool ehRange = false;
  if (tok() != Classe::LBRACE) {
    int antes = nivelExpr_;
    nivelExpr_ = -1;
    if (tok() != Classe::SEMICOLON) {
      if (tok() == Classe::RANGE) {
        // "for range x" has no left side. A placeholder assignment with Tok::ILLEGAL carries x, so
        // the RangeStmt gets that token and neither key nor value.
        auto a = no<AssignStmt>(pos());
        a->tok = Tok::ILLEGAL;
        proximo();
        a->rhs.push_back(rhs());
        s2 = std::move(a);
        ehRange = true;
      } else {
        s2 = simples(Modo::Range, &ehRange);
      }
    }
    // Three-clause form: the first statement becomes init, and the condition may be empty, as in
    // "for ;; {". The post statement is skipped when "{" follows the second semicolon.
    if (!ehRange && tok() == Classe::SEMICOLON) {
      proximo();
      s1 = std::move(s2);
      if (tok() != Classe::SEMICOLON) s2 = simples(Modo::Basico, nullptr);
      esperarPV();
      if (tok() != Classe::LBRACE) s3 = simples(Modo::Basico, nullptr);
    }
    nivelExpr_ = antes;
  }
  auto corpo = bloco();
  Pos fim = corpo->fim;
  esperarPV();
  if (ehRange) {
    // ehRange is set only when s2 came from the RANGE branch above or from the Range branch of
    // simples, and both produce an AssignStmt.
    auto* a = static_cast<AssignStmt*>(s2.get());
    // "for a, b, c := range x" is reported at c.
    if (a->lhs.size() > 2) falhar(a->lhs[2]->pos, "range clause permits at most two iteration variables");
    auto r = no<RangeStmt>(de);
    r->fim = fim;
    r->tok = a->tok;
    if (!a->lhs.empty()) r->key = std::move(a->lhs[0]);
    if (a->lhs.size() > 1) r->value = std::move(a->lhs[1]);
    r->x = std::move(a->rhs[0]);
    r->corpo = std::move(corpo);
    return r;
  }
  auto f = no<ForStmt>(de);
  f->fim = fim;
  f->init = std::move(s1);
  f->cond = fazerExpr(std::move(s2), "boolean or range expression");
  f->post = std::move(s3);
  f->corpo = std::move(corpo);
  return f;
}

}  // namespace zelva::gosimbolos::interno
