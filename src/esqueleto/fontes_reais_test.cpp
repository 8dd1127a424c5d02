// Outlines of real sources that nobody here wrote: the interpreter's own Python
// library and the JavaScript and TypeScript files of the build's npm packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "esqueleto/esqueleto.h"

namespace zelva::esqueleto {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> coletar(const fs::path& raiz, std::initializer_list<const char*> exts, size_t max,
                              bool recursivo) {
  std::vector<fs::path> r;
  std::error_code ec;
  if (!fs::is_directory(raiz, ec)) return r;
  auto aceitar = [&](const fs::directory_entry& e) {
    if (!e.is_regular_file(ec)) return;
    std::string n = e.path().filename().string();
    for (const char* x : exts)
      if (n.ends_with(x)) r.push_back(e.path());
  };
  if (recursivo) {
    for (auto it = fs::recursive_directory_iterator(raiz, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      aceitar(*it);
  } else {
    for (const auto& e : fs::directory_iterator(raiz, ec)) aceitar(e);
  }
  std::sort(r.begin(), r.end());
  if (r.size() > max) r.resize(max);
  return r;
}

void conferir(const std::vector<Simbolo>& ss, const std::string& onde, bool aproximado) {
  for (const auto& s : ss) {
    EXPECT_GE(s.Linha, 1) << onde << " " << s.Nome;
    if (aproximado) {
      EXPECT_EQ(s.Fim, 0) << onde;
      EXPECT_TRUE(s.Filhos.empty()) << onde;
    } else if (s.Fim != 0) {
      EXPECT_GE(s.Fim, s.Linha) << onde << " " << s.Nome;
    }
    EXPECT_FALSE(s.Nome.empty()) << onde;
    EXPECT_LE(s.Assinatura.size(), 200u * 4) << onde;
    conferir(s.Filhos, onde, aproximado);
  }
}

TEST(FontesReais, PythonEJavaScript) {
  // Both peers are installed by the set-up script; a missing one fails the test.
  std::vector<fs::path> arquivos = coletar("/usr/lib/python3.11", {".py"}, 120, false);
  ASSERT_FALSE(arquivos.empty()) << "no Python library under /usr/lib/python3.11";
  auto js = coletar(ZELVA_FONTE "/third_party/node_modules", {".js", ".ts"}, 80, true);
  ASSERT_FALSE(js.empty()) << "no JavaScript under third_party/node_modules: run scripts/setup";
  arquivos.insert(arquivos.end(), js.begin(), js.end());
  int simbolos = 0, aproximados = 0;
  for (const auto& p : arquivos) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string conteudo = ss.str();
    Arquivo a = Extrair(Contexto::Fundo(), p.string(), conteudo);
    if (a.Aproximado) ++aproximados;
    conferir(a.Simbolos, p.string(), a.Aproximado);
    simbolos += a.Contar();
    auto volta = ArquivoDeJson(ParaJson(a));
    ASSERT_TRUE(volta) << p;
    EXPECT_EQ(volta->Contar(), a.Contar()) << p;
  }
  EXPECT_GT(simbolos, static_cast<int>(arquivos.size()));
  // Real files parse well within the limits; only a pathological one may fall back.
  EXPECT_LE(aproximados, 2) << "of " << arquivos.size();
}

}  // namespace
}  // namespace zelva::esqueleto
