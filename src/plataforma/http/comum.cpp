/*
 * Holds helpers shared by the server and the client. They cover percent-decoding and path
 * escaping, ASCII case-insensitive name comparison, and first-match header lookup on requests and
 * replies. They also cover query parameter lookup, reply builders for text and errors, method and
 * token checks, event-stream framing, and host:port splitting in net.SplitHostPort's style.
 * Pedido, Resposta and RespostaCliente each find a header with the same linear, case-insensitive
 * scan over a vector of name and value pairs.
 */
#include <openssl/crypto.h>

#include <algorithm>

#include "plataforma/hash.h"
#include "plataforma/http/http.h"
#include "plataforma/http/interno.h"

namespace zelva::http {

namespace interno {

namespace {
// Returns the value of one hex digit in either case, or -1 for any other character.
int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes "%XX" escapes. With `mais` set it also turns '+' into a space, so "a%2Fb+c" gives "a/b
// c". Without `mais` the '+' stays. A '%' without two hex digits after it fails the whole decode.
std::optional<std::string> Desescapar(std::string_view s, bool mais) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // There must be two characters after the '%': "%4" fails, while "%41" gives "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int a = ValorHex(s[i + 1]), b = ValorHex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      r.push_back(static_cast<char>(a * 16 + b));
      i += 2;
    } else if (c == '+' && mais) {
      r.push_back(' ');
    } else {
      r.push_back(c);
    }
  }
  return r;
}

// Keeps letters, digits and the characters allowed in a path segment, plus '/'. Every other byte
// becomes "%XX" in uppercase hex, so a space gives "%20" and the UTF-8 bytes of "é" give "%C3%A9".
std::string EscaparCaminho(std::string_view p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : p) {
    bool manter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                      std::string_view::npos;
    if (manter) {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
    }
  }
  return r;
}

// Folds only ASCII letters. Other bytes must match exactly, and different lengths never match.
bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace interno

using interno::IguaisSemCaixa;

std::string Pedido::Cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : cabecalhos_)
    if (IguaisSemCaixa(k, nome)) return v;
  return {};
}

// Walks the raw query split on '&' and returns the first pair whose decoded key equals `nome`. A
// pair containing ';' is skipped whole, and so is a pair whose key or value fails to decode. A key
// without '=' has the value "". For "b=%zz&b=3", the result for "b" is "3".
std::string Pedido::Parametro(std::string_view nome) const {
  std::string_view q = consulta_;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view par = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (par.empty() || par.find(';') != std::string_view::npos) continue;
    size_t igual = par.find('=');
    auto k = interno::Desescapar(par.substr(0, igual), true);
    if (!k || *k != nome) continue;
    auto v = interno::Desescapar(igual == std::string_view::npos ? "" : par.substr(igual + 1), true);
    if (!v) continue;
    return *v;
  }
  return {};
}

// Removes every value of the name in any case, then appends one at the end, so the header moves to
// the last position.
void Resposta::Definir(std::string_view nome, std::string valor) {
  std::erase_if(cabecalhos_, [&](const auto& kv) { return IguaisSemCaixa(kv.first, nome); });
  cabecalhos_.emplace_back(std::string(nome), std::move(valor));
}

// Adds a value without removing earlier ones, so repeated headers such as Set-Cookie are all sent.
void Resposta::Adicionar(std::string nome, std::string valor) {
  cabecalhos_.emplace_back(std::move(nome), std::move(valor));
}

std::string Resposta::Cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : cabecalhos_)
    if (IguaisSemCaixa(k, nome)) return v;
  return {};
}

// Replaces the body instead of appending to it, and replaces Content-Type, leaving other headers
// in place.
void Resposta::Texto(int status, std::string_view corpo, std::string_view tipo) {
  status_ = status;
  Definir("Content-Type", std::string(tipo));
  corpo_.assign(corpo);
}

void ErroTexto(Resposta& r, int status, std::string_view mensagem) {
  r.Texto(status, std::string(mensagem) + "\n", "text/plain; charset=utf-8");
  r.Definir("X-Content-Type-Options", "nosniff");
}

