/*
 * Renders a small Markdown subset to HTML. RenderizarMarkdown escapes the whole input first, then
 * feeds it line by line to an Estado that keeps the open code block, list and table across lines
 * and closes them on the next block that breaks them. Inline bold, emphasis and code are applied
 * by shared regular expressions that are compiled once. PrepararMarkdown reports whether those
 * expressions compiled.
 */
#include "web/markdown.h"

#include <re2/re2.h>

#include "plataforma/texto.h"
#include "web/formato.h"

namespace zelva::web {

namespace {

// A line this long (or longer) before its line feed ends the input there.
constexpr size_t kLinhaMaxima = 65536;

// The patterns are compiled once, on the first call to expressoes, and shared by every render.
struct Expressoes {
  RE2 negrito{R"(\*\*(.+?)\*\*)"};
  RE2 enfase{R"(\*(.+?)\*)"};
  RE2 codigo{R"(`([^`]+)`)"};
  RE2 separador{R"(^\s*\|?(\s*:?-+:?\s*\|)+\s*:?-+:?\s*\|?\s*$)"};
};

const Expressoes& expressoes() {
  static const Expressoes e;
  return e;
}

// The output buffer, plus which block is open; a table's rows are held until the table is flushed.
struct Estado {
  std::string saida;
  bool emCodigo = false;
  bool emLista = false;
  bool emTabela = false;
  std::vector<std::string> cabecalho;
  std::vector<std::vector<std::string>> linhas;

  void fecharLista() {
    if (!emLista) return;
    saida += "</ul>\n";
    emLista = false;
  }

  void descarregarTabela() {
    if (!emTabela) return;
    saida += "<table class=\"md-tabela\">\n";
    if (!cabecalho.empty()) {
      saida += "  <thead>\n    <tr>\n";
      for (const auto& c : cabecalho) saida += "      <th>" + c + "</th>\n";
      saida += "    </tr>\n  </thead>\n";
    }
    // The closing tag only after the opening one: a table of a header alone has no body.
    if (!linhas.empty()) {
      saida += "  <tbody>\n";
      for (const auto& l : linhas) {
        saida += "    <tr>\n";
        for (const auto& c : l) saida += "      <td>" + c + "</td>\n";
        saida += "    </tr>\n";
      }
      saida += "  </tbody>\n";
    }
    saida += "</table>\n";
    cabecalho.clear();
    linhas.clear();
    emTabela = false;
  }

