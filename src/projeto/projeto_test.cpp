/*
 * Tests the project registry end to end: id generation, the exact bytes and modes of
 * projetos.json, validation of names, roots and ids, in-place replacement, removal, the lookups,
 * the default project, damaged files, the fallback to the mirror table, creation of the
 * configuration folder, and concurrent writers. Each test gets a fresh temporary folder from the
 * fixture. Novo(true) also opens a database in that folder, and Tabela reads the mirror table from
 * it. EscreverArquivo changes the file behind the Store's back, and the Store's next call reads
 * that content.
 */
#include "projeto/projeto.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plataforma/jsongo.h"
#include "teste/teste.h"

namespace zelva::projeto {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder in tmp_, whose path is pasta_. pool_ is set only when
// Novo(true) ran, so Tabela works only in those tests.
class Registro : public testing::Test {
 protected:
  // With comBanco, initialises and opens a database under pasta_/data and passes its pool to
  // projeto::Novo, so every write is mirrored. Failures use EXPECT rather than ASSERT, so the test
  // goes on and reports the message.
  std::shared_ptr<Store> Novo(bool comBanco = false) {
    std::shared_ptr<db::Pool> pool;
    if (comBanco) {
      EXPECT_TRUE(db::Inicializar(pasta_ + "/data"));
      auto p = db::Abrir(pasta_ + "/data");
      EXPECT_TRUE(p);
      pool = *p;
      pool_ = pool;
    }
    auto s = projeto::Novo(pasta_, pool);
    EXPECT_TRUE(s) << s.error().Mensagem();
    return *s;
  }
  // Returns the file's raw bytes, or an empty string when the file does not exist. The concurrent
  // test's reader depends on that empty result.
  std::string Arquivo() const {
    std::ifstream f(pasta_ + "/projetos.json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Writes bytes straight to the registry file without going through the Store, to stand for a
  // hand edit or a torn write.
  void EscreverArquivo(const std::string& s) { std::ofstream(pasta_ + "/projetos.json", std::ios::binary) << s; }
  // Reads the mirror rows in rowid order, which is the order they were inserted.
  std::vector<Projeto> Tabela() {
    std::vector<Projeto> v;
    auto s = pool_->Consultar(Contexto::Fundo(), "SELECT id, nome, raiz FROM projetos ORDER BY rowid", {},
                              [&](const db::Stmt& l) { v.push_back({l.Texto(0), l.Texto(1), l.Texto(2)}); });
    EXPECT_TRUE(s);
    return v;
  }

  zelva::teste::PastaTemp tmp_{"zelva-projeto"};
  std::string pasta_ = tmp_.str();
  std::shared_ptr<db::Pool> pool_;
};

// Any byte outside a-z and 0-9 counts as a separator, multibyte UTF-8 letters included. "Ação
// Rápida" lowers to "ação rápida", each run of non-ASCII bytes becomes "-", and the result is
// "a-o-r-pida". In "ÇA", the "Ç" bytes become a leading "-" that is trimmed, leaving "a".
TEST(GerarID, Tabela) {
  const std::pair<const char*, const char*> casos[] = {
      {"Zelvanor 2.0", "zelvanor-2-0"}, {"  Meu  Projeto!! ", "meu-projeto"}, {"---", "projeto"},
      {"", "projeto"},                  {"Ação Rápida", "a-o-r-pida"},       {"a_b.c", "a-b-c"},
      {"ÇA", "a"},                      {"x\xff" "y", "x-y"},                {"A1b2", "a1b2"},
  };
  for (const auto& [nome, id] : casos) EXPECT_EQ(GerarID(nome), id) << nome;
}

TEST_F(Registro, ArquivoComoGoEscreve) {
  auto r = Novo();
  EXPECT_FALSE(fs::exists(pasta_ + "/projetos.json")) << "nothing is created before the first add";
  // An empty id becomes GerarID("Zelvanor 2.0"), which is "zelvanor-2-0".
  ASSERT_TRUE(r->Adicionar("Zelvanor 2.0", "/srv/a", ""));
  // The trailing slash of the root is cleaned away, giving "/srv/b". The given id "B" keeps its
  // upper case.
  ASSERT_TRUE(r->Adicionar("<b>&</b>", "/srv/b/", "B"));
  EXPECT_EQ(Arquivo(),
            "[\n"
            "  {\n"
            "    \"id\": \"zelvanor-2-0\",\n"
            "    \"nome\": \"Zelvanor 2.0\",\n"
            "    \"raiz\": \"/srv/a\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"B\",\n"
            "    \"nome\": \"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\n"
            "    \"raiz\": \"/srv/b\"\n"
            "  }\n"
            "]");
  struct stat st {};
  ASSERT_EQ(::stat((pasta_ + "/projetos.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod((pasta_ + "/projetos.json").c_str(), 0600);
  // "b" removes the entry with id "B" because ids are compared without regard to case.
  ASSERT_TRUE(r->Remover("b"));
  ASSERT_EQ(::stat((pasta_ + "/projetos.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
  // No temporary file is left behind.
  int arquivos = 0;
  // Counts any leftover file whose name contains ".tmp", which is how a write through a temporary
  // file would be seen.
  for (auto& e : fs::directory_iterator(pasta_)) arquivos += e.path().filename().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(arquivos, 0);
}

// A blank name or root fails before any write. The name " App " is trimmed, and "." is resolved
// against the current directory. "/x/../y//z/" is cleaned to "/y/z". The given id loses its
// surrounding spaces but keeps its case.
TEST_F(Registro, AdicionarValidaERaizAbsoluta) {
  auto r = Novo();
  EXPECT_EQ(r->Adicionar("  ", "/x", "").error().Mensagem(), "nome do projeto obrigatório");
  EXPECT_EQ(r->Adicionar("a", " \t", "").error().Mensagem(), "raiz do projeto obrigatória");
  auto p = r->Adicionar(" App ", ".", "");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Nome, "App");
  EXPECT_EQ(p->ID, "app");
  EXPECT_EQ(p->Raiz, fs::current_path().string());
  auto q = r->Adicionar("b", "/x/../y//z/", " MeuID ");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ID, "MeuID") << "a given id is stored unchanged";
  EXPECT_EQ(q->Raiz, "/y/z");
}

// The error quotes the id the way Go's %q does, so the NUL shows as \x00. No rejected id creates
// the file. "a.b" passes because only "." and ".." are rejected among dotted names.
TEST_F(Registro, IDQueNaoEhUmElementoDeCaminho) {
  auto r = Novo();
  const std::pair<std::string, std::string> casos[] = {
      {".", "id de projeto inválido: \".\""},
      {"..", "id de projeto inválido: \"..\""},
      {"a/b", "id de projeto inválido: \"a/b\""},
      {"../etc", "id de projeto inválido: \"../etc\""},
      {std::string("a\0b", 3), "id de projeto inválido: \"a\\x00b\""},
  };
  for (const auto& [id, msg] : casos) {
    auto p = r->Adicionar("x", "/x", id);
    ASSERT_FALSE(p) << id;
    EXPECT_EQ(p.error().Mensagem(), msg);
  }
  EXPECT_FALSE(fs::exists(pasta_ + "/projetos.json"));
  EXPECT_TRUE(r->Adicionar("x", "/x", "a.b"));
}

// Traces the replacement rule. "BETA" matches "beta" by name, so index 1 becomes b2. Next,
// ("alfa", id "G") matches entry 0 by name and entry 2 by id; the first entry that matches either
// is replaced, so entry 0 becomes G and "g" stays. The table then holds G and g as separate rows.
TEST_F(Registro, SubstituiNoLugar) {
  auto r = Novo(true);
  ASSERT_TRUE(r->Adicionar("Alfa", "/a", "a"));
  ASSERT_TRUE(r->Adicionar("beta", "/b", "b"));
  ASSERT_TRUE(r->Adicionar("gama", "/g", "g"));
  ASSERT_TRUE(r->Adicionar("BETA", "/b2", "b2"));
  auto l = r->Listar();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1], (Projeto{"b2", "BETA", "/b2"}));
  // New id equal to A's, name equal to an earlier entry B's: B is replaced, A stays.
  ASSERT_TRUE(r->Adicionar("alfa", "/n", "G"));
  l = r->Listar();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], (Projeto{"G", "alfa", "/n"}));
  EXPECT_EQ(l[2], (Projeto{"g", "gama", "/g"}));
  auto t = Tabela();
  ASSERT_EQ(t.size(), 3u) << "ids differ in case only: both are rows";
  // Id "g" matches entry 0's "G" first, so entry 0 becomes g/delta, and "gama" at index 2 stays.
  ASSERT_TRUE(r->Adicionar("delta", "/d", "g"));  // same id as the third entry, other case
  EXPECT_EQ(r->Listar()[0].ID, "g");
  ASSERT_TRUE(r->Adicionar("eps", "/e", "x"));
  ASSERT_TRUE(r->Adicionar("zeta", "/z", "X"));  // replaces "eps"
  ASSERT_TRUE(r->Adicionar("eta", "/h", "b2"));
  ASSERT_TRUE(r->Adicionar("theta", "/t", "theta"));
  // Two entries that share an id: the table holds the first one.
  EscreverArquivo(R"([{"id":"d","nome":"um","raiz":"/1"},{"id":"d","nome":"dois","raiz":"/2"}])");
  // The write replaces the table with the file's list, so the rows for g, b2, x and theta
  // disappear. What is left is the first "d" entry, because duplicate ids collapse into one row,
  // and "t3".
  ASSERT_TRUE(r->Adicionar("tres", "/3", "t3"));
  EXPECT_EQ(r->Listar().size(), 3u);
  t = Tabela();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (Projeto{"d", "um", "/1"}));
  EXPECT_EQ(t[1].ID, "t3");
}

// The file is set by hand to hold two entries named "app" and "APP". " App " is trimmed and
// matches both names without regard to case. The "/App" root is not compared. Removing the last
// entry writes "[]" rather than null, and it empties the table.
TEST_F(Registro, RemoverTodosOsQueCasam) {
  auto r = Novo(true);
  ASSERT_TRUE(r->Adicionar("app", "/a", "a1"));
  EscreverArquivo(R"([{"id":"a1","nome":"app","raiz":"/a"},{"id":"a2","nome":"APP","raiz":"/b"},{"id":"c","nome":"c","raiz":"/App"}])");
  ASSERT_TRUE(r->Remover(" App "));
  auto l = r->Listar();
  ASSERT_EQ(l.size(), 1u) << "roots are never matched by a removal";
  EXPECT_EQ(l[0].ID, "c");
  EXPECT_EQ(r->Remover("nada").error().Mensagem(), "projeto \"nada\" não encontrado para remoção");
  EXPECT_EQ(r->Remover(" ").error().Mensagem(), "identificador do projeto obrigatório");
  ASSERT_TRUE(r->Remover("C"));
  EXPECT_EQ(Arquivo(), "[]");
  EXPECT_TRUE(Tabela().empty());
}

// Traces the order of precedence. "loja" is nobody's id, and it is entry c's name, so c wins even
// though entry "solto" has a root whose base name is "loja". "FUNDO" matches the base name of
// "/x/d/Fundo" without case, and "/X/A/SOLTO" matches a whole root without case.
TEST_F(Registro, Buscar) {
  auto r = Novo();
  ASSERT_TRUE(r->Adicionar("Mercado", "/x/a/solto", "alfa"));
  ASSERT_TRUE(r->Adicionar("Solto", "/x/b/loja", "solto"));
  ASSERT_TRUE(r->Adicionar("loja", "/x/c/outra", "c"));
  ASSERT_TRUE(r->Adicionar("Delta", "/x/d/Fundo", "mercado"));
  // An id beats a name, a name beats a root or folder name, whatever the list order.
  const std::pair<const char*, const char*> casos[] = {
      {"solto", "solto"},       {" SOLTO ", "solto"}, {"mercado", "mercado"}, {"loja", "c"},
      {"delta", "mercado"},     {"FUNDO", "mercado"}, {"outra", "c"},         {"/X/A/SOLTO", "alfa"},
      {"/x/b/loja", "solto"},   {"Alfa", "alfa"},
  };
  for (const auto& [texto, id] : casos) {
    auto p = r->Buscar(texto);
    EXPECT_EQ(p ? p->ID : p.error().Mensagem(), id) << texto;
  }
  EXPECT_EQ(r->Buscar("").error().Mensagem(), "identificador vazio");
  EXPECT_EQ(r->Buscar(" nada ").error().Mensagem(), "projeto \"nada\" não encontrado");
  EXPECT_EQ(r->ResolverNome("loja"), "loja");
  EXPECT_EQ(r->ResolverNome("solto"), "Solto");
}

// "/srv/app/api" lies under both "fora" and "igual", which have the same root length, so the first
// listed, "fora", wins. "/srv/app2" shows that a match must end at a path boundary. "/srv/App"
// shows that the comparison is case-sensitive. The "/" root matches only "/" itself, so "/etc"
// finds nothing. "/srv/app/web/../web2" is cleaned to "/srv/app/web2" before matching.
TEST_F(Registro, BuscarPorCwd) {
  auto r = Novo();
  ASSERT_TRUE(r->Adicionar("fora", "/srv/app", "fora"));
  ASSERT_TRUE(r->Adicionar("dentro", "/srv/app/web", "dentro"));
  ASSERT_TRUE(r->Adicionar("igual", "/srv/app", "igual"));
  ASSERT_TRUE(r->Adicionar("raiz", "/", "raiz"));
  const std::pair<const char*, const char*> casos[] = {
      {"/srv/app/web/static/x", "dentro"}, {"/srv/app/api", "fora"}, {"/srv/app/", "fora"},
      {" /srv/app/web ", "dentro"},        {"/srv/app2", ""},        {"/srv/App", ""},
      {"/", "raiz"},                       {"/etc", ""},             {"", ""},
      {"/srv/app/web/../web2", "fora"},
  };
  for (const auto& [cwd, id] : casos) {
    auto p = r->BuscarPorCwd(cwd);
    EXPECT_EQ(p ? p->ID : "", id) << cwd;
  }
}

// A case-insensitive id match gives the name, and so does a folder inside the root. Unknown text
// comes back trimmed, and blank text comes back as "".
TEST_F(Registro, ResolverNome) {
  auto r = Novo();
  ASSERT_TRUE(r->Adicionar("Meu App", "/srv/app", "app"));
  EXPECT_EQ(r->ResolverNome("APP"), "Meu App");
  EXPECT_EQ(r->ResolverNome("/srv/app/x/y"), "Meu App");
  EXPECT_EQ(r->ResolverNome("  outro  "), "outro");
  EXPECT_EQ(r->ResolverNome("  "), "");
}

// The default id "zelvanor-2.0" is not GerarID of the default name, which is "zelvanor-2-0". Both
// ids are recognised as the default.
TEST_F(Registro, GarantirPadroes) {
  auto r = Novo();
  r->GarantirPadroes();
  auto l = r->Listar();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], (Projeto{"zelvanor-2.0", "Zelvanor 2.0", "/var/www/zelvanor-v2"}));
  r->GarantirPadroes();
  EXPECT_EQ(r->Listar().size(), 1u);

