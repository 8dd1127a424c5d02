// Claude Code transcripts on the board: the last report, the prompts and the recaps of a
// transcript, the import of the newest transcripts, recap cards, and the clean-up of
// what measurement runs left behind.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/caminho.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/quadro.h"

namespace zelva::quadro {

namespace {

constexpr size_t kMaxLinhaTranscrito = 10 << 20;
constexpr int64_t kCaudaRelatorio = 4 << 20;
constexpr size_t kBloco = 1 << 20;
constexpr std::string_view kMarcaRecap = "※ recap:";

// glibc's memmem: string_view::find stops at every '"' of a JSON line before comparing,
// and these tests run over every line of every transcript on each board draw.
bool Contem(std::string_view s, std::string_view sub) {
  return ::memmem(s.data(), s.size(), sub.data(), sub.size()) != nullptr;
}

bool TemMatriz(std::string_view s) {
  return Contem(s, "| Tarefa |") || Contem(s, "| tarefa |") || Contem(s, "| #");
}

// The text of a line's message: a string as it is, or the non-empty "text" of every
// part of type "text", each followed by a line feed. Anything else gives nothing.
std::string TextoMensagem(const nlohmann::json& linha) {
  auto m = linha.find("message");
  if (m == linha.end() || !m->is_object()) return {};
  auto c = m->find("content");
  if (c == m->end()) return {};
  if (c->is_string()) return c->get<std::string>();
  std::string r;
  if (!c->is_array()) return r;
  for (const auto& p : *c) {
    if (!p.is_object()) continue;
    auto t = p.find("type");
    auto x = p.find("text");
    if (t == p.end() || !t->is_string() || *t != "text" || x == p.end() || !x->is_string()) continue;
    const auto& s = x->get_ref<const std::string&>();
    if (s.empty()) continue;
    r += s;
    r += '\n';
  }
  return r;
}

std::string Membro(const nlohmann::json& o, const char* chave) {
  auto it = o.find(chave);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<nlohmann::json> Decodificar(std::string_view linha) {
  auto j = jsongo::Analisar(linha);
  if (!j) return std::nullopt;
  return std::move(*j);
}

std::string PastaPessoal() {
  if (const char* h = ::getenv("HOME"); h && *h) return h;
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/root";
}

struct Transcrito {
  std::string caminho;
  int64_t mtime_ns = 0;
  int64_t tamanho = 0;
};

// The *.jsonl files of one projects subfolder (regular, non-empty), as a glob would
// list them (names beginning with "." left out).
void Listar(const std::string& pasta, std::set<std::string>& vistos, std::vector<Transcrito>& r) {
  auto entradas = caminho::LerPasta(pasta);
  if (!entradas) return;
  for (const auto& e : *entradas) {
    if (e.nome.starts_with(".") || !e.nome.ends_with(".jsonl")) continue;
    std::string c = pasta + "/" + e.nome;
    if (!vistos.insert(c).second) continue;
    auto info = caminho::Stat(c);
    if (!info || info->tipo != caminho::Tipo::Arquivo || info->tamanho == 0) continue;
    r.push_back({c, info->mtime_ns, info->tamanho});
  }
}

}  // namespace

bool LerLinhasArquivo(const std::string& caminho, int64_t ultimos, size_t maxLinha,
                      const std::function<void(std::string_view)>& f) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  caminho::Descritor d(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int64_t fim = st.st_size;  // what was written when we looked: a growing file is read up to here
  int64_t pos = 0;
  bool pular = false;
  if (ultimos > 0 && fim > ultimos) {
    pos = fim - ultimos;
    pular = true;
  }
  std::string linha;
  bool longa = false;  // the current line went past maxLinha: dropped as it streams by
  std::vector<char> bloco(kBloco);
  auto entregar = [&] {
    if (pular) {
      pular = false;
    } else if (!longa) {
      std::string_view l = linha;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      f(l);
    }
    linha.clear();
    longa = false;
  };
  while (pos < fim) {
    size_t quer = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bloco.size()), fim - pos));
    ssize_t n = ::pread(fd, bloco.data(), quer, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pos += n;
    std::string_view b(bloco.data(), static_cast<size_t>(n));
    while (!b.empty()) {
      size_t nl = b.find('\n');
      // A line that lies whole in this block goes out without a copy.
      if (nl != std::string_view::npos && linha.empty() && !longa) {
        std::string_view l = b.substr(0, nl);
        b.remove_prefix(nl + 1);
        if (pular) {
          pular = false;
          continue;
        }
        if (l.size() > maxLinha) continue;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        f(l);
        continue;
      }
      std::string_view pedaco = b.substr(0, nl);
      if (!longa) {
        if (linha.size() + pedaco.size() > maxLinha) {
          longa = true;
          linha.clear();
        } else {
          linha.append(pedaco);
        }
      }
      if (nl == std::string_view::npos) break;
      entregar();
      b.remove_prefix(nl + 1);
    }
  }
  // A torn last line (no line end yet) is handed over as it is; it rarely decodes.
  if (!linha.empty() || longa) entregar();
  return true;
}

