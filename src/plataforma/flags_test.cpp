/*
 * Tests the command-line flag parser against fixed expectations for parsed values, leftover
 * arguments, error messages and the usage listing written on failure. Each case builds a fresh
 * Conjunto, whose flags point into a ConjuntoFlags that writes to an in-memory stream, then runs
 * Analisar on the case's arguments. After the run, the test checks the returned error, the
 * stream's text, every flag's target value and Resto. The help test and the Definida test reuse
 * the same flag set.
 */
#include "plataforma/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zelva {
namespace {

// Expected texts were taken from Go 1.19's flag package with the same flag set.
const char* kListagem =
    "Usage of atlas:\n"
    "  -forcar\n"
    "    \tfor\u00e7a reconstru\u00e7\u00e3o do atlas mesmo se vers\u00e3o n\u00e3o mudou\n"
    "  -n count\n"
    "    \ta count\n"
    "    \tsecond line (default 5)\n"
    "  -pasta string\n"
    "    \tpasta de dados do zelvanor2 (default \"/var/lib/zelvanor2\")\n"
    "  -projeto string\n"
    "    \tidentificador ou nome do projeto cadastrado\n"
    "  -x\tone letter (default true)\n";

// A new instance per case is needed because parsing writes into the targets and appends to `out`.
// `out` must be declared before `fs`, since members are built in declaration order and `fs` is
// handed the stream when it is built.
struct Conjunto {
  std::ostringstream out;
  ConjuntoFlags fs{"atlas", out};
  std::string* projeto = fs.Texto("projeto", "", "identificador ou nome do projeto cadastrado");
  std::string* pasta = fs.Texto("pasta", "/var/lib/zelvanor2", "pasta de dados do zelvanor2");
  bool* forcar = fs.Chave("forcar", false, "for\u00e7a reconstru\u00e7\u00e3o do atlas mesmo se vers\u00e3o n\u00e3o mudou");
  int64_t* n = fs.Inteiro("n", 5, "a `count`\nsecond line");
  bool* x = fs.Chave("x", true, "one letter");
};

// The expected state after parsing, checked even when parsing fails: a flag whose value could not
// be parsed may still have been written, as `n` becomes 0 for "abc" and INT64_MAX for an
// overflowing number.
struct Caso {
  std::vector<std::string> args;
  std::string erro;  // "" when parsing succeeds
  std::string projeto;
  bool forcar;
  int64_t n;
  bool x;
  std::vector<std::string> resto;
};

TEST(Flags, ComoOPacoteFlagDoGo) {
  // Parsing stops at the first argument that is not a flag, so "plain" and everything after it go
  // to Resto. A bare "-" counts as a positional argument, while "--" is consumed and ends the
  // flags. Integers take base prefixes ("0x1f" gives 31, "-0b101" gives -5), and "-x=0" sets a
  // boolean to false.
  const std::vector<Caso> casos = {
      {{}, "", "", false, 5, true, {}},
      {{"--projeto", "abc", "--forcar"}, "", "abc", true, 5, true, {}},
      {{"-projeto=x", "plain", "--forcar"}, "", "x", false, 5, true, {"plain", "--forcar"}},
      {{"--nada"}, "flag provided but not defined: -nada", "", false, 5, true, {}},
      {{"--forcar=nao"}, "invalid boolean value \"nao\" for -forcar: parse error", "", false, 5, true, {}},
      {{"--forcar=false", "-n", "0x1f"}, "", "", false, 31, true, {}},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error", "", false, 0, true, {}},
      {{"-n", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -n: value out of range",
       "", false, INT64_MAX, true, {}},
      {{"--projeto"}, "flag needs an argument: -projeto", "", false, 5, true, {}},
      {{"---x"}, "bad flag syntax: ---x", "", false, 5, true, {"---x"}},
      {{"-=a"}, "bad flag syntax: -=a", "", false, 5, true, {"-=a"}},
      {{"--", "--forcar"}, "", "", false, 5, true, {"--forcar"}},
      {{"-", "--forcar"}, "", "", false, 5, true, {"-", "--forcar"}},
      {{"-n=-0b101", "-x=0"}, "", "", false, -5, false, {}},
  };
  for (const auto& c : casos) {
    Conjunto k;
    auto r = k.fs.Analisar(c.args);
    // The first argument labels a failing case in the test output.
    std::string rotulo = c.args.empty() ? "(nada)" : c.args[0];
    if (c.erro.empty()) {
      // A successful parse must write nothing to the stream.
      ASSERT_TRUE(r.has_value()) << rotulo << ": " << r.error().Mensagem();
      EXPECT_EQ(k.out.str(), "") << rotulo;
    } else {
      ASSERT_FALSE(r.has_value()) << rotulo;
      EXPECT_EQ(r.error().Mensagem(), c.erro);
      // A failed parse writes the error message, a newline, and then the full listing.
      EXPECT_EQ(k.out.str(), c.erro + "\n" + kListagem) << rotulo;
    }
    EXPECT_EQ(*k.projeto, c.projeto) << rotulo;
    EXPECT_EQ(*k.forcar, c.forcar) << rotulo;
    EXPECT_EQ(*k.n, c.n) << rotulo;
    EXPECT_EQ(*k.x, c.x) << rotulo;
    EXPECT_EQ(k.fs.Resto(), c.resto) << rotulo;
  }
}

TEST(Flags, AjudaImprimeAListagemSemQueixa) {
  // All three spellings are treated as a help request and not as an undefined flag.
  for (const char* pedido : {"-h", "--help", "-help"}) {
    Conjunto k;
    auto r = k.fs.Analisar({pedido});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().EhAjuda());
    EXPECT_EQ(r.error().Mensagem(), "flag: help requested");
    // A help request prints only the listing, with no error line before it.
    EXPECT_EQ(k.out.str(), kListagem);
  }
}

// Definida reports only flags named in the arguments, not flags that merely hold a default.
TEST(Flags, DefinidaSoQuandoDada) {
  Conjunto k;
  ASSERT_TRUE(k.fs.Analisar({"--pasta", "/tmp/x"}).has_value());
  EXPECT_TRUE(k.fs.Definida("pasta"));
  EXPECT_FALSE(k.fs.Definida("projeto"));
  EXPECT_EQ(*k.pasta, "/tmp/x");
}

}  // namespace
}  // namespace zelva
