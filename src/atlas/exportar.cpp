// The status of the last build and the export of its notes as an Obsidian vault: a
// folder swapped in as a whole by renames, or a zip built in memory and then sent.
//
// The folder export replaces whatever stands at its destination, so it refuses every
// destination that could hold the user's own files: the project root, anything inside
// it or above it, and an existing folder that is neither empty nor a vault we wrote
// (one with ".versao_cofre"). The new vault is staged in a hidden folder beside the
// destination, so the final rename never crosses file systems.
#include "atlas/exportar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "atlas/atlas.h"
#include "atlas/interno.h"
#include "db/db.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::atlas {

namespace {

constexpr std::string_view kArquivoVersao = ".versao_cofre";

bool hex8(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The stored version; nothing when there is no row or the read fails.
std::optional<std::string> lerVersao(const Atlas& a, const Contexto& ctx) {
  std::optional<std::string> v;
  auto s = a.DB().Consultar(ctx, "SELECT valor FROM atlas_meta WHERE chave = 'versao' LIMIT 1", {},
                            [&](const db::Stmt& l) { v = l.Texto(0); });
  if (!s) return std::nullopt;
  return v;
}

int64_t contar(const Atlas& a, const Contexto& ctx, std::string_view sql) {
  int64_t n = 0;
  auto s = a.DB().Consultar(ctx, sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); });
  return s ? n : 0;
}

// Size of a regular file below the root, or nothing when it cannot be opened for
// reading. Non-blocking, so a FIFO in a file's place cannot hang the status.
std::optional<int64_t> tamanhoLegivel(const std::string& raiz, const std::string& rel) {
  if (!caminho::Local(rel)) return std::nullopt;
  std::string p = caminho::Juntar(raiz, rel);
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

Status escreverArquivo(const std::string& p, std::string_view dados) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Falha(caminho::ErroDoSistema("open", p, errno));
  while (!dados.empty()) {
    ssize_t n = ::write(fd, dados.data(), dados.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Falha(caminho::ErroDoSistema("write", p, e));
    }
    dados.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Falha(caminho::ErroDoSistema("close", p, errno));
  return {};
}

Status criarPasta(const std::string& p) {
  if (::mkdir(p.c_str(), 0755) != 0) return Falha(caminho::ErroDoSistema("mkdir", p, errno));
  return {};
}

bool dentroDe(const std::string& base, const std::string& alvo) {
  auto r = caminho::Rel(base, alvo);
  return r && *r != ".." && !r->starts_with("../");
}

// Removes a folder tree when it goes out of scope (the staging folder on every way out).
struct Remocao {
  std::string caminho;
  ~Remocao() {
    if (caminho.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(caminho, ec);
  }
};

struct NotaCofre {
  std::string id, tipo, corpo;
};

}  // namespace

std::optional<std::string> caminhoNoCofre(std::string_view id, std::string_view tipo) {
  if (id == "index") return "index.md";
  if (id == "relatorio") return "GRAPH_REPORT.md";
  bool area = id.starts_with("ar-") && hex8(id.substr(3));
  bool pedra = id.starts_with("pedra-") && hex8(id.substr(6));
  if (!area && !pedra) return std::nullopt;
  if (tipo == "area") return "areas/" + std::string(id) + ".md";
  if (tipo == "pedra") return "pedra/" + std::string(id) + ".md";
  return std::string(id) + ".md";
}

jsongo::Valor ParaJson(const EstadoInfo& e) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("versao", e.Versao)
      .Adicionar("total_areas", e.TotalAreas)
      .Adicionar("arestas_exatas", e.ArestasExatas)
      .Adicionar("arestas_ambiguas", e.ArestasAmbiguas)
      .Adicionar("tokens_crus", e.TokensCrus)
      .Adicionar("tokens_notas", e.TokensNotas)
      .Adicionar("economia_teorica", e.EconomiaTeorica);
  return o;
}

Resultado<EstadoInfo> Atlas::Estado(const Contexto& ctx) const {
  EstadoInfo e;
  e.Versao = lerVersao(*this, ctx).value_or("não construído");
  e.TotalAreas = contar(*this, ctx, "SELECT count(*) FROM atlas_areas");
  e.ArestasExatas = contar(*this, ctx, "SELECT count(*) FROM atlas_arestas WHERE certeza = 'exata'");
  e.ArestasAmbiguas = contar(*this, ctx, "SELECT count(*) FROM atlas_arestas WHERE certeza = 'ambigua'");
  e.TokensNotas = contar(*this, ctx, "SELECT COALESCE(sum(tokens), 0) FROM atlas_areas");
  std::vector<std::string> arquivos;
  (void)DB().Consultar(ctx, "SELECT caminho FROM livro_arquivos", {},
                       [&](const db::Stmt& l) { arquivos.push_back(l.Texto(0)); });
  // Only the size counts for the estimate, so the files are measured, not read.
  for (const auto& a : arquivos)
    if (auto n = tamanhoLegivel(Raiz(), a)) e.TokensCrus += (*n + 3) / 4;
  if (e.TokensCrus > 0) {
    double crus = static_cast<double>(e.TokensCrus);
    e.EconomiaTeorica = std::max(0.0, (crus - static_cast<double>(e.TokensNotas)) / crus * 100);
  }
  return e;
}

