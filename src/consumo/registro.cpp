// The usage record and batch as JSON: the usage route's body and what `coletar` posts.
#include "consumo/consumo.h"

namespace zelva::consumo {

// Fields go out in a fixed order. The test's encoded request shows an empty cli and agente_id left
// out, while zero cache counters are kept.
jsongo::Valor ParaJson(const Registro& r) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.AdicionarSeNaoVazio("cli", r.CLI)
      .Adicionar("msg_id", r.MsgID)
      .Adicionar("modelo", r.Modelo)
      .Adicionar("entrada", static_cast<long long>(r.Entrada))
      .Adicionar("saida", static_cast<long long>(r.Saida))
      .Adicionar("cache_leitura", static_cast<long long>(r.CacheLeitura))
      .Adicionar("cache_escrita", static_cast<long long>(r.CacheEscrita))
      .Adicionar("ts", static_cast<long long>(r.TS))
      .AdicionarSeNaoVazio("primeiro_ts", static_cast<long long>(r.PrimeiroTS))
      .AdicionarSeNaoVazio("agente_id", r.AgenteID)
      .AdicionarSeNaoVazio("origem", r.Origem);
  return o;
}

// Accepts an object or null and refuses any other JSON value. Every field goes through
// jsongo::Texto or jsongo::Inteiro, so a field of the wrong type, such as "entrada":"3", fails the
// record.
Resultado<Registro> RegistroDeJson(const nlohmann::json& j) {
  if (!j.is_object() && !j.is_null()) return Falha("json: cannot unmarshal into Registro");
  Registro r;
  auto texto = [&](std::string_view k, std::string& dest) -> Status {
    auto v = jsongo::Texto(j, k);
    if (!v) return Falha(v.error());
    dest = std::move(*v);
    return {};
  };
  auto inteiro = [&](std::string_view k, int64_t& dest) -> Status {
    auto v = jsongo::Inteiro(j, k);
    if (!v) return Falha(v.error());
    dest = *v;
    return {};
  };
  // The braced list calls all eleven readers, left to right, before the loop looks at any status.
  // The error returned is therefore the first failing field in this order.
  for (auto s : {texto("cli", r.CLI), texto("msg_id", r.MsgID), texto("modelo", r.Modelo),
                 inteiro("entrada", r.Entrada), inteiro("saida", r.Saida), inteiro("cache_leitura", r.CacheLeitura),
                 inteiro("cache_escrita", r.CacheEscrita), inteiro("ts", r.TS), inteiro("primeiro_ts", r.PrimeiroTS),
                 texto("agente_id", r.AgenteID), texto("origem", r.Origem)})
    if (!s) return Falha(s.error());
  return r;
}

// Each record is encoded with the ParaJson above, and the object carries sessao before uso.
jsongo::Valor ParaJson(const PedidoHook& p) {
  jsongo::Valor uso = jsongo::Valor::Lista();
  for (const auto& r : p.Uso) uso.Acrescentar(ParaJson(r));
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("sessao", p.Sessao).Adicionar("uso", std::move(uso));
  return o;
}

// The session is read first. An absent "uso" leaves Uso empty, a non-array is refused, and one bad
// record fails the whole request.
Resultado<PedidoHook> PedidoHookDeJson(const nlohmann::json& j) {
  PedidoHook p;
  auto s = jsongo::Texto(j, "sessao");
  if (!s) return Falha(s.error());
  p.Sessao = std::move(*s);
  auto uso = jsongo::Lista(j, "uso");
  if (!uso) return Falha(uso.error());
  if (*uso) {
    if (!(*uso)->is_array()) return Falha("json: cannot unmarshal object into field \"uso\" of type []Registro");
    for (const auto& x : **uso) {
      auto r = RegistroDeJson(x);
      if (!r) return Falha(r.error());
      p.Uso.push_back(std::move(*r));
    }
  }
  return p;
}

}  // namespace zelva::consumo
