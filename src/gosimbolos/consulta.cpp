// Printed answers about a symbol: where it is defined, where it is used, who calls it
// and what changing it affects.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>
#include <unordered_map>

#include "gosimbolos/carregar.h"
#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/restricoes.h"
#include "plataforma/caminho.h"

namespace zelva::gosimbolos {

namespace {

// Sort rank used by `Resolver`, lower first: functions, types and every other kind 0,
// `var`/`const` 1, fields 2.
int rank(const std::string& tipo) {
  if (tipo == "var" || tipo == "const") return 1;
  if (tipo == "campo") return 2;
  return 0;
}

// An empty suffix always matches.
bool terminaCom(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// Turns a package path into dotted form, e.g. `exemplo.com/app/internal/loja` becomes
// `exemplo.com.app.internal.loja`.
std::string trocaBarras(std::string p) {
  for (char& c : p)
    if (c == '/' || c == '\\') c = '.';
  return p;
}

// strconv.Quote: escapes quotes, backslashes and what cannot be printed; invalid UTF-8
// bytes as \x.
std::string Quote(std::string_view s) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\a': r += "\\a"; break;
        case '\b': r += "\\b"; break;
        case '\f': r += "\\f"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        case '\v': r += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) r += fmt::format("\\x{:02x}", c);
          else r += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Sequence length from the lead byte; continuation bytes and bytes from 0xF8 up give 0, which
    // makes `ok` false.
    int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; ok && k < n; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example `C0 80` decodes to
    // 0 with n=2, so it is overlong: `\xc0` is written here, then `0x80` has n=0 on the next pass
    // and becomes `\x80`.
    if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      r += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // Non-printable code points (controls, separators other than space, BOM, ...).
    bool imprimivel = !(cp >= 0x80 && cp < 0xA0) && cp != 0xAD && cp != 0x2028 && cp != 0x2029 &&
                      cp != 0xFEFF && !(cp >= 0x200B && cp <= 0x200F) && !(cp >= 0x202A && cp <= 0x202E) &&
                      !(cp >= 0x2060 && cp <= 0x2064) && cp != 0x00A0 && !(cp >= 0xE000 && cp <= 0xF8FF);
    if (imprimivel) {
      // Printable code points are copied as their original bytes, not re-encoded.
      r.append(s.substr(i, n));
    } else if (cp < 0x10000) {
      // Code points in the BMP use four hex digits; the rest use eight.
      r += fmt::format("\\u{:04x}", cp);
    } else {
      r += fmt::format("\\U{:08x}", cp);
    }
    i += n;
  }
  r += '"';
  return r;
}

// Reads each file once per answer.
class Leitor {
 public:
  // One reader per answer; `cache_` is keyed by the path relative to `raiz_`.
  explicit Leitor(std::string raiz) : raiz_(std::move(raiz)) {}

  // Returns line `n`, counted from 1; it returns an empty string when `n` is out of range or the
  // file can't be read.
  std::string linha(const std::string& arquivo, int n) {
    auto it = cache_.find(arquivo);
    if (it == cache_.end()) {
      std::vector<std::string> linhas;
      // The shared reader: the file was analysed, so it is a regular file under the
      // loader's limit; anything else now reads as no lines.
      if (auto lido = caminho::LerRegular(raiz_, arquivo, kMaxBytesFonte)) {
        const std::string& tudo = *lido;
        size_t ini = 0;
        // Splitting on every newline gives a final empty entry when the text ends in one;
        // `"a\nb\n"` becomes `{"a","b",""}`.
        for (;;) {
          size_t p = tudo.find('\n', ini);
          if (p == std::string::npos) {
            linhas.push_back(tudo.substr(ini));
            break;
          }
          linhas.push_back(tudo.substr(ini, p - ini));
          ini = p + 1;
        }
      }
      it = cache_.emplace(arquivo, std::move(linhas)).first;
    }
    auto& ls = it->second;
    if (n < 1 || n > static_cast<int>(ls.size())) return "";
    std::string t(AparaBrancos(ls[n - 1]));
    // Cut at 140 code points: 139 and an ellipsis.
    size_t pontos = 0, corte = std::string::npos;
    // Counts code points by skipping UTF-8 continuation bytes; `corte` is the byte offset where
    // the 140th code point starts. A line of 141 ASCII characters keeps 139 of them plus the
    // ellipsis, while exactly 140 stays whole.
    for (size_t i = 0; i < t.size(); ++i) {
      if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
      if (pontos == 139) corte = i;
      ++pontos;
    }
    if (pontos > 140) t = t.substr(0, corte) + "…";
    return t;
  }

