/*
 * Tests the Go parser through LerArquivo, with small sources that pin down which files are
 * accepted and rejected (with go/parser's messages and byte-column positions), the tree shapes,
 * identifier roles and positions, comment grouping, rebuilt signatures and nesting limits. ler
 * wraps LerArquivo and turns any error into a test failure. The last test compares the parser with
 * gofmt across the installed Go source tree, parsing files on several threads and then reporting
 * each disagreement in file order.
 */
#include "gosimbolos/sintaxe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace zelva::gosimbolos {
namespace {

// Returns null on failure, after EXPECT_TRUE has recorded the message and the source. Callers then
// assert on the pointer before using it.
std::unique_ptr<Arquivo> ler(std::string_view f) {
  auto r = LerArquivo(f);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Mensagem()) << "\n" << f;
  if (!r) return nullptr;
  return r ? std::move(*r) : nullptr;
}

TEST(Sintaxe, ArquivoMinimo) {
  // With no trailing newline, EOF supplies the package clause's semicolon.
  auto a = ler("package p");  // no final newline
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pacote->nome, "p");
  EXPECT_EQ(a->pacote->papel, Papel::Pacote);
  EXPECT_TRUE(a->decls.empty());
}

// Long runs of parameter names sharing a type come back as one entry, as go/ast has them.
TEST(Sintaxe, MuitosNomesComUmTipo) {
  // In the expected strings each number is the name count of one field. f has one field of 10
  // names on each side. g splits into 12, 1 (s) and 1 (xs). h has two unnamed fields, each counted
  // as 0.
  auto a = ler("package p\n\nfunc f(a, b, c, d, e, f, g, h, i, j int) (x, y, z, w, v, u, t, s, r, q int) { return }\n"
               "func g(a, b, c, d, e, f, g, h, i, j, k, l int, s string, xs ...byte) {}\n"
               "func h(int, string) {}\n");
  ASSERT_TRUE(a);
  std::vector<std::string> vistos;
  for (const auto& d : a->decls) {
    if (d->kind != Kind::FuncDecl) continue;
    const auto* f = static_cast<const FuncDecl*>(d.get());
    std::string s = f->nome->nome + ":";
    for (const auto* lista : {f->tipo->params.get(), f->tipo->resultados.get()}) {
      // g and h have no result list, so they get only one " |".
      if (!lista) continue;
      for (const auto& c : lista->lista) {
        s += " " + std::to_string(c->nomes.size());
        for (const auto& n : c->nomes) {
          EXPECT_TRUE(n->papel == Papel::Parametro || n->papel == Papel::Resultado) << n->nome;
        }
      }
      s += " |";
    }
    vistos.push_back(s);
  }
  EXPECT_EQ(vistos, (std::vector<std::string>{"f: 10 | 10 |", "g: 12 1 1 |", "h: 0 0 |"}));
  // Every identifier is still listed once, in source order.
  for (size_t i = 1; i < a->idents.size(); ++i) EXPECT_LT(a->idents[i - 1]->pos.off, a->idents[i]->pos.off);
}

