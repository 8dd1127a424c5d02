#pragma once
// The template set: Mustache templates (logic-less), one per file "templates/*.html",
// named by the file name. A page includes its fragment with the partial tag
// ("{{> medidor_frag.html}}"), resolved when the set is built, so page and fragment
// draw from the same view.
//
//   auto set = Modelos::Embutidos();                  // parsed once; an error stops start-up
//   Visao v = Visao::type::object;
//   v["ProjetoAtual"] = nome;                          // {{ProjetoAtual}}: escaped
//   v["HorasSVG"] = svg;                               // {{{HorasSVG}}}: trusted kinds only
//   std::string html = (*set)->Renderizar("medidor.html", v);
//
// The view is a tree of texts, flags, objects and lists built in C++: numbers are
// formatted there (formato.h), every value placed in a URL is encoded there. `{{x}}`
// escapes as EscaparHTML; `{{{x}}}` is for the trusted kinds (the SVG drawings, the
// rendered note, the embedded JSON lists) and nothing else.
//
// A parsed template keeps an error state that rendering writes, so every render works
// on its own copy of the parsed template: the set itself is only read after start-up.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kainjow/mustache.hpp>

#include "plataforma/erro.h"

namespace zelva::web {

using Visao = kainjow::mustache::data;

// An empty object / list of the view tree.
inline Visao Objeto() { return Visao(Visao::type::object); }
inline Visao Lista() { return Visao(Visao::type::list); }

class Modelos {
 public:
  // From (name, text) pairs: partials expanded (an unknown or circular one is an
  // error), then every template parsed. Error: "modelo %s: %s" with the template's
  // name and the parser's message.
  static Resultado<std::shared_ptr<const Modelos>> Montar(
      const std::vector<std::pair<std::string, std::string>>& arquivos);
  // The embedded "templates/*.html", built on the first call; later calls return the
  // same set (or the same error).
  static Resultado<std::shared_ptr<const Modelos>> Embutidos();

  bool Tem(std::string_view nome) const;
  std::vector<std::string> Nomes() const;
  // The template rendered with the view; where rendering stops on an error, the text
  // ends there. An unknown name gives the empty text.
  std::string Renderizar(std::string_view nome, const Visao& v) const;

 private:
  std::map<std::string, kainjow::mustache::mustache, std::less<>> modelos_;
};

}  // namespace zelva::web