 private:
  std::string raiz_;
  std::unordered_map<std::string, std::vector<std::string>> cache_;
};

// A position followed by the text of its source line, e.g. `item.go:11 — «const Limite = 10»`.
std::string cita(Leitor& l, const Posicao& p) {
  return fmt::format("{} — «{}»", p.String(), l.linha(p.Arquivo, p.Linha));
}

std::string rotuloDef(const Def& d) {
  return fmt::format("{}{} {}", d.Tipo, d.Teste ? " de teste" : "", d.Qualificado());
}

// The symbol goes through `Quote`, so quotes or control bytes in the query can't break the
// message.
std::string naoAchou(std::string_view simbolo) {
  return fmt::format("símbolo {} não encontrado na análise do projeto (use Nome, Tipo.Metodo ou pacote.Nome).",
                     Quote(simbolo));
}

}  // namespace

// `q` is what comes before the last dot of the query. With a receiver, it matches the bare
// receiver, the package name plus receiver, or the dotted path plus receiver or any suffix of it
// that starts after a dot. For example `internal.loja.Item` matches
// `exemplo.com.app.internal.loja.Item`, but `tem` does not, because the suffix must begin after a
// dot.
bool casaPrefixo(const Def& d, std::string_view q) {
  std::string p = trocaBarras(d.Pacote);
  if (!d.Receptor.empty()) {
    std::string pr = p + "." + d.Receptor;
    return q == d.Receptor || q == d.PacoteCur + "." + d.Receptor || q == pr ||
           terminaCom(pr, "." + std::string(q));
  }
  return q == d.PacoteCur || q == p || terminaCom(p, "." + std::string(q));
}

// Accepts the symbol as written in several languages and formats, reduces it to dotted form, and
// returns every definition whose name and qualifier match.
std::vector<std::shared_ptr<Def>> Analise::Resolver(std::string_view simbolo) const {
  std::string s(AparaBrancos(simbolo));
  auto aspa = [](char c) { return c == '`' || c == '\'' || c == '"'; };
  // Strips backticks and single or double quotes from both ends.
  size_t a = 0, b = s.size();
  while (a < b && aspa(s[a])) ++a;
  while (b > a && aspa(s[b - 1])) --b;
  s = s.substr(a, b - a);
  if (s.size() >= 2 && terminaCom(s, "()")) s.resize(s.size() - 2);
  std::string t;
  // `(*Item).Salvar` becomes `Item.Salvar`; `::`, `->`, `\` and `#` each become a dot. `/` is
  // kept, so a slashed package path never matches.
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "(*") == 0) {
      i += 2;
    } else if (s[i] == '(' || s[i] == ')' || s[i] == '*') {
      ++i;
    } else if (s.compare(i, 2, "::") == 0 || s.compare(i, 2, "->") == 0) {
      t += '.';
      i += 2;
    } else if (s[i] == '\\' || s[i] == '#') {
      t += '.';
      ++i;
    } else {
      t += s[i++];
    }
  }
  std::vector<std::shared_ptr<Def>> r;
  // A query made only of punctuation, such as `(*)`, finds nothing.
  if (t.empty()) return r;
  auto p = t.rfind('.');
  std::string nome = p == std::string::npos ? t : t.substr(p + 1);
  std::string qual = p == std::string::npos ? "" : t.substr(0, p);
  bool temQual = p != std::string::npos;
  for (auto& d : Defs)
    if (d->Nome == nome && (!temQual || casaPrefixo(*d, qual))) r.push_back(d);
  // The sort is stable: non-test definitions come first, then by `rank`, then by key.
  std::stable_sort(r.begin(), r.end(), [](const std::shared_ptr<Def>& x, const std::shared_ptr<Def>& y) {
    if (x->Teste != y->Teste) return !x->Teste;
    int rx = rank(x->Tipo), ry = rank(y->Tipo);
    if (rx != ry) return rx < ry;
    return x->Chave < y->Chave;
  });
  return r;
}

