/*
 * Tests the atlas's status counts, its folder and ZIP vault exports and its background loop,
 * mostly against notes and metadata inserted straight into the atlas tables instead of a real
 * build. The small helpers write rows through Projeto, snapshot a folder into a map, and read an
 * exported vault the way a wiki-link reader would. The ExportarTeste fixture pairs a fresh project
 * with a temporary folder outside its root, where exports are allowed to land. The final test
 * builds a real Go module and runs every read-side service on it.
 */
#include "atlas/exportar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/atlas.h"
#include "atlas/teste_atlas.h"
#include "plataforma/caminho.h"
#include "teste/teste_hostil.h"

namespace zelva::atlas {
namespace {

namespace fs = std::filesystem;
using teste::LerTudo;
using teste::PastaTemp;
using teste::Projeto;
using ::testing::HasSubstr;

// Wraps a body in the front matter that conferirCofre checks: comFrente("index", "v1", "x") gives
// "---\nid: index\nhash_fonte: v1\n---\nx".
std::string comFrente(const std::string& id, const std::string& versao, const std::string& resto) {
  return "---\nid: " + id + "\nhash_fonte: " + versao + "\n---\n" + resto;
}

void nota(const Projeto& p, const std::string& id, const std::string& tipo, const std::string& corpo) {
  // The title is the id, and the hash_fonte column is always 'v1' with zero tokens. The version
  // inside the body's front matter comes separately from comFrente.
  p.Exec("INSERT INTO atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens) VALUES (?, ?, ?, ?, 'v1', 0)",
         {id, tipo, id, corpo});
}

void versao(const Projeto& p, const std::string& v) {
  // Upsert on chave, so versao(p, "v1") followed by versao(p, "v2") leaves one 'versao' row
  // holding "v2".
  p.Exec("INSERT INTO atlas_meta (chave, valor) VALUES ('versao', ?) "
         "ON CONFLICT(chave) DO UPDATE SET valor = excluded.valor",
         {v});
}

// The notes of a small built atlas, linked to each other as the note step links them.
void atlasConstruido(const Projeto& p) {
  // The meta version and every note's hash_fonte agree on v1, which is what conferirCofre(…, "v1")
  // checks after an export.
  versao(p, "v1");
  // Links carry an alias after "|", which conferirCofre strips before it resolves the target.
  nota(p, "index", "indice", comFrente("index", "v1", "# Atlas — Índice de Áreas\n\n- [[ar-0000000a|web]] — 1 arquivos\n- [[ar-0000000b|api]] — 1 arquivos\n"));
  nota(p, "relatorio", "indice", comFrente("relatorio", "v1", "# Relatório do Grafo do Projeto (GRAPH_REPORT)\n"));
  // This note links a source file (not counted), area b and the pedra note. Note links across the
  // atlas total 5: index 2, area a 2, area b 1, and none from relatorio or pedra.
  nota(p, "ar-0000000a", "area", comFrente("ar-0000000a", "v1", "# web\n\n## Arquivos\n- [[web/a.js]]\n\n## Vizinhas\n- [[ar-0000000b|api]] (1 ligações)\n\n## Decisões da Pedra\n- [[pedra-abcdef12]]\n"));
  nota(p, "ar-0000000b", "area", comFrente("ar-0000000b", "v1", "# api\n\n- [[ar-0000000a|web]] (1 ligações)\n"));
  nota(p, "pedra-abcdef12", "pedra", comFrente("pedra-abcdef12", "v1", "# Decisão [[web/a.js]] (abcdef12)\n"));
}

// Every file below a folder, relative, with its content.
std::map<std::string, std::string> arvore(const std::string& raiz) {
  std::map<std::string, std::string> m;
  // A missing folder gives an empty map instead of an iterator error, so tests can assert that
  // nothing was written.
  if (!fs::exists(raiz)) return m;
  for (auto& e : fs::recursive_directory_iterator(raiz))
    if (e.is_regular_file()) m[fs::relative(e.path(), raiz).string()] = LerTudo(e.path().string());
  return m;
}

bool pareceIdDeNota(const std::string& s) {
  // This is a prefix check only, so "web/a.js" is a source link, while any "ar-…" or "pedra-…"
  // text is treated as a note link.
  return s == "index" || s == "relatorio" || s.starts_with("ar-") || s.starts_with("pedra-");
}

// Reads the vault as Obsidian would: each note opens with front matter naming its id
// and version, and every link to another note names a note file of the vault (by its
// base name, which is how wiki links resolve). Links to source files have no note.
// Returns the number of links between notes that it checked.
int conferirCofre(const std::map<std::string, std::string>& arquivos, const std::string& versaoEsperada) {
  int ligacoes = 0;
  std::set<std::string> nomes;
  for (const auto& [rel, _] : arquivos)
    if (rel.ends_with(".md")) nomes.insert(fs::path(rel).stem().string());
  // Without this, an empty vault would pass every per-file check vacuously.
  EXPECT_FALSE(nomes.empty());
  for (const auto& [rel, corpo] : arquivos) {
    if (!rel.ends_with(".md")) continue;
    EXPECT_TRUE(corpo.starts_with("---\n")) << rel;
    // Starting at 3 skips the opening "---\n" marker, so only a closing marker can match.
    auto fim = corpo.find("\n---\n", 3);
    if (!corpo.starts_with("---\n") || fim == std::string::npos) {
      ADD_FAILURE() << rel << " has no front matter";
      continue;
    }
    // The text between the markers: for "---\nid: x\nhash_fonte: v1\n---\n…" this is "id:
    // x\nhash_fonte: v1".
    std::string frente = corpo.substr(4, fim - 4);
    // Anchored at the start or after a newline, so a key that merely ends in "id:" does not
    // satisfy the check.
    EXPECT_THAT(frente, testing::ContainsRegex("(^|\n)id: [^\n]+")) << rel;
    EXPECT_THAT(frente, HasSubstr("hash_fonte: " + versaoEsperada)) << rel;
    // Scans every "[[" in the whole file. Each next search starts past the pair just found.
    for (size_t i = corpo.find("[["); i != std::string::npos; i = corpo.find("[[", i + 2)) {
      auto j = corpo.find("]]", i);
      if (j == std::string::npos) {
        ADD_FAILURE() << rel << ": unclosed link";
        // With no "]]" left in the file, no later link can close either, so scanning of this file
        // stops.
        break;
      }
      std::string alvo = corpo.substr(i + 2, j - i - 2);
      // Drops the alias: "ar-0000000b|api" becomes "ar-0000000b".
      alvo = alvo.substr(0, alvo.find('|'));
      // Only note-like targets must exist in the vault and count toward the returned total.
      if (pareceIdDeNota(alvo)) {
        EXPECT_TRUE(nomes.count(alvo)) << rel << " links to " << alvo;
        ++ligacoes;
      }
    }
  }
  return ligacoes;
}

// Each test gets a fresh project and a temporary folder outside its root, so destinations under
// fora pass the inside-root checks.
class ExportarTeste : public ::testing::Test {
 protected:
  // Per the tests, this returns an error when refused, true when the vault was written, and false
  // when it was already up to date.
  Resultado<bool> exportar(std::string_view destino) { return p.atlas->ExportarCofre(p.ctx, destino); }
  std::string erro(std::string_view destino) {
    auto r = exportar(destino);
    // On an unexpected success this records a failure and returns "", so the caller's message
    // comparison fails too.
    EXPECT_FALSE(r);
    return r ? "" : r.error().Mensagem();
  }
  Projeto p;
  PastaTemp pastaFora{"atlas-cofre"};
  // Members initialise in declaration order, so pastaFora exists before fora reads its path.
  std::string fora = pastaFora.str();
};

TEST_F(ExportarTeste, EstadoEExportacoesAntesDaConstrucao) {
  auto e = p.atlas->Estado(p.ctx);
  ASSERT_TRUE(e);
  // With no 'versao' row, Estado reports this text instead of failing.
  EXPECT_EQ(e->Versao, "não construído");
  EXPECT_EQ(e->TotalAreas, 0);
  EXPECT_EQ(e->TokensCrus, 0);
  EXPECT_EQ(e->EconomiaTeorica, 0);
  // The refusal comes before the destination is touched, as the check at the end of this test
  // confirms.
  EXPECT_EQ(erro(fora + "/cofre"), "atlas ainda não foi construído; execute construir antes de exportar");
  bool chamado = false;
  auto z = p.atlas->ExportarCofreZip(p.ctx, [&](std::string_view) -> Status {
    chamado = true;
    return {};
  });
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().Mensagem(), "atlas ainda não foi construído");
  // The ZIP export fails before emitting any bytes, so the writer is never called.
  EXPECT_FALSE(chamado);
  EXPECT_FALSE(fs::exists(fora + "/cofre"));
}

TEST_F(ExportarTeste, EstadoContaOQueEstaGravado) {
  versao(p, "v9");
  // The fourth column is the area's tokens: 3 + 4 gives TokensNotas 7 below.
  p.Exec("INSERT INTO atlas_areas VALUES ('ar-00000001', 'a', 2, 3), ('ar-00000002', 'b', 1, 4)");
  // Two edges are tagged 'exata' and one 'ambigua', which gives the 2 and 1 counted below.
  p.Exec("INSERT INTO atlas_arestas VALUES ('a', 'b', 'chama', 'exata', 'x', 1), ('a', 'c', 'chama', 'exata', 'x', 2), "
         "('a', 'd', 'chama', 'ambigua', 'x', 3)");
  p.Escrever("a.txt", "0123456789");  // 3 tokens
  p.Escrever("sub/b.txt", "abcd");    // 1 token
  ASSERT_EQ(::mkfifo((p.raiz + "/fifo").c_str(), 0644), 0);
  // Book entries include a missing file, a FIFO, a path above the root and a folder. Only a.txt
  // and sub/b.txt add raw tokens (3 + 1 = 4).
  for (auto c : {"a.txt", "sub/b.txt", "sumiu.txt", "fifo", "../fora.txt", "sub"}) p.ArquivoLivro(c);

  auto e = p.atlas->Estado(p.ctx);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Versao, "v9");
  EXPECT_EQ(e->TotalAreas, 2);
  EXPECT_EQ(e->ArestasExatas, 2);
  EXPECT_EQ(e->ArestasAmbiguas, 1);
  EXPECT_EQ(e->TokensCrus, 4);
  EXPECT_EQ(e->TokensNotas, 7);
  EXPECT_EQ(e->EconomiaTeorica, 0);  // notes above the raw files: no saving, never negative

