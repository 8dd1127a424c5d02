/*
 * Decides whether a Go source file belongs to the build for a fixed host, from its file name and
 * from the constraint lines of its header. TagAtiva gives the single answer for any tag. NomeCasa
 * applies it to _GOOS/_GOARCH suffixes found in the known lists, Expressao parses and evaluates a
 * //go:build expression in one pass, and LinhaMaisBuildCasa evaluates a legacy +build line.
 * RestricoesCasam scans the header once to find these lines and gives //go:build precedence;
 * without one, every +build line in the counted part of the header must match.
 */
#include "gosimbolos/restricoes.h"

#include <array>
#include <optional>
#include <vector>

namespace zelva::gosimbolos {

namespace {

// Only names in these two lists are taken as file-name suffixes; any other suffix, such as "_foo"
// or "_unix", leaves the name accepted.
constexpr std::array<std::string_view, 17> kSistemas = {
    "aix",   "android", "darwin", "dragonfly", "freebsd", "hurd",    "illumos", "ios",    "js",
    "linux", "nacl",    "netbsd", "openbsd",   "plan9",   "solaris", "windows", "zos"};
constexpr std::array<std::string_view, 24> kArquiteturas = {
    "386",    "amd64",    "amd64p32", "arm",       "armbe",       "arm64", "arm64be", "loong64",
    "mips",   "mipsle",   "mips64",   "mips64le",  "mips64p32",   "mips64p32le", "ppc", "ppc64",
    "ppc64le", "riscv",   "riscv64",  "s390",      "s390x",       "sparc", "sparc64", "wasm"};
// Tags of the toolchain's own experiments that are on by default for this
// architecture (the default context's ToolTags).
constexpr std::array<std::string_view, 2> kFerramentas = {"goexperiment.regabiwrappers",
                                                          "goexperiment.regabiargs"};

template <size_t N>
bool em(const std::array<std::string_view, N>& a, std::string_view s) {
  for (auto x : a) {
    if (x == s) return true;
  }
  return false;
}

bool brancoAscii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Bytes 0x80 and above count as tag characters, so a multi-byte UTF-8 sequence stays inside one
// tag.
bool charDeTag(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c >= 0x80;
}

bool tagValida(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t) {
    if (!charDeTag(c)) return false;
  }
  return true;
}

// Recursive descent over a //go:build expression, evaluating as it goes; nullopt on a
// syntax error (as go/build/constraint's parser reports one).
class Expressao {
 public:
  // The viewed text must outlive the object, since s_ and tok_ are views into it.
  explicit Expressao(std::string_view s) : s_(s) {}

  // The whole input must be consumed: "linux amd64" parses "linux", then finds "amd64" still
  // pending and fails. Empty input fails in atomo, since no tag is read.
  std::optional<bool> Avaliar() {
    auto x = ou();
    if (!x || !tok_.empty()) return std::nullopt;
    return x;
  }

