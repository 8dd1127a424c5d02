// Validation of a memory against the tree, and the tag finder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "memoria/interno.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"
#include "ruido/ruido.h"

namespace zelva::memoria {

namespace {
constexpr auto kPrazoGrep = std::chrono::seconds(15);
constexpr std::size_t kLimiteErroGit = 64 * 1024;

bool ContemNulo(std::string_view dados) {
  return dados.substr(0, 8000).find('\0') != std::string_view::npos;
}

// git refuses these two situations with status 128; searching the folder as plain files
// still answers where the tag is. "dubious ownership" comes when the repository belongs
// to another user and the root is not its top folder, or is reached through a link
// (safe.directory then names another path than the one git checks).
bool SemRepositorio(const Execucao& e) {
  return e.status == 128 && (e.erro.find("not a git repository") != std::string::npos ||
                             e.erro.find("dubious ownership") != std::string::npos);
}
}  // namespace

const std::string& PastaHomeGrep() {
  static const std::string home = [] {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
  }();
  return home;
}

std::vector<std::string> pathspecs() {
  std::vector<std::string> r{"--", "."};
  r.reserve(2 + ruido::PastasRuido.size() + ruido::SufixosRuido.size());
  for (auto p : ruido::PastasRuido) r.push_back(fmt::format(":(exclude,glob)**/{}/**", p));
  for (auto s : ruido::SufixosRuido) r.push_back(fmt::format(":(exclude,glob)**/*{}", s));
  return r;
}

Resultado<Execucao> rodarGit(const Contexto& ctx, const std::string& home, const std::string& raiz,
                             const std::vector<std::string>& args) {
  Comando c;
  c.programa = "git";
  c.args = {"-C", raiz, "-c", "safe.directory=" + raiz, "-c", "core.quotePath=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  // The user's and the system's git configuration never reach this run: no pager,
  // no prompt, no aliases or hooks, messages in English for the checks above.
  c.ambiente = {"GIT_TERMINAL_PROMPT=0",  "HOME=" + home,           "XDG_CONFIG_HOME=" + home,
                "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "LC_ALL=C"};
  c.limiteErro = kLimiteErroGit;
  return Rodar(ctx, c);
}

Resultado<std::vector<std::string>> grepEmGo(const Contexto& ctx, const std::string& raiz,
                                             const std::string& tag) {
  std::vector<std::string> achado;
  // A root reached through a symbolic link is walked where it leads, as git (run in
  // that folder) searches it; the walk itself never follows a link below the root.
  // Paths stay relative to it.
  std::string real = caminho::ResolverRaiz(raiz).value_or(raiz);
  auto s = caminho::Caminhar(real, [&](const std::string& p, caminho::Tipo tipo,
                                       const Erro* erro) -> Resultado<caminho::Passo> {
    if (auto e = ctx.Err()) return Falha(*e);
    bool ehRaiz = p == real;
    if (erro != nullptr) {
      return tipo == caminho::Tipo::Pasta && !ehRaiz ? caminho::Passo::PularPasta
                                                     : caminho::Passo::Continuar;
    }
    if (tipo == caminho::Tipo::Pasta) {
      if (!ehRaiz && ruido::Excluido(caminho::Base(p), true)) return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    if (tipo != caminho::Tipo::Arquivo || ruido::Excluido(caminho::Base(p), false)) {
      return caminho::Passo::Continuar;
    }
    auto info = caminho::Lstat(p);
    if (!info || info->tipo != caminho::Tipo::Arquivo || info->tamanho > kLimiteLeitura) {
      return caminho::Passo::Continuar;
    }
    auto rel = caminho::Rel(real, p);
    if (!rel) return caminho::Passo::Continuar;
    // The shared reader: a file swapped for a pipe or a link since the walk saw it is
    // refused at once.
    auto dados = caminho::LerRegular(real, *rel, kLimiteLeitura);
    if (!dados || ContemNulo(*dados)) return caminho::Passo::Continuar;
    if (dados->find(tag) == std::string::npos) return caminho::Passo::Continuar;
    achado.push_back(std::move(*rel));
    return caminho::Passo::Parar;
  });
  if (!s) return Falha(s.error());
  return achado;
}

Grep GitGrepEm(std::string home) {
  return [home = std::move(home)](const Contexto& ctx, const std::string& raiz,
                                  const std::string& tag) -> Resultado<std::vector<std::string>> {
    if (!ProcurarPrograma("git")) return grepEmGo(ctx, raiz, tag);
    std::vector<std::string> args{"grep", "-l", "-z", "-I", "-F", "--untracked", "--exclude-standard",
                                  "-e", tag};
    auto exclusoes = pathspecs();
    args.insert(args.end(), exclusoes.begin(), exclusoes.end());
    auto r = rodarGit(ctx, home, raiz, args);
    if (r && SemRepositorio(*r)) {
      std::vector<std::string> sem{"grep", "--no-index", "-l", "-z", "-I", "-F", "--exclude-standard",
                                   "-e", tag};
      sem.insert(sem.end(), exclusoes.begin(), exclusoes.end());
      r = rodarGit(ctx, home, raiz, sem);
    }
    if (!r) return Falha(r.error());
    if (r->status == 1) return std::vector<std::string>{};
    if (r->status != 0) {
      return Falha(fmt::format("git grep saiu com {}: {}", r->status, texto::AparaEspacos(r->erro)));
    }
    std::vector<std::string> nomes;
    std::string_view saida = r->saida;
    std::size_t ini = 0;
    while (ini < saida.size()) {
      std::size_t fim = saida.find('\0', ini);
      if (fim == std::string_view::npos) fim = saida.size();
      std::string_view nome = saida.substr(ini, fim - ini);
      ini = fim + 1;
      if (nome.empty()) continue;
      auto info = caminho::Stat(caminho::Juntar(raiz, nome));
      if (!info || info->tamanho > kLimiteLeitura) continue;
      nomes.emplace_back(nome);
    }
    return nomes;
  };
}

// ---- validation ----

Resultado<std::string> Pedra::lerNaRaiz(std::string_view rel) const {
  auto limpo = caminhoRelativo(rel);
  if (!limpo) return Falha(limpo.error());
  auto fd = caminho::AbrirConfinado(raiz_, *limpo);
  if (!fd) return Falha(fd.error());
  // Opened non-blocking; only a regular file is read (a FIFO or a device in the
  // memory's file would answer nothing or without end).
  struct stat st {};
  if (::fstat(fd->fd(), &st) != 0) return Falha(caminho::ErroDoSistema("stat", caminho::Juntar(raiz_, *limpo), errno));
  if (!S_ISREG(st.st_mode)) {
    return Falha(Erro(caminho::Juntar(raiz_, *limpo) + ": não é um arquivo regular", caminho::kNaoRegular));
  }
  std::string dados;
  char buf[65536];
  while (static_cast<int64_t>(dados.size()) < kLimiteLeitura) {
    std::size_t quer = std::min<std::size_t>(sizeof buf, kLimiteLeitura - dados.size());
    ssize_t n = ::read(fd->fd(), buf, quer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Falha(caminho::ErroDoSistema("read", caminho::Juntar(raiz_, *limpo), errno));
    if (n == 0) break;
    dados.append(buf, static_cast<std::size_t>(n));
  }
  return dados;
}

void Pedra::reconfirmar(const Contexto& ctx, const std::string& hash, const std::string& arquivo) {
  int64_t agora = AgoraUnix();
  (void)db_->Exec(ctx,
                  "UPDATE memories SET reconfirmacoes = reconfirmacoes + 1, ultima_validacao = ? "
                  "WHERE hash = ?",
                  {agora, hash});
  std::optional<int64_t> ultima;
  auto s = db_->Consultar(ctx,
                          "SELECT ts FROM memories_historia WHERE hash = ? AND evento = 'reconfirmada' "
                          "ORDER BY ts DESC, id DESC LIMIT 1",
                          {hash}, [&](const db::Stmt& l) { ultima = l.Int64(0); });
  // One "reconfirmada" a day at most, so the history does not grow with every search.
  if (s && ultima && agora - *ultima <= 86400) return;
  Registrar(ctx, hash, "reconfirmada", arquivo, agora);
}

Validacao Pedra::ValidarMemoriaLazy(const std::string& hash, const std::string& filePath) {
  auto ctx = Contexto::Fundo();
  if (!RE2::FullMatch(hash, PadraoHash())) {
    return {false, Erro(fmt::format("hash inválido {}: deve casar {}", texto::Quote(hash),
                                    "^[0-9a-f]{8}$"))};
  }
  std::string tag = Tag(hash);
  auto dados = lerNaRaiz(filePath);
  if (dados && dados->find(tag) != std::string::npos) {
    reconfirmar(ctx, hash, filePath);
    return {true, std::nullopt};
  }
  if (!dados && !dados.error().EhNaoExiste()) return {true, dados.error()};

  auto [ctxGrep, cancelar] = Contexto::Fundo().ComTempo(kPrazoGrep);
  auto achados = grep_(ctxGrep, raiz_, tag);
  cancelar();
  if (!achados) return {true, Erro::Embrulhar(fmt::format("re-bind de {}", hash), achados.error())};

  for (const auto& a : *achados) {
    auto novo = caminhoRelativo(a);
    if (!novo) continue;
    if (*novo == filePath) {
      reconfirmar(ctx, hash, filePath);
      return {true, std::nullopt};
    }
    auto up = db_->Exec(ctx, "UPDATE memories SET file_path = ? WHERE hash = ?", {*novo, hash});
    if (!up) return {true, up.error()};
    Registrar(ctx, hash, "rebind", *novo, AgoraUnix());
    reconfirmar(ctx, hash, *novo);
    return {true, std::nullopt};
  }

  auto up = db_->Exec(ctx,
                      "UPDATE memories SET status = 'orphaned', orphaned_at = COALESCE(orphaned_at, ?) "
                      "WHERE hash = ? AND status <> 'orphaned'",
                      {AgoraUnix(), hash});
  if (!up) return {false, up.error()};
  if (up->linhas == 1) Registrar(ctx, hash, "orfa", filePath, AgoraUnix());
  return {false, std::nullopt};
}

}  // namespace zelva::memoria
