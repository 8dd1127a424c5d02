// Report texts: the matrix reader, the standard format and the
// limitations block. Pure functions, no lock.
#include <re2/re2.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

constexpr std::string_view kSeparador = "────────────────";  // 16 × U+2500
constexpr std::string_view kCabecalho = "| # | Tarefa | Feito | Testado | Prova | Pendente |";

bool Contem(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// The row number shown: `num` unless missing or zero, else the position from 1.
std::string NumeroLinha(const LinhaRelatorio& l, size_t i) {
  using T = jsongo::Valor::Tipo;
  const auto& n = l.Num;
  bool nenhum = n.tipo() == T::Nulo || (n.tipo() == T::Inteiro && n.inteiro() == 0) ||
                (n.tipo() == T::Natural && n.natural() == 0) || (n.tipo() == T::Real && n.real() == 0);
  return nenhum ? std::to_string(i + 1) : FormatarValor(n);
}

}  // namespace

// Go's strconv.Atoi: optional sign and decimal digits within 64 bits, else 0.
int64_t AtoiOuZero(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return 0;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::vector<LinhaRelatorio> ExtrairLinhasMatrizMarkdown(std::string_view texto) {
  std::vector<LinhaRelatorio> linhas;
  PercorrerLinhas(texto, [&](std::string_view bruta) {
    auto l = texto::AparaEspacos(bruta);
    if (l.size() < 2 || l.front() != '|' || l.back() != '|') return true;
    auto partes = texto::Dividir(l, "|");
    if (partes.size() < 7) return true;
    std::string_view c[6];
    for (int i = 0; i < 6; i++) c[i] = texto::AparaEspacos(partes[i + 1]);
    if (c[0] == "#" || Contem(c[0], "---") || Contem(c[1], "---")) return true;
    LinhaRelatorio r;
    r.Num = jsongo::Valor(static_cast<long long>(AtoiOuZero(c[0])));
    r.Tarefa = c[1];
    r.Feito = jsongo::Valor(std::string(c[2]));
    r.Testado = jsongo::Valor(std::string(c[3]));
    r.Prova = c[4];
    r.Pendente = c[5];
    linhas.push_back(std::move(r));
    return true;
  });
  return linhas;
}

std::string GarantirFormatoPadrao(std::string_view entrada, const std::vector<LinhaRelatorio>& linhas) {
  std::string_view t = texto::AparaEspacos(entrada);
  if (t == "Relatorio completo registrado") t = {};
  if (linhas.empty()) return std::string(t);
  bool temTarefa = Contem(t, "Tarefa:");
  bool temCabecalho = Contem(t, kCabecalho);
  if (temTarefa && temCabecalho) return std::string(t);

  std::string r;
  if (!temTarefa) {
    for (size_t i = 0; i < linhas.size(); i++) {
      const auto& l = linhas[i];
      r += kSeparador;
      r += "\n#: " + NumeroLinha(l, i) + "\nTarefa: " + l.Tarefa + "\nResposta: " +
           (isFeito(l.Feito) ? "Concluído com sucesso" : "Pendente ou com erro") + "\nProva: " + l.Prova + "\n";
    }
    r += kSeparador;
    r += '\n';
  }
  if (!t.empty()) {
    if (!r.empty()) r += '\n';
    r += t;
    r += '\n';
  }
  if (!temCabecalho) {
    r += "\n";
    r += kCabecalho;
    r += "\n|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < linhas.size(); i++) {
      const auto& l = linhas[i];
      std::string feito = l.Feito.EhNulo() ? std::string() : FormatarValor(l.Feito);
      if (feito.empty() || feito == "<nil>") feito = "✘";
      std::string testado = l.Testado.EhNulo() ? std::string() : FormatarValor(l.Testado);
      if (testado.empty() || testado == "<nil>") testado = feito;
      std::string pendente = texto::AparaEspacos(l.Pendente).empty() ? std::string("Nenhuma") : l.Pendente;
      r += "| " + NumeroLinha(l, i) + " | " + l.Tarefa + " | " + feito + " | " + testado + " | " + l.Prova +
           " | " + pendente + " |\n";
    }
  }
  std::string fim(texto::AparaEspacos(r));
  fim += '\n';
  return fim;
}

std::vector<std::string> ExtrairLimitacoes(std::string_view texto) {
  static const RE2 re(R"((?i)^[\s>*_#]*limita[çc][õo]es[\s*_]*:[\s*_]*(.*)$)");
  std::vector<std::string> r;
  auto linhas = texto::Dividir(texto, "\n");
  size_t i = 0;
  for (; i < linhas.size(); i++) {
    std::string resto;
    if (RE2::FullMatch(linhas[i], re, &resto)) {
      auto p = texto::AparaEspacos(resto);
      if (isPendenteValido(p)) r.emplace_back(p);
      break;
    }
  }
  if (i == linhas.size()) return r;
  for (i++; i < linhas.size(); i++) {
    auto l = texto::AparaEspacos(linhas[i]);
    if (l.empty() || l.starts_with("────") || l.starts_with("|")) break;
    // strings.TrimLeft with the cutset "-*•"
    std::string_view sem = l;
    for (;;) {
      if (sem.starts_with("-") || sem.starts_with("*")) {
        sem.remove_prefix(1);
      } else if (sem.starts_with("•")) {
        sem.remove_prefix(std::string_view("•").size());
      } else {
        break;
      }
    }
    if (sem.size() == l.size()) break;  // not a list item: the block is over
    sem = texto::AparaEspacos(sem);
    if (isPendenteValido(sem)) r.emplace_back(sem);
  }
  return r;
}

std::string SemLinhaSubagentes(std::string_view t) {
  constexpr std::string_view kMarca = "Subagentes da execução: ";
  if (!Contem(t, kMarca)) return std::string(t);
  auto linhas = texto::Dividir(t, "\n");
  std::vector<std::string_view> ficam;
  for (auto l : linhas) {
    if (l.starts_with(kMarca)) {
      if (!ficam.empty() && ficam.back().empty()) ficam.pop_back();
      continue;
    }
    ficam.push_back(l);
  }
  return texto::Juntar(ficam, "\n");
}

}  // namespace zelva::quadro
