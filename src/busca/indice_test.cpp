#include "busca/teste_busca.h"
#include "busca/indice.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ruido/ruido.h"

namespace zelva::busca {
namespace {

namespace fs = std::filesystem;

using teste_busca::PastaTemp;

using Doc = std::pair<std::string, std::string>;

void Construir(const std::string& dir, const std::vector<Doc>& docs, std::string_view versao = "v1") {
  auto c = Construtor::Abrir(dir, "repo");
  ASSERT_TRUE(c) << c.error().Mensagem();
  for (auto& [n, t] : docs) ASSERT_TRUE((*c)->Adicionar(n, t));
  auto f = (*c)->Finalizar(versao);
  ASSERT_TRUE(f) << f.error().Mensagem();
}

// What a line-by-line scan finds: the reference the index must agree with.
std::vector<std::pair<std::string, int>> Referencia(const std::vector<Doc>& docs, std::string_view padrao) {
  std::vector<std::pair<std::string, int>> r;
  if (padrao.empty()) return r;
  std::string ag = Dobrar(padrao);
  for (auto& [n, t] : docs) {
    if (t.find('\0') != std::string::npos || TemChavePrivada(t)) {
      if (!TemChavePrivada(t) && Dobrar(n).find(ag) != std::string::npos) r.push_back({n, 0});
      continue;
    }
    bool algum = false;
    int linha = 0;
    size_t ini = 0;
    while (ini <= t.size()) {
      size_t fim = t.find('\n', ini);
      if (fim == std::string::npos) fim = t.size();
      linha++;
      if (Dobrar(t.substr(ini, fim - ini)).find(ag) != std::string::npos) {
        r.push_back({n, linha});
        algum = true;
      }
      if (fim == t.size()) break;
      ini = fim + 1;
    }
    if (!algum && Dobrar(n).find(ag) != std::string::npos) r.push_back({n, 0});
  }
  return r;
}

std::vector<std::pair<std::string, int>> Achados(const Buscador& b, std::string_view padrao, int limite = 1000) {
  auto r = b.Buscar(Contexto::Fundo(), padrao, limite);
  EXPECT_TRUE(r) << "padrão " << padrao << ": " << r.error().Mensagem();
  std::vector<std::pair<std::string, int>> v;
  if (!r) return v;
  for (auto& a : *r)
    for (auto& l : a.Linhas) v.push_back({a.Nome, l.Numero});
  return v;
}

TEST(Dobrar, Casos) {
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {"ABC xyz", "abc xyz"},
      {"FUNÇÃO", "função"},
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},  // the Kelvin sign never becomes an ASCII k
      {"\xC4\xB0", "\xC4\xB0"},          // nor the dotted capital I an ASCII i
      {"a\xFF" "B", "a\xFF" "b"},        // invalid bytes stand for themselves
      {std::string("a\0B", 3), std::string("a\0b", 3)},
  };
  for (auto& c : casos) EXPECT_EQ(Dobrar(c.entrada), c.saida) << c.entrada;
}

TEST(ConsultaTrigramas, Casos) {
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {"", ""},
      {"ab", ""},
      {"abc", "\"abc\""},
      {"abcd", "\"abc\" AND \"bcd\""},
      {"abcdefg", "\"abc\" AND \"def\" AND \"bcd\" AND \"cde\" AND \"efg\""},
      {"a\"bc", "\"a\"\"b\" AND \"\"\"bc\""},
      {"aaaa", "\"aaa\""},
      {"ção", ""},
      {"função", "\"fun\""},
      {std::string("ab\0cd", 5), ""},
  };
  for (auto& c : casos) EXPECT_EQ(ConsultaTrigramas(c.entrada), c.saida) << c.entrada;
  // a long pattern is capped but every trigram is a quoted term
  std::string longo(200, 'x');
  for (size_t i = 0; i < longo.size(); i++) longo[i] = static_cast<char>('a' + i % 26);
  auto q = ConsultaTrigramas(longo);
  EXPECT_EQ(std::count(q.begin(), q.end(), '"'), 2 * 24);
}

