/*
 * Turns a page's text into search material. Palavras splits text into lowercase word pieces;
 * termosDe builds weighted terms from them, and textosFTS builds the full-text columns.
 * referencias runs RE2 patterns through cadaCaptura to collect called names, created tables,
 * referenced tables and routes. especificadoresImport picks an import pattern by file extension.
 */
#include "rag/palavras.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "plataforma/texto.h"
#include "plataforma/unicode.h"
#include "rag/rag.h"

namespace zelva::rag {
namespace {

const RE2& reChamada() {
  // An identifier (letters, digits, '_', '$') directly before optional blanks and "(".
  static const RE2 re(R"(([A-Za-z_$][A-Za-z0-9_$]*)\s*\()");
  return re;
}
const RE2& reCria() {
  // Case-insensitive, so "create table" counts too and the class [a-z_] also takes capitals.
  // Callers lowercase the captured name.
  static const RE2 re(R"((?i)CREATE\s+(?:VIRTUAL\s+)?TABLE\s+(?:IF NOT EXISTS\s+)?([a-z_][a-z0-9_]*))");
  return re;
}
const RE2& reTabela() {
  // Case-sensitive: keywords must be capitals and the name must start lowercase. That is why "from
  // a" or "TABLE IF NOT EXISTS Users" add no table.
  static const RE2 re(R"(\b(?:FROM|INTO|UPDATE|JOIN|TABLE)\s+(?:IF NOT EXISTS\s+)?([a-z_][a-z0-9_]*))");
  return re;
}
const RE2& reRota() {
  // The quoted argument may start with a capitalised verb and blanks, as in "GET /api/x". Only a
  // path beginning with "/" is captured, up to a quote or blank.
  static const RE2 re(
      R"re((?:HandleFunc|Handle|\.Get|\.Post|\.Put|\.Delete|\.route|\.get|\.post)\s*\(\s*"(?:[A-Z]+\s+)?(/[^"\s]*)")re");
  return re;
}
const RE2& reImportGo() {
  // Per line: optional "import", optional alias (such as "w" or "_"), then a quoted path alone to
  // the end of the line. This covers both single imports and the lines inside an import block.
  static const RE2 re(R"re((?m)^\s*(?:import\s+)?(?:[A-Za-z_.]+\s+)?"([^"]+)"\s*$)re");
  return re;
}
const RE2& reImportPy() {
  // Only relative modules whose name starts with dots, so "from os import" is ignored.
  static const RE2 re(R"((?m)^\s*from\s+(\.+[A-Za-z0-9_.]*)\s+import)");
  return re;
}
const RE2& reImportJS() {
  // Only specifiers beginning with ".", so "import 'react'" is skipped.
  static const RE2 re(R"re((?:from\s+|require\(\s*|import\s+)['"](\.[^'"]+)['"])re");
  return re;
}

// Every non-overlapping match of re in texto, left to right, calling f with the first
// capture. The whole text stays the context, so "^" and "\b" see what precedes.
template <class F>
void cadaCaptura(const RE2& re, std::string_view texto, F&& f) {
  std::array<re2::StringPiece, 2> m;
  std::size_t pos = 0;
  re2::StringPiece t(texto.data(), texto.size());
  // Matching from pos within the full text keeps "^" and "\b" aware of earlier characters. pos may
  // equal the size, so an empty match at the end is still tried.
  while (pos <= texto.size() && re.Match(t, pos, texto.size(), RE2::UNANCHORED, m.data(), 2)) {
    f(std::string_view(m[1].data(), m[1].size()));
    std::size_t fim = static_cast<std::size_t>(m[0].data() - texto.data()) + m[0].size();
    // An empty match would leave pos unchanged, so it advances by one instead of looping.
    pos = fim > pos ? fim : pos + 1;
  }
}

// Keywords that can sit before "(", such as "if (a)", are never counted as calls.
bool palavraChave(std::string_view n) {
  static constexpr std::array<std::string_view, 11> kw = {"if",       "for",   "func",  "switch", "return", "select",
                                                          "while",    "function", "catch", "defer", "go"};
  return std::find(kw.begin(), kw.end(), n) != kw.end();
}

std::string juntarPalavras(std::string_view texto) {
  std::string out;
  for (auto& p : Palavras(texto)) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

// A run is a stretch of ASCII letters and digits, or of Unicode alphabetic or digit characters.
// Anything else, including '_' and '$', closes the run. Each run is then split at a lower-to-upper
// step, at a capital followed by another capital and then a lowercase letter, and at each
// digit/non-digit change. "parseHTTPRequest2Fast" gives parse, http, request, 2, fast. Pieces are
// lowercased.
std::vector<std::string> Palavras(std::string_view texto) {
  std::vector<std::string> out;
  std::vector<char32_t> run;
  auto fechar = [&] {
    if (run.empty()) return;
    std::string w;
    for (std::size_t i = 0; i < run.size(); ++i) {
      char32_t r = run[i];
      if (i > 0) {
        char32_t a = run[i - 1];
        bool sup = u_isupper(static_cast<UChar32>(r));
        // The second case splits "HTTPRequest" before the R, because the R follows a capital and
        // precedes a lowercase letter.
        bool novo = (sup && u_islower(static_cast<UChar32>(a))) ||
                    (sup && u_isupper(static_cast<UChar32>(a)) && i + 1 < run.size() &&
                     u_islower(static_cast<UChar32>(run[i + 1]))) ||
                    (u_isdigit(static_cast<UChar32>(r)) != u_isdigit(static_cast<UChar32>(a)));
        if (novo && !w.empty()) {
          out.push_back(std::move(w));
          w.clear();
        }
      }
      unicode::Codificar(w, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    }
    if (!w.empty()) out.push_back(std::move(w));
    run.clear();
  };
  for (std::size_t i = 0; i < texto.size();) {
    auto b = static_cast<unsigned char>(texto[i]);
    char32_t r;
    if (b < 0x80) {
      r = b;
      ++i;
    } else {
      // Non-ASCII bytes are decoded by unicode::Decodificar, and its reported width moves i
      // forward.
      auto d = unicode::Decodificar(texto.substr(i));
      r = d.r;
      i += static_cast<std::size_t>(d.largura);
    }
    bool parte = r < 0x80 ? ((r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9'))
                          : (u_isalpha(static_cast<UChar32>(r)) || u_isdigit(static_cast<UChar32>(r)));
    if (parte) {
      run.push_back(r);
    } else {
      fechar();
    }
  }
  fechar();
  return out;
}

std::vector<Ref> referencias(std::string_view tipo, std::string_view nome, std::string_view corpo) {
  std::vector<Ref> out;
  // Sections carry no references. Blocks only report created tables, without removing repeats.
  if (tipo == "secao") return out;
  if (tipo == "bloco") {
    cadaCaptura(reCria(), corpo, [&](std::string_view v) { out.push_back({"cria", texto::Minusculas(v, texto::Invalidos::Manter)}); });
    return out;
  }
  // calls, line by line; at most kMaxChamadas distinct names
  std::unordered_set<std::string_view> vistos;
  std::size_t ini = 0;
  bool primeira = true;
  // A trailing empty line is still visited, because ini may equal the size. Scanning stops once
  // kMaxChamadas distinct names are collected.
  while (ini <= corpo.size() && static_cast<int>(vistos.size()) < kMaxChamadas) {
    std::size_t fim = corpo.find('\n', ini);
    if (fim == std::string_view::npos) fim = corpo.size();
    auto linha = corpo.substr(ini, fim - ini);
    cadaCaptura(reChamada(), linha, [&](std::string_view n) {
      if (static_cast<int>(vistos.size()) >= kMaxChamadas) return;
      // Skips names under 2 characters, keywords and repeats. The page's own name is skipped only
      // on the first line, the signature, so a later recursive call still counts.
      if (n.size() < 2 || palavraChave(n) || (primeira && n == nome) || vistos.count(n)) return;
      vistos.insert(n);
      out.push_back({"chama", std::string(n)});
    });
    primeira = false;
    ini = fim + 1;
  }
  // The set of kinds and values is checked only after all calls, so the output holds calls first,
  // then cria, tabela and rota rows, each pair once.
  std::unordered_set<std::string> pares;
  auto unico = [&](std::string_view k, std::string v) {
    // The '\0' separates kind from value, so different splits of the same characters never
    // collide.
    std::string chave = std::string(k) + '\0' + v;
    if (pares.insert(chave).second) out.push_back({std::string(k), std::move(v)});
  };
  cadaCaptura(reCria(), corpo, [&](std::string_view v) { unico("cria", texto::Minusculas(v, texto::Invalidos::Manter)); });
  cadaCaptura(reTabela(), corpo, [&](std::string_view v) { unico("tabela", texto::Minusculas(v, texto::Invalidos::Manter)); });
  cadaCaptura(reRota(), corpo, [&](std::string_view v) { unico("rota", std::string(v)); });
  return out;
}

std::vector<Termo> termosDe(std::string_view caminho, std::string_view titulo, std::string_view pai,
                            std::string_view nome) {
  std::vector<Termo> out;
  std::unordered_map<std::string, std::size_t> pos;
  // A repeated word keeps its first position, and its weight rises to the highest seen. "livro"
  // from the path (1), title (2) and name (3) ends as one term of weight 3.
  auto somar = [&](std::string_view texto, int peso) {
    for (auto& w : Palavras(texto)) {
      auto [it, novo] = pos.try_emplace(w, out.size());
      if (novo) {
        out.push_back({w, peso});
      } else if (out[it->second].peso < peso) {
        out[it->second].peso = peso;
      }
    }
  };
  somar(caminho, 1);
  somar(titulo, 2);
  // The blank keeps the last word of pai from merging with the first word of nome.
  std::string pn = std::string(pai) + " " + std::string(nome);
  somar(pn, 3);
  return out;
}

TextosFTS textosFTS(std::string_view caminho, std::string_view titulo, std::string_view pai, std::string_view nome,
                    std::string_view corpo) {
  TextosFTS t;
  t.nome = juntarPalavras(std::string(pai) + " " + std::string(nome));
  t.titulo = juntarPalavras(std::string(titulo) + " " + std::string(caminho));
  // Only the first kMaxBytesCorpoFTS bytes of the body are indexed, so 5000 'a' plus " fim" gives
  // one word of 4000 'a'.
  t.corpo = juntarPalavras(corpo.substr(0, std::min(corpo.size(), kMaxBytesCorpoFTS)));
  return t;
}

// Extensions are compared exactly, and any other extension yields an empty list.
std::vector<std::string> especificadoresImport(std::string_view ext, std::string_view conteudo) {
  std::vector<std::string> out;
  auto pegar = [&](std::string_view v) { out.emplace_back(v); };
  if (ext == ".go") {
    cadaCaptura(reImportGo(), conteudo, pegar);
  } else if (ext == ".py") {
    cadaCaptura(reImportPy(), conteudo, pegar);
  } else if (ext == ".js" || ext == ".ts" || ext == ".mjs" || ext == ".cjs" || ext == ".jsx" || ext == ".tsx") {
    cadaCaptura(reImportJS(), conteudo, pegar);
  }
  return out;
}

}  // namespace zelva::rag