Resultado<bool> Atlas::ExportarCofre(const Contexto& ctx, std::string_view destinoArg) const {
  if (destinoArg.empty()) return Falha("destino do cofre obrigatório");
  auto abs = caminho::Abs(destinoArg);
  if (!abs) return Falha(abs.error());
  const std::string destino = *abs;
  const std::string raiz = caminho::Limpar(Raiz());
  if (destino == raiz)
    return Falha("destino do cofre " + texto::Quote(destino) + " não pode ser a raiz do projeto");
  if (dentroDe(raiz, destino))
    return Falha("destino do cofre " + texto::Quote(destino) + " não pode ficar dentro da raiz do projeto " +
                 texto::Quote(raiz));
  // The swap removes the old destination as a whole: a folder holding the project
  // would take the project with it.
  if (dentroDe(destino, raiz))
    return Falha("destino do cofre " + texto::Quote(destino) + " não pode conter a raiz do projeto " +
                 texto::Quote(raiz));

  auto versao = lerVersao(*this, ctx);
  if (!versao || versao->empty())
    return Falha("atlas ainda não foi construído; execute construir antes de exportar");

  const std::string arqVersao = caminho::Juntar(destino, kArquivoVersao);
  auto atual = caminho::LerArquivo(arqVersao);
  if (atual && texto::AparaEspacos(*atual) == *versao) return false;

  // Only an empty folder or a vault of ours is replaced; anything else may be the
  // user's and is never wiped.
  bool existe = false;
  if (auto info = caminho::Lstat(destino)) {
    existe = true;
    auto pasta = caminho::Stat(destino);
    bool ehPasta = pasta && pasta->tipo == caminho::Tipo::Pasta;
    bool nossa = ehPasta && caminho::Existe(arqVersao);
    bool vazia = false;
    if (ehPasta && !nossa) {
      auto ents = caminho::LerPasta(destino);
      vazia = ents && ents->empty();
    }
    if (!nossa && !vazia)
      return Falha("destino do cofre " + texto::Quote(destino) +
                   " já existe e não é um cofre exportado (sem " + std::string(kArquivoVersao) + ")");
  }

  const std::string pai = caminho::Dir(destino);
  if (auto s = caminho::CriarPastas(pai, 0755); !s) return Falha(s.error());

  const std::string tmp = caminho::Juntar(
      pai, fmt::format(".zelva-atlas-{}-{}", tempo::AgoraUnixNano(), HexAleatorio(4)));
  if (auto s = criarPasta(tmp); !s) return Falha("criar tmp cofre", s.error());
  Remocao limpar{tmp};

  for (const char* sub : {"areas", "pedra"})
    if (auto s = criarPasta(caminho::Juntar(tmp, sub)); !s) return Falha(s.error());

  std::vector<NotaCofre> notas;
  auto sq = DB().Consultar(ctx, "SELECT id, tipo, corpo FROM atlas_notas", {}, [&](const db::Stmt& l) {
    notas.push_back({l.Texto(0), l.Texto(1), l.Texto(2)});
  });
  if (!sq) return Falha(sq.error());
  for (const auto& n : notas) {
    auto rel = caminhoNoCofre(n.id, n.tipo);
    if (!rel) continue;
    if (auto s = escreverArquivo(caminho::Juntar(tmp, *rel), n.corpo); !s)
      return Falha("escrever nota " + n.id, s.error());
  }
  if (auto s = escreverArquivo(caminho::Juntar(tmp, kArquivoVersao), *versao); !s) return Falha(s.error());

  std::string antigo;
  if (existe) {
    std::string old = fmt::format("{}.old-{}", destino, tempo::AgoraUnixNano());
    if (::rename(destino.c_str(), old.c_str()) == 0) antigo = old;
  }
  if (::rename(tmp.c_str(), destino.c_str()) != 0) {
    Erro e = caminho::ErroDoSistema("rename", tmp, errno);
    if (!antigo.empty()) (void)::rename(antigo.c_str(), destino.c_str());
    return Falha("mover cofre final", e);
  }
  limpar.caminho.clear();
  if (!antigo.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(antigo, ec);
  }
  return true;
}

