#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {
namespace {

using V = jsongo::Valor;

// ---- LimparSegredos ----

TEST(LimparSegredos, LinhasDeCredencialETokens) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"", ""},
      {"linha comum", "linha comum"},
      {"OPENAI_API_KEY=abc\nresto", "[removido]\nresto"},
      {"  my_token = x", "[removido]"},
      {"Password=segredo", "[removido]"},
      {"chave: valor = 3", "chave: valor = 3"},
      {"a\r\nb\r\n", "a\nb"},
      {"Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789ABCD.", "Authorization: Bearer [removido]."},
      {"bearer abcdefghijk", "bearer abcdefghijk"},
      {"use sk-proj_ABCdef123456 aqui", "use [removido] aqui"},
      {"sk-curto", "sk-curto"},
      {"token ghp_abcdefghij0123 fim", "token [removido] fim"},
      {"ghp_abc", "ghp_abc"},
      {"xoxb-1234-abcdefgh e xoxq-12345678", "[removido] e xoxq-12345678"},
      {"AKIAABCDEFGHIJKLMNOP!", "[removido]!"},
      {"AKIAABCDEFGHIJKLMNOPQ", "AKIAABCDEFGHIJKLMNOPQ"},
      {"desk-abcdefghij", "desk-abcdefghij"},
  };
  for (const auto& c : casos) EXPECT_EQ(LimparSegredos(c.entrada), c.esperado) << c.entrada;
}

TEST(LimparSegredos, CorteELinhaLonga) {
  std::string grande(60000, 'a');
  EXPECT_EQ(LimparSegredos(grande).size(), 51200u);
  // A line over 64 KiB is passed over; what follows it is still read (and scrubbed).
  std::string longa(70000, 'b');
  EXPECT_EQ(LimparSegredos("antes\n" + longa + "\nAPI_KEY=1\ndepois"), "antes\n[removido]\ndepois");
  // Several megabytes: only the first 50 KiB matter.
  std::string muito;
  for (int i = 0; i < 200000; i++) muito += "linha " + std::to_string(i) + " sk-abcdefghijkl\n";
  auto r = LimparSegredos(muito);
  EXPECT_EQ(r.size(), 51200u);
  EXPECT_EQ(r.find("sk-abcdefghijkl"), std::string::npos);
  // Invalid UTF-8 passes through, never breaks the scrubber.
  EXPECT_EQ(LimparSegredos("\xff\xfe ghp_abcdefghijkl"), "\xff\xfe [removido]");
}

// ---- ExtrairLinhasMatrizMarkdown ----

TEST(Matriz, LinhasCabecalhoECelulas) {
  const std::string texto =
      "Relatório\n"
      "| # | Tarefa | Feito | Testado | Prova | Pendente |\n"
      "|---|---|---|---|---|---|\n"
      "| 1 | Primeira | ✔ | sim | a.go:1 | Nenhuma |\n"
      "  | 2 | Cinco colunas | ✘ | não | b.go |  \n"
      "| x | Número inválido | ✔ | ✔ | - | revisar |\n"
      "| 99999999999999999999 | Grande | ✔ | ✔ | p | - |\n"
      "| a | b | c |\n"
      "| 3 | a|b | ✔ | ✔ | p | q |\n"
      "| -4 | negativo | | | | |\n"
      "texto | solto\n";
  auto l = ExtrairLinhasMatrizMarkdown(texto);
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(FormatarValor(l[0].Num), "1");
  EXPECT_EQ(l[0].Num.tipo(), V::Tipo::Inteiro);
  EXPECT_EQ(l[0].Tarefa, "Primeira");
  EXPECT_EQ(FormatarValor(l[0].Feito), "✔");
  EXPECT_EQ(FormatarValor(l[0].Testado), "sim");
  EXPECT_EQ(l[0].Prova, "a.go:1");
  EXPECT_EQ(l[0].Pendente, "Nenhuma");
  EXPECT_EQ(l[0].ResolveCard, 0);
  EXPECT_EQ(l[1].Tarefa, "Cinco colunas");
  EXPECT_EQ(l[1].Pendente, "");
  EXPECT_EQ(FormatarValor(l[2].Num), "0");
  EXPECT_EQ(FormatarValor(l[3].Num), "0");  // beyond 64 bits
  // A "|" inside a cell splits it, as for any Markdown reader that does not escape.
  EXPECT_EQ(l[4].Tarefa, "a");
  EXPECT_EQ(FormatarValor(l[4].Feito), "b");
  EXPECT_EQ(FormatarValor(l[5].Num), "-4");
}

TEST(Matriz, LinhaLongaNaoPerdeOResto) {
  std::string t = "| 1 | a | ✔ | ✔ | p | - |\n" + std::string(70000, '|') + "\n| 2 | b | ✔ | ✔ | p | - |\n";
  auto l = ExtrairLinhasMatrizMarkdown(t);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].Tarefa, "b");
}

TEST(Matriz, DezMilLinhas) {
  std::string t = "| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n";
  for (int i = 1; i <= 10000; i++) t += "| " + std::to_string(i) + " | t" + std::to_string(i) + " | ✔ | ✔ | p | - |\n";
  auto l = ExtrairLinhasMatrizMarkdown(t);
  ASSERT_EQ(l.size(), 10000u);
  EXPECT_EQ(l.back().Tarefa, "t10000");
}

