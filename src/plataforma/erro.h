#pragma once
// Errors are values. An Erro carries the full message text (what Go would print with
// %v) and, optionally, the cause it wraps, so callers can test for a kind anywhere in
// the chain (the "%w" of our messages).
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelva {

class Erro {
 public:
  Erro() = default;
  explicit Erro(std::string mensagem, std::string tipo = {});

  // "prefixo: <cause text>", keeping the cause.
  static Erro Embrulhar(std::string_view prefixo, Erro causa);
  // A message of one's own whose text already contains the cause's text, keeping the cause.
  static Erro ComCausa(std::string mensagem, Erro causa);

  const std::string& Mensagem() const { return mensagem_; }
  const char* what() const { return mensagem_.c_str(); }
  // The wrapped cause, or null.
  const Erro* Causa() const { return causa_.get(); }
  // The kind given at construction ("" when none).
  const std::string& Tipo() const { return tipo_; }
  // True when this error or any cause in its chain has the given kind.
  bool Eh(std::string_view tipo) const;

 private:
  std::string mensagem_;
  std::string tipo_;
  std::shared_ptr<const Erro> causa_;
};

// A result or the error that stands in its place. Dropping one unread is a compile
// error: a call that can fail is either checked or discarded on purpose with (void).
template <class T>
class [[nodiscard]] Resultado : public std::expected<T, Erro> {
 public:
  using std::expected<T, Erro>::expected;
  constexpr Resultado(std::expected<T, Erro> e) : std::expected<T, Erro>(std::move(e)) {}
};

// Success or an error, for operations that give no value; as binding as Resultado.
class [[nodiscard]] Status : public std::expected<void, Erro> {
 public:
  using std::expected<void, Erro>::expected;
  constexpr Status(std::expected<void, Erro> e) : std::expected<void, Erro>(std::move(e)) {}
};

inline std::unexpected<Erro> Falha(std::string mensagem, std::string tipo = {}) {
  return std::unexpected<Erro>(Erro(std::move(mensagem), std::move(tipo)));
}
inline std::unexpected<Erro> Falha(Erro e) { return std::unexpected<Erro>(std::move(e)); }
inline std::unexpected<Erro> Falha(std::string_view prefixo, Erro causa) {
  return std::unexpected<Erro>(Erro::Embrulhar(prefixo, std::move(causa)));
}

// Kinds shared across layers.
inline constexpr std::string_view kCancelado = "context.Canceled";
inline constexpr std::string_view kPrazo = "context.DeadlineExceeded";
inline constexpr std::string_view kNaoExiste = "fs.ErrNotExist";
inline constexpr std::string_view kSemLinhas = "sql.ErrNoRows";

}  // namespace zelva
