#pragma once
// The session memory: what the brain knows about each agent session while the service
// runs (pages read with their hash, tool-call counter, edited files, and the
// per-session state of every brain judgement). Only in memory; a restart forgets it.
//
//   auto ram = cerebro::ObterRAMGlobal();               // the process-wide instance
//   auto pag = ram->RegistrarLeituraArquivo(ctx, "s1", "/p/x.go", "10-20", 5);
//   auto [recusa, disparou, pagina] = ram->AvaliarBloqueio("s1", "/p/x.go", "10-20");
//
// One readers-writer lock `mu` guards everything. The memory bounds itself by idleness
// (ttl, 30 minutes) and by bytes (64 MiB over all sessions, whole sessions going, the
// oldest started first). Sessions are indexed by last activity and by creation so that
// expiry and pruning only visit the sessions they remove.
//
// For the brain's other judgements: add a method to RAM in your own file; take `mu`
// (exclusive to change, shared to read), get the session with novaInteracaoBloqueado
// (or buscarBloqueado), change your fields, and release. Touch a session only through
// tocarBloqueado and change its Bytes only through ajustarBytesBloqueado, so that the
// indexes and the byte total stay right.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "cerebro/faixa.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/anotacoes.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {

inline constexpr int64_t kLimiteRAMPadrao = 67108864;  // 64 MiB
inline constexpr std::chrono::nanoseconds kTTLRAMPadrao = std::chrono::minutes(30);
// Idle time after which another session's start on the same root purges a session.
inline constexpr std::chrono::nanoseconds kOciosoPurga = std::chrono::seconds(120);

// Error kind of a range that holds more bytes than the memory's whole budget.
inline constexpr TipoErro kFaixaGrande = TipoErro::FaixaGrande;

// ---- reading a range ----

struct LeituraFaixa {
  std::string conteudo;  // the kept lines, each with its line feed (the last may lack one)
  int64_t linhas = 0;
  int64_t bytes = 0;
  std::string hash;      // SHA-256 of exactly the kept bytes, lowercase hex
};

// The lines of the window (offset, limite) of a file: line i (from 1) is kept when
// (offset <= 1 or i >= offset) and not (limite > 0 and offset > 0 and i >= offset +
// limite, saturating). Reading stops right after the window. Only regular files: the
// file is opened without blocking, a folder gives "caminho é diretório", a FIFO or a
// device "<path>: não é um arquivo regular"; other failures in the system's words
// ("open <path>: no such file or directory"). maxBytes > 0: more kept bytes than that
// stops the read with an error of kind kFaixaGrande. The lines before the window are
// read too, and maxBytes does not count them: ctx and prazo, looked at once per chunk,
// end the read ("leitura interrompida: ...") however far the window lies. Takes no lock.
Resultado<LeituraFaixa> LerArquivoFaixa(
    std::string_view caminho, int64_t offset, int64_t limite, int64_t maxBytes = 0,
    const Contexto& ctx = Contexto::Fundo(),
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());

// How long the service spends reading one file an agent named (a read it records, a
// re-read it checks, a `tail` whose lines it counts): a hook client's budget. A file not
// read by then is treated as one that could not be read.
inline constexpr std::chrono::milliseconds kPrazoLeituraArquivo{2500};

namespace detalhe {
// SHA-256 of the window and its byte count, without keeping the bytes; nullopt when
// the window holds more than maxBytes (it cannot then equal a page of that size).
Resultado<std::optional<std::pair<std::string, int64_t>>> hashJanela(
    std::string_view caminho, int64_t offset, int64_t limite, int64_t maxBytes,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());
}  // namespace detalhe

// ---- records ----

// One remembered read. The bytes and the outline are shared, immutable: copying a
// page copies no content.
struct Pagina {
  std::string Sessao;
  std::string Caminho;  // absolute, cleaned
  std::string Faixa;    // normalised range text
  std::string Hash;     // 64 lowercase hex digits
  int64_t Chamada = 0;  // the session's tool-call number of the read
  int64_t Linhas = 0;
  int64_t Bytes = 0;

