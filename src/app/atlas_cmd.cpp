#include "app/atlas_cmd.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/http/token.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"
#include "projeto/projeto.h"

namespace zelva::app {

namespace {

constexpr std::string_view kUsoAtlas =
    "uso: zelvanor atlas construir|estado|exportar [--projeto ID] [--raiz DIR] [--saida DIR] "
    "[--pasta DIR]";

// A step's value, or the exit status it ended the command with (its message written).
template <typename T>
using OuSaida = std::expected<T, int>;

// What the command line asks for.
struct PedidoAtlas {
  std::string sub;
  std::string projeto, raiz, saida, pasta;
  bool forcar = false;
};

// Flushed at once: a caller reading the stream as it fills sees every line in time.
void escrever(std::ostream& saida, const std::string& s) {
  saida << s;
  saida.flush();
}

// The subcommand and its flags; a usage error is status 2.
OuSaida<PedidoAtlas> analisarPedido(const std::vector<std::string>& args, std::ostream& saida) {
  if (args.empty() || (!args[0].empty() && args[0][0] == '-')) {
    escrever(saida, std::string(kUsoAtlas) + "\n");
    return std::unexpected(2);
  }
  ConjuntoFlags fs("atlas", saida);
  std::string* fProjeto = fs.Texto("projeto", "", "identificador ou nome do projeto cadastrado");
  std::string* fRaiz = fs.Texto("raiz", "", "raiz do c\u00f3digo a mapear (padr\u00e3o: pasta atual ou do projeto)");
  std::string* fSaida = fs.Texto("saida", "", "diret\u00f3rio destino do cofre Obsidian");
  std::string* fPasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2");
  bool* fForcar = fs.Chave("forcar", false, "for\u00e7a reconstru\u00e7\u00e3o do atlas mesmo se vers\u00e3o n\u00e3o mudou");
  if (!fs.Analisar(std::vector<std::string>(args.begin() + 1, args.end()))) return std::unexpected(2);

  PedidoAtlas p{args[0], *fProjeto, *fRaiz, *fSaida, *fPasta, *fForcar};
  if (p.sub != "construir" && p.sub != "estado" && p.sub != "exportar") {
    escrever(saida, fmt::format("atlas: subcomando desconhecido {}\n", texto::Quote(p.sub)));
    return std::unexpected(2);
  }
  // An empty folder would put the registry in one place (its own default) and the
  // database in ./data of the working folder: refused, like any other bad usage.
  if (p.pasta.empty()) {
    escrever(saida, "atlas: --pasta n\u00e3o pode ser vazia (padr\u00e3o: /var/lib/zelvanor2)\n");
    return std::unexpected(2);
  }
  return p;
}

// The registered project that --projeto names (it must exist) or that --raiz names
// (it may not); none without either.
OuSaida<std::optional<projeto::Projeto>> acharProjeto(const PedidoAtlas& p, std::ostream& saida) {
  auto registro = projeto::Novo(p.pasta, nullptr);
  if (!registro) {
    // The configuration folder could not be made: nothing below can work.
    escrever(saida, fmt::format("atlas: erro no cadastro de projetos: {}\n", registro.error().Mensagem()));
    return std::unexpected(1);
  }
  (*registro)->GarantirPadroes();
  if (!p.projeto.empty()) {
    auto proj = (*registro)->Buscar(p.projeto);
    if (!proj) {
      escrever(saida, fmt::format("atlas: projeto {} n\u00e3o encontrado: {}\n", texto::Quote(p.projeto),
                                  proj.error().Mensagem()));
      return std::unexpected(1);
    }
    return *proj;
  }
  if (!p.raiz.empty()) {
    if (auto proj = (*registro)->Buscar(p.raiz)) return *proj;
  }
  return std::nullopt;
}

// The absolute root to map: the project's, else --raiz, else the working folder.
OuSaida<std::string> resolverRaiz(const PedidoAtlas& p, const std::optional<projeto::Projeto>& proj,
                                  std::ostream& saida) {
  std::string raiz = proj ? proj->Raiz : p.raiz;
  if (raiz.empty()) raiz = ".";
  auto abs = caminho::Abs(raiz);
  if (!abs) {
    escrever(saida, fmt::format("atlas: erro ao resolver raiz {}: {}\n", raiz, abs.error().Mensagem()));
    return std::unexpected(1);
  }
  return *abs;
}

// The stores of the root: a registered project's database and search index live in
// folders of its own, a bare root's in the data folder itself.
OuSaida<atlas::Lojas> abrirLojas(const PedidoAtlas& p, const std::optional<projeto::Projeto>& proj,
                                 const std::string& raiz, std::ostream& saida) {
  if (proj && !projeto::IDValido(proj->ID)) {
    // The id names the project's folders: "../x" from a hand-edited registry would
    // put a database and an index outside the configuration folder.
    escrever(saida, fmt::format("atlas: id de projeto inv\u00e1lido: {}\n", texto::Quote(proj->ID)));
    return std::unexpected(1);
  }
  atlas::OpcoesLojas op;
  op.raiz = raiz;
  op.pastaBanco = proj ? projeto::PastaDadosProjeto(p.pasta, proj->ID) : projeto::PastaDados(p.pasta);
  if (proj) {
    // The index of a registered project is shared with the service's provider.
    op.dirIndice = projeto::PastaIndiceProjeto(p.pasta, proj->ID);
    op.nomeRepositorio = proj->Nome;
  }
  auto lojas = atlas::Lojas::Novo(std::move(op));
  if (!lojas) {
    escrever(saida, fmt::format("atlas: {}\n", lojas.error().Mensagem()));
    return std::unexpected(1);
  }
  return std::move(*lojas);
}

int atlasEstado(const atlas::Atlas& a, const Contexto& ctx, std::ostream& saida) {
  auto e = a.Estado(ctx);
  if (!e) {
    escrever(saida, fmt::format("atlas estado erro: {}\n", e.error().Mensagem()));
    return 1;
  }
  escrever(saida, fmt::format(
                      "Vers\u00e3o: {}\n\u00c1reas: {}\nArestas exatas: {}\nArestas amb\u00edguas: {}\n"
                      "Tokens crus: {}\nTokens notas: {}\nEconomia te\u00f3rica: {:.1f}%\n",
                      e->Versao, e->TotalAreas, e->ArestasExatas, e->ArestasAmbiguas, e->TokensCrus,
                      e->TokensNotas, e->EconomiaTeorica));
  return 0;
}

// The vault goes to --saida, else to the data folder's "cofre".
int atlasExportar(const atlas::Atlas& a, const Contexto& ctx, const PedidoAtlas& p, std::ostream& saida) {
  const std::string destino = p.saida.empty() ? caminho::Juntar(p.pasta, "cofre") : p.saida;
  auto r = a.ExportarCofre(ctx, destino);
  if (!r) {
    escrever(saida, fmt::format("atlas exportar erro: {}\n", r.error().Mensagem()));
    return 1;
  }
  if (*r) {
    escrever(saida, fmt::format("cofre exportado com sucesso em {}\n", destino));
  } else {
    escrever(saida, fmt::format("cofre j\u00e1 em dia em {} (zero altera\u00e7\u00f5es)\n", destino));
  }
  return 0;
}

// `rotulo` names what was built in the summary line: the project, else the root.
int atlasConstruir(atlas::Atlas& a, const Contexto& ctx, bool forcar, const std::string& rotulo,
                   std::ostream& saida) {
  // A root that is not a folder here (a registered project moved, the built-in default on
  // a new machine) would fail deep in the page store, naming the whole tree as "".
  std::error_code ec;
  if (!std::filesystem::is_directory(a.Raiz(), ec)) {
    escrever(saida, fmt::format("atlas construir erro: raiz {} n\u00e3o existe\n", texto::Quote(a.Raiz())));
    return 1;
  }
  // A version left in place would let the build find nothing changed: asked to rebuild,
  // that is a failure, not "up to date".
  if (forcar) {
    if (auto s = a.ForcarConstrucao(ctx); !s) {
      escrever(saida, fmt::format("atlas construir erro: {}\n", s.error().Mensagem()));
      return 1;
    }
  }
  auto feito = a.Construir(ctx);
  if (!feito) {
    escrever(saida, fmt::format("atlas construir erro: {}\n", feito.error().Mensagem()));
    return 1;
  }
  atlas::EstadoInfo info;
  if (auto e = a.Estado(ctx)) info = *e;
  if (*feito) {
    escrever(saida, fmt::format("atlas constru\u00eddo com sucesso para {}: {} \u00e1reas, {} arestas\n", rotulo,
                                info.TotalAreas, info.ArestasExatas + info.ArestasAmbiguas));
  } else {
    escrever(saida, fmt::format("atlas j\u00e1 em dia para {}: {} \u00e1reas\n", rotulo, info.TotalAreas));
  }
  return 0;
}

}  // namespace

int cmdAtlas(const std::vector<std::string>& args, std::ostream& saida) {
  auto pedido = analisarPedido(args, saida);
  if (!pedido) return pedido.error();
  auto proj = acharProjeto(*pedido, saida);
  if (!proj) return proj.error();
  auto raiz = resolverRaiz(*pedido, *proj, saida);
  if (!raiz) return raiz.error();
  auto lojas = abrirLojas(*pedido, *proj, *raiz, saida);
  if (!lojas) return lojas.error();
  auto fechar = atlas::FecharAoSair(*lojas);

  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(600));
  AoSair liberar{cancelar};

  // A fresh engine never has an open searcher, so this rebuilds the index. Failures
  // here must not stop the atlas work.
  if (lojas->motor) (void)lojas->motor->GarantirIndice(ctx);

  atlas::Atlas& a = *lojas->atlas;
  if (pedido->sub == "estado") return atlasEstado(a, ctx, saida);
  if (pedido->sub == "exportar") return atlasExportar(a, ctx, *pedido, saida);
  const std::string rotulo = *proj ? fmt::format("{} ({})", (*proj)->Nome, (*proj)->ID) : *raiz;
  return atlasConstruir(a, ctx, pedido->forcar, rotulo, saida);
}

}  // namespace zelva::app