 private:
  // Each level returns with tok_ on the token after what it parsed, as one token of lookahead; nao
  // reads the first token of every operand. Both sides of || and && are always parsed, so a syntax
  // error after a true operand is still reported.
  std::optional<bool> ou() {
    auto x = e();
    if (!x) return x;
    while (tok_ == "||") {
      auto y = e();
      if (!y) return y;
      x = *x || *y;
    }
    return x;
  }
  std::optional<bool> e() {
    auto x = nao();
    if (!x) return x;
    while (tok_ == "&&") {
      auto y = nao();
      if (!y) return y;
      x = *x && *y;
    }
    return x;
  }
  std::optional<bool> nao() {
    if (!lex()) return std::nullopt;
    if (tok_ == "!") {
      if (!lex()) return std::nullopt;
      // This is where "!!linux" fails.
      if (tok_ == "!") return std::nullopt;  // double negation not allowed
      auto x = atomo();
      if (!x) return x;
      return !*x;
    }
    return atomo();
  }
  std::optional<bool> atomo() {
    if (tok_ == "(") {
      auto x = ou();
      // ou stops at the first token that is neither || nor &&; here it must be ")" to close the
      // group.
      if (!x || tok_ != ")") return std::nullopt;
      if (!lex()) return std::nullopt;
      return x;
    }
    if (!ehTag_) return std::nullopt;
    bool v = TagAtiva(tok_);
    if (!lex()) return std::nullopt;
    return v;
  }
  // Only spaces and tabs separate tokens. Any other byte that is neither an operator nor a tag
  // character, or a lone & or |, fails the lex. At end of input tok_ becomes empty and true is
  // returned, which the callers read as end.
  bool lex() {
    ehTag_ = false;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) i_++;
    if (i_ >= s_.size()) {
      tok_ = {};
      return true;
    }
    char c = s_[i_];
    if (c == '(' || c == ')' || c == '!') {
      tok_ = s_.substr(i_, 1);
      i_++;
      return true;
    }
    if (c == '&' || c == '|') {
      if (i_ + 1 >= s_.size() || s_[i_ + 1] != c) return false;
      tok_ = s_.substr(i_, 2);
      i_ += 2;
      return true;
    }
    size_t j = i_;
    while (j < s_.size() && charDeTag(static_cast<unsigned char>(s_[j]))) j++;
    if (j == i_) return false;
    tok_ = s_.substr(i_, j - i_);
    i_ = j;
    ehTag_ = true;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string_view tok_;
  bool ehTag_ = false;
};

// The text after "//go:build" when the line is one (prefix followed by a blank or
// nothing).
std::optional<std::string_view> linhaGoBuild(std::string_view linha) {
  // substr(10) skips "//go:build". A rest that starts with a non-blank, as in "//go:buildlinux",
  // is not a //go:build line; an empty rest is returned empty and then fails in Expressao.
  if (!linha.starts_with("//go:build")) return std::nullopt;
  std::string_view resto = AparaBrancos(linha).substr(10);
  std::string_view ap = AparaBrancos(resto);
  if (resto.size() == ap.size() && !resto.empty()) return std::nullopt;
  return ap;
}

// Accepts "//", optional blanks, "+build", then a blank or the end; "// +buildx" is not a +build
// line.
std::optional<std::string_view> linhaMaisBuild(std::string_view linha) {
  if (!linha.starts_with("//")) return std::nullopt;
  linha = AparaBrancos(linha.substr(2));
  if (!linha.starts_with("+build")) return std::nullopt;
  std::string_view resto = linha.substr(6);
  std::string_view ap = AparaBrancos(resto);
  if (resto.size() == ap.size() && !resto.empty()) return std::nullopt;
  return ap;
}

}  // namespace

std::string_view AparaBrancos(std::string_view s) {
  while (!s.empty() && brancoAscii(s.front())) s.remove_prefix(1);
  while (!s.empty() && brancoAscii(s.back())) s.remove_suffix(1);
  return s;
}

// Release tags need "go1." plus one or two digits without a leading zero, valued 1 to 19: "go1.19"
// passes, while "go1.0", "go1.05" and "go1.20" do not.
bool TagAtiva(std::string_view tag) {
  if (tag == kGOOS || tag == kGOARCH || tag == "gc" || tag == "unix") return true;
  if (em(kFerramentas, tag)) return true;
  // release tags go1.1 .. go1.19
  if (tag.starts_with("go1.")) {
    std::string_view n = tag.substr(4);
    if (n.empty() || n.size() > 2 || n[0] == '0') return false;
    int v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 19;
  }
  return false;
}

// Only the stem before the first '.' is examined. Splitting from the first '_' yields a leading
// empty element: "x_linux_amd64.go" gives "", "linux", "amd64", and both tags must hold. A
// trailing "test" is dropped first, so "x_windows_test.go" is judged by "windows", while
// "x_test_windows.go" keeps "windows" last and is rejected too.
bool NomeCasa(std::string_view nome) {
  if (!nome.ends_with(".go")) return false;
  if (nome.starts_with("_") || nome.starts_with(".")) return false;
  std::string_view n = nome.substr(0, nome.find('.'));
  size_t i = n.find('_');
  if (i == std::string_view::npos) return true;
  n = n.substr(i);
  std::vector<std::string_view> l;
  size_t de = 0;
  for (;;) {
    size_t q = n.find('_', de);
    l.push_back(n.substr(de, q == std::string_view::npos ? std::string_view::npos : q - de));
    if (q == std::string_view::npos) break;
    de = q + 1;
  }
  if (!l.empty() && l.back() == "test") l.pop_back();
  size_t k = l.size();
  if (k >= 2 && em(kSistemas, l[k - 2]) && em(kArquiteturas, l[k - 1])) {
    return TagAtiva(l[k - 1]) && TagAtiva(l[k - 2]);
  }
  if (k >= 1 && (em(kSistemas, l[k - 1]) || em(kArquiteturas, l[k - 1]))) return TagAtiva(l[k - 1]);
  return true;
}

