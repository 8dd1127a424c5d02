// JSON forms of the board records, and Go's %v of a report row's loose values.
#include <string>

#include "plataforma/texto.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

// Turns the three board records into JSON objects with a fixed key order, reads report rows back
// from decoded JSON, and prints loose values the way Go's %v would. LinhasDeJson hands each array
// element to LinhaDeJson. LinhaDeJson fills fields through Solto and Texto, which leave a field
// empty when its key is missing or has the wrong type, so a badly typed key is never an error. The
// error texts copy Go's unmarshal messages. FormatarValor calls itself on each element of a list
// or object.
jsongo::Valor ParaJson(const Card& c) {
  auto o = jsongo::Valor::Objeto();
  o.AdicionarSeNaoVazio("id", c.ID)
      .Adicionar("projeto", c.Projeto)
      .Adicionar("numero", c.Numero)
      .Adicionar("titulo", c.Titulo)
      .Adicionar("coluna", c.Coluna)
      .Adicionar("origem_relatorio", c.OrigemRelatorio)
      .Adicionar("prova", c.Prova)
      .Adicionar("selo", c.Selo)
      .Adicionar("pendente", c.Pendente)
      .Adicionar("etiqueta", c.Etiqueta)
      .AdicionarSeNaoVazio("arquivos", c.Arquivos)
      .AdicionarSeNaoVazio("texto", c.Texto)
      .AdicionarSeNaoVazio("sessao", c.Sessao)
      .AdicionarSeNaoVazio("relatorio", c.Relatorio)
      .Adicionar("criado", c.Criado)
      .Adicionar("movido", c.Movido);
  return o;
}

// Unlike a Card, a report writes its id even when it is 0, and only criado_formatado can be left
// out.
jsongo::Valor ParaJson(const Relatorio& r) {
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("id", r.ID)
      .Adicionar("projeto", r.Projeto)
      .Adicionar("titulo", r.Titulo)
      .Adicionar("cli", r.CLI)
      .Adicionar("linhas_total", r.LinhasTotal)
      .Adicionar("linhas_feito", r.LinhasFeito)
      .Adicionar("linhas_pendente", r.LinhasPendente)
      .Adicionar("texto", r.Texto)
      .Adicionar("criado", r.Criado)
      .AdicionarSeNaoVazio("criado_formatado", r.CriadoFormatado);
  return o;
}

jsongo::Valor ParaJson(const LinhaRelatorio& l) {
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("num", l.Num)
      .Adicionar("tarefa", l.Tarefa)
      .Adicionar("feito", l.Feito)
      .Adicionar("testado", l.Testado)
      .Adicionar("prova", l.Prova)
      .Adicionar("pendente", l.Pendente)
      .Adicionar("resolve_card", l.ResolveCard);
  return o;
}

namespace {

// A number, a boolean or a text as a decoded JSON value; anything else stays empty.
jsongo::Valor Solto(const nlohmann::json& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end()) return {};
  if (it->is_boolean() || it->is_number() || it->is_string()) return jsongo::DeJson(*it);
  return {};
}

std::string Texto(const nlohmann::json& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

Resultado<LinhaRelatorio> LinhaDeJson(const nlohmann::json& j) {
  LinhaRelatorio l;
  // Null gives a row with every field empty instead of an error, as Go leaves a struct untouched
  // for a JSON null.
  if (j.is_null()) return l;
  if (!j.is_object()) return Falha("json: cannot unmarshal " + std::string(j.type_name()) +
                                   " into Go value of type quadro.LinhaRelatorio");
  l.Num = Solto(j, "num");
  l.Tarefa = Texto(j, "tarefa");
  l.Feito = Solto(j, "feito");
  l.Testado = Solto(j, "testado");
  l.Prova = Texto(j, "prova");
  l.Pendente = Texto(j, "pendente");
  // When ComoInteiro gives nothing, ResolveCard stays 0 and no error is raised.
  if (auto it = j.find("resolve_card"); it != j.end()) {
    if (auto n = jsongo::ComoInteiro(*it); n) l.ResolveCard = *n;
  }
  return l;
}

Resultado<std::vector<LinhaRelatorio>> LinhasDeJson(const nlohmann::json& j) {
  std::vector<LinhaRelatorio> r;
  if (j.is_null()) return r;
  if (!j.is_array()) return Falha("json: cannot unmarshal " + std::string(j.type_name()) +
                                  " into Go value of type []quadro.LinhaRelatorio");
  for (const auto& e : j) {
    auto l = LinhaDeJson(e);
    // The first bad element fails the whole array, and the rows already read are thrown away.
    if (!l) return Falha(l.error());
    r.push_back(std::move(*l));
  }
  return r;
}

std::string FormatarValor(const jsongo::Valor& v) {
  using T = jsongo::Valor::Tipo;
  switch (v.tipo()) {
    case T::Nulo:
      return "<nil>";
    case T::Booleano:
      return texto::Valor(v.booleano());
    case T::Inteiro:
      return std::to_string(v.inteiro());
    case T::Natural:
      return std::to_string(v.natural());
    case T::Real:
      return texto::Valor(v.real());
    case T::Texto:
      return v.texto();
    case T::Lista: {
      std::string r = "[";
      for (size_t i = 0; i < v.lista().size(); i++) {
        // Elements are joined by single spaces: a list of true and 2 prints as "[true 2]".
        if (i) r += ' ';
        r += FormatarValor(v.lista()[i]);
      }
      return r + "]";
    }
    case T::Objeto: {
      // Go prints a map with its keys sorted.
      auto copia = v;
      copia.OrdenarChaves();
      std::string r = "map[";
      bool primeiro = true;
      for (const auto& [k, x] : copia.membros()) {
        if (!primeiro) r += ' ';
        primeiro = false;
        r += k + ":" + FormatarValor(x);
      }
      return r + "]";
    }
  }
  // Only a tipo outside the cases above reaches this line, and it gives an empty string.
  return {};
}

}  // namespace zelva::quadro
