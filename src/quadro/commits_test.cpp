// Commit, prompt and step-report cards, with real git repositories.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/teste_quadro.h"
#include "teste/teste.h"

namespace zelva::quadro::teste {
namespace {

namespace fs = std::filesystem;
using zelva::teste::Escrever;
using zelva::teste::Git;
using Relogio = std::chrono::steady_clock;

// Options such as -q and --no-pager are skipped. The values after -C and -c do not start with -,
// so they stop the scan before commit. A lone git has no word after it.
TEST(ComandosCommit, EhComandoGitCommit) {
  struct Caso {
    std::string comando;
    bool esperado;
  } casos[] = {
      {"git commit -m x", true},
      {"  git   commit  ", true},
      {"cd /srv/app && git commit --quiet -am 'x'", true},
      {"echo a; git --no-pager commit -m y", true},
      {"git add . && git -q commit", true},
      {"/usr/bin/git commit -m z", true},
      {"git -C /srv/app commit -m x", false},
      {"git -c user.name=a commit", false},
      {"git", false},
      {"git status && git log", false},
      {"gitx commit", false},
      {"echo git commit", true},  // a word "git" followed by "commit" anywhere counts
      {"", false},
      {"   ", false},
  };
  for (const auto& c : casos) EXPECT_EQ(EhComandoGitCommit(c.comando), c.esperado) << c.comando;
}

// Only a leading <system-reminder> is noise; the other markers count anywhere in the text.
TEST(ComandosCommit, EhRuidoCLI) {
  struct Caso {
    std::string texto;
    bool esperado;
  } casos[] = {
      {"", true},
      {"  \n ", true},
      {"  <system-reminder>x</system-reminder>", true},
      {"<local-command-stdout>ok", true},
      {"faça <command-name>/clear</command-name>", true},
      {"x <command-message>", true},
      {"x <command-args>", true},
      {"x <local-command-caveat>", true},
      {"corrija o teste <system-reminder>", false},
      {"corrija o teste", false},
  };
  for (const auto& c : casos) EXPECT_EQ(EhRuidoCLI(c.texto), c.esperado) << c.texto;
}

// Each test gets a fresh repository under tmp. Commit writes a file, stages everything, commits
// and returns the short hash. Comando builds a command event for project p whose folder defaults
// to the repository.
class Commits : public Quadro {
 protected:
  void SetUp() override {
    Quadro::SetUp();
    repo = tmp / "repo";
    fs::create_directories(repo);
    Git(repo, {"init", "-q", "."});
  }
  std::string Commit(const std::string& arquivo, const std::string& conteudo, const std::string& msg) {
    Escrever(repo + "/" + arquivo, conteudo);
    Git(repo, {"add", "-A"});
    Git(repo, {"commit", "-q", "-m", msg});
    auto h = Git(repo, {"rev-parse", "--short", "HEAD"}).saida;
    return std::string(texto::AparaEspacos(h));
  }
  observador::Evento Comando(const std::string& comando, int64_t saida = 0, const std::string& cwd = "") {
    observador::Evento ev;
    ev.Tipo = "comando";
    ev.Comando = comando;
    ev.CodigoSaida = saida;
    ev.Cwd = cwd.empty() ? repo : cwd;
    ev.Projeto = "p";
    return ev;
  }
  // Counts rows across all projects.
  int64_t Cards() { return Contar("SELECT count(*) FROM quadro_cards"); }

