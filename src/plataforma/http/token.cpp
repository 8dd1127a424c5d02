#include "plataforma/http/token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/texto.h"

namespace zelva::http {

namespace {

constexpr std::string_view kChave = "ZELVANOR_API_TOKEN=";

std::string_view AparaAspas(std::string_view v) {
  constexpr std::string_view corte = "\"' ";
  size_t i = v.find_first_not_of(corte);
  if (i == std::string_view::npos) return {};
  size_t f = v.find_last_not_of(corte);
  return v.substr(i, f - i + 1);
}

// 32 bytes from the kernel, reported as an error rather than aborting: a hook client
// must fail quietly, not die.
Resultado<std::string> BytesSeguros(size_t n) {
  std::string b(n, '\0');
  size_t feito = 0;
  while (feito < n) {
    ssize_t r = getrandom(b.data() + feito, n - feito, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Falha(caminho::ErroDoSistema("getrandom", "", errno));
    }
    feito += static_cast<size_t>(r);
  }
  return b;
}

// Writes the content into a fresh temporary file beside `.env`, created 0600 and
// exclusive, so nobody can read it (or the token in it) before or while it is written.
Resultado<std::string> EscreverTemporario(const std::string& pasta, std::string_view conteudo) {
  for (int tentativa = 0;; ++tentativa) {
    auto sufixo = BytesSeguros(8);
    if (!sufixo) return Falha(sufixo.error());
    std::string tmp = caminho::Juntar(pasta, ".env.tmp-" + Hex(*sufixo));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST && tentativa < 5) continue;
      return Falha(caminho::ErroDoSistema("open", tmp, errno));
    }
    caminho::Descritor d(fd);
    fchmod(fd, 0600);  // the umask can only narrow 0600, but be explicit
    size_t escrito = 0;
    while (escrito < conteudo.size()) {
      ssize_t r = write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
      if (r < 0) {
        if (errno == EINTR) continue;
        Erro e = caminho::ErroDoSistema("write", tmp, errno);
        unlink(tmp.c_str());
        return Falha(std::move(e));
      }
      escrito += static_cast<size_t>(r);
    }
    if (fsync(fd) != 0) {
      Erro e = caminho::ErroDoSistema("sync", tmp, errno);
      unlink(tmp.c_str());
      return Falha(std::move(e));
    }
    return tmp;
  }
}

}  // namespace

std::string tokenDoArquivoEnv(std::string_view conteudo) {
  for (std::string_view linha : texto::Dividir(conteudo, "\n")) {
    linha = texto::AparaEspacos(linha);
    if (!linha.starts_with(kChave)) continue;
    std::string_view v = AparaAspas(linha.substr(kChave.size()));
    if (!v.empty()) return std::string(v);
  }
  return {};
}

Resultado<std::string> carregarOuGerarToken(const std::string& pastaDada) {
  const std::string pasta = pastaDada.empty() ? std::string(kPastaPadrao) : pastaDada;
  if (auto ok = caminho::CriarPastas(pasta, 0700); !ok) {
    return Falha(Erro::ComCausa("criar pasta de configuração " + pasta + ": " +
                                    ok.error().Mensagem(),
                                ok.error()));
  }
  const std::string env = caminho::Juntar(pasta, ".env");
  auto lido = caminho::LerArquivo(env);
  if (lido) {
    if (std::string t = tokenDoArquivoEnv(*lido); !t.empty()) return t;
  }
  const bool ausente = !lido && lido.error().EhNaoExiste();

  auto bytes = BytesSeguros(32);
  if (!bytes) return Falha("gerar token aleatório", bytes.error());
  std::string token = Hex(*bytes);
  std::string conteudo = std::string(kChave) + token + "\n";

  auto gravar = [&](const Erro& causa) {
    return Falha(Erro::ComCausa("gravar " + env + ": " + causa.Mensagem(), causa));
  };
  auto tmp = EscreverTemporario(pasta, conteudo);
  if (!tmp) return gravar(tmp.error());

  if (ausente) {
    // Create exclusively: link fails when someone else created `.env` meanwhile, and
    // then their token is the one to use.
    if (link(tmp->c_str(), env.c_str()) == 0) {
      unlink(tmp->c_str());
      return token;
    }
    const int e = errno;
    if (e != EEXIST) {
      unlink(tmp->c_str());
      return gravar(caminho::ErroDoSistema("link", env, e));
    }
    if (auto outro = caminho::LerArquivo(env)) {
      if (std::string t = tokenDoArquivoEnv(*outro); !t.empty()) {
        unlink(tmp->c_str());
        return t;
      }
    }
    // The file that appeared holds no usable line: replace it as any such file.
  }
  if (rename(tmp->c_str(), env.c_str()) != 0) {
    const int e = errno;
    unlink(tmp->c_str());
    return gravar(caminho::ErroDoSistema("rename", env, e));
  }
  chmod(env.c_str(), 0600);  // already 0600 from the temporary file; failure ignored
  return token;
}

}  // namespace zelva::http