// Files that go/parser rejects, with its messages and positions.
TEST(Sintaxe, ErrosComoOGo) {
  // Each pair is a source and a substring its error must contain, located as line:byte-column. For
  // example, in "var x = \"\xff\"" the bad byte at column 10 is the one right after the opening
  // quote.
  const std::pair<const char*, const char*> casos[] = {
      {"", "1:1: expected 'package', found 'EOF'"},
      {"// só comentário\n", "2:1: expected 'package', found 'EOF'"},
      {"func F() {}\n", "1:1: expected 'package'"},
      {"package p\nx := 1\n", "2:1: expected declaration"},
      {"package p\nfunc f() {}\nimport \"fmt\"\n", "3:1: imports must appear before other declarations"},
      {"package p\nfunc f() {\n\tg(1,\n\t\t2\n\t)\n}\n", "4:4: syntax error: unexpected newline"},
      {"package p\nfunc f() {\n\tif x {\n\t}\n\telse {\n\t}\n}\n", "5:2: syntax error: unexpected 'else'"},
      {"package p\nvar x = []int{\n\t1,\n\t2\n}\n", "4:3: syntax error: unexpected newline"},
      {"package p\nvar s = \"a\\qb\"\n", "2:12: unknown escape sequence"},
      {"package p\nvar n = 09\n", "2:10: invalid digit '9' in octal literal"},
      {"package p\nvar n = 0x\n", "2:11: hexadecimal literal has no digits"},
      {"package p\nvar n = 1__0\n", "2:11: '_' must separate successive digits"},
      {"package p\nvar s = \"abc\n", "2:9: string literal not terminated"},
      {"package p\nvar r = 'ab'\n", "2:9: illegal rune literal"},
      {"package p\nvar r = `abc\n", "2:9: raw string literal not terminated"},
      {"package p\n/* aberto\n", "2:1: comment not terminated"},
      {"package p\nvar x = 1 # 2\n", "2:11: illegal character U+0023 '#'"},
      {"package p\nvar x = \"\xff\"\n", "2:10: illegal UTF-8 encoding"},
      {"package p\nfunc f() {\n\ta.b := 1\n}\n", "3:2: expected identifier on left side of :="},
      {"package p\nfunc f() {\n\tdefer x\n}\n", "function must be invoked in defer statement"},
      {"package p\nimport \"a b\"\n", "2:8: invalid import path: \"a b\""},
      {"package p\nimport \"\"\n", "2:8: invalid import path: \"\""},
      {"package p\ntype A[T any] = int\n", "generic type cannot be alias"},
      {"package p\nfunc f( {\n", "2:"},
      {"package p\npackage q\n", "2:1: expected declaration"},
  };
  for (auto [fonte, msg] : casos) {
    auto r = LerArquivo(fonte);
    ASSERT_FALSE(r.has_value()) << fonte;
    EXPECT_NE(r.error().Mensagem().find(msg), std::string::npos) << fonte << "\n  got: " << r.error().Mensagem();
  }
  {
    auto n = LerArquivo(std::string("package p\nvar x\0 int\n", 21));
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().Mensagem().substr(0, 32), "2:6: illegal character NUL");
  }
  // a /* */ comment with a newline ends the line like the newline would
  EXPECT_FALSE(LerArquivo("package p\nvar x = 1 /* a\n */ + 2\n").has_value());
  // The second argument is the file name, which prefixes the position. Only the first error is
  // spelled out, and the rest are counted.
  auto r = LerArquivo("package p\nvar s = \"\\q\"\nvar t = \"\\w\"\n", "a.go");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Mensagem(), "a.go:2:11: unknown escape sequence (and 1 more errors)");
}

TEST(Sintaxe, AceitaOQueOGoAceita) {
  // Each source must parse, and ler flags any failure. The cases include a label just before "}",
  // a final comment with no newline, a BOM, and every escape and numeric literal form.
  const char* casos[] = {
      "package p\nfunc f() {\n\tg(1,\n\t\t2)\n\tg(\n\t\t1,\n\t)\n}\n",
      "package p\nfunc f() {\nL:\n}\n",
      "package p\nfunc f() { for { break } }",
      "package p\nvar x = 1 // fim sem quebra",
      "package p\nvar x = 1 /* a */ + 2\n",
      "package p\nfunc f() (a, b int) { return }\nfunc g() {\n\tswitch x := y.(type) {\n\tcase nil, *T:\n\t}\n}\n",
      "package p\ntype S[T interface{ ~int | ~string }] struct{ v T }\nfunc (s *S[T]) M() {}\n",
      "package p\nvar _ = map[string]struct{ a, b int }{\"x\": {1, 2}}\n",
      "package p\nfunc f() {\n\tselect {\n\tcase v, ok := <-c:\n\t\t_ = v\n\tcase c <- 1:\n\tdefault:\n\t}\n}\n",
      "\xEF\xBB\xBFpackage p\n",
      "package p\n\nimport (\n\t\"fmt\"\n\tx \"os\"\n)\n\nvar _ = fmt.Sprint(x.Args...)\n",
      "package p\nvar s = \"\\u00e9\\x41\\101\\n\\\"\"\nvar r = '\\''\nvar n = 0x1p-2 + 0b1_0 + 0o7 + 1e3i\n",
  };
  for (const char* c : casos) ler(c);
}

