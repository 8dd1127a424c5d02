/*
 * Runs the `quadro` subcommands from the shell. cmdQuadro checks the subcommand name, declares
 * only that subcommand's flags, parses them, reads the report text when one is being registered,
 * opens the main database, builds a board over it and hands the board to one of four handlers.
 * Each handler makes one board call and prints either an error line or a summary to `saida`,
 * returning 0 or 1. Every usage problem returns 2 before any database is opened. listaIDs,
 * linhaRelatorio and formatarIDs are the parsing and formatting helpers the handlers share.
 */
#include "app/quadro_cmd.h"

#include <charconv>
#include <expected>
#include <istream>
#include <iterator>
#include <ostream>

#include <fmt/format.h>

#include "db/db.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/http/token.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"
#include "quadro/quadro.h"

namespace zelva::app {

namespace {

// Printed alone, with status 2, when no subcommand is given at all.
constexpr std::string_view kUsoQuadro =
    "uso: zelvanor quadro preencher|listar [--desde REF] [--projeto PROJ] [--pasta DIR] [--cwd DIR]";
// Default of --projeto for listar, preencher and registrar-relatorio; limpar-medicao declares no
// --projeto.
constexpr std::string_view kProjetoPadraoQuadro = "zelvanor-2.0";

// Each non-empty line of a card's file list, indented under the card.
void imprimirArquivos(std::ostream& saida, const std::string& arquivos) {
  // Blank pieces are skipped, so an empty line in the list never prints a bare dash.
  for (auto linha : texto::Dividir(arquivos, "\n")) {
    if (!linha.empty()) saida << "      - " << linha << "\n";
  }
}

}  // namespace

std::vector<int64_t> listaIDs(std::string_view s) {
  std::vector<int64_t> ids;
  for (auto peca : texto::Dividir(s, ",")) {
    auto p = texto::AparaEspacos(peca);
    if (p.empty()) continue;
    int64_t v = 0;
    const char* ini = p.data();
    const char* fim = p.data() + p.size();
    // "+" alone leaves ini == fim after this step and is dropped below, while "+5" gives 5.
    if (*ini == '+') ++ini;  // Go's ParseInt takes a leading sign of either kind
    auto [ptr, ec] = std::from_chars(ini, fim, v);
    // A piece is dropped on a conversion error, which includes overflow as in 9223372036854775808.
    // It is also dropped on any trailing text, as in "3a", "1.5" or "0x10" (parsing stops at the
    // 'x' after "0"), or when it was only a sign.
    if (ec != std::errc() || ptr != fim || ini == fim) continue;
    ids.push_back(v);
  }
  return ids;
}

// The whole report is trimmed first, so leading blank lines cannot make the shown line empty. find
// returns npos for a one-line report, and substr then keeps all of it: "\n  ab  \nresto" gives
// "ab".
std::string linhaRelatorio(std::string_view relatorio) {
  auto t = texto::AparaEspacos(relatorio);
  auto linha = texto::AparaEspacos(t.substr(0, t.find('\n')));
  return texto::LimitarRunas(linha, 140);
}

std::string formatarIDs(const std::vector<int64_t>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(ids[i]);
  }
  return s + "]";
}

