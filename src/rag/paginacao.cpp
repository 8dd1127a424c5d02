/*
 * Splits a file's lines into pages in one of three ways: one page per outline symbol of a code
 * file, one per Markdown heading, or fixed windows of kLinhasBloco lines. linhasDe makes the line
 * list, and every page generator then cuts bodies from it with faixa, using 1-based inclusive
 * ranges. Bodies pass through normalizar. Titles are built from a signature, heading or block
 * name, joined by " — " to a line of text cut by resumir.
 */
#include "rag/paginacao_interno.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "esqueleto/esqueleto.h"
#include "plataforma/texto.h"

namespace zelva::rag {
namespace {

const RE2& reTitulo() {
  // Up to six leading hashes, at least one blank, a lazily matched title, and optional closing
  // hashes. "## D ##" gives "D", and "## Notes on C#" gives "Notes on C". Seven hashes or
  // "#semespaco" fail because a blank must follow the sixth hash.
  static const RE2 re(R"(^(#{1,6})\s+(.+?)\s*#*\s*$)");
  return re;
}

// Only trailing blanks, tabs and carriage returns go; leading indentation stays.
std::string_view semFinalBranco(std::string_view l) {
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
  return l;
}

// substr clamps its length, so a string shorter than the prefix just compares unequal.
bool comeca(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Walks the tree in preorder. pai is only the direct parent's name, and top-level symbols get "".
void achatar(const std::vector<esqueleto::Simbolo>& ss, const std::string& pai, std::vector<pedaco>& out) {
  for (const auto& s : ss) {
    out.push_back({s.Nome, s.Tipo, pai, s.Assinatura, s.Doc, s.Linha, s.Fim});
    if (!s.Filhos.empty()) achatar(s.Filhos, s.Nome, out);
  }
}

// Stack [A, B] gives "A > B"; an empty stack gives "".
std::string juntar(const std::vector<sec>& pilha) {
  std::string out;
  for (std::size_t i = 0; i < pilha.size(); ++i) {
    if (i) out += " > ";
    out += pilha[i].nome;
  }
  return out;
}

// Clamps to [1, size]. With 2 lines, (0, 99) yields both lines. An inverted range such as (10, 0)
// yields nothing. The views still point into the caller's text.
std::vector<std::string_view> faixa(const std::vector<std::string_view>& ls, long de, long ate) {
  if (de < 1) de = 1;
  if (ate > static_cast<long>(ls.size())) ate = static_cast<long>(ls.size());
  if (ate < de) return {};
  return {ls.begin() + (de - 1), ls.begin() + ate};
}

}  // namespace

// Always returns at least one element: "" gives {""}, and a trailing newline adds an empty last
// line. The views borrow c, so c must outlive them.
std::vector<std::string_view> linhasDe(std::string_view c) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = c.find('\n', i);
    if (j == std::string_view::npos) {
      out.push_back(c.substr(i));
      break;
    }
    out.push_back(c.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::vector<pedaco> pedacosDe(const std::vector<esqueleto::Simbolo>& simbolos) {
  std::vector<pedaco> out;
  achatar(simbolos, "", out);
  return out;
}

// An empty last line still adds its separator, so the body ends in "\n".
std::string normalizar(const std::vector<std::string_view>& linhas) {
  std::string out;
  std::size_t total = 0;
  for (auto l : linhas) total += l.size() + 1;
  out.reserve(total);
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (i) out += '\n';
    out += semFinalBranco(linhas[i]);
  }
  return out;
}

std::string normalizarFaixa(const std::vector<std::string_view>& linhas, long de, long ate) {
  return normalizar(faixa(linhas, de, ate));
}

std::string resumir(std::string_view t, std::size_t n) {
  return texto::LimitarRunas(texto::ColapsarEspacos(t), static_cast<int64_t>(n), texto::Invalidos::Substituir);
}

// Trimming the whole doc first skips leading blank lines, so "  \n  Faz X." yields "Faz X.".
std::string primeiraLinhaDoc(std::string_view doc) {
  auto t = texto::AparaEspacos(doc);
  auto k = t.find('\n');
  if (k != std::string_view::npos) t = t.substr(0, k);
  return std::string(texto::AparaEspacos(t));
}

std::string primeiraNaoVazia(const std::vector<std::string_view>& linhas) {
  for (auto l : linhas) {
    auto t = texto::AparaEspacos(l);
    // The run is stripped after the first trim and before the second. Only a line that itself
    // begins with ``` is skipped; text between fences still counts.
    auto k = t.find_first_not_of("#/-*;>");
    t = k == std::string_view::npos ? std::string_view() : t.substr(k);
    t = texto::AparaEspacos(t);
    if (!t.empty() && !comeca(t, "```")) return std::string(t);
  }
  return {};
}

// Each page's linha and fim are copied from the symbol unclamped; only the body is clamped by
// faixa.
std::vector<novaPagina> paginasDeCodigo(const std::vector<std::string_view>& linhas,
                                        const esqueleto::Arquivo& arq) {
  std::vector<novaPagina> out;
  for (auto& p : pedacosDe(arq.Simbolos)) {
    std::string titulo = resumir(p.assinatura, 110);
    if (titulo.empty()) titulo = p.nome;
    if (auto d = primeiraLinhaDoc(p.doc); !d.empty()) titulo += " — " + resumir(d, 90);
    std::string corpo = normalizarFaixa(linhas, p.linha, p.fim);
    out.push_back({p.tipo, p.pai, p.nome, std::move(titulo), p.linha, p.fim, std::move(corpo)});
  }
  return out;
}

// The first pass records headings outside fences together with their ancestor path. The second
// pass turns them into pages, plus an intro page for text before the first heading.
std::vector<novaPagina> paginasDeMarkdown(const std::vector<std::string_view>& linhas) {
  std::vector<sec> secoes;
  std::vector<sec> pilha;
  bool cerca = false;
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    auto l = linhas[i];
    // Any line whose trimmed text starts with ``` opens or closes a fence, and is never a heading
    // itself.
    if (comeca(texto::AparaEspacos(l), "```")) {
      cerca = !cerca;
      continue;
    }
    if (cerca) continue;
    // A heading must start in column one, so "  # indentado" never reaches the pattern.
    if (l.empty() || l.front() != '#') continue;  // cheap test before the pattern
    re2::StringPiece hashes, titulo;
    if (!RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), reTitulo(), &hashes, &titulo)) continue;
    int nivel = static_cast<int>(hashes.size());
    while (!pilha.empty() && pilha.back().nivel >= nivel) pilha.pop_back();
    // pai is taken before the heading pushes itself; linha is 1-based.
    sec s{nivel, std::string(titulo.data(), titulo.size()), static_cast<int>(i + 1), juntar(pilha)};
    pilha.push_back(s);
    secoes.push_back(std::move(s));
  }

  std::vector<novaPagina> out;
  const long n = static_cast<long>(linhas.size());
  long fimIntro = secoes.empty() ? n : secoes.front().linha - 1;
  if (fimIntro >= 1) {
    auto intro = faixa(linhas, 1, fimIntro);
    std::string corpo = normalizar(intro);
    // An intro of blank lines only makes no page.
    if (!texto::AparaEspacos(corpo).empty()) {
      std::string titulo = "(início) — " + resumir(primeiraNaoVazia(intro), 90);
      out.push_back({"secao", "", "(início)", std::move(titulo), 1, static_cast<int>(fimIntro), std::move(corpo)});
    }
  }
  for (std::size_t k = 0; k < secoes.size(); ++k) {
    const auto& s = secoes[k];
    // A section ends just before the next heading of any level, so a parent's body excludes its
    // subsections.
    long fim = k + 1 < secoes.size() ? secoes[k + 1].linha - 1 : n;
    std::string titulo = s.nome;
    if (auto p = primeiraNaoVazia(faixa(linhas, s.linha + 1, fim)); !p.empty()) titulo += " — " + resumir(p, 90);
    out.push_back({"secao", s.pai, s.nome, std::move(titulo), s.linha, static_cast<int>(fim),
                   normalizarFaixa(linhas, s.linha, fim)});
  }
  return out;
}

