#include "ruido/ruido.h"

#include "plataforma/caminho.h"

namespace zelva::ruido {

namespace {

// utf8.DecodeRuneInString, enough for matching: the rune and its width; an invalid
// or overlong sequence or a surrogate gives U+FFFD with width 1.
std::pair<char32_t, size_t> Runa(std::string_view s) {
  if (s.empty()) return {0xFFFD, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1F) << 6) | b(1), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = ((b0 & 0x0F) << 12) | (b(1) << 6) | b(2);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    return {0xFFFD, 1};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((b0 & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {0xFFFD, 1};
}

// Whether the name, lower-cased as Go's strings.ToLower does it, ends with the ASCII
// suffix `suf`. Walks back from the end without building the lower-cased copy: the
// only non-ASCII rune whose lower case is ASCII and may appear in a suffix is U+0130
// ("İ" -> "i"); U+212A (Kelvin sign -> "k") cannot, no suffix has a "k".
bool TerminaSemCaixa(std::string_view nome, std::string_view suf) {
  size_t i = nome.size();
  for (size_t j = suf.size(); j-- > 0;) {
    if (i == 0) return false;
    auto c = static_cast<unsigned char>(nome[i - 1]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(suf[j])) return false;
      --i;
      continue;
    }
    // "İ" is C4 B0 and lower-cases to "i".
    if (suf[j] == 'i' && i >= 2 && nome[i - 2] == '\xC4' && nome[i - 1] == '\xB0') {
      i -= 2;
      continue;
    }
    return false;
  }
  return true;
}

// True when p is already what Go's path.Clean would return (so no copy is needed).
bool EstaLimpo(std::string_view p) {
  if (p.empty()) return false;
  if (p == "/") return true;
  if (p.back() == '/') return false;
  size_t i = 0;
  bool absoluto = p[0] == '/';
  if (absoluto) i = 1;
  bool soPontos = true;  // every element so far was ".."
  bool primeiro = true;
  while (i <= p.size()) {
    size_t f = p.find('/', i);
    if (f == std::string_view::npos) f = p.size();
    std::string_view el = p.substr(i, f - i);
    if (el.empty()) return false;
    if (el == ".") return p.size() == 1 && primeiro;
    if (el == "..") {
      if (absoluto || !soPontos) return false;
    } else {
      soPontos = false;
    }
    primeiro = false;
    i = f + 1;
  }
  return true;
}

// path.Base of a cleaned path.
std::string_view UltimoElemento(std::string_view limpo) {
  if (limpo.empty()) return ".";
  if (limpo == "/") return "/";
  auto b = limpo.rfind('/');
  return b == std::string_view::npos ? limpo : limpo.substr(b + 1);
}

// ---- Go's path.Match, written out (same scanning and the same bad-pattern checks) ----

struct Pedaco {
  bool estrela;
  std::string_view pedaco;
  std::string_view resto;
};

Pedaco Varrer(std::string_view padrao) {
  bool estrela = false;
  while (!padrao.empty() && padrao[0] == '*') {
    padrao.remove_prefix(1);
    estrela = true;
  }
  bool emClasse = false;
  size_t i = 0;
  for (; i < padrao.size(); ++i) {
    char c = padrao[i];
    if (c == '\\') {
      if (i + 1 < padrao.size()) ++i;
    } else if (c == '[') {
      emClasse = true;
    } else if (c == ']') {
      emClasse = false;
    } else if (c == '*' && !emClasse) {
      break;
    }
  }
  return {estrela, padrao.substr(0, i), padrao.substr(i)};
}

// getEsc: a possibly escaped character of a class. False on a bad pattern.
bool LerEscapado(std::string_view& pedaco, char32_t& r) {
  if (pedaco.empty() || pedaco[0] == '-' || pedaco[0] == ']') return false;
  if (pedaco[0] == '\\') {
    pedaco.remove_prefix(1);
    if (pedaco.empty()) return false;
  }
  auto [runa, n] = Runa(pedaco);
  bool ok = !(runa == 0xFFFD && n == 1);
  r = runa;
  pedaco.remove_prefix(n);
  if (pedaco.empty()) ok = false;
  return ok;
}

enum class Casou { Nao, Sim, Mal };

// matchChunk: whether pedaco matches the beginning of s; on a match, s becomes the rest.
Casou CasarPedaco(std::string_view pedaco, std::string_view& s) {
  bool falhou = false;
  while (!pedaco.empty()) {
    if (!falhou && s.empty()) falhou = true;
    switch (pedaco[0]) {
      case '[': {
        char32_t r = 0;
        if (!falhou) {
          auto [runa, n] = Runa(s);
          r = runa;
          s.remove_prefix(n);
        }
        pedaco.remove_prefix(1);
        bool negada = false;
        if (!pedaco.empty() && pedaco[0] == '^') {
          negada = true;
          pedaco.remove_prefix(1);
        }
        bool casa = false;
        int nfaixas = 0;
        while (true) {
          if (!pedaco.empty() && pedaco[0] == ']' && nfaixas > 0) {
            pedaco.remove_prefix(1);
            break;
          }
          char32_t lo = 0, hi = 0;
          if (!LerEscapado(pedaco, lo)) return Casou::Mal;
          hi = lo;
          if (pedaco[0] == '-') {
            pedaco.remove_prefix(1);
            if (!LerEscapado(pedaco, hi)) return Casou::Mal;
          }
          if (lo <= r && r <= hi) casa = true;
          ++nfaixas;
        }
        if (casa == negada) falhou = true;
        break;
      }
      case '?':
        if (!falhou) {
          if (s[0] == '/') falhou = true;
          s.remove_prefix(Runa(s).second);
        }
        pedaco.remove_prefix(1);
        break;
      case '\\':
        pedaco.remove_prefix(1);
        if (pedaco.empty()) return Casou::Mal;
        [[fallthrough]];
      default:
        if (!falhou) {
          if (pedaco[0] != s[0]) falhou = true;
          s.remove_prefix(1);
        }
        pedaco.remove_prefix(1);
        break;
    }
  }
  return falhou ? Casou::Nao : Casou::Sim;
}

Casou Casar(std::string_view padrao, std::string_view nome) {
  while (!padrao.empty()) {
    Pedaco p = Varrer(padrao);
    padrao = p.resto;
    if (p.estrela && p.pedaco.empty()) {
      // A trailing star matches the rest unless it holds a slash.
      return nome.find('/') == std::string_view::npos ? Casou::Sim : Casou::Nao;
    }
    std::string_view t = nome;
    Casou c = CasarPedaco(p.pedaco, t);
    if (c == Casou::Sim && (t.empty() || !padrao.empty())) {
      nome = t;
      continue;
    }
    if (c == Casou::Mal) return Casou::Mal;
    bool seguiu = false;
    if (p.estrela) {
      for (size_t i = 0; i < nome.size() && nome[i] != '/'; ++i) {
        std::string_view t2 = nome.substr(i + 1);
        Casou c2 = CasarPedaco(p.pedaco, t2);
        if (c2 == Casou::Sim) {
          if (padrao.empty() && !t2.empty()) continue;
          nome = t2;
          seguiu = true;
          break;
        }
        if (c2 == Casou::Mal) return Casou::Mal;
      }
    }
    if (seguiu) continue;
    // No match: the rest of the pattern must still be well formed.
    while (!padrao.empty()) {
      Pedaco q = Varrer(padrao);
      padrao = q.resto;
      std::string_view vazio;
      if (CasarPedaco(q.pedaco, vazio) == Casou::Mal) return Casou::Mal;
    }
    return Casou::Nao;
  }
  return nome.empty() ? Casou::Sim : Casou::Nao;
}

// A root .gitignore larger than this is not read (the filter then has no rules): no
// real one comes near it, and a huge or endless file must not stall every walk.
constexpr int64_t kMaxBytesGitignore = 1 << 20;

}  // namespace

bool CasaGlob(std::string_view padrao, std::string_view nome, bool* malformado) {
  // Most .gitignore lines are a plain name or "*" and a plain suffix: answer those
  // without the general matcher (same result, no backtracking).
  size_t estrelas = 0;
  while (estrelas < padrao.size() && padrao[estrelas] == '*') ++estrelas;
  std::string_view literal = padrao.substr(estrelas);
  bool simples = true;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') {
      simples = false;
      break;
    }
  }
  if (simples) {
    if (malformado) *malformado = false;
    if (estrelas == 0) return nome == literal;
    if (nome.size() < literal.size() || nome.substr(nome.size() - literal.size()) != literal) return false;
    return nome.substr(0, nome.size() - literal.size()).find('/') == std::string_view::npos;
  }
  Casou c = Casar(padrao, nome);
  if (malformado) *malformado = c == Casou::Mal;
  return c == Casou::Sim;
}

