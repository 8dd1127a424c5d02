// The prompt context on a copy of net/http (bench/cerebro_contexto.sh makes it: go.mod
// "module net/http", committed to git, then two files changed by the memories pinned
// in them): 20 pinned memories, 50 observer events and 10 refusals of one session, a
// previous session for the handoff and a 3000-line log.
//   first turn, symbol map: cold process (a new process per run) and warm
//   first turn, area map, with the atlas built in the project's own database
//   first later turn citing one function (snippet) and the log (digest)
//   plain later turns (delta and a prompt of 8+ words with memories)
// Each line: median and p95 beside the hook client's 1.5 s run budget, the time per run
// in analysis, outlines, memory search and git, and the bytes of each piece.
// Usage: cerebro_contexto_bench --raiz=<copy> [--n=15]   (--frio=<data> is the child run)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "cerebro/cache_esqueleto.h"
#include "cerebro/cerebro.h"
#include "cerebro/contexto_prompt.h"
#include "cerebro/memorias_fixadas.h"
#include "db/db.h"
#include "memoria/memoria.h"
#include "observador/observador.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

using namespace zelva;
namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

namespace {

// _exit skips destructors and atexit handlers, so on this path the scratch folder is not removed.
[[noreturn]] void morrer(const char* onde, const std::string& e) {
  std::fprintf(stderr, "%s: %s\n", onde, e.c_str());
  ::_exit(1);
}

double msDesde(Relogio::time_point a) { return std::chrono::duration<double, std::milli>(Relogio::now() - a).count(); }

// Initialises and then opens the database in the folder, and ends the run on either error. The
// cold child calls it on the parent's folder, which already holds a database.
std::shared_ptr<db::Pool> abrirBanco(const std::string& pasta) {
  if (auto s = db::Inicializar(pasta); !s) morrer("Inicializar", s.error().Mensagem());
  auto p = db::Abrir(pasta);
  if (!p) morrer("Abrir", p.error().Mensagem());
  return *p;
}

// Switches on the three pieces named here before the store is used; the results are ignored.
std::shared_ptr<cerebro::Store> cerebroEm(const std::shared_ptr<db::Pool>& pool) {
  auto cb = cerebro::Novo(pool);
  if (!cb) morrer("cerebro", cb.error().Mensagem());
  for (auto p : {"", "estado", "subagentes"}) (void)(*cb)->Ligar(Contexto::Fundo(), p);
  return *cb;
}

// One printed line: the wall time of each run, component times summed until fechar turns them into
// per-run means, and the piece-size text.
struct Figura {
  explicit Figura(std::string n) : nome(std::move(n)) {}
  std::string nome;
  std::vector<double> ms;
  double analise = 0, esqueletos = 0, busca = 0, git = 0;  // ms per run
  std::string pecas;
};

// The default member initialisers run at construction, so a Marca is a snapshot of the cumulative
// counters at the moment it is declared.
struct Marca {
  cerebro::EstatisticasContexto c = cerebro::EstatisticasContextoPrompt();
  cerebro::EstatisticasEsqueleto e = cerebro::EstatisticasCacheEsqueleto();
  int64_t b = cerebro::NsBuscaMemoria();
};

// Adds what the timed call since m0 spent; fechar turns the sums into per-run means.
void somar(Figura& f, const Marca& m0) {
  // The second snapshot is taken when somar runs, so the differences cover only the timed call.
  // Nanoseconds become milliseconds: 3,500,000 ns adds 3.5.
  Marca m1;
  f.analise += static_cast<double>(m1.c.nsEsperaAnalise - m0.c.nsEsperaAnalise) / 1e6;
  f.esqueletos += static_cast<double>(m1.e.nsExtracao - m0.e.nsExtracao) / 1e6;
  f.busca += static_cast<double>(m1.b - m0.b) / 1e6;
  f.git += static_cast<double>(m1.c.nsGit - m0.c.nsGit) / 1e6;
}
void fechar(Figura& f) {
  // The max with 1 keeps an empty figure from dividing by zero.
  const double n = static_cast<double>(std::max<size_t>(f.ms.size(), 1));
  f.analise /= n, f.esqueletos /= n, f.busca /= n, f.git /= n;
}

// There are always n ≥ 3 samples here, so indexing the sorted vector needs no empty check.
void imprimir(const Figura& f) {
  std::vector<double> v = f.ms;
  std::sort(v.begin(), v.end());
  const double med = v[v.size() / 2];
  // With n = 15, 15 × 0.95 = 14.25, which truncates to index 14, the slowest run; the min clamps
  // the index to the last element.
  const double p95 = v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.95))];
  // Each median and p95 is also shown as a fraction of the 1500 ms budget; for example, 300 ms
  // prints 0.200.
  std::printf("%-34s mediana %7.1f ms (%.3f de 1.5 s)  p95 %7.1f ms (%.3f)  análise %6.1f  esqueletos %6.1f  busca %6.1f  git %5.1f ms/volta\n",
              f.nome.c_str(), med, med / 1500, p95, p95 / 1500, f.analise, f.esqueletos, f.busca, f.git);
  if (!f.pecas.empty()) std::printf("%-34s %s\n", "", f.pecas.c_str());
}

