// Report ingestion: proof badges against the project's repository, and one report turned
// into board content in one transaction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

bool Contem(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// What the cards of one report may hold of its text in all, and what a card keeps once
// that is spent.
constexpr size_t kOrcamentoTextoCards = 8 << 20;
constexpr size_t kTextoCardReduzido = 2048;

const RE2& ReHex() {
  static const RE2 re(R"(\b([0-9a-fA-F]{7,40})\b)");
  return re;
}
const RE2& ReTeste() {
  static const RE2 re(R"(\b(Test[A-Za-z0-9_]+)\b)");
  return re;
}

std::vector<std::string> Palavras(std::string_view s, const RE2& re) {
  std::vector<std::string> r;
  re2::StringPiece entrada(s.data(), s.size());
  std::string p;
  while (RE2::FindAndConsume(&entrada, re, &p)) r.push_back(p);
  return r;
}

// Takes out of `restantes` the words that a line of the regular file at `caminho` holds
// (into `achadas`). Opened without following links and without blocking (a FIFO named
// *_test.go must not hang the walk); anything but a regular file is passed over. A line
// over 64 KiB ends the file.
void ProcurarNoArquivo(const std::string& caminho, std::vector<std::string>& restantes,
                       std::vector<std::string>& achadas) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  caminho::Descritor d(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto linha = [&](std::string_view l) {
    for (size_t i = 0; i < restantes.size();) {
      if (Contem(l, restantes[i])) {
        achadas.push_back(std::move(restantes[i]));
        restantes.erase(restantes.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        i++;
      }
    }
    return !restantes.empty();
  };
  std::string buf;
  char bloco[64 * 1024];
  bool fim = false;
  while (!fim) {
    ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fim = true;
    } else {
      buf.append(bloco, static_cast<size_t>(n));
    }
    size_t inicio = 0;
    for (;;) {
      size_t nl = buf.find('\n', inicio);
      if (nl == std::string::npos) {
        if (buf.size() - inicio > kMaxLinha) return;
        if (fim && inicio < buf.size()) linha(std::string_view(buf).substr(inicio));
        break;
      }
      if (nl - inicio > kMaxLinha) return;
      if (!linha(std::string_view(buf).substr(inicio, nl - inicio))) return;
      inicio = nl + 1;
    }
    buf.erase(0, inicio);
  }
}

}  // namespace

Resultado<Execucao> RodarGit(const Contexto& ctx, const std::string& raiz, std::vector<std::string> args,
                             size_t limiteSaida) {
  auto [filho, cancelar] = ctx.ComTempo(kPrazoGit);
  Comando c;
  c.programa = "git";
  if (!raiz.empty()) {
    c.args = {"-C", raiz};
  }
  c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  c.herdarAmbiente = true;
  c.ambiente = {"GIT_TERMINAL_PROMPT=0"};
  c.limiteSaida = limiteSaida;
  c.limiteErro = 1;  // git's complaints are not ours to show
  auto r = Rodar(filho, c);
  cancelar();
  return r;
}

bool VerificadorProva::ehCommit(const std::string& palavra) {
  if (auto it = commits_.find(palavra); it != commits_.end()) return it->second;
  if (ctx_.Feito()) return false;
  execucoes_++;
  auto r = RodarGit(ctx_, raiz_, {"cat-file", "-t", palavra});
  bool ok = r && r->Ok() && !r->interrompido && texto::AparaEspacos(r->saida) == "commit";
  commits_[palavra] = ok;
  return ok;
}

bool VerificadorProva::grepTeste(const std::string& palavra) {
  if (auto it = greps_.find(palavra); it != greps_.end()) return it->second;
  if (ctx_.Feito()) return false;
  execucoes_++;
  auto r = RodarGit(ctx_, raiz_, {"grep", "-q", "-e", palavra});
  bool ok = r && r->Ok() && !r->interrompido;
  greps_[palavra] = ok;
  return ok;
}