  void linha(std::string_view bruta) {
    const std::string_view t = texto::AparaEspacos(bruta);
    // A fence toggles the code block. Opening one first closes any open list and flushes any
    // pending table, so tags never interleave.
    if (t.starts_with("```")) {
      if (emCodigo) {
        saida += "</code></pre>\n";
        emCodigo = false;
      } else {
        fecharLista();
        descarregarTabela();
        saida += "<pre class=\"md-codigo\"><code>";
        emCodigo = true;
      }
      return;
    }
    // Inside a code block, the line is kept untrimmed and without inline formatting; it was
    // already escaped.
    if (emCodigo) {
      saida.append(bruta);
      saida += "\n";
      return;
    }
    // A divider is "---", "***" or a line starting with three box-drawing characters. These are
    // checked before the list test, so "***" never becomes a list item.
    if (t == "---" || t == "***" || (t.size() >= 9 && t.starts_with("───"))) {
      fecharLista();
      descarregarTabela();
      saida += "<hr class=\"md-divisor\">\n";
      return;
    }
    if (t.empty()) {
      fecharLista();
      descarregarTabela();
      return;
    }
    // A row must both start and end with a pipe. The first row after a gap becomes the header and
    // the rest become body rows.
    if (t.front() == '|' && t.back() == '|') {
      fecharLista();
      // Separator rows are skipped, so a separator before any header leaves the next row to become
      // the header.
      if (ehSeparadorTabela(t)) return;
      auto celulas = analisarCelulasTabela(t);
      if (!emTabela) {
        cabecalho = std::move(celulas);
        emTabela = true;
      } else {
        linhas.push_back(std::move(celulas));
      }
      return;
    }
    // Any other line ends a pending table before it renders.
    descarregarTabela();
    if (t.front() == '#') {
      fecharLista();
      size_t n = 0;
      while (n < t.size() && t[n] == '#') ++n;
      // Only one to six '#' followed by a space make a heading; "#x" or seven '#' fall through to
      // a paragraph.
      if (n <= 6 && n < t.size() && t[n] == ' ') {
        const std::string h = std::to_string(n);
        saida += "<h" + h + " class=\"md-h" + h + "\">" + formatarInline(texto::AparaEspacos(t.substr(n))) + "</h" +
                 h + ">\n";
        return;
      }
    } else if (t.starts_with("- ") || t.starts_with("* ")) {
      if (!emLista) {
        saida += "<ul class=\"md-lista\">\n";
        emLista = true;
      }
      saida += "  <li>" + formatarInline(texto::AparaEspacos(t.substr(2))) + "</li>\n";
      return;
    }
    // Also reached by a '#' line that is not a heading, so its list is closed twice; the second
    // close does nothing.
    fecharLista();
    saida += "<p>" + formatarInline(t) + "</p>\n";
  }
};

}  // namespace

// Returns the first pattern that failed to compile, along with RE2's error text.
Status PrepararMarkdown() {
  const auto& e = expressoes();
  for (const RE2* r : {&e.negrito, &e.enfase, &e.codigo, &e.separador}) {
    if (!r->ok()) return Falha("markdown: expressão inválida " + r->pattern() + ": " + r->error());
  }
  return {};
}

std::string formatarInline(std::string_view texto) {
  const auto& e = expressoes();
  std::string s(texto);
  // Bold must run before emphasis: done the other way, "**x**" would become "<em>*x</em>*".
  RE2::GlobalReplace(&s, e.negrito, "<strong>\\1</strong>");
  RE2::GlobalReplace(&s, e.enfase, "<em>\\1</em>");
  RE2::GlobalReplace(&s, e.codigo, "<code>\\1</code>");
  return s;
}

bool ehSeparadorTabela(std::string_view linha) {
  const std::string_view t = texto::AparaEspacos(linha);
  // A quick check that skips the regular expression when the line has no pipe or no dash.
  if (t.find('|') == std::string_view::npos || t.find('-') == std::string_view::npos) return false;
  return RE2::PartialMatch(t, expressoes().separador);
}

// Strips one outer pipe on each side, splits on the rest and formats each trimmed cell: "| a |
// **b** |" gives "a" and "<strong>b</strong>".
std::vector<std::string> analisarCelulasTabela(std::string_view linha) {
  std::string_view t = texto::AparaEspacos(linha);
  if (t.starts_with('|')) t.remove_prefix(1);
  if (t.ends_with('|')) t.remove_suffix(1);
  std::vector<std::string> r;
  for (auto parte : texto::Dividir(t, "|")) r.push_back(formatarInline(texto::AparaEspacos(parte)));
  return r;
}

std::string RenderizarMarkdown(std::string_view entrada) {
  if (texto::AparaEspacos(entrada).empty()) return {};
  // Escaping comes before parsing, so the pipes, hashes, stars and backticks the parser looks for
  // pass through it unchanged.
  const std::string escapado = EscaparHTML(entrada);
  Estado e;
  std::string_view resto = escapado;
  while (!resto.empty()) {
    const size_t fim = resto.find('\n');
    std::string_view l = resto.substr(0, fim);
    // The limit is measured on the escaped line. A line this long ends the input: nothing after it
    // is rendered, but the open blocks are still closed below.
    if (l.size() >= kLinhaMaxima) break;
    resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
    // Drops the carriage return of a CRLF line ending, so the trimming and the table test see the
    // same text on either ending.
    if (l.ends_with('\r')) l.remove_suffix(1);
    e.linha(l);
  }
  // Closes whatever is still open at the end: a list, a pending table or an unterminated code
  // block.
  e.fecharLista();
  e.descarregarTabela();
  if (e.emCodigo) e.saida += "</code></pre>\n";
  return std::move(e.saida);
}

}  // namespace zelva::web
