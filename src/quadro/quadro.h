#pragma once
// The work board: per project, cards in five columns ("execucao", "ultimo_relatorio",
// "feito", "pendencias", "apagado") and the reports that agents hand in at the end of
// their turns.
//
//   auto q = quadro::Novo(pool, resolverRaiz);           // tables created / migrated
//   q.value()->DefinirResolverProjeto(resolverProjeto);  // optional, may come later
//   auto r = (*q)->RegistrarRelatorioComTexto(ctx, "meu-projeto", "Titulo", "claude",
//                                              textoDoRelatorio, {});
//   auto cols = (*q)->ListarCards(ctx, "meu-projeto", 20);
//
// Locking: one Mutex per Store serialises every board operation (writes and the
// board's own queries) for its whole run. It is not recursive: code that holds it calls
// only the `...Bloqueado` forms. The two resolver callbacks reach other stores, so every
// operation calls them before it takes the lock, never with it held. Several Stores on one database (the service and
// a command in another process) are arbitrated by SQLite alone: every write that picks
// a new card number does so inside its own BEGIN IMMEDIATE transaction.
//
// Report ingestion checks proofs against the project's git repository before its
// transaction starts (never while holding SQLite's write lock); every git run has a 5 s
// deadline and all the checks of one report share one 5 s budget, so a hung repository
// costs a report at most about 5 s and gives "prova ?".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "observador/evento.h"
#include "plataforma/anotacoes.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"

