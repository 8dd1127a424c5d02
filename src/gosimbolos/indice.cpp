// The last analysis of one root, kept while the signature of its Go files and go.mod
// (paths, sizes, modification times) stays the same.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "gosimbolos/gosimbolos.h"

namespace zelva::gosimbolos {

namespace fs = std::filesystem;

std::string Indice::assinatura() const {
  std::string out;
  std::function<void(const std::string&, bool)> visita = [&](const std::string& dir, bool raiz) {
    std::error_code ec;
    std::vector<std::pair<std::string, bool>> entradas;  // name, is a folder
    for (fs::directory_iterator it(dir, ec), fim; !ec && it != fim; it.increment(ec)) {
      std::error_code e2;
      bool pasta = it->is_directory(e2) && !it->is_symlink(e2);
      entradas.push_back({it->path().filename().string(), pasta});
    }
    std::sort(entradas.begin(), entradas.end());
    (void)raiz;
    for (auto& [nome, pasta] : entradas) {
      std::string p = dir + "/" + nome;
      if (pasta) {
        if (nome[0] == '.' || nome == "vendor" || nome == "testdata" || nome == "node_modules") continue;
        visita(p, false);
        continue;
      }
      bool conta = nome == "go.mod" || (nome.size() >= 3 && nome.compare(nome.size() - 3, 3, ".go") == 0);
      if (!conta) continue;
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) continue;
      long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      out += p;
      out += '|';
      out += std::to_string(static_cast<long long>(st.st_size));
      out += '|';
      out += std::to_string(ns);
      out += '\n';
    }
  };
  std::string r = Raiz;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  visita(r, true);
  return out;
}

Resultado<std::shared_ptr<Analise>> Indice::Obter() {
  struct stat st {};
  if (::stat((Raiz + "/go.mod").c_str(), &st) != 0) {
    if (externa_) return externa_(Raiz);
    return std::unexpected(Erro("sem go.mod em " + Raiz + ": não é um projeto Go"));
  }
  std::lock_guard<std::mutex> trava(mu_);
  std::string sig = assinatura();
  if (!analise_ || sig != assinatura_) {
    auto a = Analisar(Raiz);
    if (!a) return std::unexpected(a.error());
    analise_ = *a;
    assinatura_ = std::move(sig);
  }
  return analise_;
}

}  // namespace zelva::gosimbolos
