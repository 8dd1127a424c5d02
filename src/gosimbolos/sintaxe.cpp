// The Go parser's entry: tokens, errors and comment groups, and the helpers that
// print declarations from the source. The descent itself is in sintaxe_decl.cpp,
// sintaxe_expr.cpp and sintaxe_stmt.cpp.
#include "gosimbolos/sintaxe.h"

#include <algorithm>

#include <fmt/format.h>

#include "gosimbolos/sintaxe_interno.h"
#include "gosimbolos/sintaxe_lexico.h"

namespace zelva::gosimbolos {

// Out of line: defined in their class, a constructor and a virtual destructor would
// destroy unique_ptrs whose pointees are not complete there yet.
FuncLit::FuncLit() : Expr(kKind) {}
FuncLit::~FuncLit() = default;
DeclStmt::DeclStmt() : Stmt(kKind) {}
DeclStmt::~DeclStmt() = default;

namespace interno {

// Starts the cursor on the first token that is not a comment. Comment tokens stay in the token
// vector; the parser steps over them, and agruparComentarios reads them separately.
Leitor::Leitor(Arquivo& a, const lexico::Varredura& v, bool comentarios)
    : a_(a), v_(v), src_(a.fonte), comentarios_(comentarios) {
  i_ = 0;
  while (v_.tokens[i_].tipo == lexico::TipoToken::Comentario) i_++;
  t_ = &v_.tokens[i_];
}

// At EOF this returns without moving, so repeated calls at the end keep t_ on the EOF token.
// Otherwise ultimo_ keeps the index of the token being left, and any comment tokens after it are
// skipped.
void Leitor::proximo() {
  if (t_->classe == Classe::EOF_) return;
  ultimo_ = i_;
  do {
    i_++;
  } while (v_.tokens[i_].tipo == lexico::TipoToken::Comentario);
  t_ = &v_.tokens[i_];
}

// Lines count from 1, so inicioLinhas is read at linha - 1. Column is the offset past the line's
// first byte plus one: a token at offset 10 on a line starting at offset 7 gets column 4.
Pos Leitor::inicio(const lexico::Token& t) const {
  return Pos{t.de, t.linha, int32_t(t.de - v_.inicioLinhas[size_t(t.linha - 1)] + 1)};
}

// Uses ate and linhaFim, so a token spanning lines (a raw string, a block comment) ends at a
// column of its last line.
Pos Leitor::fimDe(const lexico::Token& t) const {
  return Pos{t.ate, t.linhaFim, int32_t(t.ate - v_.inicioLinhas[size_t(t.linhaFim - 1)] + 1)};
}

// Keeps a single error and unwinds the whole descent. LerArquivo catches Abandono and reads erro,
// so the first parser error ends the parse with no recovery.
void Leitor::falhar(uint32_t off, std::string msg) {
  erro = {off, std::move(msg)};
  throw Abandono{};
}

// Token text for messages, quoted. EOF gives 'EOF' and an empty text (an automatic semicolon)
// gives newline. Longer texts are cut to 24 bytes and then at the first newline, so a raw string
// "`ab\ncd`" shows as '`ab'.
std::string Leitor::achado() const {
  if (t_->classe == Classe::EOF_) return "'EOF'";
  std::string_view s = texto(*t_);
  if (s.empty()) return "newline";
  if (s.size() > 24) s = s.substr(0, 24);
  if (auto q = s.find('\n'); q != std::string_view::npos) s = s.substr(0, q);
  return "'" + std::string(s) + "'";
}

void Leitor::inesperado() {
  falhar(t_->de, novaLinha() ? std::string("syntax error: unexpected newline")
                             : "syntax error: unexpected " + achado());
}

// At a newline inesperado throws first, so the message reads "unexpected newline" instead of
// "expected ..., found ...".
void Leitor::esperado(std::string_view w) {
  if (novaLinha()) inesperado();
  falhar(t_->de, fmt::format("expected {}, found {}", w, achado()));
}

// Returns the position of the consumed token. Every case calls a function that throws, so control
// never falls through into the next case.
Pos Leitor::esperar(Classe c) {
  Pos p = pos();
  if (tok() != c) {
    switch (c) {
      case Classe::RPAREN: esperado("')'");
      case Classe::RBRACK: esperado("']'");
      case Classe::RBRACE: esperado("'}'");
      case Classe::LPAREN: esperado("'('");
      case Classe::LBRACK: esperado("'['");
      case Classe::LBRACE: esperado("'{'");
      case Classe::COLON: esperado("':'");
      case Classe::SEMICOLON: esperado("';'");
      case Classe::IDENT: esperado("'IDENT'");
      case Classe::STRING: esperado("'STRING'");
      case Classe::CHAN: esperado("'chan'");
      case Classe::ARROW: esperado("'<-'");
      default: inesperado();
    }
  }
  proximo();
  return p;
}

void Leitor::esperarPV() {
  // a semicolon may be left out before a closing ")" or "}"
  if (tok() == Classe::RPAREN || tok() == Classe::RBRACE) return;
  if (tok() != Classe::SEMICOLON) esperado("';'");
  proximo();
}

// A closing token missing at the end of a line is reported as "unexpected newline", not as
// "expected ')'".
Pos Leitor::esperarFecho(Classe c) {
  if (tok() != c && novaLinha()) inesperado();
  return esperar(c);
}

// Binary search over token start offsets, which the lower_bound requires to be ascending. Finds
// the first token starting at or after off and steps past comments. The result can equal
// tokens.size().
size_t Leitor::tokenEm(uint32_t off) const {
  const auto& t = v_.tokens;
  auto it = std::lower_bound(t.begin(), t.end(), off,
                             [](const lexico::Token& k, uint32_t o) { return k.de < o; });
  size_t i = size_t(it - t.begin());
  while (i < t.size() && t[i].tipo == lexico::TipoToken::Comentario) i++;
  return i;
}

// Drives list loops: true means a comma follows and the list continues; false means the closing
// token is reached. Anything else is an error.
bool Leitor::naVirgula(Classe fecho) {
  if (tok() == Classe::COMMA) return true;
  if (tok() != fecho) inesperado();
  return false;
}

// Every Ident built here is also listed in a_.idents. Moving the unique_ptr into the tree keeps
// that raw pointer valid, and LerArquivo later sorts the list by offset.
std::unique_ptr<Ident> Leitor::identDe(const lexico::Token& t, Papel p) {
  auto i = std::make_unique<Ident>();
  i->pos = inicio(t);
  i->fim = fimDe(t);
  i->nome.assign(texto(t));
  i->papel = p;
  a_.idents.push_back(i.get());
  return i;
}

std::unique_ptr<Ident> Leitor::ident(Papel p) {
  if (tok() != Classe::IDENT) esperado("'IDENT'");
  auto i = identDe(*t_, p);
  proximo();
  return i;
}

// ---------- comments ----------

void Leitor::agruparComentarios() {
  // Fills two tables indexed by the next non-comment token: leadDe_ (doc group) and linhaDe_ (line
  // comment). For example, in "x = 1 // a\n// b\n\n// c\nfunc f()", "// a" is x's line comment.
  // "// b" and "// c" form separate groups because of the blank line. "// c" ends on the line
  // before func, so it becomes func's lead.
  auto& grupos = a_.comentarios;
  const auto& t = v_.tokens;
  leadDe_.assign(t.size(), nullptr);
  linhaDe_.assign(t.size(), nullptr);
  // Takes consecutive comments from j while each starts at most n lines after the previous one
  // ends. n = 0 keeps a group on one line; n = 1 allows the next line, so a blank line starts a
  // new group.
  auto novoGrupo = [&](size_t& j, int n, int& fimLinha) {
    auto g = std::make_unique<CommentGroup>();
    fimLinha = t[j].linha;
    while (j < t.size() && t[j].tipo == lexico::TipoToken::Comentario && t[j].linha <= fimLinha + n) {
      auto c = std::make_unique<Comment>();
      c->pos = inicio(t[j]);
      c->fim = fimDe(t[j]);
      std::string_view bruto = texto(t[j]);
      c->texto.reserve(bruto.size());
      for (char ch : bruto) {
        if (ch != '\r') c->texto.push_back(ch);
      }
      fimLinha = t[j].linhaFim;
      g->lista.push_back(std::move(c));
      j++;
    }
    g->pos = g->lista.front()->pos;
    g->fim = g->lista.back()->fim;
    grupos.push_back(std::move(g));
    return grupos.back().get();
  };
  int prevLinha = 0;
  size_t j = 0;
  for (;;) {
    // j: the token the parser reads next
    if (j < t.size() && t[j].tipo == lexico::TipoToken::Comentario) {
      const CommentGroup* linha = nullptr;
      const CommentGroup* principal = nullptr;
      int fimLinha = 0;
      // A comment on the same line as the previous token starts a possible line comment. prevLinha
      // starts at 0, so the file's first comment never is one.
      if (t[j].linha == prevLinha) {
        const CommentGroup* g = novoGrupo(j, 0, fimLinha);
        // The group counts as a line comment only if the next token starts on a later line than
        // the group's end, or is the final token.
        if (j >= t.size() || t[j].linha != fimLinha || t[j].tipo == lexico::TipoToken::Fim) linha = g;
      }
      // Lines count from 1, so with no further group fimLinha + 1 is 0, never matches, and
      // principal stays null.
      fimLinha = -1;
      const CommentGroup* ultimo = nullptr;
      while (j < t.size() && t[j].tipo == lexico::TipoToken::Comentario) ultimo = novoGrupo(j, 1, fimLinha);
      if (j < t.size() && fimLinha + 1 == t[j].linha) principal = ultimo;
      if (j >= t.size()) break;
      // Stored at the index the parser's i_ will hold on that token, which is where lead() reads.
      leadDe_[j] = principal;
      linhaDe_[j] = linha;
    }
    if (j >= t.size()) break;
    prevLinha = t[j].linha;
    if (t[j].tipo == lexico::TipoToken::Fim) break;
    j++;
  }
}

// When comments are off the tables were never filled, so the guard also keeps lead() from indexing
// empty vectors.
const CommentGroup* Leitor::lead() const { return comentarios_ ? leadDe_[i_] : nullptr; }

// From the last consumed token, skips comments and one semicolon (explicit or automatic) with the
// comments after it. It then returns the line comment recorded for the token that follows,
// whichever order the semicolon and comment came in.
const CommentGroup* Leitor::linhaApos(size_t ultimo) const {
  if (!comentarios_) return nullptr;
  const auto& t = v_.tokens;
  size_t i = ultimo + 1;
  while (i < t.size() && t[i].tipo == lexico::TipoToken::Comentario) i++;
  if (i < t.size() && (t[i].tipo == lexico::TipoToken::PontoEVirgula || t[i].tipo == lexico::TipoToken::PontoEVirgulaAuto)) {
    i++;
    while (i < t.size() && t[i].tipo == lexico::TipoToken::Comentario) i++;
  }
  return i < linhaDe_.size() ? linhaDe_[i] : nullptr;
}

// ---------- the file ----------

void Leitor::LerTudo() {
  // Must run before lead() below, which reads the tables this builds.
  if (comentarios_) agruparComentarios();
  if (tok() != Classe::PACKAGE) esperado("'package'");
  a_.doc = lead();
  a_.pacotePos = pos();
  proximo();
  a_.pacote = ident(Papel::Pacote);
  esperarPV();
  // Once a const, var, type or func is seen, a later import fails.
  bool outraDecl = false;
  while (tok() != Classe::EOF_) {
    switch (tok()) {
      case Classe::IMPORT:
        if (outraDecl) falhar(pos(), "imports must appear before other declarations");
        a_.decls.push_back(genDecl(Classe::IMPORT));
        break;
      case Classe::CONST:
      case Classe::VAR:
      case Classe::TYPE:
        outraDecl = true;
        a_.decls.push_back(genDecl(tok()));
        break;
      case Classe::FUNC:
        outraDecl = true;
        a_.decls.push_back(funcDecl());
        break;
      default:
        // Any other token at top level, such as a statement, ends the parse with "expected
        // declaration".
        esperado("declaration");
    }
  }
}

// Maps the scanner's token class to the tree's Tok. Classes the tree never records give ILLEGAL.
Tok TokDe(Classe c) {
  switch (c) {
    case Classe::ADD: return Tok::ADD;
    case Classe::SUB: return Tok::SUB;
    case Classe::MUL: return Tok::MUL;
    case Classe::QUO: return Tok::QUO;
    case Classe::REM: return Tok::REM;
    case Classe::AND: return Tok::AND;
    case Classe::OR: return Tok::OR;
    case Classe::XOR: return Tok::XOR;
    case Classe::SHL: return Tok::SHL;
    case Classe::SHR: return Tok::SHR;
    case Classe::AND_NOT: return Tok::AND_NOT;
    case Classe::ADD_ASSIGN: return Tok::ADD_ASSIGN;
    case Classe::SUB_ASSIGN: return Tok::SUB_ASSIGN;
    case Classe::MUL_ASSIGN: return Tok::MUL_ASSIGN;
    case Classe::QUO_ASSIGN: return Tok::QUO_ASSIGN;
    case Classe::REM_ASSIGN: return Tok::REM_ASSIGN;
    case Classe::AND_ASSIGN: return Tok::AND_ASSIGN;
    case Classe::OR_ASSIGN: return Tok::OR_ASSIGN;
    case Classe::XOR_ASSIGN: return Tok::XOR_ASSIGN;
    case Classe::SHL_ASSIGN: return Tok::SHL_ASSIGN;
    case Classe::SHR_ASSIGN: return Tok::SHR_ASSIGN;
    case Classe::AND_NOT_ASSIGN: return Tok::AND_NOT_ASSIGN;
    case Classe::LAND: return Tok::LAND;
    case Classe::LOR: return Tok::LOR;
    case Classe::ARROW: return Tok::ARROW;
    case Classe::INC: return Tok::INC;
    case Classe::DEC: return Tok::DEC;
    case Classe::EQL: return Tok::EQL;
    case Classe::LSS: return Tok::LSS;
    case Classe::GTR: return Tok::GTR;
    case Classe::ASSIGN: return Tok::ASSIGN;
    case Classe::NOT: return Tok::NOT;
    case Classe::NEQ: return Tok::NEQ;
    case Classe::LEQ: return Tok::LEQ;
    case Classe::GEQ: return Tok::GEQ;
    case Classe::DEFINE: return Tok::DEFINE;
    case Classe::TILDE: return Tok::TILDE;
    case Classe::INT: return Tok::INT;
    case Classe::FLOAT: return Tok::FLOAT;
    case Classe::IMAG: return Tok::IMAG;
    case Classe::CHAR: return Tok::CHAR;
    case Classe::STRING: return Tok::STRING;
    default: return Tok::ILLEGAL;
  }
}

bool Branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Each run of white space becomes one blank, and leading and trailing runs are dropped. espaco is
// set only once r has content, and the blank is added only before a following non-blank. For
// example, "  func (a\n\tint)  " gives "func (a int)".
std::string Colapsar(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  bool espaco = false;
  for (char c : s) {
    if (Branco(c)) {
      espaco = !r.empty();
      continue;
    }
    if (espaco) r.push_back(' ');
    espaco = false;
    r.push_back(c);
  }
  return r;
}

}  // namespace interno

using interno::Branco;
using interno::Colapsar;

// Indexed by the enum's ordinal, so the table must list spellings in Tok's declaration order.
// Ordinals past the end give "ILLEGAL".
std::string_view TokTexto(Tok t) {
  static constexpr std::string_view k[] = {
      "ILLEGAL", "INT", "FLOAT", "IMAG", "CHAR", "STRING", "+", "-", "*", "/", "%", "&", "|",
      "^", "<<", ">>", "&^", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=",
      "&^=", "&&", "||", "<-", "++", "--", "==", "<", ">", "=", "!", "!=", "<=", ">=", ":=",
      "~", "break", "continue", "goto", "fallthrough", "const", "var", "type", "import"};
  size_t i = size_t(t);
  return i < std::size(k) ? k[i] : "ILLEGAL";
}

// "a, b int, string" has two entries and counts 3.
int FieldList::NumFields() const {
  int n = 0;
  for (auto& f : lista) n += f->nomes.empty() ? 1 : int(f->nomes.size());
  return n;
}

bool EhDiretiva(std::string_view c) {
  if (c.starts_with("//")) c.remove_prefix(2);
  if (c.starts_with("line ") || c.starts_with("extern ") || c.starts_with("export ")) return true;
  size_t dp = c.find(':');
  if (dp == std::string_view::npos || dp == 0 || dp + 1 >= c.size()) return false;
  for (size_t i = 0; i <= dp + 1; i++) {
    if (i == dp) continue;
    char b = c[i];
    if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))) return false;
  }
  return true;
}

