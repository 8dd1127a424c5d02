// Bench runs: the task table, registering a run, binding the agent session that works
// in a bench folder, and listing the runs with their metrics.
#include "cerebro/bancada.h"

#include <fmt/format.h>

#include "cerebro/bancada_interno.h"
#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "plataforma/caminho.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

using bancada_interno::Somar;

// A task key and its prompt text, both views into string literals of static lifetime.
struct Tarefa {
  std::string_view chave;
  std::string_view texto;
};
// Table order is the order ChavesTarefas reports. The error messages below name the range "T1 a
// T6" as literal text.
constexpr Tarefa kTarefas[] = {
    {"T1", "Ache onde o token é validado e explique quem chama."},
    {"T2", "Faça ValidarToken recusar token vazio e rode o teste."},
    {"T3", "O que deu errado no log app.log? Diga a linha e a causa."},
    {"T4", "onde o resumo da paginação decide cortar o resultado e quem chama essa função?"},
    {"T5", "rode os testes de internal/cerebro e explique por que o teste quebrado falha (não conserte)"},
    {"T6",
     "acrescente ctx context.Context como 1º argumento da função X (escolha uma chamada de 3+ lugares) e ajuste as "
     "chamadas sem quebrar o build"},
};

// Trims and uppercases before a linear scan, so " t3 " finds T3; any unknown name gives nullptr.
const Tarefa* AcharTarefa(std::string_view nome) {
  const std::string chave = texto::Maiusculas(texto::AparaEspacos(nome));
  for (const auto& t : kTarefas)
    if (t.chave == chave) return &t;
  return nullptr;
}

}  // namespace

const std::vector<std::string>& ChavesTarefas() {
  // Built once, on first call, in table order, and returned by reference for the life of the
  // program.
  static const std::vector<std::string> chaves = [] {
    std::vector<std::string> v;
    for (const auto& t : kTarefas) v.emplace_back(t.chave);
    return v;
  }();
  return chaves;
}

Resultado<std::string> ObterTextoTarefa(std::string_view nome) {
  if (const Tarefa* t = AcharTarefa(nome)) return std::string(t->texto);
  return Falha(fmt::format("tarefa desconhecida {}: use T1 a T6", texto::Quote(nome)));
}

// Zero or negative gives "0s"; under a minute, plain seconds; otherwise minutes with two-digit
// seconds, with no hours: 125 → "2m05s", 3725 → "62m05s".
std::string FormatarTempo(int64_t s) {
  if (s <= 0) return "0s";
  if (s < 60) return fmt::format("{}s", s);
  return fmt::format("{}m{:02}s", s / 60, s % 60);
}

// Disjuntor takes precedence over Insistencias in the parentheses. Barradas 4 with Disjuntor 2
// gives "4 (2)"; with Disjuntor 0 and Insistencias 3, "4 (3)"; with both 0, "4".
std::string Execucao::BarradasFormatado() const {
  if (Disjuntor > 0) return fmt::format("{} ({})", Barradas, Disjuntor);
  if (Insistencias > 0) return fmt::format("{} ({})", Barradas, Insistencias);
  return fmt::format("{}", Barradas);
}

// tokens_total and tempo_formatado are derived fields, not columns, so Completar or Copiar must
// have run on e first.
jsongo::Valor ParaValor(const Execucao& e) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("id", e.ID)
      .Adicionar("tarefa", e.Tarefa)
      .Adicionar("cerebro", e.Cerebro)
      .Adicionar("sessao", e.Sessao)
      .Adicionar("cwd", e.Cwd)
      .Adicionar("status", e.Status)
      .Adicionar("tokens_entrada", e.TokensEntrada)
      .Adicionar("tokens_saida", e.TokensSaida)
      .Adicionar("tokens_total", e.TokensTotal)
      .Adicionar("cache_lido", e.CacheLido)
      .Adicionar("voltas", e.Voltas)
      .Adicionar("chamadas_tool", e.ChamadasTool)
      .Adicionar("relido", e.Relido)
      .Adicionar("barradas", e.Barradas)
      .Adicionar("insistencias", e.Insistencias)
      .Adicionar("disjuntor", e.Disjuntor)
      .Adicionar("acertou", e.Acertou)
      .Adicionar("estado", e.Estado)
      .Adicionar("bytes_lidos", e.BytesLidos)
      .Adicionar("tempo_s", e.TempoS)
      .Adicionar("tempo_formatado", e.TempoFormatado)
      .Adicionar("criado_em", e.CriadoEm);
  return o;
}

