#include "cerebro/autoteste.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "cerebro/digest.h"
#include "cerebro/revarredura.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// The passes live beside the session memory and go with their session: an entry
// counts only while the memory holds the very session it was made for (same record,
// same start), so a session that expired, was pruned or ended takes its passes along
// even when its key comes back. Read and written under the RAM's own lock, plus this
// table's mutex for the table itself.
struct PassesSessao {
  const Interacao* dono = nullptr;
  int64_t inicio = 0;
  std::unordered_map<std::string, AutoTesteOK> porPasta;
};
struct TabelaPasses {
  Mutex mu;
  std::unordered_map<const RAM*, std::unordered_map<std::string, PassesSessao>> porRam GUARDADO_POR(mu);
};
TabelaPasses& tabelaPasses() {
  static TabelaPasses* t = new TabelaPasses;  // lives as long as the process
  return *t;
}

bool daSessao(const PassesSessao& p, const Interacao* s) {
  return s != nullptr && p.dono == s && p.inicio == s->Inicio;
}

AutoTesteOK* passBloqueado(TabelaPasses& t, const RAM& ram, const Interacao* s, const std::string& sessao,
                           const std::string& pasta) EXIGE(t.mu) EXIGE_COMPARTILHADO(ram.mu) {
  auto r = t.porRam.find(&ram);
  if (r == t.porRam.end()) return nullptr;
  auto e = r->second.find(sessao);
  if (e == r->second.end() || !daSessao(e->second, s)) return nullptr;
  auto p = e->second.porPasta.find(pasta);
  return p == e->second.porPasta.end() ? nullptr : &p->second;
}

const RE2& rePosicaoGo() {
  static const RE2 re(R"(\.go:\d+(?::\d+)?:)");
  return re;
}

std::string pastaDoUsuario() {
  long tam = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(tam > 0 ? static_cast<size_t>(tam) : 16384);
  passwd pw{};
  passwd* achou = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &achou) == 0 && achou && achou->pw_dir &&
      *achou->pw_dir) {
    return achou->pw_dir;
  }
  return "";
}

}  // namespace

namespace detalhe {

std::string raizModuloGo(std::string_view pasta) {
  std::string p = caminho::Limpar(pasta);
  for (;;) {
    auto st = caminho::Stat(caminho::Juntar(p, "go.mod"));
    if (st && st->tipo != caminho::Tipo::Pasta) return p;
    std::string pai = caminho::Dir(p);
    if (pai == p) return "";
    p = std::move(pai);
  }
}

bool falhaDeVerdade(std::string_view saida) {
  if (saida.find("--- FAIL") != std::string_view::npos || saida.find("[build failed]") != std::string_view::npos ||
      saida.find("panic:") != std::string_view::npos) {
    return true;
  }
  return RE2::PartialMatch(saida, rePosicaoGo());
}

std::vector<std::string> linhasDeFalha(std::string_view saida) {
  std::vector<std::string> r;
  for (std::string_view l : texto::Dividir(texto::AparaEspacos(saida), "\n")) {
    std::string_view a = texto::AparaEspacos(l);
    if (a.empty() || a == "FAIL" || a.starts_with("FAIL\t")) continue;
    r.push_back(cortarLinha(l));
    if (r.size() == 5) break;
  }
  return r;
}

}  // namespace detalhe

std::vector<std::string> EnvGo(std::vector<std::string> ambiente) {
  for (const auto& e : ambiente) {
    if (e.starts_with("HOME=") && e.size() > 5) return ambiente;
  }
  std::string casa = pastaDoUsuario();
  ambiente.push_back("HOME=" + (casa.empty() ? std::string("/root") : casa));
  return ambiente;
}

Resultado<zelva::Execucao> RodarGo(const Contexto& ctx, std::string_view pasta, std::vector<std::string> args) {
  Comando c;
  c.programa = "go";
  c.args = std::move(args);
  c.pasta = std::string(pasta);
  // Exactly this environment, the last entry of a name winning (an appended HOME
  // replaces an empty one), as a Go parent hands it to its child.
  c.herdarAmbiente = false;
  c.ambiente = MesclarAmbiente({}, EnvGo(AmbienteAtual()));
  c.limiteSaida = kLimiteSaidaGo;
  c.saidasJuntas = true;
  return Rodar(ctx, c);
}

