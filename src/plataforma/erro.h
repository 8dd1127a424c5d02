#pragma once
// Errors are values. An Erro carries the full message text (what Go would print with
// %v) and, optionally, the cause it wraps, so callers can test for a kind anywhere in
// the chain (the "%w" of our messages).
//
// Usage:
//
//   Resultado<std::string> LerConfig(const std::string& p) {
//     auto txt = caminho::LerArquivo(p, 1 << 20);
//     if (!txt) return Falha("ler config", txt.error());   // "ler config: open ...", cause kept
//     if (txt->empty()) return Falha("config vazia");
//     return *txt;
//   }
//   if (auto r = LerConfig(p); !r && r.error().EhNaoExiste()) ...   // the kind, in the chain
//   (void)caminho::CriarPastas(pasta);             // a failure ignored on purpose
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelva {

// What went wrong, for callers that act on it (retry, fall back, answer 413...). The
// set is closed: a new kind is added here, so a mistyped one is a compile error rather
// than a test that never matches. The kind never reaches a user; the message does.
// Each folder names its own kinds in its header (db::kRestricao, http::kCorpoGrande).
enum class TipoErro : uint8_t {
  Nenhum,           // no kind callers act on
  // Shared across layers.
  Cancelado,        // the context was cancelled
  Prazo,            // the context's deadline passed
  NaoExiste,        // the file or folder is missing (ENOENT)
  SemLinhas,        // a query for one row found none
  // plataforma
  ProgramaAusente,  // the program is not on the search path or not executable
  Ajuda,            // -h / --help on a command line
  MuitoGrande,      // a file over the byte limit
  ForaDaRaiz,       // a confined open refused: absolute, climbing out or through a link
  NaoRegular,       // a pipe, device, socket or folder where a file was wanted
  CorpoGrande,      // an HTTP body over its limit
  ConexaoFechada,   // the HTTP peer went away or sent a malformed body
  // db
  Sqlite,           // any engine failure without a more precise kind below
  Restricao,        // UNIQUE, FOREIGN KEY, NOT NULL...
  Ocupado,          // busy / locked after the time-out
  // Stores.
  GrandeDemais,     // rag: a file above the page store's read limit
  CaminhoInvalido,  // esqueleto: the path the caller asked for is unusable
  FaixaGrande,      // cerebro: a range larger than the memory's whole budget
};

class Erro {
 public:
  Erro() = default;
  explicit Erro(std::string mensagem, TipoErro tipo = TipoErro::Nenhum);

  // "prefixo: <cause text>", keeping the cause.
  static Erro Embrulhar(std::string_view prefixo, Erro causa);
  // A message of one's own whose text already contains the cause's text, keeping the cause.
  static Erro ComCausa(std::string mensagem, Erro causa);

  const std::string& Mensagem() const { return mensagem_; }
  const char* what() const { return mensagem_.c_str(); }
  // The wrapped cause, or null.
  const Erro* Causa() const { return causa_.get(); }
  // The kind given at construction (Nenhum when none).
  TipoErro Tipo() const { return tipo_; }
  // True when this error or any cause in its chain has the given kind (never for Nenhum).
  bool Eh(TipoErro tipo) const;

  // One predicate per kind, each over the whole chain.
  bool EhCancelado() const { return Eh(TipoErro::Cancelado); }
  bool EhPrazo() const { return Eh(TipoErro::Prazo); }
  bool EhNaoExiste() const { return Eh(TipoErro::NaoExiste); }
  bool EhSemLinhas() const { return Eh(TipoErro::SemLinhas); }
  bool EhProgramaAusente() const { return Eh(TipoErro::ProgramaAusente); }
  bool EhAjuda() const { return Eh(TipoErro::Ajuda); }
  bool EhMuitoGrande() const { return Eh(TipoErro::MuitoGrande); }
  bool EhForaDaRaiz() const { return Eh(TipoErro::ForaDaRaiz); }
  bool EhNaoRegular() const { return Eh(TipoErro::NaoRegular); }
  bool EhCorpoGrande() const { return Eh(TipoErro::CorpoGrande); }
  bool EhConexaoFechada() const { return Eh(TipoErro::ConexaoFechada); }
  bool EhSqlite() const { return Eh(TipoErro::Sqlite); }
  bool EhRestricao() const { return Eh(TipoErro::Restricao); }
  bool EhOcupado() const { return Eh(TipoErro::Ocupado); }
  bool EhGrandeDemais() const { return Eh(TipoErro::GrandeDemais); }
  bool EhCaminhoInvalido() const { return Eh(TipoErro::CaminhoInvalido); }
  bool EhFaixaGrande() const { return Eh(TipoErro::FaixaGrande); }

 private:
  std::string mensagem_;
  TipoErro tipo_ = TipoErro::Nenhum;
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

inline std::unexpected<Erro> Falha(std::string mensagem, TipoErro tipo = TipoErro::Nenhum) {
  return std::unexpected<Erro>(Erro(std::move(mensagem), tipo));
}
inline std::unexpected<Erro> Falha(Erro e) { return std::unexpected<Erro>(std::move(e)); }
inline std::unexpected<Erro> Falha(std::string_view prefixo, Erro causa) {
  return std::unexpected<Erro>(Erro::Embrulhar(prefixo, std::move(causa)));
}

// Kinds shared across layers.
inline constexpr TipoErro kCancelado = TipoErro::Cancelado;
inline constexpr TipoErro kPrazo = TipoErro::Prazo;
inline constexpr TipoErro kNaoExiste = TipoErro::NaoExiste;
inline constexpr TipoErro kSemLinhas = TipoErro::SemLinhas;

}  // namespace zelva
