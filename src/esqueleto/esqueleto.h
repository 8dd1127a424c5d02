#pragma once
// Outlines of source files: the record (Arquivo, Simbolo, Tag), the language of a
// path, the pin tags of a content, extraction of one content (Extrair, and its steps
// alone for the benchmark) and the per-project outline cache (Store).
//
// Usage:
//
//   esqueleto::Arquivo a = esqueleto::Extrair(ctx, "pkg/b.go", conteudo);   // never fails
//   for (const auto& s : a.Simbolos) ...      // s.Tipo, s.Nome, s.Linha, s.Fim, s.Filhos
//   std::string json = esqueleto::ParaJson(a);
//
//   auto [esq, st] = esqueleto::Store::Novo(raiz, pool);   // raiz absolute; creates the table
//   if (!esq || !st) return Falha(st.error());
//   auto arqs = esq->Arquivos(ctx, "src");    // a file or a folder; "" is the whole project
//   auto defs = esq->LinhasDefinicao(ctx, "src/a.go");   // line -> "funcao", "classe", ...
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"

namespace zelva::db {
class Pool;
}

namespace zelva::esqueleto {

// One definition. JSON keys: tipo, nome, assinatura, linha, fim (omitted when 0),
// doc (omitted when empty), filhos (omitted when empty).
struct Simbolo {
  std::string Tipo;        // "classe", "interface", "trait", "tipo", "funcao", "metodo", "impl", "modulo", "constante"
  std::string Nome;
  std::string Assinatura;  // the head on one line, at most 200 characters
  int Linha = 0;           // from 1
  int Fim = 0;             // from 1; 0 when the extractor gives no end line
  std::string Doc;         // first line of the documentation, at most 120 characters
  std::vector<Simbolo> Filhos;

  bool operator==(const Simbolo&) const = default;
};

// One pin tag "[zelva-ref: xxxxxxxx]" found in a content. JSON keys: hash, linha.
struct Tag {
  std::string Hash;  // 8 lowercase hex digits
  int Linha = 0;     // from 1

  bool operator==(const Tag&) const = default;
};

// The outline of one file. JSON keys: caminho, linguagem, aproximado (omitted when
// false), simbolos, tags, ignorado (each omitted when empty). Bytes and SHA are set
// by the outline cache and never written to JSON.
struct Arquivo {
  std::string Caminho;
  std::string Linguagem;
  bool Aproximado = false;
  std::vector<Simbolo> Simbolos;
  std::vector<Tag> Tags;
  std::string Ignorado;
  int64_t Bytes = 0;
  std::string SHA;

  // Symbols at every depth.
  int Contar() const;
  // True when the record is not approximate and some symbol at any depth has Fim 0.
  bool SemFim() const;

