/*
 * Parses command-line arguments into typed values declared beforehand. Texto, Chave and Inteiro
 * each store a Flag in formais_ and hand back a pointer into its variant, which Analisar later
 * writes through. Analisar records given names in vistas_ and copies the unparsed tail into
 * resto_. Every failure goes through Falhar, which writes the message and the listing to saida_
 * before returning the error.
 */
#include "plataforma/flags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <variant>

#include <fmt/format.h>

namespace zelva {

namespace {

// strconv.Quote for the ASCII-safe texts that flag values usually are; bytes outside
// printable ASCII are escaped the way Go does for the common cases.
std::string Citar(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      default:
        // Other control bytes and DEL become two-digit hex, so byte 1 gives \x01; bytes from 0x80
        // up pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          r += fmt::format("\\x{:02x}", c);
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r + "\"";
}

// Accepts exactly these twelve spellings; anything else, including an empty string, is nullopt.
std::optional<bool> LerBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// strconv.ParseInt(s, 0, 64): optional sign, then 0x/0o/0b/0 prefixes, underscores only
// with a prefix. Returns the error text of flag's own wrapping ("parse error" / "value out
// of range").
std::variant<int64_t, std::string> LerInteiro(const std::string& s) {
  if (s.empty()) return std::string("parse error");
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  bool prefixo = false;
  // Needs a 0 and at least one more character: "0x1f" is base 16, "0o17" and "017" are base 8,
  // "0b101" is base 2, and a lone "0" stays decimal.
  if (s.size() - i >= 2 && s[i] == '0') {
    char p = static_cast<char>(s[i + 1] | 0x20);
    if (p == 'x') base = 16, i += 2, prefixo = true;
    else if (p == 'o') base = 8, i += 2, prefixo = true;
    else if (p == 'b') base = 2, i += 2, prefixo = true;
    else base = 8, i += 1, prefixo = true;
  }
  if (i >= s.size()) return std::string("parse error");  // a bare prefix
  unsigned long long v = 0;
  bool estouro = false;
  // Starts true so that an underscore right after the prefix, as in "0x_1", is rejected, as are
  // two underscores in a row.
  bool ultimoSublinhado = true;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!prefixo || ultimoSublinhado) return std::string("parse error");
      ultimoSublinhado = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') d = (c | 0x20) - 'a' + 10;
    else return std::string("parse error");
    if (d >= base) return std::string("parse error");
    ultimoSublinhado = false;
    // Overflow is detected before multiplying, and the loop keeps going, so a later bad character
    // still reports a parse error rather than out of range.
    if (v > (ULLONG_MAX - d) / base) estouro = true;
    else v = v * base + d;
  }
  if (ultimoSublinhado && prefixo && s.back() == '_') return std::string("parse error");
  // The negative limit is one larger: "-9223372036854775808" is accepted, while
  // "9223372036854775808" is out of range.
  const unsigned long long limite = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (estouro || v > limite) return std::string("value out of range");
  if (neg) return v == limite ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

}  // namespace

struct ConjuntoFlags::Flag {
  std::string nome;
  std::string uso;
  std::string padrao;  // the default as Go prints it
  std::variant<std::string, bool, int64_t> valor;
};

ConjuntoFlags::ConjuntoFlags(std::string nome, std::ostream& saida)
    : nome_(std::move(nome)), saida_(saida) {}
ConjuntoFlags::~ConjuntoFlags() = default;

std::string* ConjuntoFlags::Texto(const std::string& nome, std::string padrao, std::string uso) {
  // padrao is copied into the text field before the value is moved from it, because braced
  // initialisers run in order. The returned pointer stays valid because the Flag lives on the heap
  // and the map never moves it.
  auto f = std::make_unique<Flag>(Flag{nome, std::move(uso), padrao, std::move(padrao)});
  auto* p = &std::get<std::string>(f->valor);
  formais_[nome] = std::move(f);
  return p;
}

bool* ConjuntoFlags::Chave(const std::string& nome, bool padrao, std::string uso) {
  auto f = std::make_unique<Flag>(Flag{nome, std::move(uso), padrao ? "true" : "false", padrao});
  auto* p = &std::get<bool>(f->valor);
  formais_[nome] = std::move(f);
  return p;
}

int64_t* ConjuntoFlags::Inteiro(const std::string& nome, int64_t padrao, std::string uso) {
  auto f = std::make_unique<Flag>(Flag{nome, std::move(uso), std::to_string(padrao), padrao});
  auto* p = &std::get<int64_t>(f->valor);
  formais_[nome] = std::move(f);
  return p;
}

bool ConjuntoFlags::Definida(const std::string& nome) const { return vistas_.contains(nome); }

void ConjuntoFlags::ImprimirUso() const {
  if (nome_.empty()) {
    saida_ << "Usage:\n";
  } else {
    saida_ << "Usage of " << nome_ << ":\n";
  }
  ImprimirPadroes();
}