TEST(TemChavePrivada, Casos) {
  struct Caso {
    std::string texto;
    bool chave;
  } casos[] = {
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIB...", true},
      {"x := `-----BEGIN PRIVATE KEY-----`", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
      {"-----BEGIN EC PRIVATE KEY-----", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", true},
      {"-----BEGIN CERTIFICATE-----", false},
      {"-----BEGIN PUBLIC KEY-----", false},
      {"-----BEGIN RSA TESTING KEY-----", false},
      {"-----BEGIN\nPRIVATE KEY-----", false},
      {"private key", false},
  };
  for (auto& c : casos) EXPECT_EQ(TemChavePrivada(c.texto), c.chave) << c.texto;
}

const std::vector<Doc>& Documentos() {
  static const std::vector<Doc> docs = {
      {"a/main.go", "package main\n\nfunc Main() {\n\treturn err\n}\n// Return ERR\n"},
      {"a/notas.txt", "Função \"aspas\" e *estrela*\nNEAR(a b) nome:abc conteudo:x\n(abc OR d) -e ^f\n"},
      {"b/ímã.md", "Kelvin \xE2\x84\xAA sign\nÇÃO maiúsculo\r\nlinha com\ttab\n"},
      {"b/invalido.txt", "abc\xFF\xFE def\nsem fim"},
      {"b/vazio.txt", ""},
      {"bin.dat", std::string("ELF\0\0return err\n", 16)},
      {"chave.txt", "-----BEGIN RSA PRIVATE KEY-----\nreturn err\n"},
      {"err_handling.go", "package x\n"},
  };
  return docs;
}

TEST(Buscador, ConcordaComAVarreduraLinhaALinha) {
  PastaTemp t;
  Construir(t.p, Documentos());
  auto b = Buscador::Abrir(t.p);
  ASSERT_TRUE(b) << b.error().Mensagem();
  EXPECT_EQ((*b)->Versao(), "v1");
  // Plain words, short and long, every kind of FTS5 syntax, odd bytes.
  const std::vector<std::string> padroes = {
      "return err", "RETURN", "err", "e", "r", "\n", "", "\"", "\"\"", "\"aspas\"", "*", "*estrela*",
      "NEAR(a b)", "NEAR", "nome:abc", "conteudo:x", "docs:abc", "abc OR d", "OR", "AND", "-e", "^f",
      "(abc", "abc)", "'", "\\", "função", "FUNÇÃO", "ção", "çã", "ímã", "\xE2\x84\xAA", "k sign",
      "\xFF", "\xFF\xFE def", "sem fim", "tab", "\t", "com\ttab", "maiúsculo\r", "main.go", "a/main",
      "handling", "elf", std::string("a\0b", 3), "package", "nada disso", "   ",
      "-----BEGIN", "{", "}", "a/", ".go", "xyzzy"};
  for (auto& p : padroes) EXPECT_EQ(Achados(**b, p), Referencia(Documentos(), p)) << "padrão [" << p << "]";
  // and the reference is not trivially empty
  EXPECT_EQ(Achados(**b, "return err").size(), 2u);
  EXPECT_EQ(Achados(**b, "\"aspas\"").size(), 1u);
  EXPECT_EQ(Achados(**b, "k sign"), (std::vector<std::pair<std::string, int>>{}));  // Kelvin is not k
  EXPECT_EQ(Achados(**b, "ção"), (std::vector<std::pair<std::string, int>>{{"a/notas.txt", 1}, {"b/ímã.md", 2}}));
  EXPECT_EQ(Achados(**b, "handling"), (std::vector<std::pair<std::string, int>>{{"err_handling.go", 0}}));
}

TEST(Buscador, BinarioSoPeloNomeEChavePrivadaFora) {
  PastaTemp t;
  Construir(t.p, Documentos());
  auto b = Buscador::Abrir(t.p);
  ASSERT_TRUE(b);
  auto v = Achados(**b, "return err");
  for (auto& [n, l] : v) {
    EXPECT_NE(n, "bin.dat");
    EXPECT_NE(n, "chave.txt");
  }
  EXPECT_EQ(Achados(**b, "bin.d"), (std::vector<std::pair<std::string, int>>{{"bin.dat", 0}}));
  EXPECT_TRUE(Achados(**b, "chave").empty());
}

TEST(Buscador, ParaNoLimite) {
  std::vector<Doc> docs;
  for (int i = 0; i < 30; i++) docs.push_back({"f" + std::to_string(i), "x\nalvo 1\nalvo 2\n"});
  PastaTemp t;
  Construir(t.p, docs);
  auto b = Buscador::Abrir(t.p);
  ASSERT_TRUE(b);
  auto v = Achados(**b, "alvo", 5);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0], (std::pair<std::string, int>{"f0", 2}));
  EXPECT_EQ(v[4], (std::pair<std::string, int>{"f2", 2}));
  EXPECT_EQ(Achados(**b, "al", 3).size(), 3u);  // the scan stops too
}

