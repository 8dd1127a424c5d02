// Transcript readers, the import of the newest transcripts, recaps and the clean-up.
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plataforma/caminho.h"
#include "plataforma/jsongo.h"
#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/teste_quadro.h"
#include "teste/teste.h"

namespace zelva::quadro::teste {
namespace {

namespace fs = std::filesystem;
using zelva::teste::Escrever;

std::string Json(const std::string& s) { return jsongo::CodificarTexto(s, false); }

// Lines as Claude Code writes them (the members the board reads, plus a few others).
std::string Assistente(const std::string& texto) {
  return R"({"parentUuid":"a","type":"assistant","message":{"id":"msg_1","role":"assistant","model":"claude",)"
         R"("content":[{"type":"text","text":)" +
         Json(texto) + R"(},{"type":"tool_use","id":"tu_1","name":"Bash","input":{"command":"ls"}}]},)"
         R"("timestamp":"2026-03-07T17:05:00Z"})";
}
std::string Usuario(const std::string& texto) {
  return R"({"type":"user","message":{"role":"user","content":)" + Json(texto) +
         R"(},"uuid":"u","timestamp":"2026-03-07T17:04:00Z"})";
}
std::string UsuarioPartes(const std::string& texto) {
  return R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":)" + Json(texto) + "}]}}";
}
std::string ResultadoFerramenta() {
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu_1",)"
         R"("content":"saída"}]},"toolUseResult":{"stdout":"x"}})";
}

const std::string kRelatorio1 =
    "# Relatório: Primeiro\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
    "| 1 | Um | ✔ | ✔ | a.go | Nenhuma |\n";
const std::string kRelatorio2 =
    "Tarefa: Segundo\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
    "| 1 | Dois | ✔ | ✔ | b.go | revisar |\n";

class Transcritos : public Quadro {
 protected:
  std::string Arquivo(const std::string& nome, const std::vector<std::string>& linhas, bool fimDeLinha = true) {
    std::string t;
    for (size_t i = 0; i < linhas.size(); i++) t += linhas[i] + (i + 1 < linhas.size() || fimDeLinha ? "\n" : "");
    std::string c = tmp / nome;
    Escrever(c, t);
    return c;
  }
};

TEST_F(Transcritos, UltimoRelatorio) {
  auto c = Arquivo("a.jsonl", {Usuario("faça"), Assistente(kRelatorio1), "{não é json | Tarefa |",
                               R"({"type":"assistant","message":{"role":"assistant","content":42}} | # )",
                               Assistente("sem matriz"), Assistente(kRelatorio2), Usuario("| Tarefa | do usuário")});
  auto r = ExtrairUltimoRelatorioJSONL(c);
  EXPECT_EQ(r.Texto, kRelatorio2 + "\n");  // the text part, followed by a line feed
  ASSERT_EQ(r.Linhas.size(), 1u);
  EXPECT_EQ(r.Linhas[0].Tarefa, "Dois");
  // String content; a torn last line is passed over.
  c = Arquivo("b.jsonl",
              {R"({"type":"assistant","message":{"role":"assistant","content":)" + Json(kRelatorio1) + "}}",
               Assistente(kRelatorio2).substr(0, 80)},
              false);
  r = ExtrairUltimoRelatorioJSONL(c);
  EXPECT_EQ(r.Texto, kRelatorio1);
  EXPECT_TRUE(ExtrairUltimoRelatorioJSONL(tmp / "nao-existe.jsonl").Texto.empty());
  EXPECT_TRUE(ExtrairUltimoRelatorioJSONL(Arquivo("vazio.jsonl", {})).Texto.empty());
}

TEST_F(Transcritos, SoOsUltimos4MiB) {
  std::string enchimento = Usuario(std::string(1 << 20, 'x'));  // 1 MiB lines
  std::vector<std::string> linhas = {Assistente(kRelatorio1)};
  for (int i = 0; i < 9; i++) linhas.push_back(enchimento);
  auto fora = Arquivo("fora.jsonl", linhas);
  EXPECT_TRUE(ExtrairUltimoRelatorioJSONL(fora).Texto.empty());
  linhas.insert(linhas.begin() + 7, Assistente(kRelatorio2));  // 3 MiB before the end
  auto dentro = Arquivo("dentro.jsonl", linhas);
  EXPECT_EQ(ExtrairUltimoRelatorioJSONL(dentro).Texto, kRelatorio2 + "\n");
}

TEST_F(Transcritos, LinhaLongaNaoPerdeORelatorio) {
  auto c = Arquivo("longa.jsonl", {Assistente(kRelatorio1), Assistente(std::string(11 << 20, 'y') + "| # "),
                                   Usuario("depois da linha longa"), Assistente(kRelatorio2)});
  EXPECT_EQ(ExtrairUltimoRelatorioJSONL(c).Texto, kRelatorio2 + "\n");
  EXPECT_EQ(ExtrairPromptsJSONL(c), std::vector<std::string>{"depois da linha longa"});
}

// A FIFO opened for reading would block for good: the readers returning is the proof.
TEST_F(Transcritos, FifoNaoTrava) {
  std::string f = tmp / "fila.jsonl";
  ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  EXPECT_TRUE(ExtrairUltimoRelatorioJSONL(f).Texto.empty());
  EXPECT_TRUE(ExtrairPromptsJSONL(f).empty());
  EXPECT_TRUE(ExtrairRecapsJSONL(f).empty());
}

// A transcript that Claude Code is still writing: a read covers what the file held when
// it was opened (lines appended meanwhile wait for the next read, whole), a torn last
// line gives nothing until its end arrives, and no line is handed over twice.
TEST_F(Transcritos, ArquivoQueCresceDuranteALeitura) {
  // Lines of 300 KiB: the file spans several read blocks.
  auto grande = [](int i) { return Usuario("pedido " + std::to_string(i) + " " + std::string(300 << 10, 'x')); };
  std::string c = tmp / "cresce.jsonl";
  std::string inicio;
  for (int i = 0; i < 5; i++) inicio += grande(i) + "\n";
  const std::string rasgada = Usuario("pedido rasgado");
  Escrever(c, inicio + rasgada.substr(0, 30));
  auto acrescentar = [&](const std::string& s) {
    std::ofstream f(c, std::ios::binary | std::ios::app);
    f << s;
  };
  std::vector<std::string> lidas;
  bool escreveu = false;
  ASSERT_TRUE(LerLinhasArquivo(c, 0, 10 << 20, [&](std::string_view l) {
    lidas.emplace_back(l);
    if (!escreveu) {  // the writer goes on while the first line is being handled
      escreveu = true;
      acrescentar(rasgada.substr(30) + "\n" + Usuario("pedido novo") + "\n");
    }
  }));
  ASSERT_EQ(lidas.size(), 6u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(lidas[i], grande(i)) << i;
  EXPECT_EQ(lidas[5], rasgada.substr(0, 30));  // the torn end, as it stood when opened
  lidas.clear();
  ASSERT_TRUE(LerLinhasArquivo(c, 0, 10 << 20, [&](std::string_view l) { lidas.emplace_back(l); }));
  ASSERT_EQ(lidas.size(), 7u);
  EXPECT_EQ(lidas[5], rasgada);
  EXPECT_EQ(lidas[6], Usuario("pedido novo"));

  // Between reads, through the prompt reader: a torn prompt counts once it is whole.
  std::string p = tmp / "prompts.jsonl";
  Escrever(p, Usuario("um") + "\n" + Usuario("dois").substr(0, 40));
  EXPECT_EQ(ExtrairPromptsJSONL(p), std::vector<std::string>{"um"});
  std::ofstream(p, std::ios::binary | std::ios::app) << Usuario("dois").substr(40) + "\n" + Usuario("três");
  EXPECT_EQ(ExtrairPromptsJSONL(p), (std::vector<std::string>{"um", "dois", "três"}));
  std::ofstream(p, std::ios::binary | std::ios::app) << "\n" + Assistente(kRelatorio1).substr(0, 200);
  EXPECT_EQ(ExtrairPromptsJSONL(p), (std::vector<std::string>{"um", "dois", "três"}));
  EXPECT_TRUE(ExtrairUltimoRelatorioJSONL(p).Texto.empty());
  std::ofstream(p, std::ios::binary | std::ios::app) << Assistente(kRelatorio1).substr(200) + "\n";
  EXPECT_EQ(ExtrairUltimoRelatorioJSONL(p).Texto, kRelatorio1 + "\n");
}

TEST(TituloRelatorio, Formas) {
  struct Caso {
    std::string texto, titulo;
  } casos[] = {
      {"────────────────\n# Relatório: Migração do banco\nx", "Migração do banco"},
      {"\n  ## Relatorio: Dois  \n", "Dois"},
      {"### Terceiro nível\nTarefa: Da tarefa\n", "Da tarefa"},
      {"texto\nRelatório: final", "final"},
      {"Relatorio:sem espaço", "sem espaço"},
      {"nada aqui\n| # | Tarefa |", ""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(ExtrairTituloRelatorio(c.texto), c.titulo) << c.texto;
}

TEST_F(Transcritos, Prompts) {
  auto c = Arquivo("p.jsonl", {Usuario("  primeiro pedido  "), UsuarioPartes("segundo\nem partes"), ResultadoFerramenta(),
                               Usuario("<command-name>/clear</command-name>"), Usuario("<system-reminder>x"),
                               Assistente("resposta"), R"({"type":"user","message":{"role":"assistant","content":"x"}})",
                               R"({"type":"user","message":{"role":"user","content":{"a":1}}})", "lixo \"type\":\"user\""});
  EXPECT_EQ(ExtrairPromptsJSONL(c), (std::vector<std::string>{"primeiro pedido", "segundo\nem partes"}));
}

TEST_F(Transcritos, Recaps) {
  auto c = Arquivo("r.jsonl",
                   {R"({"type":"system","content":"※ recap: Terminei a migração.\n\nDetalhes que não contam"})",
                    R"({"type":"x","aninhado":{"lista":["a","\u203b recap:  escapado  "]}})",
                    R"({"type":"x","content":"※ recap:   "})", "※ recap: linha que não decodifica"});
  EXPECT_EQ(ExtrairRecapsJSONL(c), (std::vector<std::string>{"Terminei a migração.", "escapado"}));
}

TEST_F(Transcritos, RegistrarRecap) {
  auto a = quadro->RegistrarRecap(ctx, "p", "Fiz X. Próximo passo: rodar os testes de integração\ncom calma");
  ASSERT_TRUE(a.has_value() && a->has_value());
  EXPECT_EQ((*a)->Titulo, "rodar os testes de integração");
  EXPECT_EQ((*a)->Pendente, "rodar os testes de integração\ncom calma");
  EXPECT_EQ(Campo("coluna || '|' || origem_relatorio || '|' || etiqueta", "p", 1), "pendencias|recap|recap");
  auto de_novo = quadro->RegistrarRecap(ctx, "p", "Outro resumo. next step - rodar os testes de integração\ncom calma");
  ASSERT_TRUE(de_novo.has_value());
  EXPECT_FALSE(de_novo->has_value());
  auto inteiro = quadro->RegistrarRecap(ctx, "p", "  Sem instrução, token ghp_abcdefghijklmnop  ");
  ASSERT_TRUE(inteiro.has_value() && inteiro->has_value());
  EXPECT_EQ((*inteiro)->Pendente, "Sem instrução, token [removido]");
  EXPECT_EQ((*inteiro)->Numero, 2);
  EXPECT_FALSE(quadro->RegistrarRecap(ctx, "p", "   ")->has_value());
}

// The import reads ~/.claude/projects; HOME points at a scratch folder for the test.
class Importacao : public Transcritos {
 protected:
  void SetUp() override {
    Transcritos::SetUp();
    if (const char* h = ::getenv("HOME")) home = h;
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    auto cwd = caminho::PastaAtual();
    pasta = tmp / ("home/.claude/projects/" + texto::SubstituirTodos(*cwd, "/", "-"));
  }
  void TearDown() override {
    ::setenv("HOME", home.c_str(), 1);
    Transcritos::TearDown();
  }
  std::string Sessao(const std::string& dir, const std::string& nome, const std::vector<std::string>& linhas,
                     int64_t mtime) {
    std::string t;
    for (const auto& l : linhas) t += l + "\n";
    std::string c = dir + "/" + nome + ".jsonl";
    Escrever(c, t);
    timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(c.c_str(), tv);
    return c;
  }
  std::string home, pasta;
};

TEST_F(Importacao, TresMaisNovosSemRepetir) {
  std::string outra = tmp / "home/.claude/projects/-outro-projeto";
  Sessao(pasta, "velha", {Usuario("pedido da sessão velha")}, 1000);
  Sessao(pasta, "s1", {Usuario("pedido um"), Assistente(kRelatorio1)}, 2000);
  Sessao(outra, "s2", {Usuario("pedido dois"), Usuario("pedido dois"),
                       R"({"type":"system","content":"※ recap: feito. next: revisar o código"})"},
         3000);
  Sessao(pasta, "s3", {Usuario("  pedido três com sk-abcdefghijklmnop  "), Assistente(kRelatorio2)}, 4000);
  Escrever(pasta + "/vazio.jsonl", "");
  fs::create_directories(pasta + "/pasta.jsonl");
  // A prompt that the prompt route already put on the board is not imported again.
  ASSERT_TRUE(quadro->RegistrarPromptSessao(ctx, "Zelvanor 2.0", "outra", "pedido um")->has_value());

  quadro->SincronizarTranscriptClaude(ctx, "Zelvanor 2.0");
  auto titulos = [&] {
    return Texto("SELECT group_concat(titulo || '@' || sessao, ';') FROM (SELECT titulo, sessao FROM quadro_cards "
                 "WHERE origem_relatorio = 'prompt' ORDER BY numero)");
  };
  EXPECT_EQ(titulos(), "pedido um@outra;pedido dois@s2;pedido três com [removido]@s3");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_relatorios"), 2);
  EXPECT_EQ(Texto("SELECT group_concat(titulo, ';') FROM (SELECT titulo FROM quadro_relatorios ORDER BY id)"),
            "Primeiro;Segundo");
  EXPECT_EQ(Texto("SELECT pendente FROM quadro_cards WHERE origem_relatorio = 'recap'"), "revisar o código");
  auto cards = Contar("SELECT count(*) FROM quadro_cards");
  // Every page build imports again: nothing new.
  quadro->SincronizarTranscriptClaude(ctx, "zelvanor2");
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), cards);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_relatorios"), 2);
  // A project that is not the service's changes nothing.
  Sessao(pasta, "s4", {Usuario("pedido quatro")}, 5000);
  quadro->SincronizarTranscriptClaude(ctx, "loja");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), cards);
  quadro->SincronizarTranscriptClaude(ctx, "Zelvanor 2.0");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), cards + 1);
}

