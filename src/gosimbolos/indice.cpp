// The last analysis of one root, kept while the signature of its Go files and go.mod
// (paths, sizes, modification times) stays the same.
#include <sys/stat.h>


#include "gosimbolos/gosimbolos.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"

namespace zelva::gosimbolos {

std::string Indice::assinatura() const {
  std::string out;
  std::string r = raiz_;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // The loader's own walk rules over the shared walk (no link followed, the root
  // included), so the signature covers exactly the files an analysis reads.
  (void)caminho::Caminhar(r, [&](const std::string& p, caminho::Tipo tipo,
                                 const Erro* erro) -> Resultado<caminho::Passo> {
    if (erro || p == r) return caminho::Passo::Continuar;
    const std::string nome = caminho::Base(p);
    if (tipo == caminho::Tipo::Pasta) {
      if (nome[0] == '.' || nome == "vendor" || nome == "testdata" || nome == "node_modules")
        return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    if (tipo != caminho::Tipo::Arquivo) return caminho::Passo::Continuar;
    bool conta = nome == "go.mod" || (nome.size() >= 3 && nome.compare(nome.size() - 3, 3, ".go") == 0);
    if (!conta) return caminho::Passo::Continuar;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return caminho::Passo::Continuar;
    long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    out += p;
    out += '|';
    out += std::to_string(static_cast<long long>(st.st_size));
    out += '|';
    out += std::to_string(ns);
    out += '\n';
    return caminho::Passo::Continuar;
  });
  return out;
}

Resultado<std::shared_ptr<Analise>> Indice::Obter() {
  struct stat st {};
  if (::stat((raiz_ + "/go.mod").c_str(), &st) != 0) {
    if (externa_) return externa_(raiz_);
    return std::unexpected(Erro("sem go.mod em " + raiz_ + ": não é um projeto Go"));
  }
  Trava trava(mu_);
  std::string sig = assinatura();
  if (!analise_ || sig != assinatura_) {
    auto a = Analisar(raiz_);
    if (!a) return std::unexpected(a.error());
    analise_ = *a;
    assinatura_ = std::move(sig);
  }
  return analise_;
}

}  // namespace zelva::gosimbolos
