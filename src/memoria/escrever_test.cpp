/*
 * Exercises the writing side of the store: creating memories with and without a decision, refusals
 * and their exact messages, history, the daily purge, the listings, lessons and the change review.
 * Each test runs on a Projeto fixture whose store clock reads agora, so advancing agora spaces out
 * timestamps. The pool gives direct SQL access to set up states the API does not produce, such as
 * orphans, validation times and review marks.
 */
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memoria/interno.h"
#include "memoria/teste_memoria.h"

namespace zelva::memoria {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using teste::Projeto;

class Escrita : public Projeto {};

TEST_F(Escrita, ChumbarGravaComPadroes) {
  // Spaces and a leading ./ are stripped from the path; justification and keywords are trimmed.
  auto h = pedra->Chumbar(ctx, " ./internal/a.go ", "  porque sim  ", " k1 k2 ");
  ASSERT_TRUE(h.has_value()) << h.error().Mensagem();
  auto m = Uma(*h);
  EXPECT_EQ(m.FilePath, "internal/a.go");
  EXPECT_EQ(m.Justificativa, "porque sim");
  EXPECT_EQ(m.Keywords, "k1 k2");
  EXPECT_EQ(m.Status, "active");
  EXPECT_EQ(m.CreatedAt, agora);
  EXPECT_EQ(m.Origem, "cli");
  EXPECT_EQ(m.Reconfirmacoes, 0);
  EXPECT_TRUE(m.Descartadas.empty());
  EXPECT_FALSE(m.PassoID.has_value());
  // An empty decision stores its discarded list as the JSON text [].
  EXPECT_EQ(Contar("SELECT count(*) FROM memories WHERE descartadas = '[]'"), 1);
  auto hist = pedra->Historico(ctx, *h);
  ASSERT_TRUE(hist.has_value());
  ASSERT_EQ(hist->size(), 1u);
  EXPECT_EQ((*hist)[0].Evento, "criada");
  EXPECT_EQ((*hist)[0].Arquivo, "internal/a.go");
  EXPECT_EQ((*hist)[0].TS, m.CreatedAt);
  // An unknown hash gives an empty history, not an error.
  EXPECT_THAT(*pedra->Historico(ctx, "ffffffff"), IsEmpty());
}

TEST_F(Escrita, ChumbarRecusa) {
  const std::string kCaminho = "file_path deve ser relativo à raiz do projeto e sem '..': ";
  const std::string kJust = "justificativa obrigatória (até 8000 bytes) e keywords até 1000 bytes";
  struct Caso {
    std::string arquivo, just, kw, erro;
  } casos[] = {
      {"/abs/a.go", "j", "", kCaminho + "\"/abs/a.go\""},
      {"", "j", "", kCaminho + "\"\""},
      {"a/../../b.go", "j", "", kCaminho + "\"a/../../b.go\""},
      {"a.go", " \t\n ", "", kJust},
      {"a.go", std::string(8001, 'j'), "", kJust},
      {"a.go", "j", std::string(1001, 'k'), kJust},
  };
  for (const auto& c : casos) {
    auto r = pedra->Chumbar(ctx, c.arquivo, c.just, c.kw);
    ASSERT_FALSE(r.has_value()) << c.arquivo;
    EXPECT_EQ(r.error().Mensagem(), c.erro);
  }
  // Limits are inclusive and apply after trimming: 8000 bytes wrapped in spaces passes.
  EXPECT_TRUE(pedra->Chumbar(ctx, "a.go", "  " + std::string(8000, 'j') + "  ", std::string(1000, 'k')));
  // Only this last call wrote a row.
  EXPECT_EQ(Contar("SELECT count(*) FROM memories"), 1);
}

TEST_F(Escrita, DecisaoValidada) {
  std::vector<Descartada> vinteUma(21, Descartada{"a", "m"});
  struct Caso {
    Decisao d;
    std::string erro;
  } casos[] = {
      {{.Abordagem = std::string(4001, 'a')}, "abordagem até 4000 bytes e padroes até 2000 bytes"},
      {{.Padroes = std::string(2001, 'p')}, "abordagem até 4000 bytes e padroes até 2000 bytes"},
      {{.Descartadas = vinteUma, .PassoID = 0}, "no máximo 20 descartadas, vieram 21"},
      {{.Descartadas = {{"x", "  "}}, .PassoID = 0}, "descartadas[0]: alternativa e motivo são obrigatórios"},
      {{.Descartadas = {{"x", "y"}, {"", "y"}}}, "descartadas[1]: alternativa e motivo são obrigatórios"},
      {{.Descartadas = {{std::string(500, 'a'), std::string(501, 'm')}}},
       "descartadas[0]: alternativa + motivo até 1000 bytes"},
      {{.Descartadas = {{"x", "y"}}, .PassoID = 0}, "passo_id deve ser um número de passo (>= 1)"},
      {{.PassoID = -3}, "passo_id deve ser um número de passo (>= 1)"},
  };
  // Where several rules fail, the earlier check wins: a blank motive is reported before PassoID =
  // 0.
  for (const auto& c : casos) {
    auto r = pedra->ChumbarDecisao(ctx, "a.go", "j", "", c.d);
    ASSERT_FALSE(r.has_value()) << c.erro;
    EXPECT_EQ(r.error().Mensagem(), c.erro);
  }
  // No refused decision reached the insert.
  EXPECT_EQ(Contar("SELECT count(*) FROM memories"), 0);
}

TEST_F(Escrita, DecisaoGravadaELida) {
  Decisao d{.Abordagem = "  fila <simples>  ",
            .Padroes = "repo",
            .Descartadas = {{" redis ", " pesado "}, {"kafka", "caro & lento"}},
            .PassoID = 3,
            .Origem = "mcp"};
  auto h = pedra->ChumbarDecisao(ctx, "q.go", "fila", "", d);
  ASSERT_TRUE(h.has_value()) << h.error().Mensagem();
  auto m = Uma(*h);
  // Abordagem is trimmed and its angle brackets are stored as given.
  EXPECT_EQ(m.Abordagem, "fila <simples>");
  EXPECT_EQ(m.Padroes, "repo");
  ASSERT_EQ(m.Descartadas.size(), 2u);
  EXPECT_EQ(m.Descartadas[0].Alternativa, "redis");
  EXPECT_EQ(m.Descartadas[1].Motivo, "caro & lento");
  EXPECT_EQ(m.PassoID, 3);
  EXPECT_EQ(m.Origem, "mcp");
  // The origin read back lives in Memoria's own Origem; the inherited Decisao::Origem stays empty.
  EXPECT_TRUE(m.Decisao::Origem.empty());
  std::string guardado;
  ASSERT_TRUE(pool->Consultar(ctx, "SELECT descartadas FROM memories", {},
                              [&](const db::Stmt& l) { guardado = l.Texto(0); }).has_value());
  EXPECT_EQ(guardado,
            "[{\"alternativa\":\"redis\",\"motivo\":\"pesado\"},"
            "{\"alternativa\":\"kafka\",\"motivo\":\"caro \\u0026 lento\"}]");
}

TEST_F(Escrita, PurgaDiaria) {
  // The clock reports an offset of -3 hours, so days are counted in that zone.
  pedra->UsarRelogio([this] { return Momento{agora, -3 * 3600}; });
  int64_t dias30 = 30 * 86400;
  auto velha = Criar("a.go");
  auto exata = Criar("b.go");
  auto semData = Criar("c.go");
  auto ativa = Criar("d.go");
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET status = 'orphaned', orphaned_at = ? WHERE hash = ?",
                         {agora - dias30 - 1, velha}).has_value());
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET status = 'orphaned', orphaned_at = ? WHERE hash = ?",
                         {agora - dias30, exata}).has_value());
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET status = 'orphaned', orphaned_at = NULL WHERE hash = ?",
                         {semData}).has_value());
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO memories_revisar (hash, fracao, ts) VALUES (?, 1, 1)", {velha})
                  .has_value());

  auto n = pedra->PurgarSeNovoDia(ctx);
  ASSERT_TRUE(n.has_value());
  // Of the three orphans only velha, 30 days and one second old, is deleted; exata sits exactly on
  // the 30-day limit and semData has no orphaned_at.
  EXPECT_EQ(*n, 1);
  // 1700000000 is 2023-11-14 22:13:20 UTC, 19:13:20 at UTC-3.
  EXPECT_THAT(logs, ElementsAre("pedra: purga diária 2023-11-14: 1 memória(s) órfã(s) há mais de 30 dia(s) "
                                "apagada(s)"));
  EXPECT_EQ(Contar("SELECT count(*) FROM memories"), 3);
  // The full-text index follows the deletion, while velha's history and review rows remain.
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_fts"), 3);
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_historia WHERE hash = '" + velha + "'"), 1);
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_revisar"), 1);
  (void)ativa;

  // A second call on the same day changes no meta row and returns -1 without logging.
  EXPECT_EQ(*pedra->PurgarSeNovoDia(ctx), -1);
  EXPECT_EQ(logs.size(), 1u);
  agora += 3 * 3600;  // 22:13 at UTC-3: the same day there
  EXPECT_EQ(*pedra->PurgarSeNovoDia(ctx), -1);
  agora += 2 * 3600;  // past midnight at UTC-3
  pedra->UsarTTL(std::chrono::hours(24 * 2 + 5));
  EXPECT_EQ(*pedra->PurgarSeNovoDia(ctx), 1);  // the exact one is now old enough
  // The 53-hour TTL is shown as 2 days by integer division.
  EXPECT_EQ(logs.back(),
            "pedra: purga diária 2023-11-15: 1 memória(s) órfã(s) há mais de 2 dia(s) apagada(s)");
  EXPECT_EQ(Contar("SELECT count(*) FROM pedra_meta WHERE valor = '2023-11-15'"), 1);
}

