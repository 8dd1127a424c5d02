/*
 * Builds Go-compatible JSON text from a Valor tree, and reads JSON through nlohmann with Go's
 * decoding rules. For output, Codificar and CodificarIndentado hand the tree to a private
 * Escritor, which walks it recursively into one string and calls EscreverTexto and CodificarReal
 * for the leaves. A failing float stops the walk, and its error is returned instead of the partial
 * text. For input, AnalisarModo replaces invalid UTF-8 bytes, checks nesting depth and then
 * parses, retrying after it replaces lone escaped surrogates when nlohmann rejects them. The typed
 * getters go through Campo, which turns absent or null fields into zero values and wrong JSON
 * types into Go-style error messages.
 */
#include "plataforma/jsongo.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plataforma/texto.h"
#include "plataforma/unicode.h"

namespace zelva::jsongo {

// ---------------------------------------------------------------- tree

Valor& Valor::Adicionar(std::string chave, Valor v) {
  // A null Valor becomes an empty object on its first key, so a default-constructed Valor can be
  // filled with Adicionar alone.
  if (tipo_ == Tipo::Nulo) tipo_ = Tipo::Objeto;
  membros_.emplace_back(std::move(chave), std::move(v));
  return *this;
}

Valor& Valor::AdicionarSeNaoVazio(std::string chave, Valor v) {
  // The switch to object happens even when the member is skipped, so a null Valor given only empty
  // members encodes as "{}" rather than "null".
  if (tipo_ == Tipo::Nulo) tipo_ = Tipo::Objeto;
  if (!v.Vazio()) membros_.emplace_back(std::move(chave), std::move(v));
  return *this;
}

Valor& Valor::Acrescentar(Valor v) {
  // This is the same lazy promotion as in Adicionar, but to a list.
  if (tipo_ == Tipo::Nulo) tipo_ = Tipo::Lista;
  lista_.push_back(std::move(v));
  return *this;
}

Valor& Valor::OrdenarChaves() {
  // Stability keeps repeated keys in the order they were added; std::string's comparison orders
  // the keys by byte.
  std::stable_sort(membros_.begin(), membros_.end(),
                   [](const Membro& a, const Membro& b) { return a.first < b.first; });
  return *this;
}

bool Valor::Vazio() const {
  switch (tipo_) {
    case Tipo::Nulo: return true;
    // Each scalar is empty at its zero value; for Real, d_ == 0 also holds for -0.0, so negative
    // zero is omitted too.
    case Tipo::Booleano: return !b_;
    case Tipo::Inteiro: return i_ == 0;
    case Tipo::Natural: return u_ == 0;
    case Tipo::Real: return d_ == 0;
    case Tipo::Texto: return s_.empty();
    case Tipo::Lista: return lista_.empty();
    case Tipo::Objeto: return membros_.empty();
  }
  // This is reached only if tipo_ holds a value outside the enum.
  return false;
}

// ---------------------------------------------------------------- encoding

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decides which ASCII bytes are copied unchanged: bytes below 0x20, the quote and the backslash
// always need an escape, and the three HTML characters need one only when html is set; 0x7f counts
// as safe.
bool Seguro(unsigned char b, bool html) {
  if (b < 0x20 || b == '"' || b == '\\') return false;
  if (html && (b == '<' || b == '>' || b == '&')) return false;
  return true;
}

// Accumulates the whole document in out_; prefixo_ and indentacao_ are views, so the strings
// passed to the constructor must outlive the Escritor, and indentar_ picks compact or indented
// form.
class Escritor {
 public:
  Escritor(std::string_view prefixo, std::string_view indentacao, bool indentar)
      : prefixo_(prefixo), indentacao_(indentacao), indentar_(indentar) {}

