/*
 * Tracks, per session, repeated tool calls, repeated reads of one file range and repeated error
 * signatures, and flags each pattern once when its count reaches the limit. Every public method
 * takes the single mutex, reads the clock and goes through estado, which drops idle sessions
 * before returning the caller's state. An edit, a git commit or Progresso clears the counters but
 * keeps the breaker set, so a key tripped once is ignored for the rest of the session's life.
 * SemAvanco scans all sessions separately, alerting on ones that are active but have made no
 * progress.
 */
#include "cerebro/vigia.h"

#include <re2/re2.h>

#include <limits>

#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Marks a fresh session as having no alerted progress time, so its first no-progress alert is not
// suppressed.
constexpr int64_t kNunca = std::numeric_limits<int64_t>::min();

// The NUL separators keep fields apart: ("ab","c") and ("a","bc") give different keys. A call key
// always holds three NULs, a read key one and an error signature none, so all three can share one
// breaker set without colliding.
std::string chaveChamada(std::string_view tool, std::string_view comando, std::string_view caminho,
                         std::string_view faixa) {
  std::string k;
  k.reserve(tool.size() + comando.size() + caminho.size() + faixa.size() + 3);
  k.append(tool).push_back('\0');
  k.append(comando).push_back('\0');
  k.append(caminho).push_back('\0');
  k.append(faixa);
  return k;
}

// Exact, case-sensitive names, unlike the case-folded match in ehEdicaoOuProgresso.
bool ehLeitura(std::string_view tool) { return tool == "Read" || tool == "read_file" || tool == "read"; }

}  // namespace

jsongo::Valor ParaValor(const AchadoLoop& a) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("padrao", a.Padrao)
      .Adicionar("sessao", a.Sessao)
      .Adicionar("detalhe", a.Detalhe)
      .Adicionar("mensagem", a.Mensagem);
  return o;
}

std::string AssinaturaErro(std::string_view erro) {
  static const RE2 numeros("[0-9a-fA-F]{6,}|\\d+");
  static const RE2 brancos("\\s+");
  std::string t = texto::Minusculas(texto::AparaEspacos(erro));
  if (t.size() > 600) t.resize(600);
  RE2::GlobalReplace(&t, numeros, "#");
  RE2::GlobalReplace(&t, brancos, " ");
  return Sha256Hex(t).substr(0, 12);
}

bool ehEdicaoOuProgresso(std::string_view tool, std::string_view comando) {
  // The names are ASCII without "k", so an ASCII case fold gives what a full Unicode
  // lower-casing would (only the Kelvin sign lowers into ASCII), without a copy.
  auto igual = [&](std::string_view nome) {
    if (tool.size() != nome.size()) return false;
    for (size_t i = 0; i < nome.size(); ++i) {
      char c = tool[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != nome[i]) return false;
    }
    return true;
  };
  if (igual("edit") || igual("write") || igual("patch") || igual("multiedit")) return true;
  if (igual("bash") || igual("terminal")) {
    // Also matches "git -C dir commit"; \b keeps "git commitx" out.
    static const RE2 commit("\\bgit\\s+(?:-C\\s+\\S+\\s+)?commit\\b");
    return RE2::PartialMatch(comando, commit);
  }
  return false;
}

// A zero or negative limit takes the default instead of firing on every call.
VigiaLoops::VigiaLoops(LimitesLoops lim) : lim_(lim) {
  LimitesLoops p;
  if (lim_.Repete <= 0) lim_.Repete = p.Repete;
  if (lim_.Erro <= 0) lim_.Erro = p.Erro;
  if (lim_.Leitura <= 0) lim_.Leitura = p.Leitura;
  if (lim_.SemAvanco.count() <= 0) lim_.SemAvanco = p.SemAvanco;
  if (lim_.Ativo.count() <= 0) lim_.Ativo = p.Ativo;
}

int64_t VigiaLoops::agora() const { return agora_ ? agora_() : tempo::AgoraUnixNano(); }

void VigiaLoops::UsarRelogio(std::function<int64_t()> agora) {
  Trava l(mu_);
  agora_ = std::move(agora);
}

