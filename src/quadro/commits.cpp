// Cards from commits (the observer's `git commit` events and the back-fill), from user
// prompts and from step reports.
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

// The back-fill lists a whole history: it gets longer than one run.
constexpr std::chrono::seconds kPrazoListagem{120};

bool Contem(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Splits on newlines, trims each line and drops blank ones; rev-list and show output is read
// through it, one hash or path per entry.
std::vector<std::string> LinhasNaoVazias(std::string_view s) {
  std::vector<std::string> r;
  for (auto l : texto::Dividir(s, "\n")) {
    auto t = texto::AparaEspacos(l);
    if (!t.empty()) r.emplace_back(t);
  }
  return r;
}

// What a failed git run says, as Go's exec does.
Erro ErroDeGit(const Resultado<Execucao>& r) {
  // A run that could not start passes on its own error. An interrupted run, as when a deadline
  // ends it, reads as signal: killed before any signal number or exit status is considered.
  if (!r) return r.error();
  if (r->interrompido) return Erro("signal: killed");
  if (r->sinal != 0) return Erro("signal: " + std::to_string(r->sinal));
  return Erro("exit status " + std::to_string(r->status));
}

}  // namespace

Resultado<InfoCommit> ExtrairCommitInfo(const Contexto& ctx, const std::string& pasta, const std::string& revisao) {
  // An empty revision means HEAD.
  const std::string rev = revisao.empty() ? std::string("HEAD") : revisao;
  // The revision goes after --end-of-options and the paths after "--": a revision that
  // looks like an option is never one, and a file named HEAD cannot make it ambiguous.
  auto log = RodarGit(ctx, pasta, {"log", "-1", "--format=%h%x00%s", "--end-of-options", rev, "--"});
  // Fails when git did not run, exited non-zero or was interrupted; the message gets the git log
  // prefix, so an empty repository gives git log: exit status 128.
  if (!log || !log->Ok() || log->interrompido) return Falha("git log", ErroDeGit(log));
  std::string_view s = log->saida;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  InfoCommit info;
  // Without a NUL byte the whole line is the hash and the subject stays empty.
  auto nul = s.find('\0');
  info.Hash = texto::AparaEspacos(s.substr(0, nul));
  if (nul != std::string_view::npos) info.Assunto = texto::AparaEspacos(s.substr(nul + 1));
  // With --format= and --name-only, only the changed paths are printed, kept as git prints them. A
  // failure here is ignored and leaves Arquivos empty rather than failing the call.
  auto show = RodarGit(ctx, pasta, {"show", "--stat", "--name-only", "--format=", "--end-of-options", rev, "--"});
  if (show && show->Ok() && !show->interrompido) info.Arquivos = LinhasNaoVazias(show->saida);
  return info;
}

// The command is split at && and ;, then into words. A word whose file name is git (so
// /usr/bin/git counts) matches when commit follows after only words starting with -. The first
// other word ends that scan, so git -C dir commit does not count. Pipes and || are not split, git
// need not start its part, and a lone git fails the i + 1 check.
bool EhComandoGitCommit(std::string_view comando) {
  auto linha = texto::AparaEspacos(comando);
  if (linha.empty()) return false;
  for (auto trecho : texto::Dividir(linha, "&&")) {
    for (auto parte : texto::Dividir(trecho, ";")) {
      auto palavras = texto::Campos(texto::AparaEspacos(parte));
      for (size_t i = 0; i + 1 < palavras.size(); i++) {
        if (caminho::Base(palavras[i]) != "git") continue;
        for (size_t j = i + 1; j < palavras.size(); j++) {
          if (palavras[j] == "commit") return true;
          if (!palavras[j].starts_with("-")) break;
        }
      }
    }
  }
  return false;
}

// Empty text, text starting with <system-reminder> or <local-command-, or text holding any marker
// below anywhere is noise; <system-reminder> later in the text is not.
bool EhRuidoCLI(std::string_view texto) {
  auto t = texto::AparaEspacos(texto);
  if (t.empty() || t.starts_with("<system-reminder>") || t.starts_with("<local-command-")) return true;
  for (std::string_view marca : {"<command-name>", "<command-message>", "<command-args>", "<local-command-stdout>",
                                 "<local-command-caveat>"}) {
    if (Contem(t, marca)) return true;
  }
  return false;
}