// An expected identifier: its name, 1-based line, byte column and role.
struct IdentEsperado {
  std::string nome;
  int linha, col;
  Papel papel;
};

TEST(Sintaxe, IdentificadoresComPosicaoEPapel) {
  const char* fonte =
      "package p\n"                                   // 1
      "\n"                                            // 2
      "import f \"fmt\"\n"                            // 3
      "\n"                                            // 4
      "type T[K comparable] struct {\n"               // 5
      "\tCampo int\n"                                 // 6
      "\tf.Stringer\n"                                // 7
      "}\n"                                           // 8
      "\n"                                            // 9
      "func (t *T[K]) M(é int) (r string) {\n"        // 10
      "\tx := T[K]{Campo: é}\n"                       // 11
      "L:\n"                                          // 12
      "\tfor range x.Campo {\n"                       // 13
      "\t\tbreak L\n"                                 // 14
      "\t}\n"                                         // 15
      "\tswitch v := any(x).(type) {\n"               // 16
      "\tcase nil:\n"                                 // 17
      "\t\t_ = v\n"                                   // 18
      "\t}\n"                                         // 19
      "\treturn f.Sprint(\"é\", r)\n"                 // 20
      "}\n"
      "const C, D = iota, true\n"                     // 22
      "type I interface{ Met() }\n";                  // 23
  auto a = ler(fonte);
  ASSERT_TRUE(a);
  std::vector<IdentEsperado> esperado = {
      {"p", 1, 9, Papel::Pacote},        {"f", 3, 8, Papel::NomeImport},
      {"T", 5, 6, Papel::Tipo},          {"K", 5, 8, Papel::ParamTipo},
      {"comparable", 5, 10, Papel::Uso}, {"Campo", 6, 2, Papel::Campo},
      {"int", 6, 8, Papel::Uso},         {"f", 7, 2, Papel::Uso},
      {"Stringer", 7, 4, Papel::Seletor}, {"t", 10, 7, Papel::Receptor},
      {"T", 10, 10, Papel::Uso},         {"K", 10, 12, Papel::Uso},
      {"M", 10, 16, Papel::Metodo},      {"é", 10, 18, Papel::Parametro},
      {"int", 10, 21, Papel::Uso},       {"r", 10, 27, Papel::Resultado},
      {"string", 10, 29, Papel::Uso},    {"x", 11, 2, Papel::Definicao},
      {"T", 11, 7, Papel::Uso},          {"K", 11, 9, Papel::Uso},
      {"Campo", 11, 12, Papel::ChaveLiteral}, {"é", 11, 19, Papel::Uso},
      {"L", 12, 1, Papel::Rotulo},       {"x", 13, 12, Papel::Uso},
      {"Campo", 13, 14, Papel::Seletor}, {"L", 14, 9, Papel::Rotulo},
      {"v", 16, 9, Papel::SimboloSwitch}, {"any", 16, 14, Papel::Uso},
      {"x", 16, 18, Papel::Uso},         {"nil", 17, 7, Papel::Uso},
      {"_", 18, 3, Papel::Uso},          {"v", 18, 7, Papel::Uso},
      {"f", 20, 9, Papel::Uso},          {"Sprint", 20, 11, Papel::Seletor},
      {"r", 20, 24, Papel::Uso},         {"C", 22, 7, Papel::Const},
      {"D", 22, 10, Papel::Const},       {"iota", 22, 14, Papel::Uso},
      {"true", 22, 20, Papel::Uso},      {"I", 23, 6, Papel::Tipo},
      {"Met", 23, 19, Papel::MetodoInterface},
  };
  // The size check comes first, so the indexing below stays in range.
  ASSERT_EQ(a->idents.size(), esperado.size());
  for (size_t i = 0; i < esperado.size(); i++) {
    const Ident* id = a->idents[i];
    EXPECT_EQ(id->nome, esperado[i].nome) << i;
    EXPECT_EQ(id->pos.linha, esperado[i].linha) << id->nome;
    EXPECT_EQ(id->pos.col, esperado[i].col) << id->nome;
    EXPECT_EQ(int(id->papel), int(esperado[i].papel)) << id->nome << " " << id->pos.linha;
  }
}

