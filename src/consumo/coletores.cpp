// The collectors: walk the agents' folders, read each file (whole, or from its bookmark
// on), store one batch per file; and the periodic tasks that run them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <unordered_map>

#include "consumo/interno.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::consumo {

namespace {

using interno::EstadoClaude;
using interno::EstadoCodex;
using interno::LeituraChamadas;
using interno::LeituraClaude;
using interno::LeituraCodex;

constexpr std::string_view kAntes = "antes_da_medicao";
// What must still be there for a read to go on from a bookmark: the file's first bytes
// and the bytes just before the bookmark (the last lines read). An agent only appends;
// a rewrite shows up there, or in the size or the inode.
constexpr int64_t kJanelaHash = 4096;

// What a collector knows of one file after its last stored read.
struct Marcador {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t tamanho = 0;  // bytes read (the file's size then)
  int64_t mtime = 0;
  int64_t offset = 0;   // after the last complete line
  uint64_t hash = 0;    // of the bytes just before offset
  bool falhou = false;  // the reader refused the file: read it anew when it changes
  EstadoClaude claude;
  EstadoCodex codex;
  std::map<std::string, interno::Chamada> chamadas;
};

uint64_t Fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool Ler(int fd, int64_t de, int64_t n, std::string& b) {
  b.resize(static_cast<size_t>(n));
  int64_t lidos = 0;
  while (lidos < n) {
    ssize_t r = ::pread(fd, b.data() + lidos, static_cast<size_t>(n - lidos), de + lidos);
    if (r <= 0) return false;
    lidos += r;
  }
  return true;
}

uint64_t HashAntes(int fd, int64_t offset) {
  std::string ini, fim;
  const int64_t n = std::min(offset, kJanelaHash);
  if (!Ler(fd, 0, n, ini) || !Ler(fd, offset - n, n, fim)) return ~uint64_t{0};
  return Fnv(ini) * 31 + Fnv(fim);
}

int64_t Mtime(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

struct Marcadores::Impl {
  std::unordered_map<std::string, Marcador> porArquivo;
};

Marcadores::Marcadores() : p_(std::make_unique<Impl>()) {}
Marcadores::~Marcadores() = default;
size_t Marcadores::Tamanho() const { return p_->porArquivo.size(); }

namespace {

// How a file is read: which readers see its lines.
enum class Tipo { Principal, Subagente, Codex };

struct Leitura {
  Tipo tipo;
  LeituraClaude claude;
  LeituraCodex codex;
  LeituraChamadas chamadas;

  void Linha(std::string_view l) {
    if (tipo == Tipo::Codex) {
      codex.Linha(l);
      return;
    }
    claude.Linha(l);
    if (tipo == Tipo::Principal) chamadas.Linha(l);
  }
  // An unterminated last line is read (it may be whole: a file without a final newline),
  // but the carried state stays as it was before it: the next read starts at that line
  // again and merging makes the second sight harmless.
  void Cauda(std::string_view l) {
    EstadoClaude c = claude.estado;
    EstadoCodex x = codex.estado;
    Linha(l);
    claude.estado = std::move(c);
    codex.estado = std::move(x);
  }
  const std::optional<Erro>& erro() const { return tipo == Tipo::Codex ? codex.erro : claude.erro; }
  std::vector<Registro>& registros() { return tipo == Tipo::Codex ? codex.registros : claude.registros; }
};

// Reads what is new in one file. nullopt: nothing to do (unchanged, or not readable).
struct Lido {
  Leitura leitura;
  Marcador novo;
};

std::optional<Lido> LerArquivo(const Contexto& ctx, const std::string& cam, Tipo tipo, const Marcador* velho,
                               int64_t agora, bool& mudou) {
  mudou = false;
  if (velho) {
    struct stat ls {};
    if (::lstat(cam.c_str(), &ls) == 0 && S_ISREG(ls.st_mode) && ls.st_dev == velho->dev && ls.st_ino == velho->ino &&
        ls.st_size == velho->tamanho && Mtime(ls) == velho->mtime)
      return std::nullopt;  // unchanged: one stat
  }
  auto fd = interno::AbrirRegular(cam);
  if (!fd) return std::nullopt;
  caminho::Descritor guarda(*fd);
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return std::nullopt;
  mudou = true;

  Lido r{Leitura{tipo, {}, {}, {}}, Marcador{}};
  int64_t inicio = 0;
  if (velho && !velho->falhou && velho->dev == st.st_dev && velho->ino == st.st_ino && st.st_size >= velho->offset &&
      HashAntes(*fd, velho->offset) == velho->hash) {
    inicio = velho->offset;
    r.leitura.claude.estado = velho->claude;
    r.leitura.codex.estado = velho->codex;
    r.leitura.chamadas.chamadas = velho->chamadas;
  }
  r.leitura.chamadas.agora = agora;
  if (inicio > 0 && ::lseek(*fd, inicio, SEEK_SET) != inicio) return std::nullopt;
  const int f = *fd;
  auto fim =
      interno::Linhas([f](char* p, size_t n) -> int64_t { return ::read(f, p, n); }, &ctx,
                      [&](std::string_view l) { r.leitura.Linha(l); }, [&](std::string_view l) { r.leitura.Cauda(l); });
  if (!fim) return std::nullopt;
  struct stat depois {};
  if (::fstat(*fd, &depois) != 0) depois = st;
  Marcador& m = r.novo;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.offset = inicio + fim->completo;
  m.tamanho = inicio + fim->lido;
  // Grown after the last read: the size will differ next time and the rest gets read.
  m.mtime = Mtime(depois);
  m.hash = HashAntes(*fd, m.offset);
  return r;
}

void Marcar(std::vector<Registro>& regs, std::string_view cli, int64_t meia) {
  for (auto& x : regs) {
    x.CLI = cli;
    if (x.TS < meia) x.Origem = kAntes;
  }
}

// The display name of a subagent from its meta file, else its id.
std::string NomeExibicao(const std::string& transcricao, const std::string& agente) {
  const std::string meta = transcricao.substr(0, transcricao.size() - 6) + ".meta.json";
  auto fd = interno::AbrirRegular(meta);
  if (!fd) return agente;
  caminho::Descritor guarda(*fd);
  std::string dados;
  char buf[65536];
  while (dados.size() < (size_t{1} << 20)) {
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n <= 0) break;
    dados.append(buf, static_cast<size_t>(n));
  }
  auto j = jsongo::Analisar(dados);
  if (!j || !j->is_object()) return agente;
  auto tipo = jsongo::Texto(*j, "agentType");
  auto desc = jsongo::Texto(*j, "description");
  if (!tipo || !desc || tipo->empty()) return agente;
  std::string nome = *tipo;
  auto d = texto::AparaEspacos(*desc);
  if (!d.empty()) nome += " · " + texto::LimitarRunas(d, 40);
  return nome;
}

// Where a walk starts: the found folder itself may be a link (the one followed).
std::string Raiz(const std::string& pasta) {
  char* r = ::realpath(pasta.c_str(), nullptr);
  if (!r) return pasta;
  std::string s(r);
  free(r);
  return s;
}

struct Arquivo {
  std::string caminho;
  Tipo tipo;
  std::string sessao;  // Claude: the session id or the parent session
  std::string agente;  // Claude subagents
};

// Walks the folder and handles each accepted file; stops when the context ends.
// Returns whether the walk went to the end.
bool Andar(const Contexto& ctx, const std::string& pasta,
           const std::function<std::optional<Arquivo>(const std::string&)>& aceitar,
           const std::function<void(const Arquivo&)>& tratar, std::unordered_map<std::string, bool>* vistos) {
  bool inteiro = true;
  (void)caminho::Caminhar(Raiz(pasta),
                          [&](const std::string& c, caminho::Tipo t, const Erro* e) -> Resultado<caminho::Passo> {
                            if (ctx.Feito()) {
                              inteiro = false;
                              return caminho::Passo::Parar;
                            }
                            if (e || t != caminho::Tipo::Arquivo) return caminho::Passo::Continuar;
                            auto a = aceitar(c);
                            if (!a) return caminho::Passo::Continuar;
                            if (vistos) (*vistos)[c] = true;
                            tratar(*a);
                            return caminho::Passo::Continuar;
                          });
  return inteiro && !ctx.Feito();
}

std::optional<Arquivo> ArquivoClaude(const std::string& c) {
  const std::string nome = caminho::Base(c);
  if (nome.size() <= 6 || !nome.ends_with(".jsonl")) return std::nullopt;
  const std::string pasta = caminho::Dir(c);
  if (caminho::Base(pasta) == "subagents" && nome.starts_with("agent-") && nome.size() > 12) {
    return Arquivo{c, Tipo::Subagente, caminho::Base(caminho::Dir(pasta)), nome.substr(6, nome.size() - 12)};
  }
  return Arquivo{c, Tipo::Principal, nome.substr(0, nome.size() - 6), {}};
}

std::optional<Arquivo> ArquivoCodex(const std::string& c) {
  const std::string nome = caminho::Base(c);
  if (!nome.starts_with("rollout-") || !nome.ends_with(".jsonl")) return std::nullopt;
  return Arquivo{c, Tipo::Codex, nome.substr(0, nome.size() - 6), {}};
}

// One file of a collection: read, write, and move the bookmark once stored.
int64_t Coletar(const Contexto& ctx, Store& st, const Arquivo& a, Marcadores::Impl* marc, int64_t meia) {
  Marcador* velho = nullptr;
  if (marc) {
    auto it = marc->porArquivo.find(a.caminho);
    if (it != marc->porArquivo.end()) velho = &it->second;
  }
  bool mudou = false;
  auto lido = LerArquivo(ctx, a.caminho, a.tipo, velho, st.Agora().unix, mudou);
  if (!lido) {
    // Vanished or unreadable: start over. Cut short by the deadline: the bookmark stays
    // and the next run goes on from it.
    if (marc && mudou && !ctx.Feito()) marc->porArquivo.erase(a.caminho);
    return 0;
  }
  Leitura& l = lido->leitura;
  if (l.erro()) {
    if (marc) {
      lido->novo.falhou = true;
      marc->porArquivo[a.caminho] = std::move(lido->novo);
    }
    return 0;
  }
  bool ok = true;
  std::string sessao = a.sessao, sub, agente;
  if (a.tipo == Tipo::Subagente) {
    sub = NomeExibicao(a.caminho, a.agente);
    agente = a.agente;
    if (!st.AtribuirSubagente(ctx, "agent-" + a.agente, a.sessao, a.agente, sub)) return 0;
  } else if (a.tipo == Tipo::Principal) {
    if (!l.chamadas.Gravar(ctx, st, sessao)) ok = false;
  } else if (!l.codex.estado.sessao.empty()) {
    sessao = l.codex.estado.sessao;
  }
  auto& regs = l.registros();
  int64_t n = 0;
  if (!regs.empty()) {
    Marcar(regs, a.tipo == Tipo::Codex ? "codex" : "claude", meia);
    auto g = st.Gravar(ctx, sessao, sub, agente, regs);
    if (!g) return 0;
    n = *g;
  }
  if (marc && ok) {
    Marcador& m = lido->novo;
    m.claude = std::move(l.claude.estado);
    m.codex = std::move(l.codex.estado);
    m.chamadas = std::move(l.chamadas.chamadas);
    marc->porArquivo[a.caminho] = std::move(m);
  }
  return n;
}

Resultado<int64_t> ColetarPasta(const Contexto& ctx, Store* st, const std::string& pasta, Marcadores* marcadores,
                                const std::function<std::optional<Arquivo>(const std::string&)>& aceitar) {
  if (!st) return Falha("store de consumo obrigatório");
  if (pasta.empty()) return int64_t{0};
  const int64_t meia = st->meiaNoite();
  Marcadores::Impl* marc = marcadores ? &marcadores->impl() : nullptr;
  std::unordered_map<std::string, bool> vistos;
  int64_t total = 0;
  const bool inteiro = Andar(
      ctx, pasta, aceitar, [&](const Arquivo& a) { total += Coletar(ctx, *st, a, marc, meia); },
      marc ? &vistos : nullptr);
  if (!inteiro) return Falha(*ctx.Err());
  if (marc) std::erase_if(marc->porArquivo, [&](const auto& kv) { return !vistos.contains(kv.first); });
  return total;
}

}  // namespace

Resultado<int64_t> ColetarClaude(const Contexto& ctx, Store* st, std::string_view pasta, Marcadores* marcadores) {
  if (!st) return Falha("store de consumo obrigatório");
  return ColetarPasta(ctx, st, BuscarClaudeProjectsDir(pasta), marcadores, ArquivoClaude);
}

Resultado<int64_t> ColetarCodex(const Contexto& ctx, Store* st, std::string_view pasta, Marcadores* marcadores) {
  if (!st) return Falha("store de consumo obrigatório");
  return ColetarPasta(ctx, st, BuscarCodexSessionsDir(pasta), marcadores, ArquivoCodex);
}

Resultado<int64_t> ColetarChamadasAgente(const Contexto& ctx, Store* st, std::string_view caminho,
                                         std::string_view sessao) {
  if (!st) return Falha("store de consumo obrigatório");
  auto fd = interno::AbrirRegular(std::string(caminho));
  if (!fd) return Falha(fd.error());
  caminho::Descritor guarda(*fd);
  LeituraChamadas l;
  l.agora = st->Agora().unix;
  const int f = *fd;
  auto linha = [&](std::string_view s) { l.Linha(s); };
  auto fim = interno::Linhas([f](char* p, size_t n) -> int64_t { return ::read(f, p, n); }, nullptr, linha, linha);
  if (!fim) return Falha(fim.error());
  return l.Gravar(ctx, *st, sessao);
}

Resultado<int64_t> ColetarHermes(const Contexto& ctx, Store* st, std::string_view caminho) {
  if (!st) return Falha("store de consumo obrigatório");
  const std::string p = BuscarHermesStateDB(caminho);
  if (p.empty()) return Falha("state.db do hermes não encontrado");
  auto sessoes = LerHermesStateDB(ctx, p, 0);
  if (!sessoes) return Falha("ler hermes", sessoes.error());
  const int64_t meia = st->meiaNoite();
  int64_t total = 0;
  for (auto& s : *sessoes) {
    Marcar(s.Uso, "hermes", meia);
    if (auto g = st->Gravar(ctx, s.Sessao, "", "", s.Uso)) total += *g;
  }
  return total;
}

// ---- periodic collectors ----

namespace {

struct Tarefa {
  Contexto ctx;
  std::function<void()> cancelar;
  Mutex mu;  // one run at a time
  Mutex muEspera;
  Condicao cv;
  std::vector<std::thread> fios;
  std::once_flag parado;

