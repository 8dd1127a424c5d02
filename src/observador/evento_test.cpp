/*
 * Pins the exact event JSON: key order, omission of empty fields and the escaping of < and >. Also
 * checks a full round trip, the exact message of each strict-decoding failure, and which type and
 * state strings are accepted.
 */
#include "observador/evento.h"

#include <string>

#include <gtest/gtest.h>

namespace zelva::observador {
namespace {

TEST(Evento, JsonNaOrdemDosCamposSemOsVazios) {
  Evento ev;
  ev.Tipo = "leitura";
  EXPECT_EQ(CodificarEvento(ev), R"({"tipo":"leitura"})");
  // Even a fully empty event keeps "tipo", as an empty string.
  EXPECT_EQ(CodificarEvento(Evento{}), R"({"tipo":""})");

  // Every field is non-zero or non-empty so that none is dropped. CodigoSaida of -1 shows that a
  // negative integer counts as present.
  Evento todo{.ID = 9, .Projeto = "p", .CLI = "claude", .Sessao = "s1", .Agente = "a",
              .Tipo = "comando", .Item = "Bash", .Estado = "ok", .Decisao = "d", .Prova = "<x>",
              .Arquivo = "/p/a.go", .Linhas = 3, .Bytes = 40, .Hash = "ab", .Comando = "go test",
              .CodigoSaida = -1, .Tokens = 10, .Relido = 1, .FaixaLinhas = "1-3", .DuracaoMS = 12,
              .Turno = "t2", .Cwd = "/p", .TS = 1700000000};
  EXPECT_EQ(CodificarEvento(todo),
            R"({"id":9,"projeto":"p","cli":"claude","sessao":"s1","agente":"a","tipo":"comando",)"
            R"("item":"Bash","estado":"ok","decisao":"d","prova":"\u003cx\u003e","arquivo":"/p/a.go",)"
            R"("linhas":3,"bytes":40,"hash":"ab","comando":"go test","codigo_saida":-1,"tokens":10,)"
            R"("relido":1,"faixa_linhas":"1-3","duracao_ms":12,"turno":"t2","cwd":"/p","ts":1700000000})");
  auto volta = DecodificarEvento(CodificarEvento(todo));
  ASSERT_TRUE(volta.has_value()) << volta.error().Mensagem();
  EXPECT_EQ(*volta, todo);
}

TEST(Evento, DecodificacaoEstrita) {
  // Each case is a JSON text and either the empty string, meaning it must decode, or the exact
  // error message expected.
  struct Caso {
    const char* json;
    const char* erro;  // "" when it decodes
  } casos[] = {
      {R"({"tipo":"leitura","arquivo":"/a","desconhecida":[1,2]})", ""},
      {R"({"tipo":null,"linhas":null})", ""},
      {"null", ""},
      {R"({"tipo":"leitura","linhas":"3"})",
       R"(json: cannot unmarshal string into Go struct field linhas of type int64)"},
      {R"({"tipo":"leitura","arquivo":12})",
       R"(json: cannot unmarshal number into Go struct field arquivo of type string)"},
      {R"({"tipo":"leitura","linhas":1.5})",
       R"(json: cannot unmarshal number 1.5 into Go struct field linhas of type int64)"},
      {R"({"tipo":"leitura","ts":1e300})",
       R"(json: cannot unmarshal number 1e+300 into Go struct field ts of type int64)"},
      {R"({"tipo":true})", R"(json: cannot unmarshal bool into Go struct field tipo of type string)"},
      {R"({"tipo":"x","bytes":18446744073709551615})",
       R"(json: cannot unmarshal number 18446744073709551615 into Go struct field bytes of type int64)"},
      {R"([{"tipo":"leitura"}])",
       R"(json: cannot unmarshal array into Go value of type map[string]interface {})"},
      {R"("leitura")", R"(json: cannot unmarshal string into Go value of type map[string]interface {})"},
      {R"({"tipo":"leitura")", "unexpected end of JSON input"},
  };
  // The cases cover ignored unknown keys, nulls reading as empty, a top-level null, and wrong
  // value types. They also cover a fraction, a float too large for int64, the uint64 maximum,
  // non-object bodies and truncated input.
  for (const auto& c : casos) {
    auto ev = DecodificarEvento(c.json);
    if (std::string(c.erro).empty()) {
      EXPECT_TRUE(ev.has_value()) << c.json << ": " << ev.error().Mensagem();
    } else {
      ASSERT_FALSE(ev.has_value()) << c.json;
      EXPECT_EQ(ev.error().Mensagem(), c.erro) << c.json;
    }
  }
  // Negative integers are accepted, and keys after an integer key still decode.
  auto neg = DecodificarEvento(R"({"tipo":"leitura","linhas":-4,"sessao":"s"})");
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(neg->Linhas, -4);
  EXPECT_EQ(neg->Sessao, "s");
}

TEST(Evento, TiposEEstadosFalhos) {
  for (auto t : {"relato", "leitura", "edicao", "comando", "tool", "afirmacao", "busca"}) {
    EXPECT_TRUE(TipoValido(t)) << t;
  }
  // Types are matched exactly: case, surrounding spaces and English names all fail.
  for (auto t : {"", "Leitura", " leitura", "LEITURA", "read"}) EXPECT_FALSE(TipoValido(t)) << t;
  // States are trimmed and case-folded first. "erro" and "ERRO: x" pass through the "err" prefix.
  for (auto e : {"pre", " PRE ", "error", "Failed", "erro", "err", "ERRO: x"}) {
    EXPECT_TRUE(EstadoFalhou(e)) << e;
  }
  // "falhou" has none of the accepted forms, and "pre-x" fails because "pre" must match exactly.
  for (auto e : {"", "ok", "post", "feito", "falhou", "pre-x"}) EXPECT_FALSE(EstadoFalhou(e)) << e;
}

}  // namespace
}  // namespace zelva::observador
