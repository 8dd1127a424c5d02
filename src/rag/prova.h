#pragma once
// Citations of source lines ("arquivo:linha — «trecho»"), stored in livro_citacoes
// and checked later against the working tree: an excerpt still on its line stays,
// one that moved follows its line, one found nowhere goes to review ("a_revisar").
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "rag/rag.h"

namespace zelva::rag {

struct Prova {
  std::string Arquivo;  // as cited, relative to the project root
  int64_t Linha = 0;    // from 1
  std::string Trecho;   // the quoted excerpt as cited
  std::string Texto;    // the file's line at that number now, trimmed
  std::string Pagina;   // page id ("" in the exact answers)
  // "%s:%d" with Arquivo and Linha.
  std::string Fonte() const;
  bool operator==(const Prova&) const = default;
};

struct ResultadoCitacoes {
  int64_t Conferidas = 0;  // citations examined
  int64_t Movidas = 0;     // found on another line and moved there
  int64_t ARevisar = 0;    // excerpt found nowhere in the file
  bool operator==(const ResultadoCitacoes&) const = default;
};

// Saves one citation (one row per file and excerpt; saving again takes the new line
// and page and makes it "ok").
Status GuardarCitacao(const Contexto& ctx, Livro& livro, const Prova& p,
                      std::chrono::system_clock::time_point agora);
// Checks every stored citation against its file. A cancelled context or a failed
// update ends the check: the counts reached so far come back with the error.
std::pair<ResultadoCitacoes, Status> ConferirCitacoes(const Contexto& ctx, Livro& livro,
                                                      std::chrono::system_clock::time_point agora);

// White space runs made one blank, ends trimmed, lower-cased.
std::string normalizaProva(std::string_view s);

}  // namespace zelva::rag