TEST_F(Importacao, TituloPelaDataDoArquivo) {
  const std::string semTitulo =
      "Fiz.\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n| 1 | a | ✔ | ✔ | p | - |\n";
  Sessao(pasta, "s", {Assistente(semTitulo)}, 1772903100);
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(Texto("SELECT titulo FROM quadro_relatorios"), "Relatório 07/03 14:05");
}

// A transcript that the real Claude Code wrote (testdata/gerar_transcritos.js): two turns,
// each answer holding a report, the second a recap; many other line types (attachments,
// request blobs whose message has the role "user") that give nothing.
TEST_F(Importacao, TranscritoReal) {
  const std::string fixtura = std::string(ZELVA_FONTE) + "/src/quadro/testdata/claude/sessao.jsonl";
  EXPECT_EQ(ExtrairPromptsJSONL(fixtura),
            (std::vector<std::string>{"Registre a primeira rodada do quadro.", "Agora a segunda rodada."}));
  auto ultimo = ExtrairUltimoRelatorioJSONL(fixtura);
  ASSERT_EQ(ultimo.Linhas.size(), 2u);
  EXPECT_EQ(ultimo.Linhas[1].Pendente, "escrever o guia");
  EXPECT_EQ(ExtrairTituloRelatorio(ultimo.Texto), "Segunda rodada do quadro");
  EXPECT_EQ(ExtrairRecapsJSONL(fixtura).front(), "Leitor pronto e ligado.");

  fs::create_directories(pasta);
  fs::copy_file(fixtura, pasta + "/d35f5835.jsonl");
  quadro->SincronizarTranscriptClaude(ctx, "");
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(Texto("SELECT group_concat(titulo || '@' || sessao, ';') FROM (SELECT titulo, sessao FROM quadro_cards "
                  "WHERE origem_relatorio = 'prompt' ORDER BY numero)"),
            "Registre a primeira rodada do quadro.@d35f5835;Agora a segunda rodada.@d35f5835");
  EXPECT_EQ(Texto("SELECT group_concat(titulo) FROM quadro_relatorios"), "Segunda rodada do quadro");
  EXPECT_EQ(Texto("SELECT group_concat(pendente, ';') FROM quadro_cards WHERE coluna = 'pendencias' ORDER BY numero"),
            "Leitor pronto e ligado.;escrever o guia");
}