// ---- store methods ----

namespace {

// Every column a run record reads, in the record's order.
constexpr std::string_view kColunas =
    "id, tarefa, cerebro, sessao, cwd, status, tokens_entrada, tokens_saida, cache_lido, voltas, chamadas_tool, "
    "relido, barradas, insistencias, disjuntor, acertou, estado, bytes_lidos, tempo_s, criado_em";

// Indices follow kColunas position by position; a column added there must be read here at the same
// index.
Execucao LerExecucao(const db::Stmt& l) {
  Execucao e;
  e.ID = l.Int64(0);
  e.Tarefa = l.Texto(1);
  e.Cerebro = l.Texto(2);
  e.Sessao = l.Texto(3);
  e.Cwd = l.Texto(4);
  e.Status = l.Texto(5);
  e.TokensEntrada = l.Int64(6);
  e.TokensSaida = l.Int64(7);
  e.CacheLido = l.Int64(8);
  e.Voltas = l.Int64(9);
  e.ChamadasTool = l.Int64(10);
  e.Relido = l.Int64(11);
  e.Barradas = l.Int64(12);
  e.Insistencias = l.Int64(13);
  e.Disjuntor = l.Int64(14);
  e.Acertou = l.Texto(15);
  e.Estado = l.Int64(16);
  e.BytesLidos = l.Int64(17);
  e.TempoS = l.Int64(18);
  e.CriadoEm = l.Int64(19);
  return e;
}

// Fills the two fields the table does not store: the token sum, through Somar, and the formatted
// time.
void Completar(Execucao& e) {
  e.TokensTotal = Somar(e.TokensEntrada, e.TokensSaida);
  e.TempoFormatado = FormatarTempo(e.TempoS);
}

// Overwrites every stored figure with live metrics. TokensTotal comes from the metrics rather than
// from Somar.
void Copiar(Execucao& e, const Metricas& m) {
  e.TokensEntrada = m.TokensEntrada;
  e.TokensSaida = m.TokensSaida;
  e.TokensTotal = m.TokensTotal;
  e.CacheLido = m.CacheLido;
  e.Voltas = m.Voltas;
  e.ChamadasTool = m.ChamadasTool;
  e.Relido = m.Relido;
  e.Barradas = m.Barradas;
  e.Insistencias = m.Insistencias;
  e.Disjuntor = m.Disjuntor;
  e.Estado = m.Estado;
  e.BytesLidos = m.BytesLidos;
  e.TempoS = m.TempoS;
  e.TempoFormatado = FormatarTempo(m.TempoS);
}

// The stored figures of a run equal these metrics (TokensTotal is not stored).
bool MesmosNumeros(const Execucao& e, const Metricas& m) {
  // TokensTotal and TempoFormatado are left out because both are derived from figures compared
  // here.
  return e.TokensEntrada == m.TokensEntrada && e.TokensSaida == m.TokensSaida && e.CacheLido == m.CacheLido &&
         e.Voltas == m.Voltas && e.ChamadasTool == m.ChamadasTool && e.Relido == m.Relido &&
         e.Barradas == m.Barradas && e.Insistencias == m.Insistencias && e.Disjuntor == m.Disjuntor &&
         e.Estado == m.Estado && e.BytesLidos == m.BytesLidos && e.TempoS == m.TempoS;
}

}  // namespace