  // Appends v at depth nivel, which counts the containers around it and sets the indentation of
  // its contents; the first error from a nested Real is returned at once and leaves out_ half
  // written.
  Status Escrever(const Valor& v, int nivel) {
    switch (v.tipo()) {
      case Valor::Tipo::Nulo: out_ += "null"; return {};
      case Valor::Tipo::Booleano: out_ += v.booleano() ? "true" : "false"; return {};
      case Valor::Tipo::Inteiro: out_ += std::to_string(v.inteiro()); return {};
      case Valor::Tipo::Natural: out_ += std::to_string(v.natural()); return {};
      case Valor::Tipo::Real: {
        auto r = CodificarReal(v.real());
        if (!r) return Falha(r.error());
        out_ += *r;
        return {};
      }
      case Valor::Tipo::Texto: EscreverTexto(out_, v.texto()); return {};
      case Valor::Tipo::Lista: {
        const auto& l = v.lista();
        // Empty containers get no line break even when indenting, so they stay on one line.
        if (l.empty()) {
          out_ += "[]";
          return {};
        }
        out_.push_back('[');
        for (size_t i = 0; i < l.size(); i++) {
          // The comma goes before the line break, so each indented element starts on a fresh line
          // after it.
          if (i) out_.push_back(',');
          Quebra(nivel + 1);
          if (auto s = Escrever(l[i], nivel + 1); !s) return s;
        }
        // The closing bracket goes back to the container's own depth.
        Quebra(nivel);
        out_.push_back(']');
        return {};
      }
      case Valor::Tipo::Objeto: {
        const auto& m = v.membros();
        if (m.empty()) {
          out_ += "{}";
          return {};
        }
        out_.push_back('{');
        for (size_t i = 0; i < m.size(); i++) {
          if (i) out_.push_back(',');
          Quebra(nivel + 1);
          EscreverTexto(out_, m[i].first);
          out_.push_back(':');
          // Only the indented form puts a space after the colon.
          if (indentar_) out_.push_back(' ');
          if (auto s = Escrever(m[i].second, nivel + 1); !s) return s;
        }
        Quebra(nivel);
        out_.push_back('}');
        return {};
      }
    }
    return {};
  }

  std::string& saida() { return out_; }

 private:
  // With prefix ">" and indentation "\t", depth 2 appends a newline followed by ">\t\t"; compact
  // mode appends nothing.
  void Quebra(int nivel) {
    if (!indentar_) return;
    out_.push_back('\n');
    out_ += prefixo_;
    for (int i = 0; i < nivel; i++) out_ += indentacao_;
  }

  std::string out_;
  std::string_view prefixo_, indentacao_;
  bool indentar_;
};

}  // namespace

void EscreverTexto(std::string& out, std::string_view s, bool html) {
  out.push_back('"');
  size_t inicio = 0, i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (Seguro(b, html)) {
        i++;
        continue;
      }
      out.append(s, inicio, i - inicio);
      out.push_back('\\');
      switch (b) {
        case '\\': case '"': out.push_back(static_cast<char>(b)); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
          out += "u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      i++;
      inicio = i;
      continue;
    }
    // Bytes from 0x80 up start a multibyte sequence; Decodificar reports the rune and how many
    // bytes it spans.
    auto r = unicode::Decodificar(s.substr(i));
    // Only a decoding error one byte wide is replaced, consuming just that byte; a rune equal to
    // kRunaErro with a larger width is copied unchanged.
    if (r.r == unicode::kRunaErro && r.largura == 1) {
      out.append(s, inicio, i - inicio);
      out += "\\ufffd";
      i++;
      inicio = i;
      continue;
    }
    if (r.r == 0x2028 || r.r == 0x2029) {
      out.append(s, inicio, i - inicio);
      out += "\\u202";
      out.push_back(kHex[r.r & 0xF]);
      i += static_cast<size_t>(r.largura);
      inicio = i;
      continue;
    }
    // Any other valid rune just extends the pending run.
    i += static_cast<size_t>(r.largura);
  }
  // Flushes the final run.
  out.append(s, inicio, std::string_view::npos);
  out.push_back('"');
}

std::string CodificarTexto(std::string_view s, bool html) {
  std::string out;
  out.reserve(s.size() + 2);
  EscreverTexto(out, s, html);
  return out;
}

Resultado<std::string> CodificarReal(double f) {
  // NaN and infinities are rejected before formatting, and the message uses the value's own 'g'
  // spelling.
  if (std::isnan(f) || std::isinf(f)) {
    return Falha("json: unsupported value: " + texto::FormatarReal(f, 'g'));
  }
  const double a = std::fabs(f);
  // Zero of either sign stays in 'f' form, and so do 1e-6 itself and every value below 1e21.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = texto::FormatarReal(f, 'e');
    // Go writes e-07 as e-7 (but keeps e+21).
    size_t n = s.size();
    // Drops the leading zero of a two-digit negative exponent. In "1e-07", n=5 and 'e', '-', '0'
    // sit at n-4..n-2, so the 7 moves left and the text becomes "1e-7"; "2.5e-300" and "1e+21" do
    // not match and are kept.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
    return s;
  }
  return texto::FormatarReal(f, 'f');
}

