/*
 * Keeps large tool outputs as per-session buffers in the RAM store and turns them into short
 * summaries. Storing, fetching and listing all go through the RAM's one mutex: storing takes it
 * exclusively, and fetching and listing take it shared. Each buffer's size is added to its
 * session's byte count, so expiry and pruning govern buffers the same way they govern sessions.
 * Every summary starts with a "[ZELVA <reference> | N linhas → …]" header. The Go outline and the
 * build/test summary hand their input to the log summary when they have nothing of their own to
 * show. Ranges are cut from a buffer by line, and each page fault is a row in cerebro_bloqueios.
 */
#include "cerebro/paginacao.h"

#include <algorithm>
#include <set>

#include "cerebro/digest.h"
#include "cerebro/faixa.h"
#include "cerebro/saida.h"
#include "gosimbolos/gosimbolos.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Texto::Dividir gives one more piece than there are line feeds. A trailing line feed therefore
// adds an empty last piece, and an empty text is one empty piece (the tests count it as "1
// linhas").
std::vector<std::string_view> pedacos(std::string_view s) { return texto::Dividir(s, "\n"); }

// go test -v's own progress lines: a test named TestDecodeError that runs or passes is
// not a failure, and taking it for one fills the 75 lines before the real "--- FAIL:".
bool ehProgressoGoTest(std::string_view t) {
  return t.starts_with("=== RUN") || t.starts_with("=== PAUSE") || t.starts_with("=== CONT") ||
         t.starts_with("=== NAME") || t.starts_with("--- PASS:") || t.starts_with("--- SKIP:");
}

// Lines are numbered from 1. cortarLinha shortens a long line: the 9000-byte line in the tests
// shows as its first 219 bytes followed by "…".
std::string linhaL(size_t i, std::string_view l) { return "L" + std::to_string(i + 1) + ": " + cortarLinha(l); }

// The Go outline shows at most 76 declarations, and a build/test summary lists at most 75 failure
// lines.
constexpr size_t kMaxEntradasGo = 76;
constexpr size_t kMaxFalhas = 75;
// A log summary is trimmed only when it has more than 77 entries. It is then cut back to 75
// entries of any kind, and after those only error entries are kept.
constexpr size_t kLimiteLog = 77;
constexpr size_t kAlvoLog = 75;
// Error entries may pass 75, but a log where nearly every line holds a marker must not
// get a summary as long as itself.
constexpr size_t kTetoErrosLog = 300;

}  // namespace

// ---- buffers ----

std::string GerarIDMem() { return HexAleatorio(8); }

BufferGuardado GuardarMemoriaBuffer(RAM& ram, std::string_view sessao, std::string_view id,
                                    std::string_view bytes) {
  BufferGuardado r;
  // An empty id gets a fresh random one. A given id is used as it stands, so storing it again in
  // the same session replaces that buffer.
  std::string chaveId = id.empty() ? GerarIDMem() : std::string(id);
  r.Referencia = std::string(kPrefixoMem) + chaveId;
  const std::string chave = sessao.empty() ? std::string(kSessaoPadrao) : std::string(sessao);
  // The copy is made before the lock: a large output must not stall other sessions.
  std::string copia(bytes);
  // The size is taken before the copy is moved into the map.
  const int64_t novo = static_cast<int64_t>(copia.size());
  // Expiry, insert, byte adjustment, touch and pruning all happen under one hold of the lock.
  // Other threads therefore never see a buffer whose bytes are not yet counted.
  Trava l(ram.mu);
  ram.expirarInativasBloqueado();
  Interacao& s = ram.novaInteracaoBloqueado(chave);
  int64_t velho = 0;
  // On a replace, only the difference in size is counted. For example, storing 1000 bytes and then
  // 300 bytes under the same id leaves the byte count at 300.
  auto [it, inserido] = s.Buffers.try_emplace(chaveId);
  if (!inserido) velho = static_cast<int64_t>(it->second.size());
  it->second = std::move(copia);
  ram.ajustarBytesBloqueado(s, novo - velho);
  ram.tocarBloqueado(s);
  ram.podarLimiteBloqueado();
  // The session is looked up again, and `s` is not used, because pruning may have removed the
  // session this call just wrote.
  const Interacao* depois = ram.buscarBloqueado(chave);
  r.Guardado = depois && depois->Buffers.contains(chaveId);
  return r;
}

