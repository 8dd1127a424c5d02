#pragma once
// Page splitting and the file tests of the page store (internal to the package).
#include <string>
#include <string_view>
#include <vector>

#include "rag/tipo.h"

namespace zelva::esqueleto {
struct Arquivo;
struct Simbolo;
}  // namespace zelva::esqueleto

namespace zelva::rag {

inline constexpr int kLinhasBloco = 100;
inline constexpr long kMaxBytesTexto = 262144;  // text files above this are not paged

// File tests on a path relative to the root ("/"-separated).
bool naoIndexar(std::string_view rel);  // some element is "testdata"
bool segredo(std::string_view rel);     // secret name or key/certificate extension
bool oculto(std::string_view rel);      // some element begins with "."
bool ehTexto(std::string_view rel);     // paged as text (Markdown, config, scripts...)
// The content holds a private-key block or a credential-shaped word.
bool conteudoSecreto(std::string_view conteudo);

// The content split at every "\n" (a final line end yields a last, empty line).
std::vector<std::string_view> linhasDe(std::string_view conteudo);

// The outline tree in preorder, every depth.
std::vector<pedaco> pedacosDe(const std::vector<esqueleto::Simbolo>& simbolos);
std::vector<novaPagina> paginasDeCodigo(const std::vector<std::string_view>& linhas,
                                        const esqueleto::Arquivo& arq);
std::vector<novaPagina> paginasDeMarkdown(const std::vector<std::string_view>& linhas);
std::vector<novaPagina> paginasDeBlocos(std::string_view caminho,
                                        const std::vector<std::string_view>& linhas);

// Lines trimmed of trailing spaces, tabs and carriage returns, joined with "\n".
std::string normalizar(const std::vector<std::string_view>& linhas);
// Lines [de, ate] (1-based, both included, clamped to the list) through normalizar.
std::string normalizarFaixa(const std::vector<std::string_view>& linhas, long de, long ate);
// SHA-256 of the bytes, 64 lowercase hex digits.
std::string hashTexto(std::string_view texto);
// White space runs made one blank, ends trimmed; above n code points, n-1 and "…".
std::string cortarRunas(std::string_view texto, std::size_t n);
// The first line of the trimmed text, trimmed.
std::string primeiraLinhaDoc(std::string_view doc);
// The first meaningful line (leading "#/-*;>" runs stripped, fences skipped).
std::string primeiraNaoVazia(const std::vector<std::string_view>& linhas);
// The text cut for display to at most m bytes, with a count of the lines left.
std::string cortar(std::string_view texto, std::size_t m);

// The page id: "pg-" and the first 10 hex digits of the SHA-256 of
// "caminho|tipo|pai|nome|contador|hash".
std::string idPagina(std::string_view caminho, std::string_view tipo, std::string_view pai,
                     std::string_view nome, int contador, std::string_view hash);
// The folder of a relative path followed by "/", "./" at the root.
std::string pastaDe(std::string_view caminho);

}  // namespace zelva::rag
