#pragma once
// What is related to one page of the store: who calls it, what it calls, the pages
// that share its SQL tables, the routes it registers, its file's imports and
// importers, and its neighbours in the same file. Read from the stored references
// and imports only; no source file is read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "rag/rag.h"

namespace zelva::rag {

struct Relacao {
  std::string Titulo;
  std::vector<Pagina> Paginas;     // the related pages shown
  int64_t Mais = 0;                // how many more exist beyond those shown
  std::vector<std::string> Notas;  // paths or route values, for relations without pages
};

struct Relacionamento {
  std::string Texto;               // "ver também de ..." addressed to the agent
  std::vector<Relacao> Relacoes;   // in the order of the text
};

// Synchronises first. A missing or inactive page is the error
// "página %q não existe ou mudou (pagina(id) diz a atual)".
Resultado<Relacionamento> Relacionadas(const Contexto& ctx, Livro& livro, std::string_view id);

}  // namespace zelva::rag
