// Extraction of one content: Go through its own parser on a task of its own, Rust
// through the line rules, every other language through tree-sitter with the line
// rules as the fallback.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "esqueleto/comum.h"
#include "esqueleto/esqueleto.h"
#include "esqueleto/golang.h"
#include "esqueleto/regex.h"
#include "esqueleto/treesitter.h"
#include "plataforma/mutex.h"

namespace zelva::esqueleto {

namespace {

constexpr auto kTempoParse = std::chrono::seconds(2);

// What the Go parse task posts. The task may outlive Extrair, so it owns a copy of
// the content and shares this state with the waiter; posting never blocks.
struct ParseGo {
  std::string conteudo;
  Mutex mu;
  Condicao cv;
  std::optional<Resultado<std::vector<Simbolo>>> resultado GUARDADO_POR(mu);
};

// Threads for Go parses. A thread per parse costs about as much as the parse itself
// (a fresh stack and malloc arena each time), so finished threads wait a while for
// the next parse; a parse never waits for a busy thread, though: when none is idle a
// new one starts, so an abandoned slow parse cannot hold up the ones after it.
class TarefasGo {
 public:
  static TarefasGo& Global() {
    static TarefasGo* t = new TarefasGo();  // never destroyed: idle threads may outlive main
    return *t;
  }

  void Rodar(std::function<void()> tarefa) EXCLUI(mu_) {
    {
      Trava trava(mu_);
      if (ociosas_ > 0) {
        --ociosas_;  // this job is that thread's now
        fila_.push_back(std::move(tarefa));
        cv_.AvisarUm();
        return;
      }
    }
    try {
      std::thread([this, t = std::move(tarefa)]() mutable { Trabalhar(std::move(t)); }).detach();
    } catch (const std::system_error&) {
      tarefa();  // no thread to be had: parse here rather than lose the outline
    }
  }

 private:
  static constexpr auto kOciosidade = std::chrono::seconds(10);
  static constexpr int kMaxOciosas = 16;

  void Trabalhar(std::function<void()> tarefa) EXCLUI(mu_) {
    for (;;) {
      tarefa();
      tarefa = nullptr;
      Trava trava(mu_);
      if (ociosas_ >= kMaxOciosas) return;
      ++ociosas_;
      if (!cv_.EsperarPor(trava, kOciosidade, [&]() EXIGE(mu_) { return !fila_.empty(); })) {
        --ociosas_;
        return;
      }
      tarefa = std::move(fila_.front());
      fila_.pop_front();
    }
  }

  Mutex mu_;
  Condicao cv_;
  std::deque<std::function<void()>> fila_ GUARDADO_POR(mu_);  // jobs handed to idle threads, not yet taken
  int ociosas_ GUARDADO_POR(mu_) = 0;                         // idle threads not yet handed a job
};

void extrairGoComPrazo(const Contexto& ctx, std::string_view conteudo, Arquivo& a) {
  auto [derivado, liberar] = ctx.ComTempo(kTempoParse);
  if (derivado.Feito()) {
    liberar();
    a.Ignorado = kTempoDoParse;
    return;
  }
  auto estado = std::make_shared<ParseGo>();
  estado->conteudo = std::string(conteudo);
  auto tarefa = [estado] {
    auto r = extrairGo(estado->conteudo);
    Trava trava(estado->mu);
    estado->resultado = std::move(r);
    estado->cv.AvisarTodos();
  };
  TarefasGo::Global().Rodar(std::move(tarefa));

  std::optional<Resultado<std::vector<Simbolo>>> r;
  {
    Trava trava(estado->mu);
    // The context is polled: it has no way to wake a waiter when it is cancelled.
    while (!estado->resultado && !derivado.Feito())
      (void)estado->cv.EsperarPor(trava, std::chrono::milliseconds(5));
    if (estado->resultado) r = std::move(estado->resultado);
  }
  liberar();
  if (!r) {
    a.Ignorado = kTempoDoParse;
  } else if (!*r) {
    a.Ignorado = "parse Go falhou: " + primeiraLinha(r->error().Mensagem());
  } else {
    a.Simbolos = std::move(**r);
  }
}

void ordenarPorLinha(std::vector<Simbolo>& ss) {
  std::stable_sort(ss.begin(), ss.end(), [](const Simbolo& a, const Simbolo& b) { return a.Linha < b.Linha; });
}

void nomesDe(const std::vector<Simbolo>& ss, std::set<std::string>& nomes) {
  for (const auto& s : ss) {
    nomes.insert(s.Nome);
    nomesDe(s.Filhos, nomes);
  }
}

// tree-sitter's queries know nothing of type aliases and exported constants of
// JavaScript and TypeScript; the line rules add the ones no symbol already names.
void complementarJSTS(std::string_view linguagem, std::string_view conteudo, std::vector<Simbolo>& ss) {
  if (linguagem != "javascript" && linguagem != "typescript" && linguagem != "tsx") return;
  std::set<std::string> nomes;
  nomesDe(ss, nomes);
  bool acrescentou = false;
  for (auto& s : extrairRegex(linguagem, conteudo)) {
    if (s.Tipo != "tipo" && s.Tipo != "constante") continue;
    if (!nomes.insert(s.Nome).second) continue;
    ss.push_back(std::move(s));
    acrescentou = true;
  }
  if (acrescentou) ordenarPorLinha(ss);
}

}  // namespace

Arquivo Extrair(const Contexto& ctx, std::string_view caminho, std::string_view conteudo) {
  Arquivo a;
  a.Caminho = std::string(caminho);
  a.Linguagem = Linguagem(caminho);
  a.Tags = tags(conteudo);
  if (a.Linguagem == "go") {
    extrairGoComPrazo(ctx, conteudo, a);
    return a;
  }
  if (a.Linguagem == "rust") {
    a.Simbolos = extrairRegex(a.Linguagem, conteudo);
    a.Aproximado = true;
    return a;
  }
  // The parse carries its own time limit; ctx only cancels it.
  auto ts = extrairTS(ctx, a.Linguagem, conteudo);
  if (!ts) {
    a.Simbolos = extrairRegex(a.Linguagem, conteudo);
    a.Aproximado = true;
    return a;
  }
  a.Simbolos = std::move(*ts);
  complementarJSTS(a.Linguagem, conteudo, a.Simbolos);
  return a;
}

}  // namespace zelva::esqueleto