std::optional<std::string> ObterMemoriaBuffer(const RAM& ram, std::string_view sessao, std::string_view referencia) {
  std::string_view id = texto::AparaEspacos(referencia);
  if (id.size() >= kPrefixoMem.size() && id.starts_with(kPrefixoMem)) id.remove_prefix(kPrefixoMem.size());
  if (id.empty()) return std::nullopt;
  const std::string chaveId(id);
  TravaCompartilhada l(ram.mu);
  // The named session is searched first. If it lacks the id, the search falls back to every
  // session.
  if (!sessao.empty()) {
    if (const Interacao* s = ram.buscarBloqueado(sessao)) {
      auto it = s->Buffers.find(chaveId);
      if (it != s->Buffers.end()) return it->second;
    }
  }
  std::optional<std::string> achado;
  ram.paraCadaInteracaoBloqueado([&](const Interacao& s) {
    // The iteration cannot be stopped early, so later sessions are skipped once a match is found.
    // The first session in the RAM's iteration order wins.
    if (achado) return;
    auto it = s.Buffers.find(chaveId);
    if (it != s.Buffers.end()) achado = it->second;
  });
  return achado;
}

std::vector<std::string> URIsMemoriaNaSessao(const RAM& ram, std::string_view sessao) {
  std::vector<std::string> r;
  TravaCompartilhada l(ram.mu);
  if (!sessao.empty()) {
    const Interacao* s = ram.buscarBloqueado(sessao);
    if (!s) return r;
    // An unknown session gives an empty list; it does not fall back to all sessions.
    for (const auto& [id, _] : s->Buffers) r.push_back(std::string(kPrefixoMem) + id);
    return r;
  }
  // The same id can live in several sessions, so ids are kept in a set and each reference is
  // listed once.
  std::set<std::string> vistos;
  ram.paraCadaInteracaoBloqueado([&](const Interacao& s) {
    for (const auto& [id, _] : s.Buffers) {
      if (vistos.insert(id).second) r.push_back(std::string(kPrefixoMem) + id);
    }
  });
  return r;
}

// ---- summaries ----

std::string ResumirResultado(std::string_view ferramenta, std::string_view alvo, std::string_view saida,
                             std::string_view referencia) {
  // The tool name is trimmed and lowercased, and the target is lowercased. " Read " reading
  // "/p/X.GO" therefore gets the Go outline.
  const std::string f = texto::Minusculas(texto::AparaEspacos(ferramenta));
  const std::string a = texto::Minusculas(alvo);
  if ((f == "read_file" || f == "read") && a.ends_with(".go")) return ResumirCodigoGo(saida, referencia);
  // These are substring tests. Any target containing "make", and any output containing a failure
  // or run line, takes the build/test path. A .go read is checked first, so it gets the outline
  // even when the code contains those strings.
  if (a.find("go test") != std::string::npos || a.find("go build") != std::string::npos ||
      a.find("make") != std::string::npos || saida.find("--- FAIL:") != std::string_view::npos ||
      saida.find("=== RUN") != std::string_view::npos) {
    return ResumirBuildETest(saida, referencia);
  }
  return ResumirLog(saida, referencia);
}

