// The commands coletar, projeto (with absorption) and quadro, run as the built
// executable against a temporary configuration folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "executavel.h"

namespace {

using zelva::teste::Ler;
using zelva::teste::Rodar;
using zelva::teste::Saida;
namespace fs = std::filesystem;

// Creates any missing parent folders first, so one call can write a nested path such as
// projects/-w-p/s1.jsonl. Binary mode keeps the bytes unchanged. The stream is a temporary, so the
// file is flushed and closed when the statement ends, before the next Rodar reads it.
void Escrever(const fs::path& p, const std::string& conteudo) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << conteudo;
}

// Returns the raw std::system status. Tests compare it to 0, which holds only when the shell
// command exits 0. That is how the sqlite3, git and `test` checks pass or fail.
int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Each test gets its own temporary folder. base_ is its root, and cfg_ is its "cfg" subfolder,
// passed as --pasta so every command keeps its state inside the test.
class Comandos : public ::testing::Test {
 protected:
  // tmp_ is declared before base_ and cfg_, so it already exists when SetUp reads its path.
  void SetUp() override {
    base_ = tmp_.str();
    cfg_ = (base_ / "cfg").string();
  }
  zelva::teste::PastaTemp tmp_{"zelva-comandos"};
  fs::path base_;
  std::string cfg_;
};

// ---- stand-in /api/hook: records every body and answers a fixed status ----
class Gancho {
 public:
  // Value-initialising the address leaves sin_port at 0, so bind takes any free loopback port and
  // getsockname reads it back into porta_. listen runs before the thread starts, so a command
  // started right after construction finds connections queued (backlog 8) even if Servir has not
  // reached accept yet.
  explicit Gancho(int status) : status_(status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    t_ = std::thread([this] { Servir(); });
  }
  // parar_ is set first. Then shutdown and close make the pending accept fail, so Servir returns
  // and join does not wait forever.
  ~Gancho() {
    parar_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    t_.join();
  }
  // Only scheme, host and port; the command under test adds the route itself, which is why the
  // recorded requests begin with "POST /api/hook".
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  // Returns a copy taken under mu_, because Servir may still be appending from its own thread.
  std::vector<std::string> Pedidos() {
    std::lock_guard l(mu_);
    return pedidos_;
  }

 private:
  // Serves one connection at a time and keeps the whole raw request, headers and body, in arrival
  // order. It then answers status_ with an empty body. A command that sends several requests
  // therefore leaves them in pedidos_ in the order it sent them.
  void Servir() {
    while (!parar_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // fimCab stays npos until the blank line ending the headers is seen. total is the full
      // request length expected, headers plus body.
      size_t fimCab = std::string::npos, total = 0;
      while (true) {
        ssize_t r = ::read(c, buf, sizeof buf);
        if (r <= 0) break;
        req.append(buf, static_cast<size_t>(r));
        // The header end is searched only until found; the assignment inside the condition stores
        // it, so later reads skip the search.
        if (fimCab == std::string::npos && (fimCab = req.find("\r\n\r\n")) != std::string::npos) {
          auto i = req.find("Content-Length: ");
          // Example: headers ending at index 120 with "Content-Length: 45" give total = 120 + 4 +
          // 45 = 169. With no such header the body counts as 0 bytes.
          total = fimCab + 4 + (i == std::string::npos ? 0 : std::stoul(req.substr(i + 16)));
        }
        // The loop also ends when read returns 0 or an error, so a client that closes early still
        // has its partial request recorded.
        if (fimCab != std::string::npos && req.size() >= total) break;
      }
      {
        std::lock_guard l(mu_);
        pedidos_.push_back(req);
      }
      // "Content-Length: 0" and "Connection: close" let the client finish reading at once, without
      // waiting for a body or reusing the connection.
      std::string resp = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }
  // The same status answers every request, so one Gancho tests either the all-success path or the
  // first-refusal path.
  int status_;
  int fd_ = -1;
  int porta_ = 0;
  // Atomic because the destructor writes it on the test thread while Servir reads it on its own
  // thread.
  std::atomic<bool> parar_{false};
  std::thread t_;
  // Guards pedidos_ between Servir and Pedidos.
  std::mutex mu_;
  std::vector<std::string> pedidos_;
};

// ---- coletar ----

TEST_F(Comandos, ColetarCliInvalida) {
  // The --cli value is matched exactly: missing, "Claude" and "HERMES" are all refused. Each gives
  // status 2 with the received text quoted in the error and nothing on standard output.
  struct Caso {
    std::vector<std::string> args;
    std::string erro;
  } casos[] = {
      {{"coletar"}, "erro: --cli hermes ou --cli claude \u00e9 obrigat\u00f3rio (recebido: \"\")\n"},
      {{"coletar", "--cli", "Claude"}, "erro: --cli hermes ou --cli claude \u00e9 obrigat\u00f3rio (recebido: \"Claude\")\n"},
      {{"coletar", "--cli", "HERMES"}, "erro: --cli hermes ou --cli claude \u00e9 obrigat\u00f3rio (recebido: \"HERMES\")\n"},
  };
  for (const auto& c : casos) {
    auto s = Rodar(c.args);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.err, c.erro);
    EXPECT_EQ(s.out, "");
  }
}