  // Registered by name alone (id zelvanor-2-0): recognised.
  EscreverArquivo(R"([{"id":"zelvanor-2-0","nome":"Outro","raiz":"/x"}])");
  r->GarantirPadroes();
  EXPECT_EQ(r->Listar().size(), 1u);
  // Lower-case name with another id: the name test is exact, so the default is added
  // and, since the add compares names without case, it replaces that entry.
  EscreverArquivo(R"([{"id":"a","nome":"b","raiz":"/b"},{"id":"zz","nome":"zelvanor 2.0","raiz":"/x"}])");
  r->GarantirPadroes();
  l = r->Listar();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].ID, "zelvanor-2.0");
  EXPECT_EQ(l[1].Nome, "Zelvanor 2.0");
}

// A file that cannot be read as a JSON array of objects reads as no entries. That covers empty
// text, truncated JSON, an object, null, wrong field types, trailing data and invalid bytes.
// Decoding then follows Go's encoding/json: a null element becomes an empty Projeto, key names
// match without regard to case, a null field stays empty, and unknown keys are ignored.
TEST_F(Registro, ArquivoRuimLeComoNenhumaEntrada) {
  auto r = Novo();
  const char* ruins[] = {"", "   ", "[", R"([{"id":"a","nome":"b","raiz":"/c"})", "{}", "null", "nao json",
                         R"([{"id":1}])", R"([1])", "[] []", "\xff\xfe"};
  for (const char* c : ruins) {
    EscreverArquivo(c);
    EXPECT_TRUE(r->Listar().empty()) << c;
    EXPECT_FALSE(r->Buscar("a")) << c;
  }
  EscreverArquivo(R"([null, {"ID":"x","Nome":"y","raiz":null,"extra":3}])");
  auto l = r->Listar();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], Projeto{});
  EXPECT_EQ(l[1], (Projeto{"x", "y", ""}));
}

