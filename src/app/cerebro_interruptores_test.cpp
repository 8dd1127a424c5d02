/*
 * One test drives the switch commands end to end through the hook test runner, with empty input
 * and a temporary data folder. The calls share one database, so their order matters: each expected
 * line depends on the pieces switched by the calls before it.
 */
#include "app/cerebro_interruptores.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gancho/teste_gancho.h"

namespace zelva::app {
namespace {

using namespace gancho::teste;

// ---- switch commands ----

TEST(CerebroComando, InterruptoresNumaPastaTemporaria) {
  PastaTemp t;
  const std::string p = t.p.string();
  // The helper checks the status but still returns the output, so a text check can follow.
  auto rodar = [](std::vector<std::string> a, int esperado) {
    int st = -1;
    std::string out = RodarCliente(cmdCerebroComEntrada, a, "", &st);
    EXPECT_EQ(st, esperado) << out;
    return out;
  };
  const std::string longo =
      "uso: zelvanor cerebro ligar|desligar|status [pe\u00e7a] [--pasta DIR] | hook-pre [op\u00e7\u00f5es] | "
      "hook-llm [op\u00e7\u00f5es] | hook-claude [op\u00e7\u00f5es]\n";
  EXPECT_EQ(rodar({}, 2), longo);
  EXPECT_EQ(rodar({"--pasta", p + "/x"}, 2), longo);
  // The usage is printed before any database is opened, so the folder named by --pasta is never
  // made.
  EXPECT_FALSE(fs::exists(t.p / "x"));
  EXPECT_EQ(rodar({"ligar", "--pasta", p}, 0), "c\u00e9rebro ligado (nenhuma pe\u00e7a)\n");
  EXPECT_EQ(rodar({"ligar", "ram", "--pasta", p}, 0), "pe\u00e7a ram ligada\n");
  // A piece named after the flags is taken from the leftover words.
  EXPECT_EQ(rodar({"ligar", "--pasta", p, "loops"}, 0), "pe\u00e7a loops ligada\n");
  EXPECT_EQ(rodar({"status", "--pasta", p}, 0), "c\u00e9rebro ligado (pe\u00e7as: ram, loops)\n");
  EXPECT_EQ(rodar({"desligar", "loops", "--pasta", p}, 0), "pe\u00e7a loops desligada\n");
  EXPECT_EQ(rodar({"status", "loops", "--pasta", p}, 0), "pe\u00e7a loops desligada\n");
  EXPECT_EQ(rodar({"ligar", "turbo", "--pasta", p}, 0),
            "c\u00e9rebro: nenhuma pe\u00e7a dispon\u00edvel nesta fase (pe\u00e7a \"turbo\" ignorada)\n");
  // Loops was switched off two calls earlier, so only ram remains.
  EXPECT_EQ(rodar({"desligar", "--pasta", p}, 0), "c\u00e9rebro desligado (pe\u00e7as: ram)\n");
  EXPECT_EQ(rodar({"girar", "--pasta", p + "/nova"}, 2),
            "subcomando desconhecido: girar\nuso: zelvanor cerebro ligar|desligar|status [pe\u00e7a]\n");
  // An unknown word fails only after the database has been opened, so the new folder holds it.
  EXPECT_TRUE(fs::exists(t.p / "nova/data/zelva.db"));
  std::string erro = rodar({"ligar", "--nada"}, 2);
  EXPECT_NE(erro.find("flag provided but not defined: -nada"), std::string::npos);
  std::ofstream(t.p / "arquivo") << "x";
  // A regular file given as the data folder makes opening the database fail with status 1.
  erro = rodar({"status", "--pasta", p + "/arquivo"}, 1);
  EXPECT_TRUE(erro.starts_with("erro ao inicializar banco: ")) << erro;
}

}  // namespace
}  // namespace zelva::app