  std::string repo;
};

TEST_F(Commits, ExtrairCommitInfo) {
  // With no commit yet, git log exits 128 and the message keeps the git log prefix.
  auto vazio = ExtrairCommitInfo(ctx, repo, "");
  ASSERT_FALSE(vazio.has_value());  // no commits yet
  EXPECT_EQ(vazio.error().Mensagem(), "git log: exit status 128");
  auto h1 = Commit("a.go", "package a\n", "primeiro");
  // A file named HEAD in the folder, even untracked, makes nothing ambiguous.
  Escrever(repo + "/HEAD", "não sou uma revisão\n");
  Escrever(repo + "/café.go", "package cafe\n");
  Git(repo, {"mv", "a.go", "b.go"});
  Git(repo, {"add", "café.go"});
  Git(repo, {"commit", "-q", "-m", "  segundo: renomeia  "});
  auto info = ExtrairCommitInfo(ctx, repo, "HEAD");
  ASSERT_TRUE(info.has_value()) << info.error().Mensagem();
  // The short hash has 7 characters in this small repository.
  EXPECT_EQ(info->Hash.size(), 7u);
  EXPECT_EQ(info->Assunto, "segundo: renomeia");
  // The second commit renames a.go and adds café.go. git prints that name quoted, with octal
  // escapes, and it is kept as printed.
  EXPECT_EQ(info->Arquivos, (std::vector<std::string>{"b.go", "\"caf\\303\\251.go\""}));
  auto primeiro = ExtrairCommitInfo(ctx, repo, h1);
  ASSERT_TRUE(primeiro.has_value());
  EXPECT_EQ(primeiro->Hash, h1);
  EXPECT_EQ(primeiro->Arquivos, std::vector<std::string>{"a.go"});
  // A revision that looks like an option is never taken as one.
  EXPECT_FALSE(ExtrairCommitInfo(ctx, repo, "--output=/tmp/x").has_value());
  // The option-like revision must not have made git write that file.
  EXPECT_FALSE(fs::exists("/tmp/x"));
  // A folder that does not exist fails too.
  EXPECT_FALSE(ExtrairCommitInfo(ctx, tmp / "nada", "").has_value());
  // Detached HEAD reads like any other.
  Git(repo, {"checkout", "-q", "--detach", h1});
  EXPECT_EQ(ExtrairCommitInfo(ctx, repo, "")->Hash, h1);
}

TEST_F(Commits, EventosDeCommit) {
  auto h = Commit("a.go", "package a\n", "adiciona a");
  // A successful git commit command yields one card for HEAD, with the fields below joined by |.
  ASSERT_TRUE(quadro->ProcessarEventoObservador(ctx, Comando("cd " + repo + " && git commit -q -am x")).has_value());
  ASSERT_EQ(Cards(), 1);
  EXPECT_EQ(Campo("titulo || '|' || coluna || '|' || origem_relatorio || '|' || prova || '|' || selo || '|' || arquivos",
                  "p", 1),
            "adiciona a|ultimo_relatorio|git commit|commit " + h + "|prova ✔|a.go");
  // The same commit again, a failed command, another git subcommand, a folder option.
  for (auto ev : {Comando("git commit -m x"), Comando("git commit -m x", 1), Comando("git status"),
                  Comando("git -C " + repo + " commit -m x")}) {
    // Each call succeeds and none adds a card. The same HEAD is found again, exit code 1 is
    // ignored, git status is no commit, and git -C is not recognized.
    ASSERT_TRUE(quadro->ProcessarEventoObservador(ctx, ev).has_value());
  }
  EXPECT_EQ(Cards(), 1);
  // A folder that is no repository is an error and stores nothing; a relative one falls
  // back to the project's root (none here: our working folder, which is no repository
  // of this test).
  fs::create_directories(tmp / "solto");
  // tmp/solto is absolute but no repository, so git log fails and the event is an error.
  EXPECT_FALSE(quadro->ProcessarEventoObservador(ctx, Comando("git commit", 0, tmp / "solto")).has_value());
  // With the project's root set to repo, the next event's relative folder is replaced by it.
  raizProjeto = repo;
  Commit("b.go", "package a\n", "adiciona b");
  ASSERT_TRUE(quadro->ProcessarEventoObservador(ctx, Comando("git commit", 0, "relativo/x")).has_value());
  EXPECT_EQ(Cards(), 2);
  EXPECT_EQ(Campo("titulo", "p", 2), "adiciona b");
}

TEST_F(Commits, CommitJaCitadoNaoGanhaCard) {
  auto h = Commit("a.go", "package a\n", "adiciona a");
  // This card's prova cites h inside other text, which is enough for the commit to count as known.
  Card("p", 1, "feito", "Relatório", "ver " + h + " e testes");
  auto r = quadro->CriarCardCommit(ctx, "p", repo, h, "t", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Criado);
  EXPECT_EQ(r->card.Numero, 1);
  EXPECT_EQ(Cards(), 1);
  // The hash enters the LIKE escaped.
  Card("p", 2, "feito", "", "abXcd");
  // With _ escaped, ab_cd does not match abXcd, so card 3 is made; its ID stays 0 and the paths
  // are stored one per line.
  r = quadro->CriarCardCommit(ctx, "p", repo, "ab_cd", "t", {"x", "y"});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Criado);
  EXPECT_EQ(r->card.Numero, 3);
  EXPECT_EQ(r->card.ID, 0);
  EXPECT_EQ(Campo("arquivos", "p", 3), "x\ny");
  // A blank hash is an error.
  auto vazio = quadro->CriarCardCommit(ctx, "p", repo, "  ", "t", {});
  ASSERT_FALSE(vazio.has_value());
  EXPECT_EQ(vazio.error().Mensagem(), "quadro: hash do commit obrigatório");
}

TEST_F(Commits, PreenchimentoHistorico) {
  auto h1 = Commit("a.go", "1", "um");
  auto h2 = Commit("a.go", "2", "dois");
  auto h3 = Commit("a.go", "3", "três");
  // A file named HEAD in the folder must not make the revision ambiguous.
  Escrever(repo + "/HEAD", "arquivo chamado HEAD\n");
  auto titulos = [](const std::vector<quadro::Card>& cs) {
    std::vector<std::string> r;
    for (const auto& c : cs) r.push_back(c.Titulo);
    return r;
  };
  // The first commit has no parent: the full history, starting at it.
  auto todos = quadro->PreencherCommitsHistoricos(ctx, "p", repo, h1);
  ASSERT_TRUE(todos.has_value()) << todos.error().Mensagem();
  EXPECT_EQ(titulos(*todos), (std::vector<std::string>{"um", "dois", "três"}));
  EXPECT_EQ(Cards(), 3);
  // Again: the same cards, nothing inserted.
  auto de2 = quadro->PreencherCommitsHistoricos(ctx, "p", repo, h2);
  ASSERT_TRUE(de2.has_value());
  EXPECT_EQ(titulos(*de2), (std::vector<std::string>{"dois", "três"}));
  EXPECT_EQ(Cards(), 3);
  // The default start is HEAD: the newest commit only.
  auto padrao = quadro->PreencherCommitsHistoricos(ctx, "p", repo, "");
  ASSERT_TRUE(padrao.has_value());
  EXPECT_EQ(titulos(*padrao), std::vector<std::string>{"três"});
  EXPECT_EQ((*padrao)[0].Prova, "commit " + h3);
  // Unknown start: nothing, no error. No repository: the listing's error.
  auto nada = quadro->PreencherCommitsHistoricos(ctx, "p", repo, "fedcba9");
  ASSERT_TRUE(nada.has_value());
  EXPECT_TRUE(nada->empty());
  // Both rev-list runs fail, so the error carries the fallback's prefix.
  auto semRepo = quadro->PreencherCommitsHistoricos(ctx, "p", tmp / "nada", "");
  ASSERT_FALSE(semRepo.has_value());
  EXPECT_TRUE(semRepo.error().Mensagem().starts_with("git rev-list HEAD: ")) << semRepo.error().Mensagem();
}

// From the merge, HEAD~2 follows first parents to base, the root commit, so the fallback lists
// history from base onward and the merge comes last.
TEST_F(Commits, HistoricoComMergeEBinario) {
  Commit("a.go", "1", "base");
  Git(repo, {"checkout", "-q", "-b", "lado"});
  // A file of raw bytes, NUL included.
  Commit("bin.dat", std::string("\0\1\2", 3), "binário");
  Git(repo, {"checkout", "-q", "main"});
  Commit("c.go", "c", "principal");
  Git(repo, {"merge", "-q", "--no-edit", "lado"});
  auto r = quadro->PreencherCommitsHistoricos(ctx, "p", repo, "HEAD~2");
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_GE(r->size(), 3u);
  EXPECT_EQ(Cards(), static_cast<int64_t>(r->size()));
  EXPECT_TRUE(r->back().Titulo.starts_with("Merge")) << r->back().Titulo;
}

TEST_F(Commits, Prompts) {
  std::string longo(200, 'a');
  // The prompt is trimmed. The title comes from its first line, cut to 120 bytes as 117 characters
  // and ..., while the text keeps both lines.
  auto c = quadro->RegistrarPromptSessao(ctx, "p", "s1", "  " + longo + "\nsegunda linha  ");
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->has_value());
  EXPECT_EQ((*c)->Titulo, std::string(117, 'a') + "...");
  EXPECT_EQ((*c)->Coluna, "execucao");
  EXPECT_EQ((*c)->Sessao, "s1");
  EXPECT_EQ((*c)->Numero, 1);
  EXPECT_EQ((*c)->Texto, longo + "\nsegunda linha");
  // The returned card has its origin cleared, while the stored row keeps prompt and pedido.
  EXPECT_EQ((*c)->OrigemRelatorio, "");
  EXPECT_EQ(Campo("origem_relatorio || '|' || etiqueta || '|' || sessao || '|' || coluna", "p", 1),
            "prompt|pedido|s1|execucao");
  // Empty, blank and noise prompts succeed without a card.
  for (std::string ruido : {"", "   ", "<system-reminder>lembrete</system-reminder>", "x <command-name>/clear"}) {
    auto n = quadro->RegistrarPromptSessao(ctx, "p", "s1", ruido);
    ASSERT_TRUE(n.has_value());
    EXPECT_FALSE(n->has_value()) << ruido;
  }
  // A pasted key never reaches the card.
  auto s = quadro->RegistrarPrompt(ctx, "p", "use a chave sk-abcdefghijklmnop\nOPENAI_API_KEY=xyz");
  ASSERT_TRUE(s.has_value() && s->has_value());
  EXPECT_EQ((*s)->Titulo, "use a chave [removido]");
  EXPECT_EQ((*s)->Texto, "use a chave [removido]\n[removido]");
  EXPECT_EQ((*s)->Sessao, "");
  // Number 2, since the noise prompts inserted nothing.
  EXPECT_EQ((*s)->Numero, 2);
  // Prompt cards never show on the columns; they are in the history.
  EXPECT_TRUE(quadro->ListarCards(ctx, "p", 0)->Colunas["feito"].empty());
  EXPECT_EQ(quadro->ListarUltimosPrompts(ctx, "p", 10)->size(), 2u);
}

