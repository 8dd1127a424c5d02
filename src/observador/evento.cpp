/*
 * Converts observer events between the Evento record and its JSON form, and classifies event types
 * and states. EventoParaValor builds the object one field at a time, in declaration order, and
 * CodificarEvento serializes it. DecodificarEvento parses the text, then EventoDeJson reads every
 * known key through jsongo's typed readers, so a value of the wrong JSON type becomes an error.
 * TipoValido and EstadoFalhou are standalone checks on plain text.
 */
#include "observador/evento.h"

#include <array>

#include <nlohmann/json.hpp>

#include "plataforma/texto.h"

namespace zelva::observador {

bool TipoValido(std::string_view tipo) {
  // A linear scan with exact byte comparison, so "Leitura" or " leitura" is rejected.
  static constexpr std::array<std::string_view, 7> kTipos = {kRelato, kLeitura, kEdicao, kComando,
                                                             kTool,   kAfirmacao, kBusca};
  for (auto t : kTipos) {
    if (t == tipo) return true;
  }
  return false;
}

bool EstadoFalhou(std::string_view estado) {
  // Trimming before lower-casing lets " PRE " match "pre". The "err" prefix also accepts "erro"
  // and "ERRO: x", but "pre-x" fails because "pre" must match exactly.
  std::string e = texto::Minusculas(texto::AparaEspacos(estado));
  return e == "pre" || e == "error" || e == "failed" || e.starts_with("err");
}

jsongo::Valor EventoParaValor(const Evento& ev) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  // The chain order is the key order of the output. "tipo" goes through Adicionar rather than the
  // skipping variant, so an empty Evento still encodes as {"tipo":""}.
  o.AdicionarSeNaoVazio("id", ev.ID)
      .AdicionarSeNaoVazio("projeto", ev.Projeto)
      .AdicionarSeNaoVazio("cli", ev.CLI)
      .AdicionarSeNaoVazio("sessao", ev.Sessao)
      .AdicionarSeNaoVazio("agente", ev.Agente)
      .Adicionar("tipo", ev.Tipo)
      .AdicionarSeNaoVazio("item", ev.Item)
      .AdicionarSeNaoVazio("estado", ev.Estado)
      .AdicionarSeNaoVazio("decisao", ev.Decisao)
      .AdicionarSeNaoVazio("prova", ev.Prova)
      .AdicionarSeNaoVazio("arquivo", ev.Arquivo)
      .AdicionarSeNaoVazio("linhas", ev.Linhas)
      .AdicionarSeNaoVazio("bytes", ev.Bytes)
      .AdicionarSeNaoVazio("hash", ev.Hash)
      .AdicionarSeNaoVazio("comando", ev.Comando)
      .AdicionarSeNaoVazio("codigo_saida", ev.CodigoSaida)
      .AdicionarSeNaoVazio("tokens", ev.Tokens)
      .AdicionarSeNaoVazio("relido", ev.Relido)
      .AdicionarSeNaoVazio("faixa_linhas", ev.FaixaLinhas)
      .AdicionarSeNaoVazio("duracao_ms", ev.DuracaoMS)
      .AdicionarSeNaoVazio("turno", ev.Turno)
      .AdicionarSeNaoVazio("cwd", ev.Cwd)
      .AdicionarSeNaoVazio("ts", ev.TS);
  return o;
}

std::string CodificarEvento(const Evento& ev) {
  // Only texts and integers: the encoder cannot fail here (no NaN).
  auto s = jsongo::Codificar(EventoParaValor(ev));
  return s ? *s : std::string();
}

Resultado<Evento> EventoDeJson(const nlohmann::json& j) {
  Evento ev;
  // A JSON null is not an error: it gives the default event with every field empty or 0.
  if (j.is_null()) return ev;
  // An array, text or number as the whole body: the decoder's own wording.
  if (!j.is_object()) return Falha(jsongo::Texto(j, "tipo").error());
  // Member pointers let one loop per value type fill every field. A field added to Evento must be
  // listed in these tables as well as in EventoParaValor.
  struct CampoTexto {
    std::string_view chave;
    std::string Evento::*campo;
  };
  struct CampoInteiro {
    std::string_view chave;
    int64_t Evento::*campo;
  };
  static constexpr CampoTexto kTextos[] = {
      {"projeto", &Evento::Projeto}, {"cli", &Evento::CLI},       {"sessao", &Evento::Sessao},
      {"agente", &Evento::Agente},   {"tipo", &Evento::Tipo},     {"item", &Evento::Item},
      {"estado", &Evento::Estado},   {"decisao", &Evento::Decisao}, {"prova", &Evento::Prova},
      {"arquivo", &Evento::Arquivo}, {"hash", &Evento::Hash},     {"comando", &Evento::Comando},
      {"faixa_linhas", &Evento::FaixaLinhas}, {"turno", &Evento::Turno}, {"cwd", &Evento::Cwd},
  };
  static constexpr CampoInteiro kInteiros[] = {
      {"id", &Evento::ID},         {"linhas", &Evento::Linhas},
      {"bytes", &Evento::Bytes},   {"codigo_saida", &Evento::CodigoSaida},
      {"tokens", &Evento::Tokens}, {"relido", &Evento::Relido},
      {"duracao_ms", &Evento::DuracaoMS}, {"ts", &Evento::TS},
  };
  // Text keys are read before integer keys, and the first failure returns. For example,
  // {"arquivo":12,"linhas":"3"} reports arquivo, not linhas.
  for (const auto& c : kTextos) {
    auto v = jsongo::Texto(j, c.chave);
    if (!v) return Falha(v.error());
    ev.*c.campo = std::move(*v);
  }
  for (const auto& c : kInteiros) {
    // Inteiro's failures, such as 1.5, 1e300 or a value above the int64 range, return at once with
    // that key's message.
    auto v = jsongo::Inteiro(j, c.chave);
    if (!v) return Falha(v.error());
    ev.*c.campo = *v;
  }
  return ev;
}

Resultado<Evento> DecodificarEvento(std::string_view texto) {
  // Parse errors, such as truncated input, come back unchanged without reaching EventoDeJson.
  auto j = jsongo::Analisar(texto);
  if (!j) return Falha(j.error());
  return EventoDeJson(*j);
}

}  // namespace zelva::observador