Status Atlas::ExportarCofreZip(const Contexto& ctx, const Escritor& w) const {
  auto versao = lerVersao(*this, ctx);
  if (!versao || versao->empty()) return Falha("atlas ainda não foi construído");

  // The whole archive is built in memory first: an error can then still be answered
  // before any byte has gone out.
  std::deque<NotaCofre> notas;  // the bodies must stay put until zip_close reads them
  auto sq = DB().Consultar(ctx, "SELECT id, tipo, corpo FROM atlas_notas", {}, [&](const db::Stmt& l) {
    notas.push_back({l.Texto(0), l.Texto(1), l.Texto(2)});
  });
  if (!sq) return Falha(sq.error());

  zip_error_t zerr;
  zip_error_init(&zerr);
  auto erroZip = [&](std::string_view onde) {
    Erro e(fmt::format("zip {}: {}", onde, zip_error_strerror(&zerr)));
    zip_error_fini(&zerr);
    return e;
  };
  zip_source_t* saida = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!saida) return Falha(erroZip("criar"));
  zip_t* z = zip_open_from_source(saida, ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_source_free(saida);
    return Falha(erroZip("abrir"));
  }
  zip_source_keep(saida);  // read back after zip_close
  auto falhaArquivo = [&](std::string_view onde) {
    Erro e(fmt::format("zip {}: {}", onde, zip_strerror(z)));
    zip_discard(z);
    zip_source_free(saida);
    zip_error_fini(&zerr);
    return Falha(e);
  };
  for (const auto& n : notas) {
    auto nome = caminhoNoCofre(n.id, n.tipo);
    if (!nome) continue;
    zip_source_t* src = zip_source_buffer(z, n.corpo.data(), n.corpo.size(), 0);
    if (!src) return falhaArquivo(*nome);
    zip_int64_t idx = zip_file_add(z, nome->c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return falhaArquivo(*nome);
    }
    // Deflate, and a fixed time instead of the clock's, so the archive depends on the
    // notes alone. libzip cannot store an all-zero DOS date (it normalises it through
    // the C library into a wrong date), so the earliest valid one is used: 1980-01-01.
    constexpr zip_uint16_t kDataDos1980 = (1 << 5) | 1;  // month 1, day 1, year 1980
    if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(z, static_cast<zip_uint64_t>(idx), 0, kDataDos1980, 0) != 0)
      return falhaArquivo(*nome);
  }
  if (zip_close(z) != 0) return falhaArquivo("fechar");

  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(saida, &st) != 0 || zip_source_open(saida) != 0) {
    Erro e(fmt::format("zip ler: {}", zip_error_strerror(zip_source_error(saida))));
    zip_source_free(saida);
    zip_error_fini(&zerr);
    return Falha(e);
  }
  bytes.resize(static_cast<size_t>(st.size));
  zip_int64_t lidos = zip_source_read(saida, bytes.data(), bytes.size());
  zip_source_close(saida);
  zip_source_free(saida);
  zip_error_fini(&zerr);
  if (lidos < 0 || static_cast<size_t>(lidos) != bytes.size()) return Falha("zip ler: leitura incompleta");

  constexpr size_t kBloco = 64 * 1024;
  for (size_t i = 0; i < bytes.size(); i += kBloco)
    if (auto s = w(std::string_view(bytes).substr(i, kBloco)); !s) return s;
  return {};
}

void Atlas::RodarSegundoPlano(const Contexto& ctx, std::chrono::nanoseconds intervalo, std::string destino) {
  using Relogio = std::chrono::steady_clock;
  constexpr auto kFatia = std::chrono::milliseconds(50);
  auto esperarAte = [&](Relogio::time_point t) {
    while (!ctx.Feito()) {
      auto agora = Relogio::now();
      if (agora >= t) return true;
      std::this_thread::sleep_for(std::min<Relogio::duration>(t - agora, kFatia));
    }
    return false;
  };
  if (intervalo <= std::chrono::nanoseconds::zero()) {
    esperarAte(Relogio::time_point::max());
    return;
  }
  auto proximo = Relogio::now() + intervalo;
  while (esperarAte(proximo)) {
    auto feito = Construir(ctx);
    if (feito && *feito && !destino.empty()) (void)ExportarCofre(ctx, destino);
    // Like a ticker, ticks missed while a build ran are dropped, not queued.
    auto agora = Relogio::now();
    proximo += intervalo;
    if (proximo <= agora) proximo = agora + intervalo;
  }
}

}  // namespace zelva::atlas
