/*
 * Table tests for the two pure readers. extrairAreas is checked on labelled text, including a
 * label followed by a non-digit, a label with no space after the colon and a number past int64_t.
 * lerAbsorcao reads files written into the data folder of project "p" under a temporary base:
 * missing keys read as 0, while truncated JSON, a string value or a non-object fail. A deleted
 * file and the id "../p" must also fail.
 */
#include "app/projeto_absorver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "teste/teste.h"

namespace zelva::app {
namespace {

TEST(Absorcao, ExtrairAreas) {
  struct Caso {
    std::string texto;
    int64_t areas;
  } casos[] = {
      {"Atlas de x\n  \u00c1reas: 12\n", 12},
      {"\u00c1reas: x \u00c1reas: 3", 3},
      {"nada", 0},
      {"\u00c1reas: 99999999999999999999", 0},
      {"\u00c1reas:4", 0},
  };
  for (const auto& c : casos) EXPECT_EQ(extrairAreas(c.texto), c.areas) << c.texto;
}

TEST(Absorcao, LerAbsorcao) {
  namespace fs = std::filesystem;
  zelva::teste::PastaTemp tmp("zelva-absorcao");
  const std::string modelo = tmp.str();
  const fs::path pasta = fs::path(modelo) / "data" / "projetos" / "p";
  fs::create_directories(pasta);
  struct Caso {
    std::string conteudo;
    bool lido;
    Absorcao a;
  } casos[] = {
      {R"({"arquivos":3,"simbolos":5,"areas":2,"em":9,"outra":1})", true, {3, 5, 2, 9}},
      {R"({"arquivos":3})", true, {3, 0, 0, 0}},
      {"{\"arquivos\":", false, {}},
      {R"({"arquivos":"3"})", false, {}},
      {"[1]", false, {}},
  };
  for (const auto& c : casos) {
    std::ofstream(pasta / "absorcao.json", std::ios::trunc) << c.conteudo;
    auto [a, lido] = lerAbsorcao(modelo, "p");
    EXPECT_EQ(lido, c.lido) << c.conteudo;
    EXPECT_EQ(a, c.a) << c.conteudo;
  }
  fs::remove(pasta / "absorcao.json");
  EXPECT_FALSE(lerAbsorcao(modelo, "p").second);
  EXPECT_FALSE(lerAbsorcao(modelo, "../p").second);
}

}  // namespace
}  // namespace zelva::app