std::string ResumirCodigoGo(std::string_view fonte, std::string_view referencia) {
  auto arq = gosimbolos::Declaracoes(fonte, {.comentarios = false, .assinaturas = false});
  // Source that does not parse is summarised as a log.
  if (!arq) return ResumirLog(fonte, referencia);
  std::vector<std::string> entradas;
  for (const auto& d : arq->Decls) {
    using G = gosimbolos::DeclaracaoGo::GeneroDecl;
    if (d.Genero == G::Funcao || d.Genero == G::Metodo) {
      if (d.Nome.empty()) continue;
      // A plain named type or a pointer to one; a generic receiver keeps the bare name.
      std::string nome = d.ReceptorEscrito.empty() ? d.Nome : "(" + d.ReceptorEscrito + ")." + d.Nome;
      // Functions show their own lines. Types show the lines of their whole declaration, so the
      // types of one "type ( … )" group all share its range (for example L7-L10).
      entradas.push_back("func " + nome + " (L" + std::to_string(d.Linha) + "-L" + std::to_string(d.Fim) + ")");
    } else {
      entradas.push_back("type " + d.Nome + " (L" + std::to_string(d.LinhaDecl) + "-L" + std::to_string(d.FimDecl) + ")");
    }
  }
  // The line count is the number of line feeds plus one, so a file ending in a line feed counts
  // one line more than it has.
  const int64_t linhas = std::count(fonte.begin(), fonte.end(), '\n') + 1;
  std::string out = "[ZELVA " + std::string(referencia) + " | " + std::to_string(linhas) + " linhas → esqueleto Go]\n";
  out += "package " + arq->Pacote + "\n\n";
  for (size_t i = 0; i < entradas.size() && i < kMaxEntradasGo; ++i) out += entradas[i] + "\n";
  // For example, 100 functions show 76 entries and "… e mais 24 símbolos".
  if (entradas.size() > kMaxEntradasGo) {
    out += "… e mais " + std::to_string(entradas.size() - kMaxEntradasGo) + " símbolos (use ler(" +
           std::string(referencia) + ", faixa))";
  }
  // Trimming drops the newline after the last entry.
  return std::string(texto::AparaEspacos(out));
}

std::string ResumirBuildETest(std::string_view saida, std::string_view referencia) {
  const auto ls = pedacos(saida);
  bool emFalha = false;
  int64_t passaram = 0;
  std::vector<std::string> falhas;
  size_t nFalhas = 0;
  for (size_t i = 0; i < ls.size(); ++i) {
    const std::string_view l = ls[i];
    const std::string_view t = texto::AparaEspacos(l);
    // Failure mode is switched on by "--- FAIL:", by "FAIL", or by an error line that is not a go
    // test progress line. The error test looks at the untrimmed line, and the prefixes look at the
    // trimmed one.
    if (t.starts_with("--- FAIL:") || t.starts_with("FAIL") || (!ehProgressoGoTest(t) && EhLinhaErro(l))) emFalha = true;
    // An "ok" or "PASS" line counts as one passing package and switches failure mode off. It is
    // never listed itself.
    if (t.starts_with("ok ") || t.starts_with("ok\t") || t.starts_with("PASS")) {
      ++passaram;
      emFalha = false;
      continue;
    }
    // While failure mode is on, every line is listed, including blank pieces, up to the next
    // passing line.
    if (emFalha) {
      // Only the lines shown are formatted; the rest are counted.
      if (falhas.size() < kMaxFalhas) falhas.push_back(linhaL(i, l));
      ++nFalhas;
    }
  }
  // With no failure lines, a passing-test one-liner is tried first, then the log summary.
  if (nFalhas == 0) {
    if (auto ok = ComprimirSaidaTesteOk("go test", saida)) return *ok;
    return ResumirLog(saida, referencia);
  }
  std::string out = "[ZELVA " + std::string(referencia) + " | " + std::to_string(ls.size()) + " linhas → saída build/test]\n";
  if (passaram > 0) out += "[PASS: " + std::to_string(passaram) + " pacotes ok]\n";
  out += "--- FALHAS ENCONTRADAS ---\n";
  for (const auto& f : falhas) out += f + "\n";
  // For example, 102 pieces in failure mode show 75 lines and report 27 more.
  if (nFalhas > kMaxFalhas) {
    out += "… e mais " + std::to_string(nFalhas - kMaxFalhas) + " linhas de falha omitidas (use ler(" +
           std::string(referencia) + ", faixa))\n";
  }
  return std::string(texto::AparaEspacos(out));
}