// Three runs share one cfg_. An empty projects folder collects 0 records, a real transcript
// collects 2, and a regular file given as --pasta fails to open the database.
TEST_F(Comandos, ColetarClaude) {
  const fs::path projetos = base_ / "claude/projects";
  // No transcripts anywhere: 0 records.
  auto s = Rodar({"coletar", "--cli", "claude", "--claude-projects", (base_ / "nada").string(), "--pasta", cfg_},
                 "", "", {{"HOME", base_.string()}});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, "Coletados 0 registros do Claude Code e gravados no Zelvanor 2.0\n");

  // Two assistant lines in one session with distinct message ids m1 and m2. Both are expected as
  // separate records.
  Escrever(projetos / "-w-p/s1.jsonl",
           R"({"type":"assistant","sessionId":"s1","timestamp":"2026-01-01T10:00:00Z","message":{"id":"m1","model":"claude-x","usage":{"input_tokens":10,"output_tokens":5}}})"
           "\n"
           R"({"type":"assistant","sessionId":"s1","timestamp":"2026-01-01T10:01:00Z","message":{"id":"m2","model":"claude-x","usage":{"input_tokens":3,"output_tokens":1}}})"
           "\n");
  // An unknown flag after --cli claude is reported and the collection still runs.
  s = Rodar({"coletar", "--cli", "claude", "--claude-projects", projetos.string(), "--pasta", cfg_, "--xyz"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.err.find("flag provided but not defined: -xyz"), std::string::npos);
  EXPECT_EQ(s.out, "Coletados 2 registros do Claude Code e gravados no Zelvanor 2.0\n");
  // Counts the rows of table consumo in cfg_/data/zelva.db. The shell `test` exits 0 only when the
  // count prints as exactly 2.
  EXPECT_EQ(Sh("test \"$(sqlite3 '" + cfg_ + "/data/zelva.db' 'SELECT COUNT(*) FROM consumo')\" = 2"), 0);

  // A file in place of the configuration folder: the database cannot be opened.
  Escrever(base_ / "arquivo", "x");
  // --pasta names a regular file, so the run fails before collecting: status 1 and the database
  // error prefix.
  s = Rodar({"coletar", "--cli", "claude", "--pasta", (base_ / "arquivo").string()});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.err.starts_with("erro ao abrir banco: ")) << s.err;
}