TEST(Sintaxe, FormaDoGoAst) {
  auto a = ler(
      "package p\n"
      "var a = T(x)\n"
      "var b = f[int](1)\n"
      "var c = g[int, string]\n"
      "var d = *p.Q\n"
      "type U interface{ ~int | string }\n"
      "func (r *R[A, B]) M() {}\n"
      "var e = []int{1, 2}[0:1:2]\n");
  ASSERT_TRUE(a);
  // valor(i) is the first value of the first spec of declaration i, so it works only on var
  // declarations that have a value.
  auto valor = [&](int i) -> const Expr* {
    return a->decls[size_t(i)]->Como<GenDecl>()->specs[0]->Como<ValueSpec>()->valores[0].get();
  };
  // "T(x)" stays a CallExpr: a conversion and a call look the same to the parser.
  const auto* ca = valor(0)->Como<CallExpr>();
  ASSERT_TRUE(ca);
  EXPECT_EQ(ca->fun->Como<Ident>()->nome, "T");
  const auto* cb = valor(1)->Como<CallExpr>();
  ASSERT_TRUE(cb);
  ASSERT_TRUE(cb->fun->Como<IndexExpr>());
  EXPECT_EQ(cb->fun->Como<IndexExpr>()->index->Como<Ident>()->nome, "int");
  ASSERT_TRUE(valor(2)->Como<IndexListExpr>());
  EXPECT_EQ(valor(2)->Como<IndexListExpr>()->indices.size(), 2u);
  const auto* sd = valor(3)->Como<StarExpr>();
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->x->Como<SelectorExpr>()->sel->nome, "Q");
  const auto* u = a->decls[4]->Como<GenDecl>()->specs[0]->Como<TypeSpec>()->tipo->Como<InterfaceType>();
  ASSERT_TRUE(u);
  // "~int | string" is a BinaryExpr OR whose left side is a TILDE UnaryExpr.
  const auto* uni = u->metodos->lista[0]->tipo->Como<BinaryExpr>();
  ASSERT_TRUE(uni);
  EXPECT_EQ(uni->op, Tok::OR);
  EXPECT_EQ(uni->x->Como<UnaryExpr>()->op, Tok::TILDE);
  const auto* m = a->decls[5]->Como<FuncDecl>();
  ASSERT_TRUE(m);
  // The base name R is reached through both the pointer and the type arguments of "*R[A, B]".
  ASSERT_TRUE(BaseReceptor(*m));
  EXPECT_EQ(BaseReceptor(*m)->nome, "R");
  const auto* se = valor(6)->Como<SliceExpr>();
  ASSERT_TRUE(se);
  EXPECT_TRUE(se->slice3);
  EXPECT_TRUE(se->x->Como<CompositeLit>());
}