// Inserts c under the project's next number, picked inside the same write transaction,
// so that another process adding cards to the project cannot take it in between.
Resultado<int64_t> InserirNumerado(const Contexto& ctx, db::Tx& tx, Card& c) {
  int64_t maximo = 0;
  (void)tx.Consultar(ctx, "SELECT COALESCE(MAX(numero), 0) FROM quadro_cards WHERE projeto = ?", {c.Projeto},
                     [&](const db::Stmt& l) { maximo = l.Int64(0); });
  // c.Numero is set before the insert runs. The caller still has to confirm tx for the row to
  // persist.
  c.Numero = maximo + 1;
  auto r = tx.Exec(ctx,
                   "INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, prova, selo, pendente, "
                   "etiqueta, arquivos, texto, sessao, relatorio, criado, movido) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {c.Projeto, c.Numero, c.Titulo, c.Coluna, c.OrigemRelatorio, c.Prova, c.Selo, c.Pendente,
                    c.Etiqueta, c.Arquivos, c.Texto, c.Sessao, c.Relatorio, c.Criado, c.Movido});
  if (!r) return Falha(r.error());
  return c.Numero;
}

std::string Store::pastaRepositorio(const std::string& cwd, const std::string& projeto) const {
  // An explicit folder wins; otherwise the project's root from resolverRaiz_ is used, or an empty
  // string when no resolver was given.
  if (!cwd.empty()) return cwd;
  return resolverRaiz_ ? resolverRaiz_(projeto) : std::string();
}

Resultado<CardCommit> Store::CriarCardCommit(const Contexto& ctx, const std::string& projetoDado,
                                             const std::string& cwd, const std::string& hashDado,
                                             const std::string& titulo, const std::vector<std::string>& arquivos) {
  // The name is resolved before mu_ is taken, so the resolver runs outside the store's lock.
  auto projeto = resolverNome(ctx, cwd, projetoDado);
  Trava trava(mu_);
  const std::string hash(texto::AparaEspacos(hashDado));
  // Only the trimmed hash is used; a blank one is an error before any transaction starts.
  if (hash.empty()) return Falha("quadro: hash do commit obrigatório");
  const int64_t agora = tempo::AgoraUnix();
  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha("obter max numero", tx.error());
  std::optional<Card> existente;
  (void)tx->Consultar(ctx,
                      "SELECT " + std::string(kColunasCard) +
                          " FROM quadro_cards WHERE projeto = ? AND (prova LIKE ? ESCAPE '\\' OR prova = ?) "
                          "ORDER BY numero LIMIT 1",
                      {projeto, "%" + escaparLike(hash) + "%", hash}, [&](const db::Stmt& l) { existente = LerCard(l); });
  // The existing card is returned with text, session and report cleared and Criado false; nothing
  // is written, so the transaction is never confirmed.
  if (existente) {
    existente->Texto.clear();
    existente->Sessao.clear();
    existente->Relatorio.clear();
    return CardCommit{std::move(*existente), false};
  }
  // A new commit card goes to ultimo_relatorio with prova commit <hash>, the ok seal and the paths
  // joined by newlines. Its ID stays unset, as the row is not read back.
  Card c;
  c.Projeto = projeto;
  c.Titulo = titulo;
  c.Coluna = kColunaUltimoRelatorio;
  c.OrigemRelatorio = "git commit";
  c.Prova = "commit " + hash;
  c.Selo = kSeloOk;
  c.Arquivos = texto::Juntar(arquivos, "\n");
  c.Criado = c.Movido = agora;
  if (auto n = InserirNumerado(ctx, *tx, c); !n) return Falha("inserir card commit", n.error());
  if (auto s = tx->Confirmar(); !s) return Falha("inserir card commit", s.error());
  return CardCommit{std::move(c), true};
}

