#include "instalador/hermes_config.h"

#include <fcntl.h>

#include <regex>

#include "instalador/teste_instalador.h"

namespace zelva::instalador {
namespace {

using namespace teste;

class Gravar : public CasaTemporaria {};

TEST_F(Gravar, ModoNuncaFicaMaisFrouxo) {
  struct Caso {
    std::optional<mode_t> antes;  // none: the file does not exist
    mode_t pedido;
    mode_t depois;
  };
  const Caso casos[] = {
      {std::nullopt, 0644, 0644}, {std::nullopt, 0600, 0600}, {0600, 0644, 0600},
      {0640, 0644, 0640},         {0666, 0644, 0644},         {0755, 0644, 0644},
      {0644, 0600, 0600},
  };
  int i = 0;
  for (const auto& c : casos) {
    std::string p = Em("pasta nova/sub/arquivo" + std::to_string(i++));
    if (c.antes) Escrever(p, "velho", *c.antes);
    ASSERT_TRUE(gravarAtomico(p, "novo\n", c.pedido));
    EXPECT_EQ(*Ler(p), "novo\n");
    EXPECT_EQ(Modo(p), c.depois) << p;
  }
  EXPECT_EQ(Modo(Em("pasta nova")), 0755u);
  EXPECT_EQ(Modo(Em("pasta nova/sub")), 0755u);
  // No temporary file stays behind.
  int n = 0;
  for (const auto& e : fs::directory_iterator(Em("pasta nova/sub"))) n += e.path().filename().string().find("tmp") != std::string::npos;
  EXPECT_EQ(n, 0);
}

TEST_F(Gravar, LinkSimbolicoESeguido) {
  // Dotfiles kept in a repository and linked into the home folder.
  Escrever(Em("dotfiles/claude.json"), "{}\n", 0600);
  fs::create_symlink("dotfiles/claude.json", Em(".claude.json"));
  ASSERT_TRUE(gravarAtomico(Em(".claude.json"), "{\"a\": 1}\n", 0644));
  EXPECT_TRUE(fs::is_symlink(Em(".claude.json")));
  EXPECT_EQ(fs::read_symlink(Em(".claude.json")), "dotfiles/claude.json");
  EXPECT_EQ(*Ler(Em("dotfiles/claude.json")), "{\"a\": 1}\n");
  EXPECT_EQ(Modo(Em("dotfiles/claude.json")), 0600u);

  // A chain of two links, and a dangling one whose target gets created.
  fs::create_symlink(Em(".claude.json"), Em("elo2"));
  ASSERT_TRUE(gravarAtomico(Em("elo2"), "x", 0644));
  EXPECT_EQ(*Ler(Em("dotfiles/claude.json")), "x");
  fs::create_symlink("dotfiles/novo.md", Em("solto.md"));
  ASSERT_TRUE(gravarAtomico(Em("solto.md"), "y", 0644));
  EXPECT_TRUE(fs::is_symlink(Em("solto.md")));
  EXPECT_EQ(*Ler(Em("dotfiles/novo.md")), "y");
}

TEST_F(Gravar, PastaNoLugarDoArquivoFalha) {
  fs::create_directories(Em("eh-pasta"));
  // The rename fails: the folder stays and the temporary file is removed.
  EXPECT_FALSE(gravarAtomico(Em("eh-pasta"), "x", 0644));
  EXPECT_TRUE(fs::is_directory(Em("eh-pasta")));
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(casa_)) nomes.push_back(e.path().filename());
  EXPECT_EQ(nomes, std::vector<std::string>{"eh-pasta"});
  // A file in place of a folder on the way.
  Escrever(Em("arquivo"), "x");
  EXPECT_FALSE(gravarAtomico(Em("arquivo/sub/f"), "y", 0644));
  EXPECT_EQ(*Ler(Em("arquivo")), "x");
}

class Backup : public CasaTemporaria {};

TEST_F(Backup, ArquivoAusenteNaoGeraCopia) {
  auto r = criarBackupZelva(Em("nada.json"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_EQ(Backups(casa_), 0);
}

TEST_F(Backup, NomesModoEConteudo) {
  const std::string p = Em("settings.json");
  Escrever(p, "{\"env\": {\"SEGREDO\": \"1\"}}\n", 0644);
  auto a = criarBackupZelva(p);
  auto b = criarBackupZelva(p);
  auto c = criarBackupZelva(p);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(std::regex_match(*a, std::regex(".*/settings\\.json\\.bak-zelva-\\d{8}-\\d{6}"))) << *a;
  // Within one second the second copy gets the millisecond; a clash of that adds a
  // counter rather than replacing an earlier copy.
  for (const auto& x : {*b, *c}) {
    EXPECT_TRUE(std::regex_match(x, std::regex(".*/settings\\.json\\.bak-zelva-\\d{8}-\\d{6}(\\.\\d{3}(\\.\\d+)?)?"))) << x;
  }
  EXPECT_NE(*a, *b);
  EXPECT_NE(*b, *c);
  EXPECT_NE(*a, *c);
  for (const auto& x : {*a, *b, *c}) {
    EXPECT_EQ(*Ler(x), "{\"env\": {\"SEGREDO\": \"1\"}}\n");
    EXPECT_EQ(Modo(x), 0600u);
  }
}

TEST_F(Backup, NuncaEscrevePorUmLinkPlantado) {
  const std::string p = Em("config.toml");
  Escrever(p, "model = \"x\"\n");
  Escrever(Em("alvo-do-atacante"), "intacto");
  // Plant links under the names of this second and the next few.
  auto agora = std::time(nullptr);
  for (int d = 0; d < 3; d++) {
    std::time_t t = agora + d;
    std::tm local{};
    localtime_r(&t, &local);
    char carimbo[32];
    std::strftime(carimbo, sizeof carimbo, "%Y%m%d-%H%M%S", &local);
    fs::create_symlink(Em("alvo-do-atacante"), p + ".bak-zelva-" + carimbo);
  }
  auto r = criarBackupZelva(p);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(*Ler(Em("alvo-do-atacante")), "intacto");
  EXPECT_FALSE(fs::is_symlink(*r));
  EXPECT_EQ(*Ler(*r), "model = \"x\"\n");
}

TEST_F(Backup, ArquivoIlegivelEErro) {
  fs::create_directories(Em("pasta.json"));
  EXPECT_FALSE(criarBackupZelva(Em("pasta.json")));
}

TEST(Home, VazioEErro) {
  const char* antes = std::getenv("HOME");
  std::string guardado = antes ? antes : "";
  ::setenv("HOME", "", 1);
  auto r = obterHome();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "obter home: $HOME is not defined");
  ::setenv("HOME", guardado.c_str(), 1);
}

}  // namespace
}  // namespace zelva::instalador