void ConjuntoFlags::ImprimirPadroes() const {
  for (const auto& [nome, f] : formais_) {
    std::string b = "  -" + nome;
    std::string uso = f->uso;
    std::string tipo;
    bool achou = false;
    // A name between backquotes in the usage text becomes the shown type and loses its quotes, so
    // "`dir` to scan" prints as "-raiz dir" with usage "dir to scan".
    if (auto i = uso.find('`'); i != std::string::npos) {
      if (auto j = uso.find('`', i + 1); j != std::string::npos) {
        tipo = uso.substr(i + 1, j - i - 1);
        uso = uso.substr(0, i) + tipo + uso.substr(j + 1);
        achou = true;
      }
    }
    if (!achou) {
      if (std::holds_alternative<bool>(f->valor)) tipo = "";
      else if (std::holds_alternative<int64_t>(f->valor)) tipo = "int";
      else tipo = "string";
    }
    if (!tipo.empty()) b += " " + tipo;
    // Short entries, such as a one-letter switch "  -v" at 4 characters, keep the usage on the
    // same line after a tab; longer ones move it to an indented next line.
    b += b.size() <= 4 ? "\t" : "\n    \t";
    for (char c : uso) {
      if (c == '\n') b += "\n    \t";
      else b += c;
    }
    const bool zero = std::holds_alternative<std::string>(f->valor) ? f->padrao.empty()
                      : std::holds_alternative<bool>(f->valor)  ? f->padrao == "false"
                                                                : f->padrao == "0";
    if (!zero) {
      if (std::holds_alternative<std::string>(f->valor)) b += " (default " + Citar(f->padrao) + ")";
      else b += " (default " + f->padrao + ")";
    }
    saida_ << b << "\n";
  }
}

Status ConjuntoFlags::Falhar(std::string mensagem) {
  saida_ << mensagem << "\n";
  ImprimirUso();
  saida_.flush();
  return Falha(std::move(mensagem));
}

Status ConjuntoFlags::Analisar(const std::vector<std::string>& args) {
  size_t i = 0;
  // Copies everything from index i on, and each exit path calls it, so Resto reflects where
  // parsing stopped.
  auto parar = [&] { resto_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()); };
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or any word not starting with '-' ends the flags and stays in the rest.
    if (s.size() < 2 || s[0] != '-') break;
    size_t menos = 1;
    if (s[1] == '-') {
      menos = 2;
      // "--" itself is consumed, so it is not in Resto.
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string nome = s.substr(menos);
    if (nome.empty() || nome[0] == '-' || nome[0] == '=') {
      parar();  // the offending argument stays unconsumed, as in Go
      return Falhar("bad flag syntax: " + s);
    }
    ++i;
    bool temValor = false;
    std::string valor;
    if (auto eq = nome.find('=', 1); eq != std::string::npos) {
      valor = nome.substr(eq + 1);
      nome.resize(eq);
      temValor = true;
    }
    auto it = formais_.find(nome);
    if (it == formais_.end()) {
      parar();
      // help and h are special only when not declared; a declared -h is parsed like any other
      // flag.
      if (nome == "help" || nome == "h") {
        ImprimirUso();
        saida_.flush();
        return Falha("flag: help requested", kAjuda);
      }
      return Falhar("flag provided but not defined: -" + nome);
    }
    Flag& f = *it->second;
    // Switches never consume the next word, so "-v false" sets v to true and leaves "false" as the
    // first plain word.
    if (auto* b = std::get_if<bool>(&f.valor)) {
      if (temValor) {
        auto v = LerBool(valor);
        *b = v.value_or(false);  // Go stores the parser's zero value even on failure
        if (!v) {
          parar();
          return Falhar("invalid boolean value " + Citar(valor) + " for -" + nome + ": parse error");
        }
      } else {
        *b = true;
      }
    } else {
      // The following word is taken as the value even if it begins with '-', so "-n -5" sets n to
      // -5.
      if (!temValor && i < args.size()) {
        valor = args[i++];
        temValor = true;
      }
      if (!temValor) {
        parar();
        return Falhar("flag needs an argument: -" + nome);
      }
      if (auto* t = std::get_if<std::string>(&f.valor)) {
        *t = valor;
      } else {
        auto r = LerInteiro(valor);
        if (auto* e = std::get_if<std::string>(&r)) {
          // as strconv.ParseInt: 0 on a syntax error, the clamped value when out of range
          const bool neg = !valor.empty() && valor[0] == '-';
          // For example, "-n 99999999999999999999" leaves n at INT64_MAX and "-n abc" leaves it at
          // 0.
          std::get<int64_t>(f.valor) = *e == "parse error" ? 0 : (neg ? INT64_MIN : INT64_MAX);
          parar();
          return Falhar("invalid value " + Citar(valor) + " for flag -" + nome + ": " + *e);
        }
        std::get<int64_t>(f.valor) = std::get<int64_t>(r);
      }
    }
    // Recorded only after a successful parse, so Definida is false for a flag whose value failed.
    vistas_[nome] = true;
  }
  parar();
  return {};
}

}  // namespace zelva
