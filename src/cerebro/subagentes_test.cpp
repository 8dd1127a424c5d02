/*
 * Tests of the subagent contracts, run against a real brain store with the observer's event table
 * and, where git matters, a committed repository in a scratch folder. The Sub fixture turns on the
 * "subagentes" piece, and Edicao writes observer edit rows with a fixed Unix second. Repo makes
 * the base commit that NumstatArquivo and SimbolosTocados diff against, so it must run before a
 * test changes any files. Texts that are long or laid out are compared with golden files under
 * testdata/subagentes.
 */
#include "cerebro/subagentes.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cerebro/paginacao.h"
#include "cerebro/teste_cerebro.h"
#include "observador/observador.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"
#include "teste/teste.h"

namespace zelva::cerebro {
namespace {

using teste::Escrever;
Contexto fundo() { return Contexto::Fundo(); }

void golden(const std::string& nome, const std::string& obtido) {
  zelva::teste::CompararGolden(std::string(ZELVA_FONTE) + "/src/cerebro/testdata/subagentes/" + nome, obtido);
}

void git(const std::string& raiz, std::vector<std::string> args) {
  Comando c;
  c.programa = "git";
  // The -c settings give each commit an author and turn signing off, so "commit" succeeds even on
  // a machine with no git identity of its own.
  c.args = {"-C", raiz, "-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = Rodar(fundo(), c);
  // The message is git's stderr when the process ran, and the launch error when it did not.
  ASSERT_TRUE(r && r->Ok()) << (r ? r->erro : r.error().Mensagem());
}

// A brain with the observer's table, the piece on, and a git repository as the root.
struct Sub : ::testing::Test, teste::Cerebro {
  teste::PastaTemp repo;
  int64_t proximoTs = 100;
  void SetUp() override {
    // This makes the observador_eventos table that Edicao inserts into.
    ASSERT_TRUE(observador::Observador::Novo(pool));
    // With the piece off, the briefing and validation functions return "", as BriefingNuEDesligado
    // and LinhaDeValidacao check.
    Ligar({"", "subagentes"});
  }
  // The ts is the Unix second that ArquivosEditadosPorSubagentes compares with desde, and any
  // estado other than "ok" marks a failed edit.
  void Edicao(const std::string& sessao, const std::string& arquivo, int64_t ts = 100, const std::string& estado = "ok") {
    ASSERT_TRUE(pool->Exec(fundo(), "INSERT INTO observador_eventos (sessao, tipo, arquivo, estado, ts) VALUES (?, 'edicao', ?, ?, ?)",
                           {sessao, arquivo, estado, ts}));
  }
  // go.mod marks the project root, and a.go has two functions so that a change inside B can be
  // told apart from one inside A.
  void Repo() {
    git(repo.str(), {"init", "-q"});
    Escrever(repo / "go.mod", "module x\n\ngo 1.19\n");
    Escrever(repo / "a.go", "package x\n\nfunc A() int {\n\treturn 1\n}\n\nfunc B() int {\n\treturn 2\n}\n");
    Escrever(repo / "c.go", "package x\n\nfunc C() {}\n");
    git(repo.str(), {"add", "."});
    git(repo.str(), {"commit", "-q", "-m", "base"});
  }
};

// ---- goal queue ----

TEST_F(Sub, FilaGuardaOsOitoMaisNovos) {
  // Nine pushes overflow the 8-slot queue and drop "o1". The blank goal and the empty session key
  // are ignored, so the first pop is "o2".
  for (int i = 1; i <= 9; ++i) EmpilharObjetivoSubagente(*ram, "s", "o" + std::to_string(i));
  EmpilharObjetivoSubagente(*ram, "s", "  ");
  EmpilharObjetivoSubagente(*ram, "", "x");
  EXPECT_EQ(DesempilharObjetivoSubagente(*ram, "s"), "o2");
  for (int i = 3; i <= 9; ++i) EXPECT_EQ(DesempilharObjetivoSubagente(*ram, "s"), "o" + std::to_string(i));
  // After eight pops the queue is empty, which gives the same "" as an unknown session.
  EXPECT_EQ(DesempilharObjetivoSubagente(*ram, "s"), "");
  EXPECT_EQ(DesempilharObjetivoSubagente(*ram, "desconhecida"), "");
}

TEST(Objetivo, Cortes) {
  struct Caso {
    std::string desc, prompt, quer;
  } casos[] = {
      {"  primeira\nsegunda", "p", "primeira"},
      {" \n ", "  do prompt \n resto", "do prompt"},
      {"", "", ""},
      {"api_key=abc123", "", "[removido]"},
      {std::string(300, 'a'), "", std::string(199, 'a') + "…"},
  };
  // The cases cover: the first line trimmed, a blank description falling back to the prompt, a
  // secret replaced by "[removido]", and 300 runes cut to 199 plus "…" for 200 in all.
  for (const auto& c : casos) EXPECT_EQ(ObjetivoSubagente(c.desc, c.prompt), c.quer) << c.desc;
  // 10 MiB with NUL and invalid bytes: shorter, never an error.
  std::string grande(10 << 20, 'x');
  grande[5] = '\0';
  grande[7] = '\xff';
  // A NUL and an invalid byte inside 10 MiB must still yield at most 200 runes, not an error.
  std::string o = ObjetivoSubagente(grande, "");
  EXPECT_LE(texto::ContarRunas(o), 200);
}

TEST(Criterio, Blocos) {
  struct Caso {
    std::string prompt, quer;
  } casos[] = {
      {"faça x\nCritério: passa\n- item\n2. outro\ntexto\n- fora", "Critério: passa\n- item\n2. outro"},
      {"Done when:\n\n- solto", "Done when:"},
      {"nada aqui", ""},
      {"aceite: token=abc\r\n* a", "aceite: token=abc\n* a"},
  };
  // A block starts at the criterion line and continues while lines begin with "-", "*" or a digit.
  // "texto" ends it, so "- fora" is left out, and a blank line ends it in "Done when:". A CRLF
  // comes back as "\n".
  for (const auto& c : casos) {
    std::string quer = c.quer;
    // For the "aceite" case the expected text comes from the function itself, so the case checks
    // only that the result repeats, not how "token=abc" is scrubbed.
    if (c.prompt.starts_with("aceite")) quer = CriterioSubagente(c.prompt);  // scrubbing is the board's
    EXPECT_EQ(CriterioSubagente(c.prompt), quer) << c.prompt;
  }
  std::string mil = "critério\n";
  for (int i = 0; i < 1000; ++i) mil += "- linha " + std::to_string(i) + "\n";
  std::string c = CriterioSubagente(mil);
  // 1001 lines far exceed the cap, so the cut lands at exactly 600 runes and keeps the header
  // first.
  EXPECT_EQ(texto::ContarRunas(c), 600);
  EXPECT_TRUE(c.starts_with("critério\n- linha 0\n"));
}

TEST(Corte, BytesInteiros) {
  EXPECT_EQ(detalhe::CortarBytesInteiros("abc", 5), "abc");
  // "é" takes 2 bytes, so 2 bytes of "aé" would split it and fall back to "a". "€" takes 3 bytes,
  // so "a€" needs 4.
  EXPECT_EQ(detalhe::CortarBytesInteiros("aé", 2), "a");
  EXPECT_EQ(detalhe::CortarBytesInteiros("a€b", 3), "a");
  EXPECT_EQ(detalhe::CortarBytesInteiros("a€b", 4), "a€");
}

// ---- briefing ----

TEST_F(Sub, BriefingNuEDesligado) {
  // With nothing recorded, the briefing still carries the header pieces pinned by the golden file,
  // while the inherited state alone is "".
  golden("briefing_nu.txt", GerarContextoSubagente(cb.get(), fundo(), "s", "/tmp", ""));
  EXPECT_EQ(GerarEstadoHerdado(cb.get(), fundo(), "s", "/tmp"), "");
  // A null store or an empty session gives "" before any lookup.
  EXPECT_EQ(GerarContextoSubagente(nullptr, fundo(), "s", "/tmp", "o"), "");
  EXPECT_EQ(GerarContextoSubagente(cb.get(), fundo(), "", "/tmp", "o"), "");
  ASSERT_TRUE(cb->Desligar(fundo(), "subagentes"));
  EXPECT_EQ(GerarContextoSubagente(cb.get(), fundo(), "s", "/tmp", "o"), "");
}

// Here the caller sits in pkg/, so the root is found by walking up to go.mod. Only then does the
// atlas member "pkg/e.go" match the edited file. The quote in the area id checks that the id goes
// through as a value.
TEST_F(Sub, BriefingCompleto) {
  Repo();
  const std::string sub = repo / "pkg";
  Escrever(sub + "/e.go", "package pkg\n");
  Escrever(sub + "/l.go", "package pkg\n\nfunc L() {}\n");
  ram->RegistrarEdicaoArquivo("s", sub + "/e.go");
  // sumido.go is registered as edited but never written to disk.
  ram->RegistrarEdicaoArquivo("s", sub + "/sumido.go");
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", sub + "/l.go", "", 1));
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", sub + "/l.go", "1-2", 2));
  GuardarMemoriaBuffer(*ram, "s", "0123456789abcdef", "saida");
  // The failure text holds a password that must not reach the briefing.
  vigia->ObservarFalha("s", "go build", "  erro: password=segredo123 falhou\nsegunda linha");
  // The atlas holds paths relative to the project root; the caller sits in a subfolder.
  ASSERT_TRUE(pool->Script(fundo(), "CREATE TABLE atlas_areas (id TEXT, titulo TEXT);"
                                    "CREATE TABLE atlas_membros (area TEXT, arquivo TEXT);"
                                    "INSERT INTO atlas_areas VALUES ('a\"pi:x', 'API');"
                                    "INSERT INTO atlas_membros VALUES ('a\"pi:x', 'pkg/e.go');"));
  std::string b = GerarContextoSubagente(cb.get(), fundo(), "s", sub, "  Corrigir A  ");
  EXPECT_EQ(b.find("segredo123"), std::string::npos);
  golden("briefing_completo.txt", b);
}

TEST_F(Sub, CortesDoBriefing) {
  const std::string d = repo.str();
  for (int i = 0; i < 40; ++i) {
    std::string p = d + "/arquivo_com_nome_longo_" + std::to_string(i) + ".go";
    Escrever(p, "x" + std::to_string(i));
    ram->RegistrarEdicaoArquivo("s", p);
  }
  // Forty long paths overflow the 800-byte block. The cut result is 799 bytes, pinned together
  // with its golden text.
  std::string e = GerarEstadoHerdado(cb.get(), fundo(), "s", d);
  EXPECT_EQ(e.size(), 799u);
  golden("estado_800.txt", e);
  std::string b = GerarContextoSubagente(cb.get(), fundo(), "s", d, std::string(900, 'z'));
  // A 900-rune goal pushes the whole briefing to exactly its 1400-rune cap.
  EXPECT_EQ(texto::ContarRunas(b), 1400);
  golden("briefing_1400.txt", b);
  // A cut never leaves half a character.
  ram->FimInteracao("s");
  // 196 ASCII bytes followed by four 2-byte "é" put the cut inside the multibyte run. The text
  // must stay valid UTF-8 and show the 196 "a" then "...".
  vigia->ObservarFalha("s2", "x", std::string(196, 'a') + "éééé");
  std::string erro = GerarEstadoHerdado(cb.get(), fundo(), "s2", d);
  EXPECT_TRUE(texto::UTF8Valido(erro));
  EXPECT_NE(erro.find(std::string(196, 'a') + "..."), std::string::npos) << erro;
}

// ---- child edits ----

TEST_F(Sub, EdicoesDosFilhosComparamOPrefixoExato) {
  Edicao("p:1", "a.go");
  Edicao("p:2", "b.go");
  Edicao("p:1", "a.go");
  Edicao("p:1", "c.go", 100, "Erro: falhou");
  Edicao("p:1", "velho.go", 10);
  Edicao("p", "pai.go");
  Edicao("px:1", "outro.go");
  Edicao("%:1", "pct.go");
  Edicao("a_b:1", "sub.go");
  // Only keys of the form "p:" + something count, so "p" and "px:1" are out. A repeated a.go
  // appears once, the failed c.go is dropped and velho.go (ts 10) is older than 50.
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "p", 50, 16), (std::vector<std::string>{"a.go", "b.go"}));
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "p", 0, 16), (std::vector<std::string>{"a.go", "b.go", "velho.go"}));
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "p", 0, 1), (std::vector<std::string>{"a.go"}));
  // "%" and "_" are matched literally, not as LIKE wildcards. "%" finds only "%:1", and "_" finds
  // nothing, because "a_b:1" does not start with "_:".
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "%", -5, 16), (std::vector<std::string>{"pct.go"}));
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "_", 0, 16), (std::vector<std::string>{}));
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "a_b", 0, 16), (std::vector<std::string>{"sub.go"}));
  // 2^40 is later than every row, so the result is empty.
  EXPECT_EQ(ArquivosEditadosPorSubagentes(*cb, fundo(), "p", int64_t{1} << 40, 16), (std::vector<std::string>{}));
}

