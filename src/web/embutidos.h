#pragma once
// The files embedded in the executable: every template ("templates/medidor.html", ...)
// and every static file ("static/style.css", ...), by their path in the tree.
#include <string_view>
#include <vector>

namespace zelva::web {

struct ArquivoEmbutido {
  std::string_view nome;   // "templates/medidor.html"
  std::string_view bytes;  // the file's bytes, unchanged
};

// In build order; the names are unique.
const std::vector<ArquivoEmbutido>& ArquivosEmbutidos();

}  // namespace zelva::web
