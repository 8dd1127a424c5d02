#pragma once
// The code atlas of one project: the symbol graph of its pages (calls, imports, tables,
// routes, memory pins), the weighted graph of its files, the areas that community
// detection finds in it, one Markdown note per area, per pinned memory, an index and a
// graph report, all in six tables of the project's database:
//
//   atlas_meta (chave, valor)                 only "versao": the content version built
//   atlas_arestas (de, para, tipo, certeza, arquivo, linha)
//   atlas_areas (id, titulo, membros, tokens)
//   atlas_membros (area, arquivo, grau)
//   atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens)  + atlas_fts (FTS5)
//
//   auto a = atlas::Novo(raiz, pool, livro, pedra, esq);   // creates the tables
//   auto feito = (*a)->Construir(ctx);   // true: rebuilt; false: unchanged, nothing written
//   auto txt = (*a)->Areas(ctx);
//
// Node ids: "pg-" + 10 hex (a page), "arq:" + relative path (a file, or a Go package
// folder ending in "/"), "tabela:" + name, "rota:" + route, "pedra:" + memory hash.
// Area ids: "ar-" + first 8 hex of SHA-256 of the sorted member paths joined by "\n".
// Note ids: "index", "relatorio", "pedra-" + memory hash, and the area ids.
//
// Only Construir writes. Readers never lock: each build commits in one transaction.
// The only shared mutable state of an Atlas is the cached area map, under a
// readers-writer lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/ao_sair.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"

namespace zelva::db {
class Pool;
}
namespace zelva::rag {
class Livro;
}
namespace zelva::memoria {
class Pedra;
}
namespace zelva::esqueleto {
class Store;
}
namespace zelva::busca {
class MotorBusca;
}

namespace zelva::atlas {

// ---- shared records ----

// One edge of the symbol graph: one row of atlas_arestas.
struct Aresta {
  std::string De;       // source node id
  std::string Para;     // target node id
  std::string Tipo;     // "chama", "importa", "tabela", "rota", "pedra"
  std::string Certeza;  // "exata", "ambigua"
  std::string Arquivo;  // file (relative to the root) where the link is written
  int64_t Linha = 1;    // 1-based line of Arquivo, never below 1
  bool operator==(const Aresta&) const = default;
};

// A pair of file paths, the smaller first (byte order).
using ParArquivos = std::pair<std::string, std::string>;

// The undirected, weighted graph of files folded from the edges.
struct GrafoArquivosResultado {
  std::map<ParArquivos, double> Pesos;         // only pairs that received a weight
  std::map<std::string, int64_t> GrauArquivo;  // weight additions touching each file
};

// One area: a community of linked files, or the unlinked files of one folder.
struct Area {
  std::string ID;                    // "ar-" + 8 hex
  std::string Titulo;
  std::vector<std::string> Membros;  // relative paths, byte order
  int64_t Tokens = 0;                // left 0 by the area step
  bool AgrupadaPorPasta = false;
};

// One Markdown note, one row of atlas_notas.
struct Nota {
  std::string ID;
  std::string Tipo;  // "pedra", "area", "indice"
  std::string Titulo;
  std::string Corpo;
  std::string HashFonte;
  int64_t Tokens = 0;
};

// The status of the last committed build (keys as serialised: versao, total_areas,
// arestas_exatas, arestas_ambiguas, tokens_crus, tokens_notas, economia_teorica).
struct EstadoInfo {
  std::string Versao;  // "não construído" when never built
  int64_t TotalAreas = 0;
  int64_t ArestasExatas = 0;
  int64_t ArestasAmbiguas = 0;
  int64_t TokensCrus = 0;
  int64_t TokensNotas = 0;
  double EconomiaTeorica = 0;
};

// One row of the area list of the web map (keys id, titulo, membros, pasta).
struct ItemAreaIndice {
  std::string ID;
  std::string Titulo;
  int64_t Membros = 0;
  std::string Pasta;
};

// What BuscarArea finds.
struct AchadoArea {
  std::string ID;
  std::string Titulo;
  std::string Trecho;
  bool Achou = false;
};

// The area map (keys in the comments; "omitempty" ones are left out when empty).
struct GrupoLegenda {
  std::string Pasta;      // pasta
  std::string Cor;        // cor
  int64_t TotalAreas = 0; // total_areas
};
struct NoGrafo {
  std::string ID;        // id
  std::string Titulo;    // titulo
  std::string Pasta;     // pasta
  int64_t Membros = 0;   // membros
  double Raio = 0;       // raio
  double X = 0;          // x
  double Y = 0;          // y
  std::string Cor;       // cor
  std::string Rotulo;    // rotulo, omitempty
  bool Grande = false;   // grande, omitempty
  std::string Vizinhos;  // vizinhos, omitempty
  bool Externo = false;  // externo, omitempty
};
struct ArestaGrafo {
  std::string De;      // de
  std::string Para;    // para
  double Peso = 0;     // peso
  bool Seta = false;   // seta, omitempty
};
struct DadosGrafoAtlas {
  bool Construido = false;            // construido
  std::string Versao;                 // versao
  double Width = 0;                   // width, omitempty
  double Height = 0;                  // height, omitempty
  int64_t TotalAreas = 0;             // total_areas
  int64_t TotalPastas = 0;            // total_pastas
  std::vector<GrupoLegenda> Grupos;   // grupos, omitempty
  std::vector<NoGrafo> Nos;           // nos
  std::vector<ArestaGrafo> Arestas;   // arestas
  int64_t Nivel = 0;                  // nivel, omitempty
  std::string PastaFoco;              // pasta_foco, omitempty
};

// The wall time of each step of one build (left zero for the steps it did not reach),
// for the benchmark and for diagnosing a slow build: synchronising the page store,
// the content version, the edge extraction (Go analysis included, also given alone),
// then, inside the write transaction, writing the edges, areas, notes, report and the
// commit.
struct TemposConstrucao {
  std::chrono::nanoseconds Sincronizar{}, Versao{}, Arestas{}, AnaliseGo{}, GravarArestas{}, Areas{},
      Notas{}, Relatorio{}, Confirmar{};
};

// JSON of the serialised records.
jsongo::Valor ParaJson(const EstadoInfo& e);
jsongo::Valor ParaJson(const ItemAreaIndice& i);
jsongo::Valor ParaJson(const DadosGrafoAtlas& d);

// A sink for streamed bytes (the zip export); an error stops the export.
using Escritor = std::function<Status(std::string_view bytes)>;

// ---- the atlas ----

class Atlas {
 public:
  Atlas(std::string raiz, std::shared_ptr<db::Pool> db, std::shared_ptr<rag::Livro> livro,
        std::shared_ptr<memoria::Pedra> pedra, std::shared_ptr<esqueleto::Store> esq);
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;