  p.Exec("UPDATE atlas_areas SET tokens = 0");
  p.Exec("UPDATE atlas_areas SET tokens = 1 WHERE id = 'ar-00000001'");
  e = p.atlas->Estado(p.ctx);
  // Notes now total 1 token against 4 raw, so the saving is (4 − 1) / 4 = 75.
  EXPECT_EQ(e->EconomiaTeorica, 75);
  EXPECT_EQ(*jsongo::Codificar(ParaJson(*e)),
            R"({"versao":"v9","total_areas":2,"arestas_exatas":2,"arestas_ambiguas":1,)"
            R"("tokens_crus":4,"tokens_notas":1,"economia_teorica":75})");

  p.Remover("a.txt");
  p.Remover("sub/b.txt");
  e = p.atlas->Estado(p.ctx);
  EXPECT_EQ(e->TokensCrus, 0);
  // With no raw tokens, the saving stays 0.
  EXPECT_EQ(e->EconomiaTeorica, 0);
}

TEST_F(ExportarTeste, DestinosRecusados) {
  atlasConstruido(p);
  // Messages quote the cleaned root, so p.raiz with or without a trailing "/" gives the same text.
  std::string r = caminho::Limpar(p.raiz);
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  EXPECT_EQ(erro(""), "destino do cofre obrigatório");
  EXPECT_EQ(erro(p.raiz), "destino do cofre " + q(r) + " não pode ser a raiz do projeto");
  EXPECT_EQ(erro(p.raiz + "/"), "destino do cofre " + q(r) + " não pode ser a raiz do projeto");
  // "docs/../cofre" is cleaned to r + "/cofre" before the inside-root check, even though docs does
  // not exist.
  EXPECT_EQ(erro(p.raiz + "/docs/../cofre"),
            "destino do cofre " + q(r + "/cofre") + " não pode ficar dentro da raiz do projeto " + q(r));
  // An ancestor of the root would take the project with it when it is swapped out.
  std::string pai = caminho::Dir(r);
  EXPECT_EQ(erro(pai), "destino do cofre " + q(pai) + " não pode conter a raiz do projeto " + q(r));
  // The filesystem root contains every project root.
  EXPECT_EQ(erro("/"), "destino do cofre \"/\" não pode conter a raiz do projeto " + q(r));

  // Relative to a working folder inside the root: refused like the absolute form.
  auto antes = caminho::PastaAtual();
  ASSERT_TRUE(antes);
  // Writing sub/x creates the sub folder so chdir can enter it.
  p.Escrever("sub/x", "");
  // The relative "cofre" resolves against the process-wide working folder to r/sub/cofre. The
  // folder is restored right after the single call, before any assertion can return early.
  ASSERT_EQ(::chdir((p.raiz + "/sub").c_str()), 0);
  std::string rel = erro("cofre");
  ASSERT_EQ(::chdir(antes->c_str()), 0);
  EXPECT_EQ(rel, "destino do cofre " + q(r + "/sub/cofre") + " não pode ficar dentro da raiz do projeto " + q(r));
  EXPECT_FALSE(fs::exists(p.raiz + "/sub/cofre"));

  // A folder of the user's is never replaced; nor is a file.
  fs::create_directories(fora + "/meu");
  std::ofstream(fora + "/meu/importante.txt") << "meu";
  // A folder without .versao_cofre is refused and left untouched.
  EXPECT_EQ(erro(fora + "/meu"),
            "destino do cofre " + q(fora + "/meu") + " já existe e não é um cofre exportado (sem .versao_cofre)");
  EXPECT_EQ(LerTudo(fora + "/meu/importante.txt"), "meu");
  EXPECT_THAT(erro(fora + "/meu/importante.txt"), HasSubstr("não é um cofre exportado"));
  // Only importante.txt exists under fora, so neither refusal staged anything.
  EXPECT_EQ(arvore(fora).size(), 1u);

  // Through a link to the project the destination is still the root, or inside it.
  fs::create_directory_symlink(p.raiz, fora + "/atalho");
  // Through the link, the refusal quotes the path as given but still detects the root.
  EXPECT_EQ(erro(fora + "/atalho"), "destino do cofre " + q(fora + "/atalho") + " não pode ser a raiz do projeto");
  EXPECT_EQ(erro(fora + "/atalho/novo/cofre"), "destino do cofre " + q(fora + "/atalho/novo/cofre") +
                                                   " não pode ficar dentro da raiz do projeto " + q(r));
  // The refusal comes before parent folders are created through the link.
  EXPECT_FALSE(fs::exists(p.raiz + "/novo"));
}

