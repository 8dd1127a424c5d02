#include "app/atlas_cmd.h"

#include <chrono>
#include <ostream>

#include <fmt/format.h>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/texto.h"
#include "projeto/projeto.h"

namespace zelva::app {

namespace {

constexpr std::string_view kUsoAtlas =
    "uso: zelvanor atlas construir|estado|exportar [--projeto ID] [--raiz DIR] [--saida DIR] "
    "[--pasta DIR]";

}  // namespace

int cmdAtlas(const std::vector<std::string>& args, std::ostream& saida) {
  auto escrever = [&](const std::string& s) {
    saida << s;
    saida.flush();
  };
  if (args.empty() || (!args[0].empty() && args[0][0] == '-')) {
    escrever(std::string(kUsoAtlas) + "\n");
    return 2;
  }
  const std::string sub = args[0];

  ConjuntoFlags fs("atlas", saida);
  std::string* fProjeto = fs.Texto("projeto", "", "identificador ou nome do projeto cadastrado");
  std::string* fRaiz = fs.Texto("raiz", "", "raiz do c\u00f3digo a mapear (padr\u00e3o: pasta atual ou do projeto)");
  std::string* fSaida = fs.Texto("saida", "", "diret\u00f3rio destino do cofre Obsidian");
  std::string* fPasta = fs.Texto("pasta", "/var/lib/zelvanor2", "pasta de dados do zelvanor2");
  bool* fForcar = fs.Chave("forcar", false, "for\u00e7a reconstru\u00e7\u00e3o do atlas mesmo se vers\u00e3o n\u00e3o mudou");
  if (!fs.Analisar(std::vector<std::string>(args.begin() + 1, args.end()))) return 2;

  if (sub != "construir" && sub != "estado" && sub != "exportar") {
    escrever(fmt::format("atlas: subcomando desconhecido {}\n", texto::Quote(sub)));
    return 2;
  }
  // An empty folder would put the registry in one place (its own default) and the
  // database in ./data of the working folder: refused, like any other bad usage.
  if (fPasta->empty()) {
    escrever("atlas: --pasta n\u00e3o pode ser vazia (padr\u00e3o: /var/lib/zelvanor2)\n");
    return 2;
  }

  auto registro = projeto::Novo(*fPasta, nullptr);
  if (!registro) {
    // The configuration folder could not be made: nothing below can work.
    escrever(fmt::format("atlas: erro no cadastro de projetos: {}\n", registro.error().Mensagem()));
    return 1;
  }
  (*registro)->GarantirPadroes();

  std::optional<projeto::Projeto> proj;
  if (!fProjeto->empty()) {
    auto p = (*registro)->Buscar(*fProjeto);
    if (!p) {
      escrever(fmt::format("atlas: projeto {} n\u00e3o encontrado: {}\n", texto::Quote(*fProjeto),
                           p.error().Mensagem()));
      return 1;
    }
    proj = *p;
  } else if (!fRaiz->empty()) {
    if (auto p = (*registro)->Buscar(*fRaiz)) proj = *p;
  }

  std::string raiz = proj ? proj->Raiz : *fRaiz;
  if (raiz.empty()) raiz = ".";
  auto abs = caminho::Abs(raiz);
  if (!abs) {
    escrever(fmt::format("atlas: erro ao resolver raiz {}: {}\n", raiz, abs.error().Mensagem()));
    return 1;
  }
  raiz = *abs;

  if (proj && !projeto::IDValido(proj->ID)) {
    // The id names the project's folders: "../x" from a hand-edited registry would
    // put a database and an index outside the configuration folder.
    escrever(fmt::format("atlas: id de projeto inv\u00e1lido: {}\n", texto::Quote(proj->ID)));
    return 1;
  }
  const std::string pastaDados = caminho::Juntar(*fPasta, "data");
  atlas::OpcoesLojas op;
  op.raiz = raiz;
  op.pastaBanco = proj ? caminho::Juntar(pastaDados, "projetos", proj->ID) : pastaDados;
  if (proj) {
    // The index of a registered project is shared with the service's provider.
    op.dirIndice = caminho::Juntar(*fPasta, "busca", proj->ID);
    op.nomeRepositorio = proj->Nome;
  }
  auto lojas = atlas::Lojas::Novo(std::move(op));
  if (!lojas) {
    escrever(fmt::format("atlas: {}\n", lojas.error().Mensagem()));
    return 1;
  }
  atlas::FecharLojasAoSair fechar{*lojas};

  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(600));
  struct Liberar {
    std::function<void()> f;
    ~Liberar() { f(); }
  } liberar{cancelar};

  // A fresh engine never has an open searcher, so this rebuilds the index. Failures
  // here must not stop the atlas work.
  if (lojas->motor) (void)lojas->motor->GarantirIndice(ctx);

  atlas::Atlas& a = *lojas->atlas;
  if (sub == "estado") {
    auto e = a.Estado(ctx);
    if (!e) {
      escrever(fmt::format("atlas estado erro: {}\n", e.error().Mensagem()));
      return 1;
    }
    escrever(fmt::format(
        "Vers\u00e3o: {}\n\u00c1reas: {}\nArestas exatas: {}\nArestas amb\u00edguas: {}\n"
        "Tokens crus: {}\nTokens notas: {}\nEconomia te\u00f3rica: {:.1f}%\n",
        e->Versao, e->TotalAreas, e->ArestasExatas, e->ArestasAmbiguas, e->TokensCrus,
        e->TokensNotas, e->EconomiaTeorica));
    return 0;
  }
  if (sub == "exportar") {
    const std::string destino = fSaida->empty() ? caminho::Juntar(*fPasta, "cofre") : *fSaida;
    auto r = a.ExportarCofre(ctx, destino);
    if (!r) {
      escrever(fmt::format("atlas exportar erro: {}\n", r.error().Mensagem()));
      return 1;
    }
    if (*r) {
      escrever(fmt::format("cofre exportado com sucesso em {}\n", destino));
    } else {
      escrever(fmt::format("cofre j\u00e1 em dia em {} (zero altera\u00e7\u00f5es)\n", destino));
    }
    return 0;
  }

  // construir
  if (*fForcar) (void)a.ForcarConstrucao(ctx);
  auto feito = a.Construir(ctx);
  if (!feito) {
    escrever(fmt::format("atlas construir erro: {}\n", feito.error().Mensagem()));
    return 1;
  }
  atlas::EstadoInfo info;
  if (auto e = a.Estado(ctx)) info = *e;
  const std::string rotulo = proj ? fmt::format("{} ({})", proj->Nome, proj->ID) : raiz;
  if (*feito) {
    escrever(fmt::format("atlas constru\u00eddo com sucesso para {}: {} \u00e1reas, {} arestas\n", rotulo,
                         info.TotalAreas, info.ArestasExatas + info.ArestasAmbiguas));
  } else {
    escrever(fmt::format("atlas j\u00e1 em dia para {}: {} \u00e1reas\n", rotulo, info.TotalAreas));
  }
  return 0;
}

}  // namespace zelva::app
