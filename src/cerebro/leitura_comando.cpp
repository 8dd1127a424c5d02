/*
 * Recognises which file a tool call reads, and which range, without keeping any state.
 * AnalisarComandoLeituraPura turns away any command containing shell control characters, splits
 * the rest into words with DividirTokensShell and dispatches on the base name of the first word:
 * cat and nl give the whole file, head and tail share OpcoesHeadTail, and sed goes through Sed and
 * AnalisarSedScript. Only tail touches the disk, counting lines with ContarLinhasArquivo so that a
 * trailing count can become a first line. ExtrairLeitura picks the path or the command out of a
 * tool's JSON input, with ExtrairNumeroInt for offset and limit. Every recognised range passes
 * through NormalizarFaixaOffsetLimit, while FormatarFaixaLinhas and ComandoInspecaoPermitido stand
 * on their own.
 */
#include "cerebro/leitura_comando.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cerebro/faixa.h"
#include "observador/medicao.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Limits that SomaSaturada and ExtrairNumeroInt clamp to.
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();

// Beyond 64 bits a text is not a number (never wrapped or clamped into a count).
bool LerPositivo(std::string_view s, int64_t& saida) {
  // Zero and negative values fail, and so does a text that texto::Inteiro rejects; saida is
  // written only on success, so a caller's default survives a failed parse.
  auto v = texto::Inteiro(s);
  if (!v || *v < 1) return false;
  saida = *v;
  return true;
}

// Line feeds in a block. Byte compares summed into an 8-bit counter over 255-byte runs
// vectorise 16 to a register, unlike std::count's 64-bit sum: `tail` of a 200 MB log is
// counted on a hook's path (faster than `wc -l` on it).
int64_t ContarQuebras(const char* p, size_t n) {
  // The 255-byte runs keep the 8-bit partial sum from wrapping, since a run holds at most 255 line
  // feeds; 300 line feeds in a row are summed as 255 plus 45.
  int64_t total = 0;
  while (n > 0) {
    size_t k = n < 255 ? n : 255;
    uint8_t parcial = 0;
    for (size_t i = 0; i < k; ++i) parcial += p[i] == '\n';
    total += parcial;
    p += k;
    n -= k;
  }
  return total;
}

LeituraReconhecida Reconhecida(std::string caminho, std::string faixa) {
  return {std::move(caminho), std::move(faixa), true};
}

// Signed addition can overflow only when both operands share a sign, so the sign of b alone tells
// which limit the sum ran past.
int64_t SomaSaturada(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxI64 : kMinI64;
  return r;
}