UltimoRelatorio ExtrairUltimoRelatorioJSONL(const std::string& caminho) {
  std::string candidato;
  LerLinhasArquivo(caminho, kCaudaRelatorio, kMaxLinhaTranscrito, [&](std::string_view l) {
    if (l.empty()) return;
    if (!Contem(l, "\"role\":\"assistant\"") && !Contem(l, "\"type\":\"assistant\"")) return;
    if (!TemMatriz(l)) return;
    auto j = Decodificar(l);
    if (!j || !j->is_object()) return;
    auto t = TextoMensagem(*j);
    if (TemMatriz(t)) candidato = std::move(t);
  });
  UltimoRelatorio r;
  if (texto::AparaEspacos(candidato).empty()) return r;
  r.Linhas = ExtrairLinhasMatrizMarkdown(candidato);
  r.Texto = std::move(candidato);
  return r;
}

std::string ExtrairTituloRelatorio(std::string_view t) {
  std::string titulo;
  bool achou = false;
  auto semPrefixo = [](std::string_view resto) {
    resto = texto::AparaEspacos(resto);
    if (resto.starts_with("Relatório: ")) resto.remove_prefix(std::string_view("Relatório: ").size());
    if (resto.starts_with("Relatorio: ")) resto.remove_prefix(std::string_view("Relatorio: ").size());
    return std::string(texto::AparaEspacos(resto));
  };
  PercorrerLinhas(t, [&](std::string_view bruta) {
    auto l = texto::AparaEspacos(bruta);
    if (l.empty() || l == "────────────────") return true;
    if (l.starts_with("# ")) {
      titulo = semPrefixo(l.substr(2));
    } else if (l.starts_with("## ")) {
      titulo = semPrefixo(l.substr(3));
    } else {
      bool casou = false;
      for (std::string_view p : {"Tarefa:", "Relatório:", "Relatorio:"}) {
        if (l.starts_with(p)) {
          titulo = texto::AparaEspacos(l.substr(p.size()));
          casou = true;
          break;
        }
      }
      if (!casou) return true;
    }
    achou = true;
    return false;
  });
  return achou ? titulo : std::string();
}

namespace {

// The prompt of one line, if it is one.
void PromptDaLinha(std::string_view l, std::vector<std::string>& r) {
  if (l.empty() || !Contem(l, "\"type\":\"user\"")) return;
  auto j = Decodificar(l);
  if (!j || !j->is_object() || Membro(*j, "type") != "user") return;
  auto m = j->find("message");
  if (m == j->end() || !m->is_object() || Membro(*m, "role") != "user") return;
  const std::string todo = TextoMensagem(*j);
  auto t = texto::AparaEspacos(todo);
  if (!t.empty() && !EhRuidoCLI(t)) r.emplace_back(t);
}

// The recaps of one line.
void RecapsDaLinha(std::string_view l, std::vector<std::string>& r) {
  // Both marks end in " recap:": one search over the line, then the exact tests.
  if (!Contem(l, " recap:") || (!Contem(l, kMarcaRecap) && !Contem(l, "\\u203b recap:"))) return;
  auto j = Decodificar(l);
  if (!j) return;
  coletarStrings(*j, [&](const std::string& s) {
    auto p = s.find(kMarcaRecap);
    if (p == std::string::npos) return;
    std::string_view resto = texto::AparaEspacos(std::string_view(s).substr(p + kMarcaRecap.size()));
    if (auto q = resto.find("\n\n"); q != std::string_view::npos) resto = resto.substr(0, q);
    resto = texto::AparaEspacos(resto);
    if (!resto.empty()) r.emplace_back(resto);
  });
}

}  // namespace

std::vector<std::string> ExtrairPromptsJSONL(const std::string& caminho) {
  std::vector<std::string> r;
  LerLinhasArquivo(caminho, 0, kMaxLinhaTranscrito, [&](std::string_view l) { PromptDaLinha(l, r); });
  return r;
}

void coletarStrings(const nlohmann::json& v, const std::function<void(const std::string&)>& f) {
  if (v.is_string()) {
    f(v.get_ref<const std::string&>());
  } else if (v.is_object() || v.is_array()) {
    for (const auto& x : v) coletarStrings(x, f);
  }
}