// Where a reading is ambiguous the tree is go/parser's: *(*T)(p) dereferences a
// conversion, chan<- chan int sends channels, "type T[" opens type parameters or an
// array length by go/parser's rule, and a case body runs past its last newline run.
TEST(Sintaxe, LeiturasAmbiguasComoGoParser) {
  auto a = ler(
      "package p\n"
      "var a = *(*T)(p)\n"
      "var b chan<- chan int\n"
      "var c <-chan <-chan int\n"
      "var d = <-chan int(nil)\n"
      "type E [N * 2]int\n"
      "type F[P *C | ~int] int\n"
      "type G[P *int,] int\n"
      "func h() {\n"
      "\tswitch {\n"
      "\tcase 1:\n"
      "\t\tx++ // c\n"
      "\n"
      "\tcase 2:\n"
      "\t\tx++;\n"
      "\tdefault:\n"
      "\t}\n"
      "}\n");
  ASSERT_TRUE(a);
  auto valor = [&](int i) -> const Expr* {
    return a->decls[size_t(i)]->Como<GenDecl>()->specs[0]->Como<ValueSpec>()->valores[0].get();
  };
  auto tipoVar = [&](int i) -> const Expr* {
    return a->decls[size_t(i)]->Como<GenDecl>()->specs[0]->Como<ValueSpec>()->tipo.get();
  };
  auto spec = [&](int i) { return a->decls[size_t(i)]->Como<GenDecl>()->specs[0]->Como<TypeSpec>(); };
  // In *(*T)(p), the outer star applies to a call whose function is the parenthesized (*T).
  const auto* sa = valor(0)->Como<StarExpr>();
  ASSERT_TRUE(sa);
  ASSERT_TRUE(sa->x->Como<CallExpr>());
  EXPECT_TRUE(sa->x->Como<CallExpr>()->fun->Como<ParenExpr>());
  // chan<- chan int sends bidirectional channels; in <-chan <-chan int both levels receive.
  const auto* cb = tipoVar(1)->Como<ChanType>();
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->dir, DirCanal::Envio);
  EXPECT_EQ(cb->value->Como<ChanType>()->dir, DirCanal::Ambos);
  const auto* cc = tipoVar(2)->Como<ChanType>();
  ASSERT_TRUE(cc);
  EXPECT_EQ(cc->dir, DirCanal::Recebe);
  EXPECT_EQ(cc->value->Como<ChanType>()->dir, DirCanal::Recebe);
  // <-chan int(nil) is a receive from the conversion chan int(nil).
  const auto* ud = valor(3)->Como<UnaryExpr>();
  ASSERT_TRUE(ud);
  EXPECT_EQ(ud->op, Tok::ARROW);
  EXPECT_TRUE(ud->x->Como<CallExpr>());
  // "[N * 2]" is an array length. "[P *C | ~int]" becomes type parameters because of the union,
  // and "[P *int,]" does so because of the trailing comma.
  EXPECT_FALSE(spec(4)->tipoParams);
  EXPECT_TRUE(spec(4)->tipo->Como<ArrayType>());
  ASSERT_TRUE(spec(5)->tipoParams);
  EXPECT_EQ(spec(5)->tipoParams->lista[0]->nomes[0]->nome, "P");
  EXPECT_EQ(spec(5)->tipoParams->lista[0]->nomes[0]->papel, Papel::ParamTipo);
  const auto* uni = spec(5)->tipoParams->lista[0]->tipo->Como<BinaryExpr>();
  ASSERT_TRUE(uni);
  EXPECT_TRUE(uni->x->Como<StarExpr>());
  EXPECT_EQ(a->Trecho(uni->pos, uni->fim), "*C | ~int");
  ASSERT_TRUE(spec(6)->tipoParams);
  EXPECT_TRUE(spec(6)->tipoParams->lista[0]->tipo->Como<StarExpr>());
  const auto* sw = a->decls[7]->Como<FuncDecl>()->corpo->lista[0]->Como<SwitchStmt>();
  ASSERT_TRUE(sw);
  std::vector<std::string> casos;
  // The first case takes in its line comment, newline and blank line. The second stops right after
  // its explicit ";". The empty default ends at its colon.
  for (const auto& c : sw->corpo->lista) casos.push_back(std::string(a->Trecho(c->pos, c->fim)));
  EXPECT_EQ(casos, (std::vector<std::string>{"case 1:\n\t\tx++ // c\n\n", "case 2:\n\t\tx++;", "default:"}));
}

