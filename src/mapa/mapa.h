#pragma once
// The area of a file path: the coarse grouping printed beside a file by the code
// atlas and the code-search tool.
//
// Usage:
//
//   mapa::AreaDe("internal/rag/livro.go");   // "internal/rag"
//   mapa::AreaDe("src/main.go");             // "src": no second folder
//   mapa::AreaDe("web/static/app.js");       // "web"
//   mapa::AreaDe("go.mod");                  // "(raiz)"
#include <string>
#include <string_view>

namespace zelva::mapa {

// Area of a "/"-separated path relative to a project root: "(raiz)" for a file at
// the root; the first two folders when the first is one of app, apps, cmd, internal,
// lib, packages, pkg, src and a second exists; otherwise the first folder.
// "internal/rag/livro.go" -> "internal/rag", "web/static/app.js" -> "web".
std::string AreaDe(std::string_view caminho);

}  // namespace zelva::mapa
