#pragma once
// Declarations shared by the files of the atlas package (not part of its front door).
//
// The build (construir.cpp) runs, in one write transaction:
//   edges (arestas.cpp)  ->  construirAreas  ->  gerarNotas  ->  gerarRelatorioGrafo
// and the steps after the edges read what the transaction has just written, always
// through the given db::Tx. Each step returns the database's error unwrapped; the build
// adds the prefix ("atlas construir areas: ", "atlas gerar notas: ",
// "atlas gerar relatorio: ") and rolls back.
//
// Each helper adds declarations only inside its own section below.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::gosimbolos {
class Analise;
}

namespace zelva::atlas {

// ===================== store, edges, file graph, build =====================

// Token estimate of a text: UTF-8 bytes / 4, a remainder counting as one more.
int64_t contarTokens(std::string_view s);

// The edge list of one build, compact: each id and path is stored once in textos
// (sorted, without repeats) and an edge names them by their index, so millions of
// edges cost a few numbers each instead of five strings.
inline constexpr std::string_view kTiposAresta[] = {"chama", "importa", "pedra", "rota", "tabela"};
inline constexpr std::string_view kCertezasAresta[] = {"ambigua", "exata"};
struct ArestaNum {
  uint32_t de = 0, para = 0, arquivo = 0;  // indexes into ListaArestas::textos
  uint8_t tipo = 0, certeza = 0;           // indexes into kTiposAresta, kCertezasAresta
  int64_t linha = 1;
  bool operator==(const ArestaNum&) const = default;
};
struct ListaArestas {
  std::vector<std::string> textos;
  // Sorted by (De, Para, Tipo, Certeza, Arquivo, Linha) of their texts, without repeats.
  std::vector<ArestaNum> arestas;
  Aresta Expandir(const ArestaNum& e) const;
  std::vector<Aresta> Expandir() const;
};

// The Go analysis of a root, as the edge extraction takes it: its result (null for no
// analysis) and its wall time.
struct ResultadoAnaliseGo {
  Resultado<std::shared_ptr<gosimbolos::Analise>> analise;
  std::chrono::nanoseconds tempo{};
};
// Runs gosimbolos::Analisar on the root under ctx and times it.
ResultadoAnaliseGo analisarGo(std::string_view raiz, const Contexto& ctx);

// The whole edge list, sorted by (De, Para, Tipo, Certeza, Arquivo, Linha) and without
// duplicates. Reads the page tables, the memories, source files and, for a Go module,
// the Go analysis; runs outside any transaction.
// With analiseGo, the time of the Go analysis goes there. With analisar, the Go
// analysis (for a module) is what it returns, instead of one run here; it is called
// at most once, after the page tables were read.
Resultado<ListaArestas> extrairListaArestas(const Atlas& a, const Contexto& ctx,
                                            std::chrono::nanoseconds* analiseGo = nullptr,
                                            const std::function<ResultadoAnaliseGo()>& analisar = {});
// The same list with every edge spelled out.
Resultado<std::vector<Aresta>> extrairArestas(const Atlas& a, const Contexto& ctx,
                                              std::chrono::nanoseconds* analiseGo = nullptr);

// Replaces the rows of atlas_arestas with the given edges, in their order, through tx;
// database errors come back unwrapped.
Status gravarArestas(const Contexto& ctx, db::Tx& tx, const ListaArestas& arestas);

// A .json/.jsonl/.csv file under docs/ (at the root) or under any testdata/ folder.
bool ehArquivoDadosExcluido(std::string_view caminho);

// The file of the active memory named by "pedra:<hash>" or a bare hash; "" when none
// (or without a memory store, or when the listing fails).
std::string arquivoDePedra(const Atlas& a, const Contexto& ctx, std::string_view no);

// Where the memory store's rows are read by work that holds q (the build's transaction,
// the layout's connection): on q itself when the store lives in the atlas's database,
// since a second connection of the same pool asked for while holding one is a wait that
// never ends once every connection is held that way; else on the store's own pool.
db::Executor* ViaDaPedra(const Atlas& a, db::Executor& q);

// The file graph, read through q: the build's db::Tx, or a db::Conexao borrowed from
// the atlas's pool outside a build. Query failures are returned unwrapped.
Resultado<GrafoArquivosResultado> extrairGrafoArquivos(const Atlas& a, const Contexto& ctx,
                                                       db::Executor& q);

// ===================== areas, notes, graph report =====================

// One level of Louvain (resolution 1) over the given names: name -> community number,
// numbered from 0 without gaps in order of first appearance by sorted name.
std::map<std::string, int> louvainParticionar(const std::vector<std::string>& nomes,
                                              const std::map<ParArquivos, double>& pesos);

// Rewrites atlas_areas and atlas_membros (tokens 0) through tx and returns the areas
// sorted by ID. With no file at all: an empty list and the tables untouched.
Resultado<std::vector<Area>> construirAreas(const Atlas& a, const Contexto& ctx, db::Tx& tx);

// Writes the decision, area and index notes (deleting the previous ones) and the area
// token counts, through tx.
Status gerarNotas(const Atlas& a, const Contexto& ctx, db::Tx& tx, std::string_view versao,
                  const std::vector<Area>& areas);

// Writes the note "relatorio" through tx and returns its text.
Resultado<std::string> gerarRelatorioGrafo(const Atlas& a, const Contexto& ctx, db::Tx& tx,
                                           std::string_view versao,
                                           const std::vector<Area>& areas);

// First element of a relative path, or "(raiz)" for a file at the root.
std::string pastaPrimeiroNivel(std::string_view caminho);

// A path or name as it goes into a note's Markdown: every control character (C0 and
// DEL) becomes U+FFFD, so a line feed in a file or folder name cannot split a heading,
// a list item or a wiki link. The stored rows keep the original bytes.
std::string paraMd(std::string_view s);

// ---- atlasB section ----
// Atlas::RelatorioGrafo (atlas.h) is defined in relatorio.cpp, beside the report it
// reads. No signature above was changed.

// ===================== status, export, queries, map layout =====================

// ---- atlasC section ----
// The queries (consultas.cpp), the map layout (layout.cpp) and the status and export
// (exportar.cpp) are the Atlas methods declared in atlas.h; their helpers are in
// consultas.h, layout.h and exportar.h. ParaJson of ItemAreaIndice is defined in
// consultas.cpp, of DadosGrafoAtlas in layout.cpp, of EstadoInfo in exportar.cpp.

}  // namespace zelva::atlas