TEST_F(Escrita, Listagens) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    Decisao d;
    // Steps come out 1, none, 1, 2 for i from 0 to 3; ids[3], the only step-2 memory, is then
    // orphaned.
    if (i != 1) d.PassoID = i % 2 + 1;
    auto h = pedra->ChumbarDecisao(ctx, "a.go", "n", "", d);
    ASSERT_TRUE(h.has_value());
    ids.push_back(*h);
    agora += 100;
  }
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET status = 'orphaned' WHERE hash = ?", {ids[3]}).has_value());

  auto rec = pedra->Recentes(ctx, 2);
  ASSERT_TRUE(rec.has_value());
  ASSERT_EQ(rec->size(), 2u);
  // ids[3] is orphaned, so the newest active ones are ids[2] and ids[1].
  EXPECT_EQ((*rec)[0].Hash, ids[2]);
  EXPECT_EQ((*rec)[1].Hash, ids[1]);
  EXPECT_THAT(*pedra->Recentes(ctx, 0), IsEmpty());
  // A negative count removes the limit: all three active memories.
  EXPECT_EQ(pedra->Recentes(ctx, -1)->size(), 3u);

  auto pp = pedra->PorPasso(ctx);
  ASSERT_TRUE(pp.has_value());
  ASSERT_EQ(pp->size(), 1u);  // step 2's only memory is an orphan; ids[1] has no step
  ASSERT_EQ(pp->count(1), 1u);
  ASSERT_EQ(pp->at(1).size(), 2u);
  // Step 1 lists ids[2] before ids[0], newest first.
  EXPECT_EQ(pp->at(1)[0].Hash, ids[2]);
  EXPECT_EQ(pp->at(1)[1].Hash, ids[0]);
}

