#pragma once
// What every test target needs besides the code under test: scratch folders, writing
// and reading files, running a program with both outputs captured, real git isolated
// from the machine's configuration, a variable changed for one test, and golden files.
// A failed git run or golden comparison is a test failure by itself.
//
// Usage:
//
//   teste::PastaTemp tmp("zelva-busca");                 // removed with its contents
//   teste::Escrever(tmp / "pkg/a.go", "package pkg\n");  // parent folders made
//   teste::Repositorio(tmp.str());
//   teste::Commitar(tmp.str());                           // git with no user configuration
//   auto s = teste::RodarPrograma("/bin/sh", {"-c", "ls"}, tmp.str());   // a path, not a PATH name
//   EXPECT_EQ(s.status, 0) << s.err;
//   EXPECT_TRUE(teste::EsperarAte([&] { return pronto.load(); }));   // instead of a sleep
//   teste::EmParalelo("leituras", 8, [&](int i) { ler(i); });         // a deadlock ends the run
//   teste::CompararGolden(pastaGolden + "/saida.txt", obtido);   // ZELVA_ATUALIZAR_GOLDEN=1 writes it
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/processo.h"

namespace zelva::teste {

// A fresh folder under the system's temporary folder ("<prefixo>-XXXXXX"), removed
// with everything in it when the object goes.
class PastaTemp {
 public:
  explicit PastaTemp(std::string_view prefixo = "zelva");
  ~PastaTemp();
  PastaTemp(const PastaTemp&) = delete;
  PastaTemp& operator=(const PastaTemp&) = delete;
  const std::string& str() const { return caminho_; }
  std::string operator/(std::string_view rel) const { return caminho_ + "/" + std::string(rel); }

 private:
  std::string caminho_;
};

// Writes (or appends) the bytes, making the parent folders first.
void Escrever(const std::string& caminho, std::string_view dados, bool acrescentar = false);
// The whole file ("" when it cannot be read).
std::string LerTudo(const std::string& caminho);

struct Saida {
  int status = -1;  // the exit status; -1 when the program ended by a signal
  std::string out;
  std::string err;
};

// Runs the program with the arguments (in `pasta` when given). Both outputs go to
// files, so neither can fill a pipe; `entrada` is its standard input; each pair of
// `ambiente` sets a variable (an empty value removes it).
Saida RodarPrograma(const std::string& programa, const std::vector<std::string>& args, const std::string& pasta = {},
                    const std::string& entrada = {},
                    const std::vector<std::pair<std::string, std::string>>& ambiente = {});

// git in `pasta`, with no system or user configuration, a fixed author and "main" as
// the first branch; a failed run is a test failure.
Execucao Git(const std::string& pasta, std::vector<std::string> args);
// `git init` in pasta.
void Repositorio(const std::string& pasta);
// Everything in pasta committed (an empty commit when nothing changed).
void Commitar(const std::string& pasta);

// An environment variable changed for one test and restored afterwards.
class VariavelTrocada {
 public:
  VariavelTrocada(std::string nome, const std::string& valor);
  ~VariavelTrocada();
  VariavelTrocada(const VariavelTrocada&) = delete;
  VariavelTrocada& operator=(const VariavelTrocada&) = delete;

 private:
  std::string nome_;
  std::string antigo_;
  bool tinha_ = false;
};

// PATH changed for one test.
class PathTrocado : public VariavelTrocada {
 public:
  explicit PathTrocado(const std::string& novo) : VariavelTrocada("PATH", novo) {}
};

// How the time of f grows from size n to size fator·n: the best of `vezes` runs at each
// size (the sizes alternating), larger over smaller. A complexity check compares it with a generous bound (about
// fator for linear work, fator² for quadratic) instead of a time limit, so a loaded or
// sanitized machine, slowing both sizes alike, does not fail it.
double CrescimentoDoTempo(const std::function<void(int)>& f, int n, int fator, int vezes = 5);

// The bound a test puts on something that must end but whose speed is not what it checks
// (a deadline that must fire, a wait that must end): far above any loaded or sanitized
// run, far below a hang.
inline constexpr std::chrono::seconds kPrazoFolgado{60};

// Polls `condicao` every few milliseconds until it holds or `prazo` has passed; returns
// whether it held. A test waits for an event this way instead of sleeping a guessed time.
bool EsperarAte(const std::function<bool()>& condicao, std::chrono::milliseconds prazo = kPrazoFolgado);

// Runs f(0) .. f(fios - 1), each on its own thread, and waits for all of them. Threads
// still running after `prazo` are waiting for each other (a deadlock): their stacks
// cannot be unwound, so the process stops at once, saying so and naming `oque`.
void EmParalelo(std::string_view oque, int fios, const std::function<void(int)>& f,
                std::chrono::milliseconds prazo = kPrazoFolgado);

// While it lives, SQLite connections opened with the default VFS report here the sleeps
// SQLite asks for (the busy handler's waits for a lock, WAL retries), and still sleep
// them. A test sees whether and how long a connection waited for a lock in the time
// SQLite meant to wait, which a loaded machine does not stretch. One at a time.
class SonoSqlite {
 public:
  SonoSqlite();
  ~SonoSqlite();
  SonoSqlite(const SonoSqlite&) = delete;
  SonoSqlite& operator=(const SonoSqlite&) = delete;
  // The sleep asked for since the start or the last Zerar.
  std::chrono::microseconds Total() const;
  void Zerar();

 private:
  struct Vfs;
  Vfs* vfs_;  // one for the process, never freed
};

// True when ZELVA_ATUALIZAR_GOLDEN is set (and not "0"): golden comparisons rewrite their files.
bool AtualizarGolden();
// Compares `obtido` with the golden file (a test failure when they differ or the file is
// missing); with AtualizarGolden() the file is written instead.
void CompararGolden(const std::string& arquivo, const std::string& obtido);

}  // namespace zelva::teste
