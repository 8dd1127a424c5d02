/*
 * Decides whether a session's read of a large file is refused once, in favour of an outline or a
 * critical-lines digest. avaliarPrimeiraLeituraGrande normalizes the range and counts the file's
 * lines. When more than kLinhasLeituraGrande lines are requested, it sets a pending mark for the
 * session under the RAM write lock; a repeat of the pending path consumes the mark and passes.
 * Otherwise it reads the file and tries a time-boxed outline extraction, then a critical-lines
 * digest. It takes the mark back whenever neither gives a refusal, and each refusal writes a
 * primeira_grande row.
 */
#include "cerebro/guarda_grande.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cerebro/digest.h"
#include "cerebro/faixa.h"
#include "cerebro/revarredura.h"
#include "observador/medicao.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Deadline for the derived context handed to the outline extraction.
constexpr auto kPrazoEsqueleto = std::chrono::milliseconds(800);

// The result of a read let through: not refused, empty message.
const std::pair<bool, std::string> kPassa{false, ""};

bool ehArquivoRegular(std::string_view p, int64_t* tamanho) {
  auto st = caminho::Stat(p);
  if (!st || st->tipo != caminho::Tipo::Arquivo) return false;
  *tamanho = st->tamanho;
  return true;
}

void escreverSimbolos(const std::vector<esqueleto::Simbolo>& ss, const std::string& recuo, int64_t limite,
                      std::string& out, int64_t& omitidos) {
  for (const auto& s : ss) {
    // A symbol whose end lies before its start is shown as a single line; start 5 and end 3 give
    // "5:5".
    const int fim = s.Fim < s.Linha ? s.Linha : s.Fim;
    // Names are trimmed only when there is no signature; a signature is used as it stands.
    std::string rotulo = s.Assinatura.empty() ? std::string(texto::AparaEspacos(s.Nome)) : s.Assinatura;
    std::string linha =
        recuo + std::to_string(s.Linha) + ":" + std::to_string(fim) + " " + s.Tipo + " " + rotulo + "\n";
    // The budget is checked line by line. A long line that does not fit is counted as omitted,
    // while a later, shorter one can still be written.
    if (static_cast<int64_t>(out.size() + linha.size()) <= limite) {
      out += linha;
    } else {
      ++omitidos;
    }
    // Children are visited whether or not their parent's line was written.
    escreverSimbolos(s.Filhos, recuo + "  ", limite, out, omitidos);
  }
}

// What the test-and-set of the pending mark found.
struct Marca {
  bool consumida = false;  // the path was pending: this is the repeat, let it through
  std::string anterior;    // the pending path replaced by this one
};

// In one hold of the write lock, so that of two simultaneous big reads of one file
// only one is refused: a pending mark of this path is consumed, else this path is
// marked (the mark is taken back if the read ends up passing).
Marca testarEMarcar(RAM& ram, std::string_view sessao, const std::string& abs) {
  Trava l(ram.mu);
  Marca m;
  // The check and the mark happen under one lock. Of two threads reading one file in one session,
  // the second therefore finds the first's mark and passes as the repeat.
  if (Interacao* s = ram.buscarBloqueado(sessao); s && s->UltimaGrandeTentada == abs) {
    s->UltimaGrandeTentada.clear();
    ram.tocarBloqueado(*s);
    m.consumida = true;
    return m;
  }
  Interacao& s = ram.novaInteracaoBloqueado(sessao);
  // Keeps the pending path this one replaces, so desfazerMarca can restore it if this read ends up
  // not refused.
  m.anterior = std::move(s.UltimaGrandeTentada);
  s.UltimaGrandeTentada = abs;
  ram.tocarBloqueado(s);
  return m;
}

void desfazerMarca(RAM& ram, std::string_view sessao, const std::string& abs, std::string anterior) {
  Trava l(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  // Restores only while the mark is still this path. If another read replaced or consumed it in
  // the meantime, that newer state is kept.
  if (s && s->UltimaGrandeTentada == abs) s->UltimaGrandeTentada = std::move(anterior);
}

}  // namespace