bool Excluido(std::string_view nome, bool pasta) {
  if (pasta) {
    for (auto p : PastasRuido) {
      if (nome == p) return true;
    }
    return nome.size() > 1 && nome[0] == '.' && nome != "..";
  }
  for (auto s : SufixosRuido) {
    if (TerminaSemCaixa(nome, s)) return true;
  }
  return false;
}

bool regra::casa(std::string_view rel) const {
  if (ancorada) return CasaGlob(padrao, rel);
  // rel is cleaned, so it has no trailing slash: its base is what follows the last one.
  return CasaGlob(padrao, UltimoElemento(rel));
}

std::vector<regra> LerRegras(std::string_view conteudo) {
  std::vector<regra> regras;
  size_t i = 0;
  while (i <= conteudo.size()) {
    size_t f = conteudo.find('\n', i);
    if (f == std::string_view::npos) f = conteudo.size();
    std::string_view linha = conteudo.substr(i, f - i);
    i = f + 1;
    while (!linha.empty() && (linha.back() == ' ' || linha.back() == '\t' || linha.back() == '\r')) {
      linha.remove_suffix(1);
    }
    if (linha.empty() || linha[0] == '#') continue;
    regra r;
    if (linha[0] == '!') {
      r.negada = true;
      linha.remove_prefix(1);
    }
    if (!linha.empty() && linha.back() == '/') {
      while (!linha.empty() && linha.back() == '/') linha.remove_suffix(1);
      r.apenasDir = true;
    }
    if (!linha.empty() && linha[0] == '/') {
      linha.remove_prefix(1);
      r.ancorada = true;
    } else if (linha.find('/') != std::string_view::npos) {
      r.ancorada = true;
    }
    if (linha.empty()) continue;
    // A catch-all would hide the whole project; negated, it is a rule like any other.
    if (!r.negada && (linha == "*" || linha == "**" || linha == "**/*")) continue;
    r.padrao = std::string(linha);
    regras.push_back(std::move(r));
  }
  return regras;
}