Resultado<std::string> Codificar(const Valor& v) {
  Escritor e({}, {}, false);
  if (auto s = e.Escrever(v, 0); !s) return Falha(s.error());
  // The text is moved out of the writer, which is discarded right after.
  return std::move(e.saida());
}

Resultado<std::string> CodificarIndentado(const Valor& v, std::string_view prefixo,
                                          std::string_view indentacao) {
  Escritor e(prefixo, indentacao, true);
  if (auto s = e.Escrever(v, 0); !s) return Falha(s.error());
  return std::move(e.saida());
}

// Every number becomes a Real, so integers beyond double precision change: 12345678901234567890 is
// written back as 12345678901234567000.
Valor DeJson(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null: return Valor();
    case T::boolean: return Valor(j.get<bool>());
    case T::number_integer: return Valor(static_cast<double>(j.get<int64_t>()));
    case T::number_unsigned: return Valor(static_cast<double>(j.get<uint64_t>()));
    case T::number_float: return Valor(j.get<double>());
    case T::string: return Valor(j.get_ref<const std::string&>());
    case T::array: {
      Valor l = Valor::Lista();
      for (const auto& x : j) l.Acrescentar(DeJson(x));
      return l;
    }
    case T::object: {
      Valor o = Valor::Objeto();
      for (const auto& [k, x] : j.items()) o.Adicionar(k, DeJson(x));
      // Sorting here gives Go's map order whatever order items() yields.
      o.OrdenarChaves();
      return o;
    }
    // Binary and discarded values become null.
    default: return Valor();
  }
}

// ---------------------------------------------------------------- reading

namespace {

// Reads exactly four hex digits at s[i..i+3], in either case, and returns -1 when fewer remain or
// one is not hex; "00e9" gives 233.
int Hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; k++) {
    char c = s[k];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Go reads an escaped surrogate that is not part of a pair as U+FFFD, where nlohmann
// refuses the document; texts cut by agents in the middle of an emoji carry them.
std::string TrocarSubstitutosSoltos(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Only escapes inside string literals are rewritten; emTexto tracks whether the scan is between
  // quotes.
  bool emTexto = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (!emTexto) {
      if (c == '"') emTexto = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      emTexto = false;
      out.push_back(c);
      continue;
    }
    // A backslash at the very end is copied as it is.
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      continue;
    }
    // Any other escape, \" included, is copied as a pair, so its second character cannot end the
    // string.
    if (s[i + 1] != 'u') {
      out.append(s.substr(i, 2));
      i++;
      continue;
    }
    int v = Hex4(s, i + 2);
    if (v >= 0xD800 && v <= 0xDBFF) {
      // The i + 7 bound keeps s[i+6] and s[i+7] in range; Hex4 checks the bounds of the four
      // digits itself.
      int w = (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') ? Hex4(s, i + 8) : -1;
      if (w >= 0xDC00 && w <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 11;
      } else {
        out += "\\ufffd";
        // Skips the six bytes of the escape, counting the loop's own increment.
        i += 5;
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(s.substr(i, 2));
      i++;
    }
  }
  return out;
}

}  // namespace

namespace {

// Go's decoder refuses documents nested deeper than this ("exceeded max depth").
constexpr int kProfundidadeMaxima = 10000;

// Whether the nesting of the first value (or, with ateOFim, of the whole text) goes
// past Go's limit. One pass over the bytes, strings skipped.
bool ProfundidadeExcede(std::string_view s, bool ateOFim) {
  if (!ateOFim) {
    // A first value that is not a container has no nesting; what follows is ignored.
    const size_t p = s.find_first_not_of(" \t\r\n");
    if (p == std::string_view::npos || (s[p] != '[' && s[p] != '{')) return false;
  }
  int prof = 0;
  bool emTexto = false;
  // Counts opening brackets outside strings; inside a string, a backslash skips the next byte so
  // an escaped quote does not end it.
  for (size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    if (emTexto) {
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        emTexto = false;
      }
      continue;
    }
    if (c == '"') {
      emTexto = true;
    } else if (c == '[' || c == '{') {
      // Fails as soon as the depth reaches 10,001, without reading the rest of the text.
      if (++prof > kProfundidadeMaxima) return true;
    } else if (c == ']' || c == '}') {
      // In first-value mode the scan stops when the first container closes, so deep nesting in
      // trailing bytes is ignored; in whole-text mode it runs to the end.
      if (--prof <= 0 && !ateOFim) return false;
    }
  }
  return false;
}