int64_t contarLinhasArquivo(std::string_view p) {
  int64_t tamanho = 0;
  // Size and kind are checked before opening, so FIFOs, devices, missing paths and files over the
  // cap are never opened.
  if (p.empty() || !ehArquivoRegular(p, &tamanho) || tamanho > kMaxArquivoGuarda) return 0;
  auto fd = observador::AbrirArquivoRegular(p);
  if (!fd) return 0;
  char buf[65536];
  int64_t lidos = 0, linhas = 0;
  // Starts as a line feed so an empty file counts 0 lines. Afterwards it holds the last byte read,
  // and an unterminated last line adds 1: "a\nb\nc" gives 2 + 1 = 3.
  char ultimo = '\n';
  for (;;) {
    ssize_t n = ::read(fd->fd(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other read error counts the file as 0
      // lines.
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    lidos += n;
    // It grew past the cap since it was examined: counted as too large.
    if (lidos > kMaxArquivoGuarda) return 0;
    linhas += std::count(buf, buf + n, '\n');
    ultimo = buf[n - 1];
  }
  if (ultimo != '\n') ++linhas;
  return linhas;
}

std::string FormatarEsqueletoGuardiao(const std::vector<esqueleto::Simbolo>& simbolos, int64_t limite) {
  std::string out;
  int64_t omitidos = 0;
  escreverSimbolos(simbolos, "", limite, out, omitidos);
  if (omitidos > 0) out += "(+" + std::to_string(omitidos) + " símbolos omitidos)\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Only the base name, the line count and the digest text enter the message; the unnamed parameters
// are ignored.
std::string MensagemDigestExaustivo(std::string_view caminho, std::string_view digest, int64_t linhas, int64_t,
                                    bool, int64_t, std::string_view) {
  return "ZELVANOR (não é erro): varredura exaustiva em Go de " + caminho::Base(caminho) + ": " +
         std::to_string(linhas) +
         " linhas varridas; TODAS as ocorrências críticas (ERROR, FAIL, panic, fatal, Traceback, HTTP 4xx/5xx) deste "
         "arquivo estão listadas aqui, com linha exata e ±2 de vizinhança (repetidas agrupadas com contagem).\n" +
         std::string(digest) +
         "\nVarredura exaustiva concluída pelo Cérebro em Go. Responda diretamente com base neste digest sem executar "
         "grep, sed, awk ou nova leitura no mesmo arquivo.";
}

void MarcarTentativaGrande(RAM& ram, std::string_view sessao, std::string_view caminho) {
  if (sessao.empty() || caminho.empty()) return;
  const std::string abs = RAM::resolverCaminho(caminho);
  Trava l(ram.mu);
  Interacao& s = ram.novaInteracaoBloqueado(sessao);
  // Re-marking the same path returns before tocarBloqueado.
  if (s.UltimaGrandeTentada == abs) return;
  s.UltimaGrandeTentada = abs;
  ram.tocarBloqueado(s);
}

bool ConsumirTentativaGrande(RAM& ram, std::string_view sessao, std::string_view caminho) {
  if (sessao.empty() || caminho.empty()) return false;
  const std::string abs = RAM::resolverCaminho(caminho);
  Trava l(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  // False when the session is unknown or its pending path differs. Clearing the mark allows one
  // consumption per marking.
  if (!s || s->UltimaGrandeTentada != abs) return false;
  s->UltimaGrandeTentada.clear();
  ram.tocarBloqueado(*s);
  return true;
}

zelva::Status RegistrarPrimeiraGrande(Store& cb, const Contexto& ctx, std::string_view sessao,
                                      std::string_view caminho, std::string_view faixa) {
  // This row kind always records 0 bytes and 0 tokens, stamped with the current Unix time.
  auto r = cb.DB()->Exec(ctx,
                         "INSERT INTO cerebro_bloqueios (sessao, tipo, caminho, faixa, bytes, tokens, ts) "
                         "VALUES (?, 'primeira_grande', ?, ?, 0, 0, ?)",
                         {sessao, caminho, faixa, tempo::AgoraUnix()});
  if (!r) return Falha(r.error());
  return {};
}

std::pair<bool, std::string> avaliarPrimeiraLeituraGrande(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                          std::string_view caminho, std::string_view faixa) {
  if (sessao.empty() || caminho.empty()) return kPassa;
  // Normalizing first makes every accepted spelling parse alike: "10:20" gives (10, 20), and ""
  // gives (1, 0).
  auto [offset, limite] = AnalisarFaixaOffsetLimit(NormalizarFaixa(faixa));
  // A bounded read of 1 to 180 lines passes without touching the file.
  if (limite >= 1 && limite <= kLinhasLeituraGrande) return kPassa;
  const std::string abs = RAM::resolverCaminho(caminho);
  const int64_t total = contarLinhasArquivo(abs);
  // Counts the lines from the offset to the end: 5000 lines read from 4820 leave 5000 - 4820 + 1 =
  // 181, which is refused, while from 4821 they leave 180, which passes. A file counted as 0 lines
  // gives 0 or less here and passes.
  const int64_t disponiveis = offset > 1 ? total - offset + 1 : total;
  // A count only matters when it is below what is available: "1-181" on 5000 lines asks for 181.
  const int64_t pedidas = limite > 0 && limite < disponiveis ? limite : disponiveis;
  if (pedidas <= kLinhasLeituraGrande) return kPassa;

  auto ram = cb.RAM();
  Marca marca = testarEMarcar(*ram, sessao, abs);
  // This is the repeat of a refused read: it passes, a disjuntor row records it, and a failure to
  // write that row is ignored.
  if (marca.consumida) {
    (void)cb.RegistrarDisjuntor(ctx, sessao, abs, faixa);
    return kPassa;
  }
  // Every pass after the mark was set goes through here to restore the previous pending path, so a
  // read that was not refused leaves nothing pending.
  auto passar = [&] {
    desfazerMarca(*ram, sessao, abs, std::move(marca.anterior));
    return kPassa;
  };
  // Past the cap the read passes: the file grew since it was counted.
  auto lida = LerArquivoFaixa(abs, 1, 0, kMaxArquivoGuarda);
  // When the file cannot be read, the read passes and the mark is taken back.
  if (!lida) return passar();

  esqueleto::Arquivo arq;
  {
    // The derived context carries the 800 ms deadline and is cancelled right after extraction.
    auto [c, cancelar] = ctx.ComTempo(kPrazoEsqueleto);
    arq = esqueleto::Extrair(c, abs, lida->conteudo);
    cancelar();
  }
  // A file with symbols is refused with its outline, cut to kOrcamentoEsqueleto bytes; a failure
  // to write the row is ignored.
  if (!arq.Simbolos.empty()) {
    (void)RegistrarPrimeiraGrande(cb, ctx, sessao, abs, faixa);
    return {true, "ZELVANOR (não é erro): Arquivo grande (" + std::to_string(total) +
                      " linhas). Esqueleto AST abaixo. Use Read com offset e limit na função desejada (ou repita a "
                      "chamada para forçar leitura completa).\n" +
                      FormatarEsqueletoGuardiao(arq.Simbolos, kOrcamentoEsqueleto)};
  }

  auto [d, achou] = DigestCriticasInfo(lida->conteudo);
  // With no symbols and no critical lines there is nothing to hand over, so the read passes.
  if (!achou) return passar();
  (void)RegistrarPrimeiraGrande(cb, ctx, sessao, abs, faixa);
  // Only a complete digest is recorded for the session with the read's hash. An incomplete one is
  // shown, but not recorded.
  if (d.Completo) {
    // The read's hash is that of the whole content.
    RegistrarDigestEntregue(*ram, sessao, abs, lida->hash, d.Texto, d.Linhas, d.Criticas, d.Completo, d.Primeira,
                            d.PrimeiraL);
    return {true, MensagemDigestExaustivo(abs, d.Texto, d.Linhas, d.Criticas, d.Completo, d.Primeira, d.PrimeiraL)};
  }
  return {true, "ZELVANOR (não é erro): arquivo grande, sem símbolos (" + std::to_string(d.Linhas) +
                    " linhas varridas em Go). Linhas críticas principais (nº exato, ±2); há mais padrões do que cabem "
                    "aqui:\n" +
                    d.Texto + "\nPara o restante, use grep -n ou Read com offset/limit (ou repita a chamada para ler tudo)."};
}

}  // namespace zelva::cerebro
