/*
 * Shared text helpers for the outline extractors: squeezing and cutting text, taking a first line,
 * spotting decorator and comment lines, stripping comment markers, splitting content into lines,
 * and finding the documentation comment above a definition. docAcima builds on linhas,
 * ehDecorador, ehComentario, limparComentario and enxugar. The views that linhas returns point
 * into the caller's content, so that content must outlive them.
 */
#include "esqueleto/comum.h"

#include "plataforma/texto.h"

namespace zelva::esqueleto {

using texto::AparaEspacos;

std::string enxugar(std::string_view s, std::size_t n) {
  return texto::LimitarRunas(texto::ColapsarEspacos(s), static_cast<int64_t>(n));
}

std::string primeiraLinha(std::string_view s) {
  s = AparaEspacos(s);
  if (auto i = s.find('\n'); i != std::string_view::npos) s = s.substr(0, i);
  return std::string(s);
}

std::string cortarDoc(std::string_view s) { return enxugar(primeiraLinha(s), 120); }

bool ehDecorador(std::string_view linha) {
  linha = AparaEspacos(linha);
  return !linha.empty() && linha.front() == '@';
}

bool ehComentario(std::string_view linha) {
  linha = AparaEspacos(linha);
  // "#[" opens a Rust or PHP attribute, not a comment.
  if (linha.starts_with("#[")) return false;
  return linha.starts_with("//") || linha.starts_with("#") || linha.starts_with("/*") ||
         linha.starts_with("*");
}

std::string limparComentario(std::string_view linha) {
  std::string_view s = AparaEspacos(linha);
  for (std::string_view prefixo : {"/**", "/*", "*/", "//", "#", "*"}) {
    if (s.starts_with(prefixo)) s = AparaEspacos(s.substr(prefixo.size()));
  }
  if (s.size() > 1 && s.ends_with("*/")) s.remove_suffix(2);
  return std::string(AparaEspacos(s));
}

std::vector<std::string_view> linhas(std::string_view conteudo) {
  std::vector<std::string_view> r;
  size_t ini = 0;
  for (;;) {
    size_t fim = conteudo.find('\n', ini);
    if (fim == std::string_view::npos) {
      // The last piece is kept even when empty: "a\n" gives {"a", ""} and "" gives one empty line.
      r.push_back(conteudo.substr(ini));
      return r;
    }
    r.push_back(conteudo.substr(ini, fim - ini));
    ini = fim + 1;
  }
}

std::string docAcima(const std::vector<std::string_view>& ls, int linha) {
  long i = static_cast<long>(linha) - 2;  // index of the line just above
  if (i >= static_cast<long>(ls.size())) i = static_cast<long>(ls.size()) - 1;
  while (i >= 0 && ehDecorador(ls[i])) --i;
  if (i < 0 || !ehComentario(ls[i])) return {};
  long fundo = i;
  while (i >= 0 && ehComentario(ls[i])) --i;
  for (long k = i + 1; k <= fundo; ++k) {
    std::string c = limparComentario(ls[k]);
    if (!c.empty()) return enxugar(c, 120);
  }
  return {};
}

}  // namespace zelva::esqueleto