TEST(Buscador, ContextoEncerrado) {
  PastaTemp t;
  Construir(t.p, Documentos());
  auto b = Buscador::Abrir(t.p);
  ASSERT_TRUE(b);
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto r = (*b)->Buscar(ctx, "return", 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhCancelado());
}

// Enough documents for a scan to run in many parallel tasks, with sparse hits of
// patterns that have no trigrams, in contents and in names, so that limits fall
// inside and across tasks.
std::vector<Doc> Muitos() {
  std::vector<Doc> docs;
  for (int i = 0; i < 1500; i++) {
    std::string nome = "p" + std::to_string(i / 100) + "/f" + std::to_string(i) + (i % 211 == 0 ? "q~.go" : ".go");
    std::string t = "package p\n\nfunc F" + std::to_string(i) + "() {}\n";
    if (i % 37 == 0) t += "x := a q~ b\n// e q~ de novo\n";
    if (i % 53 == 0) t += "// ação e Ação\n";
    if (i % 97 == 0) t += std::string("bin\0rio q~", 10);
    if (i % 89 == 0) t += "Ç\xff" "ç\n";
    docs.push_back({std::move(nome), std::move(t)});
  }
  return docs;
}

TEST(Buscador, VarreduraParalelaIgualAEmOrdem) {
  const auto docs = Muitos();
  PastaTemp t;
  Construir(t.p, docs);
  auto b = Buscador::Abrir(t.p);
  ASSERT_TRUE(b);
  int casos = 0;
  for (std::string p : std::vector<std::string>{"q~", "Q~", "ção", "ÇÃO", "çã", "ç", "e", "{}", "~", "\n", "zz",
                                               std::string("\0r", 2)}) {
    const auto todos = Referencia(docs, p);
    for (int limite : {1, 2, 3, 7, 40, 100, 5000}) {
      auto esperado = todos;
      if (esperado.size() > static_cast<size_t>(limite)) esperado.resize(limite);
      auto umThread = (*b)->Buscar(Contexto::Fundo(), p, limite, 1);
      ASSERT_TRUE(umThread);
      for (int threads : {2, 8}) {
        auto r = (*b)->Buscar(Contexto::Fundo(), p, limite, threads);
        ASSERT_TRUE(r);
        std::vector<std::pair<std::string, int>> v;
        for (auto& a : *r)
          for (auto& l : a.Linhas) v.push_back({a.Nome, l.Numero});
        EXPECT_EQ(v, esperado) << "[" << p << "] limite " << limite << ", " << threads << " threads";
        // the lines' texts too
        ASSERT_EQ(r->size(), umThread->size());
        for (size_t i = 0; i < r->size(); i++) {
          ASSERT_EQ((*r)[i].Linhas.size(), (*umThread)[i].Linhas.size());
          for (size_t k = 0; k < (*r)[i].Linhas.size(); k++)
            EXPECT_EQ((*r)[i].Linhas[k].Texto, (*umThread)[i].Linhas[k].Texto);
        }
      }
      casos += !esperado.empty() && todos.size() > esperado.size();
    }
  }
  EXPECT_GT(casos, 10) << "limits that cut the answer";
  EXPECT_EQ(Referencia(docs, "q~").size(), 88u);  // 40 documents of two lines, 8 names
}