TEST(Sintaxe, ComentariosComoGoDoc) {
  auto a = ler(
      "// Package p doc.\n"
      "package p\n"
      "\n"
      "// solto\n"
      "\n"
      "// F doc\n"
      "//go:noinline\n"
      "//\n"
      "// segunda parte\n"
      "func F() {}\n"
      "\n"
      "type S struct {\n"
      "\t// A doc\n"
      "\tA int // A linha\n"
      "\tB int\n"
      "}\n"
      "\n"
      "var (\n"
      "\t// X doc\n"
      "\tX = 1 // X linha\n"
      ")\n"
      "/* bloco */ func G() {}\n");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->doc);
  EXPECT_EQ(a->doc->Texto(), "Package p doc.\n");
  const auto* f = a->decls[0]->Como<FuncDecl>();
  ASSERT_TRUE(f->doc);
  // Texto strips the comment markers and drops the //go:noinline directive line, while the bare
  // "//" line becomes an empty line.
  EXPECT_EQ(f->doc->Texto(), "F doc\n\nsegunda parte\n");
  const auto* s = a->decls[1]->Como<GenDecl>()->specs[0]->Como<TypeSpec>()->tipo->Como<StructType>();
  ASSERT_TRUE(s->campos->lista[0]->doc);
  EXPECT_EQ(s->campos->lista[0]->doc->Texto(), "A doc\n");
  ASSERT_TRUE(s->campos->lista[0]->comment);
  EXPECT_EQ(s->campos->lista[0]->comment->Texto(), "A linha\n");
  EXPECT_FALSE(s->campos->lista[1]->doc);
  const auto* v = a->decls[2]->Como<GenDecl>()->specs[0]->Como<ValueSpec>();
  ASSERT_TRUE(v->doc);
  EXPECT_EQ(v->doc->Texto(), "X doc\n");
  ASSERT_TRUE(v->comment);
  EXPECT_EQ(v->comment->Texto(), "X linha\n");
  EXPECT_FALSE(a->decls[3]->Como<FuncDecl>()->doc);  // the comment is on the same line
  // Eight groups: each run of adjacent comment lines counts once, so the four-line doc comment of
  // F is a single group.
  EXPECT_EQ(a->comentarios.size(), 8u);
  EXPECT_TRUE(EhDiretiva("//go:build linux"));
  EXPECT_TRUE(EhDiretiva("//line a.go:1"));
  // A space after "//", or a capitalised word as in "//Go:x", means the line is not a directive.
  EXPECT_FALSE(EhDiretiva("// go:build"));
  EXPECT_FALSE(EhDiretiva("//Go:x"));
}

TEST(Sintaxe, AssinaturasDoFonte) {
  auto a = ler(
      "package p\n"
      "func (r *T) F(a,\n"
      "\tb int, /* x */ c string) (int,\n"
      "\terror) {\n"
      "\treturn 0, nil\n"
      "}\n"
      "type M[K comparable] map[K]/* v */ []string\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(AssinaturaFunc(*a, *a->decls[0]->Como<FuncDecl>()),
            "func (r *T) F(a, b int, c string) (int, error)");
  EXPECT_EQ(AssinaturaTipo(*a, *a->decls[1]->Como<GenDecl>()->specs[0]->Como<TypeSpec>()),
            "type M[K comparable] map[K] []string");
}