Resultado<std::vector<Card>> Store::PreencherCommitsHistoricos(const Contexto& ctx, const std::string& projetoDado,
                                                               const std::string& cwd, const std::string& desdeDado) {
  const std::string projeto = ResolverProjeto(ctx, cwd, projetoDado);
  const std::string pasta = pastaRepositorio(cwd, projeto);
  // An empty start uses kRevisaoInicialPadrao.
  const std::string desde = desdeDado.empty() ? std::string(kRevisaoInicialPadrao) : desdeDado;

  // The 120 s deadline covers the rev-list runs; rev-parse and the per-commit reads below use ctx.
  auto [prazo, cancelar] = ctx.ComTempo(kPrazoListagem);
  std::vector<std::string> ids;
  // desde~1..HEAD with --reverse lists desde and every later commit, oldest first. It fails when
  // desde has no parent or is unknown.
  auto faixa = RodarGit(prazo, pasta, {"rev-list", "--reverse", "--end-of-options", desde + "~1..HEAD", "--"});
  if (faixa && faixa->Ok() && !faixa->interrompido) {
    ids = LinhasNaoVazias(faixa->saida);
  } else {
    // The first commit of a history has no parent: list everything and start at it.
    auto tudo = RodarGit(prazo, pasta, {"rev-list", "--reverse", "--end-of-options", "HEAD", "--"});
    if (!tudo || !tudo->Ok() || tudo->interrompido) {
      cancelar();
      return Falha("git rev-list HEAD", ErroDeGit(tudo));
    }
    std::string completo;
    // The full hash lets the match below be exact; when rev-parse fails, only the prefix test can
    // match.
    if (auto rp = RodarGit(ctx, pasta, {"rev-parse", "--verify", "--end-of-options", desde});
        rp && rp->Ok() && !rp->interrompido) {
      completo = texto::AparaEspacos(rp->saida);
    }
    bool achou = false;
    for (auto& l : LinhasNaoVazias(tudo->saida)) {
      // Keeps everything from the first commit that equals the full hash or starts with desde. An
      // unknown start matches nothing, giving an empty result and no error.
      if (!achou && ((!completo.empty() && l == completo) || l.starts_with(desde))) achou = true;
      if (achou) ids.push_back(std::move(l));
    }
  }
  // The deadline is cancelled on both paths before the commits are read.
  cancelar();

  std::vector<Card> cards;
  // Commits whose info cannot be read are skipped. A failed card creation ends the run and drops
  // the cards gathered so far. The result includes cards that already existed, not only new ones.
  for (const auto& id : ids) {
    auto info = ExtrairCommitInfo(ctx, pasta, id);
    if (!info) continue;
    auto c = CriarCardCommit(ctx, projeto, pasta, info->Hash, info->Assunto, info->Arquivos);
    if (!c) return Falha(c.error());
    cards.push_back(std::move(c->card));
  }
  return cards;
}

Status Store::ProcessarEventoObservador(const Contexto& ctx, const observador::Evento& ev) {
  // A relative folder from an event means nothing here: use the project's root instead.
  const std::string cwd = caminho::EhAbsoluto(ev.Cwd) ? ev.Cwd : std::string();
  // Step reports run no git; the folder only helps resolve the project.
  if (ev.Tipo == observador::kRelato) {
    const std::string pasta = pastaRepositorio(cwd, ev.Projeto);
    auto projeto = ResolverProjeto(ctx, pasta, ev.Projeto);
    auto c = CriarCardRelato(ctx, projeto, ev.Item, ev.Estado, ev.Decisao, ev.Arquivo, ev.Prova);
    if (!c) return Falha(c.error());
    return {};
  }
  // Only a successful command that EhComandoGitCommit recognizes goes further. HEAD is read rather
  // than anything in the command, so the card is for whatever HEAD is when the event is handled.
  if (ev.CodigoSaida != 0 || !EhComandoGitCommit(ev.Comando)) return {};
  const std::string pasta = pastaRepositorio(cwd, ev.Projeto);
  auto info = ExtrairCommitInfo(ctx, pasta, "HEAD");
  // A folder that is no repository makes the read fail and that error is returned; an empty hash
  // stores nothing.
  if (!info) return Falha(info.error());
  if (info->Hash.empty()) return {};
  auto projeto = ResolverProjeto(ctx, pasta, ev.Projeto);
  // Repeated events for the same HEAD find the existing card and add nothing.
  auto c = CriarCardCommit(ctx, projeto, pasta, info->Hash, info->Assunto, info->Arquivos);
  if (!c) return Falha(c.error());
  return {};
}

Resultado<std::optional<Card>> Store::RegistrarPromptSessao(const Contexto& ctx, const std::string& projeto,
                                                            const std::string& sessao, const std::string& texto) {
  // Both public entry points file the prompt in execucao; only this one records a session.
  return registrarPrompt(ctx, projeto, sessao, texto, kColunaExecucao);
}

Resultado<std::optional<Card>> Store::RegistrarPrompt(const Contexto& ctx, const std::string& projeto,
                                                      const std::string& texto) {
  return registrarPrompt(ctx, projeto, "", texto, kColunaExecucao);
}

Resultado<std::optional<Card>> Store::registrarPrompt(const Contexto& ctx, const std::string& projetoDado,
                                                      const std::string& sessao, const std::string& textoDado,
                                                      std::string_view coluna) {
  // The name is resolved before mu_ is taken; the locked part does the insert.
  const std::string projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  return registrarPromptBloqueado(ctx, projeto, sessao, textoDado, coluna);
}

// Takes the first line of the cleaned text, trimmed and limited to 120 bytes: a 200-character line
// becomes 117 characters plus ... .
std::string TituloPrompt(std::string_view limpo) {
  return texto::LimitarBytes(texto::AparaEspacos(limpo.substr(0, limpo.find('\n'))), 120);
}

