#include "busca/teste_busca.h"
#include "busca/busca.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "busca/indice.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "ruido/ruido.h"
#include "teste/teste_hostil.h"

namespace zelva::busca {
namespace {

namespace fs = std::filesystem;
using Hit = std::pair<std::string, int>;
}  // namespace

void PrintTo(const ResultadoBusca& r, std::ostream* os) {
  *os << "{" << r.Arquivo << ":" << r.Linha << " «" << r.Trecho << "» " << (r.EhDefinicao ? "def" : "-") << "}";
}

namespace {

using teste_busca::PastaTemp;
using teste_busca::Escrever;


// A project root and an index folder kept apart, as the provider does.
struct Projeto {
  PastaTemp t;
  std::string raiz = t.p + "/proj";
  std::string dir = t.p + "/indices/1";
  Projeto() { fs::create_directories(raiz); }
  std::shared_ptr<MotorBusca> Motor() {
    auto m = MotorBusca::Novo(raiz, dir, "proj");
    EXPECT_TRUE(m) << m.error().Mensagem();
    return m ? *m : nullptr;
  }
};

std::vector<ResultadoBusca> Buscar(MotorBusca& m, std::string_view q, int n = 100000) {
  auto r = m.Buscar(Contexto::Fundo(), q, n);
  EXPECT_TRUE(r) << "busca [" << q << "]: " << r.error().Mensagem();
  return r ? *r : std::vector<ResultadoBusca>{};
}

std::set<Hit> Conjunto(const std::vector<ResultadoBusca>& v, bool comNomes = true) {
  std::set<Hit> s;
  for (auto& r : v)
    if (comNomes || r.Linha > 0) s.insert({r.Arquivo, r.Linha});
  return s;
}

std::string Aspas(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

// The content hits of `grep -rniFI` under root (binary files left out), relative paths.
std::set<Hit> Grep(const std::string& raiz, const std::string& padrao) {
  // ASCII patterns in the C locale, so that files with invalid UTF-8 are not taken
  // for binary; others in UTF-8, so that -i folds them.
  bool ascii = std::all_of(padrao.begin(), padrao.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string cmd = "cd " + Aspas(raiz) + " && LC_ALL=" + (ascii ? "C" : "C.UTF-8") + " grep -rniFI -e " +
                    Aspas(padrao) + " . 2>/dev/null";
  std::set<Hit> s;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return s;
  std::string tudo;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) tudo.append(buf, n);
  pclose(f);
  size_t ini = 0;
  while (ini < tudo.size()) {
    size_t fim = tudo.find('\n', ini);
    if (fim == std::string::npos) fim = tudo.size();
    std::string l = tudo.substr(ini, fim - ini);
    ini = fim + 1;
    // "./path:line:text"; paths in the fixtures hold no ":digits:"
    size_t a = l.find(':');
    while (a != std::string::npos) {
      size_t b = l.find(':', a + 1);
      if (b == std::string::npos) break;
      std::string num = l.substr(a + 1, b - a - 1);
      if (!num.empty() && std::all_of(num.begin(), num.end(), ::isdigit)) {
        s.insert({l.substr(2, a - 2), std::stoi(num)});
        break;
      }
      a = b;
    }
  }
  return s;
}

TEST(SegredoOuExcluido, Casos) {
  struct Caso {
    std::string caminho;
    bool pasta, fora;
  } casos[] = {
      {"tokenizer.go", false, true},     {"private_key.go", false, true}, {"credentials.json", false, true},
      {"backup.bak", false, true},       {"id_rsa.pub", false, true},     {"app.env.local", false, true},
      {"credenciais.json", false, false}, {".env.example", false, true},  {".env", false, true},
      {"certs/X.PEM", false, true},      {"a/b.Key", false, true},        {"a/b.kdbx", false, true},
      {"bin", true, true},               {"Bin", true, false},            {"secrets", true, true},
      {".cache", true, true},            {"vendor", true, true},          {"a/node_modules", true, true},
      {"src/main.go", false, false},     {"a/.gitignore", false, false},  {"x.tar.gz", false, true},
      {"idx/indice.zvidx", false, true}, {"bin/x.go", false, false},  // walks never enter bin/
      {"senhas/a.go", false, true},      {"a/Secret.txt", false, true},   {".", true, false},
      {"", true, false},                 {"a/./b.go", false, false},      {"README", false, false},
  };
  for (auto& c : casos) EXPECT_EQ(SegredoOuExcluido(c.caminho, c.pasta), c.fora) << c.caminho;
}

TEST(MotorBusca, NovoCriaAPastaENaoConstroi) {
  PastaTemp t;
  std::string dir = t.p + "/a/b/c";
  auto m = MotorBusca::Novo(t.p + "/raiz", dir, "");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)->RepoNome(), "raiz");
  EXPECT_TRUE(fs::is_empty(dir));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  Escrever(t.p, "arquivo", "x");
  auto falha = MotorBusca::Novo(t.p, t.p + "/arquivo/sub", "r");
  EXPECT_FALSE(falha);
}

// A small tree of ordinary files, searched like grep searches it.
void Fixture(const std::string& raiz) {
  Escrever(raiz, "main.go", "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(\"Olá\")\n}\n");
  Escrever(raiz, "pkg/servidor/servidor.go",
           "package servidor\n\n// Servidor atende pedidos.\ntype Servidor struct {\n\tNome string\n}\n\n"
           "func (s *Servidor) Servir() error {\n\treturn nil // RETURN early\n}\n");
  Escrever(raiz, "web/app.js", "export function servir(req) {\n  return req.body; // \"quoted\"\n}\nconst x = a*b;\n");
  Escrever(raiz, "docs/LEIA.md", "# Servidor\n\nUse NEAR(a b) e nome:valor; \"aspas\" e * estrela.\nFUNÇÃO ação\n");
  Escrever(raiz, "dados/crlf.txt", "linha um\r\nReturn dois\r\n");
  Escrever(raiz, "dados/invalido.txt", "abc\xff\xfe servidor\nfim");
  Escrever(raiz, "dados/longo.txt", std::string(5000, 'x') + "agulha" + std::string(5000, 'y') + "\n");
}

TEST(MotorBusca, ConcordaComGrepNoFixture) {
  Projeto p;
  Fixture(p.raiz);
  auto m = p.Motor();
  for (std::string q : {"servidor", "RETURN", "return", "func", "\"", "\"quoted\"", "*", "a*b", "NEAR(a b)",
                        "NEAR", "nome:valor", "conteudo:", "AND", "OR", "-", "(", "'", "ã", "ação", "FUNÇÃO",
                        "olá", "x", "xy", "agulha", "linha um", "fmt.", "ab", "nada aqui"}) {
    EXPECT_EQ(Conjunto(Buscar(*m, q), false), Grep(p.raiz, q)) << "busca [" << q << "]";
  }
  EXPECT_FALSE(Grep(p.raiz, "servidor").empty());
}

TEST(MotorBusca, ConcordaComGrepEmParteDoGo) {
  std::string goroot;
  if (FILE* f = popen("go env GOROOT 2>/dev/null", "r")) {
    char b[4096];
    if (fgets(b, sizeof b, f)) goroot = b;
    pclose(f);
  }
  while (!goroot.empty() && isspace(static_cast<unsigned char>(goroot.back()))) goroot.pop_back();
  std::string fonte = goroot + "/src/encoding";
  ASSERT_TRUE(!goroot.empty() && fs::is_directory(fonte)) << "no Go sources at GOROOT " << goroot;
  Projeto p;
  fs::copy(fonte, p.raiz + "/encoding", fs::copy_options::recursive);
  auto m = p.Motor();
  std::map<std::string, bool> chave;
  for (std::string q : {"func Unmarshal", "return err", "Decoder", "xyzzy", "if", "\\x", "base64.StdEncoding"}) {
    std::set<Hit> esperado;
    for (auto& h : Grep(p.raiz, q)) {
      // the engine keeps secrets out, grep does not
      std::string dir = fs::path(h.first).parent_path();
      if (SegredoOuExcluido(h.first, false) || SegredoOuExcluido(dir, true)) continue;
      auto it = chave.find(h.first);
      if (it == chave.end()) {
        std::ifstream in(p.raiz + "/" + h.first, std::ios::binary);
        std::ostringstream c;
        c << in.rdbuf();
        it = chave.emplace(h.first, TemChavePrivada(c.str())).first;
      }
      if (it->second) continue;
      esperado.insert(h);
    }
    EXPECT_EQ(Conjunto(Buscar(*m, q), false), esperado) << "busca [" << q << "]";
  }
}

TEST(MotorBusca, NomeDeArquivoDaLinhaZero) {
  Projeto p;
  Fixture(p.raiz);
  auto m = p.Motor();
  auto r = Buscar(*m, "ervidor/servi");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (ResultadoBusca{"pkg/servidor/servidor.go", 0, "pkg/servidor/servidor.go", false}));
  // a name that matches as well as the content gives the content lines only
  for (auto& h : Buscar(*m, "servidor")) EXPECT_GT(h.Linha, 0) << h.Arquivo;
}

