#pragma once
// Helpers shared by the board's own files (not part of the front door).
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/processo.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

// The longest line our line readers accept (as a 64 KiB scanner buffer: 65535 bytes
// before the newline).
inline constexpr size_t kMaxLinha = 64 * 1024 - 1;

// Calls f for every line of texto (the "\n" removed, and a "\r" before it). A line
// longer than kMaxLinha is passed over and the reading goes on: stopping there would
// lose everything after it. f returns false to stop.
void PercorrerLinhas(std::string_view texto, const std::function<bool(std::string_view)>& f);

// s for a LIKE pattern with ESCAPE '\': "\", "%" and "_" preceded by "\".
std::string escaparLike(std::string_view s);

// Deadline of one board git run.
inline constexpr std::chrono::seconds kPrazoGit{5};

// Runs `git -C raiz args...` (no -C when raiz is empty) with stdin /dev/null, standard
// error thrown away, GIT_TERMINAL_PROMPT=0 added to our environment, and a deadline of
// kPrazoGit within ctx's own. limiteSaida caps the bytes kept of the output (0: none).
// An error only when git could not be started; a killed run has interrompido set.
Resultado<Execucao> RodarGit(const Contexto& ctx, const std::string& raiz,
                             std::vector<std::string> args, size_t limiteSaida = 0);

// The proof checks of one report: one shared budget (the context's deadline) and each
// distinct word checked once.
class VerificadorProva {
 public:
  VerificadorProva(Contexto ctx, std::string raiz) : ctx_(std::move(ctx)), raiz_(std::move(raiz)) {}
  // kSeloOk or kSeloIncerto.
  std::string Selo(std::string_view prova);
  // The badges of several proofs (the rows of one report), with one walk of the test
  // files at most for all the names git could not confirm.
  std::vector<std::string> Selos(const std::vector<std::string>& provas);
  // How many git runs and walks were made (for tests).
  int Execucoes() const { return execucoes_; }
  int Caminhadas() const { return caminhadas_; }

 private:
  bool ehCommit(const std::string& palavra);
  bool grepTeste(const std::string& palavra);
  void caminharTestes(const std::vector<std::string>& palavras);

  Contexto ctx_;
  std::string raiz_;
  std::map<std::string, bool> commits_;
  std::map<std::string, bool> greps_;
  std::map<std::string, bool> testesNoDisco_;  // words the walk found (true) or read past (false)
  int execucoes_ = 0;
  int caminhadas_ = 0;
};

// Inserts c (every field but ID and Numero as given) under the project's next number,
// picked inside the same write transaction; sets c.Numero. Returns the insert's error.
Resultado<int64_t> InserirNumerado(const Contexto& ctx, db::Tx& tx, Card& c);

// A prompt card's title: the first line of the (scrubbed, trimmed) prompt, trimmed, cut
// to 117 bytes and "..." beyond 120.
std::string TituloPrompt(std::string_view limpo);

// Calls f for every line of a regular file (opened non-blocking, so a FIFO cannot hang
// the reader) up to the size it had when opened; a line longer than `maxLinha` is
// dropped as it streams by and the reading goes on. `ultimos` > 0 reads only the last
// that many bytes, dropping the first (partial) line. False when the file cannot be
// opened or is no regular file.
bool LerLinhasArquivo(const std::string& caminho, int64_t ultimos, size_t maxLinha,
                      const std::function<void(std::string_view)>& f);

// The sixteen columns of a card, in Card's order.
inline constexpr std::string_view kColunasCard =
    "id, projeto, numero, titulo, coluna, origem_relatorio, prova, selo, pendente, etiqueta, "
    "arquivos, texto, sessao, relatorio, criado, movido";
// Reads a row selected with kColunasCard.
Card LerCard(const db::Stmt& l);

// A project clause and its arguments, ready to bind (the strings live here).
struct ClausulaProjeto {
  std::string sql;
  std::vector<std::string> nomes;
  // The arguments: extra values first (in order), then the names; or the names first.
  std::vector<db::Arg> Args(std::initializer_list<db::Arg> antes = {},
                            std::initializer_list<db::Arg> depois = {}) const;
};
ClausulaProjeto Clausula(std::string_view projeto);

// Text with every "Subagentes da execução: " line (and the blank line before it)
// removed: two report texts that differ only there are the same report.
std::string SemLinhaSubagentes(std::string_view texto);

}  // namespace zelva::quadro
