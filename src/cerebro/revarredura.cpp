/*
 * Decides whether a shell command re-scans a file whose digest the session has already received.
 * AvaliarRevarredura splits the command with segmentosShell, and ArquivosVarridosPorComando turns
 * the words of the scanning segments into absolute paths. BarrarRevarredura checks each path
 * against the DigestEntregue records that RegistrarDigestEntregue keeps per session in RAM, under
 * ram.mu. A record allows one refusal: its Bloqueios counter goes from 0 to 1, and only a fresh
 * delivery, which replaces the record, resets it.
 */
#include "cerebro/revarredura.h"


#include "plataforma/caminho.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {

namespace {

// Matched against the base name only, so "/usr/bin/grep" counts while a wrapped call such as "sudo
// grep" does not.
constexpr std::string_view kVarredores[] = {"grep", "egrep", "fgrep", "rg", "sed", "awk", "cat", "head", "tail"};

bool ehVarredor(std::string_view palavra) {
  const std::string b = caminho::Base(palavra);
  for (auto v : kVarredores) {
    if (b == v) return true;
  }
  return false;
}

// Only a regular file (after links) is ever opened: a FIFO would block and a device
// may never end.
bool ehArquivoRegular(std::string_view p) {
  auto st = caminho::Stat(p);
  return st && st->tipo == caminho::Tipo::Arquivo;
}

}  // namespace

