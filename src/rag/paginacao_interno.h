#pragma once
// Splitting a file into pages (internal to the package): outline symbols of code files,
// Markdown sections, windows of kLinhasBloco lines of other text files; each page's body
// normalised and its title cut for display.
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
// White space runs made one blank, ends trimmed; above n runes, n-1 of them and "…",
// with every invalid byte among them written as U+FFFD (the stored titles were cut so).
std::string resumir(std::string_view texto, std::size_t n);
// The first line of the trimmed text, trimmed.
std::string primeiraLinhaDoc(std::string_view doc);
// The first meaningful line (leading "#/-*;>" runs stripped, fences skipped).
std::string primeiraNaoVazia(const std::vector<std::string_view>& linhas);

}  // namespace zelva::rag