TEST_F(Comandos, ColetarHermes) {
  // The file name holds ?, # and %, characters with meaning in URIs. Every later run must still
  // open it by this path.
  const std::string db = (base_ / "h?#%.db").string();
  // Creates the usage table empty; the first run must report no session without contacting the
  // server.
  ASSERT_EQ(Sh("sqlite3 '" + db +
               "' \"CREATE TABLE session_model_usage (session_id TEXT, model TEXT, api_call_count INT, input_tokens "
               "INT, output_tokens INT, cache_read_tokens INT, cache_write_tokens INT, reasoning_tokens INT, "
               "first_seen REAL, last_seen REAL);\""),
            0);
  {
    // No usage rows: nothing is sent, even with no service.
    auto s = Rodar({"coletar", "--cli", "hermes", "--hermes-db", db, "--pasta", cfg_, "--servidor", "http://127.0.0.1:1"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "nenhuma sess\u00e3o encontrada no hermes\n");
  }
  // Three rows: sB with one model and sA with two. That gives 2 sessions and 3 records, as the
  // expected output says.
  ASSERT_EQ(Sh("sqlite3 '" + db +
               "' \"INSERT INTO session_model_usage VALUES ('sB','m1',1,10,2,0,0,1,100,200),"
               "('sA','m1',1,5,1,0,0,0,100,150),('sA','m2',1,7,1,0,0,0,100,160);\""),
            0);
  {
    // One request per session. The first carries sA even though sB's row was inserted first.
    Gancho g(200);
    auto s = Rodar({"coletar", "--cli", "hermes", "--hermes-db", db, "--pasta", cfg_, "--servidor", g.Url()});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "Coletadas 2 sess\u00f5es (3 registros) do hermes e gravadas no Zelvanor 2.0\n");
    auto p = g.Pedidos();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].starts_with("POST /api/hook ")) << p[0];
    EXPECT_NE(p[0].find("\"sessao\":\"sA\""), std::string::npos) << p[0];
    EXPECT_NE(p[1].find("\"sessao\":\"sB\""), std::string::npos) << p[1];
    // The token is read from cfg_/.env, written by the earlier runs. The text after the first '=',
    // cut at 64 characters, must appear as the Bearer token in the request headers.
    const std::string token = Ler(cfg_ + "/.env");
    EXPECT_NE(p[0].find("Authorization: Bearer " + token.substr(token.find('=') + 1, 64)), std::string::npos);
  }
  {
    // A refusal of the first session ends the run with status 1. Only one request arrives, so sB
    // is never sent.
    Gancho g(401);
    auto s = Rodar({"coletar", "--cli", "hermes", "--hermes-db", db, "--pasta", cfg_, "--servidor", g.Url()});
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "servidor retornou HTTP 401 para sess\u00e3o sA\n");
    EXPECT_EQ(g.Pedidos().size(), 1u);
  }
  {
    // Nothing answers on that loopback port, so sending sA fails and the run ends with status 1
    // and the send error prefix.
    auto s = Rodar({"coletar", "--cli", "hermes", "--hermes-db", db, "--pasta", cfg_, "--servidor", "http://127.0.0.1:1"});
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(s.err.starts_with("erro ao enviar sess\u00e3o sA: ")) << s.err;
  }
  // Failures before any sending, each status 1 with its prefix: a missing database file, an empty
  // HOME with no --hermes-db given, and a file that is not SQLite.
  struct Caso {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> amb;
    std::string prefixo;
  } casos[] = {
      {{"--hermes-db", (base_ / "falta.db").string()}, {}, "erro ao ler state.db do hermes: "},
      {{}, {{"HOME", ""}}, "erro ao obter home: "},
      {{"--hermes-db", (base_ / "h?#%.db-x").string()}, {}, "erro ao ler state.db do hermes: "},
  };
  // Written before the loop because the third case reads it; the name sits beside the real
  // database with a suffix.
  Escrever(base_ / "h?#%.db-x", "isto n\u00e3o \u00e9 um banco de dados sqlite, s\u00f3 texto qualquer\n");
  // Each case adds its own flags after the common ones. Its environment goes to Rodar's fourth
  // parameter, and the working folder and standard input stay empty.
  for (const auto& c : casos) {
    std::vector<std::string> a{"coletar", "--cli", "hermes", "--pasta", cfg_};
    a.insert(a.end(), c.args.begin(), c.args.end());
    auto s = Rodar(a, "", "", c.amb);
    EXPECT_EQ(s.status, 1) << s.err;
    EXPECT_TRUE(s.err.starts_with(c.prefixo)) << s.err;
  }
}

// ---- quadro ----

TEST_F(Comandos, QuadroUsoEErros) {
  // Usage and flag errors are expected on standard output, not standard error, with status 2. An
  // unreadable report file gives status 1. The flag parser writes the unknown flag with one dash,
  // "-xyz", and follows it with "Usage of quadro listar:".
  struct Caso {
    std::vector<std::string> args;
    int status;
    std::string prefixo;
  } casos[] = {
      {{"quadro"}, 2, "uso: zelvanor quadro preencher|listar [--desde REF] [--projeto PROJ] [--pasta DIR] [--cwd DIR]\n"},
      {{"quadro", "--projeto", "x"}, 2, "subcomando do quadro desconhecido: --projeto\n"},
      {{"quadro", "listar", "--xyz"}, 2, "flag provided but not defined: -xyz\nUsage of quadro listar:\n"},
      {{"quadro", "registrar-relatorio"}, 2, "erro: --titulo \u00e9 obrigat\u00f3rio\n"},
      {{"quadro", "registrar-relatorio", "--titulo", "T", "--arquivo", "/nao/existe.md"}, 1,
       "erro ao ler arquivo de relat\u00f3rio: "},
  };
  for (const auto& c : casos) {
    auto s = Rodar(c.args);
    // The last argument is printed to tell the cases apart when one fails.
    EXPECT_EQ(s.status, c.status) << c.args.back();
    EXPECT_TRUE(s.out.starts_with(c.prefixo)) << s.out;
  }
}

