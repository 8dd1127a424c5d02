#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "consumo/teste_consumo.h"

namespace zelva::consumo {
namespace {

using teste::Banco;
using teste::Escrever;
using teste::kAgora;
using teste::kMeiaNoiteBR;
using teste::PastaTemp;
namespace fs = teste::fs;

const Contexto ctx = Contexto::Fundo();

std::string Iso(int64_t unix) {
  tempo::Civil c = tempo::EmFuso(unix, tempo::FusoUTC());
  char b[40];
  snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.250Z", c.ano, c.mes, c.dia, c.hora, c.minuto, c.segundo);
  return b;
}

std::string Assist(const std::string& id, int64_t e, int64_t s, int64_t ts = kAgora, const std::string& req = "r") {
  return R"({"type":"assistant","requestId":")" + req + R"(","timestamp":")" + Iso(ts) + R"(","message":{"id":")" + id +
         R"(","model":"claude-opus-4","role":"assistant","usage":{"input_tokens":)" + std::to_string(e) +
         R"(,"output_tokens":)" + std::to_string(s) +
         R"(,"cache_read_input_tokens":100,"cache_creation_input_tokens":7}}})"
         "\n";
}
std::string Usuario(const std::string& texto) {
  return R"({"type":"user","message":{"role":"user","content":")" + texto + "\"}}\n";
}
std::string ChamadaAgente(const std::string& id, const std::string& tipo, int64_t ts) {
  return R"({"type":"assistant","timestamp":")" + Iso(ts) + R"(","message":{"id":"mx)" + id +
         R"(","role":"assistant","content":[{"type":"tool_use","id":")" + id +
         R"(","name":"Agent","input":{"subagent_type":")" + tipo +
         R"("}}]}})"
         "\n";
}
std::string ResultadoAgente(const std::string& id, const std::string& agente, int64_t ts) {
  return R"({"type":"user","timestamp":")" + Iso(ts) +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","content":"ok"}]},"toolUseResult":{"agentId":")" + agente +
         R"("}})"
         "\n";
}

TEST(ColetarClaude, PrimeiraColetaArvoreInteira) {
  Banco b;
  PastaTemp p;
  const std::string proj = p / "projects/-work-x";
  Escrever(proj + "/s1.jsonl", Usuario("oi") + ChamadaAgente("tu1", "zelva-leitor", kAgora - 100) +
                                   Assist("m1", 10, 20) + ResultadoAgente("tu1", "ag1", kAgora - 50) +
                                   ChamadaAgente("tu2", " ", kAgora - 40) + Assist("m0", 1, 1, kMeiaNoiteBR - 1));
  Escrever(proj + "/s1/subagents/agent-ag1.jsonl", Assist("m2", 5, 5));
  Escrever(proj + "/s1/subagents/agent-ag1.meta.json",
           R"({"agentType":"Explore","description":"  uma descrição bem longa que passa de quarenta runas  "})");
  Escrever(proj + "/s1/subagents/agent-.jsonl", Assist("m3", 1, 1));  // empty id: a main transcript
  Escrever(proj + "/s1/outros/agent-ag2.jsonl", Assist("m4", 1, 1));  // not under "subagents"
  Escrever(proj + "/vazio.jsonl", "");
  Escrever(proj + "/nota.txt", Assist("m5", 1, 1));
  ASSERT_EQ(mkfifo((proj + "/cano.jsonl").c_str(), 0600), 0);   // must not block
  fs::create_symlink(proj + "/s1.jsonl", proj + "/elo.jsonl");  // links are not followed
  // The found folder itself may be a link.
  fs::create_symlink(p / "projects", p / "atalho");

  auto n = ColetarClaude(ctx, b.st.get(), p / "atalho");
  ASSERT_TRUE(n) << n.error().Mensagem();
  EXPECT_EQ(*n, 5);
  EXPECT_EQ(b.Texto("SELECT sessao, msg_id, subagente, agente_id FROM consumo ORDER BY msg_id"),
            "s1,m0,,|s1,m1,,|s1,m2,Explore · uma descrição bem longa que passa de qu…,ag1|agent-,m3,,|agent-ag2,m4,,");
  EXPECT_EQ(b.Texto("SELECT origem FROM consumo_delta d WHERE ts_coleta < " + std::to_string(kMeiaNoiteBR)),
            "antes_da_medicao");
  EXPECT_EQ(b.Texto("SELECT agente_id, tipo, inicio, fim FROM atividade ORDER BY agente_id"),
            "ag1,zelva-leitor," + std::to_string(kAgora - 100) + "," + std::to_string(kAgora - 50) +
                "|tu-tu2,general-purpose," + std::to_string(kAgora - 40) + "," + std::to_string(kAgora - 40));
}

