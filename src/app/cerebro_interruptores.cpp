/*
 * Dispatches the `cerebro` command. The hook words go to the hook clients with the input reader
 * and the start time, and open no database here; `ligar`, `desligar` and `status` open the main
 * database in the data folder, build the brain store on it and print the store's one-line answer.
 * Every message goes to the one stream, flushed. Status is 2 for usage, 1 when the database or
 * store cannot be opened or the store reports a failure, 0 otherwise.
 */
#include "app/cerebro_interruptores.h"

#include <ostream>
#include <string_view>

#include "cerebro/cerebro.h"
#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/http/token.h"
#include "projeto/pastas.h"

namespace zelva::app {
namespace {

// `cerebro` messages.
constexpr std::string_view kUsoLongo =
    "uso: zelvanor cerebro ligar|desligar|status [pe\u00e7a] [--pasta DIR] | hook-pre [op\u00e7\u00f5es] | "
    "hook-llm [op\u00e7\u00f5es] | hook-claude [op\u00e7\u00f5es]";
// Printed after an unknown switch word.
constexpr std::string_view kUsoCurto = "uso: zelvanor cerebro ligar|desligar|status [pe\u00e7a]";

// ---- the switch commands ----

int ComandoInterruptor(const std::vector<std::string>& args, std::ostream& saida) {
  // The caller has already made sure `args` is not empty.
  const std::string& acao = args[0];
  std::string peca;
  std::vector<std::string> resto(args.begin() + 1, args.end());
  bool pecaAntes = false;
  // The piece may come right after the action or after the flags: "ligar ram --pasta p" and "ligar
  // --pasta p loops" both name a piece; when it comes first, leftover words are ignored.
  if (!resto.empty() && !resto[0].starts_with("-")) {
    peca = resto[0];
    resto.erase(resto.begin());
    pecaAntes = true;
  }
  ConjuntoFlags fs("cerebro", saida);
  auto* pasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta de dados do zelvanor2");
  if (!fs.Analisar(resto)) {
    saida.flush();
    return 2;
  }
  if (!pecaAntes && !fs.Resto().empty()) peca = fs.Resto()[0];

  // The database is opened before the action word is checked, so an unknown word still creates the
  // database in --pasta.
  auto pool = projeto::AbrirBancoPrincipal(*pasta);
  if (!pool) {
    saida << "erro ao " << pool.error().Mensagem() << "\n";
    saida.flush();
    return 1;
  }
  auto fechar = db::FecharAoSair(*pool);
  auto cb = cerebro::Novo(*pool);
  if (!cb) {
    saida << "erro ao inicializar store do c\u00e9rebro: " << cb.error().Mensagem() << "\n";
    saida.flush();
    return 1;
  }
  const Contexto ctx = Contexto::Fundo();
  // Each store call yields either the text to print (status 0) or an error, printed after the
  // action's own prefix (status 1).
  auto responder = [&](const Resultado<std::string>& r, std::string_view prefixo) {
    if (!r) {
      saida << prefixo << r.error().Mensagem() << "\n";
      saida.flush();
      return 1;
    }
    saida << *r << "\n";
    saida.flush();
    return 0;
  };
  if (acao == "ligar") return responder((*cb)->Ligar(ctx, peca), "erro ao ligar c\u00e9rebro: ");
  if (acao == "desligar") return responder((*cb)->Desligar(ctx, peca), "erro ao desligar c\u00e9rebro: ");
  if (acao == "status") return responder((*cb)->Status(ctx, peca), "erro ao consultar status do c\u00e9rebro: ");
  saida << "subcomando desconhecido: " << acao << "\n" << kUsoCurto << "\n";
  saida.flush();
  return 2;
}

}  // namespace

// ---- cerebro ----

int cmdCerebroComEntrada(const std::vector<std::string>& args, const gancho::LeitorEntrada& entrada,
                         std::ostream& saida, gancho::RelogioHook::time_point inicio) {
  if (args.empty()) {
    saida << kUsoLongo << "\n";
    saida.flush();
    return 2;
  }
  const std::vector<std::string> resto(args.begin() + 1, args.end());
  const std::string& primeiro = args[0];
  if (primeiro == "hook-pre") return gancho::cmdCerebroHookPre(resto, entrada, saida, inicio);
  if (primeiro == "hook-llm") return gancho::cmdCerebroHookLLM(resto, entrada, saida, inicio);
  if (primeiro == "hook-verificar") return gancho::cmdCerebroHookVerificar(resto, entrada, saida, inicio);
  if (primeiro == "hook-claude") return gancho::cmdCerebroHookClaude(resto, entrada, saida, inicio);
  // A flag with no action before it is usage, caught before any database is opened, so "--pasta X"
  // alone creates nothing.
  if (primeiro.starts_with("-")) {
    saida << kUsoLongo << "\n";
    saida.flush();
    return 2;
  }
  return ComandoInterruptor(args, saida);
}

}  // namespace zelva::app