std::string ResumirLog(std::string_view entrada, std::string_view referencia) {
  const auto ls = pedacos(entrada);
  const size_t n = ls.size();
  std::vector<char> erro(n, 0), mantida(n, 0);
  int64_t nErro = 0, nWarn = 0, nInfo = 0, nDebug = 0;
  std::string b;
  for (size_t i = 0; i < n; ++i) {
    detalhe::Minusculas(ls[i], b);
    // An error line is not counted as warn, info or debug. Otherwise the first match among warn,
    // info and debug wins, so "warn info" counts only as warn.
    if (detalhe::TemMarcadorErro(b)) {
      erro[i] = 1;
      ++nErro;
      continue;
    }
    if (b.find("warn") != std::string::npos) {
      ++nWarn;
    } else if (b.find("info") != std::string::npos) {
      ++nInfo;
    } else if (b.find("debug") != std::string::npos) {
      ++nDebug;
    }
  }
  // The first 5 and the last 8 lines are always kept. The windows overlap harmlessly in short
  // logs.
  for (size_t i = 0; i < n && i < 5; ++i) mantida[i] = 1;
  for (size_t i = n > 8 ? n - 8 : 0; i < n; ++i) mantida[i] = 1;
  for (size_t i = 0; i < n; ++i) {
    if (!erro[i]) continue;
    // Each error keeps itself and two lines on either side. An error at L500 keeps L498 to L502.
    for (size_t j = i >= 2 ? i - 2 : 0; j <= i + 2 && j < n; ++j) mantida[j] = 1;
  }

  // Repeated runs among the lines not kept, marked at their first line.
  std::vector<std::string> marca(n);
  size_t inicioRun = 0, tamRun = 0;
  std::string padraoRun;
  auto fechar = [&] {
    // Only runs of 3 or more lines get a marker. Shorter runs are covered by the ordinary "…".
    if (tamRun >= 3) {
      marca[inicioRun] = "… [padrão repetido " + std::to_string(tamRun) + "× entre L" + std::to_string(inicioRun + 1) +
                         " e L" + std::to_string(inicioRun + tamRun) + "]";
    }
    tamRun = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    // A kept line ends the current run. Runs only span lines that are not otherwise shown.
    if (mantida[i]) {
      fechar();
      continue;
    }
    std::string p = MascararLinha(ls[i]);
    // An empty mask never extends a run.
    if (tamRun > 0 && !p.empty() && p == padraoRun) {
      ++tamRun;
    } else {
      fechar();
      inicioRun = i;
      tamRun = 1;
      padraoRun = std::move(p);
    }
  }
  fechar();

  struct Entrada {
    std::string texto;
    bool erro = false;
  };
  std::vector<Entrada> es;
  bool reticencia = false;
  // A gap of lines not shown becomes a single "…". After a run marker, the rest of that run also
  // yields one "…".
  for (size_t i = 0; i < n; ++i) {
    if (!marca[i].empty()) {
      es.push_back({std::move(marca[i]), false});
      reticencia = false;
    } else if (mantida[i]) {
      es.push_back({linhaL(i, ls[i]), erro[i] != 0});
      reticencia = false;
    } else if (!reticencia) {
      es.push_back({"…", false});
      reticencia = true;
    }
  }
  // For example, take 1000 lines with 90 error lines. The first 75 entries are kept, 10 of them
  // errors. The other 80 errors follow, then the omission line, giving 156 entries in all.
  if (es.size() > kLimiteLog) {
    std::vector<Entrada> fica;
    bool cortou = false;
    for (auto& e : es) {
      // The marker is judged on the whole line, not on its shown cut.
      if ((e.erro && fica.size() < kTetoErrosLog) || fica.size() < kAlvoLog) {
        fica.push_back(std::move(e));
      } else {
        cortou = true;
      }
    }
    es = std::move(fica);
    // The omission line is added only when an entry was actually dropped.
    if (cortou) es.push_back({"… [demais linhas omitidas; use ler(" + std::string(referencia) + ", faixa)]", false});
  }
  // The header's count includes the omission line and the run markers.
  std::string out = "[ZELVA " + std::string(referencia) + " | " + std::to_string(n) + " linhas → " +
                    std::to_string(es.size()) + " exibidas]\n";
  out += "Níveis: error=" + std::to_string(nErro) + " warn=" + std::to_string(nWarn) + " info=" + std::to_string(nInfo) +
         " debug=" + std::to_string(nDebug) + "\n";
  // Entries are joined with no trailing line feed.
  for (size_t i = 0; i < es.size(); ++i) {
    if (i > 0) out += "\n";
    out += es[i].texto;
  }
  return out;
}

