/*
 * Tests outline extraction from tree-sitter grammars. Each language test passes a source sample to
 * extrairTS or to the general Extrair entry, and compares a text dump of the symbol tree with an
 * expected string. The dump helpers write one symbol per line and indent each one by its nesting
 * depth. The remaining tests cover the error for a grammar that is not embedded, parses abandoned
 * on time, memory or cancellation, and extraction from eight threads at once. They also check that
 * repeated outlinePara calls return the same object.
 */
#include "esqueleto/treesitter.h"

#include <gtest/gtest.h>

#include <thread>

#include "esqueleto/esqueleto.h"
#include "teste/teste.h"

namespace zelva::esqueleto {
namespace {

// One line per symbol, children indented: "tipo nome linha-fim «assinatura» [doc]".
void despejar(const std::vector<Simbolo>& ss, std::string& out, int nivel = 0) {
  for (const auto& s : ss) {
    // Each level of nesting adds two spaces, so `nivel` 2 gives four leading spaces.
    out += std::string(nivel * 2, ' ') + s.Tipo + " " + s.Nome + " " + std::to_string(s.Linha) + "-" +
           std::to_string(s.Fim) + " «" + s.Assinatura + "»";
    // The bracketed doc part appears only when Doc is non-empty, so symbols without a doc end at
    // the closing guillemet.
    if (!s.Doc.empty()) out += " [" + s.Doc + "]";
    out += "\n";
    despejar(s.Filhos, out, nivel + 1);
  }
}

std::string outline(std::string_view ling, std::string_view fonte) {
  auto r = extrairTS(Contexto::Fundo(), ling, fonte);
  // A failure becomes an "ERRO: " line, so a broken extraction shows up as a readable mismatch in
  // EXPECT_EQ.
  if (!r) return "ERRO: " + r.error().Mensagem();
  std::string out;
  despejar(*r, out);
  return out;
}

std::string outlineExtrair(std::string_view caminho, std::string_view fonte) {
  Arquivo a = Extrair(Contexto::Fundo(), caminho, fonte);
  // None of the expected strings below start with "(aproximado)", so these tests also require that
  // Extrair did not fall back to an approximate outline.
  std::string out = a.Aproximado ? "(aproximado)\n" : "";
  despejar(a.Simbolos, out);
  return out;
}

TEST(TreeSitter, Python) {
  constexpr std::string_view fonte = R"py(import os

# Comentário acima.
class Animal(Base):
    """Um animal.

    Mais texto.
    """

    def falar(self, x: int) -> str:
        # não é doc
        return "oi"

    @staticmethod
    def criar():
        def interna():
            pass
        return Animal()

    class Interna:
        def m(self):
            pass


# Doc da função.
def livre(a,
          b):
    'Doc "citada"'
    return a


# Comentário do cru.
def cru():
    r"""cru"""
)py";
  // Only the first line of a docstring is kept, and a multi-line parameter list is joined onto one
  // line. The decorated `criar` starts at its `def` line (15), not at the decorator. The nested
  // function `interna` does not appear.
  EXPECT_EQ(outline("python", fonte),
            "classe Animal 4-22 «class Animal(Base)» [Um animal.]\n"
            // The body begins at its first statement, so a comment before it stays in the head.
            "  metodo falar 10-12 «def falar(self, x: int) -> str: # não é doc»\n"
            "  metodo criar 15-18 «def criar()»\n"
            "  classe Interna 20-22 «class Interna»\n"
            "    metodo m 21-22 «def m(self)»\n"
            "funcao livre 26-29 «def livre(a, b)» [Doc \"citada]\n"
            "funcao cru 33-34 «def cru()» [Comentário do cru.]\n");
}

TEST(TreeSitter, JavaScript) {
  constexpr std::string_view fonte = R"js(// Soma dois números.
function soma(a, b) {
  return a + b;
}

class Caixa extends Base {
  constructor(x) {
    super();
  }
  /** Abre a caixa. */
  abrir() {}
}

export const dobro = (x) => x * 2;
var antigo = function (y) { return y; };
const Outra = class {
  metodo() {}
};
export const LIMITE = 10;
function* gerar() {}
)js";
  // Only some declarations appear. The anonymous class assigned to `Outra` is not listed, but its
  // method is, at the top level. The generator `gerar` is not listed. For the one-line constant,
  // the expected end line is 0.
  EXPECT_EQ(outlineExtrair("a.js", fonte),
            "funcao soma 2-4 «function soma(a, b)» [Soma dois números.]\n"
            "classe Caixa 6-12 «class Caixa extends Base»\n"
            "  metodo constructor 7-9 «constructor(x)»\n"
            "  metodo abrir 11-11 «abrir()» [Abre a caixa.]\n"
            "funcao dobro 14-14 «const dobro = (x) =>»\n"
            "funcao antigo 15-15 «var antigo = function (y) =>»\n"
            "metodo metodo 17-17 «metodo()»\n"
            "constante LIMITE 19-0 «export const LIMITE = 10;»\n");
}

