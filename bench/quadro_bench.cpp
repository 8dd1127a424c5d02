// Report ingestion on one repository: a 5-row report whose proofs name a commit, a
// tracked test, a test only in an untracked file, nothing, and a test that exists
// nowhere; then the same report again (a repeat: no git run at all).
// Usage: quadro_bench <repository> <database folder> <commit> <tracked test>
//                     <untracked test> <unknown test> [runs]
// Prints one "chave<TAB>valor" line per figure (times in milliseconds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "db/db.h"
#include "quadro/quadro.h"

using namespace zelva;
using Relogio = std::chrono::steady_clock;

static double Ms(Relogio::time_point a) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - a).count();
}

static double Mediana(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "uso: quadro_bench <repositório> <pasta do banco> <commit> <teste rastreado> "
                         "<teste não rastreado> <teste inexistente> [vezes]\n");
    return 2;
  }
  std::string repo = argv[1], pasta = argv[2];
  std::string commit = argv[3], rastreado = argv[4], solto = argv[5], inexistente = argv[6];
  int vezes = argc > 7 ? std::atoi(argv[7]) : 5;
  if (auto s = db::Inicializar(pasta); !s) {
    std::fprintf(stderr, "%s\n", s.error().what());
    return 1;
  }
  auto pool = db::Abrir(pasta);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().what());
    return 1;
  }
  auto q = quadro::Novo(*pool, [&](const std::string&) { return repo; });
  if (!q) {
    std::fprintf(stderr, "%s\n", q.error().what());
    return 1;
  }
  auto& quadro = **q;
  auto ctx = Contexto::Fundo();
  auto texto = [&](int i) {
    return "Relatório da bancada " + std::to_string(i) +
           ".\n\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n"
           "| 1 | Commit | ✔ | ✔ | commit " + commit + " | Nenhuma |\n"
           "| 2 | Teste rastreado | ✔ | ✔ | go test -run " + rastreado + " | Nenhuma |\n"
           "| 3 | Teste só no disco | ✔ | ✔ | " + solto + " | Nenhuma |\n"
           "| 4 | Sem prova | ✔ | ✔ | conferido à mão | Nenhuma |\n"
           "| 5 | Teste que não existe | ✔ | ✔ | " + inexistente + " | Nenhuma |\n";
  };
  std::vector<double> novos, repetidos;
  std::string selos;
  for (int i = 0; i < vezes; i++) {
    auto a = Relogio::now();
    auto r = quadro.RegistrarRelatorioComTexto(ctx, "bancada", "Bancada " + std::to_string(i), "claude", texto(i), {});
    novos.push_back(Ms(a));
    if (!r || r->Criados.size() != 5) {
      std::fprintf(stderr, "relatório %d não gravado\n", i);
      return 1;
    }
  }
  if (auto c = quadro.ListarCards(ctx, "bancada", 0); c) {
    auto cards = c->Colunas["ultimo_relatorio"];
    std::sort(cards.begin(), cards.end(), [](auto& a, auto& b) { return a.Numero < b.Numero; });
    for (auto& card : cards) selos += (selos.empty() ? "" : ",") + card.Selo;
  }
  for (int i = 0; i < 20; i++) {
    auto a = Relogio::now();
    auto r = quadro.RegistrarRelatorioComTexto(ctx, "bancada", "Outro título", "claude", texto(vezes - 1), {});
    repetidos.push_back(Ms(a));
    if (!r || !r->Criados.empty()) {
      std::fprintf(stderr, "a repetição gravou algo\n");
      return 1;
    }
  }
  std::printf("relatorio_ms\t%.2f\n", Mediana(novos));
  std::printf("repeticao_ms\t%.3f\n", Mediana(repetidos));
  std::printf("selos\t%s\n", selos.c_str());
  return 0;
}