  // The outline of the bytes read (an empty list when none).
  const std::vector<esqueleto::Simbolo>& Esqueleto() const;
  // A fresh copy of the bytes read.
  std::string Conteudo() const;

  std::shared_ptr<const std::vector<esqueleto::Simbolo>> esqueleto;
  std::shared_ptr<const std::string> conteudo;
  uint64_t serial = 0;  // identity of this stored read (a replacement gets a new one)
};

// JSON: sessao, caminho, faixa, hash, chamada, linhas, bytes, esqueleto.
jsongo::Valor ParaValor(const Pagina& p);

// The key of a page: path, one NUL byte, normalised range. In key order the pages of
// one file are adjacent and sorted by range.
std::string ChavePagina(std::string_view caminho, std::string_view faixa);

struct PaginaLida {
  std::string Caminho;
  std::string Faixa;
  std::string Hash;
  bool operator==(const PaginaLida&) const = default;
};

// Counters of the memory. JSON: interacoes, paginas, bytes, mb.
struct EstadoRAM {
  int64_t Interacoes = 0;
  int64_t Paginas = 0;
  int64_t Bytes = 0;
  double MB = 0;
};
jsongo::Valor ParaValor(const EstadoRAM& e);

// Reply of the already-read query. JSON: ja_lido, chamada, igual, esqueleto (always),
// linhas, bytes, faixa (each left out when empty).
struct ResultadoConsulta {
  bool JaLido = false;
  int64_t Chamada = 0;
  bool Igual = false;
  std::vector<esqueleto::Simbolo> Esqueleto;
  int64_t Linhas = 0;
  int64_t Bytes = 0;
  std::string Faixa;
};
jsongo::Valor ParaValor(const ResultadoConsulta& r);

// Verdict of the re-read barrier.
struct VeredictoBloqueio {
  bool recusar = false;     // this read is refused
  bool disparou = false;    // the file's breaker tripped now
  std::optional<Pagina> pagina;  // the page concerned
};

class RAM;

// An exhaustive critical-lines digest handed to the session, as the re-scan bar
// remembers it (revarredura.h).
struct DigestEntregue {
  std::string Hash;       // SHA-256 of the whole file at delivery, lowercase hex
  int64_t Linhas = 0;     // lines scanned
  int64_t Criticas = 0;   // critical lines
  int64_t Primeira = 0;   // line number of the first critical line
  std::string PrimeiraL;  // that line
  int64_t Bloqueios = 0;  // re-scan refusals given for this record
  bool operator==(const DigestEntregue&) const = default;
};

// What the read index remembers of one file the session read (indice_leitura.h).
struct EntradaIndice {
  std::string Hash;      // SHA-256 of the whole file, lowercase hex
  int64_t Linhas = 0;
  int64_t Simbolos = 0;  // top-level outline symbols
  bool operator==(const EntradaIndice&) const = default;
};

// One session, keyed by the session key (a subagent's key, parent + ":" + agent id,
// is a session of its own). Times are Unix nanoseconds of the tempo clock.
struct Interacao {
  std::string ID;
  int64_t Inicio = 0;
  int64_t UltimaAtividade = 0;  // set only through RAM::tocarBloqueado
  std::map<std::string, Pagina> Paginas;  // by ChavePagina
  int64_t Bytes = 0;                      // changed only through RAM::ajustarBytesBloqueado
  int64_t Chamadas = 0;
  std::string UltimaLeituraBloqueada;
  int64_t TentativasSeguidas = 0;
  std::set<std::string> Disjuntores;
  int64_t UltimoEventoID = 0;
  int64_t UltimoBloqueioID = 0;
  bool MapaInjetado = false;
  std::string UltimaGrandeTentada;
  std::string Raiz;
  std::vector<std::string> ObjetivosSubagente;
  std::map<std::string, std::string> Buffers;
  std::set<std::string> ArquivosEditados;
  std::map<std::string, DigestEntregue> Digests;  // by the path given at delivery
  bool SnippetFeito = false;
  int64_t Voltas = 0;
  int64_t BytesLidos = 0;
  bool AvisoLeitorDado = false;
  bool FixosCobrados = false;
  std::set<std::string> GuardiaoAvisados;
  std::set<std::string> AgentesInvocados;
  int64_t InstrucaoNivel = 0;
  bool PrimeiraPassou = false;
  int64_t NegadosFixos = 0;
  std::map<std::string, EntradaIndice> Indice;  // by absolute, cleaned path