  const std::string& Raiz() const { return raiz_; }
  db::Pool& DB() const { return *db_; }

  // ---- build ----

  // The content version: SHA-256 (lowercase hex) of a fixed prefix, every file the
  // page store knows with its hash, and the active memories with their files.
  Resultado<std::string> CalcularVersao(const Contexto& ctx) const;
  // Removes the stored version, so that the next Construir rebuilds.
  Status ForcarConstrucao(const Contexto& ctx) const;
  // Synchronises the page store, and when the content version changed rewrites edges,
  // areas, notes, report and version in one transaction. true after a committed
  // rebuild, false when unchanged. A failure leaves the previous build whole.
  Resultado<bool> Construir(const Contexto& ctx);
  // The same build, filling in the time of each step it ran.
  Resultado<bool> Construir(const Contexto& ctx, TemposConstrucao& tempos);

  // ---- graph report ----

  // The stored report text, or the not-generated text when none was built.
  Resultado<std::string> RelatorioGrafo(const Contexto& ctx) const;

  // ---- queries ----

  Resultado<std::string> Areas(const Contexto& ctx) const;
  Resultado<std::string> Area(const Contexto& ctx, std::string_view ref, int64_t deslocamento) const;
  Resultado<std::string> Caminho(const Contexto& ctx, std::string_view origem,
                                 std::string_view destino, int64_t limite) const;
  Resultado<std::string> Explicar(const Contexto& ctx, std::string_view simbolo) const;
  Resultado<std::vector<ItemAreaIndice>> ListarAreasIndice(const Contexto& ctx) const;
  Resultado<std::string> ObterNota(const Contexto& ctx, std::string_view id) const;
  std::string AreaDoArquivo(const Contexto& ctx, std::string_view caminho) const;
  AchadoArea BuscarArea(const Contexto& ctx, std::string_view texto) const;

  // ---- area map ----

  // The map data: full view (pasta empty or blank, cached per version) or focused on
  // one folder. The returned record is shared and must not be modified.
  Resultado<std::shared_ptr<const DadosGrafoAtlas>> ObterDadosGrafo(const Contexto& ctx,
                                                                   std::string_view pasta) const;

  // ---- status and export ----

  // Never fails: a failing query leaves its field at zero.
  Resultado<EstadoInfo> Estado(const Contexto& ctx) const;
  // true when a new vault was put in place; false when the destination already holds
  // this version (no error) or on error.
  Resultado<bool> ExportarCofre(const Contexto& ctx, std::string_view destino) const;
  Status ExportarCofreZip(const Contexto& ctx, const Escritor& w) const;
  // Builds every interval (and exports when a build happened and destino is not
  // empty) until the context ends.
  void RodarSegundoPlano(const Contexto& ctx, std::chrono::nanoseconds intervalo,
                         std::string destino);

  // ---- for the package's own files ----

