#include "gosimbolos/carregar.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "gosimbolos/restricoes.h"
#include "plataforma/caminho.h"

namespace zelva::gosimbolos {

namespace {

bool pastaPulada(std::string_view nome) {
  return nome.starts_with(".") || nome == "vendor" || nome == "testdata" || nome == "node_modules" ||
         nome == "_obj";
}

// The walk: the shared one (folders in byte order of name, links never followed, a
// root that is itself a link not entered), entries that cannot be read passed over.
Status andar(const Contexto& ctx, const std::string& raiz,
             std::map<std::string, std::vector<std::string>>& porPasta) {
  return caminho::Caminhar(raiz, [&](const std::string& p, caminho::Tipo tipo,
                                     const Erro* erro) -> Resultado<caminho::Passo> {
    if (auto e = ctx.Err()) return Falha(*e);
    if (erro) return tipo == caminho::Tipo::Pasta && p != raiz ? caminho::Passo::PularPasta : caminho::Passo::Continuar;
    if (p == raiz) return caminho::Passo::Continuar;
    const std::string nome = caminho::Base(p);
    if (tipo == caminho::Tipo::Pasta) return pastaPulada(nome) ? caminho::Passo::PularPasta : caminho::Passo::Continuar;
    // Only regular files: a pipe or a device named *.go would block or never end.
    if (tipo != caminho::Tipo::Arquivo || !nome.ends_with(".go")) return caminho::Passo::Continuar;
    auto rel = caminho::Rel(raiz, caminho::Dir(p));
    if (!rel) return caminho::Passo::Continuar;
    porPasta[*rel == "." ? std::string() : *rel].push_back(nome);
    return caminho::Passo::Continuar;
  });
}

struct Tarefa {
  std::string pasta;     // relative folder
  std::string nome;      // file name
  std::string caminho;   // full path
  std::unique_ptr<Arquivo> ast;
  std::string conteudo;  // without trees: the bytes that parsed
  std::string pacote;    // the package clause's name
  std::vector<std::string> imports;  // without trees: the import paths
  bool lido = false;     // read, matched and parsed
};

}  // namespace

std::string LerModulo(std::string_view raiz) {
  auto conteudo = caminho::LerRegular(raiz, "go.mod", kMaxBytesFonte);
  if (!conteudo) return "";
  std::string_view c = *conteudo;
  size_t i = 0;
  while (i <= c.size()) {
    size_t q = c.find('\n', i);
    std::string_view linha = c.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
    linha = AparaBrancos(linha);
    if (linha.starts_with("module ")) {
      std::string_view m = AparaBrancos(linha.substr(7));
      while (!m.empty() && m.front() == '"') m.remove_prefix(1);
      while (!m.empty() && m.back() == '"') m.remove_suffix(1);
      return std::string(m);
    }
    if (q == std::string_view::npos) break;
    i = q + 1;
  }
  return "";
}

std::string CaminhoImport(std::string_view modulo, std::string_view relDir) {
  if (relDir.empty() || relDir == ".") return std::string(modulo);
  if (modulo.empty()) return std::string(relDir);
  return std::string(modulo) + "/" + std::string(relDir);
}

Resultado<ModuloGo> CarregarModulo(std::string_view raiz, OpcoesCarga opcoes, const Contexto& ctx) {
  ModuloGo m;
  auto abs = caminho::Abs(raiz.empty() ? std::string_view(".") : raiz);
  if (!abs) return Falha("raiz " + std::string(raiz) + ": " + abs.error().Mensagem());
  m.raiz = *abs;
  m.modulo = LerModulo(m.raiz);

  std::map<std::string, std::vector<std::string>> porPasta;
  if (auto s = andar(ctx, m.raiz, porPasta); !s) return Falha(s.error());

  // Match and parse every candidate; the matcher needs the content's header, so each
  // file is read once and parsed from the same bytes.
  std::vector<Tarefa> tarefas;
  for (auto& [pasta, nomes] : porPasta) {
    std::sort(nomes.begin(), nomes.end());
    for (auto& n : nomes) {
      if (!NomeCasa(n)) continue;
      std::string dir = pasta.empty() ? m.raiz : m.raiz + "/" + pasta;
      tarefas.push_back({pasta, n, dir + "/" + n, nullptr, {}, {}, {}, false});
    }
  }
  auto trabalhar = [&](Tarefa& t) {
    if (ctx.Feito()) return;
    // Files above the outline store's limit are left out, as the page store leaves them.
    auto conteudo = caminho::LerRegular(m.raiz, t.pasta.empty() ? t.nome : t.pasta + "/" + t.nome, kMaxBytesFonte);
    if (!conteudo) return;
    if (!RestricoesCasam(*conteudo)) return;
    auto r = LerArquivo(*conteudo, {}, OpcoesLeitura{opcoes.comentarios});
    if (!r) return;
    t.lido = true;
    t.pacote = (*r)->pacote ? (*r)->pacote->nome : "";
    if (!opcoes.arvores) {
      t.conteudo = std::move(*conteudo);
      for (const ImportSpec* is : (*r)->imports) t.imports.push_back(is->caminho);
      return;
    }
    t.ast = std::move(*r);
    if (!opcoes.fonte) std::string().swap(t.ast->fonte);
  };
  unsigned nt = opcoes.paralelo ? std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8) : 1;
  if (nt <= 1 || tarefas.size() < 8) {
    for (auto& t : tarefas) trabalhar(t);
  } else {
    std::atomic<size_t> prox{0};
    std::vector<std::thread> ts;
    for (unsigned k = 0; k < nt; k++) {
      ts.emplace_back([&] {
        for (size_t i; (i = prox.fetch_add(1)) < tarefas.size();) trabalhar(tarefas[i]);
      });
    }
    for (auto& t : ts) t.join();
  }

