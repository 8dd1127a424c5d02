#include "web/markdown_simples.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "plataforma/texto.h"
#include "web/formato.h"

namespace zelva::web {

namespace {

struct Expressoes {
  // RE2 reads these as Go's regexp does: a negated class and \s also match a line end.
  RE2 negrito{R"(\*\*([^\*]+)\*\*)"};
  RE2 codigo{R"(`([^`]+)`)"};
  RE2 titulo{R"((?m)^(#+)\s+(.+)$)"};
  RE2 wiki{R"(\[\[([^\]\|]+)(?:\|([^\]]+))?\]\])"};
  bool ok() const { return negrito.ok() && codigo.ok() && titulo.ok() && wiki.ok(); }
};

const Expressoes& expressoes() {
  static const Expressoes e;
  return e;
}

// Replaces every match of re in s by what f writes for its groups (Go's
// ReplaceAllStringFunc over submatches; none of these patterns matches empty text).
template <class F>
std::string substituir(const std::string& s, const RE2& re, int ngrupos, F f) {
  std::string out;
  out.reserve(s.size() + 64);
  re2::StringPiece g[3];
  re2::StringPiece texto(s);
  size_t pos = 0;
  while (pos <= s.size() && re.Match(texto, pos, s.size(), RE2::UNANCHORED, g, ngrupos + 1)) {
    size_t ini = static_cast<size_t>(g[0].data() - s.data());
    size_t fim = ini + g[0].size();
    out.append(s, pos, ini - pos);
    f(out, g);
    if (fim == ini) {  // never for these patterns; kept so the loop always advances
      if (ini < s.size()) out += s[ini];
      fim = ini + 1;
    }
    pos = fim;
  }
  if (pos < s.size()) out.append(s, pos, std::string::npos);
  return out;
}

std::string_view sv(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// Undoes exactly the five entities of EscaparHTML: link targets are found in the
// escaped text but go into the URL as their own bytes.
std::string desescapar(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntidades[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool trocou = false;
    if (s[i] == '&') {
      for (const auto& [ent, c] : kEntidades) {
        if (s.substr(i).starts_with(ent)) {
          out += c;
          i += ent.size();
          trocou = true;
          break;
        }
      }
    }
    if (!trocou) out += s[i++];
  }
  return out;
}

}  // namespace

bool PrepararMarkdownSimples() { return expressoes().ok(); }

std::string RenderizarMarkdownSimples(std::string_view nota) {
  if (nota.empty()) return "<p style='color:var(--sub);'>Nenhuma área selecionada.</p>";
  const Expressoes& re = expressoes();
  std::string t = EscaparHTML(nota);

  if (t.starts_with("---")) {
    // strings.SplitN(t, "---", 3): the third part is everything after the second mark.
    size_t seg = t.find("---", 3);
    if (seg != std::string::npos) t = std::string(texto::AparaEspacos(std::string_view(t).substr(seg + 3)));
  }

  t = substituir(t, re.negrito, 1, [](std::string& o, const re2::StringPiece* g) {
    o += "<b>";
    o += sv(g[1]);
    o += "</b>";
  });
  t = substituir(t, re.codigo, 1, [](std::string& o, const re2::StringPiece* g) {
    o += "<code>";
    o += sv(g[1]);
    o += "</code>";
  });
  t = substituir(t, re.titulo, 2, [](std::string& o, const re2::StringPiece* g) {
    size_t nivel = std::min<size_t>(g[1].size(), 4);
    fmt::format_to(std::back_inserter(o), "<h{0} class='nota-h{0}'>{1}</h{0}>", nivel, sv(g[2]));
  });
  t = substituir(t, re.wiki, 2, [](std::string& o, const re2::StringPiece* g) {
    std::string_view alvo = sv(g[1]);
    std::string_view rotulo = g[2].empty() ? alvo : sv(g[2]);
    // The target is escaped text: back to its own bytes, then encoded for the URL.
    const std::string url = CodificarComponente(desescapar(alvo));
    if (alvo.starts_with("ar-")) {
      fmt::format_to(std::back_inserter(o),
                     "<a href=\"/mapa?area={0}\" hx-get=\"/ui/mapa/nota?id={0}\" hx-target=\"#painel-nota\" "
                     "hx-push-url=\"/mapa?area={0}\" class=\"wiki-link\">[[{1}]]</a>",
                     url, rotulo);
    } else if (alvo.starts_with("pedra-")) {
      fmt::format_to(std::back_inserter(o),
                     "<a href=\"/mapa?area={0}\" hx-get=\"/ui/mapa/nota?id={0}\" hx-target=\"#painel-nota\" "
                     "class=\"wiki-link wiki-link-pedra\">[[{1}]]</a>",
                     url, rotulo);
    } else {
      fmt::format_to(std::back_inserter(o), "<span class=\"wiki-tag\">[[{}]]</span>", rotulo);
    }
  });

  std::string out;
  out.reserve(t.size() + 256);
  bool emLista = false;
  for (std::string_view bruta : texto::Dividir(t, "\n")) {
    std::string_view l = texto::AparaEspacos(bruta);
    if (l.starts_with("- ")) {
      if (!emLista) out += "<ul class='nota-lista'>";
      emLista = true;
      out += "<li>";
      out += l.substr(2);
      out += "</li>";
      continue;
    }
    if (emLista) {
      out += "</ul>";
      emLista = false;
    }
    if (l.starts_with("<h")) {
      out += l;
      out += "\n";
    } else if (l.empty()) {
    } else if (l.starts_with("---")) {
      out += "<hr class='nota-hr'>";
    } else {
      out += "<p class='nota-p'>";
      out += l;
      out += "</p>";
    }
  }
  if (emLista) out += "</ul>";
  return out;
}

}  // namespace zelva::web