void VerificadorProva::caminharTestes(const std::vector<std::string>& todas) {
  std::vector<std::string> restantes;
  for (const auto& p : todas) {
    if (testesNoDisco_.count(p)) continue;
    if (std::find(restantes.begin(), restantes.end(), p) == restantes.end()) restantes.push_back(p);
  }
  if (restantes.empty() || ctx_.Feito()) return;
  caminhadas_++;
  std::string raiz = raiz_.empty() ? "." : raiz_;
  std::vector<std::string> achadas;
  bool cortada = false;
  (void)caminho::Caminhar(raiz, [&](const std::string& c, caminho::Tipo tipo, const Erro* erro) -> Resultado<caminho::Passo> {
    if (ctx_.Feito()) {
      cortada = true;
      return caminho::Passo::Parar;
    }
    if (erro) return tipo == caminho::Tipo::Pasta ? caminho::Passo::PularPasta : caminho::Passo::Continuar;
    if (tipo == caminho::Tipo::Pasta) {
      if (c == raiz) return caminho::Passo::Continuar;
      auto nome = caminho::Base(c);
      if (nome == ".git" || nome == "node_modules" || nome == "vendor") return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    // Links are reported as such and never followed; only regular files are opened.
    if (tipo != caminho::Tipo::Arquivo || !c.ends_with("_test.go")) return caminho::Passo::Continuar;
    ProcurarNoArquivo(c, restantes, achadas);
    return restantes.empty() ? caminho::Passo::Parar : caminho::Passo::Continuar;
  });
  for (const auto& p : achadas) testesNoDisco_[p] = true;
  // A walk cut by the deadline proves nothing about the words it did not find.
  if (!cortada) {
    for (const auto& p : restantes) testesNoDisco_[p] = false;
  }
}

std::vector<std::string> VerificadorProva::Selos(const std::vector<std::string>& provas) {
  std::vector<std::string> selos(provas.size(), std::string(kSeloIncerto));
  std::vector<std::vector<std::string>> noDisco(provas.size());
  std::vector<std::string> todas;
  for (size_t i = 0; i < provas.size(); i++) {
    auto p = texto::AparaEspacos(provas[i]);
    if (p.empty()) continue;
    bool ok = false;
    for (const auto& w : Palavras(p, ReHex())) {
      if ((ok = ehCommit(w))) break;
    }
    if (!ok) {
      auto testes = Palavras(p, ReTeste());
      for (const auto& w : testes) {
        if ((ok = grepTeste(w))) break;
      }
      if (!ok && !testes.empty()) {
        todas.insert(todas.end(), testes.begin(), testes.end());
        noDisco[i] = std::move(testes);
      }
    }
    if (ok) selos[i] = kSeloOk;
  }
  // Untracked test files are only found on disk: one walk looks for the names of every
  // proof that git could not confirm.
  caminharTestes(todas);
  for (size_t i = 0; i < provas.size(); i++) {
    for (const auto& w : noDisco[i]) {
      if (auto it = testesNoDisco_.find(w); it != testesNoDisco_.end() && it->second) selos[i] = kSeloOk;
    }
  }
  return selos;
}

std::string VerificadorProva::Selo(std::string_view prova) { return Selos({std::string(prova)})[0]; }

std::string VerificarProva(const std::string& raiz, std::string_view prova) {
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(kPrazoGit);
  VerificadorProva v(ctx, raiz);
  auto r = v.Selo(prova);
  cancelar();
  return r;
}

Resultado<ResultadoRelatorio> Store::RegistrarRelatorio(const Contexto& ctx, const std::string& projeto,
                                                        const std::string& titulo,
                                                        std::vector<LinhaRelatorio> linhas) {
  return RegistrarRelatorioComTexto(ctx, projeto, titulo, "", "", std::move(linhas));
}

namespace {

// One report as the board stores it: scrubbed of secrets, its rows taken from the text's
// matrix when none were given, the text in the standard form.
struct RelatorioLimpo {
  std::string titulo;
  std::string cli;
  std::string limpo;  // the scrubbed text as given (its limitations become cards)
  std::string texto;  // the stored text
  std::vector<LinhaRelatorio> linhas;
  int64_t agora = 0;
};

RelatorioLimpo LimparRelatorio(const std::string& titulo, const std::string& cli, const std::string& texto,
                               std::vector<LinhaRelatorio> linhas) {
  RelatorioLimpo r;
  r.cli = std::string(texto::AparaEspacos(cli));
  r.limpo = LimparSegredos(texto);
  // Rows come from the MCP tool, the command and transcripts unscrubbed, and become card
  // fields and the stored entries block.
  for (auto& l : linhas) {
    l.Tarefa = LimparSegredos(l.Tarefa);
    l.Prova = LimparSegredos(l.Prova);
    l.Pendente = LimparSegredos(l.Pendente);
  }
  if (linhas.empty() && !texto::AparaEspacos(r.limpo).empty()) linhas = ExtrairLinhasMatrizMarkdown(r.limpo);
  r.texto = GarantirFormatoPadrao(r.limpo, linhas);
  r.linhas = std::move(linhas);
  r.agora = tempo::AgoraUnix();
  r.titulo = LimparSegredos(titulo);
  if (r.titulo.empty()) r.titulo = "Relatório";
  return r;
}

// A repeat: the same text (of any project; a stop route's list of subagents does not make
// it new), or the same title in this project within 120 s. `fonte` is the pool or the
// write transaction.
template <class Fonte>
bool Repetido(const Contexto& ctx, Fonte& fonte, const std::string& projeto, const RelatorioLimpo& rel) {
  bool repetido = false;
  if (!rel.texto.empty()) {
    const std::string normal = SemLinhaSubagentes(rel.texto);
    constexpr std::string_view kMarca = "Subagentes da execução: ";
    // Candidates: the text itself, its form without the subagent line, and texts with
    // such a line that share everything before it; the C++ comparison decides.
    (void)fonte.Consultar(
        ctx,
        "SELECT texto FROM quadro_relatorios WHERE texto <> '' AND (texto = ?1 OR texto = ?2 OR "
        "(instr(CAST(texto AS BLOB), CAST(?3 AS BLOB)) > 0 AND "
        "substr(CAST(texto AS BLOB), 1, max(instr(CAST(texto AS BLOB), CAST(?3 AS BLOB)) - 3, 0)) = "
        "substr(CAST(?2 AS BLOB), 1, max(instr(CAST(texto AS BLOB), CAST(?3 AS BLOB)) - 3, 0))))",
        {rel.texto, normal, kMarca}, [&](const db::Stmt& l) -> Status {
          auto t = l.TextoView(0);
          if (t == rel.texto || SemLinhaSubagentes(t) == normal) {
            repetido = true;
            return Falha("achado");  // stops the query
          }
          return {};
        });
  }
  if (!repetido) {
    (void)fonte.Consultar(ctx, "SELECT 1 FROM quadro_relatorios WHERE projeto = ? AND titulo = ? AND criado >= ? LIMIT 1",
                         {projeto, rel.titulo, rel.agora - 120}, [&](const db::Stmt&) { repetido = true; });
  }
  return repetido;
}

// The badge of each done row's proof (empty for the other rows). All checks of one report
// share one 5 s budget.
std::vector<std::string> SelosDasProvas(const Contexto& ctx, const std::string& raiz,
                                        const std::vector<LinhaRelatorio>& linhas) {
  std::vector<std::string> selos(linhas.size());
  auto [prazo, cancelar] = ctx.ComTempo(kPrazoGit);
  AoSair fim(cancelar);
  VerificadorProva verificador(prazo, raiz);
  std::vector<std::string> provas;
  std::vector<size_t> feitas;
  for (size_t i = 0; i < linhas.size(); i++) {
    if (!isFeito(linhas[i].Feito)) continue;
    provas.push_back(linhas[i].Prova);
    feitas.push_back(i);
  }
  auto calculados = verificador.Selos(provas);
  for (size_t k = 0; k < feitas.size(); k++) selos[feitas[k]] = std::move(calculados[k]);
  return selos;
}

// Writes one report inside its transaction: the report row, then the cards.
class GravacaoRelatorio {
 public:
  GravacaoRelatorio(const Contexto& ctx, db::Tx& tx, const std::string& projeto, const RelatorioLimpo& rel,
                    const std::vector<std::string>& selos)
      : ctx_(ctx), tx_(tx), projeto_(projeto), rel_(rel), selos_(selos) {}

  Resultado<ResultadoRelatorio> Gravar() {
    if (auto s = inserirRelatorio(); !s) return Falha(s.error());
    ligarCardsPorCommit();
    if (auto s = moverAnteriores(); !s) return Falha(s.error());
    if (auto s = tx_.Consultar(ctx_, "SELECT COALESCE(MAX(numero), 0) FROM quadro_cards WHERE projeto = ?",
                               {projeto_}, [&](const db::Stmt& l) { maximo_ = l.Int64(0); });
        !s) {
      return Falha("obter max numero", s.error());
    }
    for (size_t i = 0; i < rel_.linhas.size(); i++) {
      if (auto s = gravarLinha(i); !s) return Falha(s.error());
    }
    if (auto s = gravarLimitacoes(); !s) return Falha(s.error());
    return std::move(res_);
  }

 private:
  static constexpr std::string_view kInserir =
      "INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, prova, selo, pendente, "
      "etiqueta, arquivos, texto, criado, movido) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?)";

  Status inserirRelatorio() {
    int64_t nFeito = 0, nPendente = 0;
    for (const auto& l : rel_.linhas) {
      nFeito += isFeito(l.Feito) ? 1 : 0;
      nPendente += isPendenteValido(l.Pendente) ? 1 : 0;
    }
    auto r = tx_.Exec(ctx_,
                      "INSERT INTO quadro_relatorios (projeto, titulo, cli, linhas_total, linhas_feito, "
                      "linhas_pendente, texto, criado) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {projeto_, rel_.titulo, rel_.cli.empty() ? std::string("cli") : rel_.cli,
                       static_cast<int64_t>(rel_.linhas.size()), nFeito, nPendente, rel_.texto, rel_.agora});
    if (!r) return Falha("inserir quadro_relatorios", r.error());
    return {};
  }

  // Cards that a done row names by commit id are completed, not moved away.
  void ligarCardsPorCommit() {
    ligado_.assign(rel_.linhas.size(), 0);
    for (size_t i = 0; i < rel_.linhas.size(); i++) {
      if (!isFeito(rel_.linhas[i].Feito)) continue;
      for (const auto& w : Palavras(rel_.linhas[i].Prova, ReHex())) {
        int64_t n = 0;
        (void)tx_.Consultar(ctx_,
                            "SELECT numero FROM quadro_cards WHERE projeto = ? AND origem_relatorio <> 'prompt' "
                            "AND (prova LIKE ? ESCAPE '\\' OR prova = ?) ORDER BY id LIMIT 1",
                            {projeto_, "%" + escaparLike(w) + "%", w}, [&](const db::Stmt& l) { n = l.Int64(0); });
        if (n > 0) {
          ligado_[i] = n;
          referidos_.insert(n);
          break;
        }
      }
    }
  }

  // The previous report's cards and those in execution are done now, unless this report
  // completes them.
  Status moverAnteriores() {
    std::vector<int64_t> anteriores;
    auto s = tx_.Consultar(ctx_,
                           "SELECT numero FROM quadro_cards WHERE projeto = ? AND coluna IN ('ultimo_relatorio', "
                           "'execucao') ORDER BY numero",
                           {projeto_}, [&](const db::Stmt& l) { anteriores.push_back(l.Int64(0)); });
    if (!s) return Falha("buscar ultimo_relatorio e execucao", s.error());
    for (int64_t n : anteriores) {
      if (referidos_.count(n)) continue;
      auto r = tx_.Exec(ctx_, "UPDATE quadro_cards SET coluna = 'feito', movido = ? WHERE projeto = ? AND numero = ?",
                        {rel_.agora, projeto_, n});
      if (!r) return Falha("mover ultimo_relatorio para feito", r.error());
      res_.Movidos.push_back(n);
    }
    return {};
  }

  // Every card keeps a copy of the report text, so a report of many rows would write rows
  // × text bytes (10,000 rows: some 12 GB, minutes under the board lock). The copies of
  // one report share a budget; once it is spent a card keeps only the text's beginning
  // (the whole text stays in the report).
  std::string_view textoCard() {
    const std::string& t = rel_.texto;
    if (t.size() <= orcamento_) {
      orcamento_ -= t.size();
      return t;
    }
    size_t n = std::min(t.size(), kTextoCardReduzido);
    while (n < t.size() && n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) n--;
    return std::string_view(t).substr(0, n);
  }

  Status gravarLinha(size_t i) {
    const auto& l = rel_.linhas[i];
    const std::string tarefa(texto::AparaEspacos(l.Tarefa));
    const std::string pendente(texto::AparaEspacos(l.Pendente));
    if (l.ResolveCard > 0) {
      auto r = tx_.Exec(ctx_,
                        "UPDATE quadro_cards SET coluna = 'feito', movido = ? WHERE projeto = ? AND numero = ? "
                        "AND coluna = 'pendencias'",
                        {rel_.agora, projeto_, l.ResolveCard});
      if (r && r->linhas > 0) res_.Movidos.push_back(l.ResolveCard);
    }
    if (isFeito(l.Feito)) {
      if (auto s = gravarFeito(i, tarefa); !s) return s;
    }
    if (isPendenteValido(pendente)) {
      std::string baixo = texto::Minusculas(pendente);
      bool sugestao = baixo.starts_with("sugestão:") || baixo.starts_with("sugestao:");
      int64_t n = ++maximo_;
      auto r = tx_.Exec(ctx_, kInserir,
                        {projeto_, n, tarefa.empty() ? pendente : tarefa, kColunaPendencias, rel_.titulo, l.Prova, "",
                         pendente, sugestao ? "sugestão" : "", textoCard(), rel_.agora, rel_.agora});
      if (!r) return Falha("inserir card pendente", r.error());
      res_.Criados.push_back(n);
    }
    return {};
  }

  // A done row completes the card its proof names, or becomes a card of its own.
  Status gravarFeito(size_t i, const std::string& tarefa) {
    const auto& l = rel_.linhas[i];
    if (ligado_[i] > 0) {
      const std::string prova(texto::AparaEspacos(l.Prova));
      auto r = tx_.Exec(ctx_,
                        "UPDATE quadro_cards SET origem_relatorio = ?1, "
                        "titulo = CASE WHEN ?2 <> '' THEN ?2 ELSE titulo END, "
                        "prova = CASE WHEN ?3 <> '' THEN ?3 ELSE prova END, "
                        "selo = CASE WHEN ?4 <> '' THEN ?4 ELSE selo END, "
                        "texto = CASE WHEN ?5 <> '' THEN ?5 ELSE texto END, "
                        "coluna = 'ultimo_relatorio', movido = ?6 WHERE projeto = ?7 AND numero = ?8",
                        {rel_.titulo, tarefa, prova, selos_[i], textoCard(), rel_.agora, projeto_, ligado_[i]});
      if (!r) return Falha("completar card " + std::to_string(ligado_[i]), r.error());
      res_.Criados.push_back(ligado_[i]);
      return {};
    }
    int64_t n = ++maximo_;
    auto r = tx_.Exec(ctx_, kInserir,
                      {projeto_, n, tarefa, kColunaUltimoRelatorio, rel_.titulo, l.Prova, selos_[i], "", "",
                       textoCard(), rel_.agora, rel_.agora});
    if (!r) return Falha("inserir card feito", r.error());
    res_.Criados.push_back(n);
    return {};
  }

  // Each limitation the text states becomes a pending card, once per project.
  Status gravarLimitacoes() {
    for (const auto& lim : ExtrairLimitacoes(rel_.limpo)) {
      bool existe = false;
      (void)tx_.Consultar(ctx_,
                          "SELECT 1 FROM quadro_cards WHERE projeto = ? AND coluna = 'pendencias' AND pendente = ? LIMIT 1",
                          {projeto_, lim}, [&](const db::Stmt&) { existe = true; });
      if (existe) continue;
      int64_t n = ++maximo_;
      auto r = tx_.Exec(ctx_, kInserir,
                        {projeto_, n, texto::LimitarBytes(lim, 120), kColunaPendencias, rel_.titulo, "", "", lim,
                         "limitação", textoCard(), rel_.agora, rel_.agora});
      if (!r) return Falha("inserir card limitação", r.error());
      res_.Criados.push_back(n);
    }
    return {};
  }

  const Contexto& ctx_;
  db::Tx& tx_;
  const std::string& projeto_;
  const RelatorioLimpo& rel_;
  const std::vector<std::string>& selos_;
  std::vector<int64_t> ligado_;
  std::set<int64_t> referidos_;
  int64_t maximo_ = 0;
  size_t orcamento_ = kOrcamentoTextoCards;
  ResultadoRelatorio res_;
};

}  // namespace