// Pages are named after the text following the last '/' of the path.
std::vector<novaPagina> paginasDeBlocos(std::string_view caminho, const std::vector<std::string_view>& linhas) {
  auto k = caminho.rfind('/');
  std::string_view base = k == std::string_view::npos ? caminho : caminho.substr(k + 1);
  std::vector<novaPagina> out;
  const long n = static_cast<long>(linhas.size());
  // Window w covers lines (w-1)*100+1 to min(w*100, n). For n = 251 that gives 1–100, 101–200 and
  // 201–251.
  for (long w = 1; (w - 1) * kLinhasBloco + 1 <= n; ++w) {
    long de = (w - 1) * kLinhasBloco + 1;
    long ate = std::min(w * kLinhasBloco, n);
    auto janela = faixa(linhas, de, ate);
    std::string corpo = normalizar(janela);
    // A blank window is dropped, but w still counts it, so names can jump (b#1, then b#3).
    if (texto::AparaEspacos(corpo).empty()) continue;
    std::string nome = fmt::format("{}#{}", base, w);
    std::string titulo = nome + " — " + resumir(primeiraNaoVazia(janela), 90);
    out.push_back({"bloco", "", std::move(nome), std::move(titulo), static_cast<int>(de), static_cast<int>(ate),
                   std::move(corpo)});
  }
  return out;
}

}  // namespace zelva::rag
