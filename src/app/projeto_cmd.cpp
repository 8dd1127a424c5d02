/*
 * Runs `projeto` and its aliases. analisarPedidoProjeto reads the subcommand and flags.
 * cmdProjetoIO then opens the main database and the project registry, may ask through a menu, and
 * hands an ExecucaoProjeto to the list, reindex/remove or add routine. Adding and reindexing end
 * in absorverProjeto, while removal drops the registry entry and then the project's data and index
 * folders. All output, errors included, goes to `saida`, flushed on every return: 0 on success or
 * cancel, 1 on a run-time failure, 2 on a usage error.
 */
#include "app/projeto_cmd.h"

#include <expected>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "app/projeto_absorver.h"
#include "db/db.h"
#include "instalador/instalador.h"
#include "plataforma/caminho.h"
#include "plataforma/flags.h"
#include "plataforma/http/token.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"
#include "projeto/projeto.h"

namespace zelva::app {

namespace {

// Short usage, printed after an unknown subcommand and after the flag help.
constexpr std::string_view kUsoProjeto =
    "uso: zelvanor2 projeto [adicionar <nome-do-projeto> <caminho-da-pasta> | listar | reindexar NOME | remover "
    "NOME]   (sem argumentos: menu; aliases: projetos, absorver)";
// Multi-line usage of adicionar, also shown as a hint when the name or the folder is missing.
constexpr std::string_view kBlocoUsoProjeto =
    "Uso: zelvanor2 projeto adicionar <nome-do-projeto> <caminho-da-pasta>\n"
    "Exemplo na pasta atual: zelvanor2 projeto adicionar meu-projeto .\n"
    "Exemplo com caminho:    zelvanor2 projeto adicionar meu-projeto /home/eu/meu-projeto\n";

// Removes a project's folder (`pasta`, named by its id) with everything inside, never
// following a symbolic link (a link in its place is removed, not its target), and only
// when the cleaned path really ends in the id: an id such as "../x" or "" must not reach
// outside its folder.
void removerPastaDoProjeto(const std::string& pasta, const std::string& id) {
  if (id.empty() || !projeto::IDValido(id)) return;
  const std::string alvo = caminho::Limpar(pasta);
  if (caminho::Base(alvo) != id) return;
  std::error_code ec;
  std::filesystem::remove_all(alvo, ec);  // failures are not reported
}

}  // namespace

// Three outcomes: no valid id or no database file gives "não absorvido". A database without a
// readable absorcao.json suggests reindexing by name. Otherwise the stored counts are shown.
std::string statusIndice(const std::string& pasta, const std::string& id, const std::string& nome,
                         const std::string& raiz) {
  if (!projeto::IDValido(id) ||
      !caminho::Existe(caminho::Juntar(projeto::PastaDadosProjeto(pasta, id), db::kArquivo))) {
    return "n\u00e3o absorvido";
  }
  auto [a, lido] = lerAbsorcao(pasta, id, nome, raiz);
  if (!lido) {
    return "absorvido (rode `zelvanor2 projeto reindexar " + nome + "` para contar arquivos e s\u00edmbolos)";
  }
  return fmt::format("absorvido \u00b7 {} arquivos \u00b7 {} s\u00edmbolos \u00b7 {} \u00e1reas", a.Arquivos, a.Simbolos,
                     a.Areas);
}

// Returns the chosen project's name, or the raw answer when it is not an in-range number, so a
// typed name passes through as given and an empty answer yields "".
std::string escolherProjeto(std::istream& entrada, std::ostream& saida, const projeto::Store& registro) {
  const auto lista = registro.Listar();
  if (lista.empty()) {
    saida << "Nenhum projeto cadastrado.\n";
    return "";
  }
  for (size_t i = 0; i < lista.size(); ++i) {
    saida << fmt::format("  [{}] {} \u2192 {}\n", i + 1, lista[i].Nome, lista[i].Raiz);
  }
  std::string r = instalador::perguntar(entrada, saida, "Qual projeto (n\u00famero ou nome)? ");
  // At most 19 digits keeps std::stoull from throwing out_of_range, since every 19-digit number is
  // below 2^64 ≈ 1.8e19; "0", or "7" with five projects, falls through and is returned as text.
  if (!r.empty() && r.size() <= 19 && r.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long long n = std::stoull(r);
    if (n >= 1 && n <= lista.size()) return lista[n - 1].Nome;
  }
  return r;
}

namespace {

// What a `projeto` subcommand works on once the flags are read and the registry is open.
struct ExecucaoProjeto {
  std::string sub;
  // These four refer into the caller's PedidoProjeto, which must outlive this struct; sub and
  // posicionais are its own copies.
  const std::string& nome;
  const std::string& raiz;
  const std::string& id;
  const std::string& pasta;
  std::vector<std::string> posicionais;
  bool interativo;
  projeto::Store& registro;
  std::istream& entrada;
  std::ostream& saida;
};

int ListarProjetos(ExecucaoProjeto& e) {
  e.registro.GarantirPadroes();
  const auto lista = e.registro.Listar();
  if (lista.empty()) {
    e.saida << "Nenhum projeto cadastrado.\n";
    return 0;
  }
  e.saida << fmt::format("Projetos cadastrados ({}):\n", lista.size());
  for (const auto& p : lista) {
    e.saida << fmt::format("  \u2022 [{}] {} \u2192 {}  (\u00edndice: {})\n", p.ID, p.Nome, p.Raiz,
                           statusIndice(e.pasta, p.ID, p.Nome, p.Raiz));
  }
  return 0;
}

int ReindexarOuRemover(ExecucaoProjeto& e) {
  // The reference is the first non-empty of --id, --nome, the positional words joined by spaces
  // (so a name with spaces needs no quotes) or, from the menu, a choice from the list.
  std::string ref = e.id;
  if (ref.empty()) ref = e.nome;
  if (ref.empty()) ref = texto::Juntar(e.posicionais, " ");
  if (ref.empty() && e.interativo) ref = escolherProjeto(e.entrada, e.saida, e.registro);
  if (ref.empty()) {
    e.saida << fmt::format("erro: informe o nome (ou --id) do projeto para {}\n", e.sub);
    return 2;
  }
  // Reindexing is a forced absorption of the found project, using its stored id, name and root.
  if (e.sub == "reindexar") {
    auto p = e.registro.Buscar(ref);
    if (!p) {
      e.saida << "erro ao reindexar projeto: " << p.error().Mensagem() << "\n";
      return 1;
    }
    return absorverProjeto(p->ID, p->Nome, p->Raiz, e.pasta, e.saida, true);
  }
  // Only the menu path asks for confirmation. The answer is lowercased, so "S" and "Sim" confirm,
  // and anything else, empty included, cancels with status 0.
  if (e.interativo) {
    const std::string r = texto::Minusculas(
        instalador::perguntar(e.entrada, e.saida, fmt::format("Confirma remover {}? [s/N]: ", texto::Quote(ref))));
    if (r != "s" && r != "sim") {
      e.saida << "Cancelado.\n";
      return 0;
    }
  }
  auto p = e.registro.Buscar(ref);
  if (!p) {
    e.saida << "erro ao remover projeto: " << p.error().Mensagem() << "\n";
    return 1;
  }
  // The registry entry goes first; failures removing the folders afterwards are not reported.
  if (auto s = e.registro.Remover(p->ID); !s) {
    e.saida << "erro ao remover projeto: " << s.error().Mensagem() << "\n";
    return 1;
  }
  // Data and index folders are both removed, each through the id check of removerPastaDoProjeto.
  removerPastaDoProjeto(projeto::PastaDadosProjeto(e.pasta, p->ID), p->ID);
  removerPastaDoProjeto(projeto::PastaIndiceProjeto(e.pasta, p->ID), p->ID);
  e.saida << fmt::format("Projeto {} removido com sucesso (cadastro, \u00edndice e busca).\n", texto::Quote(p->Nome));
  return 0;
}

int AdicionarProjeto(ExecucaoProjeto& e) {
  // Flags win over positional words: --nome, else the first word; --raiz, else the second.
  std::string nome(texto::AparaEspacos(e.nome));
  if (nome.empty() && !e.posicionais.empty()) nome = e.posicionais[0];
  const bool dadoNome = !nome.empty();
  std::string pasta(texto::AparaEspacos(e.raiz));
  if (pasta.empty() && e.posicionais.size() >= 2) pasta = e.posicionais[1];
  const bool dadaPasta = !pasta.empty();
  if (!nome.empty() && pasta.empty()) {
    e.saida << fmt::format("Dica: informe tamb\u00e9m a pasta (assumindo a pasta atual para {}).\n{}",
                           texto::Quote(nome), kBlocoUsoProjeto);
  } else if (nome.empty() && pasta.empty()) {
    e.saida << kBlocoUsoProjeto;
  }
  // When the current folder cannot be found, "" is both the suggestion and the default.
  const std::string atual = caminho::PastaAtual().value_or("");
  if (nome.empty()) {
    // The suggested name is the base of the given folder, or of the current one; an empty answer
    // takes it.
    const std::string sugestao = caminho::Base(dadaPasta ? pasta : atual);
    nome = instalador::perguntar(e.entrada, e.saida, fmt::format("Nome do projeto [{}]: ", sugestao));
    if (nome.empty()) nome = sugestao;
  }
  if (pasta.empty()) {
    // Only a bare adicionar with neither name nor folder asks for the folder and a confirmation; a
    // name alone takes the current folder after the hint above.
    if (!dadoNome && !dadaPasta) {
      pasta = instalador::perguntar(e.entrada, e.saida,
                        fmt::format("Pasta principal do projeto [{}] (Enter = pasta atual): ", atual));
      if (pasta.empty()) pasta = atual;
      const std::string r = texto::Minusculas(
          instalador::perguntar(e.entrada, e.saida, fmt::format("Absorver {} ({}) agora? [S/n]: ", texto::Quote(nome), pasta)));
      // Only an explicit no cancels; Enter or any other answer goes on.
      if (r == "n" || r == "nao" || r == "n\u00e3o") {
        e.saida << "Cancelado.\n";
        return 0;
      }
    } else {
      pasta = atual;
    }
  }
  // The folder is made absolute and must exist as a directory before anything is registered.
  auto abs = caminho::Abs(pasta);
  if (!abs) {
    e.saida << fmt::format("erro ao resolver a pasta {}: {}\n", texto::Quote(pasta), abs.error().Mensagem());
    return 1;
  }
  auto info = caminho::Stat(*abs);
  if (!info || info->tipo != caminho::Tipo::Pasta) {
    e.saida << fmt::format("erro: a pasta {} n\u00e3o existe\n", texto::Quote(*abs));
    return 1;
  }
  auto p = e.registro.Adicionar(nome, *abs, e.id);
  if (!p) {
    e.saida << "erro ao adicionar projeto: " << p.error().Mensagem() << "\n";
    return 1;
  }
  // The registered id, name and root from the registry's answer are used, not the local strings.
  return absorverProjeto(p->ID, p->Nome, p->Raiz, e.pasta, e.saida);
}

}  // namespace

namespace {

// What the command line asks for; a flag error or help has already been answered.
struct PedidoProjeto {
  // "menu" stands for a missing subcommand word.
  std::string sub = "menu";
  std::string nome, raiz, id, pasta;
  std::vector<std::string> posicionais;
  bool interativo = false;
};

// The subcommand, the flags (which may stand between positional words) and whether the
// menu is asked; std::unexpected holds the exit status of an answered error or help.
std::expected<PedidoProjeto, int> analisarPedidoProjeto(const std::vector<std::string>& args, std::ostream& saida) {
  PedidoProjeto p;
  std::vector<std::string> resto = args;
  // A first word starting with '-' is a flag, so the subcommand stays "menu".
  if (!args.empty() && !args[0].starts_with('-')) {
    p.sub = args[0];
    resto.erase(resto.begin());
  }
  if (p.sub != "menu" && p.sub != "adicionar" && p.sub != "listar" && p.sub != "reindexar" && p.sub != "remover") {
    saida << fmt::format("projeto: subcomando desconhecido {} (use adicionar, listar ou remover)\n{}\n",
                         texto::Quote(p.sub), kUsoProjeto);
    return std::unexpected(2);
  }

  // The parser writes into a buffer: its help must come after this command's own usage.
  std::ostringstream msgs;
  ConjuntoFlags fs("projeto " + p.sub, msgs);
  std::string* fNome = fs.Texto("nome", "", "nome do projeto");
  std::string* fRaiz = fs.Texto("raiz", "", "pasta principal do projeto");
  std::string* fID = fs.Texto("id", "", "identificador do projeto");
  std::string* fPasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2");
  // Each pass parses up to the first word the parser leaves in Resto, takes that word off and
  // parses again, so "adicionar x --raiz y z" gives positionals x and z with raiz y.
  while (true) {
    // Cleared on each pass so only the failing pass's messages remain.
    msgs.str("");
    if (auto s = fs.Analisar(resto); !s) {
      const bool ajuda = s.error().EhAjuda();
      if (!ajuda) {
        const std::string m = msgs.str();
        // Keeps only the first line of the parser's message; if it has no newline, find gives npos
        // and npos + 1 wraps to 0, so nothing is printed.
        saida << m.substr(0, m.find('\n') + 1);  // the complaint
      }
      msgs.str("");
      fs.ImprimirPadroes();
      saida << kBlocoUsoProjeto << kUsoProjeto << "\n" << msgs.str();
      // Help gives status 0, any other flag error gives 2.
      return std::unexpected(ajuda ? 0 : 2);
    }
    resto = fs.Resto();
    if (resto.empty()) break;
    p.posicionais.push_back(resto.front());
    resto.erase(resto.begin());
  }
  p.nome = *fNome;
  p.raiz = *fRaiz;
  p.id = *fID;
  p.pasta = *fPasta;
  // The menu opens only when there is no subcommand word, no --nome, no --raiz and no positional
  // word; --id or --pasta alone still open it.
  p.interativo = p.sub == "menu" && p.nome.empty() && p.raiz.empty() && p.posicionais.empty();
  // Any of those without a subcommand word means adicionar, so `projeto --nome x --raiz .` adds.
  if (p.sub == "menu" && !p.interativo) p.sub = "adicionar";
  return p;
}

// The menu of the bare command: the chosen subcommand, or none for an invalid answer
// (already told).
std::optional<std::string> escolherNoMenu(std::istream& entrada, std::ostream& saida) {
  saida << "Gest\u00e3o de projetos do Zelvanor\n"
           "  [1] Cadastrar / Absorver novo projeto (nome + pasta principal, sugerindo a pasta atual)\n"
           "  [2] Listar todos os projetos cadastrados (pasta, arquivos e s\u00edmbolos absorvidos)\n"
           "  [3] Reindexar projeto existente\n"
           "  [4] Remover projeto cadastrado\n";
  const std::string r = instalador::perguntar(entrada, saida, "Escolha [1-4]: ");
  if (r == "1") return "adicionar";
  if (r == "2") return "listar";
  if (r == "3") return "reindexar";
  if (r == "4") return "remover";
  saida << "Op\u00e7\u00e3o inv\u00e1lida.\n";
  // nullopt makes cmdProjetoIO return 2.
  return std::nullopt;
}

}  // namespace

int cmdProjetoIO(const std::vector<std::string>& args, std::istream& entradaBruta, std::ostream& saida) {
  auto fim = [&](int st) {
    saida.flush();
    return st;
  };
  auto pedido = analisarPedidoProjeto(args, saida);
  if (!pedido) return fim(pedido.error());
  PedidoProjeto& p = *pedido;

  // The database and the registry open before the menu, so a bad --pasta fails before any question
  // is asked.
  auto pool = projeto::AbrirBancoPrincipal(p.pasta);
  if (!pool) {
    saida << "erro ao " << pool.error().Mensagem() << "\n";
    return fim(1);
  }
  auto fechar = db::FecharAoSair(*pool);
  auto reg = projeto::Novo(p.pasta, *pool);
  if (!reg) {
    saida << "erro ao abrir cadastro de projetos: " << reg.error().Mensagem() << "\n";
    return fim(1);
  }
  std::istream& entrada = entradaBruta;  // std::istream buffers on its own

  if (p.interativo) {
    auto escolha = escolherNoMenu(entrada, saida);
    if (!escolha) return fim(2);
    p.sub = std::move(*escolha);
  }

  // The reference fields bind to p's strings, which live until this function returns.
  ExecucaoProjeto e{.sub = p.sub,
                    .nome = p.nome,
                    .raiz = p.raiz,
                    .id = p.id,
                    .pasta = p.pasta,
                    .posicionais = std::move(p.posicionais),
                    .interativo = p.interativo,
                    .registro = **reg,
                    .entrada = entrada,
                    .saida = saida};
  if (e.sub == "listar") return fim(ListarProjetos(e));
  if (e.sub == "reindexar" || e.sub == "remover") return fim(ReindexarOuRemover(e));
  // Anything else, adicionar or a menu choice of it, adds a project.
  return fim(AdicionarProjeto(e));
}

}  // namespace zelva::app