std::string CommentGroup::Texto() const {
  std::vector<std::string_view> linhas;
  for (auto& cm : lista) {
    std::string_view c = cm->texto;
    if (c.size() < 2) continue;
    if (c[1] == '/') {
      c.remove_prefix(2);
      if (!c.empty()) {
        if (c[0] == ' ') c.remove_prefix(1);
        else if (EhDiretiva(c)) continue;
      }
    } else if (c[1] == '*') {
      c = c.size() >= 4 ? c.substr(2, c.size() - 4) : std::string_view{};
    }
    size_t i = 0;
    for (;;) {
      size_t q = c.find('\n', i);
      std::string_view l = c.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
      while (!l.empty() && Branco(l.back())) l.remove_suffix(1);
      linhas.push_back(l);
      if (q == std::string_view::npos) break;
      i = q + 1;
    }
  }
  std::vector<std::string_view> r;
  for (auto l : linhas) {
    if (!l.empty() || (!r.empty() && !r.back().empty())) r.push_back(l);
  }
  while (!r.empty() && r.back().empty()) r.pop_back();
  std::string s;
  for (auto l : r) {
    s += l;
    s += '\n';
  }
  return s;
}

// Empty for a reversed range or one past the end. The view points into fonte, so it lives only as
// long as the Arquivo and an unchanged fonte.
std::string_view Arquivo::Trecho(Pos de, Pos ate) const {
  if (de.off > ate.off || ate.off > fonte.size()) return {};
  return std::string_view(fonte).substr(de.off, ate.off - de.off);
}

