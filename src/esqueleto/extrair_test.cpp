/*
 * Tests Extrair's choice of extractor for each language: Rust through the line rules, an unknown
 * extension, empty Python, the JavaScript/TypeScript complement and Go through its parse task. The
 * Go cases cover a cancelled context, a syntax error and many callers at once. Further tests check
 * that the standalone steps agree with Extrair, and that hostile inputs still return, under a hang
 * deadline, with records that survive JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <random>
#include <thread>

#include "esqueleto/esqueleto.h"
#include "plataforma/texto.h"
#include "teste/teste_hostil.h"

namespace zelva::esqueleto {
namespace {

TEST(Extrair, Despacho) {
  auto ctx = Contexto::Fundo();
  Arquivo rs = Extrair(ctx, "src/lib.rs", "pub fn f() {}\n// [zelva-ref: 0123abcd]\n");
  EXPECT_EQ(rs.Linguagem, "rust");
  EXPECT_TRUE(rs.Aproximado);
  ASSERT_EQ(rs.Simbolos.size(), 1u);
  EXPECT_EQ(rs.Simbolos[0].Fim, 0);
  EXPECT_EQ(rs.Tags, (std::vector<Tag>{{"0123abcd", 2}}));

  // No grammar exists for an empty language, so the tree-sitter step fails and the line rules take
  // over: Aproximado is set, no symbols are found, and "simbolos" is left out of the JSON.
  Arquivo txt = Extrair(ctx, "LEIA.md", "# título [zelva-ref: 89abcdef]\n");
  EXPECT_EQ(txt.Linguagem, "");
  EXPECT_TRUE(txt.Aproximado);
  EXPECT_TRUE(txt.Simbolos.empty());
  EXPECT_EQ(txt.Tags.size(), 1u);
  EXPECT_EQ(ParaJson(txt),
            R"({"caminho":"LEIA.md","linguagem":"","aproximado":true,"tags":[{"hash":"89abcdef","linha":1}]})");

  // An empty Python content still parses with tree-sitter, so the record is exact; Bytes and SHA
  // stay unset because only the cache fills them.
  Arquivo vazio = Extrair(ctx, "/abs/a.py", "");
  EXPECT_EQ(vazio.Caminho, "/abs/a.py");
  EXPECT_FALSE(vazio.Aproximado);
  EXPECT_TRUE(vazio.Simbolos.empty());
  EXPECT_TRUE(vazio.Tags.empty());
  EXPECT_EQ(vazio.Bytes, 0);
  EXPECT_TRUE(vazio.SHA.empty());
}

// The constant comes from the line-rule complement, which gives no end line, so SemFim is true
// even on an exact record.
TEST(Extrair, ConstanteExportadaNaoTemFim) {
  Arquivo a = Extrair(Contexto::Fundo(), "c.js", "export const N = 1;\n");
  ASSERT_EQ(a.Simbolos.size(), 1u);
  EXPECT_EQ(a.Simbolos[0].Tipo, "constante");
  EXPECT_EQ(a.Simbolos[0].Fim, 0);
  EXPECT_FALSE(a.Aproximado);
  EXPECT_TRUE(a.SemFim());
}

TEST(Extrair, ComplementoNaoRepeteNomes) {
  // "soma" is already a function found by tree-sitter; "Tipo" is added once.
  Arquivo a = Extrair(Contexto::Fundo(), "c.ts",
                      "export const soma = (a: number) => a;\ntype Tipo = string;\ntype Tipo = number;\n");
  ASSERT_EQ(a.Simbolos.size(), 2u);
  EXPECT_EQ(a.Simbolos[0].Nome, "soma");
  EXPECT_EQ(a.Simbolos[0].Tipo, "funcao");
  EXPECT_EQ(a.Simbolos[1].Nome, "Tipo");
  EXPECT_EQ(a.Simbolos[1].Linha, 2);
}

TEST(Extrair, GoComContextoEncerrado) {
  // The context is cancelled before Extrair runs, so the derived context is already done and no
  // parse task starts; tags are taken before the dispatch and are still present.
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  Arquivo a = Extrair(ctx, "a.go", "package a\n// [zelva-ref: 0123abcd]\nfunc F() {}\n");
  EXPECT_EQ(a.Linguagem, "go");
  EXPECT_EQ(a.Ignorado, "tempo limite do parse");
  EXPECT_FALSE(a.Aproximado);
  EXPECT_TRUE(a.Simbolos.empty());
  EXPECT_EQ(a.Tags.size(), 1u);
}

TEST(Extrair, GoExato) {
  Arquivo a = Extrair(Contexto::Fundo(), "a.go",
                      "package a\n\n// T guarda.\ntype T struct{}\n\nfunc (t *T) M() {}\n\nfunc F() {}\n");
  EXPECT_TRUE(a.Ignorado.empty()) << a.Ignorado;
  EXPECT_FALSE(a.Aproximado);
  // M's receiver *T has base T, so M nests under T instead of standing at the top level.
  ASSERT_EQ(a.Simbolos.size(), 2u);
  EXPECT_EQ(a.Simbolos[0].Tipo, "classe");
  EXPECT_EQ(a.Simbolos[0].Doc, "T guarda.");
  ASSERT_EQ(a.Simbolos[0].Filhos.size(), 1u);
  EXPECT_EQ(a.Simbolos[0].Filhos[0].Nome, "M");
  EXPECT_EQ(a.Simbolos[1].Nome, "F");
  EXPECT_FALSE(a.SemFim());
}

// 8 threads times 25 parses give 200 concurrent Go extractions. Idle threads in the pool are
// reused, new ones start when none is idle, and each parse must finish within the 2-second limit.
TEST(Extrair, GoEmMuitasTarefas) {
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string fonte = "package a\n\nfunc F" + std::to_string(t * 100 + i) + "() {}\n";
        Arquivo a = Extrair(Contexto::Fundo(), "a.go", fonte);
        if (a.Ignorado.empty() && a.Simbolos.size() == 1) ++ok;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 200);
}

TEST(Extrair, GoComErroDeSintaxe) {
  Arquivo a = Extrair(Contexto::Fundo(), "a.go", "package a\n\nfunc F( {\n");
  EXPECT_TRUE(a.Ignorado.starts_with("parse Go falhou: ")) << a.Ignorado;
  // Only the first line of the parser's error goes into Ignorado.
  EXPECT_EQ(a.Ignorado.find('\n'), std::string::npos);
  EXPECT_FALSE(a.Aproximado);
  EXPECT_TRUE(a.Simbolos.empty());
}

// The Go extractor alone gives what Extrair gives a Go content, errors included.
TEST(Extrair, GoNesteFioComoExtrair) {
  // The first source also has "(U) N", whose receiver names no type in the file, so N is appended
  // loose at the end; the second source has no declarations and both sides give an empty list.
  for (const char* fonte : {"package a\n\n// T guarda.\ntype T struct{}\n\nfunc (t *T) M() {}\n\nfunc (U) N() {}\n",
                            "package a\n"}) {
    auto r = ExtrairGoNesteFio(fonte);
    ASSERT_TRUE(r) << fonte << ": " << r.error().Mensagem();
    EXPECT_EQ(*r, Extrair(Contexto::Fundo(), "a.go", fonte).Simbolos) << fonte;
  }
  auto r = ExtrairGoNesteFio("package a\n\nfunc F( {\n");
  ASSERT_FALSE(r);
  std::string primeira = r.error().Mensagem().substr(0, r.error().Mensagem().find('\n'));
  EXPECT_FALSE(primeira.empty());
  EXPECT_EQ("parse Go falhou: " + primeira, Extrair(Contexto::Fundo(), "a.go", "package a\n\nfunc F( {\n").Ignorado);
}

TEST(Extrair, AnalisarTreeSitterSozinho) {
  struct Caso {
    const char* linguagem;
    const char* conteudo;
    const char* erro;  // "" when the parse succeeds
  };
  // An empty erro marks a successful parse. The last case's empty language leaves two blanks in
  // the message.
  const Caso casos[] = {
      {"python", "def f():\n    return 1\n", ""},
      {"python", "def f(:\n", ""},  // a syntax error is still a tree
      {"javascript", "function f() { return 1; }\n", ""},
      {"typescript", "interface I { a: number }\n", ""},
      {"tsx", "const x = <div>{1}</div>;\n", ""},
      {"php", "<?php function f() {}\n", ""},
      {"python", "", ""},
      {"go", "package a\n", "gramática go não embutida"},
      {"rust", "fn f() {}\n", "gramática rust não embutida"},
      {"", "x", "gramática  não embutida"},
  };
  for (const auto& c : casos) {
    Status st = AnalisarTreeSitter(Contexto::Fundo(), c.linguagem, c.conteudo);
    if (*c.erro == '\0') {
      EXPECT_TRUE(st) << c.linguagem << ": " << st.error().Mensagem();
    } else {
      ASSERT_FALSE(st) << c.linguagem;
      EXPECT_EQ(st.error().Mensagem(), c.erro);
    }
  }
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  // A context ended before the call stops the tree-sitter parse, so the status is a failure.
  EXPECT_FALSE(AnalisarTreeSitter(ctx, "python", "def f():\n    pass\n"));
}

// Whatever the bytes, extraction returns with a record that encodes to valid JSON and
// reads back. A parse that never ends ends the test binary (the deadline is for a hang,
// far above the time of a sanitized run on a loaded machine).
void conferirRobusto(const std::string& caminho, const std::string& conteudo) {
  Arquivo a;
  // A parse that hangs past 120 seconds ends the test binary instead of blocking the run.
  teste::SemTravar(caminho, std::chrono::seconds(120), [&] { a = Extrair(Contexto::Fundo(), caminho, conteudo); });
  // Only Go records may carry Ignorado; every other language falls back to the line rules instead.
  EXPECT_TRUE(a.Ignorado.empty() || a.Linguagem == "go") << caminho;
  // A skipped Go record never also claims to be an approximate outline.
  EXPECT_FALSE(!a.Ignorado.empty() && a.Aproximado) << caminho;
  std::string j = ParaJson(a);
  // The JSON must be valid UTF-8 even when the content holds random bytes or Latin-1.
  EXPECT_TRUE(texto::UTF8Valido(j)) << caminho;
  auto volta = ArquivoDeJson(j);
  ASSERT_TRUE(volta) << caminho << ": " << volta.error().Mensagem();
  EXPECT_EQ(volta->Simbolos.size(), a.Simbolos.size()) << caminho;
}

TEST(Extrair, EntradasHostis) {
  std::mt19937 rng(7);
  // Inputs that stress the parsers: 200000 random bytes, Latin-1 text, a 5 MiB line, a
  // million-term sum, 200000 nested brackets, 400 nested Python classes and 100000 unclosed PHP
  // braces.
  std::string binario(200000, '\0');
  for (auto& c : binario) c = static_cast<char>(rng());
  std::string latin1 = "# coment\xe1rio\ndef fun\xe7\xe3o():\n    pass\ndef ok(\xff):\n    '\xe9'\n";
  std::string linhaGrande = "const x = \"" + std::string(5 * 1024 * 1024, 'a') + "\";\nfunction f() {}\n";
  std::string somaGrande;
  for (int i = 0; i < 1000000; ++i) somaGrande += "a+";
  somaGrande += "a;\n";
  std::string colchetes = std::string(200000, '[') + std::string(200000, ']') + "\n";
  std::string classes;
  // Each class is indented one blank more than the one before, so class i nests inside class i-1.
  for (int i = 0; i < 400; ++i) classes += std::string(i, ' ') + "class C" + std::to_string(i) + ":\n";
  classes += std::string(400, ' ') + "pass\n";
  std::string chaves = "<?php\n" + std::string(100000, '{') + "\n";
  for (const char* ext : {".py", ".js", ".ts", ".tsx", ".php", ".rs", ".go"}) {
    conferirRobusto(std::string("bin") + ext, binario);
    conferirRobusto(std::string("latin1") + ext, latin1);
  }
  conferirRobusto("linha.js", linhaGrande);
  conferirRobusto("linha.py", linhaGrande);
  conferirRobusto("soma.js", somaGrande);
  conferirRobusto("soma.ts", somaGrande);
  conferirRobusto("colchetes.js", colchetes);
  conferirRobusto("colchetes.py", colchetes);
  conferirRobusto("colchetes.go", "package a\nvar x = " + colchetes);
  conferirRobusto("classes.py", classes);
  conferirRobusto("chaves.php", chaves);

  Arquivo c = Extrair(Contexto::Fundo(), "classes.py", classes);
  int profundidade = 0;
  // Follows the first child down the tree; a depth of 400 shows that the nesting is kept whole,
  // with no cap.
  for (const auto* s = c.Simbolos.empty() ? nullptr : &c.Simbolos[0]; s;
       s = s->Filhos.empty() ? nullptr : &s->Filhos[0])
    ++profundidade;
  EXPECT_EQ(profundidade, 400);
}

}  // namespace
}  // namespace zelva::esqueleto