// Bytes of the pieces of a first-turn text: the map, the handoff (runes), the memory block (tokens).
std::string pecasPrimeiro(const std::string& t) {
  // Either marker may be absent. Taking the min of the two positions cuts the map at whichever
  // comes first, or keeps the whole text when neither is found.
  size_t h = t.find("\n[HANDOFF SESSÃO ANTERIOR] ");
  size_t p = t.find("\n[MEMÓRIA DA PEDRA]");
  std::string mapa = t.substr(0, std::min(h, p));
  // The handoff runs from just after its newline to the memory marker, or to the end of the text
  // when there is no memory block.
  std::string handoff = h == std::string::npos ? "" : t.substr(h + 1, (p == std::string::npos ? t.size() : p) - h - 1);
  std::string bloco = p == std::string::npos ? "" : t.substr(p + 1);
  char buf[256];
  // Tokens are estimated as bytes / 4 rounded up, so 401 bytes count as 101.
  std::snprintf(buf, sizeof buf, "mapa %zu/1500 B, handoff %lld/600 runas, memórias %zu/400 tokens%s", mapa.size(),
                static_cast<long long>(texto::ContarRunas(handoff)), (bloco.size() + 3) / 4,
                mapa.find("chamadores") != std::string::npos ? ", com chamadores" : ", sem chamadores");
  return buf;
}

int64_t agora() { return tempo::AgoraUnix(); }

// Writes the row straight into observador_eventos through the pool, stamped with the current Unix
// time, without going through an Observador.
void evento(db::Pool& p, const std::string& sessao, const std::string& tipo, const std::string& arq,
            const std::string& faixa, const std::string& cmd, int saida, const std::string& cwd,
            const std::string& item = "", const std::string& decisao = "") {
  auto r = p.Exec(Contexto::Fundo(),
                  "INSERT INTO observador_eventos (sessao, tipo, arquivo, faixa_linhas, comando, codigo_saida, cwd, "
                  "item, decisao, ts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {sessao, tipo, arq, faixa, cmd, saida, cwd, item, decisao, agora()});
  if (!r) morrer("evento", r.error().Mensagem());
}

// The child of a cold run: a fresh process, one first turn, its time on stdout.
int frio(const std::string& dados, const std::string& raiz) {
  // Opens the database the parent filled, so the cold run sees the same memories and history.
  auto pool = abrirBanco(dados);
  auto cb = cerebroEm(pool);
  auto a = Relogio::now();
  // The session id carries the child's pid, so every cold run is a first turn of a new session.
  auto t = cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), "frio-" + std::to_string(::getpid()), raiz, true, "");
  double ms = msDesde(a);
  Marca m;
  // The counters are printed as they stand, with no earlier mark to subtract; the parent averages
  // them as this run's own figures.
  std::printf("%.3f %.3f %.3f %.3f %s\n", ms, m.c.nsEsperaAnalise / 1e6, m.e.nsExtracao / 1e6, m.c.nsGit / 1e6,
              t ? pecasPrimeiro(*t).c_str() : "erro");
  // _exit does not flush stdio buffers, and stdout here is a pipe to the parent, so the line must
  // be flushed first.
  std::fflush(stdout);
  ::_exit(0);  // the analysis left running in the background is not waited for
}

}  // namespace

