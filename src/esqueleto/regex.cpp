/*
 * Finds a flat, approximate outline by matching each line of a file against per-language RE2
 * patterns. The pattern tables are built once and looked up by language name. Each line is tried
 * against the rules in order, and the first rule that matches produces a symbol: its kind, the
 * captured name, a trimmed signature, the 1-based line and the doc comment above it. A "funcao" on
 * an indented line is reported as "metodo". A language without rules gives an empty list.
 */
#include "esqueleto/regex.h"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <utility>

#include "esqueleto/comum.h"
#include "plataforma/texto.h"

namespace zelva::esqueleto {

namespace {

// The shared_ptr means that copying a rule list, as typescript does from javascript, shares the
// compiled pattern rather than building it again.
struct Regra {
  std::string tipo;
  std::shared_ptr<const RE2> re;
};

using Lista = std::vector<Regra>;

struct Tabela {
  Lista python, javascript, typescript, rust, php;
};

Regra regra(std::string tipo, const char* padrao) {
  RE2::Options o;
  // Byte-wise matching: every class is ASCII anyway, and invalid UTF-8 in a line must
  // neither break matching nor be skipped over differently from other bytes.
  o.set_encoding(RE2::Options::EncodingLatin1);
  // Compile errors are not logged, so a pattern that fails to compile goes unreported here.
  o.set_log_errors(false);
  return Regra{std::move(tipo), std::make_shared<const RE2>(padrao, o)};
}

// Built on first use, read-only afterwards.
const Tabela& tabela() {
  // A function-local static is initialised once and thread-safely, so concurrent first calls all
  // see the same finished table.
  static const Tabela t = [] {
    Tabela t;
    t.python = {regra("classe", R"(^\s*class\s+(\w+))"),
                regra("funcao", R"(^\s*(?:async\s+)?def\s+(\w+)\s*\()")};
    t.javascript = {
        regra("classe", R"(^\s*(?:export\s+(?:default\s+)?)?class\s+(\w+))"),
        regra("funcao", R"(^\s*(?:export\s+(?:default\s+)?)?(?:async\s+)?function\s*\*?\s*(\w+)\s*\()"),
        regra("funcao",
              R"(^\s*(?:export\s+)?(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function\b|\([^)]*\)\s*=>|\w+\s*=>))"),
    };
    t.rust = {
        regra("classe", R"(^\s*(?:pub(?:\([^)]*\))?\s+)?struct\s+(\w+))"),
        regra("tipo", R"(^\s*(?:pub(?:\([^)]*\))?\s+)?enum\s+(\w+))"),
        regra("trait", R"(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:unsafe\s+)?trait\s+(\w+))"),
        regra("impl", R"(^\s*(?:unsafe\s+)?impl(?:<[^>]*>)?\s+(?:[\w:<>, ?']+\s+for\s+)?([A-Za-z_]\w*))"),
        regra("modulo", R"(^\s*(?:pub(?:\([^)]*\))?\s+)?mod\s+(\w+))"),
        regra("funcao",
              R"(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:(?:const|async|unsafe)\s+|extern\s+"[^"]*"\s+)*fn\s+(\w+))"),
    };
    t.php = {
        regra("classe", R"(^\s*(?:(?:abstract|final|readonly)\s+)*(?:class|interface|trait|enum)\s+(\w+))"),
        regra("funcao",
              R"(^\s*(?:(?:public|private|protected|static|abstract|final)\s+)*function\s+&?(\w+)\s*\()"),
    };
    // This is appended after the three "funcao" rules, and the first match wins. So "export const
    // soma = (a, b) => ..." is a funcao, and only non-function exports such as "export const N =
    // 42;" reach this rule.
    t.javascript.push_back(regra("constante", R"(^\s*export\s+const\s+(\w+))"));
    // The copy is made after "constante" is added, so typescript inherits it. The "tipo" and
    // "interface" rules below exist only for typescript and tsx.
    t.typescript = t.javascript;
    t.typescript.push_back(regra("tipo", R"(^\s*(?:export\s+)?(?:declare\s+)?type\s+(\w+)\s*(?:<[^=]*>)?\s*=)"));
    t.typescript.push_back(regra("interface", R"(^\s*(?:export\s+)?interface\s+(\w+))"));
    return t;
  }();
  return t;
}

// Returns a pointer into the static table, or nullptr for names without rules, such as "go" or "".
const Lista* regrasDe(std::string_view linguagem) {
  const Tabela& t = tabela();
  if (linguagem == "python") return &t.python;
  if (linguagem == "javascript") return &t.javascript;
  if (linguagem == "typescript" || linguagem == "tsx") return &t.typescript;
  if (linguagem == "rust") return &t.rust;
  if (linguagem == "php") return &t.php;
  return nullptr;
}

// For "class A {", the first trim leaves "class A {"; the trailing '{' and ':' are stripped, then
// trimming again drops the space left before them, giving "class A". A trailing '}' is kept. The
// result is capped at 200 characters.
std::string assinaturaDaLinha(std::string_view linha) {
  std::string_view s = texto::AparaEspacos(linha);
  while (!s.empty() && (s.back() == '{' || s.back() == ':')) s.remove_suffix(1);
  return enxugar(texto::AparaEspacos(s), 200);
}

}  // namespace

std::vector<Simbolo> extrairRegex(std::string_view linguagem, std::string_view conteudo) {
  std::vector<Simbolo> r;
  const Lista* regras = regrasDe(linguagem);
  if (!regras) return r;
  std::vector<std::string_view> ls = linhas(conteudo);
  for (size_t i = 0; i < ls.size(); ++i) {
    std::string_view linha = ls[i];
    // The break after a match keeps at most one symbol per line, and rule order decides the kind.
    for (const Regra& rg : *regras) {
      re2::StringPiece nome;
      if (!RE2::PartialMatch(re2::StringPiece(linha.data(), linha.size()), *rg.re, &nome)) continue;
      Simbolo s;
      s.Tipo = rg.tipo;
      // Only the first byte is checked and nesting is not tracked, so any indented function counts
      // as a method, in every language.
      if (s.Tipo == "funcao" && !linha.empty() && (linha.front() == ' ' || linha.front() == '\t'))
        s.Tipo = "metodo";
      s.Nome = std::string(nome.data(), nome.size());
      s.Assinatura = assinaturaDaLinha(linha);
      // The line number is 1-based, which is also what docAcima takes.
      s.Linha = static_cast<int>(i + 1);
      s.Doc = docAcima(ls, s.Linha);
      r.push_back(std::move(s));
      break;
    }
  }
  return r;
}

}  // namespace zelva::esqueleto