TEST(MotorBusca, DefinicoesPrimeiro) {
  Projeto p;
  std::string c;
  for (int i = 1; i <= 10; i++) {
    if (i == 4) c += "    func (s *T) Alvo() {\n";
    else if (i == 8) c += "export type Alvo = Y\n";
    else c += "chamar(Alvo) // " + std::to_string(i) + "\n";
  }
  Escrever(p.raiz, "a.txt", c);
  Escrever(p.raiz, "b.txt", "export function beta() {}\nclass Beta:\ndef beta():\nx = \"type beta\"\n");
  auto m = p.Motor();
  auto r = Buscar(*m, "alvo", 3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (ResultadoBusca{"a.txt", 4, "func (s *T) Alvo() {", true}));
  EXPECT_EQ(r[1], (ResultadoBusca{"a.txt", 8, "export type Alvo = Y", true}));
  EXPECT_EQ(r[2], (ResultadoBusca{"a.txt", 1, "chamar(Alvo) // 1", false}));
  // the keyword rule, line by line
  std::map<int, bool> b;
  for (auto& h : Buscar(*m, "beta")) b[h.Linha] = h.EhDefinicao;
  EXPECT_EQ(b, (std::map<int, bool>{{1, false}, {2, true}, {3, true}, {4, false}}));
  EXPECT_EQ(Buscar(*m, "alvo", 0).size(), 10u);
  EXPECT_EQ(Buscar(*m, "alvo", -5).size(), 10u);
}

