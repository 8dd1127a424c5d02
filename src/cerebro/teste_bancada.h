#pragma once
// Fixtures of the bench tests: a Hermes state database made by hand, the observer's and
// the usage tables on the brain's database, and a small bench project in any folder.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cerebro/bancada.h"
#include "cerebro/teste_cerebro.h"
#include "consumo/consumo.h"
#include "observador/observador.h"
#include "plataforma/caminho.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro::teste {

// The two tables of the Hermes database that the bench reads, as the agent makes them.
inline constexpr const char* kTabelasHermes =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL, "
    "content TEXT, timestamp REAL);"
    "CREATE TABLE session_model_usage (session_id TEXT NOT NULL, model TEXT NOT NULL, api_call_count INTEGER, "
    "input_tokens INTEGER, output_tokens INTEGER, cache_read_tokens INTEGER, cache_write_tokens INTEGER, "
    "reasoning_tokens INTEGER, first_seen REAL, last_seen REAL);";

inline std::string Ler(const std::string& p) {
  auto r = caminho::LerArquivo(p);
  return r ? *r : std::string();
}

// Runs SQL on a Hermes database file with the sqlite3 program (the file is made when missing).
inline void SqlHermes(const std::string& arquivo, const std::string& sql) {
  auto r = Rodar(Contexto::Fundo(), Comando{.programa = "sqlite3", .args = {arquivo}, .entrada = sql});
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_TRUE(r->Ok()) << r->erro;
}

// The observer's and the usage store's tables on the brain's database.
struct Bancada : Cerebro {
  std::string hermes = pasta / "state.db";
  Bancada() {
    auto o = observador::Observador::Novo(pool);
    EXPECT_TRUE(o) << o.error().Mensagem();
    obs = *o;
    auto c = consumo::Store::Novo(Contexto::Fundo(), pool);
    EXPECT_TRUE(c) << c.error().Mensagem();
    uso = std::move(*c);
  }
  void Sql(const std::string& sql) { ASSERT_TRUE(pool->Script(Contexto::Fundo(), sql)) << sql; }
  // A run bound to a session, straight into the table.
  int64_t Vinculada(std::string_view tarefa, std::string_view sessao, std::string_view cwd,
                    std::string_view acertou = "") {
    auto ef = pool->Exec(Contexto::Fundo(),
                         "INSERT INTO bancada_execucoes (tarefa, cerebro, sessao, cwd, status, acertou) "
                         "VALUES (?, 'desligado', ?, ?, 'em_andamento', ?)",
                         {tarefa, sessao, cwd, acertou});
    EXPECT_TRUE(ef);
    return ef ? ef->ultimoID : 0;
  }
  std::string Acertou(int64_t id) {
    std::string v = "?";
    (void)pool->Consultar(Contexto::Fundo(), "SELECT acertou FROM bancada_execucoes WHERE id = ?", {id},
                          [&](const db::Stmt& l) { v = l.Texto(0); });
    return v;
  }
  std::shared_ptr<observador::Observador> obs;
  std::unique_ptr<consumo::Store> uso;
};

inline zelva::Execucao Sh(const std::string& pasta, const std::string& script) {
  auto r = Rodar(Contexto::Fundo(), Comando{.programa = "sh", .args = {"-c", script}, .pasta = pasta,
                                            .saidasJuntas = true});
  return r ? *r : zelva::Execucao{};
}

// The small bench's auth package and module in any folder (the checks run anywhere).
inline void ProjetoAuth(const std::string& dir, bool corrigido) {
  Escrever(dir + "/go.mod", "module bancada\n\ngo 1.22\n");
  Escrever(dir + "/auth/auth.go", std::string("package auth\n\nfunc ValidarToken(token string) bool {\n\treturn ") +
                                      (corrigido ? "token != \"\"" : "true") + "\n}\n");
  Escrever(dir + "/auth/auth_test.go",
           "package auth\n\nimport \"testing\"\n\nfunc TestValidarToken(t *testing.T) {\n"
           "\tif ValidarToken(\"\") {\n\t\tt.Error(\"token vazio não deve ser aceito\")\n\t}\n}\n");
}

}  // namespace zelva::cerebro::teste
