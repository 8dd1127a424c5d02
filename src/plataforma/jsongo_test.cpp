/*
 * Checks the encoder and readers against exact texts printed by Go: string escaping, float
 * formatting, compact and indented records, generic documents re-encoded through DeJson,
 * omitempty, parse errors and typed field access. Most checks are tables that pair an input with
 * its expected output and loop over the rows, so a new case is one more row.
 */
#include "plataforma/jsongo.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelva::jsongo {
namespace {

using namespace std::string_view_literals;

// Expected texts in this file were printed by Go 1.19's encoding/json.

TEST(Jsongo, TextosComoGo) {
  // Each row pairs raw bytes with the exact quoted text expected, both written as escaped
  // literals.
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"<a href=\x22""x\x22"">&</a>"sv, "\x22""\x5c""u003ca href=\x5c""\x22""x\x5c""\x22""\x5c""u003e\x5c""u0026\x5c""u003c/a\x5c""u003e\x22"""sv},
      {"\xe2""\x80""\xa8""\xe2""\x80""\xa9"""sv, "\x22""\x5c""u2028\x5c""u2029\x22"""sv},
      {"\x00""\x01""\x08""\x0c""\x1f""\x7f"""sv, "\x22""\x5c""u0000\x5c""u0001\x5c""u0008\x5c""u000c\x5c""u001f\x7f""\x22"""sv},
      {"\x0a""\x0d""\x09""\x5c""/"sv, "\x22""\x5c""n\x5c""r\x5c""t\x5c""\x5c""/\x22"""sv},
      {"ok\xff""z\xc3"""sv, "\x22""ok\x5c""ufffdz\x5c""ufffd\x22"""sv},
      {"a\xc3""\xa7""\xc3""\xa3""o"sv, "\x22""a\xc3""\xa7""\xc3""\xa3""o\x22"""sv},
  };
  for (const auto& [s, esperado] : casos) {
    // Checking through Codificar as well covers the Escritor's Texto branch, not only the direct
    // call.
    EXPECT_EQ(CodificarTexto(s), esperado) << s;
    EXPECT_EQ(*Codificar(Valor(s)), esperado) << s;
  }
  // Encoder.SetEscapeHTML(false) keeps <, > and & but still escapes U+2028.
  EXPECT_EQ(CodificarTexto("<&>\u2028", false), "\"<&>\\u2028\"");
}

