// The outline record: language of a path, pin tags, counts and JSON.
#include <string>

#include "esqueleto/esqueleto.h"
#include "plataforma/fixacao.h"
#include "plataforma/jsongo.h"

namespace zelva::esqueleto {

namespace {

// Folds ASCII letters only, without locale, so non-ASCII bytes pass through unchanged.
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded, so sufixo must already be lowercase; ".min.js" then matches "APP.MIN.JS".
bool terminaSemCaixa(std::string_view s, std::string_view sufixo) {
  if (s.size() < sufixo.size()) return false;
  s = s.substr(s.size() - sufixo.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (minuscula(s[i]) != sufixo[i]) return false;
  return true;
}

// Uppercase digits are rejected, so "DEADBEEF" never forms a tag.
bool ehHexMinusculo(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Walks every depth: a single symbol anywhere with Fim 0 (no end line) makes the whole outline
// count as incomplete.
bool algumSemFim(const std::vector<Simbolo>& ss) {
  for (const auto& s : ss)
    if (s.Fim == 0 || algumSemFim(s.Filhos)) return true;
  return false;
}

// Counts every symbol at every depth; a class with three methods plus one function gives 5.
int contar(const std::vector<Simbolo>& ss) {
  int n = 0;
  for (const auto& s : ss) n += 1 + contar(s.Filhos);
  return n;
}

// Keys come out in a fixed order. "fim" and "doc" are written only when non-empty, so Fim 0 is
// left out, and "filhos" only when there are children.
jsongo::Valor valorSimbolo(const Simbolo& s) {
  jsongo::Valor v = jsongo::Valor::Objeto();
  v.Adicionar("tipo", s.Tipo).Adicionar("nome", s.Nome).Adicionar("assinatura", s.Assinatura);
  v.Adicionar("linha", s.Linha).AdicionarSeNaoVazio("fim", s.Fim).AdicionarSeNaoVazio("doc", s.Doc);
  if (!s.Filhos.empty()) {
    jsongo::Valor filhos = jsongo::Valor::Lista();
    for (const auto& f : s.Filhos) filhos.Acrescentar(valorSimbolo(f));
    v.Adicionar("filhos", std::move(filhos));
  }
  return v;
}

// Bytes and SHA are not written, so a record read back has them at their defaults.
jsongo::Valor valorArquivo(const Arquivo& a) {
  jsongo::Valor v = jsongo::Valor::Objeto();
  v.Adicionar("caminho", a.Caminho).Adicionar("linguagem", a.Linguagem);
  v.AdicionarSeNaoVazio("aproximado", a.Aproximado);
  if (!a.Simbolos.empty()) {
    jsongo::Valor l = jsongo::Valor::Lista();
    for (const auto& s : a.Simbolos) l.Acrescentar(valorSimbolo(s));
    v.Adicionar("simbolos", std::move(l));
  }
  if (!a.Tags.empty()) {
    jsongo::Valor l = jsongo::Valor::Lista();
    for (const auto& t : a.Tags) {
      jsongo::Valor o = jsongo::Valor::Objeto();
      o.Adicionar("hash", t.Hash).Adicionar("linha", t.Linha);
      l.Acrescentar(std::move(o));
    }
    v.Adicionar("tags", std::move(l));
  }
  v.AdicionarSeNaoVazio("ignorado", a.Ignorado);
  return v;
}

Resultado<int> inteiro(const nlohmann::json& o, std::string_view chave) {
  auto v = jsongo::Inteiro(o, chave);
  if (!v) return Falha(v.error());
  return static_cast<int>(*v);
}

// All fields are read before any is assigned, and the first failing field's error is returned.
// Children are read recursively, and only a "filhos" that is present must be a list.
Resultado<Simbolo> lerSimbolo(const nlohmann::json& j) {
  if (!j.is_object() && !j.is_null()) return Falha("json: simbolo não é um objeto");
  Simbolo s;
  auto tipo = jsongo::Texto(j, "tipo");
  if (!tipo) return Falha(tipo.error());
  auto nome = jsongo::Texto(j, "nome");
  if (!nome) return Falha(nome.error());
  auto assinatura = jsongo::Texto(j, "assinatura");
  if (!assinatura) return Falha(assinatura.error());
  auto linha = inteiro(j, "linha");
  if (!linha) return Falha(linha.error());
  auto fim = inteiro(j, "fim");
  if (!fim) return Falha(fim.error());
  auto doc = jsongo::Texto(j, "doc");
  if (!doc) return Falha(doc.error());
  auto filhos = jsongo::Lista(j, "filhos");
  if (!filhos) return Falha(filhos.error());
  s.Tipo = std::move(*tipo);
  s.Nome = std::move(*nome);
  s.Assinatura = std::move(*assinatura);
  s.Linha = *linha;
  s.Fim = *fim;
  s.Doc = std::move(*doc);
  if (*filhos) {
    if (!(*filhos)->is_array()) return Falha("json: filhos não é uma lista");
    for (const auto& f : **filhos) {
      auto fs = lerSimbolo(f);
      if (!fs) return Falha(fs.error());
      s.Filhos.push_back(std::move(*fs));
    }
  }
  return s;
}

}  // namespace

// Only the exact suffix ".min.js" is excluded, so "app.min.mjs" is still javascript. A dot before
// the last '/' ("dir.py/arquivo") or no dot at all ("Makefile") gives "". The extension is
// lowercased first, so "A.Py" is python.
std::string Linguagem(std::string_view caminho) {
  if (terminaSemCaixa(caminho, ".min.js")) return {};
  size_t barra = caminho.rfind('/');
  size_t ponto = caminho.rfind('.');
  if (ponto == std::string_view::npos || (barra != std::string_view::npos && ponto < barra))
    return {};
  std::string ext;
  for (char c : caminho.substr(ponto)) ext.push_back(minuscula(c));
  if (ext == ".go") return "go";
  if (ext == ".py") return "python";
  if (ext == ".rs") return "rust";
  if (ext == ".js" || ext == ".cjs" || ext == ".mjs" || ext == ".jsx") return "javascript";
  if (ext == ".ts" || ext == ".cts" || ext == ".mts") return "typescript";
  if (ext == ".tsx") return "tsx";
  if (ext == ".php") return "php";
  return {};
}

std::vector<Tag> tags(std::string_view conteudo) {
  // kAbre, 8 lowercase hex digits, kFecha matched by hand: the pattern cannot span a
  // line feed, so scanning the whole content gives the same matches as scanning line by line.
  using fixacao::kAbre;
  using fixacao::kFecha;
  std::vector<Tag> r;
  int linha = 1;
  size_t contado = 0;  // line feeds counted up to here
  size_t pos = 0;
  while ((pos = conteudo.find(kAbre, pos)) != std::string_view::npos) {
    size_t h = pos + kAbre.size();
    // fim is the offset just past the closer. It is checked against the size before the closer is
    // compared and before the eight digits are indexed, because ok short-circuits the digit loop.
    const size_t fim = h + 8 + kFecha.size();
    bool ok = fim <= conteudo.size() && conteudo.substr(h + 8, kFecha.size()) == kFecha;
    for (size_t k = 0; ok && k < 8; ++k) ok = ehHexMinusculo(conteudo[h + k]);
    if (!ok) {
      // On a mismatch the scan moves on by one byte, so an opener that starts inside the rejected
      // text is still found.
      pos += 1;
      continue;
    }
    // contado only moves forward, so the line feeds are counted once overall rather than once per
    // tag. The line is that of the opener's first byte.
    for (; contado < pos; ++contado)
      if (conteudo[contado] == '\n') ++linha;
    r.push_back(Tag{std::string(conteudo.substr(h, 8)), linha});
    // Scanning resumes after the closer, so matched tags never overlap.
    pos = fim;
  }
  return r;
}

int Arquivo::Contar() const { return contar(Simbolos); }

// Approximate (line-rule) outlines never have end lines, so only exact outlines can count as
// missing them.
bool Arquivo::SemFim() const { return !Aproximado && algumSemFim(Simbolos); }

std::string ParaJson(const Arquivo& a) {
  // An encoding failure yields an empty string rather than an error.
  return jsongo::Codificar(valorArquivo(a)).value_or(std::string());
}

jsongo::Valor ParaValor(const Arquivo& a) { return valorArquivo(a); }

std::string ParaJson(const Simbolo& s) {
  return jsongo::Codificar(valorSimbolo(s)).value_or(std::string());
}

Resultado<Arquivo> ArquivoDeJson(std::string_view json) {
  auto doc = jsongo::Analisar(json);
  if (!doc) return Falha(doc.error());
  const nlohmann::json& j = *doc;
  // A top-level array such as "[]" is rejected here. A field of the wrong type, such as a numeric
  // "caminho", fails in the reads below.
  if (!j.is_object()) return Falha("json: esqueleto não é um objeto");
  Arquivo a;
  auto caminho = jsongo::Texto(j, "caminho");
  if (!caminho) return Falha(caminho.error());
  auto linguagem = jsongo::Texto(j, "linguagem");
  if (!linguagem) return Falha(linguagem.error());
  auto aproximado = jsongo::Booleano(j, "aproximado");
  if (!aproximado) return Falha(aproximado.error());
  auto ignorado = jsongo::Texto(j, "ignorado");
  if (!ignorado) return Falha(ignorado.error());
  auto simbolos = jsongo::Lista(j, "simbolos");
  if (!simbolos) return Falha(simbolos.error());
  auto ts = jsongo::Lista(j, "tags");
  if (!ts) return Falha(ts.error());
  a.Caminho = std::move(*caminho);
  a.Linguagem = std::move(*linguagem);
  a.Aproximado = *aproximado;
  a.Ignorado = std::move(*ignorado);
  if (*simbolos) {
    if (!(*simbolos)->is_array()) return Falha("json: simbolos não é uma lista");
    for (const auto& s : **simbolos) {
      auto r = lerSimbolo(s);
      if (!r) return Falha(r.error());
      a.Simbolos.push_back(std::move(*r));
    }
  }
  if (*ts) {
    if (!(*ts)->is_array()) return Falha("json: tags não é uma lista");
    for (const auto& t : **ts) {
      // Each tag is read with the same field helpers as symbols and is kept in list order.
      if (!t.is_object() && !t.is_null()) return Falha("json: tag não é um objeto");
      auto hash = jsongo::Texto(t, "hash");
      if (!hash) return Falha(hash.error());
      auto linha = inteiro(t, "linha");
      if (!linha) return Falha(linha.error());
      a.Tags.push_back(Tag{std::move(*hash), *linha});
    }
  }
  return a;
}

}  // namespace zelva::esqueleto
