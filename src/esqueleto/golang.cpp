// The Go outline: functions and types of one file from our Go syntax tree, with the
// methods of each type nested under it.
#include "esqueleto/golang.h"

#include <unordered_map>

#include "esqueleto/comum.h"
#include "gosimbolos/sintaxe.h"

namespace zelva::esqueleto {

namespace gs = zelva::gosimbolos;

namespace {

std::string docDe(const gs::CommentGroup* g) { return g ? cortarDoc(g->Texto()) : std::string(); }

}  // namespace

Resultado<std::vector<Simbolo>> extrairGo(std::string_view conteudo) {
  auto r = gs::LerArquivo(conteudo, {}, gs::OpcoesLeitura{.comentarios = true});
  if (!r) return Falha(r.error());
  const gs::Arquivo& a = **r;

  std::vector<Simbolo> topo;
  std::unordered_map<std::string, size_t> tipos;  // type name -> index in topo
  std::vector<std::pair<std::string, Simbolo>> pendentes;  // receiver base type, method

  for (const auto& d : a.decls) {
    if (const auto* f = d->Como<gs::FuncDecl>()) {
      Simbolo s;
      s.Nome = f->nome ? f->nome->nome : "";
      s.Assinatura = enxugar(gs::AssinaturaFunc(a, *f), 200);
      s.Linha = f->tipo->pos.linha;
      s.Fim = f->fim.linha;
      s.Doc = docDe(f->doc);
      if (f->recv && !f->recv->lista.empty()) {
        s.Tipo = "metodo";
        const gs::Ident* base = gs::BaseReceptor(*f);
        pendentes.push_back({base ? base->nome : "", std::move(s)});
      } else {
        s.Tipo = "funcao";
        topo.push_back(std::move(s));
      }
      continue;
    }
    const auto* g = d->Como<gs::GenDecl>();
    if (!g || g->tok != gs::Tok::TYPE) continue;
    for (const auto& sp : g->specs) {
      const auto* t = sp->Como<gs::TypeSpec>();
      if (!t || !t->nome || !t->tipo) continue;
      Simbolo s;
      s.Nome = t->nome->nome;
      if (t->tipo->kind == gs::Kind::StructType) {
        s.Tipo = "classe";
        s.Assinatura = "type " + s.Nome + " struct";
      } else if (t->tipo->kind == gs::Kind::InterfaceType) {
        s.Tipo = "interface";
        s.Assinatura = "type " + s.Nome + " interface";
      } else {
        s.Tipo = "tipo";
        s.Assinatura = enxugar(gs::AssinaturaTipo(a, *t), 200);
      }
      s.Linha = t->nome->pos.linha;
      s.Fim = t->tipo->fim.linha;
      s.Doc = docDe(t->doc ? t->doc : g->doc);
      tipos[s.Nome] = topo.size();
      topo.push_back(std::move(s));
    }
  }

  std::vector<Simbolo> soltos;
  for (auto& [base, m] : pendentes) {
    auto it = base.empty() ? tipos.end() : tipos.find(base);
    if (it != tipos.end()) {
      topo[it->second].Filhos.push_back(std::move(m));
    } else {
      soltos.push_back(std::move(m));
    }
  }
  for (auto& m : soltos) topo.push_back(std::move(m));
  return topo;
}

}  // namespace zelva::esqueleto