TEST_F(Escrita, SugestoesDesuso) {
  agora = 1'000'000'000;
  auto nunca = Criar("a.go");        // created long ago, never validated
  auto validada = Criar("b.go");     // created long ago, validated recently
  agora += 50 * 86400;
  auto nova = Criar("c.go");
  // validada's last validation is set 50 days after its creation, the same second nova is created.
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET ultima_validacao = ? WHERE hash = ?", {agora, validada})
                  .has_value());
  // Now nunca was created 95 days ago, while validada's validation and nova are 45 days old.
  agora += 45 * 86400;
  auto r = pedra->SugestoesDesuso(ctx, 0);  // 90 days
  ASSERT_TRUE(r.has_value());
  // With 90 days only nunca qualifies; validada's recent validation outweighs its old creation
  // date.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Hash, nunca);
  auto r2 = pedra->SugestoesDesuso(ctx, 40);
  ASSERT_TRUE(r2.has_value());
  // With 40 days all three qualify, oldest creation first; nunca precedes validada because both
  // share a second and nunca was inserted first.
  ASSERT_EQ(r2->size(), 3u);
  EXPECT_EQ((*r2)[0].Hash, nunca);
  EXPECT_EQ((*r2)[2].Hash, nova);
}

TEST_F(Escrita, Licoes) {
  // Blank text and 8001 bytes are both refused with the same message.
  EXPECT_EQ(pedra->GravarLicao(ctx, "   ").error().Mensagem(), "lição obrigatória (até 8000 bytes)");
  EXPECT_EQ(pedra->GravarLicao(ctx, std::string(8001, 'x')).error().Mensagem(),
            "lição obrigatória (até 8000 bytes)");
  int64_t antes = std::time(nullptr);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(pedra->GravarLicao(ctx, "  sempre rodar go vet número " + std::to_string(i) + " ").has_value());
  }
  ASSERT_TRUE(pedra->GravarLicao(ctx, "outra coisa").has_value());
  // Upper case, a hyphen and a missing accent in the query still find the go vet lessons, capped
  // at five.
  auto b = pedra->BuscarLicoes(ctx, "GO-VET numero?");
  ASSERT_TRUE(b.has_value()) << b.error().Mensagem();
  ASSERT_EQ(b->size(), 5u);
  EXPECT_EQ((*b)[0].Aviso, "LIÇÃO (não validada por código)");
  EXPECT_EQ((*b)[0].Texto.substr(0, 6), "sempre");
  auto rec = pedra->LicoesRecentes(ctx, 2);
  ASSERT_TRUE(rec.has_value());
  ASSERT_EQ(rec->size(), 2u);
  EXPECT_EQ((*rec)[0].Texto, "outra coisa");  // same second: the later id first
  EXPECT_GE((*rec)[0].CriadoEm, antes);       // the system clock, not the store's
  // A negative count returns all eight lessons.
  EXPECT_EQ(pedra->LicoesRecentes(ctx, -1)->size(), 8u);
  auto j = jsongo::Codificar(ParaJson((*b)[0]));
  // A lesson encodes with texto as its first key.
  EXPECT_EQ(j->substr(0, 10), "{\"texto\":\"");
}