namespace zelva::quadro {

// ---- vocabulary ----

inline constexpr std::string_view kProjetoPadrao = "Zelvanor 2.0";

inline constexpr std::string_view kColunaExecucao = "execucao";
inline constexpr std::string_view kColunaUltimoRelatorio = "ultimo_relatorio";
inline constexpr std::string_view kColunaFeito = "feito";
inline constexpr std::string_view kColunaPendencias = "pendencias";
inline constexpr std::string_view kColunaApagado = "apagado";

inline constexpr std::string_view kSeloOk = "prova ✔";
inline constexpr std::string_view kSeloIncerto = "prova ?";

// ---- records ----

// One card. JSON keys: id (left out when 0), projeto, numero, titulo, coluna,
// origem_relatorio, prova, selo, pendente, etiqueta, arquivos, texto, sessao, relatorio
// (those four left out when empty), criado, movido.
struct Card {
  int64_t ID = 0;
  std::string Projeto;
  int64_t Numero = 0;
  std::string Titulo;
  std::string Coluna;
  std::string OrigemRelatorio;
  std::string Prova;
  std::string Selo;
  std::string Pendente;
  std::string Etiqueta;
  std::string Arquivos;
  std::string Texto;
  std::string Sessao;
  std::string Relatorio;
  int64_t Criado = 0;
  int64_t Movido = 0;
};

// One registered report. `CriadoFormatado` is never stored: it is filled when reports
// are listed (day/month/year hour:minute in the Brazil zone) and left out of the JSON
// when empty.
struct Relatorio {
  int64_t ID = 0;
  std::string Projeto;
  std::string Titulo;
  std::string CLI;
  int64_t LinhasTotal = 0;
  int64_t LinhasFeito = 0;
  int64_t LinhasPendente = 0;
  std::string Texto;
  int64_t Criado = 0;
  std::string CriadoFormatado;
};

// One row of a report's matrix (also the item of the MCP tool's `linhas`). `Num`,
// `Feito` and `Testado` hold any value: a number, a boolean or a text from JSON (numbers
// as reals, as a decoded JSON value), a whole number or a text from a Markdown matrix,
// or null when absent.
struct LinhaRelatorio {
  jsongo::Valor Num;
  std::string Tarefa;
  jsongo::Valor Feito;
  jsongo::Valor Testado;
  std::string Prova;
  std::string Pendente;
  int64_t ResolveCard = 0;
};

// JSON forms of the three records (keys and omissions as above; LinhaRelatorio writes
// all seven keys, num / feito / testado as their value or null).
jsongo::Valor ParaJson(const Card& c);
jsongo::Valor ParaJson(const Relatorio& r);
jsongo::Valor ParaJson(const LinhaRelatorio& l);

// Reads one row from a JSON object by the keys num, tarefa, feito, testado, prova,
// pendente, resolve_card. A key of the wrong type stays empty (num / feito / testado
// accept a number, a boolean or a text; resolve_card a whole number within 64 bits).
// Only a value that is not an object (nor null) is an error.
Resultado<LinhaRelatorio> LinhaDeJson(const nlohmann::json& j);
// A JSON array of rows (null gives none); an element that is not an object is an error.
Resultado<std::vector<LinhaRelatorio>> LinhasDeJson(const nlohmann::json& j);

// Go's %v of a decoded value: "<nil>", true/false, a whole number, a real in its
// shortest form, a text as is; a list as "[a b]", an object as "map[k:v]".
std::string FormatarValor(const jsongo::Valor& v);

// ---- callbacks (built by the service and the commands) ----

// Board project name or id → the project's root folder ("" when unknown).
using ResolverRaiz = std::function<std::string(const std::string& projeto)>;
// (working directory, project name) → board project name ("" when nothing fits).
using ResolverProjeto = std::function<std::string(const std::string& cwd, const std::string& projeto)>;

// ---- project names and value tests ----

// The names that count as one project, in order (see the .cpp for the rule).
std::vector<std::string> projetosEquivalentes(std::string_view nome);
// "<coluna> IN (?,?,...)" over the equivalent names (exact repeats dropped) and the
// names to bind, in the same order.
std::pair<std::string, std::vector<std::string>> clausulaProjetosSQL(std::string_view coluna,
                                                                     std::string_view nome);
// Is a row's `feito` a yes?
bool isFeito(const jsongo::Valor& v);
// Is a pending text a real one (not blank, "-", "—", "nenhuma", "none", ...)?
bool isPendenteValido(std::string_view s);
// The board's Brazil zone (the shared one of tempo).
inline const tempo::Fuso& FusoBrasil() { return tempo::FusoBrasil(); }

// ---- report texts (pure functions) ----

// The rows of every Markdown table of at least five columns in the text (header and
// separator rows skipped). Lines longer than 64 KiB are passed over.
std::vector<LinhaRelatorio> ExtrairLinhasMatrizMarkdown(std::string_view texto);
// The text in the standard report format: entries block, free text, matrix.
std::string GarantirFormatoPadrao(std::string_view texto, const std::vector<LinhaRelatorio>& linhas);
// The limitations listed in the first "Limitações:" block of the text.
std::vector<std::string> ExtrairLimitacoes(std::string_view texto);
// Credential lines and token-shaped strings replaced by "[removido]"; lines longer
// than 64 KiB are passed over; the result is cut to its first 51200 bytes.
std::string LimparSegredos(std::string_view texto);
// "prova ✔" when the proof names a commit of the repository at raiz or a test that
// exists there; "prova ?" otherwise. At most 5 s in all.
std::string VerificarProva(const std::string& raiz, std::string_view prova);

// ---- commits, prompts and step reports ----

// Where the commit back-fill starts when the caller names no revision (the `quadro
// preencher` command's `--desde` defaults to the same).
inline constexpr std::string_view kRevisaoInicialPadrao = "HEAD";

// What `ExtrairCommitInfo` reads of one commit.
struct InfoCommit {
  std::string Hash;                   // short hash ("" when git printed nothing)
  std::string Assunto;                // subject
  std::vector<std::string> Arquivos;  // `git show --stat --name-only` lines, in order
};

// Reads a commit of the repository at pasta ("" = our working folder; revisao "" =
// "HEAD"). Each git run has a 5 s deadline. Error: "git log: %w".
Resultado<InfoCommit> ExtrairCommitInfo(const Contexto& ctx, const std::string& pasta,
                                        const std::string& revisao);
// Does a shell command line run `git commit` (also after "&&" / ";", with options
// between)?
bool EhComandoGitCommit(std::string_view comando);
// Agent command-line noise (system reminders, slash-command echoes) that is no prompt.
bool EhRuidoCLI(std::string_view texto);

// A commit card and whether it was inserted now (false: an existing card names it).
struct CardCommit {
  Card card;
  bool Criado = false;
};

// ---- commit x-ray ----

// One changed file of a commit. JSON: nome, mais, menos, binary (left out when false).
struct ArquivoDelta {
  std::string Nome;
  int64_t Mais = 0;
  int64_t Menos = 0;
  bool Binary = false;
  // "%s +%d/-%d"
  std::string String() const;
};

// What a commit changed. JSON: hash, simbolos, arquivos, testes.
struct RaioX {
  std::string Hash;
  std::vector<std::string> Simbolos;  // added Go functions/types and CSS custom properties, at most 12
  std::vector<ArquivoDelta> Arquivos;
  std::vector<std::string> Testes;  // added Go tests, at most 12
};

jsongo::Valor ParaJson(const ArquivoDelta& a);
jsongo::Valor ParaJson(const RaioX& r);

// The first lowercase hex word of 7 to 40 characters with a digit in it, or "".
std::string HashDaProva(std::string_view prova);
// Builds the x-ray from `git show --numstat` and `git show -U0` outputs.
RaioX ParsearRaioX(std::string_view hash, std::string_view numstat, std::string_view diff);

// ---- Claude Code transcripts ----

// The last assistant message with a report matrix in the last 4 MiB of a transcript,
// and its rows; empty when there is none or the file cannot be read.
struct UltimoRelatorio {
  std::string Texto;
  std::vector<LinhaRelatorio> Linhas;
};
UltimoRelatorio ExtrairUltimoRelatorioJSONL(const std::string& caminho);
// A report's title from its first heading or its Tarefa/Relatório line ("" when none).
std::string ExtrairTituloRelatorio(std::string_view texto);
// The user prompts of a transcript, in file order (noise and tool results left out).
std::vector<std::string> ExtrairPromptsJSONL(const std::string& caminho);
// The recaps ("※ recap:") of a transcript.
std::vector<std::string> ExtrairRecapsJSONL(const std::string& caminho);
// Hands every string inside a decoded JSON value to f.
void coletarStrings(const nlohmann::json& v, const std::function<void(const std::string&)>& f);

// What the measurement clean-up looks for, and what it found or removed.
struct EspuriosMedicao {
  std::vector<int64_t> CardIDs;
  std::vector<std::string> PromptTitulos;  // title prefixes of prompt cards
  std::vector<int64_t> RelatorioIDs;
};
struct ResultadoLimpeza {
  std::vector<int64_t> Cards;
  std::vector<int64_t> Relatorios;
  bool Aplicado = false;
};

// ---- the board ----

class Store;

// Creates or migrates the tables and applies the built-in fixes. Errors:
// "quadro: db obrigatório", "quadro criar tabela: %w".
Resultado<std::shared_ptr<Store>> Novo(std::shared_ptr<db::Pool> pool, ResolverRaiz raiz = {},
                                       ResolverProjeto projeto = {});

// What `ListarCards` returns.
struct ColunasCards {
  // Always holds the five columns; "execucao" is always empty (execution cards are
  // listed under "feito").
  std::map<std::string, std::vector<Card>> Colunas;
  int64_t TotalFeito = 0;  // every done card, whatever the cap
};

// What `RegistrarRelatorioComTexto` returns: the numbers of the cards created or
// completed and those moved (both empty for a repeated report).
struct ResultadoRelatorio {
  std::vector<int64_t> Criados;
  std::vector<int64_t> Movidos;
};

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void DefinirResolverProjeto(quadro::ResolverProjeto f) EXCLUI(mu_);
  const std::shared_ptr<db::Pool>& DB() const { return pool_; }

