#include "cerebro/digest.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

constexpr std::string_view kPalavrasCriticas =
    R"re(\b(error|erro|fatal|panic|fail|failed|failure|traceback|exception)\b|--- FAIL)re";
constexpr std::string_view kStatusHTTP =
    R"re(HTTP/\d(?:\.\d)?"?\s+[45]\d{2}\b|\b(?:status|code|http)[=: ]+[45]\d{2}\b)re";

// Both critical patterns in one automaton: a long text is searched once, not line by
// line.
const RE2& reCritica() {
  static const RE2 re("(?i)(?:" + std::string(kPalavrasCriticas) + ")|(?:" + std::string(kStatusHTTP) + ")");
  return re;
}

struct Mascara {
  RE2 re;
  std::string_view troca;
};

const std::array<Mascara, 5>& mascaras() {
  static const std::array<Mascara, 5> m{{
      {RE2(R"re(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)re"), "<UUID>"},
      {RE2(R"re(\b\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?\b|\b\d{2}:\d{2}:\d{2}(\.\d+)?\b)re"),
       "<TIME>"},
      {RE2(R"re(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d+)?\b)re"), "<IP>"},
      {RE2(R"re(\b[0-9a-fA-F]{8,}\b)re"), "<HEX>"},
      {RE2(R"re(\b\d+\b)re"), "<NUM>"},
  }};
  return m;
}

constexpr std::string_view kMarcadoresErro[] = {
    "error",     "erro:",         "err:",     "failed",      "failure",   "panic:",
    "fatal",     "exception",     "traceback", "runtime error", "--- fail:", "[fail",
    "cannot find", "not found",   "undefined:", "syntax error", "nil pointer", "segmentation fault",
};