// With a pool, a torn file makes reads answer from the table in id order, so "dois" comes before
// "um". The next add starts from those two entries, so none is lost.
TEST_F(Registro, ArquivoRuimNaoPerdeOQueEstavaGuardado) {
  auto r = Novo(true);
  ASSERT_TRUE(r->Adicionar("um", "/1", "um"));
  ASSERT_TRUE(r->Adicionar("dois", "/2", "dois"));
  // A torn file: reads answer from the mirror, and the next write keeps its entries.
  std::string rasgado = R"([{"id":"um","nome":"um","raiz":"/1"},{"id":"do)";
  EscreverArquivo(rasgado);
  auto l = r->Listar();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].ID, "dois") << "from the table: in id order";
  ASSERT_TRUE(r->Adicionar("tres", "/3", "tres"));
  l = r->Listar();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2].ID, "tres");
  // The damaged bytes are kept beside the registry.
  int copias = 0;
  for (auto& e : fs::directory_iterator(pasta_)) {
    // Backup copies are named "projetos.json.invalido-" followed by a suffix. Exactly one is
    // expected, holding the torn bytes unchanged.
    if (e.path().filename().string().rfind("projetos.json.invalido-", 0) == 0) {
      ++copias;
      std::ifstream f(e.path());
      std::stringstream ss;
      ss << f.rdbuf();
      EXPECT_EQ(ss.str(), rasgado);
    }
  }
  EXPECT_EQ(copias, 1);
}