// The page imports while Claude Code appends to the transcript: each line torn in two
// writes, read between them and while a writer runs beside the import. Every prompt
// lands once, none is lost.
TEST_F(Importacao, TranscritoQueCresce) {
  fs::create_directories(pasta);
  const std::string c = pasta + "/viva.jsonl";
  Escrever(c, Usuario("pedido 0") + "\n");
  auto acrescentar = [&](const std::string& s) {
    std::ofstream f(c, std::ios::binary | std::ios::app);
    f << s;
  };
  auto prompts = [&] {
    return Texto("SELECT group_concat(titulo, ';') FROM (SELECT titulo FROM quadro_cards "
                 "WHERE origem_relatorio = 'prompt' ORDER BY numero)");
  };
  std::string esperado = "pedido 0";
  for (int i = 1; i <= 3; i++) {
    const std::string l = Usuario("pedido " + std::to_string(i));
    acrescentar(l.substr(0, l.size() / 2));
    quadro->SincronizarTranscriptClaude(ctx, "");
    EXPECT_EQ(prompts(), esperado) << "torn line " << i;
    acrescentar(l.substr(l.size() / 2) + "\n");
    quadro->SincronizarTranscriptClaude(ctx, "");
    esperado += ";pedido " + std::to_string(i);
    EXPECT_EQ(prompts(), esperado);
  }
  const std::string recap = R"({"type":"system","content":"※ recap: feito. next: medir de novo"})";
  acrescentar(recap.substr(0, 50));
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE origem_relatorio = 'recap'"), 0);
  acrescentar(recap.substr(50) + "\n");

  // A writer beside the import.
  constexpr int kLinhas = 40;
  std::atomic<bool> fim{false};
  std::thread escritor([&] {
    for (int i = 4; i < 4 + kLinhas; i++) {
      const std::string l = Usuario("pedido " + std::to_string(i));
      acrescentar(l.substr(0, l.size() / 3));
      acrescentar(l.substr(l.size() / 3) + "\n");
    }
    fim = true;
  });
  while (!fim) quadro->SincronizarTranscriptClaude(ctx, "");
  escritor.join();
  quadro->SincronizarTranscriptClaude(ctx, "");
  quadro->SincronizarTranscriptClaude(ctx, "");
  for (int i = 4; i < 4 + kLinhas; i++) esperado += ";pedido " + std::to_string(i);
  // Cards are numbered in import order, which is file order.
  EXPECT_EQ(prompts(), esperado);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards WHERE origem_relatorio = 'recap'"), 1);
  EXPECT_EQ(Contar("SELECT count(DISTINCT titulo) FROM quadro_cards"), Contar("SELECT count(*) FROM quadro_cards"));
}

