// The re-read barrier, the already-read query and the observer-event intake.

#include "cerebro/cerebro.h"
#include "cerebro/guarda_grande.h"
#include "cerebro/leitura_comando.h"
#include "cerebro/leitura_mensagem.h"
#include "observador/evento.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// A re-read within this many tool calls of the remembered one counts as recent.
constexpr int64_t kDistanciaRecente = 8;

// Commands are stored cut to this many characters: a longer one may name another file.
constexpr int64_t kMaxComando = 200;

// What the first phase of a check copies out of the memory, so that the file is read
// and hashed without holding the lock.
struct Alvo {
  std::string caminho, faixa, chave;
  Pagina pagina;
};

// The range read again hashes as the page (an unreadable file, or one holding more
// bytes than the page, does not).
bool igualNoDisco(const Alvo& a) {
  auto [offset, limite] = AnalisarFaixaOffsetLimit(a.faixa);
  auto h = detalhe::hashJanela(a.caminho, offset, limite, a.pagina.Bytes,
                               std::chrono::steady_clock::now() + kPrazoLeituraArquivo);
  return h && *h && (*h)->first == a.pagina.Hash;
}

}  // namespace

VeredictoBloqueio RAM::AvaliarBloqueio(std::string_view sessao, std::string_view caminho,
                                       std::string_view faixa, int64_t chamada) {
  if (sessao.empty() || caminho.empty()) return {};
  Alvo a;
  a.caminho = resolverCaminho(caminho);
  a.faixa = NormalizarFaixa(faixa);
  a.chave = ChavePagina(a.caminho, a.faixa);
  {
    Trava l(mu);
    expirarInativasBloqueado();
    Interacao* s = buscarBloqueado(sessao);
    if (!s || s->Disjuntores.contains(a.caminho)) return {};
    auto it = s->Paginas.find(a.chave);
    if (it == s->Paginas.end()) {
      if (!s->UltimaLeituraBloqueada.empty() && s->UltimaLeituraBloqueada != a.caminho) s->LimparRecusa();
      return {};
    }
    a.pagina = it->second;
  }
  // The disk is read outside the lock: one check of a large range must not stall every
  // other session's hooks.
  const bool igual = igualNoDisco(a);
  if (ganchoEntreFasesParaTeste) ganchoEntreFasesParaTeste();

  Trava l(mu);
  Interacao* s = buscarBloqueado(sessao);
  if (!s || s->Disjuntores.contains(a.caminho)) return {};
  auto it = s->Paginas.find(a.chave);
  // Replaced or dropped while the file was read: let the read through, change nothing.
  if (it == s->Paginas.end() || it->second.serial != a.pagina.serial) return {};
  if (!igual) {
    removerPaginaBloqueado(*s, a.chave);
    s->LimparRecusa();
    tocarBloqueado(*s);
    return {};
  }
  tocarBloqueado(*s);
  Pagina& p = it->second;
  int64_t atual = chamada > 0 ? chamada : s->Chamadas;
  if (atual <= 0) atual = p.Chamada;
  if (atual - p.Chamada > kDistanciaRecente) {
    p.Chamada = atual;
    s->LimparRecusa();
    return {false, false, p};
  }
  if (!s->UltimaLeituraBloqueada.empty() && s->UltimaLeituraBloqueada != a.caminho) s->LimparRecusa();
  if (s->UltimaLeituraBloqueada == a.caminho) {
    s->Disjuntores.insert(a.caminho);
    s->LimparRecusa();
    return {false, true, p};
  }
  s->UltimaLeituraBloqueada = a.caminho;
  s->TentativasSeguidas = 1;
  return {true, false, p};
}

ResultadoConsulta RAM::Consultar(std::string_view sessao, std::string_view caminho, std::string_view faixa) {
  if (sessao.empty() || caminho.empty()) return {};
  Alvo a;
  a.caminho = resolverCaminho(caminho);
  a.faixa = NormalizarFaixa(faixa);
  a.chave = ChavePagina(a.caminho, a.faixa);
  {
    Trava l(mu);
    expirarInativasBloqueado();
    Interacao* s = buscarBloqueado(sessao);
    if (!s) return {};
    auto it = s->Paginas.find(a.chave);
    if (it == s->Paginas.end()) return {};
    a.pagina = it->second;
  }
  const bool igual = igualNoDisco(a);
  if (ganchoEntreFasesParaTeste) ganchoEntreFasesParaTeste();

  Trava l(mu);
  Interacao* s = buscarBloqueado(sessao);
  if (!s) return {};
  auto it = s->Paginas.find(a.chave);
  // Gone or replaced meanwhile: what was compared is no longer remembered.
  if (it == s->Paginas.end() || it->second.serial != a.pagina.serial) return {};
  const Pagina& p = it->second;
  ResultadoConsulta r;
  r.JaLido = true;
  r.Chamada = p.Chamada;
  r.Esqueleto = p.Esqueleto();
  if (!igual) {
    removerPaginaBloqueado(*s, a.chave);
    tocarBloqueado(*s);
    return r;
  }
  r.Igual = true;
  r.Linhas = p.Linhas;
  r.Bytes = p.Bytes;
  r.Faixa = p.Faixa;
  tocarBloqueado(*s);
  return r;
}