TEST_F(ExportarTeste, CofreEmDiaTrocadoInteiroELidoComoOObsidian) {
  atlasConstruido(p);
  // Ids outside the forms the atlas writes never become file names.
  nota(p, "../../fora", "area", "x");
  nota(p, "ar-../../x", "pedra", "x");
  nota(p, "/etc/abs", "indice", "x");

  const std::string destino = fora + "/a/b/cofre";  // parents created on the way
  auto r = exportar(destino);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_TRUE(*r);
  auto arq = arvore(destino);
  std::set<std::string> nomes;
  for (auto& [k, _] : arq) nomes.insert(k);
  EXPECT_EQ(nomes, (std::set<std::string>{".versao_cofre", "GRAPH_REPORT.md", "index.md", "areas/ar-0000000a.md",
                                          "areas/ar-0000000b.md", "pedra/pedra-abcdef12.md"}));
  // The version file holds the meta version with no trailing newline.
  EXPECT_EQ(arq[".versao_cofre"], "v1");
  EXPECT_EQ(arq["index.md"], p.T("SELECT corpo FROM atlas_notas WHERE id = 'index'"));
  // This is the five links counted in atlasConstruido.
  EXPECT_EQ(conferirCofre(arq, "v1"), 5);
  // arvore(fora) counts every file under fora, so equal counts mean no staging folder or old copy
  // kept any file.
  EXPECT_EQ(arvore(fora).size(), arq.size());  // nothing staged or left beside it
  // umask can only be read by setting it, so it is restored at once. With umask 022, folders are
  // expected at 0755 and files at 0644.
  mode_t mascara = ::umask(0);
  ::umask(mascara);
  EXPECT_EQ(fs::status(destino + "/areas").permissions(), static_cast<fs::perms>(0755 & ~mascara));
  EXPECT_EQ(fs::status(destino + "/index.md").permissions(), static_cast<fs::perms>(0644 & ~mascara));

  // The same version again: nothing written.
  auto velho = fs::last_write_time(destino + "/index.md") - std::chrono::hours(1);
  fs::last_write_time(destino + "/index.md", velho);
  auto r2 = exportar(destino);
  ASSERT_TRUE(r2);
  // false: .versao_cofre already matched "v1", so nothing was rewritten.
  EXPECT_FALSE(*r2);
  EXPECT_EQ(fs::last_write_time(destino + "/index.md"), velho);

  // A changed version file makes the next export rewrite the vault; a stale vault is
  // replaced as a whole.
  ASSERT_TRUE(caminho::EscreverAtomico(destino + "/.versao_cofre", "outra\n"));
  ASSERT_TRUE(caminho::EscreverAtomico(destino + "/areas/velha.md", "sobra"));
  // Area b and every list line linking to it are removed, so the rewritten vault still passes the
  // link check.
  p.Exec("DELETE FROM atlas_notas WHERE id = 'ar-0000000b'");
  p.Exec("UPDATE atlas_notas SET corpo = replace(corpo, '- [[ar-0000000b|api]] (1 ligações)\n', '')");
  p.Exec("UPDATE atlas_notas SET corpo = replace(corpo, '- [[ar-0000000b|api]] — 1 arquivos\n', '')");
  auto r3 = exportar(destino);
  ASSERT_TRUE(r3) << r3.error().Mensagem();
  EXPECT_TRUE(*r3);
  arq = arvore(destino);
  EXPECT_FALSE(arq.count("areas/velha.md"));
  EXPECT_FALSE(arq.count("areas/ar-0000000b.md"));
  EXPECT_EQ(arq[".versao_cofre"], "v1");
  // Only failures matter here; the link count changed with area b gone.
  conferirCofre(arq, "v1");
  EXPECT_EQ(arvore(fora).size(), arq.size());

  // An empty folder is taken as the destination.
  fs::create_directories(fora + "/vazia");
  auto r4 = exportar(fora + "/vazia");
  ASSERT_TRUE(r4) << r4.error().Mensagem();
  EXPECT_TRUE(*r4);
  EXPECT_EQ(LerTudo(fora + "/vazia/.versao_cofre"), "v1");
}