TEST(MotorBusca, DefinicoesPeloEsqueleto) {
  Projeto p;
  Escrever(p.raiz, "web/app.js", "// run it\nexport function run() {\n  return run;\n}\n");
  Escrever(p.raiz, "notas.txt", "run the tests\n");
  auto pasta = p.t.p + "/db";
  ASSERT_TRUE(db::Inicializar(pasta));
  auto pool = db::Abrir(pasta);
  ASSERT_TRUE(pool) << pool.error().Mensagem();
  auto [store, status] = esqueleto::Store::Novo(p.raiz, *pool);
  ASSERT_TRUE(store && status) << (status ? "" : status.error().Mensagem());
  auto m = p.Motor();
  // without the outline only the keyword rule speaks: this line is no definition
  auto sem = Buscar(*m, "export function run");
  ASSERT_EQ(sem.size(), 1u);
  EXPECT_FALSE(sem[0].EhDefinicao);
  m->ComEsqueleto(store);
  auto r = Buscar(*m, "run", 3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (ResultadoBusca{"web/app.js", 2, "export function run() {", true}));
  EXPECT_EQ(r[1], (ResultadoBusca{"notas.txt", 1, "run the tests", false}));
  EXPECT_EQ(r[2], (ResultadoBusca{"web/app.js", 1, "// run it", false}));
}