TEST(ColetarClaude, SemStoreESemPasta) {
  EXPECT_EQ(ColetarClaude(ctx, nullptr, "").error().Mensagem(), "store de consumo obrigatório");
  EXPECT_EQ(ColetarCodex(ctx, nullptr, "").error().Mensagem(), "store de consumo obrigatório");
  EXPECT_EQ(ColetarHermes(ctx, nullptr, "").error().Mensagem(), "store de consumo obrigatório");
  Banco b;
  PastaTemp p;
  auto n = ColetarClaude(ctx, b.st.get(), p / "nao-existe");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
}

TEST(ColetarClaude, PrazoCortaAColeta) {
  Banco b;
  PastaTemp p;
  Escrever(p / "projects/x/s.jsonl", Assist("m1", 1, 1));
  auto [c, cancelar] = ctx.ComCancelamento();
  cancelar();
  auto n = ColetarClaude(c, b.st.get(), p / "projects");
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().EhCancelado());
}

TEST(ColetarClaude, PrazoNoMeioDaRodadaEAProximaContinua) {
  Banco b;
  PastaTemp p;
  for (int i = 0; i < 6; ++i)
    Escrever(p / ("projects/x/s" + std::to_string(i) + ".jsonl"), Assist("m" + std::to_string(i), 1, 1));
  auto [c, cancelar] = ctx.ComCancelamento();
  // The deadline strikes while the third file is handled (the clock is read per file).
  int leituras = 0;
  b.st->UsarRelogio([&, cancelar = cancelar] {
    if (++leituras == 6) cancelar();
    return Momento{kAgora, &b.fusoFixo};
  });
  Marcadores marc;
  auto n = ColetarClaude(c, b.st.get(), p / "projects", &marc);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().EhCancelado());
  const int64_t guardados = b.Um("SELECT COUNT(*) FROM consumo");
  EXPECT_GT(guardados, 0);
  EXPECT_LT(guardados, 6);
  b.st->UsarRelogio([&] { return Momento{kAgora, &b.fusoFixo}; });
  auto m = ColetarClaude(ctx, b.st.get(), p / "projects", &marc);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, 6 - guardados);  // what was stored is not read again
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_delta"), 6);
}

TEST(ColetarClaude, ArquivoComMuitasRespostasNaoParaOResto) {
  Banco b;
  PastaTemp p;
  std::string grande;
  for (int i = 0; i <= 50000; ++i)
    grande += R"({"type":"assistant","message":{"id":"g)" + std::to_string(i) +
              R"(","usage":{"output_tokens":1}}})"
              "\n";
  Escrever(p / "projects/x/a.jsonl", grande);
  Escrever(p / "projects/x/b.jsonl", Assist("m1", 1, 1));
  Marcadores marc;
  auto n = ColetarClaude(ctx, b.st.get(), p / "projects", &marc);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(marc.Tamanho(), 2u);
}

// The store's counters and the delta sums, to compare two ways of collecting. A row's
// `ts` is left out: it is the time of the message's first sight, which in pieces may be
// its first line rather than its last.
std::string Retrato(Banco& b) {
  return b.Texto(
             "SELECT cli, sessao, msg_id, modelo, subagente, agente_id, entrada, saida, cache_leitura, "
             "cache_escrita FROM consumo ORDER BY 1, 2, 3") +
         "\n" +
         b.Texto(
             "SELECT cli, sessao, modelo, origem, SUM(entrada), SUM(saida), SUM(cache_leitura), "
             "SUM(cache_escrita) FROM consumo_delta GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4") +
         "\n" + b.Texto("SELECT agente_id, tipo, inicio, fim FROM atividade ORDER BY 1");
}

std::string Codex(int i, int64_t T, int64_t in, int64_t out) {
  return R"({"timestamp":")" + Iso(kAgora - 1000 + i) +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)" +
         std::to_string(T) + R"(},"last_token_usage":{"input_tokens":)" + std::to_string(in) +
         R"(,"cached_input_tokens":2,"output_tokens":)" + std::to_string(out) + R"(,"total_tokens":)" +
         std::to_string(in + out) + "}}}}\n";
}