  rag::Livro* livro() const { return livro_.get(); }
  memoria::Pedra* pedra() const { return pedra_.get(); }
  esqueleto::Store* esq() const { return esq_.get(); }
  const std::shared_ptr<db::Pool>& pool() const { return db_; }

  // The cached full-view map (null when none), under the read lock.
  std::shared_ptr<const DadosGrafoAtlas> lerCacheGrafo() const EXCLUI(muGrafo_);
  // Stores (or, with null, empties) the cached map, under the write lock.
  void guardarCacheGrafo(std::shared_ptr<const DadosGrafoAtlas> d) const EXCLUI(muGrafo_);

 private:
  std::string raiz_;
  std::shared_ptr<db::Pool> db_;
  std::shared_ptr<rag::Livro> livro_;
  std::shared_ptr<memoria::Pedra> pedra_;
  std::shared_ptr<esqueleto::Store> esq_;
  mutable MutexCompartilhado muGrafo_;
  mutable std::shared_ptr<const DadosGrafoAtlas> cacheGrafo_ GUARDADO_POR(muGrafo_);
};

// The atlas of an absolute project root (kept unchanged) on the project's database;
// the stores may be null. Creates the tables first. Errors:
// "atlas: raiz %q deve ser absoluta", "atlas migrar: %w".
Resultado<std::shared_ptr<Atlas>> Novo(std::string raiz, std::shared_ptr<db::Pool> db,
                                       std::shared_ptr<rag::Livro> livro,
                                       std::shared_ptr<memoria::Pedra> pedra,
                                       std::shared_ptr<esqueleto::Store> esq);

// Creates whatever of the six tables, two indexes and three triggers is missing.
Status Migrar(db::Pool& db);

// ---- a project's stores, opened together ----

// The atlas constructor that Lojas::Novo calls (Novo above unless a test sets another).
using ConstrutorAtlas = std::function<Resultado<std::shared_ptr<Atlas>>(
    std::string raiz, std::shared_ptr<db::Pool>, std::shared_ptr<rag::Livro>,
    std::shared_ptr<memoria::Pedra>, std::shared_ptr<esqueleto::Store>)>;

struct OpcoesLojas {
  // The project root as the user or the registry gave it: made absolute and its links
  // resolved here, once, so that every store maps the same tree (the stores never enter
  // a root that is itself a link). A root that does not exist is kept as it is and
  // fails in the store that reads it.
  std::string raiz;
  // The database: an open one (its owner closes it), or else the folder of one, opened
  // here (and made first unless soAbrir).
  std::shared_ptr<db::Pool> db;
  std::string pastaBanco;
  bool soAbrir = false;
  // Only the outline store (a measurement needs no page store, memories or atlas).
  bool soEsqueleto = false;
  // false: the first part that fails ends the opening with its error. true: a part
  // that fails is left null (no database: no store) and the others still open, so
  // that Novo does not fail: the service runs with what it has.
  bool tolerante = false;
  // The code-search engine too, when its index folder is given, on the outline store.
  // Its failure only leaves it null.
  std::string dirIndice;
  std::string nomeRepositorio;
  ConstrutorAtlas construtor;  // empty: Novo
};

// Which part of a project's stores failed to open (Lojas::Etapa of Novo's error).
enum class EtapaLojas { Banco, Abrir, Esqueleto, Livro, Pedra, Atlas };

// A project's stores on one root and one database: the outline store, the page store
// over it, the memory store with its built-in pin-tag finder, the atlas over the three,
// and the code-search engine.
//
//   atlas::OpcoesLojas op;
//   op.raiz = r;
//   op.pastaBanco = pasta;
//   auto l = atlas::Lojas::Novo(op);
//   if (!l) return falhar(l.error().Mensagem());   // "erro no livro: ..."
//   auto fechar = FecharAoSair(*l);
//   auto feito = l->atlas->Construir(ctx);
struct Lojas {
  std::string raiz;  // resolved
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<esqueleto::Store> esq;
  std::shared_ptr<rag::Livro> livro;
  std::shared_ptr<memoria::Pedra> pedra;
  std::shared_ptr<Atlas> atlas;
  std::shared_ptr<busca::MotorBusca> motor;
  bool donoDoBanco = false;  // the database was opened here

  // Errors: the cause wrapped in the failing part's words: "erro ao inicializar db",
  // "erro ao abrir db", "erro no esqueleto", "erro no livro", "erro na pedra",
  // "inicialização". A database opened here is closed again on failure.
  static Resultado<Lojas> Novo(OpcoesLojas o);
  // The part that a Novo error names, and that error's own cause.
  static EtapaLojas Etapa(const Erro& e);
  // Lets go of every store and closes the database when it was opened here.
  void Fechar();
};

// Closes the stores on every way out of a one-shot command.
inline auto FecharAoSair(Lojas& lojas) {
  return AoSair{[&lojas] { lojas.Fechar(); }};
}

}  // namespace zelva::atlas