Resultado<ResultadoRelatorio> Store::RegistrarRelatorioComTexto(const Contexto& ctx, const std::string& projetoDado,
                                                                const std::string& tituloDado,
                                                                const std::string& cliDado,
                                                                const std::string& textoDado,
                                                                std::vector<LinhaRelatorio> linhas) {
  // Both resolvers ask other stores: called before the board's lock is taken.
  const std::string projeto = resolverNome(ctx, "", projetoDado);
  const std::string raiz = raizDoProjeto(projeto);
  const RelatorioLimpo rel = LimparRelatorio(tituloDado, cliDado, textoDado, std::move(linhas));
  // A repeat costs no git run. The proof badges are checked before the board's lock and
  // the transaction: a slow repository must hold neither the other board work of this
  // process nor SQLite's write lock (observer events, usage batches and other processes
  // would time out behind it). Inside the write transaction the repeat test runs again,
  // so that two copies of one report sent at once, by this process or another, still
  // make one.
  if (Repetido(ctx, *pool_, projeto, rel)) return ResultadoRelatorio{};
  const std::vector<std::string> selos = SelosDasProvas(ctx, raiz, rel.linhas);
  Trava trava(mu_);
  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha("iniciar transacao", tx.error());
  if (Repetido(ctx, *tx, projeto, rel)) return ResultadoRelatorio{};
  auto res = GravacaoRelatorio(ctx, *tx, projeto, rel, selos).Gravar();
  if (!res) return res;
  if (auto s = tx->Confirmar(); !s) return Falha("commit relatorio", s.error());
  return res;
}

}  // namespace zelva::quadro