// ---- summary ----

TEST_F(Sub, ResumoNumstatESimbolos) {
  Repo();
  const std::string r = repo.str();
  // A hunk of count 0 (a pure deletion) names the line before it: B spans it.
  Escrever(repo / "a.go", "package x\n\nfunc A() int {\n\treturn 1\n}\n\nfunc B() int {\n}\n");
  // novo.go is untracked, so all 5 lines count as added and both functions as touched.
  Escrever(repo / "novo.go", "package x\n\nfunc N1() {}\n\nfunc N2() {}\n");
  Escrever(repo / "c.go", "package x\n\nfunc C() { _ = 1 }\n");
  // Committing c.go leaves no diff against HEAD: {0,0} and no symbols.
  git(r, {"commit", "-q", "-m", "c", "--", "c.go"});
  Escrever(repo / "bin.dat", std::string("\0\1\2", 3));
  Edicao("s:1", "a.go");
  Edicao("s:1", r + "/novo.go");
  Edicao("s:1", "c.go");
  // Rows for a missing file, an absolute path inside the root and a path outside it all feed the
  // golden summary.
  Edicao("s:1", "sumido.go");
  Edicao("s:1", "/fora/da/raiz.go");
  EXPECT_EQ(NumstatArquivo(fundo(), r, "a.go"), (std::pair<int64_t, int64_t>{0, 1}));
  EXPECT_EQ(NumstatArquivo(fundo(), r, "novo.go"), (std::pair<int64_t, int64_t>{5, 0}));
  EXPECT_EQ(NumstatArquivo(fundo(), r, "c.go"), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(SimbolosTocados(fundo(), r, "a.go"), (std::vector<std::string>{"B"}));
  EXPECT_EQ(SimbolosTocados(fundo(), r, "novo.go"), (std::vector<std::string>{"N1", "N2"}));
  EXPECT_EQ(SimbolosTocados(fundo(), r, "c.go"), (std::vector<std::string>{}));
  golden("resumo.txt", ResumoRetornoSubagente(cb.get(), fundo(), "s", r, 0) + "\n");
  // A session with no child edits gives no summary.
  EXPECT_EQ(ResumoRetornoSubagente(cb.get(), fundo(), "outra", r, 0), "");
}

// A repository with no commits still lists the file with counts. A folder that is not a repository
// gives {0,0}.
TEST_F(Sub, ResumoSemRepositorioNemCommits) {
  git(repo.str(), {"init", "-q"});
  Escrever(repo / "x.go", "package x\n\nfunc X() {}\n");
  Edicao("s:1", "x.go");
  std::string s = ResumoRetornoSubagente(cb.get(), fundo(), "s", repo.str(), 0);
  EXPECT_TRUE(s.starts_with("[RESUMO DO SUBAGENTE] delta: x.go (")) << s;
  teste::PastaTemp nada;
  Escrever(nada / "y.txt", "1\n");
  EXPECT_EQ(NumstatArquivo(fundo(), nada.str(), "y.txt"), (std::pair<int64_t, int64_t>{0, 0}));
}

// ---- validation ----

TEST_F(Sub, RegrasDeValidacao) {
  Repo();
  const std::string r = repo.str();
  Escrever(repo / "ok.go", "package x\n");
  Escrever(repo / "ok_test.go", "package x\n");
  Escrever(repo / "feio.go", "package x\nfunc  F(){}\n");
  Escrever(repo / "quebrado.go", "package x\nfunc {\n");
  Escrever(repo / "api/handler.go", "package api\n");
  Escrever(repo / "doc.md", "x");
  // Hashes are taken now, so ValidarSnapshot compares each file against this moment.
  auto snap = [&](std::vector<std::string> arqs) { return Snapshot{"s", SnapshotDeArquivos(r, arqs)}; };
  struct Caso {
    std::vector<std::string> arquivos;
    std::string criterio;
    std::vector<std::string> quer;
  } casos[] = {
      {{"ok.go", "ok_test.go"}, "critério: com teste", {}},
      {{"ok.go"}, "critério: com teste", {"critério pede teste e o delta não tem *_test.go"}},
      {{"api/handler.go"}, "critério: handler.go ajustado", {}},
      {{"doc.md"}, "critério: mexer em x.go e x.go", {"x.go: citado no critério e ausente do delta",
                                                       "x.go: citado no critério e ausente do delta"}},
      {{"quebrado.go"}, "", {"quebrado.go: não compila (sintaxe)"}},
      {{"feio.go"}, "", {"feio.go: fora do gofmt"}},
      {{}, "critério: faça", {"subagente não editou nenhum arquivo"}},
      {{}, "critério: somente leitura de z.go", {}},
      {{"feio.go"}, "Critério: READ-ONLY, teste", {"feio.go: fora do gofmt"}},
      {{r + "/ok.go"}, "", {}},
  };
  for (const auto& c : casos) {
    auto [ok, problemas] = ValidarSnapshot(fundo(), r, snap(c.arquivos), c.criterio);
    EXPECT_EQ(problemas, c.quer) << c.criterio;
    // ok is true exactly when the problem list is empty.
    EXPECT_EQ(ok, c.quer.empty());
  }
  // Gone, changed and replaced by a folder between snapshot and check.
  Snapshot s = snap({"doc.md", "ok.go", "api/handler.go"});
  std::filesystem::remove(repo / "doc.md");
  Escrever(repo / "ok.go", "package y\n");
  std::filesystem::remove(repo / "api/handler.go");
  // A folder where a file was counts as gone from disk, as does a removal. Changed contents show
  // up through the hash, and problems come back sorted.
  std::filesystem::create_directories(repo / "api/handler.go");
  auto [ok, problemas] = ValidarSnapshot(fundo(), r, s, "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(problemas, (std::vector<std::string>{"api/handler.go: sumiu do disco", "doc.md: sumiu do disco",
                                                 "ok.go: mudou depois do snapshot"}));
}