  // Clears the re-read refusal state (last refused path, attempts).
  void LimparRecusa() {
    UltimaLeituraBloqueada.clear();
    TentativasSeguidas = 0;
  }

 private:
  friend class RAM;
  std::multimap<int64_t, Interacao*>::iterator posAtividade_;
  std::multimap<int64_t, Interacao*>::iterator posInicio_;
};

class RAM {
 public:
  RAM();
  RAM(const RAM&) = delete;
  RAM& operator=(const RAM&) = delete;

  // ---- settings ----
  void DefinirTTL(std::chrono::nanoseconds ttl) EXCLUI(mu);  // 0 or less: no expiry
  void DefinirLimite(int64_t bytes) EXCLUI(mu);              // prunes at once

  // ---- pages ----

  // Reads the range of the file and stores it as a page of the session. Errors:
  // "sessão e caminho obrigatórios", the read's error (nothing stored), and a range
  // larger than the whole budget (kind kFaixaGrande, nothing stored).
  Resultado<Pagina> RegistrarLeituraArquivo(const Contexto& ctx, std::string_view sessao,
                                            std::string_view caminho, std::string_view faixa,
                                            int64_t chamada) EXCLUI(mu);
  // The same from content the caller holds (copied).
  Resultado<Pagina> RegistrarPagina(const Contexto& ctx, std::string_view sessao,
                                    std::string_view caminho, std::string_view faixa,
                                    int64_t chamada, std::string_view conteudo) EXCLUI(mu);
  // The session's pages by path and then range (byte order); none for an unknown one.
  std::vector<PaginaLida> LeiturasNaSessao(std::string_view sessao) const EXCLUI(mu);

  // ---- sessions ----

  // +1 on the session's tool-call counter (creating it), touches it; 0 for "".
  int64_t IncrementarChamada(std::string_view sessao) EXCLUI(mu);
  // Creates the session, sets its root and purges sessions of the same root idle for
  // 120 s or more, with their subagent sessions; never the starting session nor its
  // own subagents. Returns how many were purged.
  int IniciarSessao(std::string_view sessao, std::string_view raiz) EXCLUI(mu);
  // Forgets the session (its subagent sessions stay).
  void FimInteracao(std::string_view sessao) EXCLUI(mu);
  // (UltimoEventoID, UltimoBloqueioID, MapaInjetado); zeros for an unknown session.
  std::tuple<int64_t, int64_t, bool> ObterCheckpoint(std::string_view sessao) const EXCLUI(mu);
  void AtualizarCheckpoint(std::string_view sessao, int64_t eventoID, int64_t bloqueioID,
                           bool mapaInjetado) EXCLUI(mu);
  // Expires idle sessions and returns the counters.
  EstadoRAM Estado() EXCLUI(mu);

  // ---- edits ----

  // Forgets every page of the file in the session and clears its refusal state (with
  // sessao "" in every session).
  void ApagarPaginasArquivo(std::string_view sessao, std::string_view caminho) EXCLUI(mu);
  // Marks the file edited ("" stands for the session "default").
  void RegistrarEdicaoArquivo(std::string_view sessao, std::string_view caminho) EXCLUI(mu);
  bool ArquivoFoiEditadoNaSessao(std::string_view sessao, std::string_view caminho) const EXCLUI(mu);
  // The session's edited paths (sessao "": the union over all sessions), sorted.
  std::vector<std::string> ArquivosEditadosNaSessao(std::string_view sessao) const EXCLUI(mu);