std::vector<std::vector<std::string>> segmentosShell(std::string_view cmd) {
  std::vector<std::vector<std::string>> segs;
  std::vector<std::string> seg;
  std::string palavra;
  bool aberta = false;  // a word is open (possibly empty, after a quote)
  char aspa = 0;
  // Pushes the word only when it is open, so runs of blanks add nothing, while a quoted empty word
  // ('') is still pushed.
  auto fecharPalavra = [&] {
    if (aberta) seg.push_back(std::move(palavra));
    palavra.clear();
    aberta = false;
  };
  // Empty segments are dropped, so "a && b" yields two segments and every kept segment has at
  // least one word.
  auto fecharSegmento = [&] {
    fecharPalavra();
    if (!seg.empty()) segs.push_back(std::move(seg));
    seg.clear();
  };
  // Separators and quotes are ASCII, so walking bytes is walking runes: a multi-byte
  // character never holds one of them.
  for (char c : cmd) {
    // Inside quotes every byte, separators included, is literal until the same quote character
    // comes back; an unclosed quote runs to the end of the command.
    if (aspa) {
      if (c == aspa) {
        aspa = 0;
      } else {
        palavra.push_back(c);
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
        fecharPalavra();
        break;
      case ';':
      case '|':
      // '&' ends a segment even inside "2>&1", which gives the words "2>" and "1".
      case '&':
      case '\n':
        fecharSegmento();
        break;
      case '\'':
      case '"':
        aspa = c;
        // Opening a quote opens the word, which is how '' becomes an empty word and a'b c'd joins
        // into one word.
        aberta = true;
        break;
      default:
        palavra.push_back(c);
        aberta = true;
    }
  }
  // Flushes the last word and segment, so the command needs no trailing separator.
  fecharSegmento();
  return segs;
}

std::vector<std::string> ArquivosVarridosPorComando(std::string_view comando, std::string_view cwd) {
  std::vector<std::string> r;
  std::string atual(cwd);
  for (const auto& seg : segmentosShell(comando)) {
    // seg[0] always exists because segmentosShell never keeps an empty segment.
    if (seg[0] == "cd") {
      // A bare "cd" leaves the folder as it is. A relative target is joined to cwd, not to the
      // folder of an earlier cd, so "cd a && cd b" ends in cwd/b.
      if (seg.size() >= 2) atual = seg[1].starts_with("/") ? seg[1] : caminho::Juntar(cwd, seg[1]);
      continue;
    }
    if (!ehVarredor(seg[0])) continue;
    for (size_t i = 1; i < seg.size(); ++i) {
      const std::string& w = seg[i];
      // Every other non-option word is taken as a path, the pattern included: "grep -n ERROR
      // app.log" yields cwd/ERROR and cwd/app.log. Option values such as the 5 in "head -n 5" are
      // taken as well.
      if (w.empty() || w.starts_with("-")) continue;
      r.push_back(w.starts_with("/") ? caminho::Limpar(w) : caminho::Juntar(atual, w));
    }
  }
  return r;
}

void RegistrarDigestEntregue(RAM& ram, std::string_view sessao, std::string_view caminho, std::string_view hash,
                             std::string_view, int64_t linhas, int64_t criticas, bool, int64_t primeira,
                             std::string_view primeiraL) {
  // An empty session or path stores nothing, and the session must already exist in RAM. The new
  // record replaces any earlier one for the path.
  if (sessao.empty() || caminho.empty()) return;
  Trava l(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return;
  DigestEntregue d;
  d.Hash = std::string(hash);
  d.Linhas = linhas;
  d.Criticas = criticas;
  d.Primeira = primeira;
  d.PrimeiraL = std::string(primeiraL);
  s->Digests[std::string(caminho)] = std::move(d);
}

std::pair<DigestEntregue, bool> BarrarRevarredura(RAM& ram, std::string_view sessao, std::string_view caminho) {
  if (sessao.empty() || caminho.empty()) return {};
  const std::string chave(caminho);
  std::string hash;
  {
    Trava l(ram.mu);
    Interacao* s = ram.buscarBloqueado(sessao);
    if (!s) return {};
    auto it = s->Digests.find(chave);
    // No record for the path means no refusal.
    if (it == s->Digests.end()) return {};
    hash = it->second.Hash;
  }
  // Hashed without the lock: a large file must not stall the other sessions' hooks.
  if (!ehArquivoRegular(chave)) return {};
  // The current content is hashed up to kMaxArquivoDigest. A failed or missing result, or a digest
  // unlike the recorded one, lets the command pass.
  auto h = detalhe::hashJanela(chave, 1, 0, kMaxArquivoDigest);
  if (!h || !*h || (*h)->first != hash) return {};

  // Checked again under the lock because the session or its record may have changed while the file
  // was being hashed.
  Trava l(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return {};
  auto it = s->Digests.find(chave);
  // A new delivery while the file was hashed counts only if it is of this same content.
  if (it == s->Digests.end() || it->second.Hash != hash || it->second.Bloqueios > 0) return {};
  // Counted before returning, so a second identical command passes. The returned record is a copy
  // made under the lock.
  ++it->second.Bloqueios;
  return {it->second, true};
}

std::pair<bool, std::string> AvaliarRevarredura(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                std::string_view comando, std::string_view cwd) {
  // Nothing is refused without a session and a command, or while the re-read barrier is off.
  if (sessao.empty() || comando.empty() || !cb.RelidoAtivo(ctx)) return {false, ""};
  auto ram = cb.RAM();
  for (const auto& p : ArquivosVarridosPorComando(comando, cwd)) {
    auto [d, recusar] = BarrarRevarredura(*ram, sessao, p);
    // Only the first refusable path is refused and counted; later paths keep their refusal for the
    // next command. The result of writing the row is ignored, so the command is refused even if
    // that write fails.
    if (!recusar) continue;
    (void)cb.RegistrarBloqueio(ctx, sessao, p, "", 0);
    return {true, "ZELVANOR (não é erro): o digest de " + caminho::Base(p) + " já foi entregue nesta sessão — " +
                      std::to_string(d.Linhas) + " linhas varridas em Go, " + std::to_string(d.Criticas) +
                      " crítica(s); a 1ª em L" + std::to_string(d.Primeira) + ": " + d.PrimeiraL +
                      ". O arquivo não mudou. Responda agora, sem grep/sed/awk/cat/head/tail no mesmo arquivo (se "
                      "insistir, o comando passa)."};
  }
  return {false, ""};
}

}  // namespace zelva::cerebro
