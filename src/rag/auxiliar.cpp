#include "rag/auxiliar.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <array>
#include <utility>

#include "esqueleto/esqueleto.h"
#include "rag/utf8.h"

namespace zelva::rag {
namespace {

template <class F>
bool algumElemento(std::string_view rel, F&& f) {
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    if (f(rel.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

const RE2& reNomeSecreto() {
  static const RE2 re(R"((?i)(^\.env|\.env\.|secret|senha|passw|token|credential|credencial|id_rsa|privada|private|\.bak))");
  return re;
}

// Private-key blocks of any key type, and three credential shapes: an AI vendor's
// secret key ("sk-"), a code host's personal access token ("ghp_") and a cloud
// access-key id ("AKIA"). Bytes are matched as Latin-1 so that binary or broken
// UTF-8 content is scanned all the same.
const RE2& reConteudoSecreto() {
  static const RE2 re(
      R"(-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----|\b(?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{30,}|AKIA[A-Z0-9]{16}\b))",
      [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        return o;
      }());
  return re;
}

const RE2& reTitulo() {
  static const RE2 re(R"(^(#{1,6})\s+(.+?)\s*#*\s*$)");
  return re;
}

std::string_view semFinalBranco(std::string_view l) {
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
  return l;
}

bool comeca(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void achatar(const std::vector<esqueleto::Simbolo>& ss, const std::string& pai, std::vector<pedaco>& out) {
  for (const auto& s : ss) {
    out.push_back({s.Nome, s.Tipo, pai, s.Assinatura, s.Doc, s.Linha, s.Fim});
    if (!s.Filhos.empty()) achatar(s.Filhos, s.Nome, out);
  }
}

std::string juntar(const std::vector<sec>& pilha) {
  std::string out;
  for (std::size_t i = 0; i < pilha.size(); ++i) {
    if (i) out += " > ";
    out += pilha[i].nome;
  }
  return out;
}

std::vector<std::string_view> faixa(const std::vector<std::string_view>& ls, long de, long ate) {
  if (de < 1) de = 1;
  if (ate > static_cast<long>(ls.size())) ate = static_cast<long>(ls.size());
  if (ate < de) return {};
  return {ls.begin() + (de - 1), ls.begin() + ate};
}

}  // namespace

bool naoIndexar(std::string_view rel) {
  return algumElemento(rel, [](std::string_view e) { return e == "testdata"; });
}

bool segredo(std::string_view rel) {
  if (algumElemento(rel, [](std::string_view e) { return RE2::PartialMatch(e, reNomeSecreto()); })) return true;
  static constexpr std::array<std::string_view, 10> exts = {".pem", ".key", ".crt", ".cer", ".p12",
                                                            ".pfx", ".asc", ".gpg", ".jks", ".kdbx"};
  auto ext = minusculas(extensao(rel));
  for (auto e : exts)
    if (ext == e) return true;
  return false;
}

bool oculto(std::string_view rel) {
  return algumElemento(rel, [](std::string_view e) { return !e.empty() && e.front() == '.'; });
}

bool ehTexto(std::string_view rel) {
  static constexpr std::array<std::string_view, 12> exts = {".md",   ".sh",   ".sql",  ".yml",
                                                            ".yaml", ".toml", ".service", ".txt",
                                                            ".html", ".css",  ".json", ".mk"};
  auto ext = minusculas(extensao(rel));
  for (auto e : exts)
    if (ext == e) return true;
  auto k = rel.rfind('/');
  auto base = k == std::string_view::npos ? rel : rel.substr(k + 1);
  return base == "Makefile" || base == "Dockerfile";
}

bool conteudoSecreto(std::string_view conteudo) { return RE2::PartialMatch(conteudo, reConteudoSecreto()); }

std::vector<std::string_view> linhasDe(std::string_view c) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = c.find('\n', i);
    if (j == std::string_view::npos) {
      out.push_back(c.substr(i));
      break;
    }
    out.push_back(c.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::vector<pedaco> pedacosDe(const std::vector<esqueleto::Simbolo>& simbolos) {
  std::vector<pedaco> out;
  achatar(simbolos, "", out);
  return out;
}

std::string normalizar(const std::vector<std::string_view>& linhas) {
  std::string out;
  std::size_t total = 0;
  for (auto l : linhas) total += l.size() + 1;
  out.reserve(total);
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (i) out += '\n';
    out += semFinalBranco(linhas[i]);
  }
  return out;
}

std::string normalizarFaixa(const std::vector<std::string_view>& linhas, long de, long ate) {
  return normalizar(faixa(linhas, de, ate));
}

std::string hashTexto(std::string_view texto) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(texto.data(), texto.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 15];
  }
  return out;
}

std::string cortarRunas(std::string_view texto, std::size_t n) {
  // collapse white space runs into one blank
  std::string junto;
  junto.reserve(texto.size());
  bool emBranco = false;
  for (std::size_t i = 0; i < texto.size();) {
    std::size_t j = i;
    char32_t r = proximaRuna(texto, j);
    if (ehEspaco(r)) {
      emBranco = true;
    } else {
      if (emBranco && !junto.empty()) junto += ' ';
      emBranco = false;
      junto.append(texto.substr(i, j - i));
    }
    i = j;
  }
  if (contarRunas(junto) <= n) return junto;
  std::string out;
  std::size_t i = 0;
  for (std::size_t k = 0; k + 1 < n && i < junto.size(); ++k) anexarRuna(out, proximaRuna(junto, i));
  out += "…";
  return out;
}

std::string primeiraLinhaDoc(std::string_view doc) {
  auto t = aparar(doc);
  auto k = t.find('\n');
  if (k != std::string_view::npos) t = t.substr(0, k);
  return std::string(aparar(t));
}

std::string primeiraNaoVazia(const std::vector<std::string_view>& linhas) {
  for (auto l : linhas) {
    auto t = aparar(l);
    auto k = t.find_first_not_of("#/-*;>");
    t = k == std::string_view::npos ? std::string_view() : t.substr(k);
    t = aparar(t);
    if (!t.empty() && !comeca(t, "```")) return std::string(t);
  }
  return {};
}

std::vector<novaPagina> paginasDeCodigo(const std::vector<std::string_view>& linhas,
                                        const esqueleto::Arquivo& arq) {
  std::vector<novaPagina> out;
  for (auto& p : pedacosDe(arq.Simbolos)) {
    std::string titulo = cortarRunas(p.assinatura, 110);
    if (titulo.empty()) titulo = p.nome;
    if (auto d = primeiraLinhaDoc(p.doc); !d.empty()) titulo += " — " + cortarRunas(d, 90);
    std::string corpo = normalizarFaixa(linhas, p.linha, p.fim);
    out.push_back({p.tipo, p.pai, p.nome, std::move(titulo), p.linha, p.fim, std::move(corpo)});
  }
  return out;
}

std::vector<novaPagina> paginasDeMarkdown(const std::vector<std::string_view>& linhas) {
  std::vector<sec> secoes;
  std::vector<sec> pilha;
  bool cerca = false;
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    auto l = linhas[i];
    if (comeca(aparar(l), "```")) {
      cerca = !cerca;
      continue;
    }
    if (cerca) continue;
    if (l.empty() || l.front() != '#') continue;  // cheap test before the pattern
    re2::StringPiece hashes, texto;
    if (!RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), reTitulo(), &hashes, &texto)) continue;
    int nivel = static_cast<int>(hashes.size());
    while (!pilha.empty() && pilha.back().nivel >= nivel) pilha.pop_back();
    sec s{nivel, std::string(texto.data(), texto.size()), static_cast<int>(i + 1), juntar(pilha)};
    pilha.push_back(s);
    secoes.push_back(std::move(s));
  }

