#pragma once
// Loading a Go module's packages for analysis: the walk of the tree (folders that
// begin with "." and vendor, testdata, node_modules and _obj left out below the root;
// links to folders not followed), one package per folder, the files that the build
// matcher accepts, parsed, with the files that fail to parse dropped whole, and each
// file classified as a base file, an in-package test or an external test ("_test"
// package).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gosimbolos/sintaxe.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::gosimbolos {

struct ArquivoGo {
  std::string caminho;  // full path (folder and name joined)
  std::string rel;      // relative to the root, "/" between elements
  std::string nome;     // file name
  bool teste = false;   // the name ends with "_test.go"
  std::unique_ptr<Arquivo> ast;  // never null, unless the trees were not kept
  // The bytes that parsed, when the trees were not kept (OpcoesCarga::arvores): a
  // caller parses them again when it needs the tree (LerArvore).
  std::string conteudo;
  std::vector<std::string> imports;  // then also: the import paths, in order
};

struct PacoteGo {
  std::string caminho;  // import path
  std::string nome;     // package name: of the last base file in name order; with no
                        // base file, of the first in-package test file
  std::string dir;      // absolute folder
  std::vector<ArquivoGo> base;      // in name order
  std::vector<ArquivoGo> testes;    // in-package test files, in name order
  std::vector<ArquivoGo> externos;  // external test files (package ..._test), in name order
};

struct ModuloGo {
  std::string raiz;    // absolute, cleaned
  std::string modulo;  // module path of go.mod; "" when none
  std::vector<PacoteGo> pacotes;  // in byte order of import path
  int arquivos = 0;    // files parsed
};

// The module path of the root's go.mod: the rest of the first line (blanks trimmed)
// that begins with "module ", blanks and double quotes trimmed; "" when there is none
// or go.mod cannot be read.
std::string LerModulo(std::string_view raiz);

// The import path of a folder given relative to the root ("" or "." for the root).
std::string CaminhoImport(std::string_view modulo, std::string_view relDir);

struct OpcoesCarga {
  // Parse on several threads (the result is the same; the order of work is not).
  bool paralelo = true;
  // Keep comments in the trees (the analysis does not need them).
  bool comentarios = false;
  // Keep each file's bytes in its tree (Arquivo::fonte, which Arquivo::Trecho and the
  // printed signatures read; the analysis does not).
  bool fonte = true;
  // Keep every file's tree. Without them each file keeps its bytes instead (a tenth of
  // the memory), and the caller makes a tree when it needs one: a whole tree of
  // thousands of files then never sits in memory at once.
  bool arvores = true;
};

// The tree of a file loaded without trees, parsed as the loader parsed it (the same
// bytes and options, so the same tree; it parsed then, so it parses now).
std::unique_ptr<Arquivo> LerArvore(const ArquivoGo& a, const OpcoesCarga& opcoes);

// Go files (and go.mod) larger than this are not read: the outline store's limit.
inline constexpr int64_t kMaxBytesFonte = 1048576;

// Loads every package under raiz (a root that is itself a symbolic link is not entered:
// callers resolve roots first). Fails when raiz cannot be made absolute or when the
// context ends (its error).
Resultado<ModuloGo> CarregarModulo(std::string_view raiz, OpcoesCarga opcoes = {},
                                   const Contexto& ctx = Contexto::Fundo());

}  // namespace zelva::gosimbolos