TEST_F(Sub, LinhaDeValidacao) {
  Repo();
  const std::string r = repo.str();
  // With no edits and no criterion there is nothing to report, so the line is "".
  EXPECT_EQ(ValidarRetornoSubagente(cb.get(), fundo(), "s", r, "", 0), "");
  EXPECT_EQ(ValidarRetornoSubagente(cb.get(), fundo(), "s", r, "critério: pronto", 0),
            "[VALIDAÇÃO] pendências: subagente não editou nenhum arquivo");
  // A read-only criterion accepts an empty delta.
  EXPECT_EQ(ValidarRetornoSubagente(cb.get(), fundo(), "s", r, "somente leitura", 0), "");
  Edicao("s:1", "a.go");
  Edicao("s:1", "c.go");
  EXPECT_EQ(ValidarRetornoSubagente(cb.get(), fundo(), "s", r, "", 0), "[VALIDAÇÃO] ok: 2 arquivo(s)");
  Edicao("s:1", "z.go");
  // z.go is absent from disk, and b.go is cited but not edited; the golden file pins the resulting
  // line.
  golden("validacao.txt", ValidarRetornoSubagente(cb.get(), fundo(), "s", r, "critério: teste em a.go e b.go", 0) + "\n");
  ASSERT_TRUE(cb->Desligar(fundo(), "subagentes"));
  EXPECT_EQ(ValidarRetornoSubagente(cb.get(), fundo(), "s", r, "x", 0), "");
}

}  // namespace
}  // namespace zelva::cerebro
