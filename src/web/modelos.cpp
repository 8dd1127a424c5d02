#include "web/modelos.h"

#include <set>

#include "web/embutidos.h"
#include "web/formato.h"

namespace zelva::web {

namespace {

// Nesting depth of partials. A cycle such as a→b→a keeps recursing until the depth passes 8 and
// then fails, so chains nested more than 8 levels deep fail the same way.
constexpr int kProfundidadeParciais = 8;
constexpr std::string_view kPastaModelos = "templates/";

using Textos = std::map<std::string, std::string, std::less<>>;

// The text with every "{{> nome}}" replaced by that template's own expanded text.
Resultado<std::string> expandir(const Textos& textos, std::string_view nome, int profundidade) {
  if (profundidade > kProfundidadeParciais) return Falha("parcial circular ou profunda demais");
  auto it = textos.find(nome);
  if (it == textos.end()) return Falha("parcial desconhecida " + std::string(nome));
  const std::string& t = it->second;
  std::string r;
  size_t i = 0;
  while (true) {
    const size_t a = t.find("{{>", i);
    if (a == std::string::npos) break;
    const size_t f = t.find("}}", a);
    if (f == std::string::npos) break;  // the parser reports the unclosed tag
    // The name starts after "{{>" and is trimmed of spaces, so "{{> x.html }}" and "{{>x.html}}"
    // name the same partial.
    std::string_view parcial(t.data() + a + 3, f - a - 3);
    while (!parcial.empty() && parcial.front() == ' ') parcial.remove_prefix(1);
    while (!parcial.empty() && parcial.back() == ' ') parcial.remove_suffix(1);
    auto corpo = expandir(textos, parcial, profundidade + 1);
    if (!corpo) return Falha(corpo.error().Mensagem());
    // The text before the tag is copied, then the expansion, and the scan resumes after the
    // closing "}}".
    r.append(t, i, a - i);
    r += *corpo;
    i = f + 2;
  }
  r.append(t, i, std::string::npos);
  return r;
}

}  // namespace

Resultado<std::shared_ptr<const Modelos>> Modelos::Montar(
    const std::vector<std::pair<std::string, std::string>>& arquivos) {
  Textos textos;
  // A name given twice keeps its last text.
  for (const auto& [n, t] : arquivos) textos[n] = t;
  auto m = std::make_shared<Modelos>();
  for (const auto& [nome, _] : textos) {
    auto texto = expandir(textos, nome, 0);
    if (!texto) return Falha("modelo " + nome + ": " + texto.error().Mensagem());
    kainjow::mustache::mustache t(*texto);
    if (!t.is_valid()) return Falha("modelo " + nome + ": " + t.error_message());
    // The escape function is set on the parsed template, so every `{{x}}` goes through
    // EscaparHTML.
    t.set_custom_escape([](const std::string& s) { return EscaparHTML(s); });
    m->modelos_.emplace(nome, std::move(t));
  }
  return std::shared_ptr<const Modelos>(std::move(m));
}

Resultado<std::shared_ptr<const Modelos>> Modelos::Embutidos() {
  // A function-local static is initialised once, even with concurrent first calls, so a build
  // failure is also returned on every later call.
  static const Resultado<std::shared_ptr<const Modelos>> conjunto = [] {
    std::vector<std::pair<std::string, std::string>> arquivos;
    for (const auto& a : ArquivosEmbutidos()) {
      if (a.nome.starts_with(kPastaModelos) && a.nome.ends_with(".html")) {
        // The "templates/" prefix is dropped, so "templates/medidor.html" is stored as
        // "medidor.html".
        arquivos.emplace_back(std::string(a.nome.substr(kPastaModelos.size())), std::string(a.bytes));
      }
    }
    return Montar(arquivos);
  }();
  return conjunto;
}

bool Modelos::Tem(std::string_view nome) const { return modelos_.find(nome) != modelos_.end(); }

std::vector<std::string> Modelos::Nomes() const {
  std::vector<std::string> r;
  for (const auto& [n, _] : modelos_) r.push_back(n);
  return r;
}

std::string Modelos::Renderizar(std::string_view nome, const Visao& v) const {
  auto it = modelos_.find(nome);
  if (it == modelos_.end()) return {};
  kainjow::mustache::mustache copia = it->second;
  return copia.render(v);
}

}  // namespace zelva::web