TEST_F(Comandos, QuadroListarRelatorioLimpar) {
  // An unknown project still lists all four columns, in this order, each with 0 cards.
  auto s = Rodar({"quadro", "listar", "--pasta", cfg_, "--projeto", "vazio"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out,
            "\n=== Coluna: ultimo_relatorio (0 cards) ===\n\n=== Coluna: feito (0 cards) ===\n"
            "\n=== Coluna: pendencias (0 cards) ===\n\n=== Coluna: apagado (0 cards) ===\n");

  // A markdown report whose table has one task row, used as the file input and, extended by a
  // second row, as the standard-input input.
  const std::string rel =
      "# Relat\u00f3rio\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
      "| 1 | Tarefa um | sim | sim | ok | - |\n";
  Escrever(base_ / "r.md", rel);
  s = Rodar({"quadro", "registrar-relatorio", "--pasta", cfg_, "--projeto", "p1", "--titulo", "Rel A", "--arquivo",
             (base_ / "r.md").string()});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("Relat\u00f3rio \"Rel A\" registrado com sucesso (cards criados: [")) << s.out;
  // From standard input.
  s = Rodar({"quadro", "registrar-relatorio", "--pasta", cfg_, "--projeto", "p1", "--titulo", "Rel B"}, "",
            rel + "| 2 | Tarefa dois | sim | sim | ok | - |\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("Relat\u00f3rio \"Rel B\" registrado com sucesso (cards criados: [")) << s.out;
  s = Rodar({"quadro", "listar", "--pasta", cfg_, "--projeto", "p1"});
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(s.out.find("Tarefa dois"), std::string::npos) << s.out;

  // The id list mixes valid numbers, an empty item, a non-number, a leading space, a value above
  // the 64-bit range (20 digits) and an id that does not exist. The command must still succeed.
  const std::string ids = "1,,x, 2,99999999999999999999,424242";
  // Without --aplicar the run only reports, with the prefix "removeria".
  s = Rodar({"quadro", "limpar-medicao", "--pasta", cfg_, "--cards", ids, "--relatorios", "1, 2,777"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.starts_with("removeria ")) << s.out;
  const std::string semAplicar = s.out;
  s = Rodar({"quadro", "limpar-medicao", "--pasta", cfg_, "--cards", ids, "--relatorios", "1, 2,777", "--aplicar"});
  EXPECT_EQ(s.status, 0);
  // Applying must print exactly the dry run's counts and ids with "removeria" replaced by
  // "removeu". The dry run therefore predicts the removal exactly.
  EXPECT_EQ(s.out, "removeu" + semAplicar.substr(std::string("removeria").size())) << s.out;
  // A third dry run finds nothing left, showing that the applied removal persisted.
  s = Rodar({"quadro", "limpar-medicao", "--pasta", cfg_, "--cards", ids, "--relatorios", "1, 2,777"});
  EXPECT_EQ(s.out, "removeria 0 card(s) [] e 0 relat\u00f3rio(s) []\n");
}

TEST_F(Comandos, QuadroPreencherDesdeComHifen) {
  const std::string repo = (base_ / "repo").string();
  // A repository with one empty commit. The -c flags give that commit an identity without any git
  // configuration.
  ASSERT_EQ(Sh("git init -q '" + repo + "' && cd '" + repo +
               "' && git -c user.name=a -c user.email=a@b commit -q --allow-empty -m primeiro"),
            0);
  // A start revision that looks like an option never reaches git as one.
  const std::string desde = "--output=" + (base_ / "vazou").string();
  // With the "--desde=value" form, a value beginning with "--" is taken as the revision. It yields
  // 0 commits and must not create the file named in it.
  auto s = Rodar({"quadro", "preencher", "--pasta", cfg_, "--projeto", "p2", "--cwd", repo, "--desde=" + desde});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out, "Quadro atualizado com 0 commits para o projeto p2 (desde " + desde + "):\n");
  EXPECT_FALSE(fs::exists(base_ / "vazou"));
  // With HEAD as the start, the single commit is listed; each listed commit line begins with two
  // spaces and '#'.
  s = Rodar({"quadro", "preencher", "--pasta", cfg_, "--projeto", "p2", "--cwd", repo, "--desde", "HEAD"});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("Quadro atualizado com 1 commits para o projeto p2 (desde HEAD):\n  #")) << s.out;
}