  // ---- re-read barrier and already-read query (releitura.cpp) ----

  // The barrier's verdict for a read about to happen. chamada <= 0: the session's
  // counter. The range is read and hashed outside the lock; a page replaced or dropped
  // meanwhile lets the read through and changes nothing.
  VeredictoBloqueio AvaliarBloqueio(std::string_view sessao, std::string_view caminho,
                                    std::string_view faixa, int64_t chamada = 0) EXCLUI(mu);
  // Whether the session holds this range and whether it is unchanged on disk.
  ResultadoConsulta Consultar(std::string_view sessao, std::string_view caminho,
                              std::string_view faixa) EXCLUI(mu);

  // ---- for the brain's other parts (caller holds mu exclusively) ----

  // The session, created when absent (with its first touch).
  Interacao& novaInteracaoBloqueado(std::string_view sessao) EXIGE(mu);
  // The session or null.
  Interacao* buscarBloqueado(std::string_view sessao) EXIGE(mu);
  const Interacao* buscarBloqueado(std::string_view sessao) const EXIGE_COMPARTILHADO(mu);
  // Sets UltimaAtividade to now.
  void tocarBloqueado(Interacao& s) EXIGE(mu);
  // Adds delta to the session's Bytes and to the total (never below 0).
  void ajustarBytesBloqueado(Interacao& s, int64_t delta) EXIGE(mu);
  // Visits every session, in no fixed order (caller holds mu, shared is enough).
  template <class F>
  void paraCadaInteracaoBloqueado(F&& f) const EXIGE_COMPARTILHADO(mu) {
    for (const auto& [k, s] : interacoes_) f(static_cast<const Interacao&>(*s));
  }
  // Removes sessions idle longer than the ttl (visits only those).
  void expirarInativasBloqueado() EXIGE(mu);
  // Removes the earliest-started sessions while the total exceeds the budget.
  void podarLimiteBloqueado() EXIGE(mu);
  void removerInteracaoBloqueado(const std::string& sessao) EXIGE(mu);
  // Drops one page of a session (its bytes leave the totals); false when absent.
  bool removerPaginaBloqueado(Interacao& s, const std::string& chave) EXIGE(mu);

  int64_t limite() const { return limiteTotal_.load(std::memory_order_relaxed); }
  // Absolute, cleaned (only cleaned when the working folder is unknown).
  static std::string resolverCaminho(std::string_view caminho);

  mutable MutexCompartilhado mu;

  // Tests only: runs in AvaliarBloqueio and Consultar after the file was read and
  // hashed, before the lock is taken again. Set it before any concurrent use.
  std::function<void()> ganchoEntreFasesParaTeste;

 private:
  Resultado<Pagina> guardarPagina(const Contexto& ctx, std::string_view sessao,
                                  const std::string& caminho, const std::string& faixa,
                                  int64_t chamada, LeituraFaixa lida);
  int64_t agora() const;

  std::atomic<int64_t> limiteTotal_{kLimiteRAMPadrao};
  std::atomic<int64_t> ttlNs_{kTTLRAMPadrao.count()};
  std::unordered_map<std::string, std::unique_ptr<Interacao>> interacoes_ GUARDADO_POR(mu);
  int64_t bytesTotais_ GUARDADO_POR(mu) = 0;
  std::multimap<int64_t, Interacao*> porAtividade_ GUARDADO_POR(mu);
  std::multimap<int64_t, Interacao*> porInicio_ GUARDADO_POR(mu);
  uint64_t serial_ GUARDADO_POR(mu) = 0;
};

// The process-wide memory, made on first use with the defaults.
std::shared_ptr<RAM> ObterRAMGlobal();

}  // namespace zelva::cerebro