size_t VigiaLoops::Sessoes() {
  Trava l(mu_);
  return sessoes_.size();
}

// porVisto_ orders sessions by last-seen time, and e.pos points back into it, so the sweep pops
// from the front and a re-stamp moves one node.
VigiaLoops::Estado& VigiaLoops::estado(std::string_view sessao, int64_t t) {
  // Sessions quiet for longer than the memory keeps them go first; oldest first, so
  // the sweep stops at the first one still in use.
  while (!porVisto_.empty() && t - porVisto_.begin()->first > kTTLVigia.count()) {
    auto it = porVisto_.begin();
    sessoes_.erase(it->second);
    porVisto_.erase(it);
  }
  std::string chave(sessao);
  auto it = sessoes_.find(chave);
  if (it == sessoes_.end()) {
    it = sessoes_.emplace(chave, Estado{}).first;
    Estado& e = it->second;
    e.progresso = t;
    e.avisadoSem = kNunca;
    e.visto = t;
    // The new time is normally the latest, so the end hint is usually right; a wrong hint still
    // inserts in order.
    e.pos = porVisto_.emplace_hint(porVisto_.end(), t, std::move(chave));
    return e;
  }
  Estado& e = it->second;
  e.visto = t;
  // Extracting and reinserting the node re-keys it without copying the session string.
  auto no = porVisto_.extract(e.pos);
  no.key() = t;
  e.pos = porVisto_.insert(porVisto_.end(), std::move(no));
  return e;
}

void VigiaLoops::zerar(Estado& e) {
  e.chave.clear();
  e.repete = 0;
  e.erro.clear();
  e.nErro = 0;
  e.leituras.clear();
}

std::optional<AchadoLoop> VigiaLoops::ObservarChamada(std::string_view sessao, std::string_view tool,
                                                      std::string_view comando,
                                                      std::string_view caminho,
                                                      std::string_view faixa) {
  if (sessao.empty()) return std::nullopt;
  const bool progresso = ehEdicaoOuProgresso(tool, comando);
  std::string k = chaveChamada(tool, comando, caminho, faixa);
  Trava l(mu_);
  int64_t t = agora();
  Estado& e = estado(sessao, t);
  e.ultimoEvento = t;
  if (progresso) {
    e.progresso = t;
    zerar(e);
    return std::nullopt;
  }
  // Breaker keys are never removed by zerar; only the idle sweep clears them along with the whole
  // session.
  if (e.disjuntores.contains(k)) return std::nullopt;
  // With Repete 3: calls one and two only count; the third returns "repeticao"; the fourth trips
  // the breaker at the end; later ones return here.
  if (k == e.chave) {
    ++e.repete;
  } else {
    e.chave = std::move(k);
    e.repete = 1;
  }
  if (e.repete < lim_.Repete) {
    // Below the repeat limit, reads count by path and range alone, whatever the command. With
    // Leitura 4, the fourth read returns the finding and the fifth trips the breaker.
    if (!ehLeitura(tool) || caminho.empty()) return std::nullopt;
    std::string rk;
    rk.reserve(caminho.size() + 1 + faixa.size());
    rk.append(caminho).push_back('\0');
    rk.append(faixa);
    if (e.disjuntores.contains(rk)) return std::nullopt;
    int n = ++e.leituras[rk];
    if (n == lim_.Leitura) {
      std::string c(caminho), d = std::to_string(n);
      return AchadoLoop{"leitura_repetida", std::string(sessao),
                        "mesmo trecho de " + c + " lido " + d + " vezes sem edicao",
                        "[ZELVA VIGIA LOOPS] Bloqueio: o trecho de " + c + " foi lido " + d +
                            " vezes sem edição no meio. Sugestão: prossiga para a edição ou "
                            "consulte o resumo já armazenado."};
    }
    if (n > lim_.Leitura) {
      e.leituras.erase(rk);
      e.disjuntores.insert(std::move(rk));
    }
    return std::nullopt;
  }
  if (e.repete == lim_.Repete) {
    std::string tl(tool), d = std::to_string(e.repete);
    return AchadoLoop{"repeticao", std::string(sessao), "mesma tool " + tl + " repetida " + d + " vezes",
                      "[ZELVA VIGIA LOOPS] Bloqueio: a mesma chamada de " + tl + " foi repetida " + d +
                          " vezes seguidas. Sugestão: verifique os parâmetros, tente outra ferramenta "
                          "ou leia o arquivo original."};
  }
  e.disjuntores.insert(e.chave);
  e.chave.clear();
  e.repete = 0;
  return std::nullopt;
}