  // Board project name from a working directory and a loose name (never fails).
  std::string ResolverProjeto(const Contexto& ctx, const std::string& cwd, const std::string& projeto) EXCLUI(mu_);

  // Report ingestion.
  Resultado<ResultadoRelatorio> RegistrarRelatorioComTexto(const Contexto& ctx, const std::string& projeto,
                                                           const std::string& titulo,
                                                           const std::string& cli,
                                                           const std::string& texto,
                                                           std::vector<LinhaRelatorio> linhas) EXCLUI(mu_);
  Resultado<ResultadoRelatorio> RegistrarRelatorio(const Contexto& ctx, const std::string& projeto,
                                                   const std::string& titulo,
                                                   std::vector<LinhaRelatorio> linhas) EXCLUI(mu_);

  // Card moves.
  Status ApagarCard(const Contexto& ctx, const std::string& projeto, int64_t numero) EXCLUI(mu_);
  Resultado<int64_t> ConcluirTurno(const Contexto& ctx, const std::string& projeto,
                                   const std::string& sessao, const std::string& relatorio) EXCLUI(mu_);
  Resultado<int64_t> FecharPresos(const Contexto& ctx, const std::string& projeto,
                                  std::chrono::seconds idade) EXCLUI(mu_);
  Resultado<int64_t> RegistrarDiagnostico(const Contexto& ctx, const std::string& projeto,
                                          const std::string& titulo, const std::string& texto) EXCLUI(mu_);
  Status LimparExecucao(const Contexto& ctx, const std::string& projeto) EXCLUI(mu_);