std::vector<std::string> ExtrairRecapsJSONL(const std::string& caminho) {
  std::vector<std::string> r;
  LerLinhasArquivo(caminho, 0, kMaxLinhaTranscrito, [&](std::string_view l) { RecapsDaLinha(l, r); });
  return r;
}

bool Store::importarPrompt(const Contexto& ctx, const std::string& projeto, const std::string& sessao,
                           const std::string& textoDado) {
  auto aparado = texto::AparaEspacos(textoDado);
  if (aparado.empty() || EhRuidoCLI(aparado)) return true;
  // The title as the card would get it: from the scrubbed text, or a prompt holding a
  // secret would come back on every poll.
  const std::string titulo = TituloPrompt(LimparSegredos(aparado));
  // Counted under the name the card gets: counting under a loose name ("zelvanor2")
  // while the card is stored under its resolved one would import it on every poll.
  // Resolved before the lock: the resolver asks other stores.
  const std::string resolvido = resolverNome(ctx, "", projeto);
  Trava trava(mu_);
  int64_t n = 0;
  auto contou = pool_->Consultar(ctx,
                                 "SELECT count(*) FROM quadro_cards WHERE projeto = ? AND origem_relatorio = 'prompt' "
                                 "AND titulo = ?",
                                 {resolvido, titulo}, [&](const db::Stmt& l) { n = l.Int64(0); });
  if (!contou) return false;
  if (n > 0) return true;
  return registrarPromptBloqueado(ctx, resolvido, sessao, textoDado, kColunaExecucao).has_value();
}