TEST(Marcadores, PedacosAleatoriosDaoOMesmoQueUmaLeitura) {
  // Two transcripts (a message on two lines, a subagent call answered later), a
  // subagent transcript and a Codex file, built whole first.
  std::string s1, s2, sub, cx;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "m" + std::to_string(i);
    s1 += Assist(id, 10 + i, 1, kAgora - 5000 + i) + Assist(id, 10 + i, 30 + i, kAgora - 5000 + i + 1);
    if (i % 7 == 0) s1 += Usuario(std::string(3000, 'u'));
    if (i == 5) s1 += ChamadaAgente("tuA", "Explore", kAgora - 4000);
    if (i == 30) s1 += ResultadoAgente("tuA", "agA", kAgora - 3000);
    // A fork copies earlier lines, ids included, into another session.
    if (i < 10) s2 += Assist(id, 10 + i, 30 + i, kAgora - 5000 + i + 1);
    sub += Assist("sub" + std::to_string(i), 3, 4, kAgora - 2000 + i);
  }
  s2 += Assist("f1", 1, 2);
  const std::string meta = R"({"type":"session_meta","payload":{"id":"cx-1"}})"
                           "\n" +
                           std::string(R"({"type":"turn_context","payload":{"model":"gpt-5"}})") + "\n";
  cx = meta;
  for (int i = 0; i < 30; ++i) cx += Codex(i, 100 * (i + 1), 20 + i, 5);
  const std::map<std::string, std::string> arquivos = {
      {"projects/x/s1.jsonl", s1},
      {"projects/x/s2.jsonl", s2},
      {"projects/x/s1/subagents/agent-agA.jsonl", sub},
      {"sessions/2026/rollout-1.jsonl", cx},
  };

  Banco inteiro;
  {
    PastaTemp p;
    for (const auto& [rel, dados] : arquivos) Escrever(p / rel, dados);
    ASSERT_TRUE(ColetarClaude(ctx, inteiro.st.get(), p / "projects"));
    ASSERT_TRUE(ColetarCodex(ctx, inteiro.st.get(), p / "sessions"));
  }
  const std::string esperado = Retrato(inteiro);

  for (unsigned semente : {1u, 2u, 3u}) {
    std::mt19937 rng(semente);
    Banco b;
    PastaTemp p;
    Marcadores mc, mx;
    std::map<std::string, size_t> escrito;
    for (const auto& [rel, dados] : arquivos) {
      escrito[rel] = 0;
      Escrever(p / rel, "");
    }
    bool falta = true;
    while (falta) {
      falta = false;
      for (const auto& [rel, dados] : arquivos) {
        size_t& k = escrito[rel];
        if (k >= dados.size()) continue;
        // The fork copies the original's lines once they are written.
        if (rel == "projects/x/s2.jsonl" && escrito["projects/x/s1.jsonl"] < s1.size()) {
          falta = true;
          continue;
        }
        // Pieces of any size: many end inside a line.
        size_t n = std::min(dados.size() - k, size_t{1} + rng() % 900);
        Escrever(p / rel, dados.substr(k, n), true);
        k += n;
        falta = falta || k < dados.size();
      }
      ASSERT_TRUE(ColetarClaude(ctx, b.st.get(), p / "projects", &mc));
      ASSERT_TRUE(ColetarCodex(ctx, b.st.get(), p / "sessions", &mx));
    }
    // The agent-call row without a result from the early pieces stays, as it does when
    // the result arrives on a later run; everything else is the same.
    std::string r = Retrato(b);
    const std::string tu = "|tu-tuA,Explore," + std::to_string(kAgora - 4000) + "," + std::to_string(kAgora - 4000);
    if (auto pos = r.find(tu); pos != std::string::npos) r.erase(pos, tu.size());
    EXPECT_EQ(r, esperado) << "semente " << semente;
  }
}