TEST(MotorBusca, ReconstroiQuandoAArvoreMuda) {
  Projeto p;
  Escrever(p.raiz, "a.txt", "primeiro\n");
  auto m = p.Motor();
  EXPECT_EQ(Buscar(*m, "primeiro").size(), 1u);
  std::string versao = p.dir + "/" + std::string(kArquivoVersao);
  std::ifstream in(versao);
  std::string h((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(versao.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string indice = p.dir + "/" + NomeArquivoIndice();
  auto inode = [&] {
    struct stat s;
    return stat(indice.c_str(), &s) == 0 ? s.st_ino : 0;
  };
  auto antes = inode();
  EXPECT_EQ(Buscar(*m, "primeiro").size(), 1u);
  EXPECT_EQ(inode(), antes) << "unchanged tree, no rebuild";
  // same content, new modification time: rebuilt
  fs::last_write_time(p.raiz + "/a.txt", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(m->GarantirIndice(Contexto::Fundo()));
  EXPECT_NE(inode(), antes);
  Escrever(p.raiz, "a.txt", "segundo\n");
  Escrever(p.raiz, "novo/b.txt", "segundo tambem\n");
  EXPECT_TRUE(Buscar(*m, "primeiro").empty());
  EXPECT_EQ(Buscar(*m, "segundo").size(), 2u);
  fs::remove(p.raiz + "/a.txt");
  EXPECT_EQ(Conjunto(Buscar(*m, "segundo")), (std::set<Hit>{{"novo/b.txt", 1}}));
  // only the live index and the fingerprint stay in the folder
  std::set<std::string> nomes;
  for (auto& e : fs::directory_iterator(p.dir)) nomes.insert(e.path().filename());
  EXPECT_EQ(nomes, (std::set<std::string>{NomeArquivoIndice(), std::string(kArquivoVersao)}));
}

TEST(MotorBusca, PrimeiraChamadaSempreReconstroi) {
  Projeto p;
  Escrever(p.raiz, "a.txt", "x\n");
  ASSERT_TRUE(p.Motor()->GarantirIndice(Contexto::Fundo()));
  std::string indice = p.dir + "/" + NomeArquivoIndice();
  struct stat s1, s2;
  ASSERT_EQ(stat(indice.c_str(), &s1), 0);
  ASSERT_TRUE(p.Motor()->GarantirIndice(Contexto::Fundo()));
  ASSERT_EQ(stat(indice.c_str(), &s2), 0);
  EXPECT_NE(s1.st_ino, s2.st_ino);
}

TEST(MotorBusca, RuidoESegredosFicamFora) {
  Projeto p;
  const std::string alvo = "palavra_rara\n";
  for (std::string f : {"tokenizer.go", "private_key.go", "credentials.json", "backup.bak", "id_rsa.pub",
                        "app.env.local", ".env.example", "certs/server.PEM", "bin/x.go", "secrets/x.go",
                        ".cache/x.go", "vendor/x.go", "build/x.go", "lib.so", "dados.db", "ignorado.log",
                        "gerado/x.go"}) {
    Escrever(p.raiz, f, alvo);
  }
  Escrever(p.raiz, ".gitignore", "*.log\ngerado/\n");
  Escrever(p.raiz, "chave.go", "var k = `-----BEGIN EC PRIVATE KEY-----\npalavra_rara\n`\n");
  Escrever(p.raiz, "grande.txt", std::string(kMaxBytesIndice, 'a') + "palavra_rara\n");
  Escrever(p.raiz, "binario.dat", std::string("\x7f" "ELF\0palavra_rara\n", 18));
  // these are searched
  Escrever(p.raiz, "credenciais.json", alvo);
  Escrever(p.raiz, "Bin/x.go", alvo);
  Escrever(p.raiz, ".hidden_file", alvo);
  Escrever(p.raiz, "exato.txt", std::string(kMaxBytesIndice - 13, 'a') + "palavra_rara\n");
  auto m = p.Motor();
  EXPECT_EQ(Conjunto(Buscar(*m, "palavra_rara")),
            (std::set<Hit>{{"Bin/x.go", 1}, {"credenciais.json", 1}, {".hidden_file", 1}, {"exato.txt", 1}}));
  EXPECT_EQ(Conjunto(Buscar(*m, "binario")), (std::set<Hit>{{"binario.dat", 0}}));
  EXPECT_TRUE(Buscar(*m, "chave.go").empty());
  EXPECT_TRUE(Buscar(*m, "grande").empty());
}

TEST(MotorBusca, RaizAusenteOuLink) {
  Projeto p;
  fs::remove_all(p.raiz);
  auto m = p.Motor();
  auto r = m->Buscar(Contexto::Fundo(), "x", 10);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  Projeto q;
  Escrever(q.raiz, "a.txt", "conteudo\n");
  fs::create_directory_symlink(q.raiz, q.t.p + "/link");
  auto ml = MotorBusca::Novo(q.t.p + "/link", q.dir, "");
  ASSERT_TRUE(ml);
  EXPECT_TRUE(Buscar(**ml, "conteudo").empty());
  // links inside the tree are not followed
  Escrever(q.raiz, "b.txt", "alvo\n");
  fs::create_symlink(q.raiz + "/b.txt", q.raiz + "/c.txt");
  EXPECT_EQ(Conjunto(Buscar(*q.Motor(), "alvo")), (std::set<Hit>{{"b.txt", 1}}));
}

// Every hostile entry: the fingerprint walk and the rebuild never block, nothing
// outside the tree is indexed, and the sound files are found.
TEST(MotorBusca, EntradasHostis) {
  for (const auto& caso : teste::CasosHostis()) {
    teste::ArvoreHostil arv(caso.tipo);
    auto m = MotorBusca::Novo(arv.raiz(), arv.base() + "/indice", "");
    ASSERT_TRUE(m);
    teste::SemTravar(caso.nome, std::chrono::seconds(30), [&] {
      EXPECT_TRUE(Buscar(**m, "segredo de fora").empty()) << caso.nome;
      auto hits = Conjunto(Buscar(**m, "package"), false);
      if (caso.tipo == teste::Hostil::RaizLink) {
        EXPECT_TRUE(hits.empty()) << caso.nome;
      } else if (caso.tipo != teste::Hostil::Ilegivel) {
        EXPECT_EQ(hits, (std::set<Hit>{{"a.go", 1}, {"pkg/b.go", 1}})) << caso.nome;
      }
    });
  }
}

TEST(MotorBusca, ConsultasEstranhasNuncaFalham) {
  Projeto p;
  Fixture(p.raiz);
  auto m = p.Motor();
  for (std::string q : std::vector<std::string>{"", " ", "\"", "\"\"\"", "*", "**", "a\"b", "NEAR(servidor nil, 2)", "nome:servidor",
                        "conteudo:servidor", "docs:x", "{nome}: x", "servidor*", "^servidor", "+x", "x OR y",
                        "NOT", "\xc3", "\xff\xff\xff", std::string("ab\0cd", 5), "\n", "a\nb", "%", "_", "\\"}) {
    auto r = m->Buscar(Contexto::Fundo(), q, 10);
    EXPECT_TRUE(r) << "[" << q << "]: " << (r ? "" : r.error().Mensagem());
  }
  EXPECT_TRUE(Buscar(*m, "").empty());
}

// Two engines on one index folder stand for the service and a command.
TEST(MotorBusca, OutroProcessoReconstroiOIndice) {
  Projeto p;
  Escrever(p.raiz, "a.txt", "antigo\n");
  auto servico = p.Motor();
  auto comando = p.Motor();
  EXPECT_EQ(Buscar(*servico, "antigo").size(), 1u);
  Escrever(p.raiz, "a.txt", "recente\n");
  fs::last_write_time(p.raiz + "/a.txt", fs::file_time_type::clock::now() + std::chrono::seconds(3));
  EXPECT_EQ(Buscar(*comando, "recente").size(), 1u);
  std::string indice = p.dir + "/" + NomeArquivoIndice();
  struct stat s1, s2;
  ASSERT_EQ(stat(indice.c_str(), &s1), 0);
  // the service sees the new tree, through the command's index (no second build)
  EXPECT_EQ(Buscar(*servico, "recente").size(), 1u);
  EXPECT_TRUE(Buscar(*servico, "antigo").empty());
  ASSERT_EQ(stat(indice.c_str(), &s2), 0);
  EXPECT_EQ(s1.st_ino, s2.st_ino);
}

TEST(MotorBusca, ConcorrenciaEArquivosQueSomem) {
  Projeto p;
  Fixture(p.raiz);
  auto a = p.Motor();
  auto b = p.Motor();
  std::atomic<bool> parar{false};
  std::atomic<int> falhas{0};
  std::thread mexer([&] {
    for (int i = 0; !parar; i++) {
      std::string f = p.raiz + "/tmp/f" + std::to_string(i % 50) + ".txt";
      Escrever(p.raiz, "tmp/f" + std::to_string(i % 50) + ".txt", "servidor temporario\n");
      fs::remove(f);
    }
  });
  std::vector<std::thread> ts;
  for (int k = 0; k < 4; k++) {
    ts.emplace_back([&, k] {
      auto& m = k % 2 ? *a : *b;
      for (int i = 0; i < 8; i++) {
        auto r = m.Buscar(Contexto::Fundo(), "func (s *Servidor)", 10);
        if (!r || r->size() != 1) falhas++;
      }
    });
  }
  for (auto& t : ts) t.join();
  parar = true;
  mexer.join();
  EXPECT_EQ(falhas.load(), 0);
  size_t temporarios = 0;
  for (auto& e : fs::directory_iterator(p.dir))
    if (e.path().filename().string().starts_with(".construindo-")) temporarios++;
  EXPECT_EQ(temporarios, 0u);
}

}  // namespace
}  // namespace zelva::busca