int main(int argc, char** argv) {
  std::string raiz, dadosFrio;
  int n = 15;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--raiz=")) raiz = a.substr(7);
    else if (a.starts_with("--n=")) n = std::max(3, std::atoi(a.c_str() + 4));
    else if (a.starts_with("--frio=")) dadosFrio = a.substr(7);
  }
  if (raiz.empty()) morrer("uso", "cerebro_contexto_bench --raiz=<cópia de net/http> [--n=15]");
  // Made canonical so the root matches the paths the brain produces; the atlas source below
  // compares it by exact string.
  raiz = fs::canonical(raiz).string();
  // Child mode: run one cold first turn and exit without preparing anything.
  if (!dadosFrio.empty()) return frio(dadosFrio, raiz);

  // The pid in the name keeps concurrent runs of the bench apart.
  const std::string tmp = fs::temp_directory_path() / ("zelva-ctx-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  auto pool = abrirBanco(tmp + "/dados");
  auto cb = cerebroEm(pool);
  auto obs = observador::Observador::Novo(pool);
  if (!obs) morrer("observador", obs.error().Mensagem());

  // 20 memories in the two files changed after the commit.
  auto pedra = cerebro::pedraDe(*cb, raiz);
  if (!pedra) morrer("pedra", "não abriu");
  const char* temas[] = {"timeout", "cabeçalho", "cookie", "redirect", "keepalive", "gzip", "proxy", "tls", "chunked", "mux"};
  // Themes cycle every 10 while files alternate by parity, so runs i and i + 10 share both. For
  // example, 3 and 13 both pin "keepalive" in server.go.
  for (int i = 0; i < 20; ++i) {
    const std::string arq = i % 2 ? "server.go" : "client.go";
    memoria::Decisao d;
    d.Abordagem = std::string("tratar ") + temas[i % 10] + " no laço principal";
    auto h = pedra->ChumbarDecisao(Contexto::Fundo(), arq,
                                   std::string("o servidor http respeita ") + temas[i % 10] + " do cliente na conexão",
                                   std::string("servidor cliente conexão ") + temas[i % 10], d);
    if (!h) morrer("memória", h.error().Mensagem());
    // Appends a reference comment carrying the memory's hash, so the file now differs from the
    // committed copy.
    std::FILE* f = std::fopen((raiz + "/" + arq).c_str(), "a");
    std::fprintf(f, "\n// [zelva-ref: %s]\n", h->c_str());
    std::fclose(f);
  }
  // The previous session and the measured session's history.
  evento(*pool, "anterior", "edicao", raiz + "/server.go", "", "", 0, raiz);
  evento(*pool, "anterior", "comando", "", "", "go test ./... -run TestServeMux", 1, raiz);
  evento(*pool, "anterior", "relato", "", "", "", 0, raiz, "passo 2", "cortar o keepalive ocioso");
  // A 3000-line log with one failure.
  {
    std::FILE* f = std::fopen((raiz + "/servidor.log").c_str(), "w");
    for (int i = 1; i <= 3000; ++i) {
      if (i == 2000) std::fprintf(f, "ERROR http: TLS handshake error from 10.0.0.7:51234: EOF\n");
      else std::fprintf(f, "info: requisição %d atendida em %d ms\n", i, i % 37);
    }
    std::fclose(f);
  }
  std::vector<std::string> goFiles;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    std::string s = e.path().filename().string();
    if (s.ends_with(".go") && !s.ends_with("_test.go")) goFiles.push_back(e.path().string());
  }
  // Sorted so that history events pick the same files on every run.
  std::sort(goFiles.begin(), goFiles.end());
  // For each session, 50 events: i = 9, 29 and 49 are builds with exit 0, while 19 and 39 exit 2.
  // The five i with i % 5 == 4 are edits, and the other 40 are reads of 41-line ranges. Then come
  // 10 refusals over the first four files.
  auto historico = [&](const std::string& sessao) {
    for (int i = 0; i < 50; ++i) {
      const std::string& f = goFiles[static_cast<size_t>(i) % goFiles.size()];
      if (i % 10 == 9) evento(*pool, sessao, "comando", "", "", "go build ./...", i % 20 == 19 ? 2 : 0, raiz);
      else if (i % 5 == 4) evento(*pool, sessao, "edicao", f, "", "", 0, raiz);
      else evento(*pool, sessao, "leitura", f, std::to_string(i) + "-" + std::to_string(i + 40), "", 0, raiz);
    }
    for (int i = 0; i < 10; ++i) {
      (void)cb->RegistrarBloqueio(Contexto::Fundo(), sessao, goFiles[static_cast<size_t>(i % 4)], "1-100", 4000);
    }
  };
  std::printf("net/http: %zu arquivos Go fora de testes (com subpastas) em %s\n", goFiles.size(), raiz.c_str());

  // ---- first turn, symbol map, cold process ----
  {
    Figura f{"1º turno, mapa de símbolos, frio"};
    double an = 0, es = 0, gi = 0;
    std::string pecas;
    for (int i = 0; i < n; ++i) {
      // Re-runs this same binary with --frio, so each cold sample is a new process on the shared
      // database.
      std::string cmd = std::string(argv[0]) + " --raiz=" + raiz + " --frio=" + tmp + "/dados";
      std::FILE* p = ::popen(cmd.c_str(), "r");
      char buf[512] = {};
      if (!p || !std::fgets(buf, sizeof buf, p)) morrer("frio", "sem resposta");
      ::pclose(p);
      double ms = 0, a = 0, e = 0, g = 0;
      int usados = 0;
      // %n records how many bytes the four numbers and the whitespace after them used, so the rest
      // of the line is the piece text.
      std::sscanf(buf, "%lf %lf %lf %lf %n", &ms, &a, &e, &g, &usados);
      f.ms.push_back(ms);
      an += a, es += e, gi += g;
      pecas = std::string(buf + usados);
      while (!pecas.empty() && pecas.back() == '\n') pecas.pop_back();
    }
    // The child's counters are already per run, so they are averaged over n here instead of going
    // through somar and fechar.
    f.analise = an / n, f.esqueletos = es / n, f.git = gi / n;
    f.pecas = pecas;
    imprimir(f);
  }

  // ---- first turn, symbol map, warm (the analysis already done in this process) ----
  (void)cerebro::GerarMapaInicial(*cb, Contexto::Fundo(), raiz);
  {
    // GerarMapaInicial has already run the analysis in this process, so these first turns measure
    // the warm path; each uses a new session.
    Figura f{"1º turno, mapa de símbolos, quente"};
    for (int i = 0; i < n; ++i) {
      Marca m0;
      auto a = Relogio::now();
      auto t = cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), "q" + std::to_string(i), raiz, true, "");
      f.ms.push_back(msDesde(a));
      somar(f, m0);
      if (t) f.pecas = pecasPrimeiro(*t);
    }
    fechar(f);
    imprimir(f);
  }

  // ---- first turn, area map (atlas built in the project's own database) ----
  {
    atlas::OpcoesLojas op;
    op.raiz = raiz;
    // The atlas lives in a database of its own under the scratch folder, apart from the brain's.
    op.pastaBanco = tmp + "/projeto";
    auto lojas = atlas::Lojas::Novo(std::move(op));
    if (!lojas) morrer("lojas", lojas.error().Mensagem());
    // Closes the stores when this block ends.
    auto fecharLojas = atlas::FecharAoSair(*lojas);
    auto a0 = Relogio::now();
    auto c = lojas->atlas->Construir(Contexto::Fundo());
    if (!c) morrer("Construir", c.error().Mensagem());
    std::printf("atlas construído em %.0f ms\n", msDesde(a0));
    std::shared_ptr<atlas::Atlas> atlasProj = lojas->atlas;
    // The brain gets this atlas only for this exact root. The lambda holds references to atlasProj
    // and raiz, so it must be cleared before the block ends.
    cb->DefinirFonteAtlas([&](std::string_view r) { return r == raiz ? atlasProj : nullptr; });
    Figura f{"1º turno, mapa de áreas"};
    for (int i = 0; i < n; ++i) {
      Marca m0;
      auto a = Relogio::now();
      auto t = cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), "ar" + std::to_string(i), raiz, true, "");
      f.ms.push_back(msDesde(a));
      somar(f, m0);
      if (t) f.pecas = pecasPrimeiro(*t);
    }
    fechar(f);
    imprimir(f);
    // Clears the source so the later figures run without the area map.
    cb->DefinirFonteAtlas(nullptr);
  }

  // ---- first later turn: snippet and digest ----
  std::string funcao;
  for (auto c : {"ParseHTTPVersion", "CanonicalHeaderKey", "MaxBytesReader", "DetectContentType", "StatusText"}) {
    // Takes the first candidate for which a snippet comes back; if none does, funcao stays empty.
    if (!cerebro::SnippetDoPrompt(Contexto::Fundo(), raiz, c).empty()) {
      funcao = c;
      break;
    }
  }
  for (auto [nome, prompt] : {std::pair<std::string, std::string>{"1ª volta seguinte, trecho (" + funcao + ")",
                                                                   "explique o que faz " + funcao + " aqui"},
                              {"1ª volta seguinte, digest do log", "por que falhou em servidor.log ontem"}}) {
    Figura f{nome};
    size_t bytes = 0, linhas = 0;
    for (int i = 0; i < n; ++i) {
      // Each run uses a new session: an untimed first turn and the history come first, so the
      // timed call is the session's first later turn.
      const std::string s = nome + std::to_string(i);
      (void)cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), s, raiz, true, "");
      historico(s);
      Marca m0;
      auto a = Relogio::now();
      auto t = cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), s, raiz, false, prompt);
      f.ms.push_back(msDesde(a));
      somar(f, m0);
      if (t) {
        // The piece starts at the snippet header or, failing that, at the digest header, and runs
        // up to the protocol block. Its bytes and lines are those of the last run.
        size_t i0 = t->find("ZELVANOR · trecho citado");
        if (i0 == std::string::npos) i0 = t->find("ZELVANOR (não é erro)");
        size_t i1 = t->find("\nZELVANOR PROTOCOLO", i0 == std::string::npos ? 0 : i0);
        std::string peca = i0 == std::string::npos ? "" : t->substr(i0, i1 == std::string::npos ? std::string::npos : i1 - i0);
        bytes = peca.size();
        linhas = static_cast<size_t>(std::count(peca.begin(), peca.end(), '\n'));
      }
    }
    fechar(f);
    char buf[160];
    std::snprintf(buf, sizeof buf, "peça %zu B, %zu linhas (trecho: até 35 linhas de código)", bytes, linhas);
    f.pecas = buf;
    imprimir(f);
  }

  // ---- plain later turns: the delta and memories ----
  {
    Figura f{"volta seguinte (delta + memórias)"};
    size_t delta = 0, bloco = 0;
    for (int i = 0; i < n; ++i) {
      // A first turn and a later turn with a short prompt come before the history, so the timed
      // turn is a plain later one.
      const std::string s = "d" + std::to_string(i);
      (void)cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), s, raiz, true, "");
      (void)cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), s, raiz, false, "ok");
      historico(s);
      Marca m0;
      auto a = Relogio::now();
      // A prompt of more than 8 words that names the pinned themes timeout and keepalive, so
      // memories can match.
      auto t = cerebro::ProcessarHookLLM(*cb, Contexto::Fundo(), s, raiz, false,
                                         "como o servidor trata timeout e keepalive do cliente na conexão");
      f.ms.push_back(msDesde(a));
      somar(f, m0);
      if (t) {
        size_t p = t->find("[MEMÓRIA DA PEDRA]");
        size_t q = t->find("\nZELVANOR PROTOCOLO");
        const size_t fim = std::min(p, q);
        // The delta is the text before the memory block or the protocol, whichever comes first,
        // less the newline before it. A marker at offset 0 or no marker at all gives 0.
        delta = fim == std::string::npos || fim == 0 ? 0 : fim - 1;  // the newline before the next piece
        // The block is measured up to the protocol marker, or to the end of the text when that
        // marker is absent.
        bloco = p == std::string::npos ? 0 : (q == std::string::npos ? t->size() : q) - p;
      }
    }
    fechar(f);
    char buf[160];
    std::snprintf(buf, sizeof buf, "delta %zu/800 B, memórias %zu/400 tokens", delta, (bloco + 3) / 4);
    f.pecas = buf;
    imprimir(f);
  }
  std::error_code ec;
  // The error code keeps a removal failure from throwing.
  fs::remove_all(tmp, ec);
  // _exit follows without flushing stdio or running destructors, so stdout is flushed first.
  std::fflush(stdout);
  ::_exit(0);
}
