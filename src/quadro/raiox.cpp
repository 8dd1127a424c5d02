// The x-ray of a commit for the board page: changed files with their counts, and the Go
// functions and types, CSS custom properties and Go tests that it added.
#include <re2/re2.h>

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plataforma/anotacoes.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

constexpr size_t kMaxNomes = 12;
constexpr size_t kMaxLinhaDiff = 16 << 20;
// A huge commit must not take the service's memory: the rest of its diff is read and
// dropped.
constexpr size_t kMaxDiff = 64 << 20;

// Process-wide: every board store shares it; entries live as long as the process.
struct Cache {
  Mutex mu;
  std::unordered_map<std::string, RaioX> mapa GUARDADO_POR(mu);
};
Cache& CacheRaioX() {
  static Cache c;
  return c;
}

// A path as git quotes it ("b/caf\303\251.go" with its quotes removed).
std::string DesfazerAspas(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      r += c;
      continue;
    }
    char e = s[++i];
    if (e >= '0' && e <= '7') {
      int v = 0, n = 0;
      while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
        v = v * 8 + (s[i] - '0');
        i++, n++;
      }
      i--;
      r += static_cast<char>(v);
      continue;
    }
    switch (e) {
      case 'a': r += '\a'; break;
      case 'b': r += '\b'; break;
      case 'f': r += '\f'; break;
      case 'n': r += '\n'; break;
      case 'r': r += '\r'; break;
      case 't': r += '\t'; break;
      case 'v': r += '\v'; break;
      default: r += e;
    }
  }
  return r;
}

}  // namespace

std::string ArquivoDelta::String() const {
  return Nome + " +" + std::to_string(Mais) + "/-" + std::to_string(Menos);
}

jsongo::Valor ParaJson(const ArquivoDelta& a) {
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("nome", a.Nome).Adicionar("mais", a.Mais).Adicionar("menos", a.Menos).AdicionarSeNaoVazio("binary", a.Binary);
  return o;
}

jsongo::Valor ParaJson(const RaioX& r) {
  auto arquivos = jsongo::Valor::Lista();
  for (const auto& a : r.Arquivos) arquivos.Acrescentar(ParaJson(a));
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("hash", r.Hash)
      .Adicionar("simbolos", jsongo::Valor(r.Simbolos))
      .Adicionar("arquivos", std::move(arquivos))
      .Adicionar("testes", jsongo::Valor(r.Testes));
  return o;
}

std::string HashDaProva(std::string_view prova) {
  static const RE2 re(R"(\b([0-9a-f]{7,40})\b)");
  re2::StringPiece entrada(prova.data(), prova.size());
  std::string w;
  while (RE2::FindAndConsume(&entrada, re, &w)) {
    if (w.find_first_of("0123456789") != std::string::npos) return w;
  }
  return {};
}

RaioX ParsearRaioX(std::string_view hash, std::string_view numstat, std::string_view diff) {
  static const RE2 reFuncao(R"(^\+func (?:\([^)]*\) )?(\w+)[\[(])");
  static const RE2 reTipo(R"(^\+type (\w+) )");
  static const RE2 reCss(R"(^\+\s*(--[\w-]+)\s*:)");
  RaioX r;
  r.Hash = hash;
  PercorrerLinhas(numstat, [&](std::string_view l) {
    auto campos = texto::Dividir(l, "\t");
    if (campos.size() != 3) return true;
    ArquivoDelta a;
    a.Nome = campos[2];
    if (campos[0] == "-") {
      a.Binary = true;
    } else {
      a.Mais = texto::Inteiro(campos[0]).value_or(0);
      a.Menos = texto::Inteiro(campos[1]).value_or(0);
    }
    r.Arquivos.push_back(std::move(a));
    return true;
  });

  std::string atual;
  std::set<std::string> tomados;
  auto tomar = [&](const std::string& nome, std::vector<std::string>& lista) {
    if (lista.size() >= kMaxNomes || tomados.count(nome)) return;
    tomados.insert(nome);
    lista.push_back(nome);
  };
  size_t i = 0;
  while (i < diff.size()) {
    size_t fim = diff.find('\n', i);
    if (fim == std::string_view::npos) fim = diff.size();
    std::string_view l = diff.substr(i, fim - i);
    i = fim + 1;
    if (l.size() > kMaxLinhaDiff) continue;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.starts_with("+++ ")) {
      // Every "+++" line starts the next file; a quoted one (a name git escaped) too, and
      // "/dev/null" (a deleted file) leaves no current name.
      auto resto = l.substr(4);
      if (resto.starts_with("b/")) {
        atual = resto.substr(2);
      } else if (resto.size() >= 4 && resto.starts_with("\"b/") && resto.back() == '"') {
        atual = DesfazerAspas(resto.substr(3, resto.size() - 4));
      } else {
        atual.clear();
      }
      continue;
    }
    if (!l.starts_with("+")) continue;
    re2::StringPiece linha(l.data(), l.size());
    std::string nome;
    if (atual.ends_with(".go")) {
      bool teste = atual.ends_with("_test.go");
      if (RE2::PartialMatch(linha, reFuncao, &nome)) {
        if (teste) {
          if (nome.starts_with("Test")) tomar(nome, r.Testes);
        } else {
          tomar(nome, r.Simbolos);
        }
      } else if (!teste && RE2::PartialMatch(linha, reTipo, &nome)) {
        tomar(nome, r.Simbolos);
      }
    } else if (atual.ends_with(".css")) {
      if (RE2::PartialMatch(linha, reCss, &nome)) tomar(nome, r.Simbolos);
    }
  }
  return r;
}

std::optional<RaioX> Store::RaioX(const Contexto& ctx, const std::string& projeto, const Card& card) {
  const std::string hash = HashDaProva(card.Prova);
  if (hash.empty()) return std::nullopt;
  const std::string pasta = resolverRaiz_ ? resolverRaiz_(projeto) : std::string();
  const std::string chave = pasta + "|" + hash;
  auto& cache = CacheRaioX();
  {
    Trava trava(cache.mu);
    if (auto it = cache.mapa.find(chave); it != cache.mapa.end()) return it->second;
  }
  // A commit missing now (not fetched yet) may be there on the next call: nothing cached.
  auto existe = RodarGit(ctx, pasta, {"cat-file", "-e", "--end-of-options", hash + "^{commit}"});
  if (!existe || !existe->Ok() || existe->interrompido) return std::nullopt;
  // A show that failed or was killed gives what it printed.
  auto numstat = RodarGit(ctx, pasta, {"show", "--format=", "--numstat", "--end-of-options", hash, "--"});
  auto diff = RodarGit(ctx, pasta, {"show", "--format=", "-U0", "--end-of-options", hash, "--"}, kMaxDiff);
  auto r = ParsearRaioX(hash, numstat ? std::string_view(numstat->saida) : std::string_view(),
                        diff ? std::string_view(diff->saida) : std::string_view());
  Trava trava(cache.mu);
  cache.mapa[chave] = r;
  return r;
}

}  // namespace zelva::quadro