// The method comparison is exact and case-sensitive: "post" does not match "POST".
bool ExigirMetodo(const Pedido& p, Resposta& r, std::initializer_list<std::string_view> permitidos,
                  std::string_view mensagem) {
  if (std::find(permitidos.begin(), permitidos.end(), p.Metodo()) != permitidos.end()) return true;
  ErroTexto(r, 405, mensagem);
  return false;
}

// Only "Bearer " with this exact case and a single space is accepted. "bearer x" gives none, and
// "Bearer  x" gives " x".
std::optional<std::string_view> Bearer(std::string_view authorization) {
  constexpr std::string_view prefixo = "Bearer ";
  if (!authorization.starts_with(prefixo)) return std::nullopt;
  return authorization.substr(prefixo.size());
}

// Both sides are hashed first, so the constant-time comparison always runs over two 32-byte
// digests whatever the inputs' lengths. An empty expected token is rejected up front, even when
// the received one is also empty.
bool TokensIguais(std::string_view recebido, std::string_view esperado) {
  if (esperado.empty()) return false;
  Sha256 a;
  a.Escrever(recebido);
  Sha256 b;
  b.Escrever(esperado);
  const std::string ha = a.Bytes(), hb = b.Bytes();
  return CRYPTO_memcmp(ha.data(), hb.data(), ha.size()) == 0;
}

std::string EventoSSE(std::string_view dados, std::string_view evento, std::string_view id) {
  std::string s;
  if (!id.empty()) s.append("id: ").append(id).append("\n");
  if (!evento.empty()) s.append("event: ").append(evento).append("\n");
  // Emits one "data:" line per line of the data. "a\nb" gives "data: a\ndata: b\n", empty data
  // still gives one "data: " line, and a trailing newline adds a final empty "data: " line.
  while (true) {
    size_t nl = dados.find('\n');
    s.append("data: ").append(dados.substr(0, nl)).append("\n");
    if (nl == std::string_view::npos) break;
    dados.remove_prefix(nl + 1);
  }
  s.append("\n");
  return s;
}

std::string RespostaCliente::Cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : cabecalhos)
    if (IguaisSemCaixa(k, nome)) return v;
  return {};
}

// Splits at the last colon. "[::1]:8421" gives ("::1", "8421") and "h:" gives ("h", ""). "::1"
// fails with too many colons, "h" and "[::1]" fail with a missing port, and "[a]:b:c" fails with
// too many colons.
Resultado<std::pair<std::string, std::string>> SepararHostPorta(std::string_view e) {
  const std::string end(e);
  auto falha = [&](std::string_view motivo) {
    return Falha("address " + end + ": " + std::string(motivo));
  };
  size_t ultimo = e.rfind(':');
  if (ultimo == std::string_view::npos) return falha("missing port in address");
  std::string_view host;
  if (!e.empty() && e[0] == '[') {
    size_t fecha = e.find(']');
    if (fecha == std::string_view::npos) return falha("missing ']' in address");
    if (fecha + 1 == e.size()) return falha("missing port in address");
    // Inside brackets the port colon must come straight after ']'. Another colon there means too
    // many colons; any other character means a missing port.
    if (fecha + 1 != ultimo) {
      if (e[fecha + 1] == ':') return falha("too many colons in address");
      return falha("missing port in address");
    }
    host = e.substr(1, fecha - 1);
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos)
      return falha("unexpected '[' in address");
  } else {
    host = e.substr(0, ultimo);
    if (host.find(':') != std::string_view::npos) return falha("too many colons in address");
    if (host.find('[') != std::string_view::npos) return falha("unexpected '[' in address");
    if (host.find(']') != std::string_view::npos) return falha("unexpected ']' in address");
  }
  std::string_view porta = e.substr(ultimo + 1);
  if (porta.find('[') != std::string_view::npos) return falha("unexpected '[' in address");
  if (porta.find(']') != std::string_view::npos) return falha("unexpected ']' in address");
  return std::pair{std::string(host), std::string(porta)};
}

}  // namespace zelva::http
