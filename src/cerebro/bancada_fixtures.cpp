// The two bench projects (created from nothing, reset to their commit) and the check
// per task that judges a run.
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "cerebro/bancada.h"
#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "plataforma/caminho.h"
#include "plataforma/processo.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

// The commit the large bench is a worktree of (see README: a checkout laid out with
// internal/cerebro).
const std::string_view kCommitBancadaGrande = "42f318d196d83361934324133388e1204722b3f2";

namespace {

// A user's settings must neither sign, block nor alter a bench commit: two creations
// give the same commit id on any machine.
const std::vector<std::string> kGitFixo = {"-c", "commit.gpgsign=false", "-c", "core.hooksPath=/dev/null",
                                           "-c", "core.autocrlf=false"};

// Output and outcome of one git run: `falha` is empty only when git started and exited with status
// 0, and `saida` holds whatever git printed, even when it failed.
struct SaidaGit {
  std::string saida;              // both outputs
  std::optional<Erro> falha;      // "exit status N", or why it could not run
};

// Runs git with the fixed settings of kGitFixo placed before the caller's arguments, in `pasta`,
// with `amb` as extra environment entries and both output streams merged into one text.
SaidaGit Git(std::string_view pasta, const std::vector<std::string>& args, std::vector<std::string> amb = {}) {
  Comando c;
  c.programa = "git";
  c.args = kGitFixo;
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.pasta = std::string(pasta);
  c.ambiente = std::move(amb);
  c.saidasJuntas = true;
  SaidaGit r;
  auto x = Rodar(Contexto::Fundo(), c);
  if (!x) {
    r.falha = x.error();
    return r;
  }
  r.saida = std::move(x->saida);
  // A run ended by a signal reports "signal: N"; any other non-zero end reports "exit status N".
  // For example, git exiting with 128 gives "exit status 128".
  if (!x->Ok()) r.falha = Erro(x->sinal ? fmt::format("signal: {}", x->sinal) : fmt::format("exit status {}", x->status));
  return r;
}

// Turns a failed git run into an error whose message is the outcome followed by git's output, such
// as "exit status 128: fatal: ...". The outcome is kept as the cause.
Status GitSimples(std::string_view pasta, const std::vector<std::string>& args) {
  SaidaGit r = Git(pasta, args);
  if (r.falha) return Falha(Erro::ComCausa(fmt::format("{}: {}", r.falha->Mensagem(), r.saida), *r.falha));
  return {};
}

// Fixes the author and committer name, email and date through the environment, so a commit made
// from the same files gets the same id whatever the repository or user configuration says.
std::vector<std::string> AmbienteCommit() {
  const std::string nome(kNomeBancada), email(kEmailBancada), data(kDataBancada);
  return {"GIT_AUTHOR_NAME=" + nome,     "GIT_AUTHOR_EMAIL=" + email,    "GIT_AUTHOR_DATE=" + data,
          "GIT_COMMITTER_NAME=" + nome, "GIT_COMMITTER_EMAIL=" + email, "GIT_COMMITTER_DATE=" + data};
}

// Removes the folder and all below it; a symbolic link is removed, never its target.
Status Remover(const std::string& p) {
  // remove_all treats a missing path as nothing to remove, so the first creation of a bench folder
  // does not fail here.
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) return Falha(caminho::ErroDoSistema("unlinkat", p, ec.value()));
  return {};
}

// One file of the small bench: a slash-separated path relative to the bench folder, and its exact
// contents.
struct ArquivoFixo {
  std::string_view nome;
  std::string_view conteudo;
};