// A sed option that rewrites the file: "--in-place" or any unambiguous prefix of it
// ("--in", "--in-place=.bak"), or an "i" among the letters of a short-option cluster
// before a letter that takes the rest as its argument (-i, -ni, -si.bak; not -e i).
bool SedNoLugar(std::string_view t) {
  // The name is the text between "--" and any '='; "--" alone gives an empty name and is not
  // in-place, and "--posix" is not a prefix of "in-place".
  if (t.starts_with("--")) {
    std::string_view nome = t.substr(2, t.find('=') == std::string_view::npos ? std::string_view::npos
                                                                              : t.find('=') - 2);
    return !nome.empty() && std::string_view("in-place").starts_with(nome);
  }
  if (!t.starts_with("-")) return false;
  // Letters are scanned left to right: "-ni" and "-si.bak" reach the 'i', "-e..." stops first
  // because the rest is a script, and "-E" ends the loop without an 'i'. A character that is not a
  // letter, such as a digit, also ends the scan.
  for (char c : t.substr(1)) {
    if (c == 'i') return true;
    if (c == 'e' || c == 'f' || c == 'l') return false;  // the rest is that option's argument
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return false;
}

// head and tail share their option rules: the count (10 by default) and the operands.
bool OpcoesHeadTail(const std::vector<std::string>& t, int64_t& n, std::vector<std::string_view>& ops) {
  // Any -n count, -<digits> count or plain operand may appear in any order, and the last count
  // wins; a bare "-" is one character long and so becomes an operand.
  n = 10;
  for (size_t i = 1; i < t.size(); ++i) {
    std::string_view x = t[i];
    if (x == "-n") {
      // A trailing "-n" with nothing after it, as in "head a.go -n", makes the whole command
      // unrecognised.
      if (i + 1 >= t.size() || !LerPositivo(t[i + 1], n)) return false;
      ++i;
    } else if (x.starts_with("-n")) {
      if (!LerPositivo(x.substr(2), n)) return false;
    } else if (x.size() >= 2 && x[0] == '-') {
      // "-5" sets the count; "-0" fails LerPositivo but consists only of zeros, so it is dropped
      // as an unknown option and the default of 10 stays. Any other -<text>, such as "-c5", is
      // also dropped, while "-c 100" leaves "100" as a second operand.
      int64_t v = 0;
      if (LerPositivo(x.substr(1), v)) {
        n = v;
      } else if (x.find_first_not_of("0123456789", 1) == std::string_view::npos &&
                 x.find_first_not_of('0', 1) != std::string_view::npos) {
        return false;  // a count beyond 64 bits: the program reads more than we could say
      }
    } else {
      ops.push_back(x);
    }
  }
  return true;
}

// Every word is first checked with SedNoLugar, so an in-place option rejects the command even when
// it comes after the file. The first word that is not an option becomes the script when no -e or
// -n<script> supplied one, and every later one is a file.
LeituraReconhecida Sed(const std::vector<std::string>& t, std::string_view cwd) {
  bool quieto = false;
  std::string script;
  bool temScript = false;
  std::vector<std::string_view> ops;
  for (size_t i = 1; i < t.size(); ++i) {
    std::string_view x = t[i];
    if (SedNoLugar(x)) return {};
    if (x == "-n") {
      quieto = true;
    } else if (x == "-ne" || x == "-en" || x == "-e") {
      if (x != "-e") quieto = true;
      if (i + 1 < t.size()) {
        script = t[++i];
        temScript = true;
      }
    } else if (x.starts_with("-n")) {
      quieto = true;
      script = std::string(x.substr(2));
      temScript = true;
    } else if (x.starts_with("-")) {
      // other options change nothing that is read
    } else if (!temScript) {
      script = std::string(x);
      temScript = true;
    } else {
      ops.push_back(x);
    }
  }
  int64_t offset = 0, limite = 0;
  // Without -n sed prints every line as well, so only a quiet run with exactly one file and a
  // script of the form "Np" or "A,Bp" names a range.
  if (!quieto || script.empty() || ops.size() != 1 ||
      !leitura_detalhe::AnalisarSedScript(script, offset, limite)) {
    return {};
  }
  // "10,20p" is parsed as offset 10 and limit 11, which gives the range "10-11".
  return Reconhecida(leitura_detalhe::ResolverCaminho(cwd, ops[0]), NormalizarFaixaOffsetLimit(offset, limite));
}

}  // namespace

namespace leitura_detalhe {

// A quote character toggles its mode only when the other kind is not open, so "'a\"b'" yields a"b;
// quotes are dropped, an empty quoted word such as '' produces no token, and a backslash is kept
// as an ordinary character.
bool DividirTokensShell(std::string_view s, std::vector<std::string>& tokens) {
  tokens.clear();
  bool simples = false, duplas = false;
  std::string atual;
  for (char c : s) {
    if (c == '\'' && !duplas) {
      simples = !simples;
    } else if (c == '"' && !simples) {
      duplas = !duplas;
    } else if ((c == ' ' || c == '\t') && !simples && !duplas) {
      if (!atual.empty()) tokens.push_back(std::move(atual));
      atual.clear();
    } else {
      atual += c;
    }
  }
  // On an unclosed quote the tokens gathered so far are discarded, so the caller never sees a
  // partial split.
  if (simples || duplas) {
    tokens.clear();
    return false;
  }
  if (!atual.empty()) tokens.push_back(std::move(atual));
  return true;
}

// Only the script as a whole is trimmed: after dropping the 'p' a single number must be bare, so
// "5 p" fails, while each side of "A,Bp" is trimmed on its own, so " 2 , 4 p" gives (2, 3). "$p",
// "0p" and "1,2,3p" all fail.
bool AnalisarSedScript(std::string_view script, int64_t& offset, int64_t& limite) {
  std::string_view s = texto::AparaEspacos(script);
  if (!s.ends_with('p')) return false;
  s.remove_suffix(1);
  if (s.find(',') == std::string_view::npos) {
    int64_t n = 0;
    if (!LerPositivo(s, n)) return false;
    offset = n;
    limite = 1;
    return true;
  }
  auto partes = texto::Dividir(s, ",");
  if (partes.size() != 2) return false;
  auto a = texto::Inteiro(texto::AparaEspacos(partes[0]));
  auto b = texto::Inteiro(texto::AparaEspacos(partes[1]));
  if (!a || !b || *a < 1 || *b < *a) return false;
  offset = *a;
  // With A >= 1 and B >= A, B - A + 1 cannot exceed the 64-bit maximum; "1,9223372036854775807p"
  // gives exactly that maximum.
  limite = *b - *a + 1;
  return true;
}

std::string ResolverCaminho(std::string_view base, std::string_view p) {
  if (!p.starts_with("/") && !base.empty()) {
    std::string j(base);
    j += '/';
    j += p;
    return caminho::Limpar(j);
  }
  return caminho::Limpar(p);
}

// A value above the signed range is clamped, so 18446744073709551615 becomes the signed maximum;
// JSON booleans are not numbers to nlohmann and so give 0.
int64_t ExtrairNumeroInt(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // Truncation of NaN is still NaN, and converting it to an integer is undefined, hence the
    // early 0.
    if (std::isnan(d)) return 0;
    // 2^63 is the first double above the range; the minimum is exactly representable.
    if (d >= 9223372036854775808.0) return kMaxI64;
    if (d <= -9223372036854775808.0) return kMinI64;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    return texto::Inteiro(texto::AparaEspacos(v.get_ref<const std::string&>())).value_or(0);
  }
  return 0;
}

}  // namespace leitura_detalhe