  // Commit, prompt and step-report cards.
  Resultado<CardCommit> CriarCardCommit(const Contexto& ctx, const std::string& projeto, const std::string& cwd,
                                        const std::string& hash, const std::string& titulo,
                                        const std::vector<std::string>& arquivos) EXCLUI(mu_);
  // Cards of every commit from `desde` (inclusive; "" = kRevisaoInicialPadrao) to HEAD,
  // oldest first, found or created.
  Resultado<std::vector<Card>> PreencherCommitsHistoricos(const Contexto& ctx, const std::string& projeto,
                                                          const std::string& cwd, const std::string& desde) EXCLUI(mu_);
  // The board's part of every stored observer event: step reports and `git commit`s.
  Status ProcessarEventoObservador(const Contexto& ctx, const observador::Evento& ev) EXCLUI(mu_);
  // No card (and no error) for a blank prompt or agent noise.
  Resultado<std::optional<Card>> RegistrarPromptSessao(const Contexto& ctx, const std::string& projeto,
                                                       const std::string& sessao, const std::string& texto) EXCLUI(mu_);
  Resultado<std::optional<Card>> RegistrarPrompt(const Contexto& ctx, const std::string& projeto,
                                                 const std::string& texto) EXCLUI(mu_);
  Resultado<std::optional<Card>> CriarCardRelato(const Contexto& ctx, const std::string& projeto,
                                                 const std::string& item, const std::string& estado,
                                                 const std::string& decisao, const std::string& arquivos,
                                                 const std::string& prova) EXCLUI(mu_);

  // Transcript import (the board page, on every draw), recap cards, measurement clean-up.
  void SincronizarTranscriptClaude(const Contexto& ctx, const std::string& projeto) EXCLUI(mu_);
  Resultado<std::optional<Card>> RegistrarRecap(const Contexto& ctx, const std::string& projeto,
                                                const std::string& texto) EXCLUI(mu_);
  Resultado<ResultadoLimpeza> LimparMedicoes(const Contexto& ctx, const EspuriosMedicao& alvos, bool aplicar) EXCLUI(mu_);

  // The x-ray of the commit that a card's proof names (none when it names none or the
  // repository lacks it). Takes no lock; answers are kept for the life of the process.
  std::optional<quadro::RaioX> RaioX(const Contexto& ctx, const std::string& projeto, const Card& card) EXCLUI(mu_);