namespace {

// Shared first step of the four queries. When nothing matched, `cabecalho` is the whole answer;
// otherwise it is empty or the truncation note that goes before the entries.
struct Secoes {
  std::vector<std::shared_ptr<Def>> defs;
  std::string cabecalho;
  bool achou = false;
};

Secoes secoes(const Analise& a, std::string_view simbolo) {
  Secoes s;
  auto defs = a.Resolver(simbolo);
  if (defs.empty()) {
    s.cabecalho = naoAchou(simbolo);
    return s;
  }
  s.achou = true;
  // Keeps only the first five matches in resolved order and says how many there were.
  if (defs.size() > 5) {
    s.cabecalho = fmt::format(
        "({} símbolos com esse nome; mostrando os {} primeiros — qualifique: pacote.Nome ou Tipo.Nome)\n",
        defs.size(), 5);
    defs.resize(5);
  }
  s.defs = std::move(defs);
  return s;
}

// `Quem` is the key of the enclosing definition; an empty or unknown key reads as outside any
// function.
std::string funcaoDe(const Analise& a, const Uso& u) {
  if (u.Quem.empty()) return "(fora de função)";
  const Def* d = a.PorChave(u.Quem);
  return d ? d->Qualificado() : "(fora de função)";
}

// Appended by `Usos`, `QuemChama` and `Impacto`, never by `Onde`.
void aviso(const Analise& a, std::string& out) {
  if (!a.Aviso.empty()) {
    out += a.Aviso;
    out += "\n";
  }
}

}  // namespace

// For each match: its label, its cited definition line, and its signature when one exists.
std::string Analise::Onde(std::string_view simbolo) const {
  Secoes s = secoes(*this, simbolo);
  if (!s.achou) return s.cabecalho;
  Leitor l(Raiz);
  std::string out = s.cabecalho;
  for (auto& d : s.defs) {
    out += fmt::format("{}\n  definido em {}\n", rotuloDef(*d), cita(l, d->Pos));
    if (!d->Assinatura.empty()) out += fmt::format("  {}\n", d->Assinatura);
  }
  return out;
}

// Lists at most 60 uses for each definition and counts the rest; each use is marked as an import,
// a call or a reference, and text-only matches are flagged.
std::string Analise::Usos(std::string_view simbolo) const {
  Secoes s = secoes(*this, simbolo);
  if (!s.achou) return s.cabecalho;
  Leitor l(Raiz);
  std::string out = s.cabecalho;
  for (auto& d : s.defs) {
    auto us = usosDe(*d);
    out += fmt::format("{} (definido em {}) — {} uso(s)\n", rotuloDef(*d), d->Pos.String(), us.size());
    for (size_t i = 0; i < us.size() && i < 60; ++i) {
      const Uso& u = us[i];
      std::string tipo = u.Importa ? "importação" : u.Chamada ? "chamada" : "referência";
      if (u.Aprox) tipo += " (por texto, sem tipo)";
      std::string via = u.ViaInterface.empty() ? "" : " via interface " + u.ViaInterface;
      out += fmt::format("  {} · em {} · {}{}\n", cita(l, u.Pos), funcaoDe(*this, u), tipo, via);
    }
    if (us.size() > 60) out += fmt::format("  … +{}\n", us.size() - 60);
  }
  aviso(*this, out);
  return out;
}

// Definitions that are not a function or method get a pointer to `usos` instead. For the rest,
// uses are split into calls and value uses, and imports are dropped.
std::string Analise::QuemChama(std::string_view simbolo) const {
  Secoes s = secoes(*this, simbolo);
  if (!s.achou) return s.cabecalho;
  Leitor l(Raiz);
  std::string out = s.cabecalho;
  for (auto& d : s.defs) {
    if (d->Tipo != "func" && d->Tipo != "metodo") {
      out += fmt::format("{} (definido em {}) não é função: não é chamado. Veja usos({}).\n", rotuloDef(*d),
                         d->Pos.String(), Quote(simbolo));
      continue;
    }
    std::vector<Uso> chamadas, valores;
    for (auto& u : usosDe(*d)) {
      if (u.Chamada) chamadas.push_back(u);
      else if (!u.Importa) valores.push_back(u);
    }
    out += fmt::format("{} (definido em {}) — {} chamada(s)\n", rotuloDef(*d), d->Pos.String(), chamadas.size());
    for (size_t i = 0; i < chamadas.size() && i < 60; ++i) {
      const Uso& u = chamadas[i];
      std::string nota;
      if (!u.ViaInterface.empty()) nota += " (via interface " + u.ViaInterface + ")";
      if (u.Aprox) nota += " (por texto, sem tipo: pode incluir homônimos de fora do projeto)";
      out += fmt::format("  {} · de {}{}\n", cita(l, u.Pos), funcaoDe(*this, u), nota);
    }
    if (chamadas.size() > 60) out += fmt::format("  … +{}\n", chamadas.size() - 60);
    if (!valores.empty())
      out += fmt::format("  usada como valor (sem chamar) em {} lugar(es), por exemplo {}\n", valores.size(),
                         cita(l, valores[0].Pos));
  }
  aviso(*this, out);
  return out;
}

