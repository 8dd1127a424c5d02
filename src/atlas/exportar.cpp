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
#include <minizip/zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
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
constexpr std::string_view kPastaObsidian = ".obsidian";
constexpr std::string_view kPrefixoStaging = ".zelva-atlas-";
// Staging and ".old-" folders older than this were left by an export that died (kill
// -9, power loss); younger ones may belong to an export running right now.
constexpr int64_t kIdadeResto = int64_t{3600} * 1000000000;

// The Unix nanoseconds that begin s (as our staging and ".old-" names carry them),
// when the digits are followed by `depois` (or end s, with depois 0).
std::optional<int64_t> nanosDoNome(std::string_view s, char depois) {
  int64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 19; ++i) n = n * 10 + (s[i] - '0');
  if (i == 0) return std::nullopt;
  if (depois == 0 ? i != s.size() : (i == s.size() || s[i] != depois)) return std::nullopt;
  return n;
}

// Removes, beside the destination, staging folders of any export and ".old-" folders of
// this destination whose names say they are more than an hour old. Failures are left
// for the next export.
void varrerRestos(const std::string& pai, const std::string& baseDestino) {
  auto ents = caminho::LerPasta(pai);
  if (!ents) return;
  const int64_t agora = tempo::AgoraUnixNano();
  const std::string prefixoOld = baseDestino + ".old-";
  for (const auto& e : *ents) {
    if (e.tipo != caminho::Tipo::Pasta) continue;
    std::string_view nome = e.nome;
    std::optional<int64_t> quando;
    if (nome.starts_with(kPrefixoStaging)) {
      quando = nanosDoNome(nome.substr(kPrefixoStaging.size()), '-');
    } else if (nome.starts_with(prefixoOld)) {
      quando = nanosDoNome(nome.substr(prefixoOld.size()), 0);
    }
    if (!quando || agora - *quando <= kIdadeResto) continue;
    std::error_code ec;
    std::filesystem::remove_all(caminho::Juntar(pai, e.nome), ec);
  }
}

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

// The real form of a path that may not exist yet: its longest existing beginning with
// every link resolved, then the rest as written.
std::string realAteOndeExiste(const std::string& p) {
  std::string resto;
  for (std::string atual = p;;) {
    if (auto r = caminho::ResolverRaiz(atual)) return resto.empty() ? *r : caminho::Juntar(*r, resto);
    if (atual == "/" || atual == ".") return p;
    resto = resto.empty() ? caminho::Base(atual) : caminho::Juntar(caminho::Base(atual), resto);
    atual = caminho::Dir(atual);
  }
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

// The vault zip is written to memory through minizip's I/O callbacks: a growing byte
// buffer with a position, so nothing touches the disk and a failure is known before any
// byte is sent.
struct ArquivoMemoria {
  std::string dados;
  uint64_t pos = 0;
  bool falhou = false;
};

constexpr uint32_t kDataDos1980 = (1 << 5) | 1;  // month 1, day 1, year 1980 (DOS date)
constexpr uLong kNomeUTF8 = 1 << 11;             // general purpose flag: names are UTF-8

voidpf AbrirMem(voidpf opaco, const void*, int) { return opaco; }

uLong LerMem(voidpf, voidpf f, void* buf, uLong n) {
  auto* m = static_cast<ArquivoMemoria*>(f);
  if (m->pos >= m->dados.size()) return 0;
  uLong k = static_cast<uLong>(std::min<uint64_t>(n, m->dados.size() - m->pos));
  std::memcpy(buf, m->dados.data() + m->pos, k);
  m->pos += k;
  return k;
}

uLong EscreverMem(voidpf, voidpf f, const void* buf, uLong n) {
  auto* m = static_cast<ArquivoMemoria*>(f);
  try {
    if (m->pos + n > m->dados.size()) m->dados.resize(m->pos + n);
    std::memcpy(m->dados.data() + m->pos, buf, n);
  } catch (const std::bad_alloc&) {
    m->falhou = true;
    return 0;
  }
  m->pos += n;
  return n;
}

ZPOS64_T PosicaoMem(voidpf, voidpf f) { return static_cast<ArquivoMemoria*>(f)->pos; }

long IrMem(voidpf, voidpf f, ZPOS64_T deslocamento, int origem) {
  auto* m = static_cast<ArquivoMemoria*>(f);
  uint64_t base = 0;
  switch (origem) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = m->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = m->dados.size(); break;
    default: return -1;
  }
  m->pos = base + deslocamento;
  return 0;
}

int FecharMem(voidpf, voidpf) { return 0; }
int ErroMem(voidpf, voidpf f) { return static_cast<ArquivoMemoria*>(f)->falhou ? 1 : 0; }