// ---- ranges ----

std::string ExtrairTrechoBuffer(std::string_view buf, std::string_view faixa) {
  if (buf.empty()) return {};
  // With no range, a buffer with fewer than 200 line feeds is returned whole. Otherwise the text
  // up to the 200th line feed is returned, without that line feed, followed by the hint.
  if (texto::AparaEspacos(faixa).empty()) {
    constexpr int64_t kMax = 200;
    // The first 200 pieces end at the 200th line feed.
    size_t pos = 0;
    for (int64_t k = 0; k < kMax; ++k) {
      size_t f = buf.find('\n', pos);
      if (f == std::string_view::npos) return std::string(buf);
      pos = f + 1;
    }
    return std::string(buf.substr(0, pos - 1)) + "\n… (faixa omitida; especifique linhas ex: 200-400)";
  }
  auto [offset, limite] = AnalisarFaixaOffsetLimit(faixa);
  // The final line feed is set aside so that it does not count as an extra empty line. For
  // example, "a\nb\nc" and "a\nb\nc\n" both have 3 lines.
  const bool fimLF = buf.back() == '\n';
  const std::string_view corpo = fimLF ? buf.substr(0, buf.size() - 1) : buf;
  const int64_t total = std::count(corpo.begin(), corpo.end(), '\n') + 1;
  // An offset past the last line gives "". For example, "501-10" on 500 lines gives nothing.
  if (offset > total) return {};
  int64_t ultima = total;
  // A count of 0, or one larger than what remains, reads to the end. Comparing against total -
  // offset means offset + limite is only computed when it cannot overflow.
  if (limite > 0 && limite <= total - offset) ultima = offset + limite - 1;
  // Skip to the first line of the range.
  size_t ini = 0;
  // This skips the line feeds of the offset-1 lines before the range.
  for (int64_t i = 1; i < offset; ++i) ini = corpo.find('\n', ini) + 1;
  size_t fim = ini;
  // Afterwards, fim sits just past the line feed of the range's last line, or at the end of the
  // body.
  for (int64_t i = offset; i <= ultima; ++i) {
    size_t f = corpo.find('\n', fim);
    fim = f == std::string_view::npos ? corpo.size() : f + 1;
  }
  std::string r(corpo.substr(ini, fim - ini));
  // Every line of the range ends in a line feed except its last when the buffer has none.
  if (!r.empty() && r.back() == '\n') r.pop_back();
  if (fimLF) r.push_back('\n');
  return r;
}

// ---- page faults ----

zelva::Status RegistrarFaltaPagina(Store& cb, const Contexto& ctx, std::string_view sessao,
                                   std::string_view referencia, std::string_view faixa, int64_t bytes) {
  // Tokens are the bytes divided by 4 with integer division, so 403 bytes count as 100. The
  // timestamp is the current Unix time.
  auto r = cb.DB()->Exec(ctx,
                         "INSERT INTO cerebro_bloqueios (sessao, tipo, caminho, faixa, bytes, tokens, ts) "
                         "VALUES (?, 'falta_pagina', ?, ?, ?, ?, ?)",
                         {sessao, referencia, faixa, bytes, bytes / 4, tempo::AgoraUnix()});
  if (!r) return Falha(r.error());
  return {};
}

std::pair<int64_t, int64_t> ContarFaltasPagina(Store& cb, const Contexto& ctx, std::string_view sessao) {
  int64_t n = 0, tokens = 0;
  // COALESCE turns the NULL sum of zero rows into 0.
  auto s = cb.DB()->Consultar(
      ctx, "SELECT COUNT(*), COALESCE(SUM(tokens), 0) FROM cerebro_bloqueios WHERE tipo = 'falta_pagina' AND sessao = ?",
      {sessao}, [&](const db::Stmt& l) {
        n = l.Int64(0);
        tokens = l.Int64(1);
      });
  // A failed query reads the same as no page faults.
  if (!s) return {0, 0};
  return {n, tokens};
}

}  // namespace zelva::cerebro