// Lists up to 25 direct uses, then walks the definitions enclosing those uses breadth-first, up to
// level 4. Tests are reported apart from the levels.
std::string Analise::Impacto(std::string_view simbolo) const {
  Secoes s = secoes(*this, simbolo);
  if (!s.achou) return s.cabecalho;
  Leitor l(Raiz);
  std::string out = s.cabecalho;
  for (auto& d : s.defs) {
    auto us = usosDe(*d);
    out += fmt::format("{} (definido em {})\n  {} uso(s) direto(s):\n", rotuloDef(*d), d->Pos.String(), us.size());
    for (size_t i = 0; i < us.size() && i < 25; ++i)
      out += fmt::format("    {} · em {}\n", cita(l, us[i].Pos), funcaoDe(*this, us[i]));
    if (us.size() > 25) out += fmt::format("    … +{}\n", us.size() - 25);

    std::unordered_map<std::string, int> nivel;
    std::deque<std::string> fila;
    std::vector<const Def*> ordem;  // queued definitions, in queue order
    // Level 1 holds each distinct definition that encloses a direct use, in the order its first
    // use appears.
    for (auto& u : us) {
      if (u.Quem.empty()) continue;
      const Def* q = PorChave(u.Quem);
      if (!q || nivel.count(q->Chave)) continue;
      nivel[q->Chave] = 1;
      fila.push_back(q->Chave);
      ordem.push_back(q);
    }
    while (!fila.empty()) {
      std::string k = fila.front();
      fila.pop_front();
      int n = nivel[k];
      // Level-4 entries are not expanded, so levels stay within 1–4, matching the indices used in
      // `niveis`.
      if (n >= 4) continue;
      const Def* dk = PorChave(k);
      if (!dk) continue;
      // A `std::set` removes duplicate users and orders them, so the queue order does not depend
      // on the order of the uses.
      std::set<std::string> quem;
      for (auto& u : usosDe(*dk)) {
        if (u.Quem.empty() || !PorChave(u.Quem)) continue;
        quem.insert(u.Quem);
      }
      for (auto& q : quem) {
        // Never queues the queried symbol itself, so a chain of uses that comes back to it doesn't
        // list it as its own dependent.
        if (nivel.count(q) || q == d->Chave) continue;
        nivel[q] = n + 1;
        fila.push_back(q);
        ordem.push_back(PorChave(q));
      }
    }
    std::vector<std::string> testes;
    std::vector<const Def*> niveis[5];
    // Test definitions go to `testes` at any level and are left out of the levels.
    for (const Def* q : ordem) {
      if (q->Teste) testes.push_back(fmt::format("{} ({})", q->Qualificado(), q->Pos.String()));
      else niveis[nivel[q->Chave]].push_back(q);
    }
    // At most 80 lines across all levels; within a level, entries are sorted by key.
    int linhas = 0;
    for (int n = 1; n <= 4; ++n) {
      auto& lst = niveis[n];
      if (lst.empty()) continue;
      if (linhas >= 80) break;
      std::sort(lst.begin(), lst.end(), [](const Def* x, const Def* y) { return x->Chave < y->Chave; });
      out += fmt::format("  nível {} ({}):\n", n, n == 1 ? "usam direto" : "dependem de quem usa");
      for (const Def* q : lst) {
        if (linhas >= 80) break;
        out += fmt::format("    {} · {}\n", q->Qualificado(), cita(l, q->Pos));
        ++linhas;
      }
    }
    if (!testes.empty()) {
      std::sort(testes.begin(), testes.end());
      size_t total = testes.size();
      // Keeps the first 25 test names in sorted order and adds a count of the rest; the heading
      // still shows the full total.
      if (testes.size() > 25) {
        testes.resize(25);
        testes.push_back(fmt::format("… +{}", total - 25));
      }
      std::string junto;
      for (size_t i = 0; i < testes.size(); ++i) {
        if (i) junto += "; ";
        junto += testes[i];
      }
      out += fmt::format("  testes alcançados ({}): {}\n", total, junto);
    }
    // Printed after the empty list when nothing inside the module uses the symbol.
    if (us.empty())
      out += "  ninguém usa: mudar não afeta nada dentro do módulo (pode haver uso externo se for exportado).\n";
  }
  aviso(*this, out);
  return out;
}

}  // namespace zelva::gosimbolos