// ---- on the store ----

std::pair<bool, std::string> Store::AvaliarPreHook(const Contexto& ctx, std::string_view sessao,
                                                   std::string_view caminho, std::string_view faixa,
                                                   int64_t chamada) {
  if (!RelidoAtivo(ctx)) return {false, ""};
  auto v = RAM()->AvaliarBloqueio(sessao, caminho, faixa, chamada);
  if (v.disparou) {
    (void)RegistrarDisjuntor(ctx, sessao, caminho, faixa);
    return {false, ""};
  }
  if (v.recusar && v.pagina) {
    (void)RegistrarBloqueio(ctx, sessao, caminho, faixa, v.pagina->Bytes);
    return {true, FormatarMensagemBloqueio(caminho, faixa, v.pagina->Chamada, v.pagina->Linhas,
                                           v.pagina->Esqueleto())};
  }
  if (v.pagina) return {false, ""};
  // No page (never read, changed on disk, no session, or the file's breaker already
  // tripped): the first big read guard decides.
  return avaliarPrimeiraLeituraGrande(*this, ctx, sessao, caminho, faixa);
}

ResultadoConsulta Store::Consultar(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                                   std::string_view faixa) {
  if (!RAMAtiva(ctx)) return {};
  return RAM()->Consultar(sessao, caminho, faixa);
}

void Store::FimInteracao(std::string_view sessao) { RAM()->FimInteracao(sessao); }

cerebro::EstadoRAM Store::EstadoRAM() { return RAM()->Estado(); }

namespace {

std::string resolverDoEvento(std::string_view p, std::string_view cwd) {
  if (!p.starts_with("/") && !cwd.empty()) return caminho::Juntar(cwd, p);
  return caminho::Limpar(p);
}

bool contaComoChamada(std::string_view tipo) {
  return tipo == "leitura" || tipo == "edicao" || tipo == "comando" || tipo == "tool" || tipo == "busca";
}

}  // namespace

void Store::ProcessarEventoObservador(const Contexto& ctx, const observador::Evento& ev) {
  if (ev.Sessao.empty() || !RAMAtiva(ctx)) return;
  if (observador::EstadoFalhou(ev.Estado)) return;
  auto ram = RAM();
  const std::string tipo = texto::Minusculas(texto::AparaEspacos(ev.Tipo));
  int64_t chamada = 0;
  if (contaComoChamada(tipo)) chamada = ram->IncrementarChamada(ev.Sessao);

  if (tipo == "leitura" && !ev.Arquivo.empty()) {
    (void)ram->RegistrarLeituraArquivo(ctx, ev.Sessao, resolverDoEvento(ev.Arquivo, ev.Cwd), ev.FaixaLinhas,
                                       chamada);
  } else if (tipo == "comando" && !ev.Comando.empty() && ev.CodigoSaida == 0) {
    // The observer stores commands cut to 200 characters: one that long may have lost
    // the end of its path and would name another file.
    if (texto::ContarRunas(ev.Comando) < kMaxComando) {
      auto l = AnalisarComandoLeituraPura(ev.Comando, ev.Cwd,
                                          std::chrono::steady_clock::now() + kPrazoLeituraArquivo);
      if (l.Reconhecida && !l.Caminho.empty()) {
        (void)ram->RegistrarLeituraArquivo(ctx, ev.Sessao, resolverDoEvento(l.Caminho, ev.Cwd), l.Faixa,
                                           chamada);
      }
    }
  } else if (tipo == "edicao" && !ev.Arquivo.empty()) {
    std::string p = resolverDoEvento(ev.Arquivo, ev.Cwd);
    ram->ApagarPaginasArquivo(ev.Sessao, p);
    ram->RegistrarEdicaoArquivo(ev.Sessao, p);
  }

  auto vigia = Vigia();
  if (!vigia) return;
  if (tipo == "edicao") {
    vigia->Progresso(ev.Sessao);
  } else if (tipo == "comando" && ev.CodigoSaida == 0 && ehEdicaoOuProgresso(ev.Item, ev.Comando)) {
    vigia->Progresso(ev.Sessao);
  }
  if (ev.CodigoSaida != 0 && !ev.Prova.empty()) (void)vigia->ObservarFalha(ev.Sessao, ev.Item, ev.Prova);
}

}  // namespace zelva::cerebro
