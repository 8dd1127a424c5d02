// The secret scrubber and the line walk under it: functions of text alone, which the
// hook clients link without the board's store.
#include <re2/re2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

constexpr size_t kMaxSegredos = 51200;

bool Contem(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

const RE2& ReCredencial() {
  static const RE2 re(R"((?i)(?:[A-Za-z0-9_]*(?:KEY|TOKEN)\s*=|password\s*=))");
  return re;
}

struct FormaToken {
  std::string_view pista;  // a literal every match holds, to skip the pattern cheaply
  const RE2& re;
  std::string_view troca;
};

const std::vector<FormaToken>& FormasToken() {
  static const RE2 openai(R"(\bsk-[A-Za-z0-9_\-]{8,}\b)");
  static const RE2 bearer(R"(\bBearer[ \t]+[A-Za-z0-9_\-.]{8,}\b)");
  static const RE2 github(R"(\bghp_[A-Za-z0-9]{10,}\b)");
  static const RE2 slack(R"(\bxox[baprs]-[A-Za-z0-9\-]{8,}\b)");
  static const RE2 aws(R"(\bAKIA[A-Z0-9]{16}\b)");
  static const std::vector<FormaToken> formas = {
      {"sk-", openai, "[removido]"},   {"Bearer", bearer, "Bearer [removido]"},
      {"ghp_", github, "[removido]"},  {"xox", slack, "[removido]"},
      {"AKIA", aws, "[removido]"},
  };
  return formas;
}

}  // namespace

std::string LimparSegredos(std::string_view texto) {
  if (texto.empty()) return {};
  const auto& formas = FormasToken();
  std::string saida;
  bool primeira = true;
  // Tokens never span a line, so each line is finished on its own and the reading stops
  // once the cut is reached: a text of many megabytes costs only its first 50 KiB.
  PercorrerLinhas(texto, [&](std::string_view linha) {
    if (!primeira) saida += '\n';
    primeira = false;
    if (linha.find('=') != std::string_view::npos && RE2::PartialMatch(linha, ReCredencial())) {
      saida += "[removido]";
    } else {
      std::string l(linha);
      for (const auto& f : formas) {
        if (Contem(l, f.pista)) RE2::GlobalReplace(&l, f.re, f.troca);
      }
      saida += l;
    }
    return saida.size() <= kMaxSegredos;
  });
  if (saida.size() > kMaxSegredos) saida.resize(kMaxSegredos);
  return saida;
}

void PercorrerLinhas(std::string_view texto, const std::function<bool(std::string_view)>& f) {
  size_t i = 0;
  while (i < texto.size()) {
    size_t fim = texto.find('\n', i);
    size_t prox = fim == std::string_view::npos ? texto.size() : fim + 1;
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view linha = texto.substr(i, fim - i);
    i = prox;
    if (linha.size() > kMaxLinha) continue;
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (!f(linha)) return;
  }
}

}  // namespace zelva::quadro
