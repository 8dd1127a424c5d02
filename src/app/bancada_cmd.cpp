/*
 * The bench commands: the first word picks one of five handlers, each parsing its own flags and
 * writing every message, errors included, to the one stream. `rodar` and `auto` share one
 * preparation: open the main database and brain store, score pending results against the bench
 * folder, bring the bench back to its commit (or create it) and register the next run, whose task
 * and brain are then printed. `rodar` stops there and only prints the task's prompt; `auto`
 * launches the agent in the bench folder, waits for it, scores again and resets the bench, for
 * each task of each round. `relatorio` opens the database without creating it and prints a table
 * of stored runs.
 */
#include "app/bancada_cmd.h"

#include <chrono>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "cerebro/bancada.h"
#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "db/db.h"
#include "plataforma/caminho.h"
#include "plataforma/flags.h"
#include "plataforma/http/token.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"

namespace zelva::app {

namespace {

constexpr std::string_view kUsoBancada = "uso: zelvanor bancada criar|resetar|rodar|auto|relatorio [opções]";

// Flushed after each write, so a caller reading the stream as it fills sees every line in time.
void Linha(std::ostream& o, std::string_view s) {
  o << s;
  o.flush();
}

// T4 to T6 are the large bench's; every other task the small one's.
std::string PastaDaTarefa(const std::string& dir, const std::string& tarefa) {
  // An explicit --dir wins for every task: `auto` over a group of tasks with --dir runs all of
  // them in that one folder.
  if (!dir.empty()) return dir;
  if (tarefa == "T4" || tarefa == "T5" || tarefa == "T6") return std::string(cerebro::kBancadaGrande);
  return std::string(cerebro::kBancadaPequena);
}

// A task given right after the subcommand (flags follow it) or after the flags.
struct ArgsTarefa {
  std::string tarefa;
  std::vector<std::string> flags;
};
ArgsTarefa SepararTarefa(const std::vector<std::string>& args) {
  // Only the first word is checked. {"T2","--dir","x"} gives task "T2" and flags {"--dir","x"};
  // {"--dir","x","T2"} gives an empty task and all words as flags, and the caller then takes the
  // task from the parser's leftover words.
  if (!args.empty() && !args[0].starts_with("-")) return {args[0], {args.begin() + 1, args.end()}};
  return {"", args};
}

// The reset brings a bench back to its commit; a bench never made (or the large one,
// a worktree) is created instead.
Status ResetarOuCriar(const std::string& pasta) {
  // Any failure of the reset, whatever its cause, falls through to creating the bench.
  if (cerebro::ResetarBancada(pasta)) return {};
  // The path is compared in its cleaned form, so another spelling of the large bench's path still
  // gets the large bench's creator.
  if (caminho::Limpar(pasta) == cerebro::kBancadaGrande) return cerebro::CriarBancadaGrande(pasta);
  return cerebro::CriarBancada(pasta);
}

// The store is built on the pool; callers close the pool at the end of their scope.
struct Banco {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<cerebro::Store> cb;
};

// Opens the main database and the brain store; the message on failure.
Resultado<Banco> AbrirBanco(const std::string& pastaConfig, projeto::Preparo preparo = projeto::Preparo::Criar) {
  // With `Preparo::SoAbrir` the database is only opened, never made; the default creates it.
  auto pool = projeto::AbrirBancoPrincipal(pastaConfig, preparo);
  // The pool's message follows "erro ao ", so it reads as what was being done. Both messages end
  // in a newline, and callers print them as they are.
  if (!pool) return Falha(Erro("erro ao " + pool.error().Mensagem() + "\n"));
  auto cb = cerebro::Novo(*pool);
  // The pool is closed here because on this path the caller receives nothing to close.
  if (!cb) {
    (*pool)->Fechar();
    return Falha(Erro("erro ao abrir store: " + cb.error().Mensagem() + "\n"));
  }
  return Banco{*pool, *cb};
}

// Judges what is pending against the folder, brings the bench back (or makes it) and
// registers the run; the failure's line is printed and nothing is returned.
std::optional<cerebro::Execucao> PrepararExecucao(cerebro::Store& cb, const Contexto& ctx, const std::string& tarefa,
                                                  const std::string& pasta, const std::string& hermes,
                                                  std::ostream& saida) {
  (void)cb.AvaliarAcertosPendentes(ctx, pasta, hermes);
  // Scoring runs on the folder before the reset, while it still holds what the previous run left;
  // its failure is ignored.
  if (auto s = ResetarOuCriar(pasta); !s) {
    Linha(saida, fmt::format("erro ao resetar/criar bancada: {}\n", s.error().Mensagem()));
    return std::nullopt;
  }
  // The run is registered only once the bench is ready, so a failed reset or creation leaves no
  // run on record.
  auto e = cb.RegistrarProximaExecucao(ctx, tarefa, pasta);
  if (!e) {
    Linha(saida, fmt::format("erro ao registrar execução: {}\n", e.error().Mensagem()));
    return std::nullopt;
  }
  return std::move(*e);
}

int Criar(const std::vector<std::string>& args, std::ostream& saida) {
  ConjuntoFlags fs("bancada criar", saida);
  auto dir = fs.Texto("dir", "", "pasta onde a bancada será criada");
  auto grande = fs.Chave("grande", false, "cria a bancada grande em /var/lib/zelvanor2/bancada-grande");
  if (!fs.Analisar(args)) return 2;
  // --dir sets the place even with --grande, and --grande alone picks the creator: `--dir x
  // --grande` makes the large bench in x; no flags make the small bench in its default place.
  std::string pasta = !dir->empty() ? *dir : *grande ? std::string(cerebro::kBancadaGrande)
                                                     : std::string(cerebro::kBancadaPequena);
  if (*grande) {
    if (auto s = cerebro::CriarBancadaGrande(pasta); !s) {
      Linha(saida, fmt::format("erro ao criar bancada grande: {}\n", s.error().Mensagem()));
      return 1;
    }
    Linha(saida, fmt::format("bancada grande criada com sucesso em {}\n", pasta));
    return 0;
  }
  if (auto s = cerebro::CriarBancada(pasta); !s) {
    Linha(saida, fmt::format("erro ao criar bancada: {}\n", s.error().Mensagem()));
    return 1;
  }
  Linha(saida, fmt::format("bancada criada com sucesso em {}\n", pasta));
  return 0;
}

int Resetar(const std::vector<std::string>& args, std::ostream& saida) {
  ConjuntoFlags fs("bancada resetar", saida);
  // Only the small bench is the default; no database is opened, and a failed reset is not followed
  // by creation here.
  auto dir = fs.Texto("dir", std::string(cerebro::kBancadaPequena), "pasta da bancada a ser resetada");
  if (!fs.Analisar(args)) return 2;
  if (auto s = cerebro::ResetarBancada(*dir); !s) {
    Linha(saida, fmt::format("erro ao resetar bancada: {}\n", s.error().Mensagem()));
    return 1;
  }
  Linha(saida, "bancada resetada com sucesso para o commit inicial\n");
  return 0;
}

int Rodar(const std::vector<std::string>& args, std::ostream& saida) {
  ArgsTarefa a = SepararTarefa(args);
  ConjuntoFlags fs("bancada rodar", saida);
  auto dir = fs.Texto("dir", "", "pasta da bancada");
  auto pastaCfg = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2");
  auto hermesDB = fs.Texto("hermes-db", "", "caminho para o state.db do Hermes");
  if (!fs.Analisar(a.flags)) return 2;
  // A task given after the flags is taken from the parser's leftover words.
  if (a.tarefa.empty() && !fs.Resto().empty()) a.tarefa = fs.Resto().front();
  if (a.tarefa.empty()) {
    Linha(saida, "uso: zelvanor bancada rodar <T1|T2|T3|T4|T5|T6> [opções]\n");
    return 2;
  }
  // The name is trimmed and uppercased before the lookup: " t3 " becomes "T3". An unknown task is
  // a usage error, status 2, before any database is opened.
  const std::string tarefa = texto::Maiusculas(texto::AparaEspacos(a.tarefa));
  auto prompt = cerebro::ObterTextoTarefa(tarefa);
  if (!prompt) {
    Linha(saida, fmt::format("erro: {}\n", prompt.error().Mensagem()));
    return 2;
  }
  // The folder is chosen from the normalized name, so "t5" still maps to the large bench.
  const std::string pasta = PastaDaTarefa(*dir, tarefa);
  auto b = AbrirBanco(*pastaCfg);
  if (!b) {
    Linha(saida, b.error().Mensagem());
    return 1;
  }
  // The pool is closed when the function returns, on every path below.
  auto fechar = db::FecharAoSair(b->pool);
  // Without --hermes-db the agent's state database is searched for.
  const std::string hermes = !hermesDB->empty() ? *hermesDB : consumo::BuscarHermesStateDB("");
  const Contexto ctx = Contexto::Fundo();
  auto e = PrepararExecucao(*b->cb, ctx, tarefa, pasta, hermes, saida);
  if (!e) return 1;
  Linha(saida, *prompt + "\n");
  Linha(saida,
        fmt::format("próxima sessão do Hermes com cwd na bancada = tarefa {}, cérebro {}\n", e->Tarefa, e->Cerebro));
  return 0;
}

int Relatorio(const std::vector<std::string>& args, std::ostream& saida) {
  ConjuntoFlags fs("bancada relatorio", saida);
  auto pastaCfg = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2");
  auto hermesDB = fs.Texto("hermes-db", "", "caminho para o state.db do Hermes");
  auto resumo = fs.Chave("resumo", false,
                         "exibe resumo da bancada com mediana por tarefa e estado do cérebro e diferença em %");
  if (!fs.Analisar(args)) return 2;
  // Without --hermes-db, the path under HOME is used; with HOME unset or empty it stays empty.
  std::string hermes = *hermesDB;
  if (hermes.empty()) {
    const char* casa = std::getenv("HOME");
    if (casa && *casa) hermes = caminho::Juntar(casa, ".hermes", "state.db");
  }
  // A report reads what the runs stored: no database is made for it.
  auto b = AbrirBanco(*pastaCfg, projeto::Preparo::SoAbrir);
  if (!b) {
    Linha(saida, b.error().Mensagem());
    return 1;
  }
  auto fechar = db::FecharAoSair(b->pool);
  const Contexto ctx = Contexto::Fundo();
  // Before listing, pending results on the small bench are scored and the T2 runs re-evaluated;
  // failures of both are ignored so a report still prints.
  const std::string pequena(cerebro::kBancadaPequena);
  (void)b->cb->AvaliarAcertosPendentes(ctx, pequena, hermes);
  (void)b->cb->ReavaliarExecucoes(ctx, "T2", pequena, hermes);
  // At most 100 runs are listed.
  auto l = b->cb->ListarExecucoes(ctx, 100, hermes);
  if (!l) {
    Linha(saida, fmt::format("erro ao listar execuções: {}\n", l.error().Mensagem()));
    return 1;
  }
  // --resumo picks the summary table instead of the full report.
  Linha(saida, *resumo ? cerebro::GerarTabelaResumo(*l) : cerebro::GerarTabelaRelatorio(*l));
  return 0;
}

// The agent: on the search path, else its own installer's place, else the bare name.
std::string ExecutavelHermes() {
  if (auto p = ProcurarPrograma("hermes")) return *p;
  if (const char* casa = std::getenv("HOME"); casa && *casa) {
    std::string p = caminho::Juntar(casa, ".hermes", "hermes-agent", ".hermes", "bin", "hermes");
    if (caminho::Existe(p)) return p;
  }
  // The bare name is left to the process runner to resolve; a launch failure later shows only as a
  // warning.
  return "hermes";
}

}  // namespace

// Rounds half up to whole seconds after clamping negatives to zero. 499 ms gives 0 s, "0s"; 1500
// ms gives (1500+500)/1000 = 2, "2s"; 65400 ms gives 65 s, "1m5s".
std::string duracaoArredondada(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = (ms + 500) / 1000;
  if (s == 0) return "0s";
  // Minutes are kept when hours are shown: 3603000 ms is 3603 s, h=1, m=0, r=3, "1h0m3s".
  const int64_t h = s / 3600, m = s % 3600 / 60, r = s % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, r);
  if (m > 0) return fmt::format("{}m{}s", m, r);
  return fmt::format("{}s", r);
}