TEST(Jsongo, RealComoGo) {
  // The rows sit on both sides of the two thresholds: 1e-06 prints in fixed form while 1e-07
  // becomes "1e-7", and 1e+20 prints every digit while 1e+21 switches to exponent form; -0.0 keeps
  // its sign.
  const std::pair<double, const char*> casos[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {123456, "123456"},
      {1.234567e+06, "1234567"},
      {1e+06, "1000000"},
      {1e+20, "100000000000000000000"},
      {1e+21, "1e+21"},
      {1e-06, "0.000001"},
      {1e-07, "1e-7"},
      {0.000123, "0.000123"},
      {1e-05, "0.00001"},
      {1.2345678901234568e+20, "123456789012345680000"},
      {0.3333333333333333, "0.3333333333333333"},
      {2.5e-300, "2.5e-300"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {12345.678, "12345.678"},
      {-1.2345e-06, "-0.0000012345"},
      {3e+100, "3e+100"},
      {999999.5, "999999.5"},
      {1e+22, "1e+22"},
  };
  for (const auto& [f, esperado] : casos) {
    // Each value is checked directly and as a whole document.
    EXPECT_EQ(*CodificarReal(f), esperado) << esperado;
    EXPECT_EQ(*Codificar(Valor(f)), esperado) << esperado;
  }
  // The NaN error passes from CodificarReal through Escrever unchanged.
  auto nan = Codificar(Valor(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().Mensagem(), "json: unsupported value: NaN");
  // Negative infinity sits inside a list, showing that an error in a container stops the whole
  // encoding.
  auto inf = Codificar(Valor::Lista().Acrescentar(-std::numeric_limits<double>::infinity()));
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().Mensagem(), "json: unsupported value: -Inf");
}

// The record Go encoded: a struct with an omitempty key, a filled, an empty and a nil
// slice, a map of mixed values, an empty map and a nested record.
Valor Registro(bool comSub) {
  // With comSub false this builds the inner record, where tags, vazio, nil, mapa and mapa_v are
  // all null, as Go writes nil slices and maps.
  Valor r = Valor::Objeto();
  r.Adicionar("id", comSub ? 7 : 1).Adicionar("nome", comSub ? "x<y" : "");
  // An empty text under AdicionarSeNaoVazio is left out in both variants.
  r.AdicionarSeNaoVazio("nota", "");
  if (!comSub) {
    r.Adicionar("tags", Valor()).Adicionar("vazio", Valor()).Adicionar("nil", Valor());
    r.Adicionar("mapa", Valor()).Adicionar("mapa_v", Valor());
    // An empty list is omitted, so the inner record has no "sub" key.
    r.AdicionarSeNaoVazio("sub", Valor::Lista());
    return r;
  }
  r.Adicionar("tags", std::vector<std::string>{"a", "b"});
  // vazio is an empty list and nil is null, so the output shows "[]" beside "null".
  r.Adicionar("vazio", Valor::Lista()).Adicionar("nil", nullptr);
  Valor mapa = Valor::Objeto();
  mapa.Adicionar("z", 1).Adicionar("a", Valor::Lista()).Adicionar("m", Valor::Objeto());
  mapa.Adicionar("b", true).Adicionar("n", nullptr).Adicionar("f", 0.5);
  // Keys are added out of order and sorted before insertion, as Go sorts a map.
  r.Adicionar("mapa", std::move(mapa.OrdenarChaves()));
  // An empty std::map becomes an empty object, encoded as "{}".
  r.Adicionar("mapa_v", std::map<std::string, std::string>{});
  // sub holds one inner record, which gives the indented output a third level.
  r.AdicionarSeNaoVazio("sub", Valor::Lista().Acrescentar(Registro(false)));
  return r;
}

TEST(Jsongo, CompactoEIndentadoComoGo) {
  Valor r = Registro(true);
  // In compact form there are no spaces, and the inner record's nil fields appear as null.
  EXPECT_EQ(*Codificar(r), "{\x22""id\x22"":7,\x22""nome\x22"":\x22""x\x5c""u003cy\x22"",\x22""tags\x22"":[\x22""a\x22"",\x22""b\x22""],\x22""vazio\x22"":[],\x22""nil\x22"":null,\x22""mapa\x22"":{\x22""a\x22"":[],\x22""b\x22"":true,\x22""f\x22"":0.5,\x22""m\x22"":{},\x22""n\x22"":null,\x22""z\x22"":1},\x22""mapa_v\x22"":{},\x22""sub\x22"":[{\x22""id\x22"":1,\x22""nome\x22"":\x22""\x22"",\x22""tags\x22"":null,\x22""vazio\x22"":null,\x22""nil\x22"":null,\x22""mapa\x22"":null,\x22""mapa_v\x22"":null}]}");
  // Indented with prefix ">" and a tab, the prefix follows every line break and empty containers
  // stay on one line.
  EXPECT_EQ(*CodificarIndentado(r, ">", "\t"), "{\x0a"">\x09""\x22""id\x22"": 7,\x0a"">\x09""\x22""nome\x22"": \x22""x\x5c""u003cy\x22"",\x0a"">\x09""\x22""tags\x22"": [\x0a"">\x09""\x09""\x22""a\x22"",\x0a"">\x09""\x09""\x22""b\x22""\x0a"">\x09""],\x0a"">\x09""\x22""vazio\x22"": [],\x0a"">\x09""\x22""nil\x22"": null,\x0a"">\x09""\x22""mapa\x22"": {\x0a"">\x09""\x09""\x22""a\x22"": [],\x0a"">\x09""\x09""\x22""b\x22"": true,\x0a"">\x09""\x09""\x22""f\x22"": 0.5,\x0a"">\x09""\x09""\x22""m\x22"": {},\x0a"">\x09""\x09""\x22""n\x22"": null,\x0a"">\x09""\x09""\x22""z\x22"": 1\x0a"">\x09""},\x0a"">\x09""\x22""mapa_v\x22"": {},\x0a"">\x09""\x22""sub\x22"": [\x0a"">\x09""\x09""{\x0a"">\x09""\x09""\x09""\x22""id\x22"": 1,\x0a"">\x09""\x09""\x09""\x22""nome\x22"": \x22""\x22"",\x0a"">\x09""\x09""\x09""\x22""tags\x22"": null,\x0a"">\x09""\x09""\x09""\x22""vazio\x22"": null,\x0a"">\x09""\x09""\x09""\x22""nil\x22"": null,\x0a"">\x09""\x09""\x09""\x22""mapa\x22"": null,\x0a"">\x09""\x09""\x09""\x22""mapa_v\x22"": null\x0a"">\x09""\x09""}\x0a"">\x09""]\x0a"">}");
  EXPECT_EQ(*CodificarIndentado(Valor::Lista(), "", "  "), "[]");
  EXPECT_EQ(*CodificarIndentado(Valor::Objeto(), "", "  "), "{}");
  EXPECT_EQ(*Codificar(Valor()), "null");
  // The extremes of both 64-bit types go through Natural and Inteiro and never pass through
  // double.
  EXPECT_EQ(*Codificar(Valor(uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(*Codificar(Valor(int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
}

TEST(Jsongo, DocumentoGenericoComoGo) {
  // Unmarshal into interface{} and MarshalIndent: sorted keys, numbers as float64.
  // (nlohmann reads the integer "-0" as 0; Go would keep the sign.)
  auto j = Analisar(R"({"b":[1,2.5,1e21,12345678901234567890,-0.0],"a":{"y":null,"x":"\u00e9"},"c":"z\ud800"})");
  ASSERT_TRUE(j.has_value()) << j.error().Mensagem();
  EXPECT_EQ(*CodificarIndentado(DeJson(*j), "", "  "), "{\x0a""  \x22""a\x22"": {\x0a""    \x22""x\x22"": \x22""\xc3""\xa9""\x22"",\x0a""    \x22""y\x22"": null\x0a""  },\x0a""  \x22""b\x22"": [\x0a""    1,\x0a""    2.5,\x0a""    1e+21,\x0a""    12345678901234567000,\x0a""    -0\x0a""  ],\x0a""  \x22""c\x22"": \x22""z\xef""\xbf""\xbd""\x22""\x0a""}");
  // Invalid UTF-8 inside a text reads as U+FFFD, as Go's decoder does.
  auto inv = Analisar("{\"a\":\"x\xffy\"}");
  ASSERT_TRUE(inv.has_value()) << inv.error().Mensagem();
  EXPECT_EQ(*Codificar(DeJson(*inv)), "{\x22""a\x22"":\x22""x\xef""\xbf""\xbd""y\x22""}");
}

TEST(Jsongo, OmitirVazios) {
  Valor o = Valor::Objeto();
  // Every zero value is omitted, 0.0 included, and only h, i and j remain, in insertion order.
  o.AdicionarSeNaoVazio("a", 0).AdicionarSeNaoVazio("b", false).AdicionarSeNaoVazio("c", "");
  o.AdicionarSeNaoVazio("d", Valor()).AdicionarSeNaoVazio("e", Valor::Lista());
  o.AdicionarSeNaoVazio("f", Valor::Objeto()).AdicionarSeNaoVazio("g", 0.0);
  o.AdicionarSeNaoVazio("h", 2).AdicionarSeNaoVazio("i", "x").AdicionarSeNaoVazio("j", true);
  EXPECT_EQ(*Codificar(o), R"({"h":2,"i":"x","j":true})");
}

TEST(Jsongo, AnalisarErros) {
  // Every truncated input, the empty one included, gives Go's single end-of-input message.
  const std::pair<const char*, const char*> casos[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
  };
  for (const auto& [entrada, msg] : casos) {
    auto r = Analisar(entrada);
    ASSERT_FALSE(r.has_value()) << entrada;
    EXPECT_EQ(r.error().Mensagem(), msg) << entrada;
  }
  auto r = Analisar("{x}");
  ASSERT_FALSE(r.has_value());
  // Only the prefix is compared, since the rest comes from nlohmann's description.
  EXPECT_TRUE(r.error().Mensagem().starts_with("invalid character 'x'")) << r.error().Mensagem();
}

template <class T>
std::string ErroDe(const Resultado<T>& r) {
  // On success the marker never equals an expected message, so a missing error still fails the
  // table.
  return r.has_value() ? "(sem erro)" : r.error().Mensagem();
}

TEST(Jsongo, CamposTipados) {
  // u holds the largest uint64, which nlohmann stores as unsigned, and ruim is a list holding a
  // number.
  auto j = *Analisar(R"({"s":"t","n":-3,"u":18446744073709551615,"f":1.5,"b":true,
                        "nulo":null,"l":["a",null],"o":{"k":1},"ruim":[1]})");
  EXPECT_EQ(*Texto(j, "s"), "t");
  EXPECT_EQ(*Texto(j, "nulo"), "");
  EXPECT_EQ(*Texto(j, "falta"), "");
  EXPECT_EQ(*Inteiro(j, "n"), -3);
  EXPECT_EQ(*Inteiro(j, "falta"), 0);
  EXPECT_EQ(*Real(j, "f"), 1.5);
  // Real accepts an integer and converts it.
  EXPECT_EQ(*Real(j, "n"), -3.0);
  EXPECT_TRUE(*Booleano(j, "b"));
  EXPECT_FALSE(*Booleano(j, "nulo"));
  // Lista returns a pointer into j, so size() reads the parsed array itself.
  EXPECT_EQ((*Lista(j, "l"))->size(), 2u);
  EXPECT_EQ(*Lista(j, "falta"), nullptr);
  EXPECT_EQ((**Objeto(j, "o"))["k"], 1);
  // The null element becomes "".
  EXPECT_EQ(*ListaDeTextos(j, "l"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(ListaDeTextos(j, "falta")->empty());

  // Each row pairs the actual message with the expected one; the last row passes the array itself
  // as obj, so the error names a Go value of map type rather than a field.
  const std::pair<std::string, const char*> erros[] = {
      {ErroDe(Texto(j, "n")),
       "json: cannot unmarshal number into Go struct field n of type string"},
      {ErroDe(Inteiro(j, "f")),
       "json: cannot unmarshal number 1.5 into Go struct field f of type int64"},
      {ErroDe(Inteiro(j, "u")),
       "json: cannot unmarshal number 18446744073709551615 into Go struct field u of type int64"},
      {ErroDe(Inteiro(j, "s")),
       "json: cannot unmarshal string into Go struct field s of type int64"},
      {ErroDe(Booleano(j, "s")),
       "json: cannot unmarshal string into Go struct field s of type bool"},
      {ErroDe(Real(j, "b")),
       "json: cannot unmarshal bool into Go struct field b of type float64"},
      {ErroDe(Lista(j, "o")),
       "json: cannot unmarshal object into Go struct field o of type []interface {}"},
      {ErroDe(Objeto(j, "l")),
       "json: cannot unmarshal array into Go struct field l of type map[string]interface {}"},
      {ErroDe(ListaDeTextos(j, "ruim")),
       "json: cannot unmarshal number into Go struct field ruim of type string"},
      {ErroDe(Texto(j["l"], "x")),
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
  };
  for (const auto& [erro, msg] : erros) EXPECT_EQ(erro, msg);
  // A null document has every field at its zero value.
  EXPECT_EQ(*Texto(nlohmann::json(), "s"), "");
}

}  // namespace
}  // namespace zelva::jsongo