  std::vector<novaPagina> out;
  const long n = static_cast<long>(linhas.size());
  long fimIntro = secoes.empty() ? n : secoes.front().linha - 1;
  if (fimIntro >= 1) {
    auto intro = faixa(linhas, 1, fimIntro);
    std::string corpo = normalizar(intro);
    if (!aparar(corpo).empty()) {
      std::string titulo = "(início) — " + cortarRunas(primeiraNaoVazia(intro), 90);
      out.push_back({"secao", "", "(início)", std::move(titulo), 1, static_cast<int>(fimIntro), std::move(corpo)});
    }
  }
  for (std::size_t k = 0; k < secoes.size(); ++k) {
    const auto& s = secoes[k];
    long fim = k + 1 < secoes.size() ? secoes[k + 1].linha - 1 : n;
    std::string titulo = s.nome;
    if (auto p = primeiraNaoVazia(faixa(linhas, s.linha + 1, fim)); !p.empty()) titulo += " — " + cortarRunas(p, 90);
    out.push_back({"secao", s.pai, s.nome, std::move(titulo), s.linha, static_cast<int>(fim),
                   normalizarFaixa(linhas, s.linha, fim)});
  }
  return out;
}

std::vector<novaPagina> paginasDeBlocos(std::string_view caminho, const std::vector<std::string_view>& linhas) {
  auto k = caminho.rfind('/');
  std::string_view base = k == std::string_view::npos ? caminho : caminho.substr(k + 1);
  std::vector<novaPagina> out;
  const long n = static_cast<long>(linhas.size());
  for (long w = 1; (w - 1) * kLinhasBloco + 1 <= n; ++w) {
    long de = (w - 1) * kLinhasBloco + 1;
    long ate = std::min(w * kLinhasBloco, n);
    auto janela = faixa(linhas, de, ate);
    std::string corpo = normalizar(janela);
    if (aparar(corpo).empty()) continue;
    std::string nome = fmt::format("{}#{}", base, w);
    std::string titulo = nome + " — " + cortarRunas(primeiraNaoVazia(janela), 90);
    out.push_back({"bloco", "", std::move(nome), std::move(titulo), static_cast<int>(de), static_cast<int>(ate),
                   std::move(corpo)});
  }
  return out;
}

std::string cortar(std::string_view texto, std::size_t m) {
  if (texto.size() <= m) return std::string(texto);
  std::size_t corte = m;
  auto nl = texto.substr(0, m).rfind('\n');
  if (nl != std::string_view::npos && nl > m / 2) corte = nl;
  // never split a character: step back over continuation bytes
  for (int passos = 0; corte > 0 && passos < 3 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80; ++passos)
    --corte;
  std::size_t resto = 0;
  for (std::size_t i = corte; i < texto.size(); ++i)
    if (texto[i] == '\n') ++resto;
  return fmt::format("{}\n… (+{} linhas; abra o original só nas linhas que for editar)", texto.substr(0, corte), resto);
}

std::string idPagina(std::string_view caminho, std::string_view tipo, std::string_view pai, std::string_view nome,
                     int contador, std::string_view hash) {
  auto h = hashTexto(fmt::format("{}|{}|{}|{}|{}|{}", caminho, tipo, pai, nome, contador, hash));
  return "pg-" + h.substr(0, 10);
}

std::string pastaDe(std::string_view caminho) {
  auto d = pastaCaminho(caminho);
  return d == "." ? std::string("./") : d + "/";
}

}  // namespace zelva::rag