// ---- projeto ----

TEST_F(Comandos, ProjetoUsoEErros) {
  // Each case gives arguments, standard input, expected status and a text that must appear in
  // standard output. An empty or out-of-range menu answer ("5", "12") is invalid. An uppercase
  // "NÃO" cancels adding.
  struct Caso {
    std::vector<std::string> args;
    std::string entrada;
    int status;
    std::string contem;
  } casos[] = {
      {{"projeto", "xpto"}, "", 2, "projeto: subcomando desconhecido \"xpto\" (use adicionar, listar ou remover)\n"},
      {{"projeto", "--pasta", cfg_}, "", 2, "Escolha [1-4]: Op\u00e7\u00e3o inv\u00e1lida.\n"},
      {{"projeto", "--pasta", cfg_}, "5\n", 2, "Op\u00e7\u00e3o inv\u00e1lida.\n"},
      {{"projeto", "--pasta", cfg_}, "12\n", 2, "Op\u00e7\u00e3o inv\u00e1lida.\n"},
      {{"projeto", "--id", "x", "--pasta", cfg_}, "", 2, "Gest\u00e3o de projetos do Zelvanor\n"},
      {{"projeto", "remover", "--pasta", cfg_}, "", 2, "erro: informe o nome (ou --id) do projeto para remover\n"},
      {{"projeto", "reindexar", "nada", "--pasta", cfg_}, "", 1,
       "erro ao reindexar projeto: projeto \"nada\" n\u00e3o encontrado"},
      {{"projeto", "remover", "nada", "--pasta", cfg_}, "", 1,
       "erro ao remover projeto: projeto \"nada\" n\u00e3o encontrado"},
      {{"projeto", "adicionar", "x", (base_ / "falta").string(), "--pasta", cfg_}, "", 1,
       "erro: a pasta \"" + (base_ / "falta").string() + "\" n\u00e3o existe\n"},
      {{"projeto", "listar", "-h"}, "", 0, "Uso: zelvanor2 projeto adicionar <nome-do-projeto> <caminho-da-pasta>\n"},
      {{"projeto", "listar", "--xyz"}, "", 2, "flag provided but not defined: -xyz\nUso: zelvanor2 projeto"},
      {{"projeto", "--pasta", cfg_}, "4\n", 2,
       "Escolha [1-4]: Nenhum projeto cadastrado.\nerro: informe o nome (ou --id) do projeto para remover\n"},
      {{"projeto", "--id", "zelvanor-2.0", "--pasta", cfg_}, "4\nnao\n", 0,
       "Confirma remover \"zelvanor-2.0\"? [s/N]: Cancelado.\n"},
      {{"projeto", "adicionar", "--pasta", cfg_}, "\n\nN\u00c3O\n", 0, "agora? [S/n]: Cancelado.\n"},
  };
  // The cases share cfg_, but none of them changes the registry: each either fails or is
  // cancelled.
  for (const auto& c : casos) {
    auto s = Rodar(c.args, "", c.entrada);
    EXPECT_EQ(s.status, c.status) << s.out;
    EXPECT_NE(s.out.find(c.contem), std::string::npos) << s.out;
  }
  // Listing a fresh folder shows the built-in project, not absorbed.
  auto s = Rodar({"projetos", "listar", "--pasta", cfg_});
  // The alias "projetos" works like "projeto". A fresh folder lists one built-in project,
  // zelvanor-2.0, not absorbed.
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(s.out.find("Projetos cadastrados (1):\n  \u2022 [zelvanor-2.0] Zelvanor 2.0 \u2192 "), std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("(\u00edndice: n\u00e3o absorvido)\n"), std::string::npos) << s.out;
  // A registry that is not JSON counts as no project; nothing is lost by listing it.
  Escrever(cfg_ + "/projetos.json", "{isto");
  s = Rodar({"projeto", "listar", "--pasta", cfg_});
  EXPECT_EQ(s.status, 0) << s.out;
}