std::string PastaDeBancada(std::string_view cwd) {
  // Only an absolute path can name a bench folder; empty or relative input gives "".
  if (cwd.empty() || cwd.front() != '/') return {};
  // Most events come from elsewhere: a cheap prefix test before cleaning the path.
  constexpr std::string_view kRaiz = "/var/lib/zelvanor2/bancada";
  // Ties the fast prefix test to both bench constants, so the shortcut below cannot pass over a
  // real bench folder.
  static_assert(kBancadaPequena == kRaiz && kBancadaGrande.starts_with(kRaiz));
  bool comeca = cwd.starts_with(kRaiz);
  // A path not starting with the root can clean to it only through "/." or "//" segments. Without
  // either, the path is rejected before cleaning.
  if (!comeca && cwd.find("/.") == std::string_view::npos && cwd.find("//") == std::string_view::npos) return {};
  std::string limpo = caminho::Limpar(cwd);
  // Exact match only: a subfolder of a bench is not itself a bench folder.
  if (limpo == kBancadaPequena || limpo == kBancadaGrande) return limpo;
  return {};
}

std::string Store::ObterPecasAtivas(const Contexto& ctx) {
  auto v = lerChave(ctx, kInterruptor);
  // "desligado" unless the switch key reads "ligado". When on with no parts it gives "ligado";
  // otherwise the parts joined by "+", e.g. "a+b".
  if (!v || !*v || **v != "ligado") return "desligado";
  auto pecas = listarPecasLigadas(ctx);
  if (pecas.empty()) return "ligado";
  return texto::Juntar(pecas, "+");
}

Resultado<Execucao> Store::RegistrarProximaExecucao(const Contexto& ctx, std::string_view tarefa,
                                                    std::string_view pasta) {
  // Normalized as AcharTarefa does, so " t2 " is stored as "T2".
  const std::string chave = texto::Maiusculas(texto::AparaEspacos(tarefa));
  if (!AcharTarefa(chave)) return Falha(fmt::format("tarefa inválida {}: use T1 a T6", texto::Quote(tarefa)));
  // An empty folder means the small bench.
  const std::string cwd = pasta.empty() ? std::string(kBancadaPequena) : caminho::Limpar(pasta);
  Execucao e;
  e.Tarefa = chave;
  e.Cerebro = ObterPecasAtivas(ctx);
  e.Cwd = cwd;
  e.CriadoEm = tempo::AgoraUnix();
  // Cancelling and inserting in one transaction: a binding from the service lands
  // either before both (on the old run) or after both (on the new one).
  auto falha = [](const Erro& c) { return Falha("registrar próxima execução da bancada", c); };
  auto tx = db_->Escrever(ctx);
  if (!tx) return falha(tx.error());
  (void)tx->Exec(ctx, "UPDATE bancada_execucoes SET status = 'cancelada' WHERE status = 'pendente' AND sessao = ''");
  auto ef = tx->Exec(ctx,
                     "INSERT INTO bancada_execucoes (tarefa, cerebro, cwd, status, criado_em) "
                     "VALUES (?, ?, ?, 'pendente', ?)",
                     {e.Tarefa, e.Cerebro, e.Cwd, e.CriadoEm});
  if (!ef) return falha(ef.error());
  e.ID = ef->ultimoID;
  if (auto s = tx->Confirmar(); !s) return falha(s.error());
  return e;
}