bool ExpressaoCasa(std::string_view expr) { return Expressao(expr).Avaliar().value_or(false); }

// Clauses separated by blanks are ORed, and comma-separated terms within a clause are ANDed. A
// term "!", a term beginning with "!!", or a tag with invalid characters is evaluated as the tag
// "ignore", which TagAtiva rejects; a line with no clause gets the same answer. Example "darwin
// linux,!amd64": darwin is false and linux && !amd64 is false, so the line fails.
bool LinhaMaisBuildCasa(std::string_view linha) {
  bool algum = false, ou = false;
  size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && brancoAscii(linha[i])) i++;
    if (i >= linha.size()) break;
    size_t j = i;
    while (j < linha.size() && !brancoAscii(linha[j])) j++;
    std::string_view clausula = linha.substr(i, j - i);
    i = j;
    algum = true;
    bool e = true;
    size_t a = 0;
    for (;;) {
      size_t q = clausula.find(',', a);
      std::string_view lit = clausula.substr(a, q == std::string_view::npos ? std::string_view::npos : q - a);
      bool v;
      if (lit.starts_with("!!") || lit == "!") {
        v = TagAtiva("ignore");
      } else {
        bool neg = lit.starts_with("!");
        if (neg) lit.remove_prefix(1);
        v = tagValida(lit) ? TagAtiva(lit) : TagAtiva("ignore");
        if (neg) v = !v;
      }
      e = e && v;
      if (q == std::string_view::npos) break;
      a = q + 1;
    }
    ou = ou || e;
  }
  if (!algum) return TagAtiva("ignore");
  return ou;
}

// Two passes. The first finds where the header ends and any //go:build line. The second, used only
// without one, requires every +build line in the counted part to match; one failing line makes the
// result false.
bool RestricoesCasam(std::string_view conteudo) {
  // The header: the leading run of blank lines and comments. +build lines count only
  // up to the last blank line before the first line that is not a // comment;
  // //go:build lines anywhere in the header (outside /* */).
  size_t fim = 0;
  bool terminou = false, emBloco = false;
  std::optional<std::string_view> goBuild;
  size_t p = 0;
  while (p < conteudo.size()) {
    size_t q = conteudo.find('\n', p);
    std::string_view linha = conteudo.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
    p = q == std::string_view::npos ? conteudo.size() : q + 1;
    linha = AparaBrancos(linha);
    if (linha.empty() && !terminou) {
      fim = p;
      continue;
    }
    if (!linha.starts_with("//")) terminou = true;
    if (!emBloco && linha.starts_with("//go:build")) {
      std::string_view resto = linha.substr(10);
      // Same prefix rule as linhaGoBuild: the rest must be empty or start with a blank. A second
      // such line rejects the file outright.
      if (resto.empty() || AparaBrancos(resto).size() < resto.size()) {
        if (goBuild) return false;  // multiple //go:build lines
        goBuild = linha;
      }
    }
    bool parar = false;
    while (!linha.empty()) {
      if (emBloco) {
        size_t k = linha.find("*/");
        if (k != std::string_view::npos) {
          emBloco = false;
          linha = AparaBrancos(linha.substr(k + 2));
          continue;
        }
        break;
      }
      if (linha.starts_with("//")) break;
      if (linha.starts_with("/*")) {
        emBloco = true;
        linha = AparaBrancos(linha.substr(2));
        continue;
      }
      parar = true;
      break;
    }
    if (parar) break;
  }
  if (goBuild) {
    auto expr = linhaGoBuild(*goBuild);
    if (!expr) return false;
    auto v = Expressao(*expr).Avaliar();
    return v.value_or(false);
  }
  bool ok = true;
  // Only the part of the header up to fim is read.
  std::string_view cab = conteudo.substr(0, fim);
  size_t i = 0;
  while (i < cab.size()) {
    size_t q = cab.find('\n', i);
    std::string_view linha = cab.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
    i = q == std::string_view::npos ? cab.size() : q + 1;
    linha = AparaBrancos(linha);
    if (!linha.starts_with("//") || linha.find("+build") == std::string_view::npos) continue;
    auto expr = linhaMaisBuild(linha);
    if (!expr) continue;
    if (!LinhaMaisBuildCasa(*expr)) ok = false;
  }
  return ok;
}

bool EhTeste(std::string_view nome) { return nome.ends_with("_test.go"); }

}  // namespace zelva::gosimbolos