// The user's Obsidian settings survive every rewrite of the vault; a failed swap puts
// them back with the old vault.
TEST_F(ExportarTeste, ObsidianDoUsuarioSobreviveAReescrita) {
  atlasConstruido(p);
  const std::string destino = fora + "/cofre";
  ASSERT_TRUE(exportar(destino));
  // Obsidian opened the vault: settings and a plugin folder.
  fs::create_directories(destino + "/.obsidian/plugins/x");
  ASSERT_TRUE(caminho::EscreverAtomico(destino + "/.obsidian/app.json", "{\"tema\": \"escuro\"}"));
  ASSERT_TRUE(caminho::EscreverAtomico(destino + "/.obsidian/plugins/x/data.json", "1"));
  // Only the meta version changes, yet the export rewrites. The version file follows atlas_meta,
  // not the notes' front matter.
  versao(p, "v2");
  auto r = exportar(destino);
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_TRUE(*r);
  auto arq = arvore(destino);
  EXPECT_EQ(arq[".versao_cofre"], "v2");
  EXPECT_EQ(arq[".obsidian/app.json"], "{\"tema\": \"escuro\"}");
  EXPECT_EQ(arq[".obsidian/plugins/x/data.json"], "1");
  EXPECT_EQ(arvore(fora).size(), arq.size());  // no staging or .old- folder left
}