  bool operator==(const Arquivo&) const = default;
};

// The outline language of a path by its last extension, case-insensitive: "go",
// "python", "rust", "javascript", "typescript", "tsx", "php", or "" (also for any
// path ending in ".min.js").
std::string Linguagem(std::string_view caminho);

// Every pin tag of a content, by line and then by position in the line.
std::vector<Tag> tags(std::string_view conteudo);

// The record as JSON (keys in the order above; Bytes and SHA left out).
std::string ParaJson(const Arquivo& a);
// The same as a JSON value, to embed in a larger reply (under "esqueleto", say).
jsongo::Valor ParaValor(const Arquivo& a);
std::string ParaJson(const Simbolo& s);
// The record back from JSON; Bytes and SHA stay empty. A wrong type is an error.
Resultado<Arquivo> ArquivoDeJson(std::string_view json);

// The outline and tags of one content. Reads nothing from disk: the path only picks
// the language and is copied into Caminho. Never fails: a Go file that does not parse
// (or not within 2 seconds, or with ctx already ended) gets its reason in Ignorado;
// a tree-sitter outline that cannot be made falls back to the line rules with
// Aproximado set. ctx bounds the Go parse; the tree-sitter parse is also stopped
// when ctx ends.
Arquivo Extrair(const Contexto& ctx, std::string_view caminho, std::string_view conteudo);

// Extrair's costly steps one at a time, on the calling thread, for the outline
// benchmark that tells where a cold outline spends its time; outlining needs neither:
//
//   auto simbolos = esqueleto::ExtrairGoNesteFio(conteudo);              // Go
//   Status st = esqueleto::AnalisarTreeSitter(ctx, "python", conteudo);      // the others
//
// The Go extractor alone: the symbols that Extrair gives a Go content, or the Go
// parser's error, without the parse task and its time limit that Extrair adds (a
// parse that never ends holds the caller).
Resultado<std::vector<Simbolo>> ExtrairGoNesteFio(std::string_view conteudo);
// The tree-sitter parse alone of a content in a language that Extrair outlines with
// tree-sitter (python, javascript, typescript, tsx, php): no tags query, no symbols,
// the tree dropped; under Extrair's time and memory limits, stopped when ctx ends.
// Errors: "gramática <ling> não embutida" for any other language (go and rust
// included), "gramática <ling> não carregou", or why the parse stopped early
// ("parse: tempo limite excedido", ...). Syntax errors in the content are no failure.
Status AnalisarTreeSitter(const Contexto& ctx, std::string_view linguagem, std::string_view conteudo);

// Ignorado of an outline whose Go parse did not end in time (or whose context ended
// first): a fact about that run, not about the content, so the cache never keeps it.
inline constexpr std::string_view kTempoDoParse = "tempo limite do parse";

// Kind of the errors that Store returns for problems with the path a caller asked
// for (test with Erro::EhCaminhoInvalido), as opposed to database and file-system failures.
inline constexpr TipoErro kErroCaminho = TipoErro::CaminhoInvalido;

// Files above this size are not read, hashed, extracted or cached.
inline constexpr int64_t kMaxBytesArquivo = 1048576;

// The outline cache of one project: outlines of its files, keyed by the path
// relative to the root and validated by the content's SHA-256, in the table
// esqueleto_cache of the given database. Holds no lock; safe to use from several
// threads at once. A folder's files are read, validated and extracted on every core,
// and its new rows written in a few large transactions. The store shares the pool
// (it stays open as long as the store lives).
class Store {
 public:
  // A root that does not begin with "/" gives no store and the error
  // "raiz %q tem de ser absoluta". Otherwise the table is created if absent and the
  // store is returned together with the status of that creation (a store whose
  // table is missing fails its reads and writes).
  static std::pair<std::shared_ptr<Store>, Status> Novo(std::string raiz, std::shared_ptr<db::Pool> db);

  // Outlines of a file or of a folder (walked through the path filter, symbolic
  // links skipped) relative to the root; "" or "." is the whole project, and then
  // the rows of files no longer listed are deleted.
  Resultado<std::vector<Arquivo>> Arquivos(const Contexto& ctx, std::string_view caminho) const;

  // Line number -> kind word of the definitions of the first outline that Arquivos
  // gives for the path; nothing on error or when no outline was listed.
  std::optional<std::map<int, std::string>> LinhasDefinicao(const Contexto& ctx,
                                                            std::string_view caminho) const;

  // Extractions made on cache misses since the store was created.
  int64_t Processados() const { return processados_.load(); }

  const std::string& Raiz() const { return raiz_; }

  Store(std::string raiz, std::shared_ptr<db::Pool> db) : raiz_(std::move(raiz)), db_(std::move(db)) {}

 private:
  struct Lido;  // one file's content and hash, or why it was passed over
  struct Linha {  // one row to write
    std::string caminho, sha, json;
  };

  Resultado<std::string> resolver(std::string_view caminho) const;
  // porNome: the path was asked for by name (links inside the root are followed);
  // otherwise it came from the walk and no link below the root is followed.
  Resultado<Lido> ler(const std::string& resolvido, bool porNome) const;
  static std::optional<Arquivo> doCache(std::string_view sha, std::string_view json, const Lido& l);
  Arquivo extrair(const Contexto& ctx, const Lido& l) const;
  Resultado<Arquivo> arquivo(const Contexto& ctx, const std::string& resolvido, bool porNome) const;
  Resultado<std::vector<Arquivo>> pasta(const Contexto& ctx, const std::string& inicio, bool podarAusentes) const;
  Status gravar(const Contexto& ctx, const std::vector<Linha>& lote) const;
  void podar(const Contexto& ctx, const std::vector<std::string>& vistos) const;

  std::string raiz_;
  std::shared_ptr<db::Pool> db_;
  mutable std::atomic<int64_t> processados_{0};
};

// LinhasDefinicao that accepts an absent store (answering nothing).
std::optional<std::map<int, std::string>> LinhasDefinicao(const Store* s, const Contexto& ctx,
                                                          std::string_view caminho);

}  // namespace zelva::esqueleto