std::string HashPacoteGo(std::string_view pasta, std::chrono::steady_clock::time_point prazo) {
  auto entradas = caminho::LerPasta(pasta);
  if (!entradas) return "";
  Sha256 h;
  std::string buf(1 << 16, '\0');
  static constexpr char kZero[1] = {'\0'};
  for (const auto& e : *entradas) {
    if (e.tipo == caminho::Tipo::Pasta || !e.nome.ends_with(".go")) continue;
    const std::string p = caminho::Juntar(pasta, e.nome);
    // Checked before opening: a FIFO, a device or a link to a folder never is.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    caminho::Descritor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valido() || ::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    h.Escrever(e.nome).Escrever({kZero, 1});
    for (;;) {
      if (prazo != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= prazo)
        return "";
      ssize_t n = ::read(fd.fd(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return "";
      }
      h.Escrever({buf.data(), static_cast<size_t>(n)});
    }
    h.Escrever({kZero, 1});
  }
  return h.Hex();
}

AutoTeste AutoTesteDetalhado(const Contexto& ctx, std::string_view arquivo, std::chrono::milliseconds limite) {
  if (!arquivo.ends_with(".go")) return {};
  auto abs = caminho::Abs(arquivo);
  if (!abs) return {};
  const std::string pasta = caminho::Dir(*abs);
  const std::string raiz = detalhe::raizModuloGo(pasta);
  if (raiz.empty()) return {};
  auto rel = caminho::Rel(raiz, pasta);
  if (!rel) return {};
  // Always "." or "./...": the package argument can never read as a flag.
  const std::string pacote = *rel == "." ? std::string(".") : "./" + *rel;

  auto [lim, cancelar] = ctx.ComTempo(limite);
  const auto inicio = Contexto::Relogio::now();
  auto r = RodarGo(lim, raiz, {"test", "-count=1", pacote});
  const bool parado = lim.Feito();  // the limit or the request's end, before we release it
  cancelar();
  const double seg = std::chrono::duration<double>(Contexto::Relogio::now() - inicio).count();
  // Not started (no go, no folder): no evidence of anything.
  if (!r) return {};
  if (r->interrompido || (!r->Ok() && parado)) return {};
  if (!r->Ok()) {
    if (!detalhe::falhaDeVerdade(r->saida)) return {};
    const auto linhas = detalhe::linhasDeFalha(r->saida);
    std::string corpo;
    for (size_t i = 0; i < linhas.size(); ++i) {
      if (i) corpo += '\n';
      corpo += linhas[i];
    }
    return {fmt::format("[AUTO-TESTE PÓS-EDIÇÃO] go test {}: FALHOU ({:.1f}s)\n{}", pacote, seg, corpo), pasta,
            false};
  }
  if (r->saida.find("no test files") != std::string::npos) return {};
  return {fmt::format("[AUTO-TESTE PÓS-EDIÇÃO] go test {}: PASS ({:.1f}s) — testes do pacote já validados pelo "
                      "Cérebro; não é necessário rodar go test via Bash se a edição terminou.",
                      pacote, seg),
          pasta, true};
}

void RegistrarAutoTestePass(RAM& ram, std::string_view sessao, std::string_view pasta) {
  const std::string chave = caminho::Limpar(pasta);
  // Outside every lock, and bounded: a huge .go file must not hold the hook's request.
  const std::string hash = HashPacoteGo(chave, std::chrono::steady_clock::now() + kPrazoLeituraArquivo);
  if (hash.empty()) return;
  const std::string s(sessao);
  Trava lk(ram.mu);
  const Interacao* dono = ram.buscarBloqueado(s);
  if (dono == nullptr) return;
  TabelaPasses& t = tabelaPasses();
  Trava lt(t.mu);
  auto& daRam = t.porRam[&ram];
  // Passes of sessions the memory no longer holds go now.
  std::erase_if(daRam, [&](const auto& kv) EXIGE(ram.mu) { return !daSessao(kv.second, ram.buscarBloqueado(kv.first)); });
  PassesSessao& p = daRam[s];
  if (!daSessao(p, dono)) p = PassesSessao{dono, dono->Inicio, {}};
  p.porPasta[chave] = AutoTesteOK{hash, 0};
}

std::optional<AutoTesteOK> PassAutoTeste(const RAM& ram, std::string_view sessao, std::string_view pasta) {
  const std::string s(sessao);
  TravaCompartilhada lk(ram.mu);
  TabelaPasses& t = tabelaPasses();
  Trava lt(t.mu);
  const AutoTesteOK* p = passBloqueado(t, ram, ram.buscarBloqueado(s), s, caminho::Limpar(pasta));
  return p ? std::optional<AutoTesteOK>(*p) : std::nullopt;
}

bool BarrarGoTestRepetido(RAM& ram, std::string_view sessao, std::string_view pasta) {
  const std::string s(sessao);
  const std::string chave = caminho::Limpar(pasta);
  TabelaPasses& t = tabelaPasses();
  {
    // Without an unused pass there is nothing to compare: no hashing.
    TravaCompartilhada lk(ram.mu);
    Trava lt(t.mu);
    const AutoTesteOK* p = passBloqueado(t, ram, static_cast<const RAM&>(ram).buscarBloqueado(s), s, chave);
    if (p == nullptr || p->Bloqueios > 0) return false;
  }
  const std::string hash = HashPacoteGo(chave, std::chrono::steady_clock::now() + kPrazoLeituraArquivo);
  if (hash.empty()) return false;
  Trava lk(ram.mu);
  Trava lt(t.mu);
  AutoTesteOK* p = passBloqueado(t, ram, ram.buscarBloqueado(s), s, chave);
  if (p == nullptr || p->Hash != hash || p->Bloqueios > 0) return false;
  ++p->Bloqueios;
  return true;
}

std::vector<std::string> PacotesDeGoTest(std::string_view comando, std::string_view cwd) {
  std::string atual(cwd);
  for (const auto& seg : segmentosShell(comando)) {
    if (seg[0] == "cd" && seg.size() >= 2) {
      atual = seg[1].starts_with("/") ? seg[1] : caminho::Juntar(cwd, seg[1]);
      continue;
    }
    size_t i = 0;
    while (i < seg.size() && (seg[i] == "export" || seg[i].find('=') != std::string::npos)) ++i;
    if (seg.size() - i < 2 || seg[i] != "go" || seg[i + 1] != "test") continue;
    std::vector<std::string> pastas;
    for (size_t k = i + 2; k < seg.size(); ++k) {
      const std::string& w = seg[k];
      // Redirections ("2>&1" splits into "2>" and "1") and the repeat count say nothing.
      if (w.find_first_of("<>") != std::string::npos || w == "1" || w.starts_with("-count")) continue;
      if (w.starts_with("-") || w.find("...") != std::string::npos) return {};
      if (w == "." || w.starts_with("./") || w.starts_with("../")) {
        pastas.push_back(caminho::Juntar(atual, w));
        continue;
      }
      return {};  // an import path or a file name
    }
    return pastas;
  }
  return {};
}

std::pair<bool, std::string> AvaliarGoTestRepetido(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                   std::string_view comando, std::string_view cwd) {
  if (sessao.empty() || comando.empty() || !cb.AutoTesteAtivo(ctx)) return {false, ""};
  const auto pastas = PacotesDeGoTest(comando, cwd);
  if (pastas.size() == 1 && BarrarGoTestRepetido(*cb.RAM(), sessao, pastas[0])) {
    return {true, std::string(kMsgGoTestRepetido)};
  }
  return {false, ""};
}

}  // namespace zelva::cerebro
