/*
 * Tests report ingestion on the board: registering a report text and its rows stores one report,
 * turns rows into cards, moves the project's earlier cards and completes cards named by a proof.
 * Repeats are detected by text across projects and by title within a project. Every registration
 * runs in one transaction, so a failure stores nothing. Secrets are scrubbed and texts are bounded
 * before rows are parsed. The last two tests check that slow proof checks do not block other
 * reports and that two processes can add cards to one project at the same time.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "quadro/interno.h"
#include "quadro/teste_quadro.h"

namespace zelva::quadro::teste {
namespace {

using V = jsongo::Valor;
using Numeros = std::vector<int64_t>;

// Fixture over the board fixture. It supplies the board, the context, the clock `agora` and the
// SQL helpers that the tests use.
class Ingestao : public Quadro {
 protected:
  // Records a test failure with the error message when registration fails, then returns an empty
  // result, so the expectations that follow see no created or moved cards.
  ResultadoRelatorio Registrar(const std::string& projeto, const std::string& titulo, const std::string& texto,
                               std::vector<LinhaRelatorio> linhas = {}, const std::string& cli = "claude") {
    auto r = quadro->RegistrarRelatorioComTexto(ctx, projeto, titulo, cli, texto, std::move(linhas));
    EXPECT_TRUE(r.has_value()) << r.error().Mensagem();
    return r ? *r : ResultadoRelatorio{};
  }
  int64_t Relatorios() { return Contar("SELECT count(*) FROM quadro_relatorios"); }
};

// One matrix row that is done and tested and has nothing pending. It yields exactly one card,
// which goes to ultimo_relatorio.
const std::string kMatriz =
    "Fiz o trabalho.\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
    "| 1 | Tarefa um | ✔ | ✔ | a.go:1 | Nenhuma |\n";

// Repeats by text hold across projects: 500 s later, in another project and with another title,
// the same text adds neither a report nor a card.
TEST_F(Ingestao, MesmoTextoEmOutroProjetoERepeticao) {
  auto a = Registrar("p", "Um", kMatriz);
  EXPECT_EQ(a.Criados, Numeros{1});
  agora += 500;
  auto b = Registrar("outro", "Dois", kMatriz);
  EXPECT_TRUE(b.Criados.empty() && b.Movidos.empty());
  EXPECT_EQ(Relatorios(), 1);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 1);
}

// The 120 s window is inclusive. At 120 s the second report is a repeat; at 121 s the next one is
// stored.
TEST_F(Ingestao, MesmoTituloNoMesmoProjetoEm120s) {
  Registrar("p", "T", "texto um");
  agora += 120;
  Registrar("p", "T", "texto dois");
  EXPECT_EQ(Relatorios(), 1);
  Registrar("q", "T", "texto três");  // another project
  EXPECT_EQ(Relatorios(), 2);
  agora += 1;  // 121 s after the first
  Registrar("p", "T", "texto quatro");
  EXPECT_EQ(Relatorios(), 3);
  // Without titles both take "Relatório".
  Registrar("p", "", "a");
  agora += 60;
  // Both untitled reports get the default title 60 s apart, so this one is a repeat and the count
  // stays at 4.
  Registrar("p", "", "b");
  EXPECT_EQ(Relatorios(), 4);
  EXPECT_EQ(Texto("SELECT titulo FROM quadro_relatorios ORDER BY id DESC LIMIT 1"), "Relatório");
  // Empty reports are never repeats by their (empty) text.
  agora += 500;
  Registrar("p", "E1", "");
  Registrar("p", "E2", "");
  EXPECT_EQ(Relatorios(), 6);
}

// The "Subagentes da execução:" line is ignored when texts are compared, whatever names it lists.
TEST_F(Ingestao, LinhaDeSubagentesNaoFazRelatorioNovo) {
  Registrar("p", "A", kMatriz);
  agora += 300;
  const std::string comLinha = "Fiz o trabalho.\n\nSubagentes da execução: zelva-leitor, zelva-testador\n\n"
                               "| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
                               "| 1 | Tarefa um | ✔ | ✔ | a.go:1 | Nenhuma |\n";
  Registrar("p", "B", comLinha);
  EXPECT_EQ(Relatorios(), 1);
  // And the other way round: stored with the line, sent again without (or with other names).
  Exec("DELETE FROM quadro_relatorios; DELETE FROM quadro_cards;");
  Registrar("p", "C", kMatriz + "\nSubagentes da execução: zelva-leitor\n");
  agora += 300;
  Registrar("p", "D", kMatriz);
  Registrar("p", "E", kMatriz + "\nSubagentes da execução: outro\n");
  EXPECT_EQ(Relatorios(), 1);
  // A text that differs elsewhere is a new report.
  Registrar("p", "F", kMatriz + "\nSubagentes da execução: zelva-leitor\nmais uma linha\n");
  EXPECT_EQ(Relatorios(), 2);
}

// Card 1's proof names commit abc1234def5678. Card 5, in feito, carries the same short hash but
// must not be matched.
TEST_F(Ingestao, ConcluiCardPeloHashCurtoEMudaOTurno) {
  Card("p", 1, "ultimo_relatorio", "git commit", "commit abc1234def5678");
  Card("p", 2, "ultimo_relatorio", "r0");
  Card("p", 3, "execucao", "prompt");
  Card("p", 4, "pendencias");
  Card("p", 5, "feito", "prompt", "ABC1234");  // prompt cards are never referred
  Card("outro", 9, "execucao");
  // The first row's proof matches card 1's commit by a trimmed, case-insensitive prefix. The
  // second row has no card reference and creates card 6.
  auto r = Registrar("p", "Rel", "",
                     {Linha("Corrigir o bug", V(true), " ABC1234 ", "", 0), Linha("Nova", V("sim"), "sem prova")});
  // The turn change moves the project's earlier ultimo_relatorio and execucao cards to feito. Card
  // 1 is reused in place, so it is listed as created and is not moved.
  EXPECT_EQ(r.Movidos, (Numeros{2, 3}));
  EXPECT_EQ(r.Criados, (Numeros{1, 6}));
  EXPECT_EQ(Coluna("p", 1), "ultimo_relatorio");
  EXPECT_EQ(Campo("titulo", "p", 1), "Corrigir o bug");
  EXPECT_EQ(Campo("prova", "p", 1), "ABC1234");
  EXPECT_EQ(Campo("origem_relatorio", "p", 1), "Rel");
  EXPECT_EQ(Campo("selo", "p", 1), "prova ?");  // the repository does not exist
  EXPECT_EQ(Coluna("p", 2), "feito");
  EXPECT_EQ(Coluna("p", 3), "feito");
  EXPECT_EQ(Coluna("p", 4), "pendencias");
  EXPECT_EQ(Coluna("outro", 9), "execucao");
  EXPECT_EQ(Coluna("p", 6), "ultimo_relatorio");
  EXPECT_EQ(Campo("prova", "p", 6), "sem prova");
  // The moved card's timestamp is the fixture clock at registration.
  EXPECT_EQ(Campo("movido", "p", 2), std::to_string(agora));
}

// Shows every kind of card that the matrix rows and the limitation bullets can produce.
TEST_F(Ingestao, TiposDeCard) {
  const std::string texto =
      "Relatório do turno\n\n**Limitações:**\n- não roda no Windows\n- nenhuma\n- " + std::string(130, 'x') + "\n\n"
      "| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
      "| 1 | Feita e pendente | ✔ | ✔ | x.go | Sugestão: renomear |\n"
      "| 2 | Só pendente | ✘ | ✘ | | revisar docs |\n"
      "| 3 | Outra igual | ✘ | ✘ | | revisar docs |\n"
      "| 4 | Nada pendente | ✔ | ✔ | | Nenhum. |\n"
      "| 5 |  | ✘ | ✘ | | Sugestao: pendência sem tarefa |\n";
  // An existing limitation with the same text, so that bullet creates no card. The bullet
  // "nenhuma" creates none either.
  Card("p", 1, "pendencias", "", "", "", 0, "", "limitação", "não roda no Windows");
  auto r = Registrar("p", "Turno", texto);
  // Rows produce cards 2–7 in row order and the long bullet produces card 8 last. Row 1 yields two
  // cards: a done card and a "sugestão" pending card.
  EXPECT_EQ(r.Criados, (Numeros{2, 3, 4, 5, 6, 7, 8}));
  struct Esperado {
    int64_t numero;
    std::string coluna, titulo, pendente, etiqueta, selo;
  } esperados[] = {
      {2, "ultimo_relatorio", "Feita e pendente", "", "", "prova ?"},
      {3, "pendencias", "Feita e pendente", "Sugestão: renomear", "sugestão", ""},
      {4, "pendencias", "Só pendente", "revisar docs", "", ""},
      {5, "pendencias", "Outra igual", "revisar docs", "", ""},
      {6, "ultimo_relatorio", "Nada pendente", "", "", "prova ?"},
      {7, "pendencias", "Sugestao: pendência sem tarefa", "Sugestao: pendência sem tarefa", "sugestão", ""},
      {8, "pendencias", std::string(117, 'x') + "...", std::string(130, 'x'), "limitação", ""},
  };
  for (const auto& e : esperados) {
    EXPECT_EQ(Coluna("p", e.numero), e.coluna) << e.numero;
    EXPECT_EQ(Campo("titulo", "p", e.numero), e.titulo) << e.numero;
    EXPECT_EQ(Campo("pendente", "p", e.numero), e.pendente) << e.numero;
    EXPECT_EQ(Campo("etiqueta", "p", e.numero), e.etiqueta) << e.numero;
    EXPECT_EQ(Campo("selo", "p", e.numero), e.selo) << e.numero;
    EXPECT_EQ(Campo("origem_relatorio", "p", e.numero), "Turno") << e.numero;
    EXPECT_EQ(Campo("texto", "p", e.numero), Texto("SELECT texto FROM quadro_relatorios")) << e.numero;
  }
  // Of 5 rows, rows 1 and 4 count as done and rows 1, 2, 3 and 5 as pending. "Nenhum." counts as
  // nothing pending.
  EXPECT_EQ(Texto("SELECT linhas_total || ',' || linhas_feito || ',' || linhas_pendente || ',' || cli FROM "
                  "quadro_relatorios"),
            "5,2,4,claude");
}

// When rows come with free text, the stored text has the row entries first, then the free text,
// then a matrix built from the rows.
TEST_F(Ingestao, FormatoGuardado) {
  std::vector<LinhaRelatorio> linhas = {Linha("Sem feito", V()), Linha("Feita", V(1.0), "p.go", "Nada")};
  linhas[1].Testado = V("parcial");
  // A blank cli is stored as "cli".
  Registrar("p", "F", "Texto livre", linhas, "  ");
  auto t = Texto("SELECT texto FROM quadro_relatorios");
  auto entradas = t.find("Tarefa: Sem feito");
  auto livre = t.find("Texto livre");
  auto matriz = t.find("| # | Tarefa | Feito | Testado | Prova | Pendente |");
  EXPECT_TRUE(entradas < livre && livre < matriz) << t;
  EXPECT_NE(t.find("| 1 | Sem feito | ✘ | ✘ |  | Nenhuma |"), std::string::npos) << t;
  EXPECT_NE(t.find("| 2 | Feita | 1 | parcial | p.go | Nada |"), std::string::npos) << t;
  EXPECT_EQ(Texto("SELECT cli FROM quadro_relatorios"), "cli");
}

TEST_F(Ingestao, ResolveCard) {
  Card("p", 1, "pendencias");
  Card("p", 2, "feito");
  // The last argument names a card to resolve. Only 1 exists and is open. Card 2 is already in
  // feito and so is not listed as moved, while -3 and 99 are ignored. None of these not-done rows
  // creates a card.
  auto r = Registrar("p", "R", "",
                     {Linha("a", V(false), "", "", 1), Linha("b", V(false), "", "", -3),
                      Linha("c", V(false), "", "", 99), Linha("d", V(false), "", "", 2)});
  EXPECT_EQ(r.Movidos, Numeros{1});
  EXPECT_TRUE(r.Criados.empty());
  EXPECT_EQ(Coluna("p", 1), "feito");
  EXPECT_EQ(Coluna("p", 2), "feito");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 2);
}

// 10000 rows give cards numbered 1 to 10000.
TEST_F(Ingestao, DezMilLinhas) {
  std::vector<LinhaRelatorio> linhas;
  for (int i = 0; i < 10000; i++) linhas.push_back(Linha("t" + std::to_string(i), V(true), "prova simples"));
  auto r = Registrar("p", "Grande", "", linhas);
  EXPECT_EQ(r.Criados.size(), 10000u);
  EXPECT_EQ(r.Criados.back(), 10000);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE coluna = 'ultimo_relatorio'"), 10000);
  // The report keeps the whole text; the cards' copies are bounded in all.
  auto inteiro = Contar("SELECT length(CAST(texto AS BLOB)) FROM quadro_relatorios");
  EXPECT_GT(inteiro, 1'000'000);
  // Card 1 keeps the full report text. Later cards get shorter prefixes, which keeps the sum under
  // 40 MB.
  EXPECT_EQ(Contar("SELECT length(CAST(texto AS BLOB)) FROM quadro_cards WHERE numero = 1"), inteiro);
  auto reduzido = Contar("SELECT length(CAST(texto AS BLOB)) FROM quadro_cards WHERE numero = 10000");
  EXPECT_LE(reduzido, 2048);  // cut where a character begins
  // The 2044–2048 range allows for a UTF-8 character of up to 4 bytes that did not fit at the
  // 2048-byte cut.
  EXPECT_GT(reduzido, 2044);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards c, quadro_relatorios r WHERE "
                   "substr(r.texto, 1, length(c.texto)) <> c.texto"),
            0);
  EXPECT_LT(Contar("SELECT sum(length(CAST(texto AS BLOB))) FROM quadro_cards"), 40'000'000);
}

// The trigger makes inserting the pending card fail partway through the registration.
TEST_F(Ingestao, FalhaNaoGuardaNada) {
  Card("p", 1, "ultimo_relatorio");
  Exec("CREATE TRIGGER recusa BEFORE INSERT ON quadro_cards WHEN NEW.coluna = 'pendencias' "
       "BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  auto r = quadro->RegistrarRelatorioComTexto(ctx, "p", "X", "", "", {Linha("a", V(true)), Linha("b", V(false), "", "falta")});
  ASSERT_FALSE(r.has_value());
  // The error is prefixed with the failing step.
  EXPECT_EQ(r.error().Mensagem(), "inserir card pendente: recusado");
  EXPECT_EQ(Relatorios(), 0);
  // Card 1 stays in ultimo_relatorio, which shows that the turn change was rolled back with the
  // rest.
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 1);
  EXPECT_EQ(Coluna("p", 1), "ultimo_relatorio");
}

TEST_F(Ingestao, SegredosDoTituloEDasLinhas) {
  // A token-shaped value that is scrubbed wherever it appears.
  const std::string tok = "ghp_abcdefghijklmnop1234";
  auto r = Registrar("p", "Título " + tok, "",
                     {Linha("usar " + tok, V(true), "Bearer abcdefghijklmnop", "API_KEY=xyz")});
  ASSERT_EQ(r.Criados.size(), 2u);
  EXPECT_EQ(Texto("SELECT titulo FROM quadro_relatorios"), "Título [removido]");
  EXPECT_EQ(Campo("titulo", "p", 1), "usar [removido]");
  EXPECT_EQ(Campo("prova", "p", 1), "Bearer [removido]");
  // The whole "API_KEY=xyz" is replaced. After "Bearer", only the value is replaced.
  EXPECT_EQ(Campo("pendente", "p", 2), "[removido]");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_relatorios WHERE instr(texto, 'ghp_') > 0 OR instr(texto, 'xyz') > 0"
                   " OR instr(texto, 'abcdefghijklmnop') > 0"),
            0);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE instr(origem_relatorio, 'ghp_') > 0"), 0);
}

// Project names holding `_` and a quote must match exactly. "50ax'" would match `50_x'` as a LIKE
// pattern, yet its card stays put.
TEST_F(Ingestao, NomesDeProjetoComCaracteresDeLike) {
  Card("50_x'", 1, "ultimo_relatorio");
  Card("50ax'", 1, "ultimo_relatorio");
  auto r = Registrar("50_x'", "R", "", {Linha("a", V(true))});
  EXPECT_EQ(r.Movidos, Numeros{1});
  EXPECT_EQ(r.Criados, Numeros{2});
  EXPECT_EQ(Coluna("50ax'", 1), "ultimo_relatorio");
  EXPECT_EQ(Texto("SELECT projeto FROM quadro_relatorios"), "50_x'");
}

TEST_F(Ingestao, TextoSemMatrizUtf8InvalidoEEnorme) {
  auto r = Registrar("p", "Sem matriz", "só texto \xff\xfe sem tabela\n| a | b |\n");
  EXPECT_TRUE(r.Criados.empty());
  // Invalid UTF-8 bytes are kept, the trailing newline is dropped, and the two-column table yields
  // no cards.
  EXPECT_EQ(Texto("SELECT texto FROM quadro_relatorios"), "só texto \xff\xfe sem tabela\n| a | b |");
  std::string enorme;
  for (int i = 0; i < 100000; i++) enorme += "| " + std::to_string(i) + " | tarefa | ✔ | ✔ | p | - |\n";
  agora += 500;
  r = Registrar("p", "Enorme", enorme);
  // The text is scrubbed (and cut) before the rows are read from it.
  EXPECT_GT(r.Criados.size(), 1000u);
  // Of 100000 rows, only the 1000–2000 that survive the cut become cards.
  EXPECT_LT(r.Criados.size(), 2000u);
}

// The proof checks run outside the board's lock: a report whose git is slow does not hold
// another report of the same process, and two copies of one report checked at once still
// make one report.
TEST_F(Ingestao, ProvaLentaNaoSeguraOQuadro) {
  const std::string iniciou = tmp / "git-iniciou";
  const std::string liberar = tmp / "git-liberar";
  // The fake git notes each start, then waits (bounded) until the test lets it go.
  auto git = GitFalso("echo x >> '" + iniciou + "'\ni=0\nwhile [ ! -e '" + liberar +
                      "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\nexit 1\n");
  // The commit proof makes the report run git. Registering the same proof later matches card 2,
  // which holds this commit.
  auto linhas = [] { return std::vector<LinhaRelatorio>{Linha("com commit", V(true), "commit abcdef1")}; };
  auto starts = [&] {
    return std::filesystem::exists(iniciou) ? std::ranges::count(zelva::teste::LerTudo(iniciou), '\n') : 0;
  };

  std::atomic<bool> lentoTerminou{false};
  ResultadoRelatorio lento;
  std::thread t([&] {
    lento = Registrar("p", "Lento", "lento", linhas());
    lentoTerminou = true;
  });
  ASSERT_TRUE(zelva::teste::EsperarAte([&] { return starts() >= 1; }));
  // This report has no commit proof, so it runs no git and should finish while the slow one still
  // waits.
  auto rapido = Registrar("p", "Rápido", "rápido", {Linha("sem prova", V(false), "", "falta algo")});
  EXPECT_FALSE(lentoTerminou.load()) << "the second report waited for the first one's git";
  EXPECT_EQ(rapido.Criados, Numeros{1});
  // Releases the fake git so the slow report can finish.
  zelva::teste::Escrever(liberar, "");
  t.join();
  EXPECT_EQ(lento.Criados, Numeros{2});
  EXPECT_EQ(Relatorios(), 2);

  // Two copies at once: both pass the first repeat test and wait in git; one is stored.
  std::filesystem::remove(liberar);
  std::filesystem::remove(iniciou);
  agora += 500;
  ResultadoRelatorio a, b;
  std::thread ta([&] { a = Registrar("p", "Cópia", "cópia", linhas()); });
  std::thread tb([&] { b = Registrar("p", "Cópia", "cópia", linhas()); });
  // Waits until both copies are inside git, past the first repeat check, before releasing them.
  ASSERT_TRUE(zelva::teste::EsperarAte([&] { return starts() >= 2; }));
  zelva::teste::Escrever(liberar, "");
  ta.join();
  tb.join();
  // The stored copy names the first report's commit, so it completes that card again.
  EXPECT_EQ(a.Criados.empty() ? b.Criados : a.Criados, Numeros{2});
  // The copy registered second is caught by a repeat check after git and creates nothing.
  EXPECT_TRUE(a.Criados.empty() || b.Criados.empty());
  EXPECT_EQ(Relatorios(), 3);
}

// Two processes adding cards to one project at the same time both succeed: each picks its
// numbers inside its own write transaction.
TEST_F(Ingestao, DoisProcessosNoMesmoProjeto) {
  // Runs in a forked child with its own connection to the shared file. Each exit code from 10 to
  // 13 names the step that failed.
  auto filho = [&](int qual) -> int {
    auto p = db::Abrir(tmp / "banco");
    if (!p) return 10;
    // The resolver returns a path that does not exist, so the proof checks find no repository.
    auto q = Novo(*p, [](const std::string&) { return std::string("/nao/existe"); });
    if (!q) return 11;
    for (int i = 0; i < 30; i++) {
      std::string t = "relatório " + std::to_string(qual) + "-" + std::to_string(i);
      auto r = (*q)->RegistrarRelatorioComTexto(Contexto::Fundo(), "p", t, "", t,
                                                 {Linha("a", V(true)), Linha("b", V(false), "", "falta")});
      if (!r || r->Criados.size() != 2) return 12;
      auto d = (*q)->RegistrarDiagnostico(Contexto::Fundo(), "diag", t, t);
      if (!d) return 13;
    }
    return 0;
  };
  pid_t a = ::fork();
  // `_exit` ends the child without running atexit handlers or flushing stdio buffers shared with
  // the parent.
  if (a == 0) ::_exit(filho(1));
  pid_t b = ::fork();
  if (b == 0) ::_exit(filho(2));
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
  EXPECT_EQ(WEXITSTATUS(sa), 0);
  EXPECT_EQ(WEXITSTATUS(sb), 0);
  EXPECT_EQ(Relatorios(), 60);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE projeto = 'p'"), 120);
  // 60 reports with 2 cards each give 120 cards. A maximum of 120 shows the numbers have no gaps
  // or collisions.
  EXPECT_EQ(Contar("SELECT max(numero) FROM quadro_cards WHERE projeto = 'p'"), 120);
  // All 60 diagnostics end up as a single card in project "diag".
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE projeto = 'diag'"), 1);
}

}  // namespace
}  // namespace zelva::quadro::teste