zlib_filefunc64_def FuncoesMemoria(ArquivoMemoria* m) {
  zlib_filefunc64_def d{};
  d.zopen64_file = AbrirMem;
  d.zread_file = LerMem;
  d.zwrite_file = EscreverMem;
  d.ztell64_file = PosicaoMem;
  d.zseek64_file = IrMem;
  d.zclose_file = FecharMem;
  d.zerror_file = ErroMem;
  d.opaque = m;
  return d;
}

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
  // Compared as written and through their links too: a destination reached through a
  // link to the project (or a root given by its real path) is the same place.
  const std::string raizReal = caminho::ResolverRaiz(raiz).value_or(raiz);
  const std::string destinoReal = realAteOndeExiste(destino);
  if (destino == raiz || destinoReal == raizReal)
    return Falha("destino do cofre " + texto::Quote(destino) + " não pode ser a raiz do projeto");
  if (dentroDe(raiz, destino) || dentroDe(raizReal, destinoReal))
    return Falha("destino do cofre " + texto::Quote(destino) + " não pode ficar dentro da raiz do projeto " +
                 texto::Quote(raiz));
  // The swap removes the old destination as a whole: a folder holding the project
  // would take the project with it.
  if (dentroDe(destino, raiz) || dentroDe(destinoReal, raizReal))
    return Falha("destino do cofre " + texto::Quote(destino) + " não pode conter a raiz do projeto " +
                 texto::Quote(raiz));

  auto versao = lerVersao(*this, ctx);
  if (!versao || versao->empty())
    return Falha("atlas ainda não foi construído; execute construir antes de exportar");

  const std::string arqVersao = caminho::Juntar(destino, kArquivoVersao);
  auto atual = caminho::LerRegular(destino, kArquivoVersao, 4096);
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
  varrerRestos(pai, caminho::Base(destino));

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

  // Obsidian keeps the user's settings in .obsidian/ inside the vault: it goes over to
  // the new vault (and back, should the swap fail), never away with the old one.
  const std::string obsidianVelho = caminho::Juntar(destino, kPastaObsidian);
  const std::string obsidianNovo = caminho::Juntar(tmp, kPastaObsidian);
  bool levouObsidian = false;
  if (auto o = caminho::Lstat(obsidianVelho); existe && o && o->tipo == caminho::Tipo::Pasta) {
    if (::rename(obsidianVelho.c_str(), obsidianNovo.c_str()) != 0)
      return Falha("levar .obsidian ao novo cofre", caminho::ErroDoSistema("rename", obsidianVelho, errno));
    levouObsidian = true;
  }

  std::string antigo;
  if (existe) {
    std::string old = fmt::format("{}.old-{}", destino, tempo::AgoraUnixNano());
    if (::rename(destino.c_str(), old.c_str()) == 0) antigo = old;
  }
  if (::rename(tmp.c_str(), destino.c_str()) != 0) {
    Erro e = caminho::ErroDoSistema("rename", tmp, errno);
    if (!antigo.empty()) (void)::rename(antigo.c_str(), destino.c_str());
    if (levouObsidian) (void)::rename(obsidianNovo.c_str(), obsidianVelho.c_str());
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
  std::deque<NotaCofre> notas;
  auto sq = DB().Consultar(ctx, "SELECT id, tipo, corpo FROM atlas_notas", {}, [&](const db::Stmt& l) {
    notas.push_back({l.Texto(0), l.Texto(1), l.Texto(2)});
  });
  if (!sq) return Falha(sq.error());

  ArquivoMemoria mem;
  zlib_filefunc64_def funcs = FuncoesMemoria(&mem);
  zipFile z = zipOpen2_64("cofre.zip", APPEND_STATUS_CREATE, nullptr, &funcs);
  if (!z) return Falha("zip abrir: falha ao criar o arquivo em memória");
  auto falhaArquivo = [&](std::string_view onde) {
    zipClose(z, nullptr);
    return Falha(fmt::format("zip {}: falha ao gravar", onde));
  };
  for (const auto& n : notas) {
    auto nome = caminhoNoCofre(n.id, n.tipo);
    if (!nome) continue;
    // Deflate, and a fixed time instead of the clock's, so the archive depends on the
    // notes alone: the earliest valid DOS date, 1980-01-01 00:00.
    zip_fileinfo info{};
    info.dosDate = kDataDos1980 << 16;
    if (zipOpenNewFileInZip4_64(z, nome->c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0, kNomeUTF8, 0) != ZIP_OK)
      return falhaArquivo(*nome);
    if (!n.corpo.empty() &&
        zipWriteInFileInZip(z, n.corpo.data(), static_cast<unsigned>(n.corpo.size())) != ZIP_OK) {
      zipCloseFileInZip(z);
      return falhaArquivo(*nome);
    }
    if (zipCloseFileInZip(z) != ZIP_OK) return falhaArquivo(*nome);
  }
  if (zipClose(z, nullptr) != ZIP_OK || mem.falhou) return Falha("zip fechar: falha ao gravar");
  const std::string& bytes = mem.dados;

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