Filtro Novo(std::string_view raiz) {
  // The shared reader: a FIFO, a device or a link in its place is refused at once.
  auto conteudo = caminho::LerRegular(raiz, ".gitignore", kMaxBytesGitignore);
  if (!conteudo) return Filtro();
  return Filtro(LerRegras(*conteudo));
}

namespace {

// The shared start of Pular: cleans the path (copying only when it is not clean
// already) and applies the built-in lists. Returns true when decided, with `pular`.
template <class F>
bool Decidir(std::string_view rel, bool pasta, F&& regras) {
  std::string copia;
  std::string_view limpo = rel;
  if (!EstaLimpo(rel)) {
    copia = caminho::Limpar(rel);
    limpo = copia;
  }
  if (limpo == "." || limpo.empty()) return false;
  if (Excluido(UltimoElemento(limpo), pasta)) return true;
  return regras(limpo);
}

}  // namespace

bool PularSemFiltro(std::string_view rel, bool pasta) {
  return Decidir(rel, pasta, [](std::string_view) { return false; });
}

bool Filtro::Pular(std::string_view rel, bool pasta) const {
  return Decidir(rel, pasta, [&](std::string_view limpo) {
    bool pular = false;
    // Every rule is looked at: the last one that matches decides.
    for (const regra& r : regras_) {
      if (r.apenasDir && !pasta) continue;
      if (r.casa(limpo)) pular = !r.negada;
    }
    return pular;
  });
}

}  // namespace zelva::ruido