// Folders left by an export killed mid-way are swept when older than an hour; a young
// one (an export running now) and the user's own look-alikes stay.
TEST_F(ExportarTeste, RestosDeExportacaoMortaSaoVarridos) {
  atlasConstruido(p);
  const std::string destino = fora + "/cofre";
  // Nanoseconds since the epoch, the number embedded in the leftover folder names.
  const int64_t agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // Two hours earlier: 2 × 3600 × 10^9 ns before now.
  const int64_t velho = agora - int64_t{2} * 3600 * 1000000000;
  // One staging folder and one "<destination>.old-" backup, both past the hour and both holding a
  // file, so their removal must be recursive.
  const std::vector<std::string> varridos = {".zelva-atlas-" + std::to_string(velho) + "-0badc0de",
                                             "cofre.old-" + std::to_string(velho)};
  // Young names, a non-numeric suffix, another base name and a non-timestamp staging name do not
  // match the swept forms by age and shape.
  const std::vector<std::string> ficam = {".zelva-atlas-" + std::to_string(agora) + "-0badc0de",
                                          "cofre.old-" + std::to_string(agora), "cofre.old-" + std::to_string(velho) + "x",
                                          "outro.old-" + std::to_string(velho), ".zelva-atlas-xyz"};
  for (const auto& n : varridos) {
    fs::create_directories(fora + "/" + n + "/areas");
    ASSERT_TRUE(caminho::EscreverAtomico(fora + "/" + n + "/areas/x.md", "x"));
  }
  for (const auto& n : ficam) fs::create_directories(fora + "/" + n);
  ASSERT_TRUE(exportar(destino));
  for (const auto& n : varridos) EXPECT_FALSE(fs::exists(fora + "/" + n)) << n;
  for (const auto& n : ficam) EXPECT_TRUE(fs::exists(fora + "/" + n)) << n;
}

