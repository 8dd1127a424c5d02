/*
 * Runs an external program and gathers what it prints. Rodar resolves the program with
 * ProcurarPrograma, checks the working folder, makes close-on-exec pipes and starts the child with
 * posix_spawn in its own process group, with a clean signal mask and an environment from
 * MesclarAmbiente. A poll loop then drains stdout and stderr into the Execucao, feeds the optional
 * input, and kills the whole group once the context is done. Last, the child is reaped and its
 * exit code or signal recorded.
 */
#include "plataforma/processo.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

extern char** environ;

namespace zelva {
namespace {

// Quote and backslash get a backslash, and control bytes become \xNN (a tab gives \x09); bytes
// from 0x80 up pass unchanged.
std::string Citar(std::string_view s) {
  // Enough of Go's %q for program names and paths in our messages.
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      r += fmt::format("\\x{:02x}", c);
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

// The name is the text before the first '=': "A=b=c" gives "A", and an entry with no '=' is all
// name.
std::string_view NomeDe(std::string_view entrada) {
  auto p = entrada.find('=');
  return p == std::string_view::npos ? entrada : entrada.substr(0, p);
}

// True for a regular file, after following links, with any execute bit set; whether this process
// may actually run it is not checked.
bool Executavel(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0;
}

// A pipe end we own, closed exactly once.
struct Fd {
  // -1 means closed; Fechar resets it, so the destructor never closes a descriptor twice.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Fechar(); }
  void Fechar() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool NovoPipe(Fd& leitura, Fd& escrita) {
  int p[2];
  // O_CLOEXEC keeps these ends out of children; the child gets only the ones dup2'd onto 0, 1 and
  // 2, since dup2 clears the flag on the copy.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  leitura.fd = p[0];
  escrita.fd = p[1];
  return true;
}

// Without O_NONBLOCK a read or write with nothing to do would stall the poll loop and its context
// checks.
void NaoBloquear(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; closes the end at EOF or on a hard error.
void Drenar(Fd& f, std::string& destino, std::size_t limite, bool& cortada) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t cabe = n;
      // A limit of 0 means no cap; past the cap, bytes are still read and dropped so the child
      // never blocks on a full pipe. With limit 10, 8 held and 5 read, 2 are kept and cortada is
      // set.
      if (limite > 0) {
        std::size_t resta = destino.size() < limite ? limite - destino.size() : 0;
        if (cabe > resta) {
          cabe = resta;
          cortada = true;
        }
      }
      destino.append(buf, cabe);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more for now: the end stays open for the next poll.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    f.Fechar();  // EOF or error
    return;
  }
}

// Blocks SIGPIPE in this thread while we feed a child's input, so a child that stops
// reading makes write() fail with EPIPE instead of killing the service; restores the
// mask and swallows a SIGPIPE that we caused.
class SemSigpipe {
 public:
  SemSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pendentes;
    sigpending(&pendentes);
    // Noted before blocking, so the destructor never swallows a SIGPIPE it did not cause.
    jaPendente_ = sigismember(&pendentes, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &antiga_);
  }
  ~SemSigpipe() {
    // Only when SIGPIPE was neither pending before nor blocked in the old mask; the zero timeout
    // consumes the pending signal without waiting, before the mask is restored.
    if (!jaPendente_ && sigismember(&antiga_, SIGPIPE) != 1) {
      sigset_t pendentes;
      sigpending(&pendentes);
      if (sigismember(&pendentes, SIGPIPE) == 1) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &antiga_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t antiga_{};
  bool jaPendente_ = false;
};

}  // namespace

std::vector<std::string> AmbienteAtual() {
  std::vector<std::string> r;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) r.emplace_back(*e);
  return r;
}

// Every base entry named in extra is dropped, then extra is appended keeping only the last entry
// of each name: base {A=1,B=2} with extra {A=3,C=4,A=5} gives {B=2,C=4,A=5}.
std::vector<std::string> MesclarAmbiente(std::vector<std::string> base,
                                         const std::vector<std::string>& extra) {
  std::unordered_set<std::string_view> nomes;
  for (const auto& e : extra) nomes.insert(NomeDe(e));
  std::erase_if(base, [&](const std::string& e) { return nomes.contains(NomeDe(e)); });
  for (std::size_t i = 0; i < extra.size(); ++i) {
    bool depois = false;  // a later entry of the same name wins
    for (std::size_t j = i + 1; j < extra.size() && !depois; ++j) {
      depois = NomeDe(extra[j]) == NomeDe(extra[i]);
    }
    if (!depois) base.push_back(extra[i]);
  }
  return base;
}

Resultado<std::string> ProcurarPrograma(std::string_view nome,
                                        std::optional<std::string_view> path) {
  std::string n(nome);
  auto ausente = [&] {
    return Falha(fmt::format("exec: {}: executable file not found in $PATH", Citar(nome)),
                 kProgramaAusente);
  };
  if (n.empty()) return ausente();
  // A name with a slash is never searched in PATH.
  if (n.find('/') != std::string::npos) {
    if (Executavel(n)) return n;
    return Falha(fmt::format("exec: {}: no such executable file", Citar(nome)),
                 kProgramaAusente);
  }
  // With neither path nor PATH the list is empty, and the single empty element searches ".".
  std::string_view lista;
  if (path) {
    lista = *path;
  } else if (const char* p = std::getenv("PATH")) {
    lista = p;
  }
  std::size_t ini = 0;
  // <= lets a trailing ':' yield a final empty element: "/bin:" tries /bin/n and then ./n.
  while (ini <= lista.size()) {
    std::size_t fim = lista.find(':', ini);
    if (fim == std::string_view::npos) fim = lista.size();
    std::string pasta(lista.substr(ini, fim - ini));
    if (pasta.empty()) pasta = ".";
    std::string c = pasta + "/" + n;
    if (Executavel(c)) {
      // Made absolute because the child may start in cmd.pasta; if getcwd fails it stays relative.
      if (c[0] != '/') {
        // A relative PATH entry is relative to our folder, not the child's.
        char buf[4096];
        if (::getcwd(buf, sizeof buf) != nullptr) c = std::string(buf) + "/" + c;
      }
      return c;
    }
    ini = fim + 1;
  }
  return ausente();
}

Resultado<Execucao> Rodar(const Contexto& ctx, const Comando& cmd) {
  if (auto e = ctx.Err()) return Falha(*e);
  auto caminho = ProcurarPrograma(cmd.programa);
  if (!caminho) return Falha(caminho.error());
  if (!cmd.pasta.empty()) {
    struct stat st {};
    if (::stat(cmd.pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // errno is 0 when stat succeeded on a non-folder, so ENOTDIR is reported; only ENOENT maps
      // to kNaoExiste.
      int err = errno ? errno : ENOTDIR;
      return Falha(fmt::format("chdir {}: {}", cmd.pasta, std::strerror(err)),
                   err == ENOENT ? kNaoExiste : TipoErro::Nenhum);
    }
  }

  Fd outL, outE, errL, errE, inL, inE;
  // stderr gets its own pipe only when outputs are not joined, and stdin a pipe only with input;
  // on early return the Fd destructors close whatever was opened.
  if (!NovoPipe(outL, outE) || (!cmd.saidasJuntas && !NovoPipe(errL, errE)) ||
      (cmd.entrada && !NovoPipe(inL, inE))) {
    return Falha(fmt::format("pipe: {}", std::strerror(errno)));
  }

  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  if (cmd.entrada) {
    posix_spawn_file_actions_adddup2(&acoes, inL.fd, 0);
  } else {
    // Without input the child reads /dev/null rather than the service's stdin.
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&acoes, outE.fd, 1);
  posix_spawn_file_actions_adddup2(&acoes, cmd.saidasJuntas ? outE.fd : errE.fd, 2);
  if (!cmd.pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, cmd.pasta.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so the deadline can kill the child with everything it started;
  // a clean signal mask and default dispositions whatever the service ignores.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t vazio, padrao;
  sigemptyset(&vazio);
  sigemptyset(&padrao);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&padrao, s);
  posix_spawnattr_setsigmask(&attr, &vazio);
  posix_spawnattr_setsigdefault(&attr, &padrao);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  // When not inheriting, the child sees only cmd.ambiente.
  std::vector<std::string> amb =
      cmd.herdarAmbiente ? MesclarAmbiente(AmbienteAtual(), cmd.ambiente) : cmd.ambiente;
  std::vector<char*> envp;
  envp.reserve(amb.size() + 1);
  for (auto& e : amb) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvS;
  argvS.reserve(cmd.args.size() + 1);
  argvS.push_back(cmd.programa);
  for (const auto& a : cmd.args) argvS.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::optional<SemSigpipe> semSigpipe;
  // SIGPIPE stays blocked in this thread from before the spawn until return; the child still gets
  // the empty mask set above.
  if (cmd.entrada) semSigpipe.emplace();

  pid_t pid = -1;
  int rc = posix_spawn(&pid, caminho->c_str(), &acoes, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return Falha(fmt::format("fork/exec {}: {}", *caminho, std::strerror(rc)),
                 rc == ENOENT ? kProgramaAusente : TipoErro::Nenhum);
  }
  // The parent closes the child's ends, or EOF would never arrive on outL and errL; errE may
  // already be -1, which Fechar ignores.
  outE.Fechar();
  errE.Fechar();
  inL.Fechar();

  Execucao r;
  NaoBloquear(outL.fd);
  if (errL.fd >= 0) NaoBloquear(errL.fd);
  std::size_t escrito = 0;
  if (cmd.entrada) {
    NaoBloquear(inE.fd);
    // Empty input is closed at once, so the child sees EOF immediately.
    if (cmd.entrada->empty()) inE.Fechar();
  }

  auto matar = [&] {
    ::kill(-pid, SIGKILL);
    r.interrompido = true;
  };

  // Runs until every end is closed: outputs at EOF or error in Drenar, input when fully written or
  // refused.
  while (outL.fd >= 0 || errL.fd >= 0 || inE.fd >= 0) {
    if (ctx.Feito()) {
      matar();
      break;
    }
    int espera = 50;  // ms; short so a cancellation without a deadline is seen quickly
    if (auto prazo = ctx.Prazo()) {
      auto falta = std::chrono::ceil<std::chrono::milliseconds>(*prazo - Contexto::Relogio::now());
      // The wait never exceeds the deadline: 12.3 ms left gives 13, time already past gives 0.
      espera = static_cast<int>(std::clamp<long long>(falta.count(), 0, espera));
    }
    pollfd fds[3];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (outL.fd >= 0) { iOut = n; fds[n++] = {outL.fd, POLLIN, 0}; }
    if (errL.fd >= 0) { iErr = n; fds[n++] = {errL.fd, POLLIN, 0}; }
    if (inE.fd >= 0) { iIn = n; fds[n++] = {inE.fd, POLLOUT, 0}; }
    int k = ::poll(fds, n, espera);
    if (k < 0) {
      if (errno == EINTR) continue;
      matar();
      break;
    }
    // Any event, POLLHUP included, calls Drenar, which reads what remains and closes at EOF.
    if (iOut >= 0 && fds[iOut].revents) Drenar(outL, r.saida, cmd.limiteSaida, r.saidaCortada);
    if (iErr >= 0 && fds[iErr].revents) Drenar(errL, r.erro, cmd.limiteErro, r.erroCortada);
    if (iIn >= 0 && fds[iIn].revents) {
      if (fds[iIn].revents & (POLLERR | POLLHUP)) {
        inE.Fechar();
      } else {
        const std::string& e = *cmd.entrada;
        // At most 64 KiB per write; a partial write just advances escrito.
        ssize_t w = ::write(inE.fd, e.data() + escrito, std::min<std::size_t>(e.size() - escrito, 65536));
        if (w > 0) {
          escrito += static_cast<std::size_t>(w);
          if (escrito >= e.size()) inE.Fechar();
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          inE.Fechar();  // EPIPE: the child stopped reading
        }
      }
    }
  }

  int st = 0;
  for (;;) {
    // After SIGKILL a blocking wait is used; otherwise it checks without blocking every 5 ms.
    pid_t w = ::waitpid(pid, &st, r.interrompido ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      // Output gathered so far is still returned, with status -1 and no signal.
      r.status = -1;
      return r;
    }
    // Outputs closed but the child lives on (it closed its own ends): wait for it,
    // still within the context.
    if (ctx.Feito()) {
      matar();
      continue;
    }
    ::usleep(5000);
  }
  if (WIFEXITED(st)) {
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    // Death by a signal is reported as status -1 plus the signal number.
    r.status = -1;
    r.sinal = WTERMSIG(st);
  }
  return r;
}

}  // namespace zelva