std::string Arquivo::TrechoSemComentarios(Pos de, Pos ate) const {
  std::string r;
  for (auto& g : comentarios) {
    if (g->fim.off <= de.off) continue;
    if (g->pos.off >= ate.off) break;
    for (auto& c : g->lista) {
      if (c->fim.off <= de.off || c->pos.off >= ate.off) continue;
      if (c->pos.off > de.off) r += Trecho(de, c->pos);
      // The comment goes with the blanks around it, so "a int /* x */)" reads
      // "a int)" as the printer would write it.
      while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
      de = c->fim;
      char prox = de.off < fonte.size() ? fonte[de.off] : '\n';
      bool colado = prox == ')' || prox == ']' || prox == ',' || prox == ';' || prox == ' ' ||
                    prox == '\t' || prox == '\n' || prox == '\r';
      // No blank after "(" or "[", nor before a closer, separator or white space already in the
      // source.
      if (!r.empty() && r.back() != '(' && r.back() != '[' && !colado) r += ' ';
    }
  }
  if (de.off < ate.off) r += Trecho(de, ate);
  return r;
}

const Ident* BaseReceptor(const FuncDecl& f) {
  // Only the first receiver entry is examined.
  if (!f.recv || f.recv->lista.empty()) return nullptr;
  const Expr* e = f.recv->lista[0]->tipo.get();
  while (e) {
    if (auto* s = e->Como<StarExpr>()) e = s->x.get();
    else if (auto* i = e->Como<IndexExpr>()) e = i->x.get();
    else if (auto* l = e->Como<IndexListExpr>()) e = l->x.get();
    else if (auto* id = e->Como<Ident>()) return id;
    else return nullptr;
  }
  return nullptr;
}