LeituraReconhecida AnalisarComandoLeituraPura(std::string_view comando, std::string_view cwd,
                                           std::chrono::steady_clock::time_point prazo) {
  std::string_view c = texto::AparaEspacos(comando);
  // A NUL cannot reach a real program's arguments; inside a path it would name a
  // shorter one once handed to the system.
  if (c.empty() || c.find_first_of(std::string_view("|;&><`$\n\r\0", 10)) != std::string_view::npos) {
    return {};
  }
  std::vector<std::string> t;
  if (!leitura_detalhe::DividirTokensShell(c, t) || t.empty()) return {};
  // Only the base name counts, so "/bin/cat" is treated as cat.
  std::string prog = caminho::Base(t[0]);

  if (prog == "cat" || prog == "nl") {
    std::vector<std::string_view> ops;
    // Every word that starts with '-', including "-" and "--", is taken as an option, so "cat -"
    // has no file at all.
    for (size_t i = 1; i < t.size(); ++i) {
      if (!t[i].starts_with("-")) ops.push_back(t[i]);
    }
    if (ops.size() != 1) return {};
    return Reconhecida(leitura_detalhe::ResolverCaminho(cwd, ops[0]), "");
  }
  if (prog == "head" || prog == "tail") {
    int64_t n = 10;
    std::vector<std::string_view> ops;
    if (!OpcoesHeadTail(t, n, ops) || ops.size() != 1) return {};
    std::string p = leitura_detalhe::ResolverCaminho(cwd, ops[0]);
    if (prog == "head") return Reconhecida(std::move(p), NormalizarFaixaOffsetLimit(1, n));
    // tail reads the last n lines: with 100 lines and n = 20 the first is 100 - 20 + 1 = 81,
    // giving "81-20". When the file has n lines or fewer the whole file is read, and an empty file
    // gives the empty range "".
    auto total = ContarLinhasArquivo(p, prazo);
    // A missing path, a folder, a FIFO or a deadline that has run out makes the count fail, and
    // then the command is not taken for a read.
    if (!total) return {};
    if (*total > n) return Reconhecida(std::move(p), NormalizarFaixaOffsetLimit(*total - n + 1, n));
    return Reconhecida(std::move(p), NormalizarFaixaOffsetLimit(1, *total));
  }
  if (prog == "sed") return Sed(t, cwd);
  return {};
}

LeituraReconhecida ExtrairLeitura(std::string_view ferramenta, const nlohmann::json& entrada,
                                  std::string_view cwd, std::chrono::steady_clock::time_point prazo) {
  if (!entrada.is_object()) return {};
  // A value that is not a string reads as "", so the fallback to the next key also covers an input
  // such as "path": 12.
  auto textoNaoVazio = [&](const char* chave) -> std::string {
    auto it = entrada.find(chave);
    if (it == entrada.end() || !it->is_string()) return {};
    return it->get<std::string>();
  };
  auto numero = [&](const char* chave) -> int64_t {
    auto it = entrada.find(chave);
    return it == entrada.end() ? 0 : leitura_detalhe::ExtrairNumeroInt(*it);
  };
  if (ferramenta == "Read" || ferramenta == "read" || ferramenta == "read_file") {
    std::string p = textoNaoVazio("path");
    if (p.empty()) p = textoNaoVazio("file_path");
    if (p.empty()) return {};
    // Missing offset and limit both come out as 0, which normalises to the whole-file range "".
    return Reconhecida(leitura_detalhe::ResolverCaminho(cwd, p),
                       NormalizarFaixaOffsetLimit(numero("offset"), numero("limit")));
  }
  if (ferramenta == "Bash" || ferramenta == "bash" || ferramenta == "terminal") {
    std::string cmd = textoNaoVazio("command");
    if (cmd.empty()) cmd = textoNaoVazio("cmd");
    if (cmd.empty()) return {};
    return AnalisarComandoLeituraPura(cmd, cwd, prazo);
  }
  return {};
}

