#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "cerebro/cerebro.h"
#include "cerebro/leitura_mensagem.h"
#include "cerebro/teste_cerebro.h"
#include "observador/evento.h"
#include "observador/observador.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {
namespace {

using namespace std::chrono_literals;
using observador::Evento;
using teste::Escrever;
using teste::Linhas;

const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

// The brain with the observer of the same database, the intake installed as its save
// callback the way the service does it.
struct Barreira : ::testing::Test, teste::Cerebro {
  std::shared_ptr<observador::Observador> obs;
  std::string x;
  Barreira() {
    auto o = observador::Observador::Novo(pool);
    EXPECT_TRUE(o) << o.error().Mensagem();
    obs = *o;
    auto cerebro = cb;
    // The callback captures cb by value and builds a fresh background context for each saved
    // event.
    obs->DefinirCallbackGravar([cerebro](const Evento& ev) { cerebro->ProcessarEventoObservador(Contexto::Fundo(), ev); });
    Ligar({"ram", "relido", ""});
    x = pasta / "p/x.go";
    Escrever(x, "package p\n\nfunc A() {}\n\nfunc B() {}\n" + Linhas(20));
  }
  void gravar(Evento ev) {
    // Events without a session go to "s"; the tests read the memory right after this returns,
    // relying on the intake having already run.
    if (ev.Sessao.empty()) ev.Sessao = "s";
    auto s = obs->GravarEvento(fundo(), ev);
    ASSERT_TRUE(s) << s.error().Mensagem();
  }
  void lerEvento(const std::string& arq, const std::string& faixa, const std::string& sessao = "s") {
    Evento ev;
    ev.Tipo = "leitura";
    ev.Sessao = sessao;
    ev.Arquivo = arq;
    ev.FaixaLinhas = faixa;
    gravar(ev);
  }
  void editar(const std::string& arq) {
    Evento ev;
    ev.Tipo = "edicao";
    ev.Item = "Edit";
    ev.Arquivo = arq;
    gravar(ev);
  }
  // 'b' refused, 'd' tripped, '-' let through.
  char pre(const std::string& arq, const std::string& faixa, int64_t chamada, const std::string& sessao = "s") {
    // A pass and a trip both return false from AvaliarPreHook, so only the table tells them apart.
    auto [bloq, msg] = cb->AvaliarPreHook(fundo(), sessao, arq, faixa, chamada);
    if (bloq) return 'b';
    // The new count is stored, so each trip is reported once and a later pass reads '-' again.
    return linhas("disjuntor") > disjuntores_ ? (disjuntores_ = linhas("disjuntor"), 'd') : '-';
  }
  int64_t linhas(const std::string& tipo) {
    int64_t n = 0;
    EXPECT_TRUE(pool->Consultar(fundo(), "SELECT COUNT(*) FROM cerebro_bloqueios WHERE tipo = ?", {tipo},
                                [&](const db::Stmt& l) { n = l.Int64(0); }));
    return n;
  }
  int64_t disjuntores_ = 0;
};

// The road of one refused re-read, from the stored read to the rows read back by SQL.
TEST_F(Barreira, Caminho) {
  lerEvento(x, "1-5");  // call 1
  auto lidas = ram->LeiturasNaSessao("s");
  ASSERT_EQ(lidas.size(), 1u);
  EXPECT_EQ(lidas[0].Faixa, "1-5");
  // Call 5 minus the page's call 1 is 4, within kDistanciaRecente, and no refusal is pending, so
  // this is the first refusal.
  auto [bloq, msg] = cb->AvaliarPreHook(fundo(), "s", x, "1-5", 5);
  EXPECT_TRUE(bloq);
  EXPECT_EQ(msg, "ZELVANOR (não é erro): você já leu " + x +
                     " linhas 1-5 na chamada 1 e o arquivo não mudou. Use o que já tem. Mapa:\n"
                     "- L3: func A()\n- L5: func B()\n"
                     "Precisa de outra parte? Peça só a faixa nova. Precisa de um detalhe do que já leu? Acione o "
                     "subagente zelva-releitor (modelo fraco) em vez de reabrir o arquivo inteiro aqui.");
  // The same path was refused just before, so the breaker trips: the read passes with an empty
  // message and a disjuntor row is written instead of a second bloqueio.
  auto [bloq2, msg2] = cb->AvaliarPreHook(fundo(), "s", x, "1-5", 6);
  EXPECT_FALSE(bloq2);
  EXPECT_EQ(msg2, "");
  std::vector<std::string> rows;
  ASSERT_TRUE(pool->Consultar(fundo(), "SELECT sessao, tipo, caminho, faixa, bytes, tokens FROM cerebro_bloqueios ORDER BY id", {},
                              [&](const db::Stmt& l) {
                                rows.push_back(l.Texto(0) + "|" + l.Texto(1) + "|" + l.Texto(2) + "|" + l.Texto(3) +
                                               "|" + l.Texto(4) + "|" + l.Texto(5));
                              }));
  // The refusal row carries the page's 36 bytes; the trip row carries no size.
  EXPECT_EQ(rows, (std::vector<std::string>{"s|bloqueio|" + x + "|1-5|36|9", "s|disjuntor|" + x + "|1-5|0|0"}));
  // Broken for the rest of the session, any range.
  disjuntores_ = linhas("disjuntor");
  // A fresh read stores a page, but with the path in Disjuntores AvaliarBloqueio gives no verdict,
  // so the first big read guard decides and here lets both ranges through.
  lerEvento(x, "");
  EXPECT_EQ(pre(x, "", 0), '-');
  EXPECT_EQ(pre(x, "1-5", 0), '-');
  EXPECT_EQ(linhas("bloqueio"), 1);
}

TEST_F(Barreira, SemMapaFormaEmLinha) {
  std::string t = pasta / "p/t.txt";
  Escrever(t, Linhas(3));
  lerEvento(t, "");
  // Chamada 0 falls back to the session's count, 1, equal to the page's call: distance 0, refused,
  // and with no symbols the map is written inline.
  auto [bloq, msg] = cb->AvaliarPreHook(fundo(), "s", t, "", 0);
  EXPECT_TRUE(bloq);
  EXPECT_EQ(msg, FormatarMensagemBloqueio(t, "", 1, 3, {}));
  EXPECT_NE(msg.find("Mapa: (sem símbolos identificados). Precisa"), std::string::npos);
}

// The barrier's states as a table: each step is an action and the expected answer.
TEST_F(Barreira, Transicoes) {
  std::string y = pasta / "p/y.go";
  Escrever(y, Linhas(10));
  struct Passo {
    char acao;  // 'l' read event, 'e' edit event, 'c' pre-tool check, 'm' change, 'r' remove the file
    const char* arq;
    const char* faixa;
    int64_t chamada;
    char esperado;  // for 'c'
  };
  // In "distância 8" the read of x is call 1 and the check at 9 is 8 calls later, so it is
  // refused. 10 is 9 past call 1, so the page passes and its call becomes 10. 18 is again 8 past
  // it, and it is refused rather than tripped because the pass cleared the refusal.
  struct Caso {
    const char* nome;
    // In "outra faixa nunca lida" the range 6-2 has no page but shares the pending refusal's path,
    // so the refusal stays and the next 1-5 check trips. A check of y, another path without a
    // page, clears it instead.
    std::vector<Passo> passos;
  } casos[] = {
      {"primeira leitura passa", {{'c', "x", "1-5", 3, '-'}}},
      {"distância 8 recusa, 9 passa e renova",
       {{'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 9, 'b'}, {'l', "y", "", 0, 0}, {'c', "x", "1-5", 10, '-'},
        {'c', "x", "1-5", 18, 'b'}}},
      {"recusa, outra faixa nunca lida passa, a página ainda dispara",
       {{'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 2, 'b'}, {'c', "x", "6-2", 2, '-'}, {'c', "x", "1-5", 2, 'd'}}},
      {"recusa, leitura de outro arquivo, recusa de novo",
       {{'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 2, 'b'}, {'l', "y", "", 0, 0}, {'c', "x", "1-5", 3, 'b'},
        {'c', "x", "1-5", 3, 'd'}}},
      {"recusa, outro caminho sem página limpa",
       {{'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 2, 'b'}, {'c', "y", "", 2, '-'}, {'c', "x", "1-5", 2, 'b'}}},
      {"arquivo mudou: página some, passa sem linha",
       {{'l', "x", "1-5", 0, 0}, {'m', "x", "", 0, 0}, {'c', "x", "1-5", 2, '-'}, {'c', "x", "1-5", 2, '-'}}},
      {"edição apaga páginas e limpa a recusa",
       {{'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 2, 'b'}, {'e', "x", "", 0, 0}, {'c', "x", "1-5", 3, '-'},
        {'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 0, 'b'}}},
      {"edição de outro arquivo também limpa a recusa",
       {{'l', "x", "1-5", 0, 0}, {'c', "x", "1-5", 2, 'b'}, {'e', "y", "", 0, 0}, {'c', "x", "1-5", 3, 'b'}}},
      {"arquivo sumiu: página some, passa",
       {{'l', "x", "1-5", 0, 0}, {'r', "x", "", 0, 0}, {'c', "x", "1-5", 2, '-'}, {'c', "x", "1-5", 2, '-'}}},
      {"sessão desconhecida", {{'c', "x", "1-5", 0, '-'}}},
  };
  // Each case starts with the session ended, the trip counter resynced and x rewritten, since the
  // 'm' and 'r' steps change or delete it.
  for (const auto& c : casos) {
    ram->FimInteracao("s");
    disjuntores_ = linhas("disjuntor");
    Escrever(x, "package p\n\nfunc A() {}\n\nfunc B() {}\n" + Linhas(20));
    int i = 0;
    for (const auto& p : c.passos) {
      std::string arq = std::string(p.arq) == "x" ? x : y;
      switch (p.acao) {
        case 'l': lerEvento(arq, p.faixa); break;
        case 'e': editar(arq); break;
        case 'm': Escrever(arq, "package p\n// mudou\n" + Linhas(30)); break;
        case 'r': std::filesystem::remove(arq); break;
        // Checks with chamada 0 count from the session's own calls. In the edit case the read, the
        // edit and the new read are calls 1 to 3, so the new page sits at distance 0 and is
        // refused, not tripped, because the refusal was cleared meanwhile.
        case 'c': EXPECT_EQ(pre(arq, p.faixa, p.chamada), p.esperado) << c.nome << ", passo " << i; break;
      }
      ++i;
    }
  }
}

TEST_F(Barreira, PecasDesligadas) {
  // relido off: pages recorded, nothing refused.
  ASSERT_TRUE(cb->Desligar(fundo(), "relido"));
  lerEvento(x, "");
  EXPECT_EQ(ram->LeiturasNaSessao("s").size(), 1u);
  // With relido off AvaliarPreHook answers at once, yet the intake still stored the page.
  EXPECT_FALSE(cb->AvaliarPreHook(fundo(), "s", x, "", 0).first);
  // ram on, master switch missing: the memory works, the barrier does not.
  ASSERT_TRUE(pool->Exec(fundo(), "DELETE FROM cerebro_config WHERE chave = 'interruptor'"));
  ASSERT_TRUE(cb->Ligar(fundo(), "relido"));
  lerEvento(x, "1-3");
  // The whole file and 1-3 are two page keys.
  EXPECT_EQ(ram->LeiturasNaSessao("s").size(), 2u);
  EXPECT_TRUE(cb->Consultar(fundo(), "s", x, "1-3").Igual);
  EXPECT_FALSE(cb->AvaliarPreHook(fundo(), "s", x, "1-3", 0).first);
  // ram off: no intake, the query answers empty.
  ASSERT_TRUE(cb->Desligar(fundo(), "ram"));
  // With ram off the intake returns before counting or storing, so 2-2 adds nothing while the
  // stored pages remain listed.
  lerEvento(x, "2-2");
  EXPECT_EQ(ram->LeiturasNaSessao("s").size(), 2u);
  auto r = cb->Consultar(fundo(), "s", x, "1-3");
  // Consultar returns the empty result when RAMAtiva is false, without looking at the pages.
  EXPECT_EQ(*jsongo::Codificar(ParaValor(r)), R"({"ja_lido":false,"chamada":0,"igual":false,"esqueleto":[]})");
  EXPECT_EQ(linhas("bloqueio"), 0);
}

TEST_F(Barreira, Consulta) {
  lerEvento(x, "1-5");
  // 1:5 names the same page as 1-5, since the range is normalized before the key is built.
  auto r = cb->Consultar(fundo(), "s", x, "1:5");
  EXPECT_EQ(*jsongo::Codificar(ParaValor(r)),
            R"j({"ja_lido":true,"chamada":1,"igual":true,"esqueleto":[{"tipo":"funcao","nome":"A","assinatura":"func A()","linha":3,"fim":3},{"tipo":"funcao","nome":"B","assinatura":"func B()","linha":5,"fim":5}],"linhas":5,"bytes":36,"faixa":"1-5"})j");
  // 1-6 is a different key, not a wider match of 1-5.
  EXPECT_FALSE(cb->Consultar(fundo(), "s", x, "1-6").JaLido);
  EXPECT_FALSE(cb->Consultar(fundo(), "", x, "1-5").JaLido);
  // The query never touches the refusal state.
  EXPECT_EQ(pre(x, "1-5", 0), 'b');
  // Because UltimaLeituraBloqueada stays pending across the query, the following check trips.
  EXPECT_TRUE(cb->Consultar(fundo(), "s", x, "1-5").Igual);
  EXPECT_EQ(pre(x, "1-5", 0), 'd');
  Escrever(x, "mudou\n");
  // After a change the answer still reports the old call and skeleton, but Igual is false, no
  // lines are filled, and the page is dropped.
  r = cb->Consultar(fundo(), "s", x, "1-5");
  EXPECT_TRUE(r.JaLido);
  EXPECT_FALSE(r.Igual);
  EXPECT_EQ(r.Chamada, 1);
  EXPECT_EQ(r.Esqueleto.size(), 2u);
  EXPECT_EQ(r.Linhas, 0);
  EXPECT_FALSE(cb->Consultar(fundo(), "s", x, "1-5").JaLido);  // the page went
}

TEST_F(Barreira, Entrada) {
  // rel is the folder holding x.go, used as cwd so "x.go" and "cat x.go" resolve to x.
  std::string rel = pasta / "p";
  auto evento = [&](const char* tipo, const char* estado, const char* item, const char* arq, const char* cmd,
                    int64_t codigo, const char* prova, const char* cwd) {
    Evento ev;
    ev.Sessao = "e";
    ev.Tipo = tipo;
    ev.Estado = estado;
    ev.Item = item;
    ev.Arquivo = arq;
    ev.Comando = cmd;
    ev.CodigoSaida = codigo;
    ev.Prova = prova;
    ev.Cwd = cwd;
    gravar(ev);
  };
  // A failed or padded "pre" state is dropped before counting. A nonzero exit stores no read yet
  // hands the proof to the watcher, even for a type that does not count. A megabyte command is
  // past the 200-character cut and is not parsed. A folder or a missing file counts as a call but
  // stores no page.
  struct Caso {
    const char* nome;
    std::function<void()> fazer;
    int64_t chamadas;
    size_t paginas;
    const char* ultimoErro;
  } casos[] = {
      {"leitura relativa com cwd", [&] { evento("leitura", "", "Read", "x.go", "", 0, "", rel.c_str()); }, 1, 1, ""},
      {"estado de erro ignorado", [&] { evento("leitura", "ERRO", "Read", x.c_str(), "", 0, "", ""); }, 0, 0, ""},
      {"estado pre ignorado", [&] { evento("comando", " pre ", "Bash", "", "cat x.go", 0, "", rel.c_str()); }, 0, 0, ""},
      {"cat é leitura", [&] { evento("comando", "ok", "Bash", "", "cat x.go", 0, "", rel.c_str()); }, 1, 1, ""},
      {"comando falho não lê e avisa o vigia",
       [&] { evento("comando", "", "Bash", "", "cat x.go", 2, "cat: x.go: erro 1", rel.c_str()); }, 1, 0,
       "cat: x.go: erro 1"},
      {"afirmação não conta mas avisa", [&] { evento("afirmacao", "", "teste", "", "", 1, "falhou", ""); }, 0, 0,
       "falhou"},
      {"comando de um megabyte não é leitura",
       [&] { evento("comando", "", "Bash", "", ("cat x.go " + std::string(1 << 20, ' ')).c_str(), 0, "", rel.c_str()); },
       1, 0, ""},
      {"prova de um megabyte", [&] { evento("comando", "", "Bash", "", "go test", 1, std::string(1 << 20, 'e').c_str(), ""); },
       1, 0, ""},
      {"relato não conta", [&] { evento("relato", "feito", "passo", "", "", 0, "", ""); }, 0, 0, ""},
      {"tool conta", [&] { evento("tool", "", "buscar_codigo", "", "", 0, "", ""); }, 1, 0, ""},
      {"busca conta", [&] { evento("busca", "", "Grep", "", "", 0, "", ""); }, 1, 0, ""},
      {"leitura de pasta não guarda", [&] { evento("leitura", "", "Read", rel.c_str(), "", 0, "", ""); }, 1, 0, ""},
      {"leitura de arquivo sumido", [&] { evento("leitura", "", "Read", "nada.go", "", 0, "", rel.c_str()); }, 1, 0, ""},
  };
  for (const auto& c : casos) {
    ram->FimInteracao("e");
    c.fazer();
    TravaCompartilhada l(ram->mu);
    // A null session means the event never reached the counting step, read as zero calls and
    // pages.
    const Interacao* s = ram->buscarBloqueado("e");
    EXPECT_EQ(s ? s->Chamadas : 0, c.chamadas) << c.nome;
    EXPECT_EQ(s ? s->Paginas.size() : 0u, c.paginas) << c.nome;
    // Any page stored here must resolve to the absolute x, whichever way the event named it.
    if (s && !s->Paginas.empty()) EXPECT_EQ(s->Paginas.begin()->second.Caminho, x) << c.nome;
    // The shared lock is released before the watcher is queried.
    l.Destravar();
    // An empty ultimoErro skips the check rather than asserting no error.
    if (*c.ultimoErro) EXPECT_EQ(vigia->UltimoErroSessao("e"), c.ultimoErro) << c.nome;
  }
}

TEST_F(Barreira, EntradaRelativaSemCwd) {
  char antes[4096];
  ASSERT_TRUE(::getcwd(antes, sizeof antes));
  // The event carries no Cwd, so the relative name must resolve against the process's working
  // directory, which is restored before any assertion can stop the test.
  ASSERT_EQ(::chdir((pasta / "p").c_str()), 0);
  lerEvento("x.go", "");
  ASSERT_EQ(::chdir(antes), 0);
  auto l = ram->LeiturasNaSessao("s");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Caminho, x);
}

// A command stored cut to 200 characters may name another file: 200 or more is not a read.
TEST_F(Barreira, ComandoLongoNaoELeitura) {
  // The two names differ only by the last 'a': 180 and 179 characters.
  std::string dir = pasta / "p";
  std::string nome(180, 'a');
  Escrever(dir + "/" + nome, "x\n");
  Escrever(dir + "/" + nome.substr(0, 179), "y\n");
  // 183 characters, naming the 179-character file.
  std::string curto = "cat " + nome.substr(0, 179);
  std::string longo = "cat " + nome + "       ";  // 191 characters: still a read
  // The byte size equals the character count here, since the command is all ASCII.
  ASSERT_LT(longo.size(), 200u);
  // "cat  " plus 180 letters and 20 spaces is 205 characters, at or past 200, so it is not parsed
  // and the count stays at 2.
  for (auto [cmd, esperado] : {std::pair{curto, 1u}, std::pair{longo, 2u},
                               std::pair{"cat  " + nome + std::string(20, ' '), 2u}}) {
    Evento ev;
    ev.Tipo = "comando";
    ev.Item = "Bash";
    ev.Comando = cmd;
    ev.Cwd = dir;
    gravar(ev);
    EXPECT_EQ(ram->LeiturasNaSessao("s").size(), esperado) << cmd.size();
  }
}

TEST_F(Barreira, VigiaRecebeProgresso) {
  for (int i = 0; i < 2; ++i) vigia->ObservarChamada("s", "Bash", "ls", "", "");
  Evento ev;
  ev.Tipo = "comando";
  ev.Item = "Bash";
  ev.Comando = "git commit -m pronto";
  gravar(ev);
  EXPECT_FALSE(vigia->ObservarChamada("s", "Bash", "ls", "", ""));  // count restarted by the commit
  vigia->ObservarChamada("s", "Bash", "ls", "", "");
  // The edit drops x's pages, marks x edited in the session and counts as progress for the
  // watcher.
  editar(x);
  EXPECT_TRUE(ram->ArquivoFoiEditadoNaSessao("s", x));
  EXPECT_FALSE(vigia->ObservarChamada("s", "Bash", "ls", "", ""));  // restarted by the edit
  EXPECT_FALSE(vigia->ObservarChamada("s", "Bash", "ls", "", ""));
  // After the restart two identical calls pass and the third reports the pattern.
  auto terceira = vigia->ObservarChamada("s", "Bash", "ls", "", "");
  ASSERT_TRUE(terceira);
  EXPECT_EQ(terceira->Padrao, "repeticao");
}

// Two simultaneous checks of one unchanged re-read: one refusal and one trip.
TEST_F(Barreira, DuasChecagensAoMesmoTempo) {
  // 3000 lines widen the unlocked hash phase in which the two checks overlap.
  Escrever(x, Linhas(3000));
  for (int rodada = 0; rodada < 20; ++rodada) {
    ram->FimInteracao("s");
    lerEvento(x, "");
    // prontos acts as a spin barrier: each thread waits until both have arrived, so the two checks
    // start together.
    std::atomic<int> prontos{0}, recusas{0};
    int64_t antes = linhas("disjuntor");
    auto checar = [&] {
      ++prontos;
      while (prontos.load() < 2) {
      }
      if (cb->AvaliarPreHook(fundo(), "s", x, "", 0).first) ++recusas;
    };
    std::thread a(checar), b(checar);
    a.join();
    b.join();
    // Both copy the same page and serial and both find it unchanged. The locked second phase runs
    // one at a time, so the first sets the pending refusal and the second finds it and trips.
    EXPECT_EQ(recusas.load(), 1) << rodada;
    EXPECT_EQ(linhas("disjuntor") - antes, 1) << rodada;
  }
}

// The file is read and hashed outside the memory's lock: other calls go on meanwhile,
// and a page replaced or dropped in that moment lets the read through, changing nothing.
TEST_F(Barreira, PaginaTrocadaDuranteALeitura) {
  struct Caso {
    const char* nome;
    std::function<void()> meio;
    size_t paginas;
  } casos[] = {
      {"substituída", [&] { ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", x, "1-5", 0)); }, 1},
      {"apagada", [&] { ram->ApagarPaginasArquivo("s", x); }, 0},
      {"sessão encerrada", [&] { ram->FimInteracao("s"); }, 0},
  };
  for (const auto& c : casos) {
    ram->FimInteracao("s");
    lerEvento(x, "1-5");
    // This leaves a refusal pending, so an untouched second check would trip.
    ASSERT_EQ(pre(x, "1-5", 0), 'b');
    bool rodou = false;
    // rodou keeps the middle action to the first time the hook fires.
    ram->ganchoEntreFasesParaTeste = [&] {
      if (rodou) return;
      rodou = true;
      c.meio();
    };
    EXPECT_EQ(pre(x, "1-5", 0), '-') << c.nome;  // would trip the breaker otherwise
    ram->ganchoEntreFasesParaTeste = nullptr;
    EXPECT_TRUE(rodou);
    // A replaced page remains as the new one; a drop or an ended session leaves none.
    EXPECT_EQ(ram->LeiturasNaSessao("s").size(), c.paginas) << c.nome;
    TravaCompartilhada l(ram->mu);
    if (const Interacao* s = ram->buscarBloqueado("s")) {
      EXPECT_TRUE(s->Disjuntores.empty()) << c.nome;
    }
  }
  // The same for the query.
  ram->FimInteracao("s");
  lerEvento(x, "1-5");
  // The hook drops the page on every call, so the query answers not read although the file is
  // unchanged.
  ram->ganchoEntreFasesParaTeste = [&] { ram->ApagarPaginasArquivo("s", x); };
  EXPECT_FALSE(cb->Consultar(fundo(), "s", x, "1-5").JaLido);
  ram->ganchoEntreFasesParaTeste = nullptr;
}

// A re-check stops as soon as the range holds more bytes than the page: it changed.
TEST_F(Barreira, ReverificacaoParaAoPassarDaPagina) {
  lerEvento(x, "");
  // The page holds the whole file; appending 1 MiB makes the range longer than the page's bytes,
  // so the re-read counts as changed and the page is dropped.
  Escrever(x, "package p\n\nfunc A() {}\n\nfunc B() {}\n" + Linhas(20) + std::string(1 << 20, 'z'));
  EXPECT_EQ(pre(x, "", 0), '-');
  EXPECT_TRUE(ram->LeiturasNaSessao("s").empty());
}

}  // namespace
}  // namespace zelva::cerebro