void Store::SincronizarTranscriptClaude(const Contexto& ctx, const std::string& projetoDado) {
  if (!pool_) return;
  auto cwd = caminho::PastaAtual();
  const std::string pasta = cwd ? *cwd : std::string();
  // Only the board of the project that the service runs in is filled.
  if (!projetoDado.empty()) {
    std::string daPasta = ResolverProjeto(ctx, pasta, "");
    if (daPasta.empty()) daPasta = kProjetoPadrao;
    bool igual = false;
    for (const auto& a : projetosEquivalentes(projetoDado)) {
      for (const auto& b : projetosEquivalentes(daPasta)) igual = igual || texto::IguaisSemCaixa(a, b);
    }
    if (!igual) return;
  }
  const std::string projetos = PastaPessoal() + "/.claude/projects";
  std::set<std::string> vistos;
  std::vector<Transcrito> arquivos;
  Listar(projetos + "/" + texto::SubstituirTodos(pasta, "/", "-"), vistos, arquivos);
  if (auto pastas = caminho::LerPasta(projetos); pastas) {
    for (const auto& e : *pastas) {
      if (!e.nome.starts_with(".")) Listar(projetos + "/" + e.nome, vistos, arquivos);
    }
  }
  std::stable_sort(arquivos.begin(), arquivos.end(),
                   [](const Transcrito& a, const Transcrito& b) { return a.mtime_ns > b.mtime_ns; });
  if (arquivos.size() > 3) arquivos.resize(3);
  const std::string projeto = projetoDado.empty() ? std::string(kProjetoPadrao) : projetoDado;
  for (auto it = arquivos.rbegin(); it != arquivos.rend(); ++it) {
    if (ctx.Feito()) return;
    const std::string chave = projeto + '\0' + it->caminho;
    const std::pair<int64_t, int64_t> marca{it->tamanho, it->mtime_ns};
    {
      Trava trava(muImportados_);
      if (auto m = importados_.find(chave); m != importados_.end() && m->second == marca) continue;
    }
    bool completo = true;
    std::string base = caminho::Base(it->caminho);
    const std::string sessao = base.substr(0, base.size() - std::string_view(".jsonl").size());
    // Prompts and recaps in one pass over the file: the page does this on every draw.
    std::vector<std::string> prompts, recaps;
    LerLinhasArquivo(it->caminho, 0, kMaxLinhaTranscrito, [&](std::string_view l) {
      PromptDaLinha(l, prompts);
      RecapsDaLinha(l, recaps);
    });
    for (const auto& p : prompts) completo = importarPrompt(ctx, projeto, sessao, p) && completo;
    for (const auto& r : recaps) completo = RegistrarRecap(ctx, projeto, r).has_value() && completo;
    auto rel = ExtrairUltimoRelatorioJSONL(it->caminho);
    if (!rel.Linhas.empty() && !texto::AparaEspacos(rel.Texto).empty()) {
      std::string titulo = ExtrairTituloRelatorio(rel.Texto);
      if (titulo.empty()) titulo = "Relatório " + tempo::DiaMesHora(it->mtime_ns / 1'000'000'000, FusoBrasil());
      completo = RegistrarRelatorioComTexto(ctx, projeto, titulo, "claude", rel.Texto, std::move(rel.Linhas))
                     .has_value() &&
                 completo;
    }
    // Remembered only when everything in it reached the board: a busy database or a
    // cancelled page leaves the file to be read again on the next draw.
    if (completo && !ctx.Feito()) {
      Trava trava(muImportados_);
      importados_[chave] = marca;
    }
  }
}

Resultado<std::optional<Card>> Store::RegistrarRecap(const Contexto& ctx, const std::string& projetoDado,
                                                     const std::string& textoDado) {
  static const RE2 reProximo(R"((?is)(?:pr[oó]ximo passo|next step|next)\s*[:\-–]\s*(.+)$)");
  auto projeto = resolverNome(ctx, "", projetoDado);
  Trava trava(mu_);
  auto aparado = texto::AparaEspacos(textoDado);
  if (aparado.empty()) return std::optional<Card>();
  // Recaps are the agent's own words: scrubbed before they become a card.
  const std::string limpo = LimparSegredos(aparado);
  std::string proximo;
  if (RE2::PartialMatch(limpo, reProximo, &proximo)) {
    proximo = std::string(texto::AparaEspacos(proximo));
  } else {
    proximo = limpo;
  }
  if (proximo.empty()) return std::optional<Card>();
  Card c;
  c.Projeto = projeto;
  c.Titulo = texto::LimitarBytes(std::string_view(proximo).substr(0, proximo.find('\n')), 120);
  c.Coluna = kColunaPendencias;
  c.OrigemRelatorio = "recap";
  c.Pendente = proximo;
  c.Etiqueta = "recap";
  c.Texto = limpo;
  c.Criado = c.Movido = tempo::AgoraUnix();
  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha("inserir card recap", tx.error());
  bool existe = false;
  (void)tx->Consultar(ctx,
                      "SELECT 1 FROM quadro_cards WHERE projeto = ? AND etiqueta = 'recap' AND pendente = ? LIMIT 1",
                      {projeto, proximo}, [&](const db::Stmt&) { existe = true; });
  if (existe) return std::optional<Card>();
  if (auto n = InserirNumerado(ctx, *tx, c); !n) return Falha("inserir card recap", n.error());
  if (auto s = tx->Confirmar(); !s) return Falha("inserir card recap", s.error());
  c.OrigemRelatorio.clear();
  return std::optional<Card>(std::move(c));
}

Resultado<ResultadoLimpeza> Store::LimparMedicoes(const Contexto& ctx, const EspuriosMedicao& alvos, bool aplicar) {
  Trava trava(mu_);
  auto tx = pool_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  ResultadoLimpeza r;
  std::set<int64_t> listados;
  for (int64_t id : alvos.CardIDs) {
    bool existe = false;
    auto s = tx->Consultar(ctx, "SELECT 1 FROM quadro_cards WHERE id = ?", {id},
                           [&](const db::Stmt&) { existe = true; });
    if (!s) return Falha(s.error());
    if (existe && listados.insert(id).second) r.Cards.push_back(id);
  }
  for (const auto& prefixo : alvos.PromptTitulos) {
    if (texto::AparaEspacos(prefixo).empty()) continue;
    auto s = tx->Consultar(ctx,
                           "SELECT id FROM quadro_cards WHERE origem_relatorio = 'prompt' AND titulo LIKE ? ESCAPE '\\'",
                           {escaparLike(prefixo) + "%"}, [&](const db::Stmt& l) {
                             int64_t id = l.Int64(0);
                             if (listados.insert(id).second) r.Cards.push_back(id);
                           });
    if (!s) return Falha(s.error());
  }
  for (int64_t id : alvos.RelatorioIDs) {
    bool existe = false;
    auto s = tx->Consultar(ctx, "SELECT 1 FROM quadro_relatorios WHERE id = ?", {id},
                           [&](const db::Stmt&) { existe = true; });
    if (!s) return Falha(s.error());
    if (existe) r.Relatorios.push_back(id);
  }
  if (!aplicar) return r;  // the transaction rolls back: nothing changed
  for (int64_t id : r.Cards) {
    if (auto e = tx->Exec(ctx, "DELETE FROM quadro_cards WHERE id = ?", {id}); !e) return Falha(e.error());
  }
  for (int64_t id : r.Relatorios) {
    if (auto e = tx->Exec(ctx, "DELETE FROM quadro_relatorios WHERE id = ?", {id}); !e) return Falha(e.error());
  }
  if (auto s = tx->Confirmar(); !s) return Falha(s.error());
  r.Aplicado = true;
  return r;
}

}  // namespace zelva::quadro