// ---- GarantirFormatoPadrao ----

LinhaRelatorio L(V num, std::string tarefa, V feito, V testado, std::string prova, std::string pendente) {
  LinhaRelatorio l;
  l.Num = std::move(num);
  l.Tarefa = std::move(tarefa);
  l.Feito = std::move(feito);
  l.Testado = std::move(testado);
  l.Prova = std::move(prova);
  l.Pendente = std::move(pendente);
  return l;
}

TEST(Formato, EntradasTextoEMatrizNessaOrdem) {
  std::vector<LinhaRelatorio> linhas = {
      L(V(), "Sem número", V(), V(), "p1", ""),
      L(V(7.0), "Com número", V(true), V(), "p2", "Revisar"),
      L(V(0LL), "Zero", V("✔"), V("<nil>"), "p3", "  "),
  };
  auto r = GarantirFormatoPadrao("  Texto livre.  ", linhas);
  const std::string sep = "────────────────\n";
  const std::string esperado = sep +
                               "#: 1\nTarefa: Sem número\nResposta: Pendente ou com erro\nProva: p1\n" + sep +
                               "#: 7\nTarefa: Com número\nResposta: Concluído com sucesso\nProva: p2\n" + sep +
                               "#: 3\nTarefa: Zero\nResposta: Concluído com sucesso\nProva: p3\n" + sep +
                               "\nTexto livre.\n\n"
                               "| # | Tarefa | Feito | Testado | Prova | Pendente |\n"
                               "|---|---|---|---|---|---|\n"
                               "| 1 | Sem número | ✘ | ✘ | p1 | Nenhuma |\n"
                               "| 7 | Com número | true | true | p2 | Revisar |\n"
                               "| 3 | Zero | ✔ | ✔ | p3 | Nenhuma |\n";
  EXPECT_EQ(r, esperado);
  // Formatting the result again changes nothing but the final line end.
  EXPECT_EQ(GarantirFormatoPadrao(r, ExtrairLinhasMatrizMarkdown(r)) + "\n", r);
}

TEST(Formato, CasosSimples) {
  std::vector<LinhaRelatorio> uma = {L(V(1.0), "a", V(true), V(true), "p", "-")};
  EXPECT_EQ(GarantirFormatoPadrao("  só texto ", {}), "só texto");
  EXPECT_EQ(GarantirFormatoPadrao("Relatorio completo registrado", {}), "");
  const std::string pronto = "Tarefa: x\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n";
  EXPECT_EQ(GarantirFormatoPadrao("\n" + pronto + "\n", uma), std::string(pronto.substr(0, pronto.size() - 1)));
  // Text with the matrix but no entries: the entries block goes before it.
  auto r = GarantirFormatoPadrao("| # | Tarefa | Feito | Testado | Prova | Pendente |\n| 1 | a | ✔ | ✔ | p | - |", uma);
  EXPECT_TRUE(r.starts_with("────────────────\n#: 1\nTarefa: a\n"));
  EXPECT_EQ(r.find("|---|"), std::string::npos);
  // No text, rows only: entries block, then the matrix.
  r = GarantirFormatoPadrao("Relatorio completo registrado", uma);
  EXPECT_TRUE(r.starts_with("────────────────\n"));
  EXPECT_NE(r.find("────────────────\n\n| # |"), std::string::npos);
  EXPECT_TRUE(r.ends_with("| 1 | a | true | true | p | - |\n"));
}

// ---- ExtrairLimitacoes ----

TEST(Limitacoes, BlocoEmNegritoComItens) {
  const std::string t =
      "Resumo\n"
      "**Limitações:**\n"
      "- não testei no Windows\n"
      "* nenhuma\n"
      "• depende do git 2.39\n"
      "texto que não é item\n"
      "- depois do fim\n";
  EXPECT_EQ(ExtrairLimitacoes(t), (std::vector<std::string>{"não testei no Windows", "depende do git 2.39"}));
  struct Caso {
    std::string texto;
    std::vector<std::string> esperado;
  } casos[] = {
      {"> ## limitacoes: primeira\n- segunda\n\n- fora", {"primeira", "segunda"}},
      {"LIMITAÇÕES: nenhuma.\n- a\n| b |", {"a"}},
      {"Limitações:\n- a\n──── fim\n- b", {"a"}},
      {"Limitações:\n- a\n|x|\n- b", {"a"}},
      {"sem bloco\n- a", {}},
      {"Limitações: x\nLimitações: y", {"x"}},
      {"Limitações:\n--- \n- b", {"b"}},
  };
  for (const auto& c : casos) EXPECT_EQ(ExtrairLimitacoes(c.texto), c.esperado) << c.texto;
}

// ---- repeats ----

TEST(Repeticao, LinhaDeSubagentes) {
  EXPECT_EQ(SemLinhaSubagentes("a\n\nSubagentes da execução: x, y\n"), "a\n");
  EXPECT_EQ(SemLinhaSubagentes("a\n\nSubagentes da execução: x\n\n| # |"), "a\n\n| # |");
  EXPECT_EQ(SemLinhaSubagentes("a\nSubagentes da execução: x"), "a");
  EXPECT_EQ(SemLinhaSubagentes("sem linha"), "sem linha");
}

}  // namespace
}  // namespace zelva::quadro