Resultado<std::optional<Card>> Store::registrarPromptBloqueado(const Contexto& ctx, const std::string& projeto,
                                                               const std::string& sessao,
                                                               const std::string& textoDado,
                                                               std::string_view coluna) {
  auto aparado = texto::AparaEspacos(textoDado);
  // Blank text or CLI noise writes nothing and gives an empty optional, not an error.
  if (aparado.empty() || EhRuidoCLI(aparado)) return std::optional<Card>();
  // A prompt may carry a pasted key; the card and its title keep only the scrubbed text.
  const std::string limpo = LimparSegredos(aparado);
  Card c;
  c.Projeto = projeto;
  c.Titulo = TituloPrompt(limpo);
  c.Coluna = coluna;
  c.OrigemRelatorio = "prompt";
  c.Etiqueta = "pedido";
  c.Texto = limpo;
  c.Sessao = sessao;
  c.Criado = c.Movido = tempo::AgoraUnix();
  // The card is built before the write transaction opens; its number is picked inside it.
  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha("inserir card prompt", tx.error());
  if (auto n = InserirNumerado(ctx, *tx, c); !n) return Falha("inserir card prompt", n.error());
  if (auto s = tx->Confirmar(); !s) return Falha("inserir card prompt", s.error());
  // The returned card carries what the caller shows: no origin, no label.
  c.OrigemRelatorio.clear();
  c.Etiqueta.clear();
  return std::optional<Card>(std::move(c));
}

Resultado<std::optional<Card>> Store::CriarCardRelato(const Contexto& ctx, const std::string& projetoDado,
                                                      const std::string& itemDado, const std::string& estado,
                                                      const std::string& decisaoDada, const std::string& arquivos,
                                                      const std::string& provaDada) {
  // The name is resolved before mu_ is taken.
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  auto aparado = texto::AparaEspacos(itemDado);
  // A blank item writes nothing and gives an empty optional.
  if (aparado.empty()) return std::optional<Card>();
  // Step reports come from agents: what becomes card text is scrubbed.
  const std::string item = LimparSegredos(aparado);
  const std::string decisao = LimparSegredos(decisaoDada);
  const std::string prova = LimparSegredos(provaDada);
  // State feito files the card in feito; any other state, travado included, files it in execucao.
  // The label is the state itself, except travado, which becomes erro.
  const std::string coluna(estado == "feito" ? kColunaFeito : kColunaExecucao);
  const std::string etiqueta = estado == "travado" ? std::string("erro") : estado;
  const int64_t agora = tempo::AgoraUnix();

  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  int64_t numero = 0;
  (void)tx->Consultar(ctx,
                      "SELECT numero FROM quadro_cards WHERE projeto = ? AND titulo = ? AND coluna = 'execucao' "
                      "AND origem_relatorio <> 'prompt' ORDER BY numero DESC LIMIT 1",
                      {projeto, item}, [&](const db::Stmt& l) { numero = l.Int64(0); });
  Card c;
  c.Projeto = projeto;
  c.Titulo = item;
  c.Coluna = coluna;
  if (numero > 0) {
    c.Numero = numero;
    // Column, label and move time always change; files, proof and text change only when the new
    // value is non-empty, so a travado report with no decision keeps the earlier text.
    auto r = tx->Exec(ctx,
                      "UPDATE quadro_cards SET coluna = ?1, etiqueta = ?2, "
                      "arquivos = CASE WHEN ?3 <> '' THEN ?3 ELSE arquivos END, "
                      "prova = CASE WHEN ?4 <> '' THEN ?4 ELSE prova END, "
                      "texto = CASE WHEN ?5 <> '' THEN ?5 ELSE texto END, movido = ?6 "
                      "WHERE projeto = ?7 AND numero = ?8",
                      {coluna, etiqueta, arquivos, prova, decisao, agora, projeto, numero});
    if (!r) return Falha(r.error());
    if (auto s = tx->Confirmar(); !s) return Falha(s.error());
    // For an updated card only project, number, title and column are returned.
    return std::optional<Card>(std::move(c));
  }
  // A new card of origin relato, numbered inside the same transaction.
  Card novo = c;
  novo.OrigemRelatorio = "relato";
  novo.Prova = prova;
  novo.Etiqueta = etiqueta;
  novo.Arquivos = arquivos;
  novo.Texto = decisao;
  novo.Criado = novo.Movido = agora;
  if (auto n = InserirNumerado(ctx, *tx, novo); !n) return Falha("inserir card relato", n.error());
  if (auto s = tx->Confirmar(); !s) return Falha("inserir card relato", s.error());
  c.Numero = novo.Numero;
  c.Criado = c.Movido = agora;
  return std::optional<Card>(std::move(c));
}

}  // namespace zelva::quadro