TEST_F(ExportarTeste, VersaoDoCofreQueNaoEArquivoNaoTrava) {
  atlasConstruido(p);
  const std::string destino = fora + "/cofre";
  ASSERT_TRUE(exportar(destino));
  fs::remove(destino + "/.versao_cofre");
  // A FIFO at the version path would block a read until a writer appeared. SemTravar fails the
  // test if the export takes 20 seconds.
  ASSERT_EQ(::mkfifo((destino + "/.versao_cofre").c_str(), 0644), 0);
  zelva::teste::SemTravar("exportar", std::chrono::seconds(20), [&] {
    auto r = exportar(destino);
    ASSERT_TRUE(r) << r.error().Mensagem();  // a vault of ours: rewritten
    EXPECT_TRUE(*r);
  });
  // The FIFO has been replaced by a regular version file.
  EXPECT_EQ(LerTudo(destino + "/.versao_cofre"), "v1");
}

TEST_F(ExportarTeste, ZipComDeflateLidoPorUnzipEPython) {
  atlasConstruido(p);
  // The bad id is skipped in the ZIP as well: only five entries are expected.
  nota(p, "../../fora", "area", "x");
  std::string zip;
  int chamadas = 0;
  auto s = p.atlas->ExportarCofreZip(p.ctx, [&](std::string_view b) -> Status {
    ++chamadas;
    zip.append(b);
    return {};
  });
  ASSERT_TRUE(s) << s.error().Mensagem();
  // The archive arrives as chunks handed to the writer and concatenated here.
  ASSERT_GT(chamadas, 0);
  const std::string arquivo = fora + "/cofre.zip";
  ASSERT_TRUE(caminho::EscreverAtomico(arquivo, zip));

  // Runs a shell command with popen and collects its stdout. pclose's wait status is 0 only when
  // the command exited 0.
  auto rodar = [](const std::string& cmd, int& rc) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    rc = ::pclose(f);
    return out;
  };
  int rc = -1;
  // unzip -t decompresses every entry and checks its CRC.
  std::string t = rodar("unzip -t '" + arquivo + "' 2>&1", rc);
  EXPECT_EQ(rc, 0) << t;
  EXPECT_THAT(t, HasSubstr("No errors detected"));

  // Python's reader: the entries, their method and their bytes.
  std::string py = rodar(
      "python3 - '" + arquivo + "' 2>&1 <<'EOF'\n"
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert i.extra == b'' and i.date_time == (1980, 1, 1, 0, 0, 0), (i.extra, i.date_time)\n"
      "    print(i.filename, i.compress_type, i.is_dir(), len(z.read(i)))\n"
      "EOF",
      rc);
  EXPECT_EQ(rc, 0) << py;
  auto tam = [&](const char* id) { return std::to_string(p.T("SELECT corpo FROM atlas_notas WHERE id = ?", {id}).size()); };
  std::string esperado;
  for (auto [nome, id] : std::initializer_list<std::pair<const char*, const char*>>{
           {"index.md", "index"}, {"GRAPH_REPORT.md", "relatorio"}, {"areas/ar-0000000a.md", "ar-0000000a"},
           {"areas/ar-0000000b.md", "ar-0000000b"}, {"pedra/pedra-abcdef12.md", "pedra-abcdef12"}})
    esperado += std::string(nome) + " 8 False " + tam(id) + "\n";
  // Entries in the table's stored order (rowid), Deflate, no folders, no version file.
  EXPECT_EQ(py, esperado);

  // The entries unpacked are a vault like the folder one.
  std::string saida = fora + "/unz";
  rodar("unzip -q '" + arquivo + "' -d '" + saida + "' 2>&1", rc);
  ASSERT_EQ(rc, 0);
  // The unpacked entries must form a vault with valid front matter and resolvable links.
  conferirCofre(arvore(saida), "v1");

  // A writer that fails ends the export with its error.
  auto f = p.atlas->ExportarCofreZip(p.ctx, [](std::string_view) -> Status { return Falha("conexão caiu"); });
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Mensagem(), "conexão caiu");
}