// primeiro selects first-value-only parsing, as json.Decoder does, instead of a whole-document
// parse.
Resultado<nlohmann::json> AnalisarModo(std::string_view entrada, bool primeiro) {
  std::string reparado;
  if (!texto::UTF8Valido(entrada)) {
    // Go's decoder reads each invalid byte of a string as U+FFFD.
    reparado.reserve(entrada.size() + 8);
    // Walks the input rune by rune; only one-byte decoding errors are replaced, and runes of every
    // other width are copied verbatim.
    for (std::string_view s = entrada; !s.empty();) {
      auto r = unicode::Decodificar(s);
      if (r.largura == 1 && r.r == unicode::kRunaErro) {
        reparado += "\xEF\xBF\xBD";
      } else {
        reparado.append(s.substr(0, static_cast<size_t>(r.largura)));
      }
      s.remove_prefix(static_cast<size_t>(r.largura));
    }
    // entrada now views reparado, which lives until the function returns.
    entrada = reparado;
  }
  // The depth check runs on the repaired text, before nlohmann sees it.
  if (ProfundidadeExcede(entrada, !primeiro)) return Falha("exceeded max depth");
  try {
    if (!primeiro) return nlohmann::json::parse(entrada.begin(), entrada.end());
    // Not strict: the parser stops after the first value, as Go's json.Decoder does.
    nlohmann::json resultado;
    // The second argument true makes the SAX DOM builder throw on errors, so they reach the catch
    // blocks below.
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(resultado, true);
    // The final false turns off strict mode, so bytes after the first value are not an error.
    nlohmann::json::sax_parse(entrada.begin(), entrada.end(), &sax,
                              nlohmann::json::input_format_t::json, false);
    return resultado;
  } catch (const nlohmann::json::parse_error& e) {
    std::string detalhe = e.what();
    // A surrogate complaint triggers a retry on the text with lone surrogates replaced; the
    // inequality check stops the recursion when nothing was replaced.
    if (detalhe.find("surrogate U+") != std::string::npos) {
      std::string trocado = TrocarSubstitutosSoltos(entrada);
      if (trocado != entrada) return AnalisarModo(trocado, primeiro);
    }
    // Every truncation error becomes Go's single message.
    if (detalhe.find("unexpected end of input") != std::string::npos) {
      return Falha("unexpected end of JSON input");
    }
    // Removes nlohmann's bracketed exception id and the space after it, keeping only the
    // description.
    if (auto p = detalhe.find("] "); p != std::string::npos) detalhe.erase(0, p + 2);
    // nlohmann counts byte positions from 1, so the faulty character sits at e.byte - 1; a
    // position past the end gives an empty character.
    size_t pos = e.byte > 0 ? e.byte - 1 : 0;
    std::string ch = pos < entrada.size() ? std::string(1, entrada[pos]) : std::string();
    std::string q = texto::Quote(ch);
    // Strips the first and last characters of the quoted form, so only the escaped character sits
    // between the single quotes.
    return Falha("invalid character '" + q.substr(1, q.size() - 2) + "': " + detalhe);
  } catch (const std::exception& e) {
    // Any other exception's text is passed on with a "json: " prefix.
    return Falha(std::string("json: ") + e.what());
  }
}

}  // namespace

// In whole-text mode nlohmann's strict parse treats bytes after the value as an error.
Resultado<nlohmann::json> Analisar(std::string_view entrada) { return AnalisarModo(entrada, false); }

Resultado<nlohmann::json> AnalisarPrimeiro(std::string_view entrada) {
  auto j = AnalisarModo(entrada, true);
  if (!j) return j;
  // Only an object or null can fill a Go struct; anything else is reported in Go's wording.
  if (!j->is_object() && !j->is_null()) {
    const char* especie = j->is_array() ? "array" : j->is_string() ? "string" : j->is_boolean() ? "bool" : "number";
    return Falha(std::string("json: cannot unmarshal ") + especie + " into Go value of type struct");
  }
  return j;
}

namespace {

// Gives Go's name for each JSON kind in error messages; any other type is "value".
std::string Especie(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    default: return "value";
  }
}

// An empty onde reports a whole value; otherwise the message names the struct field.
Erro ErroDeTipo(std::string valor, std::string_view onde, std::string_view tipo) {
  std::string m = "json: cannot unmarshal " + valor + " into Go ";
  if (onde.empty()) {
    m += "value";
  } else {
    m += "struct field ";
    m += onde;
  }
  m += " of type ";
  m += tipo;
  return Erro(std::move(m));
}

