/*
 * Renders a file outline as a capped, depth-first list of "- L<line>: <label>" lines and wraps
 * that map in the message that refuses an unchanged re-read. The recursive helper shares one
 * written-line counter across the whole tree, so the cap counts parents and children alike.
 */
#include "cerebro/leitura_mensagem.h"

#include "cerebro/leitura_comando.h"

namespace zelva::cerebro {

namespace {

// Returns false once the map is full, which ends the walk (children included).
bool Escrever(const esqueleto::Simbolo& s, int maximo, int& escritas, std::string& saida) {
  // The check comes before writing. With maximo 2, a parent and its first child are written, then
  // the second child returns false, and that false stops every enclosing loop too.
  if (escritas >= maximo) return false;
  std::string rotulo;
  if (!s.Assinatura.empty()) {
    rotulo = s.Assinatura;
  } else if (!s.Tipo.empty() && !s.Nome.empty()) {
    rotulo = s.Tipo + " " + s.Nome;
  } else if (!s.Nome.empty()) {
    rotulo = s.Nome;
  } else {
    rotulo = "símbolo";
  }
  if (escritas > 0) saida += '\n';
  saida += "- L" + std::to_string(s.Linha) + ": " + rotulo;
  ++escritas;
  for (const auto& f : s.Filhos) {
    if (!Escrever(f, maximo, escritas, saida)) return false;
  }
  return true;
}

}  // namespace

std::string FormatarEsqueletoMapa(const std::vector<esqueleto::Simbolo>& simbolos, int maximo) {
  if (maximo < 1) maximo = 15;
  std::string saida;
  int escritas = 0;
  for (const auto& s : simbolos) {
    if (!Escrever(s, maximo, escritas, saida)) break;
  }
  // An empty list writes nothing and yields the placeholder, which does not start with "- L" and
  // so selects the inline form below.
  if (escritas == 0) return std::string(kSemSimbolos);
  return saida;
}

std::string FormatarMensagemBloqueio(std::string_view caminho, std::string_view faixa, int64_t chamada,
                                     int64_t linhas, const std::vector<esqueleto::Simbolo>& simbolos) {
  std::string mapa = FormatarEsqueletoMapa(simbolos, 15);
  std::string inicio = "ZELVANOR (não é erro): você já leu " + std::string(caminho) + " linhas " +
                       FormatarFaixaLinhas(faixa, linhas) + " na chamada " + std::to_string(chamada) +
                       " e o arquivo não mudou. Use o que já tem. Mapa:";
  constexpr std::string_view kFim =
      "Precisa de outra parte? Peça só a faixa nova. Precisa de um detalhe do que já leu? Acione o "
      "subagente zelva-releitor (modelo fraco) em vez de reabrir o arquivo inteiro aqui.";
  // Every written map line starts with "- L", so this picks the block form whenever at least one
  // symbol was written, even a single line with no newline.
  if (mapa.find('\n') != std::string::npos || mapa.starts_with("- L")) {
    return inicio + "\n" + mapa + "\n" + std::string(kFim);
  }
  return inicio + " " + mapa + ". " + std::string(kFim);
}

}  // namespace zelva::cerebro
