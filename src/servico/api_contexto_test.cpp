// The prompt context and the fixed-subagent protocol through the hook routes.
#include <gtest/gtest.h>

#include "servico/teste_servico.h"
#include "cerebro/turnos.h"

namespace zelva::servico {
namespace {

using teste::ApiTeste;
namespace fs = std::filesystem;

TEST_F(ApiTeste, ContextoDoPromptPelaRota) {
  Iniciar();
  Ligar({"estado", "subagentes"});
  const fs::path proj = pasta.p / "proj";
  fs::create_directories(proj);
  std::ofstream(proj / "go.mod") << "module proj\n";
  std::ofstream(proj / "a.go") << "package proj\n\nfunc Ola() {}\n";
  nlohmann::json corpo{{"session_id", "r1"}, {"cwd", proj.string()}, {"is_first_turn", true}};
  auto r = nlohmann::json::parse(Post("/api/cerebro/llm", corpo.dump()).corpo);
  ASSERT_TRUE(r.contains("context")) << r.dump();
  EXPECT_EQ(r["context"].get<std::string>(),
            "ZELVANOR · mapa do projeto (gerado por regra; confira antes de editar)\n\na.go:\n  Ola (a.go:3)");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM cerebro_injecoes WHERE sessao = 'r1' AND tipo = 'mapa'"), 1);
  corpo = {{"session_id", "r1"}, {"cwd", proj.string()}, {"prompt", "e agora?"}};
  r = nlohmann::json::parse(Post("/api/cerebro/llm", corpo.dump()).corpo);
  EXPECT_EQ(r.value("context", ""),
            "ZELVANOR PROTOCOLO (obrigatório): após editar código, chame via ferramenta Agent/Task os subagentes "
            "zelva-reindexador e zelva-seguranca (e zelva-testador em edição ampla) antes de concluir.");
}

TEST_F(ApiTeste, ProtocoloFixoNoPortao) {
  Iniciar();
  Ligar({"subagentes"});
  auto& cb = *sv->cerebro;
  cb.RAM()->RegistrarEdicaoArquivo("p1", "/w/a.go");
  ASSERT_NE(cerebro::InstrucaoPosEdicao(cb, Contexto::Fundo(), "p1"), "");
  auto pre = [&](const std::string& tool, nlohmann::json entrada) {
    nlohmann::json c{{"session_id", "p1"}, {"tool_name", tool}, {"tool_input", entrada}, {"cwd", "/w"}};
    return Post("/api/cerebro/pre", c.dump()).corpo.find("\"block\"") != std::string::npos;
  };
  std::vector<bool> negados;
  for (int i = 0; i < 5; ++i) negados.push_back(pre("Bash", {{"command", "ls"}}));
  EXPECT_EQ(negados, (std::vector<bool>{false, true, true, true, false}));
  // An Agent call is recorded in the session whatever its verdict.
  EXPECT_FALSE(pre("Agent", {{"subagent_type", " Zelva-Reindexador "}}));
  EXPECT_EQ(cerebro::AgentesInvocados(*cb.RAM(), "p1"), (std::vector<std::string>{"zelva-reindexador"}));
}

}  // namespace
}  // namespace zelva::servico