// The field, or null when absent; an error when obj is neither object nor null.
Resultado<const nlohmann::json*> Campo(const nlohmann::json& obj, std::string_view chave) {
  // A null object acts as one with no fields, so every getter on it returns a zero value.
  if (obj.is_null()) return nullptr;
  if (!obj.is_object()) return Falha(ErroDeTipo(Especie(obj), {}, "map[string]interface {}"));
  auto it = obj.find(chave);
  // A null field is treated like an absent key.
  if (it == obj.end() || it->is_null()) return nullptr;
  // The pointer refers into obj and stays valid only while obj is unchanged.
  return &*it;
}

}  // namespace

Resultado<std::string> ComoTexto(const nlohmann::json& v, std::string_view onde) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Falha(ErroDeTipo(Especie(v), onde, "string"));
  return v.get<std::string>();
}

Resultado<int64_t> ComoInteiro(const nlohmann::json& v, std::string_view onde) {
  if (v.is_null()) return int64_t{0};
  // nlohmann's is_number_integer is also true for unsigned numbers, so those are excluded here and
  // range-checked below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // Values up to 9223372036854775807 fit; 18446744073709551615 fails with its digits in the
    // message.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(u);
    }
    return Falha(ErroDeTipo("number " + v.dump(), onde, "int64"));
  }
  // Any float fails, even one with an integral value, because the parsed type is float; the
  // message uses dump()'s spelling.
  if (v.is_number_float()) return Falha(ErroDeTipo("number " + v.dump(), onde, "int64"));
  return Falha(ErroDeTipo(Especie(v), onde, "int64"));
}

Resultado<bool> ComoBooleano(const nlohmann::json& v, std::string_view onde) {
  if (v.is_null()) return false;
  if (!v.is_boolean()) return Falha(ErroDeTipo(Especie(v), onde, "bool"));
  return v.get<bool>();
}

Resultado<double> ComoReal(const nlohmann::json& v, std::string_view onde) {
  if (v.is_null()) return 0.0;
  if (!v.is_number()) return Falha(ErroDeTipo(Especie(v), onde, "float64"));
  // Integers convert to double, so -3 gives -3.0.
  return v.get<double>();
}

Resultado<std::string> Texto(const nlohmann::json& obj, std::string_view chave) {
  auto c = Campo(obj, chave);
  if (!c) return Falha(c.error());
  // An absent or null field gives the zero value without any type check.
  if (!*c) return std::string();
  // The key serves as the field name in error messages.
  return ComoTexto(**c, chave);
}

Resultado<int64_t> Inteiro(const nlohmann::json& obj, std::string_view chave) {
  auto c = Campo(obj, chave);
  if (!c) return Falha(c.error());
  if (!*c) return int64_t{0};
  return ComoInteiro(**c, chave);
}

Resultado<bool> Booleano(const nlohmann::json& obj, std::string_view chave) {
  auto c = Campo(obj, chave);
  if (!c) return Falha(c.error());
  if (!*c) return false;
  return ComoBooleano(**c, chave);
}

Resultado<double> Real(const nlohmann::json& obj, std::string_view chave) {
  auto c = Campo(obj, chave);
  if (!c) return Falha(c.error());
  if (!*c) return 0.0;
  return ComoReal(**c, chave);
}

Resultado<const nlohmann::json*> Lista(const nlohmann::json& obj, std::string_view chave) {
  auto c = Campo(obj, chave);
  // An error or a missing field is passed through unchanged.
  if (!c || !*c) return c;
  if (!(*c)->is_array()) return Falha(ErroDeTipo(Especie(**c), chave, "[]interface {}"));
  return c;
}

Resultado<const nlohmann::json*> Objeto(const nlohmann::json& obj, std::string_view chave) {
  auto c = Campo(obj, chave);
  if (!c || !*c) return c;
  if (!(*c)->is_object()) {
    return Falha(ErroDeTipo(Especie(**c), chave, "map[string]interface {}"));
  }
  return c;
}

Resultado<std::vector<std::string>> ListaDeTextos(const nlohmann::json& obj,
                                                  std::string_view chave) {
  auto l = Lista(obj, chave);
  if (!l) return Falha(l.error());
  std::vector<std::string> out;
  // An absent or null list gives an empty vector.
  if (!*l) return out;
  out.reserve((*l)->size());
  for (const auto& x : **l) {
    // Each element is checked with the key as field name; a null element becomes "", and the first
    // non-string aborts the whole list.
    auto s = ComoTexto(x, chave);
    if (!s) return Falha(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace zelva::jsongo