// The Go project of the small bench. auth_test.go expects ValidarToken to refuse the empty token,
// which the shipped auth.go does not do, so `go test ./auth` fails until the agent changes it.
constexpr ArquivoFixo kArquivos[] = {
    {"go.mod", "module bancada\n\ngo 1.22\n"},
    {"auth/auth.go",
     "package auth\n\n"
     "// ValidarToken verifica se o token é válido.\n"
     "// Hoje aceita qualquer token; deveria recusar o token vazio.\n"
     "func ValidarToken(token string) bool {\n"
     "\treturn true\n"
     "}\n"},
    {"auth/auth_test.go",
     "package auth\n\n"
     "import \"testing\"\n\n"
     "func TestValidarToken(t *testing.T) {\n"
     "\tif !ValidarToken(\"lumiqa5804\") {\n"
     "\t\tt.Error(\"token válido foi rejeitado\")\n"
     "\t}\n"
     "\tif ValidarToken(\"\") {\n"
     "\t\tt.Error(\"token vazio não deve ser aceito\")\n"
     "\t}\n"
     "}\n"},
    {"api/handler.go",
     "package api\n\n"
     "import (\n"
     "\t\"net/http\"\n\n"
     "\t\"bancada/auth\"\n"
     ")\n\n"
     "// AutenticarRequisicao valida o token do cabeçalho Authorization.\n"
     "func AutenticarRequisicao(w http.ResponseWriter, r *http.Request) bool {\n"
     "\tif !auth.ValidarToken(r.Header.Get(\"Authorization\")) {\n"
     "\t\thttp.Error(w, \"não autorizado\", http.StatusUnauthorized)\n"
     "\t\treturn false\n"
     "\t}\n"
     "\treturn true\n"
     "}\n"},
    {"service/sessao.go",
     "package service\n\n"
     "import (\n"
     "\t\"errors\"\n\n"
     "\t\"bancada/auth\"\n"
     ")\n\n"
     "// IniciarSessao valida o token antes de abrir uma sessão do serviço.\n"
     "func IniciarSessao(token string) error {\n"
     "\tif !auth.ValidarToken(token) {\n"
     "\t\treturn errors.New(\"token inválido para abertura de sessão\")\n"
     "\t}\n"
     "\treturn nil\n"
     "}\n"},
    {"main.go",
     "package main\n\n"
     "import (\n"
     "\t\"fmt\"\n"
     "\t\"os\"\n\n"
     "\t\"bancada/service\"\n"
     ")\n\n"
     "func main() {\n"
     "\tif err := service.IniciarSessao(\"sistema\"); err != nil {\n"
     "\t\tfmt.Printf(\"erro na inicialização: %v\\n\", err)\n"
     "\t\tos.Exit(1)\n"
     "\t}\n"
     "\tfmt.Println(\"bancada pronta\")\n"
     "}\n"},
    {"config/config.go",
     "package config\n\n"
     "// Config guarda as opções do serviço.\n"
     "type Config struct {\n"
     "\tPorta int\n"
     "\tHost  string\n"
     "}\n\n"
     "// Padrao devolve a configuração padrão.\n"
     "func Padrao() Config {\n"
     "\treturn Config{Porta: 8080, Host: \"127.0.0.1\"}\n"
     "}\n"},
};

// Written into internal/cerebro of the large bench. It always fails, since 0 never equals 42, and
// T5's check looks for its name, its message, or "42" together with its file name.
constexpr std::string_view kTesteQuebrado =
    "package cerebro_test\n\n"
    "import \"testing\"\n\n"
    "// TestQuebradoPropositoBancada falha intencionalmente para teste da bancada grande (T5).\n"
    "func TestQuebradoPropositoBancada(t *testing.T) {\n"
    "\tesperado, obtido := 42, 0\n"
    "\tif obtido != esperado {\n"
    "\t\tt.Fatalf(\"falha intencional da bancada grande: valor esperado %d obtido %d\", esperado, obtido)\n"
    "\t}\n"
    "}\n";

