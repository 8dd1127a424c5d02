#include "rag/filtros_interno.h"

#include <re2/re2.h>

#include <array>

#include "plataforma/caminho.h"
#include "plataforma/texto.h"

namespace zelva::rag {
namespace {

template <class F>
bool algumElemento(std::string_view rel, F&& f) {
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    if (f(rel.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

const RE2& reNomeSecreto() {
  static const RE2 re(R"((?i)(^\.env|\.env\.|secret|senha|passw|token|credential|credencial|id_rsa|privada|private|\.bak))");
  return re;
}

// Private-key blocks of any key type, and three credential shapes: an AI vendor's
// secret key ("sk-"), a code host's personal access token ("ghp_") and a cloud
// access-key id ("AKIA"). Bytes are matched as Latin-1 so that binary or broken
// UTF-8 content is scanned all the same.
const RE2& reConteudoSecreto() {
  static const RE2 re(
      R"(-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----|\b(?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{30,}|AKIA[A-Z0-9]{16}\b))",
      [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        return o;
      }());
  return re;
}

// The extension lower-cased, its invalid bytes kept: compared with ASCII names only.
std::string extensaoMinuscula(std::string_view rel) {
  return texto::Minusculas(caminho::Ext(rel), texto::Invalidos::Manter);
}

}  // namespace

bool naoIndexar(std::string_view rel) {
  return algumElemento(rel, [](std::string_view e) { return e == "testdata"; });
}

bool segredo(std::string_view rel) {
  if (algumElemento(rel, [](std::string_view e) { return RE2::PartialMatch(e, reNomeSecreto()); })) return true;
  static constexpr std::array<std::string_view, 10> exts = {".pem", ".key", ".crt", ".cer", ".p12",
                                                            ".pfx", ".asc", ".gpg", ".jks", ".kdbx"};
  auto ext = extensaoMinuscula(rel);
  for (auto e : exts)
    if (ext == e) return true;
  return false;
}

bool oculto(std::string_view rel) {
  return algumElemento(rel, [](std::string_view e) { return !e.empty() && e.front() == '.'; });
}

bool ehTexto(std::string_view rel) {
  static constexpr std::array<std::string_view, 12> exts = {".md",   ".sh",   ".sql",  ".yml",
                                                            ".yaml", ".toml", ".service", ".txt",
                                                            ".html", ".css",  ".json", ".mk"};
  auto ext = extensaoMinuscula(rel);
  for (auto e : exts)
    if (ext == e) return true;
  auto k = rel.rfind('/');
  auto base = k == std::string_view::npos ? rel : rel.substr(k + 1);
  return base == "Makefile" || base == "Dockerfile";
}

bool conteudoSecreto(std::string_view conteudo) { return RE2::PartialMatch(conteudo, reConteudoSecreto()); }

}  // namespace zelva::rag