// An open page imports on every draw: a transcript that has not changed since it was
// imported in full is not read again (a card removed meanwhile stays removed), one that
// grew is, and one whose import failed is read again on the next draw.
TEST_F(Importacao, SoRelidoQuandoMuda) {
  fs::create_directories(pasta);
  Sessao(pasta, "s", {Usuario("pedido um")}, 2000);
  auto prompts = [&] {
    return Texto("SELECT group_concat(titulo, ';') FROM (SELECT titulo FROM quadro_cards "
                 "WHERE origem_relatorio = 'prompt' ORDER BY numero)");
  };
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(prompts(), "pedido um");
  Exec("DELETE FROM quadro_cards WHERE titulo = 'pedido um'");
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(prompts(), "");

  // Grown: read again from the start, so the removed prompt comes back with the new one.
  Sessao(pasta, "s", {Usuario("pedido um"), Usuario("pedido dois")}, 2000);
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(prompts(), "pedido um;pedido dois");

  // The board cannot be written: nothing is remembered, the next draw imports.
  Exec("ALTER TABLE quadro_cards RENAME TO quadro_cards_fora");
  Sessao(pasta, "s", {Usuario("pedido um"), Usuario("pedido dois"), Usuario("pedido três")}, 2000);
  quadro->SincronizarTranscriptClaude(ctx, "");
  Exec("ALTER TABLE quadro_cards_fora RENAME TO quadro_cards");
  EXPECT_EQ(prompts(), "pedido um;pedido dois");
  quadro->SincronizarTranscriptClaude(ctx, "");
  EXPECT_EQ(prompts(), "pedido um;pedido dois;pedido três");
}