TEST(Marcadores, ArquivoSemMudancaCustaUmStat) {
  Banco b;
  PastaTemp p;
  const std::string f = p / "projects/x/s.jsonl";
  Escrever(f, Assist("m1", 1, 1));
  Marcadores marc;
  ASSERT_EQ(*ColetarClaude(ctx, b.st.get(), p / "projects", &marc), 1);
  struct stat antes {};
  ASSERT_EQ(stat(f.c_str(), &antes), 0);
  // Same size, same inode, same time: the content is not looked at.
  {
    std::string outro = Assist("m9", 1, 1);
    FILE* a = fopen(f.c_str(), "r+");
    fwrite(outro.data(), 1, outro.size(), a);
    fclose(a);
    struct timespec t[2] = {antes.st_atim, antes.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
  }
  EXPECT_EQ(*ColetarClaude(ctx, b.st.get(), p / "projects", &marc), 0);
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo"), 1);
}

TEST(Marcadores, ArquivoReescritoOuTruncadoELidoDeNovo) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string&)> mudar;
  };
  const Caso casos[] = {
      {"encolheu", [](const std::string& f) { Escrever(f, Assist("n1", 2, 2)); }},
      {"outro inode",
       [](const std::string& f) {
         Escrever(f + ".tmp", Assist("m1", 1, 1) + Assist("m2", 1, 1) + Assist("n1", 2, 2));
         fs::rename(f + ".tmp", f);
       }},
      {"mudou antes do marcador",
       [](const std::string& f) {
         std::string s = Assist("m1", 1, 1) + Assist("m2", 1, 1);
         s.replace(s.find("\"m2\""), 4, "\"n1\"");
         Escrever(f, s + Assist("n2", 2, 2));
       }},
  };
  for (const auto& c : casos) {
    Banco b;
    PastaTemp p;
    const std::string f = p / "projects/x/s.jsonl";
    Escrever(f, Assist("m1", 1, 1) + Assist("m2", 1, 1));
    Marcadores marc;
    ASSERT_EQ(*ColetarClaude(ctx, b.st.get(), p / "projects", &marc), 2) << c.nome;
    c.mudar(f);
    ASSERT_TRUE(ColetarClaude(ctx, b.st.get(), p / "projects", &marc)) << c.nome;
    EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo WHERE msg_id = 'n1'"), 1) << c.nome;
  }
}

TEST(Marcadores, ArquivoSumidoSaiDosMarcadores) {
  Banco b;
  PastaTemp p;
  Escrever(p / "projects/x/a.jsonl", Assist("m1", 1, 1));
  Escrever(p / "projects/x/b.jsonl", Assist("m2", 1, 1));
  Marcadores marc;
  ASSERT_TRUE(ColetarClaude(ctx, b.st.get(), p / "projects", &marc));
  EXPECT_EQ(marc.Tamanho(), 2u);
  fs::remove(p / "projects/x/a.jsonl");
  ASSERT_TRUE(ColetarClaude(ctx, b.st.get(), p / "projects", &marc));
  EXPECT_EQ(marc.Tamanho(), 1u);
}

TEST(ColetarCodex, SessaoDoArquivo) {
  Banco b;
  PastaTemp p;
  Escrever(p / "sessions/2026/03/rollout-abc.jsonl", Codex(0, 10, 5, 5));
  Escrever(p / "sessions/2026/03/rollout-def.jsonl", R"({"type":"session_meta","payload":{"id":"sess-9"}})"
                                                     "\n" +
                                                         Codex(0, 10, 5, 5));
  Escrever(p / "sessions/2026/03/outro.jsonl", Codex(0, 10, 5, 5));
  auto n = ColetarCodex(ctx, b.st.get(), p / "sessions");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(b.Texto("SELECT cli, sessao, msg_id FROM consumo ORDER BY sessao"),
            "codex,rollout-abc,tc-10-0|codex,sess-9,tc-10-0");
}

using teste::CriarHermes;
using teste::kEsquemaHermes;

TEST(ColetarHermes, TotaisViramIncrementos) {
  Banco b;
  PastaTemp p;
  const std::string db = p / "state.db";
  unsetenv("HERMES_HOME");
  setenv("HOME", (p / "casa").c_str(), 1);
  auto falta = ColetarHermes(ctx, b.st.get(), p / "falta.db");
  ASSERT_FALSE(falta);
  EXPECT_TRUE(falta.error().Mensagem().starts_with("ler hermes: abrir hermes state.db: ")) << falta.error().Mensagem();
  CriarHermes(db, std::string(kEsquemaHermes) + "INSERT INTO session_model_usage VALUES ('h','gpt-x',1,100,10,0,0,0," +
                      std::to_string(kAgora - 10) + "," + std::to_string(kAgora - 5) + ");");
  ASSERT_EQ(*ColetarHermes(ctx, b.st.get(), db), 1);
  CriarHermes(db, "UPDATE session_model_usage SET input_tokens = 150;");
  ASSERT_EQ(*ColetarHermes(ctx, b.st.get(), db), 1);
  EXPECT_EQ(b.Texto("SELECT entrada, saida FROM consumo_delta ORDER BY rowid"), "100,10|50,0");
}