TEST_F(Comandos, ProjetoAbsorverGo) {
  // A folder name with a space. The name "Meu Proj" is expected to become the id "meu-proj".
  const fs::path raiz = base_ / "meu proj";
  Escrever(raiz / "go.mod", "module exemplo\n\ngo 1.19\n");
  Escrever(raiz / "loja/item.go", "package loja\n\ntype Item struct{ N int }\n\nfunc Novo() Item { return Item{} }\n");
  Escrever(raiz / ".oculto.go", "package exemplo\n\nfunc Oculto() {}\n");
  Escrever(raiz / ".git/config", "x\n");
  // Five entries in all: go.mod, a package file, a hidden .go file, a .git folder and a symlink to
  // go.mod. Of these, the index is expected to count three.
  fs::create_symlink(raiz / "go.mod", raiz / "ligacao.mod");

  auto s = Rodar({"absorver", "Meu Proj", raiz.string(), "--pasta", cfg_});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("Projeto absorvido:\n  ID:   meu-proj\n  Nome: Meu Proj\n  Raiz: " + raiz.string() + "\n  "))
      << s.out;
  EXPECT_NE(s.out.find("  \u00cdndice: 3 arquivos \u00b7 "), std::string::npos) << s.out;
  const auto card = s.out.find("  Quadro: card #");
  ASSERT_NE(card, std::string::npos) << s.out;
  // "  Quadro: card #" is 16 characters, so the number runs from there to the next space. For
  // example, "  Quadro: card #7 concluído" gives "7".
  const std::string numero = s.out.substr(card + 16, s.out.find(' ', card + 16) - card - 16);
  EXPECT_NE(s.out.find("Qualquer sess\u00e3o aberta em " + raiz.string() + " ativa o Mapa e o C\u00e9rebro sozinha.\n"),
            std::string::npos);
  // The summary is compact JSON whose first fields are the file count 3 and the symbol count.
  const std::string json = Ler(cfg_ + "/data/projetos/meu-proj/absorcao.json");
  EXPECT_TRUE(json.starts_with("{\"arquivos\":3,\"simbolos\":")) << json;
  EXPECT_EQ(json.back(), '}');

  s = Rodar({"projeto", "listar", "--pasta", cfg_});
  EXPECT_NE(s.out.find("[meu-proj] Meu Proj \u2192 " + raiz.string() + "  (\u00edndice: absorvido \u00b7 3 arquivos \u00b7 "),
            std::string::npos)
      << s.out;

  // Forced re-absorption: the same card.
  s = Rodar({"projeto", "reindexar", "Meu", "Proj", "--pasta", cfg_});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("Projeto \"Meu Proj\" reindexado.\nProjeto absorvido:\n")) << s.out;
  EXPECT_NE(s.out.find("  Quadro: card #" + numero + " conclu\u00eddo em \"Feito\""), std::string::npos) << s.out;

  // A summary that is not JSON: the listing shows the hint.
  Escrever(cfg_ + "/data/projetos/meu-proj/absorcao.json", "{");
  s = Rodar({"projeto", "listar", "--pasta", cfg_});
  EXPECT_NE(s.out.find("absorvido (rode `zelvanor2 projeto reindexar Meu Proj` para contar arquivos e s\u00edmbolos)"),
            std::string::npos)
      << s.out;

  // Removal deletes both folders, but a link in the index's place is removed, not its target.
  const fs::path alvo = base_ / "alvo";
  // Replaces the search folder with a directory symlink to alvo, which holds a file that must
  // survive.
  Escrever(alvo / "guardado", "x");
  fs::remove_all(cfg_ + "/busca/meu-proj");
  fs::create_directories(cfg_ + "/busca");
  fs::create_directory_symlink(alvo, cfg_ + "/busca/meu-proj");
  s = Rodar({"projeto", "remover", "meu-proj", "--pasta", cfg_});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out, "Projeto \"Meu Proj\" removido com sucesso (cadastro, \u00edndice e busca).\n");
  EXPECT_FALSE(fs::exists(cfg_ + "/data/projetos/meu-proj"));
  // symlink_status checks the link itself, so a link left behind would count even if its target
  // were gone. The guardado check shows the removal did not follow the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cfg_ + "/busca/meu-proj")));
  EXPECT_TRUE(fs::exists(alvo / "guardado"));
}