// The range is the FuncType node, from "func" to the end of the results, so the body and doc fall
// outside it.
std::string AssinaturaFunc(const Arquivo& a, const FuncDecl& f) {
  return Colapsar(a.TrechoSemComentarios(f.tipo->pos, f.tipo->fim));
}

std::string AssinaturaTipo(const Arquivo& a, const TypeSpec& t) {
  return "type " + Colapsar(a.TrechoSemComentarios(t.pos, t.fim));
}

// The source is copied into the Arquivo first, since tokens and every Pos index a->fonte.
Resultado<std::unique_ptr<Arquivo>> LerArquivo(std::string_view fonte, std::string_view nome,
                                               OpcoesLeitura opcoes) {
  auto a = std::make_unique<Arquivo>();
  a->fonte.assign(fonte);
  lexico::Varredura v = lexico::Varrer(a->fonte);

  std::vector<interno::ErroPos> erros;
  for (auto& e : v.erros) erros.push_back({e.off, e.msg});
  // Scanner errors come first in erros; lexicos marks where they end, and at most one parser error
  // follows.
  size_t lexicos = erros.size();
  {
    interno::Leitor l(*a, v, opcoes.comentarios);
    try {
      l.LerTudo();
    } catch (const interno::Abandono&) {
      erros.push_back(std::move(l.erro));
    }
  }

  if (!erros.empty()) {
    // The scanner's complaint about a malformed token comes before the parser's
    // about the same line: it is the precise one.
    struct Item {
      int32_t linha;
      bool lexico;
      uint32_t off;
      std::string msg;
    };
    std::vector<Item> itens;
    for (size_t i = 0; i < erros.size(); i++) {
      itens.push_back({v.LinhaCol(erros[i].off).first, i < lexicos, erros[i].off, std::move(erros[i].msg)});
    }
    // Sorts by line, scanner errors before parser ones on the same line, then by offset.
    std::stable_sort(itens.begin(), itens.end(), [](const Item& x, const Item& y) {
      if (x.linha != y.linha) return x.linha < y.linha;
      if (x.lexico != y.lexico) return x.lexico;
      return x.off < y.off;
    });
    // one error per line, as go/parser reports them
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::string>> lista;
    int32_t ultima = -1;
    for (auto& e : itens) {
      auto lc = v.LinhaCol(e.off);
      // After the sort, the first error of each line is the one kept.
      if (lc.first == ultima) continue;
      ultima = lc.first;
      lista.push_back({lc, e.msg});
    }
    std::string msg;
    if (!nome.empty()) msg = fmt::format("{}:", nome);
    // lista cannot be empty here, since erros was not and every line yields one entry.
    msg += fmt::format("{}:{}: {}", lista[0].first.first, lista[0].first.second, lista[0].second);
    // Three errors on three lines of a.go give "a.go:2:5: msg (and 2 more errors)".
    if (lista.size() > 1) msg += fmt::format(" (and {} more errors)", lista.size() - 1);
    return Falha(std::move(msg));
  }

  auto lc = v.LinhaCol(uint32_t(a->fonte.size()));
  a->fim = Pos{uint32_t(a->fonte.size()), lc.first, lc.second};
  // Nearly always in order already: the few identifiers made out of order (a
  // parameter name read as a type first, ...) are put back in place.
  if (!std::is_sorted(a->idents.begin(), a->idents.end(),
                      [](const Ident* x, const Ident* y) { return x->pos.off < y->pos.off; })) {
    // A stable sort keeps creation order for identifiers at the same offset.
    std::stable_sort(a->idents.begin(), a->idents.end(),
                     [](const Ident* x, const Ident* y) { return x->pos.off < y->pos.off; });
  }
  return a;
}

}  // namespace zelva::gosimbolos
