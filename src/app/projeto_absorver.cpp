/*
 * Absorbs a project in steps that must run in order. First cmdAtlas builds the atlas. Then
 * medirProjeto opens the project's stores to count files and outline symbols, and reads the area
 * count from the `atlas estado` output. Next the summary is written atomically to absorcao.json,
 * and a diagnostic card is recorded on the main database's board and confirmed in "feito".
 * lerAbsorcao reads that JSON back for listings. A failure after the build leaves the earlier
 * steps' effects in place.
 */
#include "app/projeto_absorver.h"

#include <charconv>
#include <chrono>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "app/atlas_cmd.h"
#include "atlas/atlas.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/jsongo.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"
#include "ruido/ruido.h"

namespace zelva::app {

namespace {

// Key names must match what lerAbsorcao reads; all values are integers, so nothing needs escaping.
std::string codificarAbsorcao(const Absorcao& a) {
  return fmt::format("{{\"arquivos\":{},\"simbolos\":{},\"areas\":{},\"em\":{}}}", a.Arquivos, a.Simbolos, a.Areas,
                     a.Em);
}

// Regular files below the root that the noise filter keeps; hidden folders are not
// entered, hidden files count, links and special files do not.
int64_t contarArquivos(const std::string& raiz) {
  // The filter is built for this root and judges paths relative to it.
  const auto filtro = ruido::Novo(raiz);
  int64_t n = 0;
  (void)caminho::Caminhar(raiz, [&](const std::string& c, caminho::Tipo tipo, const Erro* erro) -> Resultado<caminho::Passo> {
    // An entry that cannot be read is skipped, not fatal, so unreadable parts only lower the
    // count.
    if (erro) return caminho::Passo::Continuar;
    auto rel = caminho::Rel(raiz, c);
    // The root itself (".") and paths that cannot be made relative are neither counted nor pruned.
    if (!rel || *rel == ".") return caminho::Passo::Continuar;
    if (tipo == caminho::Tipo::Pasta) {
      // PularPasta prunes the whole subtree, so no file under a hidden or filtered folder is ever
      // seen.
      if (caminho::Base(*rel).starts_with('.') || filtro.Pular(*rel, true)) return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    if (tipo == caminho::Tipo::Arquivo && !filtro.Pular(*rel, false)) ++n;
    return caminho::Passo::Continuar;
  });
  return n;
}

}  // namespace

// An occurrence followed by a non-digit is skipped and the search resumes one byte later. The
// first occurrence with digits decides, so "Áreas: x Áreas: 3" gives 3. A digit run too long for
// int64_t gives 0 without trying a later occurrence.
int64_t extrairAreas(std::string_view s) {
  static constexpr std::string_view kRotulo = "\u00c1reas: ";
  for (size_t i = s.find(kRotulo); i != std::string_view::npos; i = s.find(kRotulo, i + 1)) {
    size_t ini = i + kRotulo.size(), fim = ini;
    while (fim < s.size() && s[fim] >= '0' && s[fim] <= '9') ++fim;
    if (fim == ini) continue;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + ini, s.data() + fim, v);
    // std::from_chars reports result_out_of_range for 99999999999999999999, which becomes 0 here.
    return ec == std::errc() ? v : 0;
  }
  return 0;
}

// The timestamp is taken first, before any counting. The stores are opened with soAbrir and
// soEsqueleto set, and the name argument is ignored.
Resultado<Absorcao> medirProjeto(const Contexto& ctx, const std::string& id, const std::string& /*nome*/,
                                 const std::string& raiz, const std::string& pasta) {
  Absorcao a;
  a.Em = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  atlas::OpcoesLojas op;
  op.raiz = raiz;
  op.pastaBanco = projeto::PastaDadosProjeto(pasta, id);
  op.soAbrir = true;
  op.soEsqueleto = true;
  auto lojas = atlas::Lojas::Novo(std::move(op));
  if (!lojas) {
    // Reports the wrapped cause when there is one. Only a failure at the Abrir stage gets the
    // "abrir banco do projeto:" prefix; other failures return the cause bare.
    const Erro& causa = lojas.error().Causa() ? *lojas.error().Causa() : lojas.error();
    if (atlas::Lojas::Etapa(lojas.error()) == atlas::EtapaLojas::Abrir)
      return Falha(fmt::format("abrir banco do projeto: {}", causa.Mensagem()));
    return Falha(causa);
  }
  // The stores are closed on every return from here, the error paths below included.
  auto fechar = atlas::FecharAoSair(*lojas);
  // The files are counted on the root the stores see (its real path), as the atlas
  // build does.
  a.Arquivos = contarArquivos(lojas->raiz);
  const auto& esq = lojas->esq;
  auto arquivos = esq->Arquivos(ctx, "");
  if (!arquivos) return Falha(fmt::format("esqueleto: {}", arquivos.error().Mensagem()));
  for (const auto& arq : *arquivos) {
    // Files with a non-empty Ignorado add no symbols.
    if (arq.Ignorado.empty()) a.Simbolos += arq.Contar();
  }

  std::ostringstream buf;
  // A failing `atlas estado` is not an error, only Areas stays 0; its output is captured in a
  // buffer and parsed for the "Áreas: " label.
  if (cmdAtlas({"estado", "--projeto", id, "--pasta", pasta}, buf) == 0) a.Areas = extrairAreas(buf.str());
  return a;
}

std::pair<Absorcao, bool> lerAbsorcao(const std::string& pasta, const std::string& id, const std::string&,
                                      const std::string&) {
  // An invalid id, such as "../p", is rejected before any path is built from it.
  if (!projeto::IDValido(id)) return {{}, false};
  auto conteudo = caminho::LerArquivo(caminho::Juntar(projeto::PastaDadosProjeto(pasta, id), "absorcao.json"));
  if (!conteudo) return {{}, false};
  auto j = jsongo::Analisar(*conteudo);
  if (!j || !j->is_object()) return {{}, false};
  Absorcao a;
  auto ar = jsongo::Inteiro(*j, "arquivos");
  auto si = jsongo::Inteiro(*j, "simbolos");
  auto ae = jsongo::Inteiro(*j, "areas");
  auto em = jsongo::Inteiro(*j, "em");
  // Missing keys read as 0, so a file holding only "arquivos" is accepted, while a key of another
  // type, such as a string, rejects the whole file.
  if (!ar || !si || !ae || !em) return {{}, false};
  a.Arquivos = *ar;
  a.Simbolos = *si;
  a.Areas = *ae;
  a.Em = *em;
  return {a, true};
}

// Uses the main database, not the project's, and closes it on every return. The card number is
// returned only after a fresh listing shows that card under "feito".
Resultado<int64_t> registrarDiagnosticoQuadro(const Contexto& ctx, const std::string& pasta,
                                              const std::string& projeto, const std::string& resumo) {
  auto pool = projeto::AbrirBancoPrincipal(pasta);
  if (!pool) return Falha(pool.error().Causa() ? *pool.error().Causa() : pool.error());  // the database's own words
  auto fechar = db::FecharAoSair(*pool);
  auto q = quadro::Novo(*pool);
  if (!q) return Falha(q.error());
  (void)(*q)->FecharPresos(ctx, projeto, std::chrono::hours(1));
  auto numero = (*q)->RegistrarDiagnostico(ctx, projeto, resumo, resumo);
  if (!numero) return Falha(numero.error());
  auto cols = (*q)->ListarCards(ctx, projeto, 0);
  if (!cols) return Falha(cols.error());
  // A missing "feito" column and a card found in another column both end in the failure below.
  if (auto it = cols->Colunas.find("feito"); it != cols->Colunas.end()) {
    for (const auto& c : it->second) {
      if (c.Numero == *numero) return *numero;
    }
  }
  return Falha(fmt::format("card #{} n\u00e3o apareceu em Feito", *numero));
}

// Each failing step returns 1, but what came before stays done and printed: a failed count still
// leaves the built atlas, and a failed card still leaves absorcao.json written.
int absorverProjeto(const std::string& id, const std::string& nome, const std::string& raiz,
                    const std::string& pasta, std::ostream& saida, bool forcar) {
  auto fim = [&](int st) {
    saida.flush();
    return st;
  };
  std::vector<std::string> args{"construir", "--projeto", id, "--pasta", pasta};
  if (forcar) args.emplace_back("--forcar");
  std::ostringstream buf;
  // The atlas output is buffered, then shown either after the failure line or inside the success
  // block.
  if (cmdAtlas(args, buf) != 0) {
    saida << fmt::format("Projeto {} cadastrado, mas a absor\u00e7\u00e3o falhou:\n{}", texto::Quote(nome), buf.str());
    return fim(1);
  }
  if (forcar) saida << fmt::format("Projeto {} reindexado.\n", texto::Quote(nome));
  saida << fmt::format("Projeto absorvido:\n  ID:   {}\n  Nome: {}\n  Raiz: {}\n  {}", id, nome, raiz, buf.str());
  // Flushed here, so the build report is out while the measuring and the board steps run.
  saida.flush();

  // No deadline is added to the background context for the measuring and the board steps.
  const Contexto ctx = Contexto::Fundo();
  auto medida = medirProjeto(ctx, id, nome, raiz, pasta);
  if (!medida) {
    saida << fmt::format("Projeto {} absorvido, mas a contagem falhou: {}\n", texto::Quote(nome),
                         medida.error().Mensagem());
    return fim(1);
  }
  // Written whole through a temporary file, so the listing never reads half a summary.
  if (projeto::IDValido(id)) {
    (void)caminho::EscreverAtomico(caminho::Juntar(projeto::PastaDadosProjeto(pasta, id), "absorcao.json"),
                                   codificarAbsorcao(*medida), 0644);
  }
  // The same outline total is printed on both lines as the symbol count.
  saida << fmt::format("  \u00cdndice: {} arquivos \u00b7 {} s\u00edmbolos (sem ru\u00eddo de build/depend\u00eancias)\n",
                       medida->Arquivos, medida->Simbolos);
  saida << fmt::format("  Mapa do Atlas: {} \u00e1reas \u00b7 {} s\u00edmbolos mapeados\n", medida->Areas,
                       medida->Simbolos);
  const std::string resumo =
      fmt::format("Projeto {} absorvido e Mapa Atlas constru\u00eddo ({} arquivos, {} s\u00edmbolos, {} \u00e1reas)", nome,
                  medida->Arquivos, medida->Simbolos, medida->Areas);
  // The card is filed under the project's name, not its id.
  auto card = registrarDiagnosticoQuadro(ctx, pasta, nome, resumo);
  if (!card) {
    saida << fmt::format("ERRO: Quadro do projeto n\u00e3o respondeu: {}\n", card.error().Mensagem());
    return fim(1);
  }
  saida << fmt::format("  Quadro: card #{} conclu\u00eddo em \"Feito\" \u2014 {}\n", *card, resumo);
  saida << fmt::format("Qualquer sess\u00e3o aberta em {} ativa o Mapa e o C\u00e9rebro sozinha.\n", raiz);
  return fim(0);
}

}  // namespace zelva::app