Resultado<bool> Store::VincularSessao(const Contexto& ctx, std::string_view cwd, std::string_view sessao,
                                      int64_t ts) {
  // Empty input is not an error, just no binding.
  if (cwd.empty() || sessao.empty()) return false;
  // Decided before the lock: an event from any other folder costs no lock and no query.
  if (PastaDeBancada(cwd).empty()) return false;
  if (ts <= 0) ts = tempo::AgoraUnix();
  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  int64_t dono = 0;
  // If the session already owns a pending or running run (the newest when there are several), only
  // that run's ultimo_ts is refreshed and the result is true.
  auto s = tx->Consultar(ctx,
                         "SELECT id FROM bancada_execucoes WHERE sessao = ? AND status IN ('pendente', "
                         "'em_andamento') ORDER BY id DESC LIMIT 1",
                         {sessao}, [&](const db::Stmt& r) { dono = r.Int64(0); });
  if (!s) return Falha(s.error());
  if (dono > 0) {
    // The refresh is committed only when its update succeeds; either way the session counts as
    // bound.
    if (tx->Exec(ctx, "UPDATE bancada_execucoes SET ultimo_ts = ? WHERE id = ?", {ts, dono})) (void)tx->Confirmar();
    return true;
  }
  int64_t id = 0;
  // The oldest unclaimed pending run is taken; when there is none, id stays at or below 0 and
  // nothing is bound.
  s = tx->Consultar(ctx, "SELECT MIN(id) FROM bancada_execucoes WHERE status = 'pendente' AND sessao = ''", {},
                    [&](const db::Stmt& r) { id = r.Int64(0); });
  if (!s) return Falha(s.error());
  if (id <= 0) return false;
  auto falha = [&](const Erro& c) {
    return Falha(Erro::Embrulhar(fmt::format("vincular sessão {} à execução {}", sessao, id), c));
  };
  // Conditional: a run cancelled or claimed since it was read is left alone.
  auto ef = tx->Exec(ctx,
                     "UPDATE bancada_execucoes SET sessao = ?, status = 'em_andamento', primeiro_ts = ?, "
                     "ultimo_ts = ? WHERE id = ? AND status = 'pendente' AND sessao = ''",
                     {sessao, ts, ts, id});
  if (!ef) return falha(ef.error());
  if (auto c = tx->Confirmar(); !c) return falha(c.error());
  // False when the conditional update matched no row, i.e. the run was cancelled or claimed in
  // between.
  return ef->linhas > 0;
}

// onde is spliced into the SQL as text, while the limit is bound as a parameter; zero or less
// reads every row. Ascending id means a limit keeps the oldest runs.
Resultado<std::vector<Execucao>> Store::lerExecucoes(const Contexto& ctx, std::string_view onde, int64_t limite) {
  std::vector<Execucao> lista;
  std::string sql = fmt::format("SELECT {} FROM bancada_execucoes WHERE {} ORDER BY id", kColunas, onde);
  if (limite > 0) sql += " LIMIT ?";
  auto q = limite > 0 ? db_->Abrir(ctx, sql, {limite}) : db_->Abrir(ctx, sql);
  if (!q) return Falha("listar execuções", q.error());
  for (;;) {
    auto tem = q->Proxima();
    if (!tem) return Falha(tem.error());
    if (!*tem) break;
    lista.push_back(LerExecucao(q->Linha()));
    Completar(lista.back());
  }
  return lista;
}

// The Hermes state database is located when none is given, and a limit of zero or less means 20. A
// bound run whose metrics cannot be computed keeps its stored figures. A changed row is written
// back, and errors from that write are ignored.
Resultado<std::vector<Execucao>> Store::ListarExecucoes(const Contexto& ctx, int limite, std::string_view hermesDB) {
  const std::string hermes = hermesDB.empty() ? consumo::BuscarHermesStateDB("") : std::string(hermesDB);
  if (limite <= 0) limite = 20;
  auto lista = lerExecucoes(ctx, "status <> 'cancelada'", limite);
  if (!lista) return lista;
  for (auto& e : *lista) {
    if (e.Sessao.empty()) continue;
    auto m = CalcularMetricas(ctx, e.Sessao, hermes);
    if (!m) continue;
    const bool igual = MesmosNumeros(e, *m);
    Copiar(e, *m);
    if (igual) continue;  // the meter lists every 10 s: an unchanged row is not rewritten
    (void)db_->Exec(ctx,
                    "UPDATE bancada_execucoes SET tokens_entrada = ?, tokens_saida = ?, cache_lido = ?, voltas = ?, "
                    "chamadas_tool = ?, relido = ?, barradas = ?, insistencias = ?, disjuntor = ?, estado = ?, "
                    "bytes_lidos = ?, tempo_s = ? WHERE id = ?",
                    {m->TokensEntrada, m->TokensSaida, m->CacheLido, m->Voltas, m->ChamadasTool, m->Relido,
                     m->Barradas, m->Insistencias, m->Disjuntor, m->Estado, m->BytesLidos, m->TempoS, e.ID});
  }
  return lista;
}

}  // namespace zelva::cerebro
