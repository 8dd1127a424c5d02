#pragma once
// JSON output that matches Go's encoding/json byte for byte, and typed reading over
// nlohmann::json with Go's rules (a wrong type is an error, null or absent is the zero
// value).
//
// Output: build a small tree of Valor and encode it.
//   jsongo::Valor o = jsongo::Valor::Objeto();
//   o.Adicionar("id", 7).Adicionar("nome", nome).AdicionarSeNaoVazio("nota", nota);
//   auto texto = jsongo::Codificar(o);                    // json.Marshal
//   auto bonito = jsongo::CodificarIndentado(o, "", "  "); // json.MarshalIndent
// Objects keep insertion order (a Go struct); call OrdenarChaves() for a Go map.
// Texts: "<", ">", "&" as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029,
// each invalid UTF-8 byte as \ufffd, \n \r \t and \" \\ escaped, other control
// characters as \u00XX. Floats in Go's float64 form; NaN and infinities are an error
// ("json: unsupported value: NaN").
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/erro.h"

namespace zelva::jsongo {

class Valor {
 public:
  enum class Tipo { Nulo, Booleano, Inteiro, Natural, Real, Texto, Lista, Objeto };
  using Membro = std::pair<std::string, Valor>;

  Valor() = default;  // null
  Valor(std::nullptr_t) {}
  Valor(bool b) : tipo_(Tipo::Booleano), b_(b) {}
  Valor(int v) : tipo_(Tipo::Inteiro), i_(v) {}
  Valor(long v) : tipo_(Tipo::Inteiro), i_(v) {}
  Valor(long long v) : tipo_(Tipo::Inteiro), i_(v) {}
  Valor(unsigned v) : tipo_(Tipo::Natural), u_(v) {}
  Valor(unsigned long v) : tipo_(Tipo::Natural), u_(v) {}
  Valor(unsigned long long v) : tipo_(Tipo::Natural), u_(v) {}
  Valor(double v) : tipo_(Tipo::Real), d_(v) {}
  Valor(float v) = delete;  // Go's float32 form differs; convert explicitly
  Valor(const char* s) : tipo_(Tipo::Texto), s_(s) {}
  Valor(std::string s) : tipo_(Tipo::Texto), s_(std::move(s)) {}
  Valor(std::string_view s) : tipo_(Tipo::Texto), s_(s) {}
  // A vector of strings, numbers, ... becomes a list. A null list (Go's nil slice)
  // is Valor() instead.
  template <class T>
  Valor(const std::vector<T>& v) : tipo_(Tipo::Lista) {
    lista_.reserve(v.size());
    for (const auto& x : v) lista_.emplace_back(x);
  }
  // A map of string keys becomes an object in key order (byte order), as Go's map.
  template <class T>
  Valor(const std::map<std::string, T>& m) : tipo_(Tipo::Objeto) {
    for (const auto& [k, x] : m) membros_.emplace_back(k, Valor(x));
  }

  static Valor Lista() { Valor v; v.tipo_ = Tipo::Lista; return v; }
  static Valor Objeto() { Valor v; v.tipo_ = Tipo::Objeto; return v; }

  Tipo tipo() const { return tipo_; }
  bool EhNulo() const { return tipo_ == Tipo::Nulo; }

  // Objects: appends a key (no check for repeats). Returns *this for chaining.
  Valor& Adicionar(std::string chave, Valor v);
  // Go's ",omitempty": leaves the key out when v is null, false, 0, "", an empty list
  // or an empty object (as a Go map; a Go struct is never empty, so use Adicionar).
  Valor& AdicionarSeNaoVazio(std::string chave, Valor v);
  // Lists: appends an element.
  Valor& Acrescentar(Valor v);
  // Objects: sorts the keys in byte order (stable), as Go does for maps.
  Valor& OrdenarChaves();

  // True for what ",omitempty" would leave out.
  bool Vazio() const;

