#pragma once
// What the brain's two benchmarks share: their options, a scratch folder with a WAL
// database and a brain store (switches on), the Go files of a tree, and a console
// reporter that keeps each run's time so that the ratios can be printed at the end.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cerebro/cerebro.h"
#include "db/db.h"
#include "medida.h"

namespace zelva::bancada {

struct OpcoesCerebro {
  std::string base;   // --pasta: where the scratch folder is made
  std::string goSrc;  // --go: the Go source tree
  std::vector<char*> resto;
};

// Takes --pasta= and --go= out of the arguments; the rest is for Google Benchmark.
inline OpcoesCerebro LerOpcoesCerebro(int argc, char** argv) {
  OpcoesCerebro o;
  o.base = std::filesystem::temp_directory_path().string();
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--pasta=", 0) == 0) {
      o.base = a.substr(8);
    } else if (a.rfind("--go=", 0) == 0) {
      o.goSrc = a.substr(5);
    } else {
      o.resto.push_back(argv[i]);
    }
  }
  if (o.goSrc.empty()) o.goSrc = FonteGo();
  return o;
}

// LerOpcoesCerebro, then Google Benchmark's own flags; false (after saying why) when
// there is no Go tree.
inline bool IniciarCerebro(OpcoesCerebro& o, int argc, char** argv) {
  o = LerOpcoesCerebro(argc, argv);
  if (o.goSrc.empty()) {
    std::fprintf(stderr, "árvore Go não encontrada (go env GOROOT); use --go=<pasta>\n");
    return false;
  }
  int n = static_cast<int>(o.resto.size());
  benchmark::Initialize(&n, o.resto.data());
  return true;
}

// A scratch folder under base with its database and a brain store whose re-read,
// memory and loop pieces and master switch are on.
struct BancoCerebro {
  std::string pasta;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<cerebro::Store> cb;

  bool Abrir(const std::string& base, const std::string& nome) {
    std::string modelo = base + "/" + nome + "-XXXXXX";
    if (!::mkdtemp(modelo.data())) return false;
    pasta = modelo;
    if (!db::Inicializar(pasta + "/data")) return false;
    auto p = db::Abrir(pasta + "/data");
    if (!p) return false;
    pool = *p;
    auto c = cerebro::Novo(pool);
    if (!c) return false;
    cb = *c;
    for (auto peca : {"ram", "relido", "loops", ""}) (void)cb->Ligar(Contexto::Fundo(), peca);
    return true;
  }
  ~BancoCerebro() {
    std::error_code ec;
    if (!pasta.empty()) std::filesystem::remove_all(pasta, ec);
  }
};

// The .go files under a tree no larger than maxBytes, in byte order of their paths.
inline std::vector<std::string> ArquivosGo(const std::string& raiz, uintmax_t maxBytes) {
  namespace fs = std::filesystem;
  std::vector<std::string> r;
  for (auto it = fs::recursive_directory_iterator(raiz, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && it->path().extension() == ".go" && it->file_size() <= maxBytes) {
      r.push_back(it->path().string());
    }
  }
  std::sort(r.begin(), r.end());
  return r;
}

class RelatorRazoes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) tempos_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // "razão a / b = x" when both ran.
  void Razao(const std::string& a, const std::string& b) const {
    auto x = tempos_.find(a), y = tempos_.find(b);
    if (x != tempos_.end() && y != tempos_.end() && y->second > 0) {
      std::printf("razão %-40s / %-32s = %8.2f\n", a.c_str(), b.c_str(), x->second / y->second);
    }
  }

 private:
  std::map<std::string, double> tempos_;
};

}  // namespace zelva::bancada