TEST(TreeSitter, TypeScript) {
  constexpr std::string_view fonte = R"ts(export interface Forma {
  area(): number;
}
enum Cor { Vermelho, Azul }
export type Par<T> = [T, T];
export class Quadrado implements Forma {
  area(): number { return 1; }
}
export const criar = <T,>(x: T): Par<T> => [x, x];
)ts";
  std::string esperado =
      "interface Forma 1-3 «interface Forma»\n"
      "tipo Par 5-0 «export type Par<T> = [T, T];»\n"
      "classe Quadrado 6-8 «class Quadrado implements Forma»\n"
      "  metodo area 7-7 «area(): number»\n"
      "funcao criar 9-9 «const criar = <T,>(x: T): Par<T> =>»\n";
  EXPECT_EQ(outlineExtrair("a.ts", fonte), esperado);
  // The .ts and .tsx paths must give identical outlines. The enum `Cor` and the interface's `area`
  // member appear in neither.
  EXPECT_EQ(outlineExtrair("a.tsx", fonte), esperado);
}

TEST(TreeSitter, TSX) {
  constexpr std::string_view fonte = R"tsx(type Props = { nome: string };
export function Ola({ nome }: Props) {
  return <div className="x">{nome}</div>;
}
export const Botao = (p: Props) => <button>{p.nome}</button>;
)tsx";
  // The JSX in the bodies must not disturb the outline. The type alias again has an expected end
  // line of 0.
  EXPECT_EQ(outlineExtrair("c.tsx", fonte),
            "tipo Props 1-0 «type Props = { nome: string };»\n"
            "funcao Ola 2-4 «function Ola({ nome }: Props)»\n"
            "funcao Botao 5-5 «const Botao = (p: Props) =>»\n");
}

TEST(TreeSitter, PHP) {
  constexpr std::string_view fonte = R"php(<?php
namespace App;

/** Uma interface. */
interface Forma { public function area(): float; }

trait Contavel {
    public function contar(): int { return 1; }
}

enum Naipe: string {
    case Copas = 'c';
    public function cor(): string { return 'r'; }
}

final class Quadrado implements Forma {
    use Contavel;
    public static function &criar(int $lado): static {
        return new static();
    }
}

function ajuda($x) {
    return $x;
}
)php";
  // The namespace and the enum `Naipe` are absent. The one-line interface's doc is repeated on its
  // method on the same line.
  EXPECT_EQ(outlineExtrair("a.php", fonte),
            "interface Forma 5-5 «interface Forma» [Uma interface.]\n"
            "  metodo area 5-5 «public function area(): float;» [Uma interface.]\n"
            "trait Contavel 7-9 «trait Contavel»\n"
            "  metodo contar 8-8 «public function contar(): int»\n"
            "classe Quadrado 16-21 «final class Quadrado implements Forma»\n"
            "  metodo criar 18-20 «public static function &criar(int $lado): static»\n"
            "funcao ajuda 23-25 «function ajuda($x)»\n");
}

TEST(TreeSitter, GramaticaDesconhecida) {
  auto r = extrairTS(Contexto::Fundo(), "cobol", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "gramática cobol não embutida");
  // An empty language name is passed through as is, which leaves two spaces in the message.
  EXPECT_EQ(extrairTS(Contexto::Fundo(), "", "x").error().Mensagem(), "gramática  não embutida");
}

// Each function takes two lines, so 5000 functions give 10000 lines and 5000 top-level symbols.
std::string pythonGrande(int funcoes) {
  std::string s;
  for (int i = 0; i < funcoes; ++i)
    s += "def f" + std::to_string(i) + "(a, b):\n    return [a + b for a in range(b) if a]\n";
  return s;
}

TEST(TreeSitter, LimitesAbandonamOParse) {
  std::string fonte = pythonGrande(5000);
  LimitesParse tempo;
  // A 1 µs limit cannot be met by a parse of 10000 lines.
  tempo.tempo = std::chrono::microseconds(1);
  auto r = extrairTS(Contexto::Fundo(), "python", fonte, tempo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "parse: tempo limite excedido");

  LimitesParse memoria;
  // A 64 KiB budget, against the default 64 MiB.
  memoria.memoria = 64 * 1024;
  r = extrairTS(Contexto::Fundo(), "python", fonte, memoria);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "parse: orçamento de memória excedido");

  // The context is cancelled before the call. Only the failure is checked, not its message.
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  r = extrairTS(ctx, "python", fonte);
  ASSERT_FALSE(r);

  // Within the limits the same content parses. The default 2 s can pass on a loaded
  // machine under the sanitizers, so the limit here is one no run reaches.
  LimitesParse folgados;
  folgados.tempo = teste::kPrazoFolgado;
  r = extrairTS(Contexto::Fundo(), "python", fonte, folgados);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 5000u);
}

TEST(TreeSitter, TarefasSimultaneas) {
  std::vector<std::thread> ts;
  std::vector<size_t> n(8);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Odd `i` uses Python and even `i` uses TSX. Each grammar recognises one of the two
      // definitions in the shared content.
      auto r = extrairTS(Contexto::Fundo(), i % 2 ? "python" : "tsx", "def a():\n  pass\nfunction b() {}\n");
      // 99 stands for a failed extraction, so a failure shows as a mismatch rather than as 0.
      n[i] = r ? r->size() : 99;
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(n[i], 1u) << i;
  auto a = outlinePara("python");
  auto b = outlinePara("python");
  ASSERT_TRUE(a && b);
  // Both calls must return the same shared outline, not merely equal ones.
  EXPECT_EQ(a->get(), b->get());
}

}  // namespace
}  // namespace zelva::esqueleto
