#pragma once
// Exact answers to an agent's question about the code: where a Go symbol is defined,
// where it is used, who calls it, what changing it affects (from the cached Go
// analysis), and which SQL tables a function uses or creates (from the page store's
// references). Every other question is "entendimento" and gets no exact answer.
#include <string>
#include <string_view>
#include <utility>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "rag/prova.h"
#include "rag/rag.h"

namespace zelva::gosimbolos {
class Analise;
class Indice;
}  // namespace zelva::gosimbolos

namespace zelva::rag {

struct Exata {
  std::string Acao;     // "impacto", "quem_chama", "tabela", "usos" or "onde"
  std::string Simbolo;  // "" for table answers
  std::string Texto;    // the printed answer
  rag::Prova Prova;     // first citation of Texto whose line exists now (may be empty)
};

struct Classificacao {
  std::string Classe;  // "estrutura" or "entendimento"
  std::string Acao;    // one of the five actions for "estrutura", else ""
  bool operator==(const Classificacao&) const = default;
};

// Sorts a question (any case, accents folded) into a class and an action.
Classificacao Classificar(std::string_view pergunta);

// The symbol of the question that the analysis knows ("" when none).
std::string SimboloDaPergunta(const gosimbolos::Analise& a, std::string_view pergunta);

struct Resposta {
  rag::Exata Exata;
  bool Respondida = false;
};
// The exact answer to a structural question. Without an analysis index (null) there
// is no answer; a question the classifier does not call structural has none either.
Resultado<Resposta> ResponderExata(const Contexto& ctx, Livro& livro, gosimbolos::Indice* indice,
                                   std::string_view pergunta);

struct RespostaTabelas {
  std::string Texto;
  bool Achou = false;
};
// The SQL tables of the functions the question names, and the pages that use or
// create each table word of the question. Synchronises the store first.
Resultado<RespostaTabelas> Tabelas(const Contexto& ctx, Livro& livro, gosimbolos::Indice& indice,
                                   std::string_view pergunta);

// ---- for the package's own files and tests ----

// The first "path:line — «excerpt»" of the text whose path stays below raiz and whose
// line exists in the file; empty when none.
Prova primeiraCitacao(std::string_view raiz, std::string_view texto);
// Word looks like an identifier: has "_" or ".", or a capital after the first byte,
// or a capital first byte in a word of at least 4 bytes.
bool pareceIdentificador(std::string_view w);
// The place of a term in a page: "%s:%d — «%s»" on the first line that holds it,
// else "%s:%d" with the page's first line.
std::string linhaCom(Livro& livro, std::string_view termo, const Pagina& p);

}  // namespace zelva::rag