TEST_F(Escrita, Revisao) {
  auto a = Criar("a.go"), b = Criar("b.go"), c = Criar("c.go"), d = Criar("d.go");
  auto orfa = Criar("e.go");
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET status = 'orphaned' WHERE hash = ?", {orfa}).has_value());
  // Prior marks: b and the orphan at 0.9, d at 0.5.
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO memories_revisar (hash, fracao, ts) VALUES (?, 0.9, 1), (?, 0.9, 1), "
                              "(?, 0.5, 1)",
                         {b, orfa, d}).has_value());
  // a sits exactly on the 0.4 default, b just below and c well above; d has no entry, so it cannot
  // be measured.
  std::map<std::string, double> fracoes{{"a.go", 0.4}, {"b.go", 0.39}, {"c.go", 0.8}};
  auto mudanca = [&](const Contexto&, const std::string& raizDada, const std::string& arq,
                     int64_t) -> Resultado<double> {
    // The store passes its own root to the change function.
    EXPECT_EQ(raizDada, raiz);
    auto it = fracoes.find(arq);
    if (it == fracoes.end()) return Falha("sem medida");
    return it->second;
  };
  agora += 7;
  auto [rev, s] = pedra->RevisarPorMudanca(ctx, 0, mudanca);
  ASSERT_TRUE(s.has_value());
  // Seen: a, b and c; marked: a and c; cleared: b. The orphan is not scanned and d fails to
  // measure.
  EXPECT_EQ(rev.Vistas, 3);
  EXPECT_EQ(rev.Marcadas, 2);
  EXPECT_EQ(rev.Limpas, 1);
  auto ar = pedra->ARevisar(ctx);
  ASSERT_TRUE(ar.has_value());
  // d keeps its old mark (not measurable); the orphan's mark is left out.
  ASSERT_EQ(ar->size(), 3u);
  EXPECT_EQ((*ar)[0].Hash, c);
  EXPECT_DOUBLE_EQ((*ar)[0].Fracao, 0.8);
  // A fresh mark takes the store clock, advanced by 7 before the run.
  EXPECT_EQ((*ar)[0].TS, agora);
  EXPECT_EQ((*ar)[0].FilePath, "c.go");
  EXPECT_EQ((*ar)[1].Hash, d);
  // Order by fraction: c at 0.8, d at 0.5, a at 0.4.
  EXPECT_EQ((*ar)[2].Hash, a);

  auto [rev2, s2] = pedra->RevisarPorMudanca(
      ctx, 0.5, [](const Contexto&, const std::string&, const std::string&, int64_t) -> Resultado<double> {
        return Falha("nada");
      });
  ASSERT_TRUE(s2.has_value());
  // A function that always fails leaves every count at zero.
  EXPECT_EQ(rev2.Vistas + rev2.Marcadas + rev2.Limpas, 0);
  // Every existing mark also stays in place.
  EXPECT_EQ(pedra->ARevisar(ctx)->size(), 3u);

  auto [cctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto [rev3, s3] = pedra->RevisarPorMudanca(cctx, 0.5, mudanca);
  // A context cancelled before the run stops at the first target with an error.
  EXPECT_FALSE(s3.has_value());
}

}  // namespace
}  // namespace zelva::memoria