TEST(Coletores, PrimeiraRodadaTiquesEParada) {
  Banco b;
  PastaTemp p;
  const std::string f = p / "projects/x/s.jsonl";
  Escrever(f, Assist("m1", 1, 1));
  Escrever(p / "sessions/rollout-a.jsonl", Codex(0, 10, 5, 5));
  auto pararC = IniciarColetorClaude(ctx, b.st.get(), p / "projects", std::chrono::milliseconds(50));
  auto pararX = IniciarColetorCodex(ctx, b.st.get(), p / "sessions", std::chrono::milliseconds(50));
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return b.Um("SELECT COUNT(*) FROM consumo") == 2; }));
  Escrever(f, Assist("m2", 1, 1), true);
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return b.Um("SELECT COUNT(*) FROM consumo") == 3; }));
  pararC();
  pararC();  // a second call does nothing more
  pararX();
  Escrever(f, Assist("m3", 1, 1), true);
  // Four periods in which a stopped collector must not run (a slow machine only runs
  // fewer of them, so this cannot fail for want of speed).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo"), 3);
}

TEST(Coletores, TiquesNaoAcumulam) {
  // A run far longer than the period is followed by at most one run, not by the ticks it
  // missed. Each run reads the store's clock a fixed number of times (midnight, then
  // once per file), which counts the runs.
  Banco b;
  PastaTemp p;
  Escrever(p / "projects/x/s.jsonl", Assist("m1", 1, 1));
  std::atomic<int> leituras{0};
  b.st->UsarRelogio([&] {
    ++leituras;
    return Momento{kAgora, &b.fusoFixo};
  });
  // The database is held by a writer for 600 ms (30 periods): the first run waits on it.
  auto tx = b.pool->Escrever(ctx);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec(ctx, "CREATE TABLE contagem (n INTEGER)"));
  constexpr auto kPeriodo = std::chrono::milliseconds(20);
  auto parar = IniciarColetorClaude(ctx, b.st.get(), p / "projects", kPeriodo);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const int antes = leituras;
  ASSERT_TRUE(tx->Confirmar());
  { db::Tx devolvida = std::move(*tx); }  // its connection goes back: the reads below borrow one
  const auto confirmou = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int depois = leituras;
  // The periods that really passed: a loaded machine may sleep far longer than asked.
  const auto periodos = (std::chrono::steady_clock::now() - confirmou) / kPeriodo + 1;
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return b.Um("SELECT COUNT(*) FROM consumo_delta") == 1; }));
  parar();
  // One run reads the clock 2 to 4 times (Gravar reads it too). A backlog would be 30
  // runs at once; the first run, the one waiting tick and the periods since are not.
  EXPECT_LE(antes, 4);
  EXPECT_LE(depois - antes, 4 * (2 + periodos)) << antes << " " << depois << " " << periodos;
}

TEST(Coletores, SondaDoHermes) {
  Banco b;
  PastaTemp p;
  const std::string db = p / "state.db";
  CriarHermes(db, std::string(kEsquemaHermes) +
                      "INSERT INTO messages (session_id, role) VALUES ('h','user');"
                      "INSERT INTO session_model_usage VALUES ('h','gpt-x',1,100,10,0,0,0,1772892000,1772892000);");
  // The period is an hour: only the first run and the probe can collect.
  auto parar = IniciarColetorHermes(ctx, b.st.get(), db, std::chrono::hours(1), std::chrono::milliseconds(30));
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return b.Um("SELECT COUNT(*) FROM consumo_delta") == 1; }));
  CriarHermes(db, "UPDATE session_model_usage SET input_tokens = 300;");
  // Several probes in which none may run the collector (fewer on a slow machine, never a
  // false failure).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_delta"), 1);  // same newest user message: no run
  CriarHermes(db, "INSERT INTO messages (session_id, role) VALUES ('h','user');");
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return b.Um("SELECT COUNT(*) FROM consumo_delta") == 2; }));
  parar();
  parar();
}

}  // namespace
}  // namespace zelva::consumo