  if (auto e = ctx.Err()) return Falha(*e);

  std::map<std::string, PacoteGo> pacotes;  // by import path, byte order
  std::map<std::string, std::string> primeiroTeste;  // package clause of the first in-package test
  for (auto& t : tarefas) {
    if (!t.lido) continue;
    m.arquivos++;
    std::string ip = CaminhoImport(m.modulo, t.pasta);
    PacoteGo& p = pacotes[ip];
    if (p.dir.empty()) {
      p.caminho = ip;
      p.dir = t.pasta.empty() ? m.raiz : m.raiz + "/" + t.pasta;
    }
    ArquivoGo a;
    a.caminho = t.caminho;
    a.rel = t.pasta.empty() ? t.nome : t.pasta + "/" + t.nome;
    a.nome = t.nome;
    a.teste = EhTeste(t.nome);
    const std::string& pkg = t.pacote;
    a.ast = std::move(t.ast);
    a.conteudo = std::move(t.conteudo);
    a.imports = std::move(t.imports);
    if (a.teste && pkg.ends_with("_test")) {
      p.externos.push_back(std::move(a));
    } else if (a.teste) {
      if (p.testes.empty()) primeiroTeste[ip] = pkg;
      p.testes.push_back(std::move(a));
    } else {
      p.nome = pkg;
      p.base.push_back(std::move(a));
    }
  }
  for (auto& [ip, p] : pacotes) {
    if (p.base.empty() && !p.testes.empty()) p.nome = primeiroTeste[ip];
    m.pacotes.push_back(std::move(p));
  }
  return m;
}

std::unique_ptr<Arquivo> LerArvore(const ArquivoGo& a, const OpcoesCarga& opcoes) {
  auto r = LerArquivo(a.conteudo, {}, OpcoesLeitura{opcoes.comentarios});
  if (!r) return nullptr;
  if (!opcoes.fonte) std::string().swap((*r)->fonte);
  return std::move(*r);
}

}  // namespace zelva::gosimbolos
