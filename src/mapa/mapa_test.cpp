/*
 * Checks AreaDe against a table of paths and their expected areas: code roots, case sensitivity,
 * dot and double-slash cleanup, and files at the root.
 */
#include "mapa/mapa.h"

#include <gtest/gtest.h>

namespace zelva::mapa {
namespace {

TEST(AreaDe, Tabela) {
  // A leading slash gives an empty area, because the first segment before that slash is empty and
  // matches no code root.
  const std::pair<const char*, const char*> casos[] = {
      {"setup.py", "(raiz)"},
      {"internal/rag/livro.go", "internal/rag"},
      {"internal/x.go", "internal"},
      {"web/static/app.js", "web"},
      {"src/a/b/c.ts", "src/a"},
      {"/internal/x.go", ""},
      {"/x.go", ""},
      {"cmd/zelva/main.go", "cmd/zelva"},
      {"pkg/a/b/c/d.go", "pkg/a"},
      {"apps/web/x.ts", "apps/web"},
      {"lib/x.rb", "lib"},
      {"Src/a/b.go", "Src"},
      {"./internal//rag/./x.go", "internal/rag"},
      {"a/../b.go", "(raiz)"},
      {"", "(raiz)"},
      {"docs/", "docs"},
  };
  for (const auto& [p, area] : casos) EXPECT_EQ(AreaDe(p), area) << p;
}

}  // namespace
}  // namespace zelva::mapa