TEST(Sintaxe, AninhamentoProfundoNaoDerruba) {
  // Twenty thousand nested parentheses must give the depth error, while 900 must still parse. A
  // 20000-term "+" chain spread over lines must also parse, since it is long but not deeply
  // nested.
  std::string fundo = "package p\nvar x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\n";
  auto r = LerArquivo(fundo);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Mensagem().find("exceeded max nesting depth"), std::string::npos);
  std::string medio = "package p\nvar x = " + std::string(900, '(') + "1" + std::string(900, ')') + "\n";
  EXPECT_TRUE(LerArquivo(medio).has_value());
  std::string cadeia = "package p\nvar s = \"a\"";
  for (int i = 0; i < 20000; i++) cadeia += " +\n\t\"a\"";
  cadeia += "\n";
  auto c = LerArquivo(cadeia);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Mensagem());
}

// Runs a shell command through popen and returns its standard output, or an empty string when
// popen fails.
std::string rodar(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Every file of the Go sources installed here parses exactly when gofmt accepts it,
// with no exception (the type checker's test data included).
TEST(Sintaxe, BibliotecaPadraoComoGofmt) {
  // GOROOT comes from "go env", so this test requires the go tool and fails when it is absent.
  std::string raiz = rodar("go env GOROOT 2>/dev/null");
  while (!raiz.empty() && raiz.back() == '\n') raiz.pop_back();
  ASSERT_FALSE(raiz.empty());
  // gofmt and the directory walk both start from this one canonical path, so the file names they
  // produce share the same prefix.
  raiz = std::filesystem::canonical(raiz + "/src").string();
  std::set<std::string> rejeitados;
  {
    // "2>&1 >/dev/null" sends gofmt's error lines into the pipe and throws away its file list.
    // Each "path.go:line:col: msg" line is cut just after ".go".
    std::istringstream in(rodar("gofmt -l -e " + raiz + " 2>&1 >/dev/null"));
    for (std::string l; std::getline(in, l);) {
      size_t q = l.find(".go:");
      if (q != std::string::npos) rejeitados.insert(l.substr(0, q + 3));
    }
  }
  // More than ten rejected files shows that gofmt really ran. An empty set would make every file
  // the parser rejects count as a mismatch.
  ASSERT_GT(rejeitados.size(), 10u);
  std::vector<std::filesystem::path> caminhos;
  for (auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
    if (e.is_regular_file() && e.path().extension() == ".go") caminhos.push_back(e.path());
  }
  // The files are independent: they are parsed on every core, each thread taking the
  // next file, and the mismatches are reported afterwards in the files' order.
  std::vector<std::string> falhas(caminhos.size());
  // fetch_add hands each index to exactly one thread, so falhas[i] has a single writer and needs
  // no lock.
  std::atomic<size_t> proximo{0};
  auto trabalhar = [&] {
    for (size_t i; (i = proximo.fetch_add(1)) < caminhos.size();) {
      const auto& c = caminhos[i];
      std::ifstream f(c, std::ios::binary);
      std::stringstream b;
      b << f.rdbuf();
      auto r = LerArquivo(b.str(), {}, OpcoesLeitura{.comentarios = false});
      std::string p = c.string();
      bool gofmtRejeita = rejeitados.count(p) > 0;
      // Agreement means the file was accepted and gofmt had no error for it, or it was rejected
      // and gofmt had one.
      if (r.has_value() == !gofmtRejeita) continue;
      falhas[i] = p + (r ? ": aceito, gofmt rejeita" : ": " + r.error().Mensagem());
    }
  };
  std::vector<std::thread> threads;
  // std::max keeps at least one worker when hardware_concurrency reports 0.
  for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); k++) threads.emplace_back(trabalhar);
  for (auto& t : threads) t.join();
  int arquivos = int(caminhos.size()), diferencas = 0;
  for (const auto& f : falhas) {
    if (f.empty()) continue;
    diferencas++;
    ADD_FAILURE() << f;
  }
  // The file-count floor confirms that the tree was actually walked.
  EXPECT_GT(arquivos, 5000);
  EXPECT_EQ(diferencas, 0);
}

}  // namespace
}  // namespace zelva::gosimbolos