std::optional<AchadoLoop> VigiaLoops::ObservarFalha(std::string_view sessao, std::string_view item,
                                                    std::string_view erro) {
  if (sessao.empty() || erro.empty()) return std::nullopt;
  std::string sig = AssinaturaErro(erro);
  Trava l(mu_);
  int64_t t = agora();
  Estado& e = estado(sessao, t);
  e.ultimoEvento = t;
  e.ultimoErroMsg = std::string(erro);
  // ultimoErroMsg is updated above even for a broken signature.
  if (e.disjuntores.contains(sig)) return std::nullopt;
  if (sig == e.erro) {
    ++e.nErro;
  } else {
    e.erro = sig;
    e.nErro = 1;
  }
  // Same count, report-once, trip-on-next scheme as for calls.
  if (e.nErro < lim_.Erro) return std::nullopt;
  if (e.nErro == lim_.Erro) {
    std::string it(item), d = std::to_string(e.nErro);
    return AchadoLoop{"erro_repetido", std::string(sessao),
                      "mesmo erro " + sig + " repetido " + d + " vezes em " + it,
                      "[ZELVA VIGIA LOOPS] Bloqueio: o mesmo erro (hash " + sig + ") ocorreu " + d +
                          " vezes seguidas em " + it +
                          ". Sugestão: pare para analisar a causa raiz em vez de repetir a mesma ação."};
  }
  e.disjuntores.insert(sig);
  e.erro.clear();
  e.nErro = 0;
  return std::nullopt;
}

void VigiaLoops::Progresso(std::string_view sessao) {
  if (sessao.empty()) return;
  Trava l(mu_);
  int64_t t = agora();
  Estado& e = estado(sessao, t);
  e.progresso = t;
  zerar(e);
}

std::vector<AchadoLoop> VigiaLoops::SemAvanco() {
  std::vector<AchadoLoop> r;
  Trava l(mu_);
  int64_t t = agora();
  for (auto& [k, e] : sessoes_) {
    // ultimoEvento stays 0 for a session touched only by Progresso, so such a session never
    // alerts. Active means an event within lim_.Ativo.
    if (e.ultimoEvento == 0 || t - e.ultimoEvento > lim_.Ativo.count()) continue;
    // One alert per progress time; new progress changes e.progresso and re-arms it.
    if (t - e.progresso < lim_.SemAvanco.count() || e.avisadoSem == e.progresso) continue;
    e.avisadoSem = e.progresso;
    // Whole minutes rounded down, so 10.9 minutes shows as "10". This scan does not go through
    // estado, so it sweeps nothing.
    std::string min = std::to_string((t - e.progresso) / std::chrono::nanoseconds(std::chrono::minutes(1)).count());
    r.push_back({"sem_avanco", k, min + " min sem avanco",
                 "[ZELVA VIGIA LOOPS] Alerta: " + min + " minutos sem edição, commit nem progresso nesta sessão."});
  }
  return r;
}

std::string VigiaLoops::UltimoErroSessao(std::string_view sessao) {
  if (sessao.empty()) return {};
  Trava l(mu_);
  auto it = sessoes_.find(std::string(sessao));
  return it == sessoes_.end() ? std::string() : it->second.ultimoErroMsg;
}

// A function-local static is initialized once even under concurrent first calls; every caller
// shares one watcher.
std::shared_ptr<VigiaLoops> ObterVigiaLoopsGlobal() {
  static const std::shared_ptr<VigiaLoops> global = std::make_shared<VigiaLoops>();
  return global;
}

}  // namespace zelva::cerebro