  // Queries.
  Resultado<ColunasCards> ListarCards(const Contexto& ctx, const std::string& projeto, int64_t limiteFeito) EXCLUI(mu_);
  Resultado<std::vector<Card>> ListarUltimosPrompts(const Contexto& ctx, const std::string& projeto,
                                                    int64_t limite) EXCLUI(mu_);
  Resultado<std::vector<Card>> ListarHistoricoExecucoes(const Contexto& ctx, const std::string& projeto,
                                                        int64_t limite) EXCLUI(mu_);
  Resultado<std::vector<Relatorio>> ListarRelatorios(const Contexto& ctx, const std::string& projeto,
                                                     int64_t limite) EXCLUI(mu_);
  // Errors of kind kSemLinhas when nothing matches.
  Resultado<Relatorio> ObterRelatorioPorID(const Contexto& ctx, int64_t id) EXCLUI(mu_);
  Resultado<Card> ObterCardPorNumero(const Contexto& ctx, const std::string& projeto, int64_t numero) EXCLUI(mu_);

 private:
  friend Resultado<std::shared_ptr<Store>> Novo(std::shared_ptr<db::Pool>, ResolverRaiz, quadro::ResolverProjeto);
  Store(std::shared_ptr<db::Pool> pool, ResolverRaiz raiz, quadro::ResolverProjeto projeto)
      : pool_(std::move(pool)),
        resolverRaiz_(std::move(raiz)),
        resolverProjeto_(projeto ? std::make_shared<const quadro::ResolverProjeto>(std::move(projeto)) : nullptr) {}

  // The two resolvers, called without mu_: they ask other stores (the project registry,
  // the observer's rows), which borrow connections and take their own locks.
  std::string resolverNome(const Contexto& ctx, const std::string& cwd, const std::string& projeto) EXCLUI(mu_);
  std::string raizDoProjeto(const std::string& projeto) const EXCLUI(mu_);

  // ---- with mu_ held ----
  Resultado<int64_t> fecharPresosBloqueado(const Contexto& ctx, const std::string& projeto,
                                           std::chrono::seconds idade) EXIGE(mu_);
  Resultado<std::optional<Card>> registrarPrompt(const Contexto& ctx, const std::string& projeto,
                                                 const std::string& sessao, const std::string& texto,
                                                 std::string_view coluna) EXCLUI(mu_);
  Resultado<std::optional<Card>> registrarPromptBloqueado(const Contexto& ctx, const std::string& projeto,
                                                          const std::string& sessao, const std::string& texto,
                                                          std::string_view coluna) EXIGE(mu_);
  // A transcript's prompt, unless a prompt card of that project (as given) has its title:
  // the count and the insert are one step under the lock, so two page builds at once
  // never import it twice.
  // False when the board could not be asked or written (the file is read again next time).
  bool importarPrompt(const Contexto& ctx, const std::string& projeto, const std::string& sessao,
                      const std::string& texto) EXCLUI(mu_);
  // The repository of a commit operation: cwd, else the root resolver's folder for the
  // name, else "" (our working folder). resolverRaiz_ is fixed at construction.
  std::string pastaRepositorio(const std::string& cwd, const std::string& projeto) const;
  Resultado<std::vector<Card>> historicoPrompts(const Contexto& ctx, const std::string& projeto,
                                                int64_t limite);

  std::shared_ptr<db::Pool> pool_;
  quadro::ResolverRaiz resolverRaiz_;
  // Set once the registry exists (DefinirResolverProjeto), read by every operation.
  std::atomic<std::shared_ptr<const quadro::ResolverProjeto>> resolverProjeto_;
  Mutex mu_;
  // Transcripts imported in full without an error, by project and path: their size and
  // modification time then. An open board page asks on every draw, and a transcript of
  // tens of megabytes that has not changed gives nothing new.
  Mutex muImportados_;
  std::map<std::string, std::pair<int64_t, int64_t>> importados_ GUARDADO_POR(muImportados_);
};

}  // namespace zelva::quadro