// Only a regular file is opened, so a FIFO, a folder or a device such as /dev/zero fails at once
// instead of blocking or never ending.
Resultado<int64_t> ContarLinhasArquivo(std::string_view p, std::chrono::steady_clock::time_point prazo) {
  auto fd = observador::AbrirArquivoRegular(p);
  if (!fd) return Falha(fd.error());
  ::posix_fadvise(fd->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  static constexpr size_t kBuf = 256 * 1024;
  std::string buf(kBuf, '\0');
  int64_t linhas = 0;
  char ultimo = '\n';  // an empty file ends "on a line feed"
  // The deadline is checked before each 256 KiB read, so a huge file stops within one block of the
  // deadline; time_point::max() means no deadline at all.
  for (;;) {
    if (prazo != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= prazo)
      return Falha("contagem de linhas interrompida: prazo esgotado");
    ssize_t n = ::read(fd->fd(), buf.data(), kBuf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      return Falha(caminho::ErroDoSistema("read", p, errno));
    }
    if (n == 0) break;
    linhas += ContarQuebras(buf.data(), static_cast<size_t>(n));
    ultimo = buf[static_cast<size_t>(n) - 1];
  }
  // The line feed that initialises ultimo keeps an empty file at 0 lines, while a last line with
  // no line feed adds one: "a\nb" has one feed and counts 2.
  if (ultimo != '\n') ++linhas;
  return linhas;
}

std::string FormatarFaixaLinhas(std::string_view faixa, int64_t linhas) {
  auto [offset, limite] = AnalisarFaixaOffsetLimit(faixa);
  int64_t primeira = offset < 1 ? 1 : offset;
  int64_t ultima = primeira;
  if (linhas >= 1) {
    ultima = SomaSaturada(primeira, linhas - 1);
  } else if (limite > 0) {
    ultima = SomaSaturada(primeira, limite - 1);
  }
  return std::to_string(primeira) + "-" + std::to_string(ultima);
}

InspecaoPermitida ComandoInspecaoPermitido(std::string_view comando) {
  std::string_view c = texto::AparaEspacos(comando);
  if (c.empty()) return {false, "comando vazio"};
  // Each character here, quotes and backslash included, refuses the whole command; the message
  // quotes the first one found.
  static constexpr std::string_view kProibidos = ";&|<>$`\\\n\r(){}*?!\"'";
  if (auto p = c.find_first_of(kProibidos); p != std::string_view::npos) {
    return {false, "caractere " + texto::QuoteRune(static_cast<unsigned char>(c[p])) +
                       " não é permitido (sem encadeamento, redirecionamento nem expansão)"};
  }
  auto w = texto::Campos(c);
  if (w[0] == "git") {
    // The subcommand must be the second word, so a global option such as "-C x" before it is
    // refused.
    if (w.size() < 2 || (w[1] != "diff" && w[1] != "show" && w[1] != "status")) {
      return {false, "só `git diff`, `git show` e `git status` (sem opções globais antes do subcomando)"};
    }
    for (size_t i = 2; i < w.size(); ++i) {
      std::string_view x = w[i];
      // These options can write a file or start another program, so each is refused wherever it
      // appears after the subcommand, in every form that begins with the listed prefix.
      if (x.starts_with("--output") || x == "--ext-diff" || x == "--textconv" || x.starts_with("-O") ||
          x.starts_with("--open-files-in-pager")) {
        return {false, "opção " + std::string(x) + " pode escrever ou executar programas"};
      }
    }
    return {true, ""};
  }
  if (w[0] == "gofmt") {
    // "gofmt -l" with no path is allowed, and any option after the -l is refused.
    if (w.size() < 2 || w[1] != "-l") return {false, "só `gofmt -l <caminho>` (lista, sem reescrever)"};
    for (size_t i = 2; i < w.size(); ++i) {
      if (w[i].starts_with("-")) return {false, "gofmt só aceita -l; opção " + std::string(w[i]) + " recusada"};
    }
    return {true, ""};
  }
  return {false, "só `git diff`, `git show`, `git status` e `gofmt -l`"};
}

}  // namespace zelva::cerebro