// Ids must be lowercase with exactly 8 hex digits. The kind then picks the folder, so an "ar-" id
// of kind indice lands at the vault root.
TEST(CaminhoNoCofre, FormasDeId) {
  struct Caso {
    std::string id, tipo;
    std::optional<std::string> rel;
  } casos[] = {
      {"index", "indice", "index.md"},
      {"relatorio", "indice", "GRAPH_REPORT.md"},
      {"index", "area", "index.md"},  // the fixed ids win over their kind
      {"ar-0a1b2c3d", "area", "areas/ar-0a1b2c3d.md"},
      {"pedra-0a1b2c3d", "pedra", "pedra/pedra-0a1b2c3d.md"},
      {"ar-0a1b2c3d", "indice", "ar-0a1b2c3d.md"},
      {"ar-0A1B2C3D", "area", std::nullopt},
      {"ar-0a1b2c3", "area", std::nullopt},
      {"ar-../../../x", "area", std::nullopt},
      {"pedra-../x", "pedra", std::nullopt},
      {"outra", "indice", std::nullopt},
      {"", "indice", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(caminhoNoCofre(c.id, c.tipo), c.rel) << c.id;
}

TEST(RodarSegundoPlano, ContextoQueAcabaAntesDoPrimeiroTique) {
  Projeto p;
  p.Escrever("a.go", "package a\n\nfunc A() {}\n");
  // The context ends after 150 ms, far before the first tick of an hourly loop.
  auto [ctx, cancelar] = p.ctx.ComTempo(std::chrono::milliseconds(150));
  auto inicio = std::chrono::steady_clock::now();
  p.atlas->RodarSegundoPlano(ctx, std::chrono::hours(1), "");
  // Far below the hour until the first tick: it returned because the context ended.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, zelva::teste::kPrazoFolgado);
  // Nothing was built, because the loop returned on the context's end before its first tick.
  EXPECT_EQ(p.N("SELECT count(*) FROM atlas_meta"), 0);
  // Releases the context's deadline resources.
  cancelar();
}

}  // namespace
}  // namespace zelva::atlas