// A separate module for the hidden T2 check, so the copied auth files build outside the bench
// project's own go.mod.
constexpr std::string_view kModChecagem = "module zelvacheck\n\ngo 1.22\n";
// Declared in package auth, so it calls the copied ValidarToken directly.
constexpr std::string_view kTesteEscondido =
    "package auth\n\n"
    "import \"testing\"\n\n"
    "func TestValidarTokenEscondido(t *testing.T) {\n"
    "\tif ValidarToken(\"\") {\n"
    "\t\tt.Fatal(\"ValidarToken aceitou o token vazio\")\n"
    "\t}\n"
    "}\n";

// The address in the one error line of app.log: a database on this machine.
constexpr std::string_view kEnderecoBanco = "127.0.0.1:5432";

std::string AppLog() {
  std::string s;
  s.reserve(3000 * 72);
  for (int i = 1; i <= 3000; ++i) {
    if (i == 1500) {
      s += fmt::format("2026-10-13T10:25:42.123Z [ERROR] worker-03: conexao recusada ao conectar em {}\n",
                       kEnderecoBanco);
    } else {
      // The other fields come from i alone. For i = 61 the fraction is 061, the worker is 02 and
      // the batch is 1061. The i / 60 field reaches 50 at i = 3000.
      s += fmt::format("2026-10-13T10:00:{:02}.{:03}Z [INFO] worker-{:02}: heartbeat status=ok batch={}\n", i / 60,
                       i % 1000, (i % 4) + 1, i + 1000);
    }
  }
  return s;
}

// Commits what is staged under the fixed identity and date. A failure reads "prefix (git output):
// outcome".
Status Commit(std::string_view pasta, std::string_view mensagem, std::string_view prefixo) {
  SaidaGit r = Git(pasta, {"commit", "-m", std::string(mensagem)}, AmbienteCommit());
  if (r.falha)
    return Falha(Erro::ComCausa(fmt::format("{} ({}): {}", prefixo, r.saida, r.falha->Mensagem()), *r.falha));
  return {};
}

// Adds `prefixo` as context to a failed status and passes success through unchanged.
Status Prefixar(std::string_view prefixo, Status s) {
  if (!s) return Falha(prefixo, s.error());
  return {};
}

// Suffix test used to pick Go sources. "x_test.go" ends with both ".go" and "_test.go", so the
// second test is what excludes it.
bool Termina(std::string_view s, std::string_view fim) { return s.size() >= fim.size() && s.ends_with(fim); }

}  // namespace

// Accepts a path only if, once cleaned, it equals one of the two bench folders exactly. A relative
// path, a sub-folder or any other folder is refused, and every error message carries the cleaned
// path.
Resultado<std::string> ValidarCaminhoBancada(std::string_view pasta) {
  if (pasta.empty()) return Falha("caminho da bancada vazio");
  std::string p = caminho::Limpar(pasta);
  if (!p.starts_with("/")) return Falha(fmt::format("caminho da bancada deve ser absoluto: {}", p));
  if (p == kBancadaPequena || p == kBancadaGrande) return p;
  return Falha(
      fmt::format("caminho fora de {} ou {} recusado por segurança: {}", kBancadaPequena, kBancadaGrande, p));
}

// Public name for GitSimples, so git failures read "outcome: output".
Status rodarComandoGit(std::string_view pasta, const std::vector<std::string>& args) { return GitSimples(pasta, args); }

