/*
 * Gives exact answers to structural questions. Classificar folds the question and picks the first
 * action pattern that matches. SimboloDaPergunta ranks its identifier candidates against the Go
 * analysis. ResponderExata then asks the analysis for the answer text, or builds a table report
 * through Tabelas. Table reports cite "path:line — «excerpt»" through linhaComLeitor, whose
 * LeitorArquivos caches each file's lines for one answer, and primeiraCitacao turns the first
 * citation of any answer that still checks out into its proof.
 */
#include "rag/exata.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "gosimbolos/gosimbolos.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"
#include "rag/consultas.h"
#include "rag/paginacao_interno.h"

namespace zelva::rag {
namespace {

// Pages listed under one table word; the rest are summed up as one "… +N" line, so 45 pages give
// 40 lines and "… +5".
constexpr std::size_t kMaxPaginasPorTabela = 40;
// Rune limit of a quoted line: a longer one keeps its first 139 characters followed by "…".
constexpr int64_t kMaxRunasLinha = 140;

re2::StringPiece sp(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view sv(re2::StringPiece s) { return std::string_view(s.data(), s.size()); }

struct ClassePergunta {
  std::string_view acao;
  std::unique_ptr<RE2> re;
};

// Tried in this order: the first that matches names the action.
const std::vector<ClassePergunta>& classesPergunta() {
  static const auto* t = [] {
    auto* v = new std::vector<ClassePergunta>;
    auto add = [&](std::string_view acao, const char* re) { v->push_back({acao, std::make_unique<RE2>(re)}); };
    // Written without accents and with single blanks because Classificar lowers, folds and
    // collapses the question first; impacto is tried first, so it wins over a later "quem chama".
    add("impacto",
        R"(o que (quebra|muda|e afetado|sera afetado|afeta|para de funcionar)|\bimpacto\b|se (eu )?(mudar|alterar|remover|apagar|renomear|trocar)\b|quem depende|do que .* depende|o que depende)");
    add("quem_chama",
        R"(quem (a |o )?(chama|invoca|executa)|quais? (funcoes|metodos|trechos|lugares)? ?(que )?(a |o )?(chamam|invocam)|\bchamadores?\b|de onde .*(e |sao )?chamad|onde .*(e|sao) chamad)");
    add("tabela",
        R"((que|qual|quais) tabelas?\b|(usam?|utilizam?|leem|le|gravam|grava|escrevem|criam|cria|consultam) (a |as |essa |esta )?tabelas?\b|tabelas? .*(usa|le|grava|escreve|cria|consulta)|onde .*tabela .*(criada|usada))");
    add("usos",
        R"(onde .*(e|sao|eh) (usad|utilizad|referenciad)|onde (se )?(usa|utiliza|referencia)\b|quem (a |o )?(usa|utiliza|referencia)|quais .*(usam|utilizam|referenciam)|todos os usos|\busos? de\b)");
    add("onde",
        R"(onde .*(esta|fica|foi|e|sao) (definid|declarad)|onde (se )?(define|declara)\b|em que (arquivo|linha|pacote) .*(defin|declar|esta)|qual (arquivo|linha) (define|declara)|definicao de\b)");
    return v;
  }();
  return *t;
}

// Group 1 is set only for a backtick-quoted span of 2 to 80 bytes; otherwise the match is an
// identifier with optional "."-joined parts.
const RE2& reCandidato() {
  static const RE2 re("`([^`\\n]{2,80})`|[A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_(][A-Za-z0-9_()*]*)*");
  return re;
}
// Path with an extension, line number and excerpt in guillemets; a bare "path:line" has no excerpt
// and never matches.
const RE2& reCitacao() {
  static const RE2 re("([A-Za-z0-9_./-]+\\.[A-Za-z0-9]+):(\\d+) — «([^»]*)»");
  return re;
}
const RE2& rePalavra() {
  static const RE2 re("[A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_][A-Za-z0-9_]*)?");
  return re;
}
// An all-capital word of two or more bytes, such as "ID".
const RE2& reSigla() {
  static const RE2 re("^[A-Z][A-Z0-9_]+$");
  return re;
}
// camelCase or an underscore anywhere, as in "salvarItem" or "carregar_dados".
const RE2& reMisto() {
  static const RE2 re("[a-z][A-Z]|_");
  return re;
}

// Stop words: never taken as a plain-word symbol nor as a table word; entries are plain lower-case
// because lookups fold case and accents first.
const std::unordered_set<std::string_view>& palavrasVazias() {
  static const auto* s = new std::unordered_set<std::string_view>{
      "onde",     "esta",      "fica",      "definido", "definida", "declarado", "declarada", "funcao",
      "metodo",   "tipo",      "campo",     "struct",   "arquivo",  "pacote",    "linha",     "quem",
      "chama",    "chamam",    "chamada",   "chamado",  "usado",    "usada",     "usam",      "usos",
      "uso",      "usa",       "tabela",    "tabelas",  "que",      "qual",      "quais",     "quebra",
      "quebrar",  "muda",      "mudar",     "mudo",     "assinatura", "impacto", "afeta",     "afetado",
      "como",     "porque",    "para",      "por",      "com",      "sem",       "uma",       "uns",
      "das",      "dos",       "nas",       "nos",      "pelo",     "pela",      "este",      "isso",
      "aquele",   "se",        "eu",        "ele",      "ela",      "variavel",  "constante", "interface",
      "valor",    "lugar",     "lugares",   "codigo",   "projeto",  "sistema",   "retorna",   "recebe",
      "cria",     "apaga",     "grava",     "le",       "escreve",  "define",    "declara",   "referenciado",
      "referencia", "remover", "apagar",    "renomear", "alterar",  "trocar",    "depende",   "dependem",
      "quando",   "todos",     "todas",     "esse",     "essa",     "aqui",      "alguem",    "nenhum"};
  return *s;
}

// Calls f with the groups of every match of re in s, left to right.
template <class F>
void cadaMatch(const RE2& re, std::string_view s, F&& f) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> g(static_cast<std::size_t>(n));
  std::size_t pos = 0;
  while (pos <= s.size() && re.Match(sp(s), pos, s.size(), RE2::UNANCHORED, g.data(), n)) {
    f(g);
    std::size_t fim = static_cast<std::size_t>(g[0].data() - s.data()) + g[0].size();
    // An empty match would be found again at the same place forever, so the scan steps one byte
    // past it.
    pos = g[0].empty() ? fim + 1 : fim;
  }
}

// The twelve accented lower-case letters of Portuguese to their plain letters.
std::string semAcentos(std::string_view s) {
  // Only a 0xC3 followed by one of the listed bytes is replaced; every other byte is copied as is.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC3 && i + 1 < s.size()) {
      char plano = 0;
      switch (static_cast<unsigned char>(s[i + 1])) {
        case 0xA1: case 0xA0: case 0xA2: case 0xA3: plano = 'a'; break;  // á à â ã
        case 0xA9: case 0xAA: plano = 'e'; break;                        // é ê
        case 0xAD: plano = 'i'; break;                                   // í
        case 0xB3: case 0xB4: case 0xB5: plano = 'o'; break;             // ó ô õ
        case 0xBA: plano = 'u'; break;                                   // ú
        case 0xA7: plano = 'c'; break;                                   // ç
        default: break;
      }
      if (plano) {
        out += plano;
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// "Está" becomes "Esta", then "esta", a stop word.
bool vazia(std::string_view w) { return palavrasVazias().contains(texto::Minusculas(semAcentos(w))); }

bool temMinusculaASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool maiusculaASCII(char c) { return c >= 'A' && c <= 'Z'; }

// The lines of the files one answer looks at, each read once.
class LeitorArquivos {
 public:
  explicit LeitorArquivos(Livro& livro) : livro_(livro) {}
  // Null when the file cannot be read (or is refused).
  const std::vector<std::string_view>* linhas(const std::string& caminho) {
    // A failed read leaves a null entry behind, so an unreadable file is asked for once per
    // reader, not on every page.
    auto [it, novo] = cache_.try_emplace(caminho);
    if (novo) {
      auto c = livro_.lerArquivo(caminho);
      if (c) {
        it->second = std::make_unique<Arquivo>();
        it->second->conteudo = std::move(*c);
        it->second->linhas = linhasDe(it->second->conteudo);
      }
    }
    return it->second ? &it->second->linhas : nullptr;
  }

 private:
  struct Arquivo {
    std::string conteudo;
    std::vector<std::string_view> linhas;
  };
  Livro& livro_;
  std::unordered_map<std::string, std::unique_ptr<Arquivo>> cache_;
};

// Searches only the page's own line range, in any case; without a hit or a readable file it falls
// back to the page's first line, e.g. "loja/item.go:18".
std::string linhaComLeitor(LeitorArquivos& leitor, std::string_view termo, const Pagina& p) {
  const auto* linhas = leitor.linhas(p.Caminho);
  if (linhas) {
    const std::string alvo = texto::Minusculas(termo);
    const int64_t n = static_cast<int64_t>(linhas->size());
    for (int64_t i = std::max<int64_t>(p.Linha, 1); i <= p.Fim && i <= n; ++i) {
      std::string_view l = (*linhas)[static_cast<std::size_t>(i - 1)];
      if (texto::Minusculas(l).find(alvo) == std::string::npos) continue;
      std::string mostrada = texto::LimitarRunas(texto::AparaEspacos(l), kMaxRunasLinha);
      return fmt::format("{}:{} — «{}»", p.Caminho, i, mostrada);
    }
  }
  return fmt::format("{}:{}", p.Caminho, p.Linha);
}

// Bare candidates that reach Resolver unconditionally; the ninth and later are first checked
// against the set of definition names.
constexpr int kChamadasSemFiltro = 8;

// The name Resolver looks up for a bare candidate (an identifier with "."-joined
// parts that may hold "(", ")" and "*"): its last part once those are removed.
std::string nomeResolvido(std::string_view t) {
  std::string s;
  for (char c : t)
    if (c != '(' && c != ')' && c != '*') s += c;
  auto ponto = s.rfind('.');
  return ponto == std::string::npos ? s : s.substr(ponto + 1);
}

std::string ultimaParte(const std::string& simbolo) {
  auto ponto = simbolo.rfind('.');
  return ponto == std::string::npos ? simbolo : simbolo.substr(ponto + 1);
}

}  // namespace

std::string Prova::Fonte() const { return fmt::format("{}:{}", Arquivo, Linha); }

// Lowers, then folds accents, then collapses white space, so "quem\n\t  chama" matches like "quem
// chama"; an unmatched question is entendimento.
Classificacao Classificar(std::string_view pergunta) {
  const std::string q = texto::ColapsarEspacos(semAcentos(texto::Minusculas(pergunta)));
  for (const auto& c : classesPergunta())
    if (RE2::PartialMatch(sp(q), *c.re)) return {"estrutura", std::string(c.acao)};
  return {"entendimento", ""};
}

std::string SimboloDaPergunta(const gosimbolos::Analise& a, std::string_view pergunta) {
  std::string q(pergunta);
  // These separators become ".", so "Item::Salvar" is looked up as "Item.Salvar" and
  // "loja\Item.Salvar" as "loja.Item.Salvar".
  q = texto::SubstituirTodos(q, "::", ".");
  q = texto::SubstituirTodos(q, "->", ".");
  q = texto::SubstituirTodos(q, "\\", ".");

  // Tier 3 for backtick spans, 2 for identifier-shaped words, 1 for plain words; N is how many
  // definitions the candidate resolves to.
  struct candidato {
    std::string Texto;
    int Tier = 1;
    std::size_t N = 0;
  };
  std::vector<candidato> cands;
  std::unordered_set<std::string> vistos;
  std::unordered_set<std::string_view> nomesDefs;
  int chamadas = 0;
  cadaMatch(reCandidato(), q, [&](const std::vector<re2::StringPiece>& g) {
    const bool crase = g[1].data() != nullptr;
    int tier = crase ? 3 : 1;
    std::string t(texto::AparaEspacos(sv(crase ? g[1] : g[0])));
    // Repeats are dropped before any other test, so a word rejected once is never tried again;
    // "`x`" is too short to count.
    if (t.size() < 2 || !vistos.insert(t).second) return;
    if (tier == 1) {
      // Raised by a dot, an acronym, camelCase, an underscore, or a capital not at byte 0: in
      // "Item usa Processar" only Processar is raised.
      const bool noInicio = g[0].data() == q.data();
      if (t.find('.') != std::string::npos || RE2::PartialMatch(t, reSigla()) || RE2::PartialMatch(t, reMisto()) ||
          (maiusculaASCII(t[0]) && temMinusculaASCII(t) && !noInicio))
        tier = 2;
    }
    // Plain words need four bytes and must not be stop words: "run" is defined, yet "quem chama
    // run" gives no symbol.
    if (tier == 1 && (t.size() < 4 || vazia(t))) return;
    // A long question has many candidates and each Resolver call scans every
    // definition: past a few calls, skip bare words whose name no definition has.
    if (!crase && ++chamadas > kChamadasSemFiltro) {
      // nomesDefs holds views into the analysis's names and is filled only when a question gets
      // past the limit.
      if (nomesDefs.empty())
        for (const auto& d : a.Defs) nomesDefs.insert(d->Nome);
      if (!nomesDefs.contains(nomeResolvido(t))) return;
    }
    auto defs = a.Resolver(t);
    if (defs.empty()) return;
    cands.push_back({std::move(t), tier, defs.size()});
  });
  if (cands.empty()) return "";
  // Higher tier, then fewer definitions, then longer text, else question order: "Salvar e
  // Processar" picks Processar, "Fecha ou Abrir" picks Fecha.
  std::stable_sort(cands.begin(), cands.end(), [](const candidato& x, const candidato& y) {
    if (x.Tier != y.Tier) return x.Tier > y.Tier;
    if (x.N != y.N) return x.N < y.N;
    return x.Texto.size() > y.Texto.size();
  });
  return cands.front().Texto;
}

// The first citation whose number parses as a positive int64, whose file reads confined and whose
// line exists; later matches are ignored through feito.
Prova primeiraCitacao(std::string_view raiz, std::string_view texto) {
  Prova achada;
  bool feito = false;
  cadaMatch(reCitacao(), texto, [&](const std::vector<re2::StringPiece>& g) {
    if (feito) return;
    int64_t n = 0;
    auto num = sv(g[2]);
    if (std::from_chars(num.data(), num.data() + num.size(), n).ec != std::errc() || n <= 0) return;
    // Confined read: a cited path that is absolute, climbs out of the root or leaves
    // it through a link is never opened.
    auto c = caminho::LerConfinado(raiz, sv(g[1]));
    if (!c) return;
    auto linhas = linhasDe(*c);
    if (n > static_cast<int64_t>(linhas.size())) return;
    achada = Prova{std::string(sv(g[1])), n, std::string(sv(g[3])),
                   std::string(texto::AparaEspacos(linhas[static_cast<std::size_t>(n - 1)])), ""};
    feito = true;
  });
  return achada;
}

bool pareceIdentificador(std::string_view w) {
  if (w.find('_') != std::string_view::npos || w.find('.') != std::string_view::npos) return true;
  for (std::size_t i = 1; i < w.size(); ++i)
    if (maiusculaASCII(w[i])) return true;
  return !w.empty() && maiusculaASCII(w[0]) && w.size() >= 4;
}

std::string linhaCom(Livro& livro, std::string_view termo, const Pagina& p) {
  LeitorArquivos leitor(livro);
  return linhaComLeitor(leitor, termo, p);
}

Resultado<RespostaTabelas> Tabelas(const Contexto& ctx, Livro& livro, gosimbolos::Indice& indice,
                                   std::string_view pergunta) {
  // Synchronises first so references reflect the files as they are now, including ones added since
  // the last run.
  if (auto s = livro.Sincronizar(ctx); !s) return Falha(s.error());
  RespostaTabelas r;
  LeitorArquivos leitor(livro);

  // Page names: the analysis's symbol, last part only, then identifier-shaped words without
  // duplicates; with no analysis only the words remain.
  std::vector<std::string> nomes;
  if (auto a = indice.Obter(); a && *a) {
    auto simbolo = SimboloDaPergunta(**a, pergunta);
    if (!simbolo.empty()) nomes.push_back(ultimaParte(simbolo));
  }
  cadaMatch(rePalavra(), pergunta, [&](const std::vector<re2::StringPiece>& g) {
    std::string w(sv(g[0]));
    if (pareceIdentificador(w) && std::find(nomes.begin(), nomes.end(), w) == nomes.end()) nomes.push_back(std::move(w));
  });

  for (const auto& nome : nomes) {
    auto ps = lista(ctx, livro, "WHERE ativa = 1 AND tipo NOT IN ('secao','bloco') AND nome = ?", {db::Arg(nome)});
    if (!ps) return Falha(ps.error());
    // Test files are dropped only when the name has several pages, so a lone test page still
    // answers; two pages both in tests leave nothing.
    if (ps->size() > 1)
      std::erase_if(*ps, [](const Pagina& p) { return p.Caminho.find("_test.") != std::string::npos; });
    for (const auto& p : *ps) {
      // Each row is "kind table"; ORDER BY 1 puts "cria" rows before "tabela" rows.
      auto refs = colunaStr(ctx, livro,
                            "SELECT DISTINCT tipo || ' ' || valor FROM livro_refs WHERE pagina = ? AND tipo IN "
                            "('tabela','cria') ORDER BY 1",
                            {db::Arg(p.ID)});
      if (!refs) return Falha(refs.error());
      r.Texto += fmt::format("{} {} ({}:{}-{})\n", p.Tipo, p.Nome, p.Caminho, p.Linha, p.Fim);
      if (refs->empty()) r.Texto += "  nenhuma tabela SQL escrita nesta função\n";
      for (const auto& ref : *refs) {
        auto branco = ref.find(' ');
        std::string tipo = ref.substr(0, branco);
        std::string tabela = branco == std::string::npos ? std::string() : ref.substr(branco + 1);
        r.Texto += fmt::format("  {} a tabela {} · {}\n", tipo == "cria" ? "cria" : "usa", tabela,
                               linhaComLeitor(leitor, tabela, p));
      }
      // A named function counts as found even with no references, so the "nenhuma tabela" line is
      // still an answer.
      r.Achou = true;
    }
  }

  // Second pass: every lower-case word of at least four bytes that is not a stop word is looked up
  // as a table name in the references.
  const std::string minuscula = texto::Minusculas(pergunta);
  std::vector<std::string> palavras;
  cadaMatch(rePalavra(), minuscula, [&](const std::vector<re2::StringPiece>& g) { palavras.emplace_back(sv(g[0])); });
  // A word given again writes its section again, from the pages already read.
  std::unordered_map<std::string, std::vector<Pagina>> lidas;
  for (const auto& w : palavras) {
    if (w.size() < 4 || palavrasVazias().contains(semAcentos(w))) continue;
    // lidas caches the query per word, so a word repeated thousands of times costs one query yet
    // still prints its section each time.
    auto [it, novo] = lidas.try_emplace(w);
    if (novo) {
      auto achadas = lista(ctx, livro,
                           "WHERE ativa = 1 AND id IN (SELECT pagina FROM livro_refs WHERE tipo IN ('tabela','cria') "
                           "AND valor = ?) ORDER BY caminho, linha",
                           {db::Arg(w)});
      if (!achadas) return Falha(achadas.error());
      it->second = std::move(*achadas);
    }
    const auto* ps = &it->second;
    if (ps->empty()) continue;
    r.Texto += fmt::format("tabela {} é usada ou criada por {} página(s):\n", w, ps->size());
    for (std::size_t i = 0; i < ps->size() && i < kMaxPaginasPorTabela; ++i) {
      const auto& p = (*ps)[i];
      r.Texto += fmt::format("  {} {} · {}\n", p.Tipo, p.Nome, linhaComLeitor(leitor, w, p));
    }
    if (ps->size() > kMaxPaginasPorTabela) r.Texto += fmt::format("  … +{}\n", ps->size() - kMaxPaginasPorTabela);
    r.Achou = true;
  }
  return r;
}

Resultado<Resposta> ResponderExata(const Contexto& ctx, Livro& livro, gosimbolos::Indice* indice,
                                   std::string_view pergunta) {
  auto classe = Classificar(pergunta);
  // No exact answer is an empty Resposta, not an error; only store or query failures become
  // errors.
  if (classe.Classe != "estrutura" || indice == nullptr) return Resposta{};
  if (classe.Acao == "tabela") {
    auto t = Tabelas(ctx, livro, *indice, pergunta);
    if (!t) return Falha(t.error());
    if (!t->Achou) return Resposta{};
    Resposta r;
    r.Exata.Acao = "tabela";
    r.Exata.Texto = std::move(t->Texto);
    r.Exata.Prova = primeiraCitacao(livro.Raiz(), r.Exata.Texto);
    r.Respondida = true;
    return r;
  }
  auto a = indice->Obter();
  if (!a || !*a) return Resposta{};
  auto simbolo = SimboloDaPergunta(**a, pergunta);
  if (simbolo.empty()) return Resposta{};
  Resposta r;
  r.Exata.Acao = classe.Acao;
  r.Exata.Simbolo = simbolo;
  // impacto is the only action left here and takes the last branch.
  if (classe.Acao == "onde")
    r.Exata.Texto = (*a)->Onde(simbolo);
  else if (classe.Acao == "usos")
    r.Exata.Texto = (*a)->Usos(simbolo);
  else if (classe.Acao == "quem_chama")
    r.Exata.Texto = (*a)->QuemChama(simbolo);
  else
    r.Exata.Texto = (*a)->Impacto(simbolo);
  // The proof is the first citation in the analysis's text that still checks out against the
  // files.
  r.Exata.Prova = primeiraCitacao(livro.Raiz(), r.Exata.Texto);
  r.Respondida = true;
  return r;
}

}  // namespace zelva::rag
