// The data of the browser test of the code map and the work board, written through the
// stores' own code into a configuration folder that `zelvanor2 servir --pasta` then
// serves: a registered project (a small Go module plus folders whose names hold markup)
// with its atlas built, its search index and a pinned decision; on the board, cards in
// every column, reports with real Markdown, prompt cards, a commit card with an x-ray,
// a step-report card and one deleted card. Every title and text that reaches a page
// carries markup that must stay text.
//
// Usage: fixture_mapa_quadro <configuration folder> <project root (created)>
// Prints one JSON object on standard output with what the test checks against (the
// project's name, the atlas's area ids and folders, the memory's hash, the card and
// report numbers). Exit status 1 and a message on standard error on any failure.
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "db/db.h"
#include "memoria/memoria.h"
#include "observador/observador.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/processo.h"
#include "projeto/pastas.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"

namespace zelva {
namespace {

// Names and texts that a page must show as text, never as markup.
constexpr std::string_view kNomeProjeto = "Loja & <Cia> \"C++\"";
constexpr std::string_view kPastaImg = "x\"><img src=x onerror=alert(1)>";
constexpr std::string_view kPastaAspas = "a&b <c> 'd'";

struct Falhou {
  std::string msg;
};

void Exigir(bool ok, const std::string& msg) {
  if (!ok) throw Falhou{msg};
}
template <class R>
void ExigirOk(const R& r, const std::string& onde) {
  if (!r) throw Falhou{onde + ": " + r.error().Mensagem()};
}

void Escrever(const std::string& raiz, const std::string& rel, const std::string& conteudo) {
  const std::string p = caminho::Juntar(raiz, rel);
  ExigirOk(caminho::CriarPastas(caminho::Dir(p)), "criar pasta de " + rel);
  ExigirOk(caminho::EscreverAtomico(p, conteudo), "escrever " + rel);
}

std::string Git(const std::string& raiz, std::vector<std::string> args) {
  Comando c;
  c.programa = "git";
  c.args = {"-C", raiz, "-c", "user.name=Fixture", "-c", "user.email=fixture@localhost", "-c",
            "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = Rodar(Contexto::Fundo(), c);
  ExigirOk(r, "git " + args.front());
  Exigir(r->Ok(), "git " + args.front() + ": " + r->erro);
  return r->saida;
}

// Three functions to a file, three files to a folder, each calling the next two (a
// dense cluster that the atlas keeps as one area), plus the calls that bridge areas.
std::string Nome(const std::string& prefixo, int i) { return prefixo + std::to_string(i % 9); }

void EscreverPacoteGo(const std::string& raiz, const std::string& pasta, const std::string& prefixo,
                      const std::string& importes, const std::string& ponte, const std::string& extra) {
  const std::string pacote = caminho::Base(pasta);
  for (int f = 0; f < 3; ++f) {
    std::string corpo = "package " + pacote + "\n\n" + (f == 0 ? importes + extra : "");
    for (int i = f * 3; i < f * 3 + 3; ++i) {
      corpo += "func " + Nome(prefixo, i) + "(n int) int {\n\tif n <= 0 {\n\t\treturn 0\n\t}\n\treturn " +
               Nome(prefixo, i + 1) + "(n-1) + " + Nome(prefixo, i + 2) + "(n-2)" + (i == 0 ? ponte : "") + "\n}\n\n";
    }
    Escrever(raiz, pasta + "/" + prefixo + std::to_string(f) + ".go", corpo);
  }
}

void EscreverPacoteJs(const std::string& raiz, const std::string& pasta, const std::string& prefixo,
                      const std::string& ponte) {
  for (int f = 0; f < 3; ++f) {
    std::string corpo;
    for (int i = f * 3; i < f * 3 + 3; ++i) {
      corpo += "function " + Nome(prefixo, i) + "(n) {\n  return " + Nome(prefixo, i + 1) + "(n - 1) + " +
               Nome(prefixo, i + 2) + "(n - 2)" + (i == 0 ? ponte : "") + ";\n}\n\n";
    }
    Escrever(raiz, pasta + "/" + prefixo + std::to_string(f) + ".js", corpo);
  }
}

// The module: three Go packages (orders, stock, web) bridged by a call or two, two
// JavaScript folders (one named with an injected tag) bridged by one call, notes in a
// folder named with quotes and "&". The decision's tag goes into the orders package.
void EscreverProjeto(const std::string& raiz, const std::string& tag) {
  Escrever(raiz, "go.mod", "module loja\n\ngo 1.19\n");
  EscreverPacoteGo(raiz, "internal/pedidos", "Pedido", "", "", "// Pedido0 soma os itens. " + tag + "\n");
  EscreverPacoteGo(raiz, "internal/estoque", "Estoque", "import \"loja/internal/pedidos\"\n\n",
                   " + pedidos.Pedido3(n)", "");
  EscreverPacoteGo(raiz, "web", "Painel", "import (\n\t\"loja/internal/estoque\"\n\t\"loja/internal/pedidos\"\n)\n\n",
                   " + estoque.Estoque4(n) + pedidos.Pedido5(n)", "");
  EscreverPacoteJs(raiz, std::string(kPastaImg), "alerta", " + roteiro2(n)");
  EscreverPacoteJs(raiz, "scripts", "roteiro", "");
  const std::string aspas(kPastaAspas);
  Escrever(raiz, aspas + "/leia.md", "# Leia <b>isto</b>\n\nNotas & \"aspas\".\n");
  Escrever(raiz, aspas + "/outra.md", "# Outra\n\nMais uma nota.\n");
  Escrever(raiz, "README.md", "# Loja\n\nUm exemplo pequeno.\n");
}

// A report with real Markdown (headings, emphasis, code, a list, a table, raw markup
// that must stay text) and its matrix of rows.
std::string TextoRelatorio(const std::string& titulo, const std::string& extra, const std::string& lote) {
  return "# " + titulo + "\n\n" +
         "Resumo com **negrito**, _itálico_ e `codigo()`; <script>alert('relatorio')</script> "
         "<img src=x onerror=alert(2)> fica como texto.\n\n"
         "## Passos\n\n- primeiro passo\n- segundo passo com [link](https://exemplo.invalid/)\n\n"
         "```go\nfunc main() { fmt.Println(\"</script>\") }\n```\n\n" + extra +
         "\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
         "| 1 | Somar pedidos <b>rápido</b> " + lote + " | sim | sim | go test ./internal/pedidos | - |\n"
         "| 2 | Baixa do estoque & \"aspas\" " + lote + " | sim | sim | go vet ./... | - |\n"
         "| 3 | Painel </script><img src=x onerror=alert(3)> " + lote + " | não | não | - | revisar o painel <i>web</i> |\n";
}

nlohmann::json Montar(const std::string& pasta, const std::string& raizDada) {
  const Contexto ctx = Contexto::Fundo();

  // The main database and the registry, as the service opens them.
  auto principal = projeto::AbrirBancoPrincipal(pasta);
  ExigirOk(principal, "banco principal");
  std::shared_ptr<db::Pool> pool = *principal;

  ExigirOk(caminho::CriarPastas(raizDada), "criar raiz");
  auto reg = projeto::Novo(pasta, pool);
  ExigirOk(reg, "registro");
  (*reg)->GarantirPadroes(ctx);
  auto proj = (*reg)->Adicionar(kNomeProjeto, raizDada, "", ctx);
  ExigirOk(proj, "registrar projeto");
  const std::string raiz = proj->Raiz;

  // The project's stores in the provider's folders (its own database and its search
  // index), the decision pinned first so that the tag written into the file names it.
  atlas::OpcoesLojas op;
  op.raiz = raiz;
  op.pastaBanco = projeto::PastaDadosProjeto(pasta, proj->ID);
  op.dirIndice = projeto::PastaIndiceProjeto(pasta, proj->ID);
  op.nomeRepositorio = proj->Nome;
  auto lojas = atlas::Lojas::Novo(std::move(op));
  ExigirOk(lojas, "lojas do projeto");
  (void)observador::Observador::Novo(lojas->db);
  auto hash = lojas->pedra->Chumbar(ctx, "internal/pedidos/Pedido0.go",
                                    "Decisão <script>alert('pedra')</script> & \"aspas\": a área não encontrada "
                                    "antes era um erro antigo.",
                                    "pedidos, total");
  ExigirOk(hash, "chumbar memória");
  EscreverProjeto(raiz, "[zelva-ref: " + *hash + "]");

  // A repository, so that the commit card has an x-ray and proofs can be checked.
  (void)Git(raiz, {"init", "-q"});
  (void)Git(raiz, {"add", "-A"});
  (void)Git(raiz, {"commit", "-q", "-m", "Loja: pedidos, estoque e painel <b>web</b>"});
  std::string commit = Git(raiz, {"rev-parse", "HEAD"});
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();

  nlohmann::json saida;
  {
    atlas::Atlas& at = *lojas->atlas;
    auto feito = at.Construir(ctx);
    ExigirOk(feito, "construir atlas");
    auto itens = at.ListarAreasIndice(ctx);
    ExigirOk(itens, "índice de áreas");
    Exigir(itens->size() >= 4, "o atlas tem só " + std::to_string(itens->size()) + " áreas");
    nlohmann::json areas = nlohmann::json::array();
    for (const auto& i : *itens) {
      areas.push_back(nlohmann::json::object({{"id", i.ID}, {"titulo", i.Titulo}, {"membros", i.Membros}, {"pasta", i.Pasta}}));
    }
    saida["areas"] = areas;
    auto grafo = at.ObterDadosGrafo(ctx, "");
    ExigirOk(grafo, "grafo");
    nlohmann::json arestas = nlohmann::json::array();
    for (const auto& a : (*grafo)->Arestas) arestas.push_back(nlohmann::json::array({a.De, a.Para}));
    saida["arestas"] = arestas;

    // The search index, where the provider keeps it.
    Exigir(lojas->motor != nullptr, "motor de busca");
    ExigirOk(lojas->motor->GarantirIndice(ctx), "índice de busca");
    auto achados = lojas->motor->Buscar(ctx, "Pedido3", 10);
    ExigirOk(achados, "buscar");
    Exigir(!achados->empty(), "a busca não acha Pedido3");
  }
  lojas->Fechar();

  // The board, on the main database as the service has it.
  auto q = quadro::Novo(pool, [raiz](const std::string&) { return raiz; });
  ExigirOk(q, "quadro");
  auto& quadro = **q;
  const std::string nome = proj->Nome;
  auto antigo = quadro.RegistrarRelatorioComTexto(ctx, nome, "Relatório antigo & <velho>", "codex",
                                                  TextoRelatorio("Relatório antigo", "", "(1)"), {});
  ExigirOk(antigo, "relatório antigo");
  auto novo = quadro.RegistrarRelatorioComTexto(
      ctx, nome, "Relatório \"novo\" </script><img src=x onerror=alert(4)>", "claude",
      TextoRelatorio("Relatório novo", "> citação com <em>marcação</em>\n", "(2)"), {});
  ExigirOk(novo, "relatório novo");
  Exigir(!novo->Criados.empty(), "o relatório novo não criou cards");

  auto comm = quadro.CriarCardCommit(ctx, nome, raiz, commit.substr(0, 7),
                                     "Loja: pedidos, estoque e painel <b>web</b>",
                                     {"go.mod", "main.go", "internal/pedidos/Pedido0.go"});
  ExigirOk(comm, "card de commit");
  auto diag = quadro.RegistrarDiagnostico(
      ctx, nome, "Diagnóstico <img src=x onerror=alert(5)>",
      "## Diagnóstico\n\n- **arquivos:** 12\n- `áreas`: várias\n\n<script>alert('diag')</script>\n");
  ExigirOk(diag, "diagnóstico");
  auto relato = quadro.CriarCardRelato(ctx, nome, "Passo em curso: \"</script><script>alert(6)</script>\"",
                                       "em_andamento", "decisão **parcial**", "web/painel.go", "");
  ExigirOk(relato, "card de relato");
  Exigir(relato->has_value(), "o relato não criou card");

  // Three prompts, oldest first: the history has somewhere to go back to.
  std::vector<int64_t> prompts;
  for (const std::string& t :
       {std::string("Primeiro pedido: listar os pedidos\ncom detalhes"),
        std::string("Segundo pedido & <b>negrito</b> \"aspas\""),
        std::string("Terceiro pedido </script><img src=x onerror=alert(7)>\n<script>alert(8)</script>")}) {
    auto c = quadro.RegistrarPrompt(ctx, nome, t);
    ExigirOk(c, "prompt");
    Exigir(c->has_value(), "o prompt não criou card");
    prompts.push_back((*c)->Numero);
  }

  // One card deleted already, one kept for the test to delete.
  auto cols = quadro.ListarCards(ctx, nome, 0);
  ExigirOk(cols, "listar cards");
  std::vector<int64_t> feitos, pendentes;
  for (const auto& c : cols->Colunas["feito"]) feitos.push_back(c.Numero);
  for (const auto& c : cols->Colunas["ultimo_relatorio"]) feitos.push_back(c.Numero);
  for (const auto& c : cols->Colunas["pendencias"]) pendentes.push_back(c.Numero);
  Exigir(feitos.size() >= 3, "poucos cards feitos");
  Exigir(!pendentes.empty(), "nenhuma pendência");
  ExigirOk(quadro.ApagarCard(ctx, nome, *diag), "apagar diagnóstico");

  auto rels = quadro.ListarRelatorios(ctx, nome, 0);
  ExigirOk(rels, "listar relatórios");
  Exigir(rels->size() == 2, "relatórios: " + std::to_string(rels->size()));
  q->reset();
  pool->Fechar();

  saida["projeto"] = nome;
  saida["id"] = proj->ID;
  saida["raiz"] = raiz;
  saida["pedra"] = *hash;
  saida["commit"] = comm->card.Numero;
  saida["diagnostico"] = *diag;
  saida["relato"] = (*relato)->Numero;
  saida["prompts"] = prompts;
  saida["pendentes"] = pendentes;
  nlohmann::json relatorios = nlohmann::json::array();
  for (const auto& r : *rels) relatorios.push_back(r.ID);
  saida["relatorios"] = relatorios;
  saida["pastas_hostis"] = {std::string(kPastaImg), std::string(kPastaAspas)};
  return saida;
}

}  // namespace
}  // namespace zelva

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "uso: fixture_mapa_quadro <pasta de configuração> <raiz do projeto>\n";
    return 2;
  }
  try {
    std::cout << zelva::Montar(argv[1], argv[2]).dump() << "\n";
  } catch (const zelva::Falhou& f) {
    std::cerr << "fixture_mapa_quadro: " << f.msg << "\n";
    return 1;
  }
  return 0;
}