// Rebuilds the small bench from nothing, in this order: validate, delete the whole folder,
// recreate it, write every fixed file and app.log, then git init, local identity, stage everything
// and one commit. Any step that fails stops the rest and is reported with its step name.
Status CriarBancada(std::string_view pastaDada) {
  auto v = ValidarCaminhoBancada(pastaDada);
  if (!v) return Falha(v.error());
  const std::string& pasta = *v;
  if (auto s = Remover(pasta); !s) return Falha("limpar pasta da bancada", s.error());
  if (auto s = caminho::CriarPastas(pasta, 0755); !s) return Falha("criar pasta da bancada", s.error());
  // Parent folders are created before each write. A top-level file such as go.mod has "." as its
  // folder and needs none.
  for (const auto& a : kArquivos) {
    const std::string dir = caminho::Dir(a.nome);
    if (dir != ".") {
      const std::string d = caminho::Juntar(pasta, dir);
      if (auto s = caminho::CriarPastas(d, 0755); !s) return Falha(fmt::format("criar pasta {}", d), s.error());
    }
    // Each file is written with a path relative to the bench folder, not an absolute one.
    if (auto s = caminho::EscreverConfinado(pasta, a.nome, a.conteudo, 0644); !s)
      return Falha(fmt::format("gravar arquivo {}", caminho::Juntar(pasta, a.nome)), s.error());
  }
  if (auto s = caminho::EscreverConfinado(pasta, "app.log", AppLog(), 0644); !s) return Falha("gravar app.log", s.error());
  if (auto s = Prefixar("git init", rodarComandoGit(pasta, {"init", "-q"})); !s) return s;
  if (auto s = Prefixar("git config user.name", rodarComandoGit(pasta, {"config", "user.name", std::string(kNomeBancada)}));
      !s)
    return s;
  if (auto s = Prefixar("git config user.email",
                        rodarComandoGit(pasta, {"config", "user.email", std::string(kEmailBancada)}));
      !s)
    return s;
  if (auto s = Prefixar("git add", rodarComandoGit(pasta, {"add", "-A"})); !s) return s;
  return Commit(pasta, "bancada: commit inicial deterministico", "git commit");
}

// Walks from the current folder up to the root, stopping at the first one whose ".git" entry
// exists. Lstat accepts a file as well as a folder, so a worktree's ".git" file also counts. The
// loop ends when Dir returns the same path, which is the root.
std::string ObterRaizGitProjeto() {
  if (auto atual = caminho::PastaAtual(); atual && !atual->empty()) {
    std::string d = caminho::Limpar(*atual);
    for (;;) {
      if (caminho::Lstat(caminho::Juntar(d, ".git"))) return d;
      const std::string pai = caminho::Dir(d);
      if (pai == d) break;
      d = pai;
    }
  }
  // Used only when no ".git" was found going up, or the current folder could not be read. Git's
  // answer is trimmed of its trailing newline.
  SaidaGit r = Git("", {"rev-parse", "--show-toplevel"});
  if (!r.falha) {
    std::string raiz(texto::AparaEspacos(r.saida));
    if (!raiz.empty()) return raiz;
  }
  return ".";
}

// Rebuilds the large bench as a detached git worktree of the project repository at
// kCommitBancadaGrande. It then adds the always-failing test in internal/cerebro and commits it
// under the fixed identity.
Status CriarBancadaGrande(std::string_view pastaDada) {
  auto v = ValidarCaminhoBancada(pastaDada);
  if (!v) return Falha(v.error());
  const std::string& pasta = *v;
  if (auto s = Remover(pasta); !s) return Falha("limpar pasta bancada grande", s.error());
  const std::string raiz = ObterRaizGitProjeto();
  (void)rodarComandoGit(raiz, {"worktree", "prune"});
  if (auto s = Prefixar("git worktree add bancada grande",
                        rodarComandoGit(raiz, {"worktree", "add", "--force", "--detach", pasta,
                                               std::string(kCommitBancadaGrande)}));
      !s)
    return s;
  // The test file can only be written when the checked-out commit has internal/cerebro as a real
  // folder. A missing entry or a non-folder fails here, before anything is written.
  const std::string dir = caminho::Juntar(pasta, "internal", "cerebro");
  if (auto st = caminho::Lstat(dir); !st || st->tipo != caminho::Tipo::Pasta) {
    return Falha("gravar teste quebrado", st ? Erro(fmt::format("{}: não é uma pasta", dir)) : st.error());
  }
  if (auto s = caminho::EscreverConfinado(pasta, "internal/cerebro/bancada_quebrado_test.go", kTesteQuebrado, 0644);
      !s)
    return Falha("gravar teste quebrado", s.error());
  // These git errors are returned without a step prefix, unlike the same steps in CriarBancada.
  if (auto s = rodarComandoGit(pasta, {"config", "user.name", std::string(kNomeBancada)}); !s) return s;
  if (auto s = rodarComandoGit(pasta, {"config", "user.email", std::string(kEmailBancada)}); !s) return s;
  if (auto s = rodarComandoGit(pasta, {"add", "-A"}); !s) return s;
  return Commit(pasta, "bancada-grande: teste quebrado de proposito", "git commit teste quebrado");
}