bool temDigito(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ehHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A run of 8 hex digits somewhere: without one neither a UUID nor a long hex can match.
bool temHex8(std::string_view s) {
  int n = 0;
  for (char c : s) {
    n = ehHex(c) ? n + 1 : 0;
    if (n >= 8) return true;
  }
  return false;
}

std::string_view semLFsFinais(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

int64_t contarLF(const char* a, const char* b) { return std::count(a, b, '\n'); }

struct Grupo {
  int64_t primeira = 0, ultima = 0, n = 0;
  size_t offPrimeira = 0;  // byte offset of its first line
};

}  // namespace

bool EhLinhaCritica(std::string_view linha) { return RE2::PartialMatch(linha, reCritica()); }

namespace detalhe {

void Minusculas(std::string_view s, std::string& out) {
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    out = texto::Minusculas(s);
    return;
  }
  out.assign(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

bool TemMarcadorErro(std::string_view baixa) {
  // The markers as one byte-wise alternation: one pass over the line instead of 18.
  static const RE2 re = [] {
    std::string p;
    for (auto m : kMarcadoresErro) {
      if (!p.empty()) p += '|';
      p += RE2::QuoteMeta(m);
    }
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return RE2(p, o);
  }();
  return RE2::PartialMatch(baixa, re);
}

}  // namespace detalhe

bool EhLinhaErro(std::string_view linha) {
  thread_local std::string baixa;
  detalhe::Minusculas(linha, baixa);
  return detalhe::TemMarcadorErro(baixa);
}

std::string MascararLinha(std::string_view linha) {
  std::string s(linha);
  const auto& ms = mascaras();
  const bool digitos = temDigito(s);
  if (temHex8(s)) RE2::GlobalReplace(&s, ms[0].re, ms[0].troca);
  if (digitos) {
    RE2::GlobalReplace(&s, ms[1].re, ms[1].troca);
    RE2::GlobalReplace(&s, ms[2].re, ms[2].troca);
  }
  if (temHex8(s)) RE2::GlobalReplace(&s, ms[3].re, ms[3].troca);
  if (digitos) RE2::GlobalReplace(&s, ms[4].re, ms[4].troca);
  return std::string(texto::AparaEspacos(s));
}

std::string cortarLinha(std::string_view linha) {
  while (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
  return texto::LimitarRunas(linha, 220);
}

std::pair<InfoDigest, bool> DigestCriticasInfo(std::string_view entrada) {
  const std::string_view t = semLFsFinais(entrada);
  const char* base = t.data();
  const RE2& re = reCritica();

  // One search over the whole text; each hit is taken back to its line. A hit that runs
  // past its line (a blank run can cross a line feed) is checked on the line alone.
  struct Critica {
    int64_t idx;
    size_t ini, fim;  // the line's bytes
  };
  std::vector<Critica> criticas;
  int64_t linha = 0;  // index of the line that starts at pos
  size_t pos = 0;
  int64_t total = 0;
  for (;;) {
    re2::StringPiece m;
    if (pos > t.size() || !re.Match(t, pos, t.size(), RE2::UNANCHORED, &m, 1)) {
      total = linha + 1 + contarLF(base + std::min(pos, t.size()), base + t.size());
      break;
    }
    const size_t ms = static_cast<size_t>(m.data() - base);
    const size_t antes = ms == 0 ? std::string_view::npos : t.rfind('\n', ms - 1);
    const size_t ini = (antes == std::string_view::npos || antes < pos) ? pos : antes + 1;
    linha += contarLF(base + pos, base + ini);
    size_t fim = t.find('\n', ms);
    if (fim == std::string_view::npos) fim = t.size();
    const std::string_view l(base + ini, fim - ini);
    if (ms + m.size() <= fim || EhLinhaCritica(l)) criticas.push_back({linha, ini, fim});
    if (fim >= t.size()) {
      total = linha + 1;
      break;
    }
    pos = fim + 1;
    ++linha;
  }
  if (criticas.empty()) return {InfoDigest{}, false};

  std::vector<Grupo> grupos;
  std::unordered_map<std::string, size_t> porPadrao;
  porPadrao.reserve(std::min<size_t>(criticas.size(), 1 << 16));
  for (const auto& c : criticas) {
    auto [it, novo] = porPadrao.try_emplace(MascararLinha(std::string_view(base + c.ini, c.fim - c.ini)), grupos.size());
    if (novo) {
      grupos.push_back({c.idx, c.idx, 1, c.ini});
    } else {
      Grupo& g = grupos[it->second];
      ++g.n;
      g.ultima = c.idx;
    }
  }

  const int64_t nCriticas = static_cast<int64_t>(criticas.size());
  std::string out = std::to_string(total) + " linhas, " + std::to_string(nCriticas) + " crítica(s)";
  if (static_cast<int64_t>(grupos.size()) < nCriticas) out += " em " + std::to_string(grupos.size()) + " padrão(ões)";
  out += ":\n";

  constexpr size_t kMaxGrupos = 6;
  int64_t ultimoImpresso = -1;
  for (size_t gi = 0; gi < grupos.size() && gi < kMaxGrupos; ++gi) {
    const Grupo& g = grupos[gi];
    // The window's lines, found by walking from the group's first line.
    size_t ini = g.offPrimeira;
    int64_t de = g.primeira;
    for (int k = 0; k < 2 && de > 0; ++k) {
      // ini - 1 is the line feed ending the line before; its start follows the one before that.
      size_t p = ini >= 2 ? t.rfind('\n', ini - 2) : std::string_view::npos;
      ini = p == std::string_view::npos ? 0 : p + 1;
      --de;
    }
    const int64_t ate = std::min(g.primeira + 2, total - 1);
    if (de <= ultimoImpresso) {
      // Skip the lines already printed.
      while (de <= ultimoImpresso && de <= ate) {
        size_t p = t.find('\n', ini);
        ini = p == std::string_view::npos ? t.size() : p + 1;
        ++de;
      }
    } else if (ultimoImpresso >= 0) {
      out += "…\n";
    }
    for (int64_t i = de; i <= ate; ++i) {
      size_t f = t.find('\n', ini);
      if (f == std::string_view::npos) f = t.size();
      out += "L" + std::to_string(i + 1) + ": " + cortarLinha(std::string_view(base + ini, f - ini)) + "\n";
      ultimoImpresso = i;
      ini = f + 1;
    }
    if (g.n > 1) {
      out += "(padrão acima ×" + std::to_string(g.n) + ", última em L" + std::to_string(g.ultima + 1) + ")\n";
    }
  }
  const size_t omitidos = grupos.size() > kMaxGrupos ? grupos.size() - kMaxGrupos : 0;
  if (omitidos > 0) out += "(+" + std::to_string(omitidos) + " padrões críticos omitidos)\n";

  InfoDigest d;
  d.Texto = std::string(semLFsFinais(out));
  d.Linhas = total;
  d.Criticas = nCriticas;
  d.Completo = omitidos == 0;
  d.Primeira = criticas.front().idx + 1;
  d.PrimeiraL = cortarLinha(std::string_view(base + criticas.front().ini, criticas.front().fim - criticas.front().ini));
  return {std::move(d), true};
}

std::string CompactarAviso(std::string_view entrada, int maxLinhas, int maxRunas) {
  std::string_view t = texto::AparaEspacos(entrada);
  if (t.empty()) return {};
  auto partes = texto::Dividir(t, "\n");
  if (maxLinhas < 0) maxLinhas = 0;
  if (partes.size() > static_cast<size_t>(maxLinhas)) partes.resize(static_cast<size_t>(maxLinhas));
  return texto::LimitarRunas(texto::Juntar(partes, "\n"), maxRunas);
}

}  // namespace zelva::cerebro
