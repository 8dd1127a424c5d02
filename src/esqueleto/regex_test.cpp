/*
 * Table-driven checks of the line rules for each language, covering kind, name, signature, line
 * and the absent end line. Further checks cover line numbers and doc lookup across a multi-line
 * file, identical results for CRLF input, and truncation of a long signature.
 */
#include "esqueleto/regex.h"

#include <gtest/gtest.h>

namespace zelva::esqueleto {
namespace {

struct Caso {
  const char* ling;
  const char* linha;
  // An empty tipo means the line must yield no symbol, and then nome and assinatura are ignored.
  const char* tipo;  // "" = nothing found
  const char* nome;
  const char* assinatura;
};

TEST(Regras, UmaLinha) {
  // "classe_x" fails because "class" must be followed by whitespace. Anonymous default exports
  // have no name to capture. "type" is a rule only for typescript and tsx. "go" and "" have no
  // rules. Because RE2's \w matches only ASCII word bytes, "ção" cannot be captured.
  Caso casos[] = {
      {"python", "def f(x):", "funcao", "f", "def f(x)"},
      {"python", "    def m(self):", "metodo", "m", "def m(self)"},
      {"python", "\tasync def m():", "metodo", "m", "async def m()"},
      {"python", "class A(Base, metaclass=M):", "classe", "A", "class A(Base, metaclass=M)"},
      {"python", "x = 1", "", "", ""},
      {"python", "classe_x = 1", "", "", ""},
      {"javascript", "export const N = 42;", "constante", "N", "export const N = 42;"},
      {"javascript", "export const soma = (a, b) => a + b;", "funcao", "soma",
       "export const soma = (a, b) => a + b;"},
      {"javascript", "const f = async x => x;", "funcao", "f", "const f = async x => x;"},
      {"javascript", "var g = function (a) {", "funcao", "g", "var g = function (a)"},
      {"javascript", "export default class {", "", "", ""},
      {"javascript", "export default function () {", "", "", ""},
      {"javascript", "function* gerar(n) {", "funcao", "gerar", "function* gerar(n)"},
      {"javascript", "export default class Caixa extends Base {", "classe", "Caixa",
       "export default class Caixa extends Base"},
      {"javascript", "type Mapa<K, V> = {", "", "", ""},
      {"typescript", "type Mapa<K, V> = {", "tipo", "Mapa", "type Mapa<K, V> ="},
      {"typescript", "export declare type X = string;", "tipo", "X", "export declare type X = string;"},
      {"tsx", "export interface Props {", "interface", "Props", "export interface Props"},
      {"rust", "impl<T: Clone> From<Vec<T>> for Pilha<T> {", "impl", "Pilha",
       "impl<T: Clone> From<Vec<T>> for Pilha<T>"},
      {"rust", "impl Pilha {", "impl", "Pilha", "impl Pilha"},
      {"rust", "    pub(crate) async fn carregar(&self) -> Result<(), E> {", "metodo", "carregar",
       "pub(crate) async fn carregar(&self) -> Result<(), E>"},
      {"rust", "pub extern \"C\" fn ffi() {}", "funcao", "ffi", "pub extern \"C\" fn ffi() {}"},
      {"rust", "pub struct Ponto {", "classe", "Ponto", "pub struct Ponto"},
      {"rust", "enum Cor {", "tipo", "Cor", "enum Cor"},
      {"rust", "pub unsafe trait Enviar {", "trait", "Enviar", "pub unsafe trait Enviar"},
      {"rust", "mod testes {", "modulo", "testes", "mod testes"},
      {"php", "interface Forma {", "classe", "Forma", "interface Forma"},
      {"php", "trait Contavel {", "classe", "Contavel", "trait Contavel"},
      {"php", "enum Naipe: string {", "classe", "Naipe", "enum Naipe: string"},
      {"php", "final readonly class Valor {", "classe", "Valor", "final readonly class Valor"},
      {"php", "    public static function &ref($x) {", "metodo", "ref", "public static function &ref($x)"},
      {"go", "func main() {", "", "", ""},
      {"", "def f():", "", "", ""},
      {"python", "def ção():", "", "", ""},
  };
  // Each case runs as a whole one-line file, which is why the expected Linha is always 1.
  for (const auto& c : casos) {
    auto ss = extrairRegex(c.ling, c.linha);
    if (std::string(c.tipo).empty()) {
      EXPECT_TRUE(ss.empty()) << c.ling << ": " << c.linha;
      continue;
    }
    ASSERT_EQ(ss.size(), 1u) << c.ling << ": " << c.linha;
    EXPECT_EQ(ss[0].Tipo, c.tipo) << c.linha;
    EXPECT_EQ(ss[0].Nome, c.nome) << c.linha;
    EXPECT_EQ(ss[0].Assinatura, c.assinatura) << c.linha;
    EXPECT_EQ(ss[0].Linha, 1);
    // Line rules never set an end line, so Fim stays 0.
    EXPECT_EQ(ss[0].Fim, 0);
  }
}

TEST(Regras, LinhasDocEFinsDeLinha) {
  std::string lf =
      "# Uma classe.\n"
      "@dataclass\n"
      "class A:\n"
      "    def m(self):\n"
      "        pass\n"
      "\n"
      "def f():\n";
  auto ss = extrairRegex("python", lf);
  ASSERT_EQ(ss.size(), 3u);
  EXPECT_EQ(ss[0].Doc, "Uma classe.");
  EXPECT_EQ(ss[0].Linha, 3);
  EXPECT_EQ(ss[1].Tipo, "metodo");
  EXPECT_EQ(ss[1].Linha, 4);
  EXPECT_EQ(ss[2].Tipo, "funcao");
  EXPECT_EQ(ss[2].Linha, 7);

  std::string crlf;
  // Turns every "\n" into "\r\n"; equal results mean no '\r' leaks into signatures, docs or line
  // counts.
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(extrairRegex("python", crlf), ss);
}

TEST(Regras, AssinaturaLonga) {
  // The line is 6 + 300 + 2 = 308 characters. With the final ':' stripped it is 307, so it is cut
  // to its first 199 characters plus "…".
  std::string linha = "def f(" + std::string(300, 'a') + "):";
  auto ss = extrairRegex("python", linha);
  ASSERT_EQ(ss.size(), 1u);
  EXPECT_EQ(ss[0].Assinatura, linha.substr(0, 199) + "…");
}

}  // namespace
}  // namespace zelva::esqueleto
