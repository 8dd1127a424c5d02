// The Go outline: functions and types of one file from our Go syntax tree, with the
// methods of each type nested under it.
#include "esqueleto/golang.h"

#include <unordered_map>

#include "esqueleto/comum.h"
#include "gosimbolos/gosimbolos.h"

namespace zelva::esqueleto {

namespace gs = zelva::gosimbolos;

// Turns the Go declaration reader's output into symbols: functions and types go to the top level
// in source order. Methods wait until every type is known, so a method declared before its
// receiver type still nests under that type. Methods whose receiver base is empty or names no type
// in the file are appended after all other top-level symbols.
Resultado<std::vector<Simbolo>> extrairGo(std::string_view conteudo) {
  auto r = gs::Declaracoes(conteudo);
  if (!r) return Falha(r.error());

  std::vector<Simbolo> topo;
  std::unordered_map<std::string, size_t> tipos;  // type name -> index in topo
  std::vector<std::pair<std::string, Simbolo>> pendentes;  // receiver base type, method

  using G = gs::DeclaracaoGo::GeneroDecl;
  for (auto& d : r->Decls) {
    Simbolo s;
    s.Nome = std::move(d.Nome);
    s.Linha = d.Linha;
    s.Fim = d.Fim;
    s.Doc = cortarDoc(d.Doc);
    switch (d.Genero) {
      case G::Funcao:
      case G::Metodo:
        s.Assinatura = enxugar(d.Assinatura, 200);
        if (d.Genero == G::Metodo) {
          s.Tipo = "metodo";
          pendentes.push_back({std::move(d.Receptor), std::move(s)});
        } else {
          s.Tipo = "funcao";
          topo.push_back(std::move(s));
        }
        // Methods and functions skip the type-index step below; only types can receive methods.
        continue;
      case G::Struct:
        s.Tipo = "classe";
        s.Assinatura = "type " + s.Nome + " struct";
        break;
      case G::Interface:
        s.Tipo = "interface";
        s.Assinatura = "type " + s.Nome + " interface";
        break;
      case G::Tipo:
        s.Tipo = "tipo";
        s.Assinatura = enxugar(d.Assinatura, 200);
        break;
    }
    // A later type with the same name overwrites the index, so its methods go to the last one.
    tipos[s.Nome] = topo.size();
    topo.push_back(std::move(s));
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

// Same result as in Extrair, but on the calling thread with no time limit.
Resultado<std::vector<Simbolo>> ExtrairGoNesteFio(std::string_view conteudo) { return extrairGo(conteudo); }

}  // namespace zelva::esqueleto