namespace zelva::atlas {
namespace {

// A small Go module built for real, then read back through every read-side service.
TEST(AtlasPontaAPonta, ConstruirConsultarMapearExportar) {
  Projeto p;
  p.Escrever("go.mod", "module exemplo\n\ngo 1.19\n");
  // The calls form a chain main → web → api → db, which gives the areas and exact edges asserted
  // below.
  p.Escrever("main.go", "package main\n\nimport \"exemplo/web\"\n\nfunc main() {\n\tweb.Servir()\n}\n");
  p.Escrever("web/web.go",
             "package web\n\nimport \"exemplo/api\"\n\n// Servir atende.\nfunc Servir() {\n\tapi.Responder()\n}\n");
  p.Escrever("api/api.go", "package api\n\nimport \"exemplo/db\"\n\nfunc Responder() {\n\tdb.Ler()\n}\n");
  p.Escrever("db/db.go", "package db\n\nfunc Ler() {}\n");
  p.Escrever("docs/guia.md", "# Guia\n\nComo usar.\n");
  auto c = p.atlas->Construir(p.ctx);
  ASSERT_TRUE(c) << c.error().Mensagem();
  ASSERT_TRUE(*c);

  auto e = p.atlas->Estado(p.ctx);
  ASSERT_TRUE(e);
  // The built version is a 64-character string.
  EXPECT_EQ(e->Versao.size(), 64u);
  EXPECT_GT(e->TotalAreas, 0);
  EXPECT_GT(e->ArestasExatas, 0);
  EXPECT_GT(e->TokensCrus, 0);

  auto areas = p.atlas->Areas(p.ctx);
  ASSERT_TRUE(areas);
  EXPECT_THAT(*areas, HasSubstr("[[ar-"));
  EXPECT_THAT(p.atlas->AreaDoArquivo(p.ctx, "web/web.go"), testing::StartsWith("ar-"));
  auto cam = p.atlas->Caminho(p.ctx, "Servir", "Ler", 0);
  ASSERT_TRUE(cam);
  // Servir calls Responder, which calls Ler: two hops.
  EXPECT_THAT(*cam, testing::StartsWith("Caminho entre Servir e Ler (2 saltos):\n\n1. pg-"));
  auto ex = p.atlas->Explicar(p.ctx, "Responder");
  ASSERT_TRUE(ex);
  EXPECT_THAT(*ex, HasSubstr("- **Arquivo:** api/api.go:5-7\n"));
  EXPECT_THAT(*ex, HasSubstr("## Vizinhos principais"));

  auto m = p.atlas->ObterDadosGrafo(p.ctx, "");
  ASSERT_TRUE(m) << m.error().Mensagem();
  EXPECT_TRUE((*m)->Construido);
  EXPECT_EQ((*m)->Versao, e->Versao);
  // The graph data has one node per area.
  EXPECT_EQ(static_cast<int64_t>((*m)->Nos.size()), e->TotalAreas);
  // A rebuild empties the cache; the same content gives the same picture.
  ASSERT_TRUE(p.atlas->ForcarConstrucao(p.ctx));
  ASSERT_TRUE(*p.atlas->Construir(p.ctx));
  auto m2 = p.atlas->ObterDadosGrafo(p.ctx, "");
  ASSERT_TRUE(m2);
  // A different object shows the rebuild dropped the cached data. Equal coordinates show the
  // layout repeats for the same content.
  EXPECT_NE(m2->get(), m->get());
  ASSERT_EQ((*m2)->Nos.size(), (*m)->Nos.size());
  for (size_t i = 0; i < (*m)->Nos.size(); ++i) {
    EXPECT_EQ((*m2)->Nos[i].X, (*m)->Nos[i].X);
    EXPECT_EQ((*m2)->Nos[i].Y, (*m)->Nos[i].Y);
  }

  PastaTemp pastaFora("atlas-cofre-e2e");
  const std::string& fora = pastaFora.str();
  auto r = p.atlas->ExportarCofre(p.ctx, fora + "/cofre");
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_TRUE(*r);
  auto arq = arvore(fora + "/cofre");
  EXPECT_TRUE(arq.count("index.md"));
  EXPECT_TRUE(arq.count("GRAPH_REPORT.md"));
  EXPECT_EQ(arq[".versao_cofre"], e->Versao);
  EXPECT_GT(conferirCofre(arq, e->Versao), 0);
  // A second export of the same version writes nothing.
  EXPECT_FALSE(*p.atlas->ExportarCofre(p.ctx, fora + "/cofre"));

  std::string zip;
  ASSERT_TRUE(p.atlas->ExportarCofreZip(p.ctx, [&](std::string_view b) -> Status {
    zip.append(b);
    return {};
  }));
  ASSERT_TRUE(caminho::EscreverAtomico(fora + "/c.zip", zip));
  // The archive is first tested, then extracted, only if the test passed.
  EXPECT_EQ(std::system(("unzip -tq '" + fora + "/c.zip' >/dev/null && unzip -q '" + fora + "/c.zip' -d '" + fora +
                         "/unz'").c_str()),
            0);
  auto unz = arvore(fora + "/unz");
  // The ZIP carries no version file, so it is dropped before comparing the trees file by file.
  arq.erase(".versao_cofre");
  EXPECT_EQ(unz, arq);
}

}  // namespace
}  // namespace zelva::atlas
