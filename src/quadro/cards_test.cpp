/*
 * Exercises the board store through the Quadro fixture. The fixture provides a store in quadro, a
 * context ctx and a settable clock agora, plus helpers that write rows directly (Card, Exec) and
 * read them back (Campo, Coluna, Contar). Each test seeds cards in one or more projects, calls one
 * store method and checks the stored columns. The expectations therefore fix query rules such as
 * ordering by number, limits, project-name matching and which origins a call touches. Two tests
 * use threads or a second pool to check that slow work and another writer do not block the store.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plataforma/texto.h"
#include "quadro/teste_quadro.h"

namespace zelva::quadro::teste {
namespace {

// The text the store writes into a card it closes without a report of its own; tests compare
// against it to tell automatically closed cards from reported ones.
const std::string kAuto =
    "Turno encerrado sem relatório (fechado automaticamente ao fim do turno ou por ficar em execução além do prazo).";

// Card numbers in list order, so an expectation on this vector also checks the order the store
// returns.
std::vector<int64_t> Numeros(const std::vector<Card>& cs) {
  std::vector<int64_t> r;
  for (const auto& c : cs) r.push_back(c.Numero);
  return r;
}

// Card 4 is stored in execucao yet is expected under feito, while the execucao column stays empty.
// Cards 7 and 9, whose fourth argument is prompt, and card 8, whose ninth is pedido, appear in no
// column. The limit of 2 keeps the two highest numbers, newest first.
TEST_F(Quadro, ListarCardsComLimite) {
  Card("p", 1, "feito");
  Card("p", 2, "feito");
  Card("p", 3, "feito");
  Card("p", 4, "execucao");
  Card("p", 5, "pendencias");
  Card("p", 6, "apagado");
  Card("p", 7, "ultimo_relatorio", "prompt");
  Card("p", 8, "feito", "", "", "", 0, "", "pedido");
  Card("p", 9, "execucao", "prompt");
  auto r = quadro->ListarCards(ctx, "p", 2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Colunas.size(), 5u);
  EXPECT_EQ(Numeros(r->Colunas["feito"]), (std::vector<int64_t>{4, 3}));
  // The total is 3 even with a limit of 2, so it is counted apart from the limit; it matches cards
  // 1 to 3, the ones stored in feito without pedido.
  EXPECT_EQ(r->TotalFeito, 3);
  EXPECT_TRUE(r->Colunas["execucao"].empty());
  EXPECT_EQ(Numeros(r->Colunas["pendencias"]), std::vector<int64_t>{5});
  EXPECT_EQ(Numeros(r->Colunas["apagado"]), std::vector<int64_t>{6});
  EXPECT_TRUE(r->Colunas["ultimo_relatorio"].empty());
  // A limit of 0 lists every matching card.
  auto todos = quadro->ListarCards(ctx, "p", 0);
  EXPECT_EQ(Numeros(todos->Colunas["feito"]), (std::vector<int64_t>{4, 3, 2, 1}));
  // An empty board still has every column.
  auto vazio = quadro->ListarCards(ctx, "nada", 20);
  ASSERT_TRUE(vazio.has_value());
  EXPECT_EQ(vazio->Colunas.size(), 5u);
}

// The name zelvanor-v2 matches projects stored as zelvanor2 and Zelvanor 2.0 but not outro, so
// listing uses a rule broader than equality; the result is still ordered by number, descending.
TEST_F(Quadro, ListarCardsPelosNomesEquivalentes) {
  Card("zelvanor2", 1, "pendencias", "", "", "sessao-x");
  Card("Zelvanor 2.0", 2, "pendencias");
  Card("outro", 3, "pendencias");
  auto r = quadro->ListarCards(ctx, "zelvanor-v2", 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Numeros(r->Colunas["pendencias"]), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(r->Colunas["pendencias"][1].Sessao, "");  // not filled by this listing
}

// The session id s1:agente takes the report for session s1, its s1: subagents and cards with no
// session (cards 1 to 3), so the call returns 3. Cards 4, 5, 7 and 8, which belong to other
// sessions, get the automatic text. So does card 6, which is in s1 but has origin relato. Every
// card in execution still moves to feito, stamped with the clock.
TEST_F(Quadro, ConcluirTurnoDaSessaoESeusSubagentes) {
  Card("p", 1, "execucao", "prompt", "", "s1");
  Card("p", 2, "execucao", "prompt", "", "s1:agente");
  Card("p", 3, "execucao", "prompt", "", "");
  Card("p", 4, "execucao", "prompt", "", "s2");
  Card("p", 5, "execucao", "prompt", "", "s1x");
  Card("p", 6, "execucao", "relato", "", "s1");
  Card("p", 7, "execucao", "prompt", "", "a_b:1");
  Card("p", 8, "execucao", "prompt", "", "axb:1");
  agora += 10;
  // The report's surrounding spaces are trimmed before it is stored.
  auto n = quadro->ConcluirTurno(ctx, "p", "s1:agente", "  O relatório  ");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 3);
  for (int64_t c : {1, 2, 3}) EXPECT_EQ(Campo("relatorio", "p", c), "O relatório") << c;
  for (int64_t c : {4, 5, 6, 7, 8}) EXPECT_EQ(Campo("relatorio", "p", c), kAuto) << c;
  for (int64_t c = 1; c <= 8; c++) {
    EXPECT_EQ(Coluna("p", c), "feito") << c;
    EXPECT_EQ(Campo("movido", "p", c), std::to_string(agora)) << c;
  }
}

// Session ids enter a LIKE pattern, where _ and % must match only themselves. The first call
// closes all four cards but reports only to card 1 and not to axb:1.
TEST_F(Quadro, ConcluirTurnoEscapaOLike) {
  Card("p", 1, "execucao", "prompt", "", "a_b:1");
  Card("p", 2, "execucao", "prompt", "", "axb:1");
  Card("p", 3, "execucao", "prompt", "", "a%:1");
  Card("p", 4, "execucao", "prompt", "", "aZZ:1");
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "a_b", "r"), 1);
  EXPECT_EQ(Campo("relatorio", "p", 2), kAuto);
  // Card 3 was closed by the first call; the report goes to it, the recent card of that
  // session, and not to card 4, the newest that an unescaped "a%:%" would match.
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "a%", "r2"), 1);
  EXPECT_EQ(Campo("relatorio", "p", 3), "r2");
  EXPECT_EQ(Campo("relatorio", "p", 4), kAuto);
}

// An empty session takes the report for cards with no session, cards 1 and 3, so the count is 2;
// card 2, in session s, gets the automatic text.
TEST_F(Quadro, ConcluirTurnoSemSessaoRelatorioLongoEVazio) {
  Card("p", 1, "execucao", "prompt", "", "");
  Card("p", 2, "execucao", "prompt", "", "s");
  Card("p", 3, "execucao", "prompt", "", "", 0, "já tinha");
  std::string longo;
  // Seven thousand two-byte characters exceed the limit. The stored report is cut to 6000
  // characters, counted as runes rather than bytes, and ends in an ellipsis, so 5999 of the é
  // remain.
  for (int i = 0; i < 7000; i++) longo += "é";
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "", longo), 2);
  auto r = Campo("relatorio", "p", 1);
  EXPECT_EQ(texto::ContarRunas(r), 6000);
  EXPECT_TRUE(r.ends_with("é…"));
  EXPECT_EQ(Campo("relatorio", "p", 2), kAuto);
  // A blank report leaves what the card had; cards closed afterwards get the automatic text.
  Card("p", 4, "execucao", "prompt", "", "", 0, "anterior");
  Card("p", 5, "execucao", "outro", "", "x");
  // Card 5 has origin outro rather than prompt, so it gets the automatic text.
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "", "   "), 1);
  EXPECT_EQ(Campo("relatorio", "p", 4), "anterior");
  EXPECT_EQ(Campo("relatorio", "p", 5), kAuto);
  // Secrets are scrubbed from the report.
  Card("p", 6, "execucao", "prompt");
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "", "TOKEN=abc\nok"), 1);
  // Only the TOKEN= line is replaced; the following line is kept.
  EXPECT_EQ(Campo("relatorio", "p", 6), "[removido]\nok");
}

// The first call, with an empty report, still counts the card it closes and leaves its report
// empty.
TEST_F(Quadro, SegundoConcluirTurnoAnexaAoCardRecente) {
  Card("p", 1, "execucao", "prompt", "", "s");
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "s", ""), 1);
  EXPECT_EQ(Campo("relatorio", "p", 1), "");
  agora += 300;
  // At +300 s the card is already in feito; the report is written to it and no card is made. The
  // next step counts 500 s from the first close, so this call does not restamp movido.
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "s", "primeiro"), 1);
  EXPECT_EQ(Campo("relatorio", "p", 1), "primeiro");
  agora += 200;
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "s", "segundo"), 1);  // moved 500 s ago, within 900 s
  EXPECT_EQ(Campo("relatorio", "p", 1), "segundo");
  agora += 1000;
  // At 1500 s since the card was moved, past the 900 s window, nothing matches: 0 is returned and
  // the old report stays.
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "s", "terceiro"), 0);
  EXPECT_EQ(Campo("relatorio", "p", 1), "segundo");
  // A feito card holding the automatic text takes the report although it was moved 5000 s ago, so
  // the window does not apply to it.
  Card("p", 2, "feito", "prompt", "", "s", agora - 5000, kAuto);
  EXPECT_EQ(*quadro->ConcluirTurno(ctx, "p", "s", "quarto"), 1);
  EXPECT_EQ(Campo("relatorio", "p", 2), "quarto");
}

// With a one-hour limit, card 1 (59 minutes) stays in execution and card 2 (61 minutes) moves to
// feito with the automatic text. Card 3, exactly 3600 s old, is counted too, giving 2, and keeps
// its report.
TEST_F(Quadro, FecharPresos) {
  Card("p", 1, "execucao", "", "", "", agora - 59 * 60);
  Card("p", 2, "execucao", "", "", "", agora - 61 * 60);
  Card("p", 3, "execucao", "", "", "", agora - 3600, "tem relatório");
  auto n = quadro->FecharPresos(ctx, "p", std::chrono::hours(1));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Coluna("p", 1), "execucao");
  EXPECT_EQ(Coluna("p", 2), "feito");
  EXPECT_EQ(Campo("relatorio", "p", 2), kAuto);
  EXPECT_EQ(Campo("relatorio", "p", 3), "tem relatório");
}

// The first diagnostic of an empty project is card 1.
TEST_F(Quadro, RegistrarDiagnostico) {
  auto a = quadro->RegistrarDiagnostico(ctx, "p", "Diag", "texto 1");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 1);
  Card("p", 5, "feito");
  Exec("UPDATE quadro_cards SET coluna = 'apagado' WHERE numero = 1");
  agora += 10;
  // After card 1 was marked apagado and card 5 added, this call still returns 1. The store reuses
  // the diagnostic card, brings it back to feito and overwrites title, text, report and move time,
  // so a single diagnostic row remains.
  auto b = quadro->RegistrarDiagnostico(ctx, "p", "Diag 2", "texto 2");
  EXPECT_EQ(*b, 1);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE origem_relatorio = 'diagnostico'"), 1);
  EXPECT_EQ(Coluna("p", 1), "feito");
  EXPECT_EQ(Campo("titulo || '|' || texto || '|' || relatorio || '|' || prova || '|' || etiqueta || '|' || movido",
                  "p", 1),
            "Diag 2|texto 2|texto 2|zelvanor2 projeto adicionar|diagnóstico|" + std::to_string(agora));
  // Numbers are per project: q, with no cards, starts at 1, and r, whose highest is 3, gets 4.
  EXPECT_EQ(*quadro->RegistrarDiagnostico(ctx, "q", "x", "y"), 1);
  Card("r", 3, "feito");
  EXPECT_EQ(*quadro->RegistrarDiagnostico(ctx, "r", "x", "y"), 4);
  auto l = quadro->ListarCards(ctx, "r", 0);
  EXPECT_EQ(Numeros(l->Colunas["feito"]), (std::vector<int64_t>{4, 3}));
}

// Card 2, of origin relato, moves to feito and keeps its report; card 1, a prompt card, stays in
// execucao.
TEST_F(Quadro, LimparExecucao) {
  Card("p", 1, "execucao", "prompt");
  Card("p", 2, "execucao", "relato", "", "", 0, "mantido");
  ASSERT_TRUE(quadro->LimparExecucao(ctx, "p").has_value());
  EXPECT_EQ(Coluna("p", 1), "execucao");
  EXPECT_EQ(Coluna("p", 2), "feito");
  EXPECT_EQ(Campo("relatorio", "p", 2), "mantido");
}

// Every session start clears the cards in execution; with none to clear it takes no
// write lock, so another process holding it throughout neither delays nor fails it (a
// write would fail with the database locked once the busy time-out ran out).
TEST_F(Quadro, LimparExecucaoSemCardNaoEsperaAEscrita) {
  Card("p", 1, "execucao", "prompt");
  Card("p", 2, "feito");
  // A second pool on the same file stands for another process. Its open write transaction holds
  // the write lock until Confirmar below.
  auto outro = db::Pool::Novo(tmp / "banco/zelva.db");
  ASSERT_TRUE(outro);
  auto tx = (*outro)->Escrever(ctx);
  ASSERT_TRUE(tx);
  // Card 1 is a prompt card and card 2 is already feito, so nothing needs clearing and the call
  // must succeed while the lock is held.
  auto r = quadro->LimparExecucao(ctx, "p");
  EXPECT_TRUE(r.has_value()) << r.error().Mensagem();
  ASSERT_TRUE(tx->Confirmar());
  EXPECT_EQ(Coluna("p", 1), "execucao");
  EXPECT_EQ(Coluna("p", 2), "feito");
}

// The project resolver reads the registry's files: one resolution that is slow to come
// back holds up no other.
TEST_F(Quadro, ResolverProjetoForaDaTrava) {
  std::mutex mu;
  std::condition_variable cv;
  bool dentro = false, soltar = false;
  // The store is reopened with a resolver that answers at once for any folder but /lento, which
  // blocks on cv until soltar is set.
  Abrir({}, [&](const std::string& cwd, const std::string&) -> std::string {
    if (cwd != "/lento") return "rapido";
    std::unique_lock l(mu);
    dentro = true;
    cv.notify_all();
    cv.wait(l, [&] { return soltar; });
    return "lento";
  });
  std::string lento;
  // The main thread waits until the slow resolver is inside before starting the second resolution.
  std::thread t([&] { lento = quadro->ResolverProjeto(ctx, "/lento", ""); });
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, zelva::teste::kPrazoFolgado, [&] { return dentro; }));
  }
  std::string rapido;
  std::atomic<bool> veio{false};
  // Had the store kept its lock across the resolver call, this thread would wait behind the slow
  // one and veio would not turn true in time.
  std::thread t2([&] {
    rapido = quadro->ResolverProjeto(ctx, "/outro", "");
    veio = true;
  });
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return veio.load(); })) << "waited for the slow resolution";
  {
    std::lock_guard l(mu);
    // soltar is still false here, so the slow resolver cannot have returned and lento must be
    // empty.
    EXPECT_TRUE(lento.empty()) << "the slow resolution ended first";
    soltar = true;
  }
  // Releases the slow resolver, then joins both threads before their results are read.
  cv.notify_all();
  t.join();
  t2.join();
  EXPECT_EQ(rapido, "rapido");
  EXPECT_EQ(lento, "lento");
}

TEST_F(Quadro, UltimosPromptsEHistorico) {
  // Odd cards 1 to 11 have origin prompt; even cards 2 to 12 carry pedido as the ninth argument.
  // Card 13 has neither.
  for (int i = 1; i <= 12; i++) Card("p", i, "feito", i % 2 ? "prompt" : "", "", "s" + std::to_string(i), 0, "r",
                                     i % 2 ? "" : "pedido");
  Card("p", 13, "feito");
  struct Caso {
    int64_t limite;
    size_t esperado;
  } casos[] = {{0, 10}, {11, 10}, {-5, 10}, {3, 3}};
  for (const auto& c : casos) {
    auto r = quadro->ListarUltimosPrompts(ctx, "p", c.limite);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), c.esperado) << c.limite;
  }
  auto r = quadro->ListarUltimosPrompts(ctx, "p", 3);
  // Both kinds count, newest first, and card 13 does not. Unlike the column listing, these rows
  // carry session and report.
  EXPECT_EQ(Numeros(*r), (std::vector<int64_t>{12, 11, 10}));
  EXPECT_EQ((*r)[0].Sessao, "s12");
  EXPECT_EQ((*r)[0].Relatorio, "r");
  // With 50 the history returns 12 of the 13 cards; with 0 it falls back to 10.
  EXPECT_EQ(quadro->ListarHistoricoExecucoes(ctx, "p", 50)->size(), 12u);
  EXPECT_EQ(quadro->ListarHistoricoExecucoes(ctx, "p", 0)->size(), 10u);
}

TEST_F(Quadro, ApagarEObterCard) {
  Card("p", 1, "feito", "", "", "sess", 0, "rel");
  Card("p_", 1, "feito");
  agora += 7;
  // Deleting a number that does not exist, or a negative one, returns no error.
  EXPECT_TRUE(quadro->ApagarCard(ctx, "p", 99).has_value());
  EXPECT_TRUE(quadro->ApagarCard(ctx, "p", -1).has_value());
  EXPECT_TRUE(quadro->ApagarCard(ctx, "p", 1).has_value());
  EXPECT_EQ(Coluna("p", 1), "apagado");
  EXPECT_EQ(Campo("movido", "p", 1), std::to_string(agora));
  // Card 1 of p_ is untouched, so the project is matched exactly and _ is no wildcard.
  EXPECT_EQ(Coluna("p_", 1), "feito");
  auto c = quadro->ObterCardPorNumero(ctx, "p", 1);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Titulo, "card 1");
  // The apagado card is still found, but session and report come back empty although sess and rel
  // were stored.
  EXPECT_EQ(c->Sessao, "");
  EXPECT_EQ(c->Relatorio, "");
  auto nada = quadro->ObterCardPorNumero(ctx, "p", 2);
  ASSERT_FALSE(nada.has_value());
  // A missing number is an error that EhSemLinhas recognizes, not an empty result.
  EXPECT_TRUE(nada.error().EhSemLinhas());
}

TEST_F(Quadro, RelatoriosListadosEFormatados) {
  Exec("INSERT INTO quadro_relatorios (id, projeto, titulo, texto, criado) VALUES (1, 'p', 'a', 'x', 1772903100),"
       " (2, 'p', 'b', 'y', 1772903100), (3, 'p', 'c', 'z', 1772000000), (4, 'q', 'd', 'w', 1772999999)");
  // Reports come newest first by criado, with the higher id first on a tie (2 before 1). Only the
  // asked project's reports are listed.
  auto l = quadro->ListarRelatorios(ctx, "p", 0);
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].ID, 2);
  EXPECT_EQ((*l)[1].ID, 1);
  EXPECT_EQ((*l)[2].ID, 3);
  // CriadoFormatado renders criado as day/month/year hour:minute.
  EXPECT_EQ((*l)[0].CriadoFormatado, "07/03/2026 14:05");
  // A limit of 0 lists all three; 2 keeps two.
  EXPECT_EQ(quadro->ListarRelatorios(ctx, "p", 2)->size(), 2u);
  auto um = quadro->ObterRelatorioPorID(ctx, 4);
  ASSERT_TRUE(um.has_value());
  EXPECT_EQ(um->Projeto, "q");
  EXPECT_FALSE(um->CriadoFormatado.empty());
  auto nada = quadro->ObterRelatorioPorID(ctx, 77);
  ASSERT_FALSE(nada.has_value());
  EXPECT_TRUE(nada.error().EhSemLinhas());
  // A missing id gives the text sql: no rows in result set.
  EXPECT_EQ(nada.error().Mensagem(), "sql: no rows in result set");
}

}  // namespace
}  // namespace zelva::quadro::teste