TEST(Buscador, VarreduraParalelaContextoEncerrado) {
  PastaTemp t;
  Construir(t.p, Muitos());
  auto b = Buscador::Abrir(t.p);
  ASSERT_TRUE(b);
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto r = (*b)->Buscar(ctx, "q~", 1000, 8);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhCancelado());
}

TEST(Construtor, SemIndiceNaoAbre) {
  PastaTemp t;
  EXPECT_FALSE(Buscador::Abrir(t.p));
  // a build that is dropped before finishing leaves nothing behind
  {
    auto c = Construtor::Abrir(t.p, "r");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Adicionar("a", "abc"));
  }
  EXPECT_TRUE(fs::is_empty(t.p));
}

TEST(Construtor, ConstrutoresAoMesmoTempoNaoSeAtrapalham) {
  PastaTemp t;
  Construir(t.p, {{"velho.txt", "conteudo velho\n"}}, "v0");
  auto leitor = Buscador::Abrir(t.p);
  ASSERT_TRUE(leitor);
  // Two builders interleaved in one folder, as the service and a command may be.
  auto c1 = Construtor::Abrir(t.p, "r");
  auto c2 = Construtor::Abrir(t.p, "r");
  ASSERT_TRUE(c1 && c2);
  ASSERT_TRUE((*c1)->Adicionar("um.txt", "primeiro\n"));
  ASSERT_TRUE((*c2)->Adicionar("dois.txt", "segundo\n"));
  ASSERT_TRUE((*c1)->Finalizar("v1"));
  ASSERT_TRUE((*c2)->Finalizar("v2"));
  // the reader opened before keeps its whole build
  EXPECT_EQ((*leitor)->Versao(), "v0");
  EXPECT_EQ(Achados(**leitor, "velho").size(), 1u);
  auto novo = Buscador::Abrir(t.p);
  ASSERT_TRUE(novo);
  EXPECT_EQ((*novo)->Versao(), "v2");
  EXPECT_EQ(Achados(**novo, "segundo").size(), 1u);
  EXPECT_TRUE(Achados(**novo, "primeiro").empty());
  std::vector<std::string> nomes;
  for (auto& e : fs::directory_iterator(t.p)) nomes.push_back(e.path().filename());
  EXPECT_EQ(nomes, std::vector<std::string>{NomeArquivoIndice()});

  // many builders in threads: every one finishes, one whole index remains
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < 6; i++) {
    ts.emplace_back([&, i] {
      auto c = Construtor::Abrir(t.p, "r");
      if (!c) { falhas++; return; }
      for (int k = 0; k < 200; k++)
        if (!(*c)->Adicionar("f" + std::to_string(k), "linha " + std::to_string(i) + "\n")) falhas++;
      if (!(*c)->Finalizar("t" + std::to_string(i))) falhas++;
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(falhas.load(), 0);
  auto fim = Buscador::Abrir(t.p);
  ASSERT_TRUE(fim);
  EXPECT_EQ(Achados(**fim, "linha " + (*fim)->Versao().substr(1)).size(), 200u);
  EXPECT_EQ(std::distance(fs::directory_iterator(t.p), fs::directory_iterator()), 1);
}

TEST(Construtor, RestosAntigosSaoApagados) {
  PastaTemp t;
  std::string resto = t.p + "/.construindo-1-abc" + std::string(ruido::kSufixoIndice);
  std::string recente = t.p + "/.construindo-2-def" + std::string(ruido::kSufixoIndice);
  std::string outro = t.p + "/outro" + std::string(ruido::kSufixoIndice);
  for (auto& p : {resto, recente, outro}) std::ofstream(p) << "x";
  fs::last_write_time(resto, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(outro, fs::file_time_type::clock::now() - std::chrono::hours(2));
  auto c = Construtor::Abrir(t.p, "r");
  ASSERT_TRUE(c);
  EXPECT_FALSE(fs::exists(resto));
  EXPECT_TRUE(fs::exists(recente));  // may belong to a builder still at work
  EXPECT_TRUE(fs::exists(outro));    // not ours
}

}  // namespace
}  // namespace zelva::busca