TEST_F(Quadro, LimparMedicoes) {
  Card("p", 1, "feito", "prompt");
  Card("p", 2, "feito", "prompt");
  Card("q", 3, "feito", "prompt");
  Card("p", 4, "feito");
  Exec("UPDATE quadro_cards SET titulo = CASE numero WHEN 1 THEN 'bench 50%_x' WHEN 2 THEN 'bench 50ab' "
       "WHEN 3 THEN 'bench 50%_y' ELSE 'bench 50%_z' END");
  Exec("INSERT INTO quadro_relatorios (id, projeto, titulo) VALUES (10, 'p', 'r'), (11, 'p', 's')");
  int64_t id4 = Contar("SELECT id FROM quadro_cards WHERE numero = 4");
  int64_t id1 = Contar("SELECT id FROM quadro_cards WHERE numero = 1");
  EspuriosMedicao alvos{{id4, id4, id1, 999}, {"bench 50%_", "  "}, {10, 10, 77}};
  auto r = quadro->LimparMedicoes(ctx, alvos, false);
  ASSERT_TRUE(r.has_value());
  int64_t id3 = Contar("SELECT id FROM quadro_cards WHERE numero = 3");
  EXPECT_EQ(r->Cards, (std::vector<int64_t>{id4, id1, id3}));
  EXPECT_EQ(r->Relatorios, (std::vector<int64_t>{10, 10}));
  EXPECT_FALSE(r->Aplicado);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_cards"), 4);
  EXPECT_EQ(Contar("SELECT count(*) FROM quadro_relatorios"), 2);
  r = quadro->LimparMedicoes(ctx, alvos, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Aplicado);
  EXPECT_EQ(Texto("SELECT group_concat(numero) FROM quadro_cards"), "2");
  EXPECT_EQ(Texto("SELECT group_concat(id) FROM quadro_relatorios"), "11");
}

}  // namespace
}  // namespace zelva::quadro::teste
