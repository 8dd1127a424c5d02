#include "projeto/projeto.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "plataforma/caminho.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::projeto {

bool IDValido(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

namespace {

std::string Aparar(std::string_view s) { return std::string(texto::AparaEspacos(s)); }

bool Igual(std::string_view a, std::string_view b) { return texto::IguaisSemCaixa(a, b); }

// One element of the registry file, with Go's decoding rules: keys matched without
// regard to case, null or absent is the empty text, another type fails the whole file.
bool Decodificar(const nlohmann::json& e, Projeto& p) {
  if (e.is_null()) return true;
  if (!e.is_object()) return false;
  for (const auto& [chave, v] : e.items()) {
    std::string* campo = nullptr;
    if (Igual(chave, "id")) {
      campo = &p.ID;
    } else if (Igual(chave, "nome")) {
      campo = &p.Nome;
    } else if (Igual(chave, "raiz")) {
      campo = &p.Raiz;
    } else {
      continue;
    }
    if (v.is_null()) continue;
    if (!v.is_string()) return false;
    *campo = v.get<std::string>();
  }
  return true;
}

// Holds an advisory lock on "<registry>.lock" for one read-modify-write, so that
// writers in other Store objects and other processes do not lose each other's
// changes. Best effort: when the lock file cannot be opened, the write goes on.
class TravaArquivo {
 public:
  explicit TravaArquivo(const std::string& caminho) {
    fd_ = ::open((caminho + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TravaArquivo() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  TravaArquivo(const TravaArquivo&) = delete;
  TravaArquivo& operator=(const TravaArquivo&) = delete;

 private:
  int fd_ = -1;
};

std::vector<Projeto> LerTabela(const Contexto& ctx, db::Pool& pool) {
  std::vector<Projeto> lista;
  auto s = pool.Consultar(ctx, "SELECT id, nome, raiz FROM projetos ORDER BY id", {}, [&](const db::Stmt& l) {
    if (l.Nulo(0) || l.Nulo(1) || l.Nulo(2)) return;  // a row that cannot be read is skipped
    lista.push_back(Projeto{l.Texto(0), l.Texto(1), l.Texto(2)});
  });
  if (!s) return {};
  return lista;
}

}  // namespace

std::string GerarID(std::string_view nome) {
  std::string baixo = texto::Minusculas(texto::AparaEspacos(nome));
  std::string id;
  bool traco = false;
  for (char c : baixo) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      id += c;
      traco = false;
    } else if (!traco) {
      id += '-';
      traco = true;
    }
  }
  size_t ini = id.find_first_not_of('-');
  if (ini == std::string::npos) return "projeto";
  size_t fim = id.find_last_not_of('-');
  return id.substr(ini, fim - ini + 1);
}

std::string Codificar(const std::vector<Projeto>& lista) {
  jsongo::Valor v = jsongo::Valor::Lista();
  for (const auto& p : lista) {
    jsongo::Valor o = jsongo::Valor::Objeto();
    o.Adicionar("id", p.ID).Adicionar("nome", p.Nome).Adicionar("raiz", p.Raiz);
    v.Acrescentar(std::move(o));
  }
  // Texts only: encoding cannot fail.
  return jsongo::CodificarIndentado(v, "", "  ").value_or("[]");
}

Resultado<std::shared_ptr<Store>> Novo(std::string_view pasta, std::shared_ptr<db::Pool> pool) {
  std::string p = pasta.empty() ? std::string(kPastaConfigPadrao) : std::string(pasta);
  if (auto s = caminho::CriarPastas(p, 0755); !s) return Falha("criar pasta config projetos", s.error());
  auto st = std::make_shared<Store>(caminho::Juntar(p, kArquivoRegistro), pool);
  if (pool) {
    (void)pool->Exec(Contexto::Fundo(),
                     "CREATE TABLE IF NOT EXISTS projetos (id TEXT PRIMARY KEY, nome TEXT NOT NULL, raiz TEXT NOT NULL)");
  }
  return st;
}

// The file's entries; an unreadable or undecodable file yields none.
std::vector<Projeto> Store::LerArquivo() const {
  auto bytes = caminho::LerArquivo(caminhoJSON_);
  if (!bytes) return {};
  auto doc = jsongo::Analisar(*bytes);
  if (!doc || !doc->is_array()) return {};
  std::vector<Projeto> lista;
  lista.reserve(doc->size());
  for (const auto& e : *doc) {
    Projeto p;
    if (!Decodificar(e, p)) return {};
    lista.push_back(std::move(p));
  }
  return lista;
}

std::vector<Projeto> Store::Listar(const Contexto& ctx) const {
  TravaCompartilhada l(mu_);
  auto lista = LerArquivo();
  if (lista.empty() && db_) lista = LerTabela(ctx, *db_);
  return lista;
}

// The list a write starts from. When the file yields no entry but the mirror holds
// some (the file was lost, emptied or damaged), the mirror's entries are the registry,
// so that rewriting the file and the mirror does not drop them. A damaged file is kept
// beside the registry before it is replaced.
static std::vector<Projeto> BaseDaEscrita(const Contexto& ctx, const std::string& caminhoJSON,
                                          std::vector<Projeto> doArquivo, db::Pool* pool) {
  if (!doArquivo.empty()) return doArquivo;
  auto bytes = caminho::LerArquivo(caminhoJSON);
  if (bytes && !texto::AparaEspacos(*bytes).empty()) {
    auto doc = jsongo::Analisar(*bytes);
    if (!doc || !doc->is_array() || !doc->empty()) {
      std::string copia = caminhoJSON + ".invalido-" + std::to_string(std::time(nullptr));
      (void)caminho::EscreverAtomico(copia, *bytes, 0600);
    }
  }
  if (pool) return LerTabela(ctx, *pool);
  return {};
}

Status Store::Salvar(const Contexto& ctx, const std::vector<Projeto>& lista) {
  std::string dados = Codificar(lista);
  // Created with 0644; an existing file keeps its mode.
  mode_t modo = 0644;
  if (auto info = caminho::Stat(caminhoJSON_)) modo = info->modo & 07777;
  if (auto s = caminho::EscreverAtomico(caminhoJSON_, dados, modo); !s) return s;
  if (!db_) return {};
  // The mirror follows the file; its failures are not the caller's concern.
  auto tx = db_->Escrever(ctx);
  if (!tx) return {};
  (void)tx->Exec(ctx, "DELETE FROM projetos");
  {
    auto ins = tx->Preparar(ctx, "INSERT INTO projetos (id, nome, raiz) VALUES (?, ?, ?)");
    if (ins) {
      for (const auto& p : lista) {
        ins->Reiniciar();
        if (ins->LigarTodos({p.ID, p.Nome, p.Raiz})) (void)ins->Executar();  // a repeated id is left out
      }
    }
  }  // the statement is finalized before the commit
  (void)tx->Confirmar();
  return {};
}

Resultado<Projeto> Store::Adicionar(std::string_view nome, std::string_view raiz, std::string_view id,
                                    const Contexto& ctx) {
  Projeto novo;
  novo.Nome = Aparar(nome);
  if (novo.Nome.empty()) return Falha("nome do projeto obrigatório");
  std::string r = Aparar(raiz);
  if (r.empty()) return Falha("raiz do projeto obrigatória");
  auto abs = caminho::Abs(r);
  if (!abs) return Falha("resolver raiz absoluta", abs.error());
  novo.Raiz = *abs;
  novo.ID = Aparar(id);
  if (novo.ID.empty()) novo.ID = GerarID(novo.Nome);
  if (!IDValido(novo.ID)) return Falha("id de projeto inválido: " + texto::Quote(novo.ID));

  Trava l(mu_);
  TravaArquivo trava(caminhoJSON_);
  auto lista = BaseDaEscrita(ctx, caminhoJSON_, LerArquivo(), db_.get());
  bool trocou = false;
  for (auto& p : lista) {
    if (Igual(p.ID, novo.ID) || Igual(p.Nome, novo.Nome)) {
      p = novo;
      trocou = true;
      break;
    }
  }
  if (!trocou) lista.push_back(novo);
  if (auto s = Salvar(ctx, lista); !s) return Falha(s.error());
  return novo;
}

Status Store::Remover(std::string_view identificador, const Contexto& ctx) {
  std::string alvo = Aparar(identificador);
  if (alvo.empty()) return Falha("identificador do projeto obrigatório");
  Trava l(mu_);
  TravaArquivo trava(caminhoJSON_);
  auto lista = BaseDaEscrita(ctx, caminhoJSON_, LerArquivo(), db_.get());
  std::vector<Projeto> resto;
  for (auto& p : lista) {
    if (!Igual(p.ID, alvo) && !Igual(p.Nome, alvo)) resto.push_back(std::move(p));
  }
  if (resto.size() == lista.size()) return Falha("projeto " + texto::Quote(alvo) + " não encontrado para remoção");
  return Salvar(ctx, resto);
}

Resultado<Projeto> Store::Buscar(std::string_view texto, const Contexto& ctx) const {
  std::string alvo = Aparar(texto);
  if (alvo.empty()) return Falha("identificador vazio");
  // A project's own id, then its name, outranks a root or folder name: otherwise the id
  // the absorption just registered could find an earlier project whose folder bears it.
  using Casa = bool (*)(const Projeto&, std::string_view);
  static constexpr Casa kOrdem[] = {
      [](const Projeto& p, std::string_view t) { return Igual(p.ID, t); },
      [](const Projeto& p, std::string_view t) { return Igual(p.Nome, t); },
      [](const Projeto& p, std::string_view t) { return Igual(p.Raiz, t) || Igual(caminho::Base(p.Raiz), t); },
  };
  const auto lista = Listar(ctx);
  for (Casa casa : kOrdem) {
    for (const auto& p : lista) {
      if (casa(p, alvo)) return p;
    }
  }
  return Falha("projeto " + texto::Quote(alvo) + " não encontrado");
}

std::optional<Projeto> Store::BuscarPorCwd(std::string_view cwd, const Contexto& ctx) const {
  std::string t = Aparar(cwd);
  if (t.empty()) return std::nullopt;
  std::string pasta = caminho::Limpar(t);
  std::optional<Projeto> melhor;
  size_t tamanho = 0;
  for (auto& p : Listar(ctx)) {
    std::string raiz = caminho::Limpar(p.Raiz);
    bool dentro = pasta == raiz || (pasta.size() > raiz.size() && pasta.compare(0, raiz.size(), raiz) == 0 &&
                                    pasta[raiz.size()] == '/');
    if (!dentro) continue;
    if (!melhor || raiz.size() > tamanho) {
      melhor = std::move(p);
      tamanho = raiz.size();
    }
  }
  return melhor;
}

std::string Store::ResolverNome(std::string_view texto, const Contexto& ctx) const {
  std::string t = Aparar(texto);
  if (t.empty()) return {};
  if (auto p = Buscar(t, ctx)) return p->Nome;
  if (auto p = BuscarPorCwd(t, ctx)) return p->Nome;
  return t;
}

void Store::GarantirPadroes(const Contexto& ctx) {
  for (const auto& p : Listar(ctx)) {
    if (p.Nome == kNomePadrao || p.ID == kIDPadrao || p.ID == "zelvanor-2-0") return;
  }
  (void)Adicionar(kNomePadrao, kRaizPadrao, kIDPadrao, ctx);
}

}  // namespace zelva::projeto