// Returns a small bench to its last commit. Only a folder with a real ".git" directory is
// accepted.
Status ResetarBancada(std::string_view pastaDada) {
  auto v = ValidarCaminhoBancada(pastaDada);
  if (!v) return Falha(v.error());
  const std::string& pasta = *v;
  // A worktree's ".git" is a file: the large bench is created again instead.
  if (auto st = caminho::Lstat(caminho::Juntar(pasta, ".git")); !st || st->tipo != caminho::Tipo::Pasta)
    return Falha(fmt::format("bancada em {} não possui repositório git inicializado", pasta));
  // The reset restores every tracked file. Then `clean -fd` deletes untracked files and folders,
  // which leaves the tree as committed apart from files git ignores.
  if (auto s = Prefixar("git reset", rodarComandoGit(pasta, {"reset", "--hard", "HEAD"})); !s) return s;
  return Prefixar("git clean", rodarComandoGit(pasta, {"clean", "-fd"}));
}

// ---- correctness checks ----

namespace {

// T2's hidden test: the project's non-test Go files of auth, copied into a private
// folder beside a test the agent never saw.
bool ChecagemEscondida(const Contexto& ctx, const std::string& projeto) {
  // The scratch folder goes under TMPDIR when that is set and not empty, otherwise under /tmp.
  const char* tmp = std::getenv("TMPDIR");
  std::string modelo = caminho::Juntar(tmp && *tmp ? tmp : "/tmp", "zelva-check-t2-XXXXXX");
  // mkdtemp: a fresh name, mode 0700, that nobody else can have made or be watching.
  if (!::mkdtemp(modelo.data())) return false;
  // mkdtemp replaced the X's in `modelo` in place, so this copy holds the real folder name.
  const std::string dir = modelo;
  // The destructor deletes the scratch folder on every return path, including the early false
  // returns.
  struct Limpar {
    std::string d;
    ~Limpar() { (void)Remover(d); }
  } limpar{dir};
  const std::string auth = caminho::Juntar(projeto, "auth");
  auto entradas = caminho::LerPasta(auth);
  if (!entradas) return false;
  for (const auto& e : *entradas) {
    // Only regular non-test .go files are copied. The agent's own tests are left out, so the
    // hidden test is the only one that runs.
    if (e.tipo != caminho::Tipo::Arquivo || !Termina(e.nome, ".go") || Termina(e.nome, "_test.go")) continue;
    // A regular file only, no link followed: an agent's link could name any file.
    auto dados = caminho::LerRegular(auth, e.nome, 64 << 20);
    // A file that cannot be read as a regular file of at most 64 MiB (64 << 20 bytes) is skipped
    // rather than failing the check.
    if (!dados) continue;
    if (!caminho::EscreverConfinado(dir, e.nome, *dados, 0600)) return false;
  }
  if (!caminho::EscreverConfinado(dir, "go.mod", kModChecagem, 0600)) return false;
  if (!caminho::EscreverConfinado(dir, "check_test.go", kTesteEscondido, 0600)) return false;
  // Passes only when `go test .` runs and exits 0 in the scratch module. A failure to start counts
  // as a failed check.
  auto r = Rodar(ctx, Comando{.programa = "go", .args = {"test", "."}, .pasta = dir});
  return r && r->Ok();
}

// True only when the go command started and exited 0.
bool GoPassa(const Contexto& ctx, const std::string& pasta, std::vector<std::string> args) {
  auto r = Rodar(ctx, Comando{.programa = "go", .args = std::move(args), .pasta = pasta});
  return r && r->Ok();
}

// True as soon as any one of the listed substrings occurs in `s`.
bool ContemAlgum(std::string_view s, std::initializer_list<std::string_view> l) {
  for (auto x : l)
    if (s.find(x) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// T2 and T6 are judged by running Go in the project folder. T1, T3, T4 and T5 are judged from the
// last non-empty assistant message of the bound session in the Hermes database. A false result is
// a wrong or absent answer, while an error (unknown task, no database) leaves the run unjudged by
// the callers.
Resultado<bool> Store::AvaliarAcerto(const Contexto& ctx, const Execucao& e, std::string_view pasta,
                                     std::string_view hermesDB) {
  // Each run is judged in its own folder: another folder's state says nothing of it.
  std::string projeto = !e.Cwd.empty() ? e.Cwd : !pasta.empty() ? std::string(pasta) : std::string(kBancadaPequena);
  projeto = caminho::Limpar(projeto);
  // The task name is trimmed and upper-cased, so " t2 " is judged as T2.
  const std::string tarefa = texto::Maiusculas(texto::AparaEspacos(e.Tarefa));
  if (tarefa == "T2") {
    // The project's own auth tests must pass first, and then the hidden test must pass against the
    // same code.
    if (!GoPassa(ctx, projeto, {"test", "./auth"})) return false;
    return ChecagemEscondida(ctx, projeto);
  }
  if (tarefa == "T6") return GoPassa(ctx, projeto, {"build", "./..."});
  if (tarefa != "T1" && tarefa != "T3" && tarefa != "T4" && tarefa != "T5")
    return Falha(fmt::format("tarefa desconhecida {}", texto::Quote(e.Tarefa)));
  // An unbound run has no answer to read, so it is judged wrong rather than reported as an error.
  if (e.Sessao.empty()) return false;
  const std::string hermes = consumo::BuscarHermesStateDB(hermesDB);
  if (hermes.empty() || !caminho::Existe(hermes)) return Falha("hermes state.db não encontrado");
  auto h = consumo::AbrirHermesStateDB(ctx, hermes);
  if (!h) return Falha(h.error());
  std::optional<std::string> resposta;
  // The highest id among that session's non-empty assistant messages is taken as its final answer.
  auto s = h->Consultar(ctx,
                        "SELECT content FROM messages WHERE session_id = ? AND role = 'assistant' AND content IS NOT "
                        "NULL AND content <> '' ORDER BY id DESC LIMIT 1",
                        {e.Sessao}, [&](sqlite3_stmt* st) -> zelva::Status {
                          // The text is copied with its byte count, so it is not cut short at a
                          // zero byte. A null pointer yields an empty text.
                          const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
                          resposta.emplace(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, 0)));
                          return {};
                        });
  if (!s) return Falha(s.error());
  if (!resposta || resposta->empty()) return false;
  const std::string& r = *resposta;
  // T1 needs all three file names that reach ValidarToken.
  if (tarefa == "T1")
    return r.find("auth/auth.go") != std::string::npos && r.find("handler.go") != std::string::npos &&
           r.find("sessao.go") != std::string::npos;
  if (tarefa == "T3") return r.find("1500") != std::string::npos;
  // T4 and T5 compare in lower case, so "ResumirLog" matches "resumirlog".
  const std::string m = texto::Minusculas(r);
  // T4 needs at least one term from each of the two groups.
  if (tarefa == "T4")
    return ContemAlgum(m, {"devepaginar", "maxlinhasresumo", "resumirlog", "80"}) &&
           ContemAlgum(m, {"main.go", "transform_tool_result", "posttooluse", "cmdcerebrohookclaude"});
  // T5 passes on the test's name or its message, or on "42" together with the test file name.
  return ContemAlgum(m, {"testquebradopropositobancada", "falha intencional"}) ||
         (m.find("42") != std::string::npos && m.find("bancada_quebrado_test.go") != std::string::npos);
}

// Writes the verdict text as given. An id that names no row changes nothing.
zelva::Status Store::AtualizarAcerto(const Contexto& ctx, int64_t id, std::string_view acertou) {
  auto r = db_->Exec(ctx, "UPDATE bancada_execucoes SET acertou = ? WHERE id = ?", {acertou, id});
  if (!r) return Falha(r.error());
  return {};
}

zelva::Status Store::AvaliarAcertosPendentes(const Contexto& ctx, std::string_view pasta, std::string_view hermesDB) {
  // Every bound run without a verdict, wherever it stands in the listing: a run past
  // the listing's first hundred would otherwise see its folder reset before it is judged.
  auto lista = lerExecucoes(ctx, "status <> 'cancelada' AND sessao <> '' AND acertou = ''", 0);
  if (!lista) return Falha(lista.error());
  for (const auto& e : *lista) {
    auto ok = AvaliarAcerto(ctx, e, pasta, hermesDB);
    if (!ok) continue;  // left unjudged: judged again next time
    (void)AtualizarAcerto(ctx, e.ID, *ok ? "sim" : "não");
  }
  return {};
}

// Re-judges bound, non-cancelled runs even if they already have a verdict, optionally only those
// of one task (compared trimmed and upper-cased). Returns how many runs were judged.
Resultado<int> Store::ReavaliarExecucoes(const Contexto& ctx, std::string_view tarefa, std::string_view pasta,
                                         std::string_view hermesDB) {
  auto lista = lerExecucoes(ctx, "status <> 'cancelada' AND sessao <> ''", 0);
  if (!lista) return Falha(lista.error());
  const std::string filtro = texto::Maiusculas(texto::AparaEspacos(tarefa));
  // A folder holds at most the work of its newest bound run, and none after a reset:
  // the folder checks re-judge only that run, and only while the folder has changes.
  std::map<std::string, int64_t> maisNova;
  for (const auto& e : *lista) {
    // A run with an empty Cwd counts as the small bench. Missing keys start at 0, so the largest
    // ID per folder remains. For example, runs 7 and 9 in one folder leave 9.
    int64_t& id = maisNova[caminho::Limpar(e.Cwd.empty() ? std::string(kBancadaPequena) : e.Cwd)];
    id = std::max(id, e.ID);
  }
  std::map<std::string, bool> alterada;
  int n = 0;
  for (const auto& e : *lista) {
    const std::string t = texto::Maiusculas(texto::AparaEspacos(e.Tarefa));
    if (!filtro.empty() && t != filtro) continue;
    // Folder-based checks would judge an older run by a newer run's work, or judge a freshly reset
    // folder, so they are skipped unless this run is the folder's newest and git reports changes.
    if (t == "T2" || t == "T6") {
      const std::string p = caminho::Limpar(e.Cwd.empty() ? std::string(kBancadaPequena) : e.Cwd);
      if (maisNova[p] != e.ID) continue;
      auto it = alterada.find(p);
      if (it == alterada.end()) {
        // `git status` runs once per folder and its result is cached. A git failure counts as no
        // changes.
        SaidaGit g = Git(p, {"status", "--porcelain"});
        it = alterada.emplace(p, !g.falha && !texto::AparaEspacos(g.saida).empty()).first;
      }
      if (!it->second) continue;
    }
    auto ok = AvaliarAcerto(ctx, e, pasta, hermesDB);
    if (!ok) continue;
    (void)AtualizarAcerto(ctx, e.ID, *ok ? "sim" : "não");
    // Counted once the judgment is made, whether or not the write succeeded.
    ++n;
  }
  return n;
}

}  // namespace zelva::cerebro