namespace {

// The flags of a `quadro` subcommand; only those the subcommand declares are set.
struct FlagsQuadro {
  // Each pointer comes from fs.Texto or fs.Chave; a flag the subcommand does not declare stays
  // null, so a handler may dereference only the flags of its own subcommand.
  std::string* pasta = nullptr;
  std::string* projeto = nullptr;
  std::string* desde = nullptr;
  std::string* cwd = nullptr;
  std::string* cards = nullptr;
  std::string* relatorios = nullptr;
  std::string* prompts = nullptr;
  bool* aplicar = nullptr;
  std::string* titulo = nullptr;
  std::string* cli = nullptr;
  std::string* arquivo = nullptr;
};

// The final branch serves registrar-relatorio, the only name left once cmdQuadro has rejected
// unknown subcommands. Only preencher declares --desde and --cwd, and only limpar-medicao lacks
// --projeto.
FlagsQuadro DeclararFlags(ConjuntoFlags& fs, const std::string& acao) {
  FlagsQuadro f;
  auto projeto = [&] { f.projeto = fs.Texto("projeto", std::string(kProjetoPadraoQuadro), "identificador do projeto"); };
  auto pasta = [&] { f.pasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2"); };
  if (acao == "listar") {
    projeto();
    pasta();
  } else if (acao == "preencher") {
    f.desde = fs.Texto("desde", std::string(quadro::kRevisaoInicialPadrao), "refer\u00eancia inicial do git (inclusive)");
    projeto();
    pasta();
    f.cwd = fs.Texto("cwd", "", "pasta do reposit\u00f3rio git (padr\u00e3o: pasta atual)");
  } else if (acao == "limpar-medicao") {
    pasta();
    f.cards = fs.Texto("cards", "", "ids exatos de cards (separados por v\u00edrgula)");
    f.relatorios = fs.Texto("relatorios", "", "ids exatos de relat\u00f3rios (separados por v\u00edrgula)");
    f.prompts = fs.Texto("prompts", "", "prefixos de t\u00edtulo de cards de prompt (separados por |)");
    f.aplicar = fs.Chave("aplicar", false, "remove de verdade (sem isto s\u00f3 lista)");
  } else {
    f.titulo = fs.Texto("titulo", "", "t\u00edtulo do relat\u00f3rio");
    f.cli = fs.Texto("cli", "claude", "CLI geradora do relat\u00f3rio");
    projeto();
    pasta();
    f.arquivo = fs.Texto("arquivo", "", "arquivo markdown com o relat\u00f3rio completo");
  }
  return f;
}

// Each subcommand on the open board: 0, or 1 after its error line.
int Listar(quadro::Store& q, const Contexto& ctx, const FlagsQuadro& f, std::ostream& saida) {
  auto cols = q.ListarCards(ctx, *f.projeto, 0);
  if (!cols) {
    saida << "erro ao listar cards: " << cols.error().Mensagem() << "\n";
    return 1;
  }
  // Columns are printed in this fixed order, each with its header even when the map lacks it
  // (counted as 0 cards); columns of the map outside this list are not printed.
  for (std::string_view col : {"ultimo_relatorio", "feito", "pendencias", "apagado"}) {
    auto it = cols->Colunas.find(std::string(col));
    const size_t n = it == cols->Colunas.end() ? 0 : it->second.size();
    saida << fmt::format("\n=== Coluna: {} ({} cards) ===\n", col, n);
    // Skipping here also keeps `it` from being dereferenced when the column is missing and it
    // equals end().
    if (n == 0) continue;
    for (const auto& c : it->second) {
      saida << fmt::format("  #{} {} [{}] {}\n", c.Numero, c.Titulo, c.Selo, c.Prova);
      if (!c.Relatorio.empty()) {
        saida << "      relat\u00f3rio: " << linhaRelatorio(c.Relatorio) << "\n";
      }
      imprimirArquivos(saida, c.Arquivos);
    }
  }
  return 0;
}

int Preencher(quadro::Store& q, const Contexto& ctx, const FlagsQuadro& f, const std::string& repo,
              std::ostream& saida) {
  auto cards = q.PreencherCommitsHistoricos(ctx, *f.projeto, repo, *f.desde);
  if (!cards) {
    saida << "erro ao preencher commits: " << cards.error().Mensagem() << "\n";
    return 1;
  }
  // The count line comes first, then one entry per returned card with its column and file list.
  saida << fmt::format("Quadro atualizado com {} commits para o projeto {} (desde {}):\n", cards->size(),
                       *f.projeto, *f.desde);
  for (const auto& c : *cards) {
    saida << fmt::format("  #{} [{}] {} | {}\n", c.Numero, c.Coluna, c.Titulo, c.Prova);
    imprimirArquivos(saida, c.Arquivos);
  }
  return 0;
}

int LimparMedicao(quadro::Store& q, const Contexto& ctx, const FlagsQuadro& f, std::ostream& saida) {
  quadro::EspuriosMedicao alvos;
  // An empty --cards or --relatorios gives an empty list, since listaIDs("") is {}.
  alvos.CardIDs = listaIDs(*f.cards);
  alvos.RelatorioIDs = listaIDs(*f.relatorios);
  // Prompt prefixes split at "|", trimmed and kept when not blank: " a | |b" gives {"a", "b"}.
  for (auto p : texto::Dividir(*f.prompts, "|")) {
    auto t = texto::AparaEspacos(p);
    if (!t.empty()) alvos.PromptTitulos.emplace_back(t);
  }
  auto r = q.LimparMedicoes(ctx, alvos, *f.aplicar);
  if (!r) {
    saida << "erro: " << r.error().Mensagem() << "\n";
    return 1;
  }
  // The verb comes from the result's Aplicado, not from the flag, so the line says what the board
  // reports it did.
  saida << fmt::format("{} {} card(s) {} e {} relat\u00f3rio(s) {}\n", r->Aplicado ? "removeu" : "removeria",
                       r->Cards.size(), formatarIDs(r->Cards), r->Relatorios.size(), formatarIDs(r->Relatorios));
  return 0;
}

int RegistrarRelatorio(quadro::Store& q, const Contexto& ctx, const FlagsQuadro& f, const std::string& relatorio,
                       std::ostream& saida) {
  // The parsed matrix rows and the full text both go to the board, which answers with the ids of
  // the cards it created and moved.
  auto linhas = quadro::ExtrairLinhasMatrizMarkdown(relatorio);
  auto r = q.RegistrarRelatorioComTexto(ctx, *f.projeto, *f.titulo, *f.cli, relatorio, std::move(linhas));
  if (!r) {
    saida << "erro ao registrar relat\u00f3rio: " << r.error().Mensagem() << "\n";
    return 1;
  }
  saida << fmt::format("Relat\u00f3rio {} registrado com sucesso (cards criados: {}, movidos: {})\n",
                       texto::Quote(*f.titulo), formatarIDs(r->Criados), formatarIDs(r->Movidos));
  return 0;
}

// The text of `registrar-relatorio`: the --arquivo file, else standard input; the title
// is required. std::unexpected holds the exit status of an answered error.
std::expected<std::string, int> lerRelatorio(const FlagsQuadro& f, std::istream& entrada, std::ostream& saida) {
  // The title is checked before any reading, so a missing --titulo never consumes the file or
  // standard input.
  if (f.titulo->empty()) {
    saida << "erro: --titulo \u00e9 obrigat\u00f3rio\n";
    // Flushed here because the caller returns the status at once, without a later flush.
    saida.flush();
    return std::unexpected(2);
  }
  // A given --arquivo wins: standard input is then not read at all.
  if (!f.arquivo->empty()) {
    auto conteudo = caminho::LerArquivo(*f.arquivo);
    if (!conteudo) {
      saida << "erro ao ler arquivo de relat\u00f3rio: " << conteudo.error().Mensagem() << "\n";
      saida.flush();
      return std::unexpected(1);
    }
    return std::move(*conteudo);
  }
  // A read failure keeps what was read.
  return std::string(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
}

}  // namespace

int cmdQuadro(const std::vector<std::string>& args, std::ostream& saida, std::istream& entrada) {
  if (args.empty()) {
    saida << kUsoQuadro << "\n";
    saida.flush();
    return 2;
  }
  const std::string& acao = args[0];
  // The name is checked before declaring flags, because DeclararFlags would give any unknown name
  // the registrar-relatorio flags.
  if (acao != "listar" && acao != "preencher" && acao != "limpar-medicao" && acao != "registrar-relatorio") {
    saida << "subcomando do quadro desconhecido: " << acao << "\n";
    saida.flush();
    return 2;
  }

  ConjuntoFlags fs("quadro " + acao, saida);
  const FlagsQuadro f = DeclararFlags(fs, acao);
  // The parser sees only the arguments after the subcommand name; a parse failure returns 2
  // without opening anything.
  if (!fs.Analisar(std::vector<std::string>(args.begin() + 1, args.end()))) return 2;

  std::string relatorio;
  // The report is read before the database is opened, so a missing title or an unreadable file
  // leaves the database untouched.
  if (acao == "registrar-relatorio") {
    auto r = lerRelatorio(f, entrada, saida);
    if (!r) return r.error();
    relatorio = std::move(*r);
  }

  // Clearing a measurement makes no database where there is none.
  auto pool = projeto::AbrirBancoPrincipal(
      *f.pasta, acao == "limpar-medicao" ? projeto::Preparo::SoAbrir : projeto::Preparo::TentarCriar);
  if (!pool) {
    saida << "erro ao " << pool.error().Mensagem() << "\n";
    saida.flush();
    return 1;
  }
  // Held until cmdQuadro returns, so every later return path, error or success, passes through it.
  auto fechar = db::FecharAoSair(*pool);

  // Only preencher gives the board a resolver. It ignores its argument and always answers one
  // folder: --cwd, else the current folder, made absolute. A failure of either step leaves "".
  std::string repo;
  quadro::ResolverRaiz resolver;
  if (acao == "preencher") {
    repo = f.cwd->empty() ? caminho::PastaAtual().value_or("") : *f.cwd;
    // An empty folder skips Abs, so a failed current-folder lookup stays "" rather than being
    // resolved.
    if (!repo.empty()) repo = caminho::Abs(repo).value_or("");
    resolver = [repo](const std::string&) { return repo; };
  }
  auto q = quadro::Novo(*pool, resolver);
  if (!q) {
    saida << "erro ao inicializar quadro: " << q.error().Mensagem() << "\n";
    saida.flush();
    return 1;
  }
  const Contexto ctx = Contexto::Fundo();
  // Every branch below assigns status; the final else is registrar-relatorio, the only subcommand
  // left after the name check.
  int status;
  if (acao == "listar") {
    status = Listar(**q, ctx, f, saida);
  } else if (acao == "preencher") {
    status = Preencher(**q, ctx, f, repo, saida);
  } else if (acao == "limpar-medicao") {
    status = LimparMedicao(**q, ctx, f, saida);
  } else {
    status = RegistrarRelatorio(**q, ctx, f, relatorio, saida);
  }
  // One flush covers everything the chosen handler printed.
  saida.flush();
  return status;
}

}  // namespace zelva::app