// A project whose id is an earlier project's folder name: every command that names it
// by that id acts on it, not on the project that lives in the folder.
TEST_F(Comandos, ProjetoComIDIgualAPastaDeOutro) {
  // Project alfa lives in a folder named "solto", and the second project gets the id "solto" with
  // its root in a folder named "loja".
  const fs::path a = base_ / "x/a/solto", b = base_ / "x/b/loja";
  Escrever(a / "go.mod", "module alfa\n\ngo 1.19\n");
  Escrever(a / "a.go", "package alfa\n\nfunc A() {}\n");
  Escrever(b / "go.mod", "module loja\n\ngo 1.19\n");
  Escrever(b / "b.go", "package loja\n\nfunc B() {}\n");
  Escrever(b / "c.go", "package loja\n\nfunc C() {}\n");
  auto s = Rodar({"projeto", "adicionar", "--nome", "alfa", "--raiz", a.string(), "--pasta", cfg_});
  ASSERT_EQ(s.status, 0) << s.out;

  s = Rodar({"projeto", "adicionar", "--nome", "solto", "--raiz", b.string(), "--pasta", cfg_});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("Projeto absorvido:\n  ID:   solto\n  Nome: solto\n  Raiz: " + b.string() +
                                "\n  atlas constru\u00eddo com sucesso para solto (solto): "))
      << s.out;
  // Nothing in the second project's output may mention alfa, so the id was not resolved to the
  // folder of alfa.
  EXPECT_EQ(s.out.find("alfa"), std::string::npos) << s.out;
  EXPECT_TRUE(fs::exists(cfg_ + "/data/projetos/solto/absorcao.json"));
  s = Rodar({"projeto", "listar", "--pasta", cfg_});
  EXPECT_NE(s.out.find("[solto] solto \u2192 " + b.string() + "  (\u00edndice: absorvido \u00b7 3 arquivos"),
            std::string::npos)
      << s.out;

  // Adding already built the atlas, so building again by id reports it as up to date.
  s = Rodar({"atlas", "construir", "--projeto", "solto", "--pasta", cfg_});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.starts_with("atlas j\u00e1 em dia para solto (solto): ")) << s.out;
  // The folder name still finds its project when no id or name is that text.
  s = Rodar({"atlas", "construir", "--projeto", "LOJA", "--pasta", cfg_});
  EXPECT_TRUE(s.out.starts_with("atlas j\u00e1 em dia para solto (solto): ")) << s.out;

  s = Rodar({"projeto", "remover", "solto", "--pasta", cfg_});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out, "Projeto \"solto\" removido com sucesso (cadastro, \u00edndice e busca).\n");
  // Only solto's data goes. alfa's database stays, and alfa is still listed.
  EXPECT_FALSE(fs::exists(cfg_ + "/data/projetos/solto"));
  EXPECT_TRUE(fs::exists(cfg_ + "/data/projetos/alfa/zelva.db"));
  s = Rodar({"projeto", "listar", "--pasta", cfg_});
  EXPECT_NE(s.out.find("[alfa] alfa \u2192 " + a.string()), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("[solto]"), std::string::npos) << s.out;
}

TEST_F(Comandos, ProjetoAbsorcaoFalhaDeixaCadastro) {
  // An id outside one path element makes the atlas build refuse: registered, no summary.
  const fs::path raiz = base_ / "p";
  Escrever(raiz / "a.go", "package a\n");
  // A registry written by hand with the id "..", which the atlas build refuses.
  Escrever(cfg_ + "/projetos.json", "[\n  {\n    \"id\": \"..\",\n    \"nome\": \"ruim\",\n    \"raiz\": \"" +
                                        raiz.string() + "\"\n  }\n]");
  auto s = Rodar({"projeto", "reindexar", "ruim", "--pasta", cfg_});
  EXPECT_EQ(s.status, 1);
  // Registration stays but absorption fails: status 1, with the atlas error after the notice.
  EXPECT_TRUE(s.out.starts_with("Projeto \"ruim\" cadastrado, mas a absor\u00e7\u00e3o falhou:\natlas: ")) << s.out;
  s = Rodar({"projeto", "remover", "ruim", "--pasta", cfg_});
  EXPECT_EQ(s.status, 0) << s.out;
  // Removing still succeeds. cfg_/data must still exist, although data/projetos joined with ".."
  // names data itself.
  EXPECT_TRUE(fs::exists(cfg_ + "/data"));
}

}  // namespace