  // Waits until t or cancellation; true when cancelled.
  bool Esperar(std::chrono::steady_clock::time_point t) {
    Trava l(muEspera);
    return cv.EsperarAte(l, t, [&] { return ctx.Feito(); }) || ctx.Feito();
  }
  void Parar() {
    std::call_once(parado, [&] {
      cancelar();
      { Trava l(muEspera); }
      cv.AvisarTodos();
      for (auto& f : fios)
        if (f.joinable() && f.get_id() != std::this_thread::get_id()) f.join();
    });
  }
};

std::chrono::milliseconds OuPadrao(std::chrono::milliseconds d, std::chrono::milliseconds padrao) {
  return d.count() <= 0 ? padrao : d;
}

// A ticker that never queues: after a run that outlasted its period comes at most one
// immediate run, then the period again.
void Relogio(const std::shared_ptr<Tarefa>& t, std::chrono::milliseconds periodo, const std::function<void()>& rodar) {
  auto proximo = std::chrono::steady_clock::now() + periodo;
  while (!t->Esperar(proximo)) {
    rodar();
    proximo += periodo;
    const auto agora = std::chrono::steady_clock::now();
    if (proximo < agora) proximo = agora;
  }
}

Parar IniciarPeriodico(const Contexto& pai, Store* st, std::chrono::milliseconds periodo,
                       std::function<void(const Contexto&)> coletar) {
  auto t = std::make_shared<Tarefa>();
  std::tie(t->ctx, t->cancelar) = pai.ComCancelamento();
  auto rodar = [t, coletar] {
    Trava l(t->mu);
    if (t->ctx.Feito()) return;
    auto [c, fim] = t->ctx.ComTempo(std::chrono::seconds(45));
    coletar(c);
    fim();
  };
  (void)st;
  t->fios.emplace_back(rodar);
  t->fios.emplace_back([t, periodo, rodar] { Relogio(t, periodo, rodar); });
  return [t] { t->Parar(); };
}

}  // namespace

Parar IniciarColetorClaude(const Contexto& pai, Store* st, std::string pasta, std::chrono::milliseconds periodo) {
  auto marc = std::make_shared<Marcadores>();
  return IniciarPeriodico(
      pai, st, OuPadrao(periodo, std::chrono::seconds(60)),
      [st, pasta = std::move(pasta), marc](const Contexto& c) { (void)ColetarClaude(c, st, pasta, marc.get()); });
}

Parar IniciarColetorCodex(const Contexto& pai, Store* st, std::string pasta, std::chrono::milliseconds periodo) {
  auto marc = std::make_shared<Marcadores>();
  return IniciarPeriodico(
      pai, st, OuPadrao(periodo, std::chrono::seconds(60)),
      [st, pasta = std::move(pasta), marc](const Contexto& c) { (void)ColetarCodex(c, st, pasta, marc.get()); });
}

Parar IniciarColetorHermes(const Contexto& pai, Store* st, std::string caminho, std::chrono::milliseconds periodo,
                           std::chrono::milliseconds sonda) {
  periodo = OuPadrao(periodo, std::chrono::seconds(120));
  sonda = OuPadrao(sonda, std::chrono::seconds(2));
  auto t = std::make_shared<Tarefa>();
  std::tie(t->ctx, t->cancelar) = pai.ComCancelamento();
  auto rodar = [t, st, caminho] {
    Trava l(t->mu);
    if (t->ctx.Feito()) return;
    auto [c, fim] = t->ctx.ComTempo(std::chrono::seconds(45));
    (void)ColetarHermes(c, st, caminho);
    fim();
  };
  auto ultimo = std::make_shared<int64_t>(0);
  if (auto p = BuscarHermesStateDB(caminho); !p.empty()) {
    auto [c, fim] = t->ctx.ComTempo(std::chrono::seconds(3));
    auto id = UltimaMensagemUsuarioID(c, p);
    *ultimo = id ? *id : 0;
    fim();
  }
  t->fios.emplace_back(rodar);
  t->fios.emplace_back([t, st, caminho, periodo, sonda, rodar, ultimo] {
    using Clock = std::chrono::steady_clock;
    auto proxPeriodo = Clock::now() + periodo, proxSonda = Clock::now() + sonda;
    while (!t->Esperar(std::min(proxPeriodo, proxSonda))) {
      const auto agora = Clock::now();
      if (agora >= proxPeriodo) {
        rodar();
        proxPeriodo = std::max(proxPeriodo + periodo, Clock::now());
        continue;
      }
      proxSonda = std::max(proxSonda + sonda, agora);
      const std::string p = BuscarHermesStateDB(caminho);
      if (p.empty()) continue;
      auto [c, fim] = t->ctx.ComTempo(std::chrono::seconds(2));
      auto id = UltimaMensagemUsuarioID(c, p);
      fim();
      if (id && *id > *ultimo) {
        *ultimo = *id;
        rodar();
      }
    }
  });
  return [t] { t->Parar(); };
}

}  // namespace zelva::consumo