int cmdBancadaAuto(const std::vector<std::string>& args, std::ostream& saida) {
  ArgsTarefa a = SepararTarefa(args);
  ConjuntoFlags fs("bancada auto", saida);
  auto dir = fs.Texto("dir", "", "pasta da bancada");
  auto pastaCfg = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2");
  auto hermesDB = fs.Texto("hermes-db", "", "caminho para o state.db do Hermes");
  auto fTarefa = fs.Texto("tarefa", "", "tarefa a rodar (T1..T6, TODAS, TODAS-PEQUENAS, TODAS-GRANDES)");
  auto rodadas = fs.Inteiro("rodadas", 1, "número de rodadas");
  if (!fs.Analisar(a.flags)) return 2;
  // The task comes from --tarefa, else the word before the flags, else the first leftover word,
  // else "T1".
  std::string nome = !fTarefa->empty() ? *fTarefa : a.tarefa;
  if (nome.empty() && !fs.Resto().empty()) nome = fs.Resto().front();
  if (nome.empty()) nome = "T1";
  const std::string tarefa = texto::Maiusculas(texto::AparaEspacos(nome));
  std::vector<std::string> tarefas;
  // "ALL" is taken as "TODAS"; the whole group comes from the brain's task list.
  if (tarefa == "TODAS" || tarefa == "ALL") {
    tarefas = cerebro::ChavesTarefas();
  } else if (tarefa == "TODAS-PEQUENAS") {
    tarefas = {"T1", "T2", "T3"};
  } else if (tarefa == "TODAS-GRANDES") {
    tarefas = {"T4", "T5", "T6"};
  } else {
    // A single task is checked up front, so an unknown name fails with status 2 before any bench
    // is touched; the named groups are expanded from fixed lists without a check.
    if (auto t = cerebro::ObterTextoTarefa(tarefa); !t) {
      Linha(saida, fmt::format("erro: {}\n", t.error().Mensagem()));
      return 2;
    }
    tarefas = {tarefa};
  }
  // Rounds below 1 become 1: --rodadas 0 or -3 runs once.
  const int64_t n = std::max<int64_t>(*rodadas, 1);
  const std::string hermes = !hermesDB->empty() ? *hermesDB : consumo::BuscarHermesStateDB("");
  const std::string agente = ExecutavelHermes();
  const Contexto ctx = Contexto::Fundo();
  for (int64_t r = 1; r <= n; ++r) {
    for (const auto& t : tarefas) {
      // A task without text gets an empty prompt rather than stopping the loop.
      const std::string prompt = cerebro::ObterTextoTarefa(t).value_or("");
      const std::string pasta = PastaDaTarefa(*dir, t);
      // Each task of each round opens its own pool and store; a failed open or preparation ends
      // the whole command with status 1, keeping the rounds already done.
      auto b = AbrirBanco(*pastaCfg);
      if (!b) {
        Linha(saida, b.error().Mensagem());
        return 1;
      }
      auto fechar = db::FecharAoSair(b->pool);
      auto e = PrepararExecucao(*b->cb, ctx, t, pasta, hermes, saida);
      if (!e) return 1;
      Linha(saida, fmt::format("iniciando rodada {}/{} (tarefa {}, cérebro {})...\n", r, n, e->Tarefa, e->Cerebro));
      // The measured time covers only the agent's run, not the preparation or the scoring after
      // it.
      const auto inicio = std::chrono::steady_clock::now();
      // The agent runs in the bench folder with the task prompt, its output and errors joined into
      // one text; the flags are passed as they stand.
      auto x = zelva::Rodar(ctx, Comando{.programa = agente,
                                         .args = {"-z", prompt, "--in", pasta, "--yolo", "--accept-hooks"},
                                         .pasta = pasta,
                                         .saidasJuntas = true});
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
      // The agent's output is printed whenever it ran; a failed launch, a nonzero exit or a signal
      // is only a warning, and the loop goes on to score and reset.
      if (x) Linha(saida, x->saida);
      if (!x) {
        Linha(saida, fmt::format("aviso: hermes encerrou com: {}\n", x.error().Mensagem()));
      } else if (!x->Ok()) {
        Linha(saida, fmt::format("aviso: hermes encerrou com: {}\n",
                                 x->sinal ? fmt::format("signal: {}", x->sinal) : fmt::format("exit status {}", x->status)));
      }
      (void)b->cb->AvaliarAcertosPendentes(ctx, pasta, hermes);
      (void)cerebro::ResetarBancada(pasta);
      // The pool is closed at the end of each iteration, before the next task opens a new one.
      b->pool->Fechar();
      // A 65400 ms run prints "concluída em 1m5s".
      Linha(saida, fmt::format("rodada {}/{} (tarefa {}) concluída em {}\n", r, n, t, duracaoArredondada(ms)));
    }
  }
  return 0;
}

int cmdBancada(const std::vector<std::string>& args, std::ostream& saida) {
  // No subcommand, or a flag in its place, prints the usage with status 2.
  if (args.empty() || args[0].starts_with("-")) {
    Linha(saida, std::string(kUsoBancada) + "\n");
    return 2;
  }
  const std::vector<std::string> resto(args.begin() + 1, args.end());
  const std::string& sub = args[0];
  if (sub == "auto") return cmdBancadaAuto(resto, saida);
  if (sub == "criar") return Criar(resto, saida);
  if (sub == "resetar") return Resetar(resto, saida);
  if (sub == "rodar") return Rodar(resto, saida);
  if (sub == "relatorio") return Relatorio(resto, saida);
  // An unknown word prints itself and the usage, status 2.
  Linha(saida, fmt::format("subcomando desconhecido: {}\n{}\n", sub, kUsoBancada));
  return 2;
}

}  // namespace zelva::app