  bool booleano() const { return b_; }
  int64_t inteiro() const { return i_; }
  uint64_t natural() const { return u_; }
  double real() const { return d_; }
  const std::string& texto() const { return s_; }
  const std::vector<Valor>& lista() const { return lista_; }
  const std::vector<Membro>& membros() const { return membros_; }
  std::vector<Valor>& lista() { return lista_; }
  std::vector<Membro>& membros() { return membros_; }

 private:
  Tipo tipo_ = Tipo::Nulo;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Valor> lista_;
  std::vector<Membro> membros_;
};

// json.Marshal.
Resultado<std::string> Codificar(const Valor& v);
// json.MarshalIndent(v, prefixo, indentacao): "[]" and "{}" for empty containers, the
// prefix after every line break (not before the first line), no final line break.
Resultado<std::string> CodificarIndentado(const Valor& v, std::string_view prefixo,
                                          std::string_view indentacao);

// A text as Go writes it (with the quotes). escaparHTML=false is Go's
// Encoder.SetEscapeHTML(false) (U+2028/U+2029 are still escaped).
std::string CodificarTexto(std::string_view s, bool escaparHTML = true);
void EscreverTexto(std::string& saida, std::string_view s, bool escaparHTML = true);
// A float64 as Go writes it: 'f' form unless |f| < 1e-6 or >= 1e21 (then 'e' with the
// exponent as "e-7", "e+21"), shortest round-trip digits.
Resultado<std::string> CodificarReal(double f);

// A parsed document as Go's json.Unmarshal into interface{} would re-encode it: object
// keys sorted, every number a float64 (so 10 stays "10", 1e21 becomes "1e+21"). The
// one difference: an integer written "-0" reads as 0 (Go writes "-0").
Valor DeJson(const nlohmann::json& j);

// ---- reading ----

// nlohmann::json::parse without exceptions. Like Go, each invalid UTF-8 byte inside the
// input is read as U+FFFD. Errors: "unexpected end of JSON input" for a truncated
// document, else "invalid character ... " with nlohmann's detail.
Resultado<nlohmann::json> Analisar(std::string_view texto);
// json.NewDecoder(r).Decode(&record): the first JSON value of the text, with the same
// repairs; bytes after it are ignored. The value must be an object or null (what a
// record decodes from), else an error. Both readers refuse nesting deeper than Go's
// 10,000 levels ("exceeded max depth").
Resultado<nlohmann::json> AnalisarPrimeiro(std::string_view texto);

// Fields of an object, with Go's decoding rules: absent key or null gives the zero
// value; a value of another JSON type is an error such as
// `json: cannot unmarshal number into field "nome" of type string`.
// Inteiro accepts only integer numbers (no fraction or exponent, within int64);
// Real accepts any number. obj itself must be an object or null (else an error).
Resultado<std::string> Texto(const nlohmann::json& obj, std::string_view chave);
Resultado<int64_t> Inteiro(const nlohmann::json& obj, std::string_view chave);
Resultado<bool> Booleano(const nlohmann::json& obj, std::string_view chave);
Resultado<double> Real(const nlohmann::json& obj, std::string_view chave);
// The field when it is an array (Lista) or an object (Objeto), null when absent or
// null; a value of
// another type is an error. The pointer refers into obj.
Resultado<const nlohmann::json*> Lista(const nlohmann::json& obj, std::string_view chave);
Resultado<const nlohmann::json*> Objeto(const nlohmann::json& obj, std::string_view chave);
// A list of texts (each element must be a string or null, null giving "").
Resultado<std::vector<std::string>> ListaDeTextos(const nlohmann::json& obj,
                                                  std::string_view chave);

// The same rules for a value itself; onde names it in the message.
Resultado<std::string> ComoTexto(const nlohmann::json& v, std::string_view onde = {});
Resultado<int64_t> ComoInteiro(const nlohmann::json& v, std::string_view onde = {});
Resultado<bool> ComoBooleano(const nlohmann::json& v, std::string_view onde = {});
Resultado<double> ComoReal(const nlohmann::json& v, std::string_view onde = {});

}  // namespace zelva::jsongo