TEST_F(Commits, RelatosDeUmItem) {
  // Every event reports the same item, padded with spaces. The folder does not exist, which is
  // fine because step reports run no git.
  auto evento = [&](const std::string& estado, const std::string& decisao) {
    observador::Evento ev;
    ev.Tipo = "relato";
    ev.Projeto = "p";
    ev.Item = " Migrar o banco ";
    ev.Estado = estado;
    ev.Decisao = decisao;
    ev.Arquivo = estado == "fazendo" ? "a.go,b.go" : "";
    ev.Prova = estado == "feito" ? "TOKEN=segredo" : "";
    ev.Cwd = "/nao/existe";
    auto s = quadro->ProcessarEventoObservador(ctx, ev);
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
  };
  // fazendo creates card 1 in execucao, with its decision as text and the paths as given.
  evento("fazendo", "começando");
  EXPECT_EQ(Campo("coluna || '|' || etiqueta || '|' || texto || '|' || arquivos || '|' || origem_relatorio", "p", 1),
            "execucao|fazendo|começando|a.go,b.go|relato");
  // travado relabels the card erro; its empty decision keeps the old text.
  evento("travado", "");
  EXPECT_EQ(Campo("coluna || '|' || etiqueta || '|' || texto", "p", 1), "execucao|erro|começando");
  // feito moves the card to feito; the proof is scrubbed, and paths and text from earlier reports
  // are kept.
  evento("feito", "");
  EXPECT_EQ(Campo("coluna || '|' || etiqueta || '|' || texto || '|' || arquivos || '|' || prova", "p", 1),
            "feito|feito|começando|a.go,b.go|[removido]");
  EXPECT_EQ(Cards(), 1);
  // Once done, a new report of the item starts a new card.
  evento("recebido", "de novo");
  EXPECT_EQ(Cards(), 2);
  EXPECT_EQ(Campo("coluna || '|' || etiqueta || '|' || titulo", "p", 2), "execucao|recebido|Migrar o banco");
  // A blank item creates nothing.
  auto vazio = quadro->CriarCardRelato(ctx, "p", "  ", "feito", "", "", "");
  ASSERT_TRUE(vazio.has_value());
  EXPECT_FALSE(vazio->has_value());
  // Card 3 gets its title and text scrubbed.
  auto segredo = quadro->CriarCardRelato(ctx, "p", "usar ghp_abcdefghijklmn", "feito", "Bearer abcdefghijkl", "", "");
  ASSERT_TRUE(segredo.has_value() && segredo->has_value());
  EXPECT_EQ((*segredo)->Titulo, "usar [removido]");
  EXPECT_EQ(Campo("texto", "p", 3), "Bearer [removido]");
}

// A hung git: reading the commit gives up within its deadline.
TEST_F(Commits, GitTravadoTemPrazo) {
  Commit("a.go", "1", "um");
  // GitFalso puts in a git that hangs.
  auto travado = GitFalso();
  // The hung git sleeps ten minutes: returning well before is the deadline at work.
  auto a = Relogio::now();
  auto s = quadro->ProcessarEventoObservador(ctx, Comando("git commit -m x"));
  EXPECT_LT(Relogio::now() - a, zelva::teste::kPrazoFolgado);
  ASSERT_FALSE(s.has_value());
  // The interrupted run is reported as signal: killed under the git log prefix, and no card is
  // stored.
  EXPECT_EQ(s.error().Mensagem(), "git log: signal: killed");
  EXPECT_EQ(Cards(), 0);
}

}  // namespace
}  // namespace zelva::quadro::teste
