// The cross-reference of a module: packages checked in import-path order (each
// package's base files once, reused by every importer), definitions and uses recorded
// per file, then concrete methods linked to the interface methods they implement.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>
#include <unordered_set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "gosimbolos/carregar.h"
#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/resolver.h"
#include "plataforma/mutex.h"
#include "plataforma/paralelo.h"

namespace zelva::gosimbolos {

const std::string& TextoCompartilhado::vazio() {
  static const std::string* v = new std::string();
  return *v;
}

std::ostream& operator<<(std::ostream& o, const TextoCompartilhado& t) { return o << t.str(); }

std::string Posicao::String() const { return Arquivo + ":" + std::to_string(Linha); }

std::string Def::Qualificado() const {
  if (!Receptor.empty()) return PacoteCur + "." + Receptor + "." + Nome;
  return PacoteCur + "." + Nome;
}

const Def* Analise::PorChave(std::string_view chave) const {
  auto it = porChave.find(std::string(chave));
  return it == porChave.end() ? nullptr : it->second.get();
}

std::vector<Uso> Analise::usosDe(const Def& d) const {
  std::vector<Uso> r;
  if (auto it = usos.find(d.Chave); it != usos.end()) r = it->second;
  if (auto it = implementa.find(d.Chave); it != implementa.end()) {
    for (const auto& k : it->second) {
      auto di = porChave.find(k);
      if (di == porChave.end()) continue;
      auto ui = usos.find(k);
      if (ui == usos.end()) continue;
      const TextoCompartilhado q = di->second->Qualificado();
      for (Uso u : ui->second) {
        u.ViaInterface = q;
        r.push_back(std::move(u));
      }
    }
  }
  std::stable_sort(r.begin(), r.end(), [](const Uso& a, const Uso& b) {
    if (a.Pos.Arquivo != b.Pos.Arquivo) return a.Pos.Arquivo < b.Pos.Arquivo;
    return a.Pos.Linha < b.Pos.Linha;
  });
  return r;
}

void Analise::Adicionar(Def d) {
  if (porChave.count(d.Chave)) return;
  auto p = std::make_shared<Def>(std::move(d));
  porChave[p->Chave] = p;
  Defs.push_back(std::move(p));
}

void Analise::AdicionarUso(const std::string& chave, Uso u) { usos[chave].push_back(std::move(u)); }

void Analise::AdicionarImplementa(const std::string& metodo, const std::string& ifcMetodo) {
  implementa[metodo].push_back(ifcMetodo);
}

void Analise::UsarAviso(std::string aviso) { Aviso = std::move(aviso); }

void Analise::Totais(int arquivos, int pacotes) {
  Arquivos = arquivos;
  Pacotes = pacotes;
}

namespace {

bool terminaCom(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

std::string semTest(const std::string& s) {
  if (s.size() >= 5 && terminaCom(s, "_test")) return s.substr(0, s.size() - 5);
  return s;
}

struct PacoteEstado {
  PacoteGo* go = nullptr;
  PacoteT* tipo = nullptr;
  bool checando = false;
  // The files' relative paths, one stable copy each: objects and uses point to them.
  std::vector<const std::string*> base, testes, externos;
  // Where its checks sit in the plan of trees (Antecipador).
  size_t planoBase = 0, planoTestes = 0, planoExternos = 0;
  bool planejado = false;
};

// The trees of one check, made when it starts and freed when its uses are recorded:
// only the packages on the current chain of imports, and the few checks parsed ahead,
// have trees at any time.
struct Arvores {
  std::vector<std::unique_ptr<Arquivo>> donos;
  std::vector<ArquivoFonte> fontes;  // in the order asked for
};

using Fontes = std::vector<std::pair<const ArquivoGo*, const std::string*>>;

// Parses the files again from the bytes the loader kept; a tree does not depend on
// the thread that makes it.
Arvores lerArvores(const Fontes& fs, const OpcoesCarga& op, unsigned fios) {
  Arvores a;
  a.donos.resize(fs.size());
  paralelo::ParaCada(fs.size(), fios, [&](size_t i) { a.donos[i] = LerArvore(*fs[i].first, op); });
  for (size_t i = 0; i < fs.size(); ++i)
    if (a.donos[i]) a.fontes.push_back({a.donos[i].get(), fs[i].second});
  return a;
}

// Makes the trees of the checks ahead of the checker, on other threads, in the order
// the checks are expected (a package's imports before it, as the checker meets them),
// never more than kJanela files ahead of what was taken. Each check of the plan is
// taken exactly once; one asked for before its turn is parsed on the spot.
class Antecipador {
 public:
  Antecipador(std::vector<Fontes> plano, const OpcoesCarga& op) : op_(op) {
    plano_.reserve(plano.size());
    for (auto& f : plano) plano_.push_back(Conjunto{std::move(f), {}, Estado::Espera});
    // Parsing is about a third of the checker's work, so a few threads keep ahead of it;
    // each more would only hold its own malloc arena of freed trees.
    unsigned n = std::min(std::max(1u, std::thread::hardware_concurrency()) - 1, 3u);
    for (unsigned k = 0; k < n; ++k) {
      try {
        fios_.emplace_back([this] { trabalhar(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the checker parses what they do not
      }
    }
  }
  ~Antecipador() {
    {
      Trava l(mu_);
      parar_ = true;
    }
    cvTrab_.AvisarTodos();
    for (auto& t : fios_) t.join();
  }
  Antecipador(const Antecipador&) = delete;
  Antecipador& operator=(const Antecipador&) = delete;

  Arvores Tomar(size_t i) EXCLUI(mu_) {
    Trava l(mu_);
    Conjunto& c = plano_[i];
    if (c.estado == Estado::Espera || c.estado == Estado::Tomado) {  // taken again: parsed again
      c.estado = Estado::Tomado;
      l.Destravar();
      return lerArvores(c.fs, op_, std::min(paralelo::FiosPara(c.fs.size()), 8u));
    }
    cvPronto_.Esperar(l, [&] { return c.estado == Estado::Pronto; });
    c.estado = Estado::Tomado;
    adiante_ -= c.fs.size();
    Arvores a = std::move(c.arv);
    l.Destravar();
    cvTrab_.AvisarTodos();
    return a;
  }

 private:
  static constexpr size_t kJanela = 256;  // files parsed ahead and not yet taken
  enum class Estado : uint8_t { Espera, Fazendo, Pronto, Tomado };
  struct Conjunto {
    Fontes fs;  // fixed from construction: read without the lock
    Arvores arv;
    Estado estado;
  };

  void trabalhar() EXCLUI(mu_) {
    Trava l(mu_);
    for (;;) {
      cvTrab_.Esperar(l, [&]() EXIGE(mu_) { return parar_ || proximo_ >= plano_.size() || adiante_ < kJanela; });
      while (proximo_ < plano_.size() && plano_[proximo_].estado != Estado::Espera) ++proximo_;
      if (parar_ || proximo_ >= plano_.size()) return;
      Conjunto& c = plano_[proximo_++];
      c.estado = Estado::Fazendo;
      adiante_ += c.fs.size();
      l.Destravar();
      Arvores a = lerArvores(c.fs, op_, 1);
      l.Travar();
      c.arv = std::move(a);
      c.estado = Estado::Pronto;
      cvPronto_.AvisarTodos();
    }
  }

  const OpcoesCarga& op_;
  Mutex mu_;
  Condicao cvTrab_, cvPronto_;
  std::vector<Conjunto> plano_;  // its states and trees GUARDADO_POR(mu_)
  size_t proximo_ GUARDADO_POR(mu_) = 0;  // the first check no thread has started
  size_t adiante_ GUARDADO_POR(mu_) = 0;  // files of checks started and not yet taken
  bool parar_ GUARDADO_POR(mu_) = false;
  std::vector<std::thread> fios_;
};

class Coletor {
 public:
  Coletor(Analise& a, Arena& ar, ModuloGo& m, const OpcoesCarga& op) : an(a), arena(ar), mod(m), opcoes(op) {}

  void Rodar() {
    for (auto& p : mod.pacotes) {
      PacoteEstado& e = pkgs[p.caminho];
      e.go = &p;
      auto rels = [&](std::vector<ArquivoGo>& l, std::vector<const std::string*>& out) {
        for (auto& f : l) out.push_back(arena.Texto(f.rel));
      };
      rels(p.base, e.base);
      rels(p.testes, e.testes);
      rels(p.externos, e.externos);
    }
    antecipador_.emplace(planejar(), opcoes);
    for (auto& p : mod.pacotes) coletar(pkgs[p.caminho]);
    antecipador_.reset();
    ligarInterfaces();
    for (auto& d : an.Defs) an.porChave.emplace(d->Chave, d);
  }

 private:
  Analise& an;
  Arena& arena;
  ModuloGo& mod;
  const OpcoesCarga& opcoes;
  std::map<std::string, PacoteEstado> pkgs;
  std::optional<Antecipador> antecipador_;

  // The checks in the order Rodar will most likely ask for them: packages in import
  // path order, each package's base preceded by the bases of what its files import (in
  // the order of the files and their imports, as the checker imports).
  std::vector<Fontes> planejar() {
    std::vector<Fontes> plano;
    auto fontes = [&](std::initializer_list<std::pair<const std::vector<ArquivoGo>*, const std::vector<const std::string*>*>> ls) {
      Fontes fs;
      for (auto& [l, rel] : ls)
        for (size_t i = 0; i < l->size(); ++i) fs.emplace_back(&(*l)[i], (*rel)[i]);
      plano.push_back(std::move(fs));
      return plano.size() - 1;
    };
    std::function<void(PacoteEstado&)> base;
    auto imports = [&](const std::vector<ArquivoGo>& fs) {
      for (auto& f : fs)
        for (auto& c : f.imports)
          if (auto it = pkgs.find(c); it != pkgs.end() && !it->second.base.empty()) base(it->second);
    };
    base = [&](PacoteEstado& p) {
      if (p.planejado) return;
      p.planejado = true;
      imports(p.go->base);
      p.planoBase = fontes({{&p.go->base, &p.base}});
    };
    for (auto& pg : mod.pacotes) {
      PacoteEstado& p = pkgs[pg.caminho];
      if (!p.base.empty()) base(p);
      if (!p.testes.empty()) {
        imports(pg.testes);
        p.planoTestes = fontes({{&pg.base, &p.base}, {&pg.testes, &p.testes}});
      }
      if (!p.externos.empty()) {
        imports(pg.externos);
        p.planoExternos = fontes({{&pg.externos, &p.externos}});
      }
    }
    return plano;
  }

  PacoteT* importar(const std::string& caminho) {
    auto it = pkgs.find(caminho);
    if (it != pkgs.end() && !it->second.base.empty() && !it->second.checando) return checarBase(it->second);
    return PacoteFalso(arena, caminho);
  }

  Verificacao checar(const std::string& caminho, const std::vector<ArquivoFonte>& fs) {
    Importador imp = [this](const std::string& c) { return importar(c); };
    return Verificar(arena, caminho, fs, imp);
  }

  // The package's objects and types hold no syntax once checked (importers reuse
  // p.tipo), so its trees go as soon as its uses are recorded; the check with the
  // in-package tests parses the base files again.
  PacoteT* checarBase(PacoteEstado& p) {
    if (p.tipo) return p.tipo;
    p.checando = true;
    {
      Arvores a = antecipador_->Tomar(p.planoBase);
      Verificacao v = checar(p.go->caminho, a.fontes);
      p.tipo = v.pkg ? v.pkg : arena.NovoPacote(p.go->caminho, p.go->nome);
      guardar(v, a.fontes);
    }
    p.checando = false;
    return p.tipo;
  }

  void coletar(PacoteEstado& p) {
    if (!p.base.empty()) checarBase(p);
    if (!p.testes.empty()) {
      Arvores a = antecipador_->Tomar(p.planoTestes);
      Verificacao v = checar(p.go->caminho, a.fontes);
      const std::unordered_set<const std::string*> deTeste(p.testes.begin(), p.testes.end());
      std::vector<ArquivoFonte> testes;
      for (auto& f : a.fontes)
        if (deTeste.count(f.rel)) testes.push_back(f);
      guardar(v, testes);
    }
    if (!p.externos.empty()) {
      Arvores a = antecipador_->Tomar(p.planoExternos);
      Verificacao v = checar(p.go->caminho + "_test", a.fontes);
      guardar(v, a.fontes);
    }
    // Every check that reads this package's files is done: their bytes go too.
    for (auto* l : {&p.go->base, &p.go->testes, &p.go->externos}) {
      arvoresSoltas_ += l->size();
      for (auto& f : *l) std::string().swap(f.conteudo);
    }
    devolverMemoria();
  }

  // The trees are made on other threads, in malloc arenas of their own, which keep the
  // pages of freed trees resident while this thread allocates elsewhere. Those pages go
  // back to the system now and then, so the peak is the live data and not every tree
  // ever read.
  void devolverMemoria() {
#if defined(__GLIBC__)
    if (arvoresSoltas_ < kArvoresPorDevolucao) return;
    arvoresSoltas_ = 0;
    malloc_trim(0);
#endif
  }
  static constexpr size_t kArvoresPorDevolucao = 512;
  size_t arvoresSoltas_ = 0;

  bool emModulo(const Objeto* o) {
    if (!o || !o->pkg || !o->PosValida() || !o->arq) return false;
    auto [it, novo] = pacoteEmModulo_.try_emplace(o->pkg, false);
    if (novo) it->second = pkgs.count(semTest(o->pkg->caminho)) > 0;
    return it->second;
  }
  std::unordered_map<const PacoteT*, bool> pacoteEmModulo_;

  // One shared copy of each file path for the positions of every use in the file.
  const TextoCompartilhado& caminhoDe(const std::string* arq) {
    auto [it, novo] = caminhos_.try_emplace(arq);
    if (novo) it->second = TextoCompartilhado(*arq);
    return it->second;
  }
  std::unordered_map<const std::string*, TextoCompartilhado> caminhos_;
  // The use list of each object met (several objects may share a key: a package's
  // declarations are checked once alone and once with its in-package tests).
  std::unordered_map<const Objeto*, std::vector<Uso>*> usosDoObjeto_;

  static bool quaseGlobal(const Objeto* o) { return o->pkg && o->pai == o->pkg->escopo; }

  static std::string chave(const std::string& arq, int linha, int col, const std::string& nome) {
    std::string k = arq;
    k += ':';
    k += std::to_string(linha);
    k += ':';
    k += std::to_string(col);
    k += ':';
    k += nome;
    return k;
  }

  std::shared_ptr<Def> novaDef(const Objeto* o) {
    if (!emModulo(o)) return nullptr;
    auto d = std::make_shared<Def>();
    d->Nome = o->nome;
    d->Pacote = semTest(o->pkg->caminho);
    d->PacoteCur = semTest(o->pkg->nome);
    d->Pos = Posicao{caminhoDe(o->arq), o->linha, o->col};
    d->Teste = terminaCom(*o->arq, "_test.go");
    d->obj = o;
    d->Chave = chave(*o->arq, o->linha, o->col, o->nome);
    switch (o->k) {
      case GeneroObjeto::TipoNome:
        if (!quaseGlobal(o)) return nullptr;
        d->Tipo = "tipo";
        d->Assinatura = ObjetoTexto(arena, o);
        break;
      case GeneroObjeto::Const:
        if (!quaseGlobal(o)) return nullptr;
        d->Tipo = "const";
        d->Assinatura = ObjetoTexto(arena, o);
        break;
      case GeneroObjeto::Var:
        if (o->campo) {
          d->Tipo = "campo";
          d->Assinatura = "campo " + o->nome + " " + TipoTexto(arena, o->tipo);
        } else if (quaseGlobal(o)) {
          d->Tipo = "var";
          d->Assinatura = ObjetoTexto(arena, o);
        } else {
          return nullptr;
        }
        break;
      case GeneroObjeto::Func: {
        d->Tipo = "func";
        TipoP sig = o->tipo;
        if (sig && sig->recv) {
          TipoP t = sig->recv->tipo;
          if (t && t->k == GeneroTipo::Ponteiro) t = t->elem;
          if (t && t->k == GeneroTipo::Nomeado) {
            d->Receptor = (t->origem ? t->origem : t)->obj->nome;
            d->Tipo = "metodo";
          }
        }
        break;
      }
      default: return nullptr;
    }
    return d;
  }

  struct Faixa {
    uint32_t de, ate;
    TextoCompartilhado chave;
  };

  void guardar(const Verificacao& v, const std::vector<ArquivoFonte>& fs) {
    // The files to record, as indexes of the check.
    std::unordered_map<const Arquivo*, const std::string*> gravar;
    for (auto& f : fs) gravar[f.ast] = f.rel;
    std::vector<const std::string*> relDe(v.arquivos.size(), nullptr);
    for (size_t i = 0; i < v.arquivos.size(); ++i) {
      auto it = gravar.find(v.arquivos[i]);
      if (it != gravar.end()) relDe[i] = it->second;
    }
    std::unordered_set<const Ident*> definidos;
    for (auto& d : v.defs) {
      definidos.insert(d.id);
      if (!d.obj || d.id->nome == "_" || !relDe[d.arq]) continue;
      if (auto nd = novaDef(d.obj)) an.Defs.push_back(std::move(nd));
    }
    // Uses per file, in source order.
    std::vector<std::vector<const IdentObj*>> porArq(v.arquivos.size());
    for (auto& u : v.usos)
      if (relDe[u.arq]) porArq[u.arq].push_back(&u);
    for (size_t i = 0; i < v.arquivos.size(); ++i) {
      if (!relDe[i]) continue;
      const std::string& rel = *relDe[i];
      const TextoCompartilhado& arqUso = caminhoDe(relDe[i]);
      const Arquivo* ast = v.arquivos[i];
      bool ehTeste = terminaCom(rel, "_test.go");
      std::vector<Faixa> faixas;
      for (auto& dp : ast->decls) {
        auto* fd = dp->Como<FuncDecl>();
        if (!fd || !fd->nome || !definidos.count(fd->nome.get())) continue;
        uint32_t de = fd->tipo ? fd->tipo->pos.off : fd->pos.off;
        faixas.push_back({std::min(de, fd->pos.off), fd->fim.off,
                          chave(rel, fd->nome->pos.linha, fd->nome->pos.col, fd->nome->nome)});
      }
      auto& l = porArq[i];
      std::stable_sort(l.begin(), l.end(), [](const IdentObj* a, const IdentObj* b) { return a->id->pos.off < b->id->pos.off; });
      for (const IdentObj* u : l) {
        const Objeto* o = u->obj;
        if (!emModulo(o)) continue;
        const Ident* id = u->id;
        // The defining identifier itself is no use.
        if (o->linha == id->pos.linha && o->col == id->pos.col && o->nome == id->nome && *o->arq == rel) continue;
        auto [dst, novo] = usosDoObjeto_.try_emplace(o, nullptr);
        if (novo) dst->second = &an.usos[chave(*o->arq, o->linha, o->col, o->nome)];
        Uso us;
        us.Pos = Posicao{arqUso, id->pos.linha, id->pos.col};
        for (auto& f : faixas)
          if (f.de <= id->pos.off && id->pos.off <= f.ate) {
            us.Quem = f.chave;
            break;
          }
        us.Chamada = v.chamadas.count(id) > 0;
        us.Teste = ehTeste;
        dst->second->push_back(std::move(us));
      }
    }
  }

  void ligarInterfaces() {
    struct Ifc {
      std::string nome;
      TipoP t;
      std::map<std::string, Def*> def;
    };
    std::vector<Ifc> ifcs;
    std::vector<Def*> concretos;
    for (auto& d : an.Defs) {
      if (d->Tipo != "tipo" || d->Teste) continue;
      const Objeto* o = static_cast<const Objeto*>(d->obj);
      TipoP u = Subjacente(o->tipo);
      if (u && u->k == GeneroTipo::Interface) {
        auto* ms = MetodosInterface(u);
        if (ms && !ms->empty()) ifcs.push_back({d->Qualificado(), u, {}});
      } else if (u && o->tipo && o->tipo->k == GeneroTipo::Nomeado && !o->alias) {
        concretos.push_back(d.get());
      }
    }
    std::unordered_map<const void*, Def*> campos, porObj;
    std::unordered_map<std::string, Def*> metodos;
    for (auto& d : an.Defs)
      if (d->Tipo == "campo") campos[d->obj] = d.get();
    for (auto& d : an.Defs) {
      if (d->Tipo != "tipo") continue;
      const Objeto* o = static_cast<const Objeto*>(d->obj);
      TipoP u = Subjacente(o->tipo);
      if (!u || u->k != GeneroTipo::Struct) continue;
      for (auto* f : u->x().campos) {
        auto it = campos.find(f);
        if (it != campos.end() && it->second->Receptor.empty()) it->second->Receptor = d->Nome;
      }
    }
    for (auto& d : an.Defs)
      if (d->Tipo == "metodo") metodos[d->Pacote + "." + d->Receptor + "." + d->Nome] = d.get();
    for (auto& d : an.Defs) porObj[d->obj] = d.get();
    for (auto& i : ifcs) {
      auto* ms = MetodosInterface(i.t);
      if (!ms) continue;
      for (auto* m : *ms) {
        auto it = porObj.find(m);
        if (it != porObj.end()) i.def[m->nome] = it->second;
      }
    }
    for (Def* t : concretos) {
      const Objeto* o = static_cast<const Objeto*>(t->obj);
      TipoP T = o->tipo;
      for (auto& i : ifcs) {
        if (i.def.empty()) continue;
        auto sim = Implementa(arena, T, i.t);
        bool ok = sim.value_or(false);
        if (!ok && sim.has_value()) ok = Implementa(arena, arena.Ponteiro(T), i.t).value_or(false);
        if (!ok) continue;
        for (auto& [nome, md] : i.def) {
          auto it = metodos.find(t->Pacote + "." + t->Nome + "." + nome);
          if (it != metodos.end()) an.implementa[it->second->Chave].push_back(md->Chave);
        }
      }
    }
  }
};

}  // namespace

Resultado<std::shared_ptr<Analise>> Analisar(std::string_view raiz, const Contexto& ctx) {
  OpcoesCarga op;
  op.comentarios = false;
  op.fonte = false;
  op.arvores = false;
  auto mod = CarregarModulo(raiz, op, ctx);
  if (!mod) return std::unexpected(mod.error());
  auto an = std::make_shared<Analise>();
  an->Raiz = mod->raiz;
  an->Modulo = mod->modulo;
  an->Pacotes = static_cast<int>(mod->pacotes.size());
  an->Arquivos = mod->arquivos;
  auto arena = std::make_shared<Arena>();
  an->arena = arena;
  {
    Coletor c(*an, *arena, *mod, op);
    c.Rodar();
  }
  mod = ModuloGo{};
  // The checker's objects stay reachable from the definitions only while the analysis
  // is built: no reader needs them afterwards, and dropping them frees most memory.
  for (auto& d : an->Defs) d->obj = nullptr;
  arena.reset();
  an->arena.reset();
  // The use lists grew by doubling; the analysis is kept for long (the cached index, an
  // atlas build), so each is cut to its size now, into the memory the checker left.
  for (auto& [_, l] : an->usos) l.shrink_to_fit();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return an;
}

}  // namespace zelva::gosimbolos