// A valid but empty "[]" also falls back to the table, which is listed in id order even though
// rows were inserted b then a.
TEST_F(Registro, ListaVaziaCaiNaTabela) {
  auto r = Novo(true);
  ASSERT_TRUE(pool_->Exec(Contexto::Fundo(), "INSERT INTO projetos VALUES ('b','B','/b'), ('a','A','/a')"));
  EscreverArquivo("[]");
  auto l = r->Listar();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].ID, "a");
  EXPECT_EQ(l[1].ID, "b");
  // Without a pool there is no fallback.
  auto s = projeto::Novo(pasta_, nullptr);
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->Listar().empty());
}

// Missing parent folders are created with mode 0755. When a path component is a regular file, the
// error wraps Go's mkdir message.
TEST_F(Registro, PastaConfig) {
  auto s = projeto::Novo(pasta_ + "/a/b", nullptr);
  ASSERT_TRUE(s);
  struct stat st {};
  ASSERT_EQ(::stat((pasta_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ((*s)->CaminhoJSON(), pasta_ + "/a/b/projetos.json");
  std::ofstream(pasta_ + "/arquivo") << "x";
  auto f = projeto::Novo(pasta_ + "/arquivo/cfg", nullptr);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Mensagem(), "criar pasta config projetos: mkdir " + pasta_ + "/arquivo: not a directory");
}

// A directory at the file's path makes the final rename fail. Because the file write comes first,
// the table is not changed.
TEST_F(Registro, EscritaQueFalhaNaoTocaATabela) {
  auto r = Novo(true);
  ASSERT_TRUE(r->Adicionar("um", "/1", "um"));
  // A folder where the file should be: the rename over it fails, even for root.
  fs::remove(pasta_ + "/projetos.json");
  fs::create_directories(pasta_ + "/projetos.json/x");
  auto p = r->Adicionar("dois", "/2", "dois");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Mensagem(), "rename " + pasta_ + "/projetos.json: is a directory");
  EXPECT_EQ(Tabela().size(), 1u);
  // GarantirPadroes returns nothing, so its failed write can be seen only through the unchanged
  // table.
  r->GarantirPadroes();  // swallows the failure
  EXPECT_EQ(Tabela().size(), 1u);
}

// Two registries on one folder (as the service and a command would be), each written
// from several threads at once: the file is always a whole, valid registry, and no
// project is lost.
TEST_F(Registro, DoisEscritoresAoMesmoTempo) {
  // Store a mirrors to the table and b does not. Both write the same file.
  auto a = Novo(true);
  auto b = Novo(false);
  constexpr int kPorThread = 15;
  std::atomic<bool> invalido{false};
  std::atomic<bool> fim{false};
  // Re-reads and parses the file until the writers finish. A parse that is not an array means a
  // reader saw a partial file.
  std::thread leitor([&] {
    while (!fim) {
      std::string s = Arquivo();
      if (s.empty()) continue;  // not written yet
      auto doc = jsongo::Analisar(s);
      if (!doc || !doc->is_array()) invalido = true;
    }
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      // Odd threads use a and even threads use b, so each Store has two threads of its own and
      // both Stores write at once. All 60 ids are distinct, so every Adicionar adds a new entry.
      auto& r = (t % 2) ? *a : *b;
      for (int i = 0; i < kPorThread; ++i) {
        std::string id = "p" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(r.Adicionar(id, "/srv/" + id, id));
      }
    });
  }
  for (auto& th : ts) th.join();
  fim = true;
  leitor.join();
  EXPECT_FALSE(invalido.load());
  // Both Stores list 60 entries because each one reads the shared file, so no write overwrote
  // another's entries.
  EXPECT_EQ(a->Listar().size(), 4u * kPorThread);
  EXPECT_EQ(b->Listar().size(), 4u * kPorThread);
}

}  // namespace
}  // namespace zelva::projeto
