// A project id that is not one plain path element never names a folder, whatever
// a hand-edited registry says.
#include <gtest/gtest.h>

#include "executavel.h"

namespace zelva::teste {
namespace {

TEST(IDProjeto, AtlasRecusaIDQueSaiDaPasta) {
  PastaTemp tmp("zelva-id");
  fs::path base = tmp.str();
  fs::create_directories(base / "cfg");
  fs::create_directories(base / "proj");
  std::ofstream(base / "cfg" / "projetos.json")
      << "[{\"id\":\"../../fuga\",\"nome\":\"Fuga\",\"raiz\":\"" << (base / "proj").string() << "\"}]";
  auto s = Rodar({"atlas", "construir", "--projeto", "Fuga", "--pasta", (base / "cfg").string()});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "atlas: id de projeto inválido: \"../../fuga\"\n");
  EXPECT_FALSE(fs::exists(base / "fuga"));
  EXPECT_FALSE(fs::exists(base / "cfg" / "data"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace zelva::teste
