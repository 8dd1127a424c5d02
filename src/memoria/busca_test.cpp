/*
 * Exercises BuscarMemoria and DoArquivo on a project fixture with a repository at raiz. Pinada
 * creates a memory and writes its tag into the file so validation can confirm it, while Orfa sets
 * a stored row to orphaned directly through the pool. The tests check that text with no words
 * skips the database, that full-text syntax cannot break a query, that an orphan is revived once
 * with one history event, that named ids come before text matches under a cap of five, that review
 * marks and optimistic validation show up as expected, and that DoArquivo lists only active
 * memories of an exact path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memoria/interno.h"
#include "memoria/teste_memoria.h"

namespace zelva::memoria {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using teste::Escrever;
using teste::Projeto;

class Busca : public Projeto {
 protected:
  void SetUp() override {
    Projeto::SetUp();
    teste::Repositorio(raiz);
  }
  // A memory whose tag is written in its file.
  std::string Pinada(const std::string& rel, const std::string& just, const std::string& kw = "") {
    auto h = Criar(rel, just, kw);
    Escrever(Arq(rel), "// " + Tag(h) + "\n");
    return h;
  }
  std::vector<std::string> Hashes(const std::vector<Memoria>& ms) {
    std::vector<std::string> r;
    for (const auto& m : ms) r.push_back(m.Hash);
    return r;
  }
  void Orfa(const std::string& h) {
    ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET status = 'orphaned', orphaned_at = 5 WHERE hash = ?", {h})
                    .has_value());
  }
};

TEST_F(Busca, TextoSemPalavrasNaoTocaNoBanco) {
  // With the pool closed, success here shows the text was rejected before any query ran.
  pool->Fechar();  // any read would fail now
  auto r = pedra->BuscarMemoria(ctx, "?!... -- \"\" ()");
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT(*r, IsEmpty());
  auto l = pedra->BuscarLicoes(ctx, "!!!");
  ASSERT_TRUE(l.has_value());
  EXPECT_THAT(*l, IsEmpty());
}

TEST_F(Busca, PorTextoValidaEDevolve) {
  auto a = Pinada("a.go", "cache de sessão com expiração", "lru");
  auto b = Criar("b.go", "cache sem tag escrita");  // never pinned: orphaned by the search
  auto r = pedra->BuscarMemoria(ctx, "como funciona o cache de sessao?");
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  // Only a is returned: b's file lacks its tag, so validation drops it and leaves it orphaned.
  EXPECT_THAT(Hashes(*r), ElementsAre(a));
  EXPECT_EQ((*r)[0].Status, "active");
  EXPECT_EQ(Uma(b).Status, "orphaned");
  EXPECT_THAT(logs, IsEmpty());
}

TEST_F(Busca, SintaxeDoFts5NaoEscapa) {
  Pinada("a.go", "leitura de config");
  // Words that would be operators, columns or broken syntax are searched as words.
  for (std::string q : {"config AND NOT", "hash: config", "\"config", "config*", "NEAR(config", "config)"}) {
    auto r = pedra->BuscarMemoria(ctx, q);
    ASSERT_TRUE(r.has_value()) << q << ": " << r.error().Mensagem();
    EXPECT_EQ(r->size(), 1u) << q;
  }
}

TEST_F(Busca, RevivePorIdComUmEventoSo) {
  auto h = Pinada("a.go", "nota qualquer");
  Orfa(h);
  auto r = pedra->BuscarMemoria(ctx, "veja " + h);
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Status, "active");
  EXPECT_FALSE((*r)[0].OrphanedAt.has_value());
  // The id lookup finds the orphan, validation reconfirms it and the guarded update revives it,
  // logging exactly once.
  EXPECT_THAT(logs, ElementsAre("pedra: " + h + " revivida (tag de volta em a.go)"));
  auto r2 = pedra->BuscarMemoria(ctx, h);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(r2->size(), 1u);
  // The second search finds it already active, so there is no new log line and no new event.
  EXPECT_EQ(logs.size(), 1u);
  EXPECT_THAT(Eventos(h), ElementsAre("criada:a.go", "reconfirmada:a.go", "revivida:a.go"));
  auto m = Uma(h);
  EXPECT_EQ(m.Status, "active");
  EXPECT_FALSE(m.OrphanedAt.has_value());
}

TEST_F(Busca, OrfaQueVoltaEmOutroArquivo) {
  auto h = Criar("a.go", "nota");
  Orfa(h);
  // The tag now lives only in novo/b.go, so validation rebinds the memory there before the
  // revival.
  Escrever(Arq("novo/b.go"), Tag(h));
  auto r = pedra->BuscarMemoria(ctx, "NOTA");
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].FilePath, "novo/b.go");
  EXPECT_THAT(logs, ElementsAre("pedra: " + h + " revivida (tag de volta em novo/b.go)"));
  EXPECT_THAT(Eventos(h), ElementsAre("criada:a.go", "rebind:novo/b.go", "reconfirmada:novo/b.go",
                                      "revivida:novo/b.go"));
}

TEST_F(Busca, IdsPrimeiroDepoisTextoNoMaximoCinco) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    // Advancing the clock by 10 between creations makes each memory newer than the last, ids[5]
    // the newest.
    ids.push_back(Pinada("f" + std::to_string(i) + ".go", "alfa"));
    agora += 10;
  }
  // Six ids named: the first five, newest first.
  std::string texto;
  for (const auto& h : ids) texto += h + " ";
  auto r = pedra->BuscarMemoria(ctx, texto);
  ASSERT_TRUE(r.has_value());
  // ids[5] is the sixth id word and falls past the cap, so it is never looked up.
  EXPECT_THAT(Hashes(*r), ElementsAre(ids[4], ids[3], ids[2], ids[1], ids[0]));

  // The same id twice, and once more by text: returned once, in the id part.
  auto beta = Pinada("beta.go", "beta");
  auto r2 = pedra->BuscarMemoria(ctx, ids[0] + " " + ids[0] + " " + beta + " beta");
  ASSERT_TRUE(r2.has_value());
  // beta is newer than ids[0], so it leads; the text match for beta is skipped as a duplicate.
  EXPECT_THAT(Hashes(*r2), ElementsAre(beta, ids[0]));

  // Text matches fill up only to five.
  auto r3 = pedra->BuscarMemoria(ctx, beta + " alfa");
  ASSERT_TRUE(r3.has_value());
  // beta takes the first place by id and alfa text matches fill the other four.
  ASSERT_EQ(r3->size(), 5u);
  EXPECT_EQ((*r3)[0].Hash, beta);

  // Upper-case ids are found too (the words are lowered).
  std::string maiusculo = ids[5];
  for (auto& c : maiusculo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r4 = pedra->BuscarMemoria(ctx, "zzz " + maiusculo);
  ASSERT_TRUE(r4.has_value());
  EXPECT_THAT(Hashes(*r4), ElementsAre(ids[5]));
}

TEST_F(Busca, MarcadaParaRevisao) {
  auto h = Pinada("a.go", "gama");
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO memories_revisar (hash, fracao, ts) VALUES (?, 0.7, 1)", {h})
                  .has_value());
  auto r = pedra->BuscarMemoria(ctx, "gama");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Status, "a_revisar");
  // The a_revisar status exists only in the returned copy.
  EXPECT_EQ(Uma(h).Status, "active");
}

TEST_F(Busca, SemProvaEhLogadaNoLogPadrao) {
  auto h = Criar("a.go", "delta");
  std::filesystem::create_directories(Arq("a.go"));  // a folder: unreadable, not missing
  auto r = pedra->BuscarMemoria(ctx, "delta");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ(logPadrao.size(), 1u);
  // The memory is kept and its failure goes to the standard log, not to the store's own log.
  EXPECT_THAT(logPadrao[0], ::testing::StartsWith("pedra: " + h + " mantida sem prova (otimista): "));
  EXPECT_THAT(logs, IsEmpty());
}

TEST_F(Busca, DoArquivo) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    ids.push_back(Criar("x.go", "n" + std::to_string(i)));
    // Bumping agora after even indexes makes items 1 and 2, 3 and 4, and so on share created_at,
    // so only rowid orders each pair.
    if (i % 2 == 0) agora += 1;  // pairs share a second: insertion order breaks the tie
  }
  auto orfa = Criar("x.go", "orfa");
  Orfa(orfa);
  auto r = pedra->DoArquivo(ctx, "x.go");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 20u);
  // The newest 20 are ids[24] down to ids[5]; the orphan, though created last, is left out.
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*r)[i].Hash, ids[24 - i]) << i;
  // Paths are compared as stored, so a leading ./ finds nothing.
  EXPECT_THAT(*pedra->DoArquivo(ctx, "./x.go"), IsEmpty());
}

}  // namespace
}  // namespace zelva::memoria
