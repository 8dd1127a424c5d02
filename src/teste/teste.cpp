/*
 * Implements the helpers declared in teste.h. Scratch folders come from mkdtemp and are removed
 * recursively after owner rights are restored on every folder inside. RodarPrograma forks, points
 * the child's standard streams at files in a scratch folder of its own, and reads them back after
 * waitpid. Git goes through Rodar with its configuration cut off by -c options and the
 * environment. EmParalelo waits with EsperarAte and aborts on a hang. SonoSqlite registers a
 * process-wide copy of SQLite's default VFS whose xSleep adds to a counter before sleeping.
 */
#include "teste/teste.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>

#include "plataforma/contexto.h"

namespace zelva::teste {

namespace fs = std::filesystem;

// mkdtemp replaces XXXXXX in place in modelo's buffer. On failure a test failure is recorded, but
// the object still keeps the template path.
PastaTemp::PastaTemp(std::string_view prefixo) {
  std::string modelo = (fs::temp_directory_path() / (std::string(prefixo) + "-XXXXXX")).string();
  if (::mkdtemp(modelo.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << modelo;
  }
  caminho_ = modelo;
}

PastaTemp::~PastaTemp() {
  // A test may have taken its own rights away from a folder inside: given back first.
  std::error_code ec;
  // Owner rights are added to the root first, so the iterator can enter it. perm_options::add
  // keeps the other bits.
  fs::permissions(caminho_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(caminho_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symlinks are skipped, because fs::permissions follows them and would change a target outside
    // the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // Errors from the permission pass are dropped, so remove_all is still attempted.
  ec.clear();
  fs::remove_all(caminho_, ec);
}

void Escrever(const std::string& caminho, std::string_view dados, bool acrescentar) {
  std::error_code ec;
  fs::create_directories(fs::path(caminho).parent_path(), ec);
  std::ofstream f(caminho, std::ios::binary | (acrescentar ? std::ios::app : std::ios::trunc));
  f << dados;
  EXPECT_TRUE(f.good()) << "escrever " << caminho;
}

std::string LerTudo(const std::string& caminho) {
  // A file that cannot be opened leaves ss empty, so the result is "".
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Saida RodarPrograma(const std::string& programa, const std::vector<std::string>& args, const std::string& pasta,
                    const std::string& entrada, const std::vector<std::pair<std::string, std::string>>& ambiente) {
  PastaTemp tmp("zelva-exec");
  std::string fo = tmp / "out", fe = tmp / "err", fi = tmp / "in";
  std::ofstream(fi, std::ios::binary) << entrada;
  // execv needs mutable char* ending in nullptr, so the program and arguments are copied into
  // strings that live in this frame.
  std::vector<std::string> copia = args;
  std::string prog = programa;
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (auto& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // An empty value unsets the variable instead of setting it to "".
    for (const auto& [k, v] : ambiente) v.empty() ? ::unsetenv(k.c_str()) : ::setenv(k.c_str(), v.c_str(), 1);
    int o = ::open(fo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(fe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = ::open(fi.c_str(), O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // The child exits with 126 when chdir fails and 127 when execv returns, and the parent reports
    // these as status.
    if (!pasta.empty() && ::chdir(pasta.c_str()) != 0) ::_exit(126);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  Saida s;
  int st = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // The outputs are read only after the child has ended. tmp and its files go when this function
  // returns.
  s.out = LerTudo(fo);
  s.err = LerTudo(fe);
  return s;
}

Execucao Git(const std::string& pasta, std::vector<std::string> args) {
  Comando c;
  c.programa = "git";
  // The -c options give a fixed identity, so commits work with no user configuration, and make
  // main the first branch.
  c.args = {"-C", pasta, "-c", "user.name=teste", "-c", "user.email=teste@exemplo", "-c",
            "init.defaultBranch=main", "-c", "safe.directory=*"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  // These variables keep git from reading system and global config files, and LC_ALL=C keeps its
  // messages untranslated.
  c.ambiente = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "HOME=/tmp", "LC_ALL=C"};
  auto r = Rodar(Contexto::Fundo(), c);
  EXPECT_TRUE(r.has_value());
  // A run that could not start yields an empty Execucao after the failure is recorded.
  if (!r) return {};
  EXPECT_EQ(r->status, 0) << "git " << (args.empty() ? "" : args[0]) << ": " << r->erro;
  return *r;
}

void Repositorio(const std::string& pasta) { Git(pasta, {"init", "-q", "."}); }

void Commitar(const std::string& pasta) {
  Git(pasta, {"add", "-A"});
  Git(pasta, {"commit", "-q", "-m", "x", "--allow-empty"});
}

// The old value and whether it existed are both kept, so the destructor can tell a variable that
// was empty from one that was unset.
VariavelTrocada::VariavelTrocada(std::string nome, const std::string& valor) : nome_(std::move(nome)) {
  if (const char* v = ::getenv(nome_.c_str())) {
    antigo_ = v;
    tinha_ = true;
  }
  ::setenv(nome_.c_str(), valor.c_str(), 1);
}

VariavelTrocada::~VariavelTrocada() {
  if (tinha_) {
    ::setenv(nome_.c_str(), antigo_.c_str(), 1);
  } else {
    ::unsetenv(nome_.c_str());
  }
}

// For example, with n = 1000 and fator = 2, best times of 10 ms at 1000 and 21 ms at 2000 give
// 2.1.
double CrescimentoDoTempo(const std::function<void(int)>& f, int n, int fator, int vezes) {
  auto medir = [&](int tamanho) {
    const auto t0 = std::chrono::steady_clock::now();
    f(tamanho);
    return std::chrono::steady_clock::now() - t0;
  };
  // The two sizes alternate, so a change of the machine's load during the measure falls
  // on both alike instead of on the larger size only.
  auto menorP = std::chrono::steady_clock::duration::max();
  auto menorG = menorP;
  for (int i = 0; i < vezes; ++i) {
    menorP = std::min(menorP, medir(n));
    menorG = std::min(menorG, medir(n * fator));
  }
  // A clock tick at least, so a size too quick to measure cannot divide by zero.
  auto tique = [](std::chrono::steady_clock::duration d) {
    // A zero duration counts as one tick.
    return static_cast<double>(std::max<std::chrono::steady_clock::rep>(d.count(), 1));
  };
  return tique(menorG) / tique(menorP);
}

bool EsperarAte(const std::function<bool()>& condicao, std::chrono::milliseconds prazo) {
  const auto fim = std::chrono::steady_clock::now() + prazo;
  while (!condicao()) {
    // The condition is checked once more at the deadline, so one that became true during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= fim) return condicao();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void EmParalelo(std::string_view oque, int fios, const std::function<void(int)>& f,
                std::chrono::milliseconds prazo) {
  // Shared with the threads, which may outlive this call when they hang.
  auto feitos = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> ts;
  for (int i = 0; i < fios; ++i) {
    // f is copied into each thread and feitos is shared by pointer, so a hung thread never touches
    // this frame once it returns.
    ts.emplace_back([f, i, feitos] {
      f(i);
      ++*feitos;
    });
  }
  if (!EsperarAte([&] { return feitos->load() == fios; }, prazo)) {
    std::fprintf(stderr, "%.*s: %d of %d threads still running after %lld ms: they wait for each other\n",
                 static_cast<int>(oque.size()), oque.data(), fios - feitos->load(), fios,
                 static_cast<long long>(prazo.count()));
    std::fflush(stderr);
    std::abort();
  }
  // Joined only after every thread has finished, so no join can block.
  for (auto& t : ts) t.join();
}

// A copy of the default VFS's record under another name, with xSleep counting: the
// other methods read only what the copy keeps (pAppData, sizes), so they serve it as
// they serve the original. It is never freed: a connection that a pool opened under it
// and keeps after the test still reaches it when it closes.
struct SonoSqlite::Vfs {
  sqlite3_vfs copia{};  // first: SQLite hands its address back to Dormir
  sqlite3_vfs* original = nullptr;
  std::atomic<long long> total{0};
  static int Dormir(sqlite3_vfs* v, int micros) {
    // The cast is valid because copia is the first member and Vfs is standard layout, which the
    // static_assert below enforces.
    auto* eu = reinterpret_cast<Vfs*>(v);
    eu->total += micros;
    return eu->original->xSleep(eu->original, micros);
  }
  static Vfs* Unico() {
    static_assert(std::is_standard_layout_v<Vfs>);
    // The static local runs once per process. sqlite3_initialize must succeed before
    // sqlite3_vfs_find can return the default VFS.
    static Vfs* v = [] {
      auto* n = new Vfs;
      EXPECT_EQ(sqlite3_initialize(), SQLITE_OK);
      n->original = sqlite3_vfs_find(nullptr);
      if (n->original != nullptr) {
        // The whole record is copied, then only the name and xSleep are replaced, so the copy
        // registers under a name of its own.
        n->copia = *n->original;
        n->copia.zName = "zelva-sono";
        n->copia.xSleep = &Dormir;
      }
      return n;
    }();
    return v;
  }
};

SonoSqlite::SonoSqlite() : vfs_(Vfs::Unico()) {
  // The counter is shared by every SonoSqlite, so each new one starts it from zero.
  vfs_->total = 0;
  if (vfs_->original == nullptr) {
    ADD_FAILURE() << "SQLite sem VFS padrão";
    return;
  }
  // A second argument of 1 makes the copy the default VFS for connections opened afterwards.
  EXPECT_EQ(sqlite3_vfs_register(&vfs_->copia, 1), SQLITE_OK);
}

SonoSqlite::~SonoSqlite() {
  if (vfs_->original != nullptr) sqlite3_vfs_unregister(&vfs_->copia);
}

std::chrono::microseconds SonoSqlite::Total() const { return std::chrono::microseconds(vfs_->total.load()); }
void SonoSqlite::Zerar() { vfs_->total = 0; }

bool AtualizarGolden() {
  const char* v = ::getenv("ZELVA_ATUALIZAR_GOLDEN");
  // Unset, empty or "0" means off.
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

void CompararGolden(const std::string& arquivo, const std::string& obtido) {
  if (AtualizarGolden()) {
    Escrever(arquivo, obtido);
    return;
  }
  std::error_code ec;
  // An ASSERT, so a missing file stops the test before the comparison runs.
  ASSERT_TRUE(fs::exists(arquivo, ec)) << "falta " << arquivo << " (rode com ZELVA_ATUALIZAR_GOLDEN=1)";
  EXPECT_EQ(obtido, LerTudo(arquivo)) << "golden " << arquivo;
}

}  // namespace zelva::teste
