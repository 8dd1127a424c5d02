#pragma once
// Fixtures of the board's tests: a scratch database with the observer's table, a board
// on it, a fixed clock, and helpers to read cards and count rows.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "observador/observador.h"
#include "plataforma/tempo.h"
#include "quadro/quadro.h"
#include "teste/teste.h"

namespace zelva::quadro::teste {

using zelva::teste::PastaTemp;

class Quadro : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::Inicializar(tmp / "banco").has_value());
    auto p = db::Abrir(tmp / "banco");
    ASSERT_TRUE(p.has_value()) << p.error().Mensagem();
    pool = *p;
    auto o = observador::Observador::Novo(pool);
    ASSERT_TRUE(o.has_value()) << o.error().Mensagem();
    obs = *o;
    tempo::UsarRelogio([this] { return agora * 1'000'000'000LL; });
    Abrir();
  }
  void TearDown() override { tempo::UsarRelogio({}); }

  void Abrir(ResolverRaiz raiz = {}, ResolverProjeto projeto = {}) {
    if (!raiz) raiz = [this](const std::string&) { return raizProjeto; };
    auto q = Novo(pool, std::move(raiz), std::move(projeto));
    ASSERT_TRUE(q.has_value()) << q.error().Mensagem();
    quadro = *q;
  }

  int64_t Contar(const std::string& sql) {
    int64_t n = -1;
    auto s = pool->Consultar(ctx, sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); });
    EXPECT_TRUE(s.has_value()) << s.error().Mensagem();
    return n;
  }
  std::string Texto(const std::string& sql) {
    std::string r;
    auto s = pool->Consultar(ctx, sql, {}, [&](const db::Stmt& l) { r = l.Texto(0); });
    EXPECT_TRUE(s.has_value()) << s.error().Mensagem();
    return r;
  }
  void Exec(const std::string& sql) {
    auto s = pool->Script(ctx, sql);
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem() << "\n" << sql;
  }
  // Puts a `git` that never returns first on PATH while the returned object lives (a
  // script `git` of the given body, when one is given).
  std::unique_ptr<zelva::teste::PathTrocado> GitFalso(const std::string& corpo = "exec sleep 600\n") {
    std::string bin = tmp / "bin";
    zelva::teste::Escrever(bin + "/git", "#!/bin/sh\n" + corpo);
    ::chmod((bin + "/git").c_str(), 0755);
    return std::make_unique<zelva::teste::PathTrocado>(bin + ":" + (::getenv("PATH") ? ::getenv("PATH") : ""));
  }
  // An observer event of type "tool".
  void Evento(const std::string& projeto, const std::string& cwd, int64_t ts) {
    observador::Evento ev;
    ev.Tipo = "tool";
    ev.Projeto = projeto;
    ev.Cwd = cwd;
    ev.TS = ts;
    auto s = obs->GravarEvento(ctx, ev);
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
  }
  // A card straight into the table.
  void Card(const std::string& projeto, int64_t numero, const std::string& coluna, const std::string& origem = "",
            const std::string& prova = "", const std::string& sessao = "", int64_t criado = 0,
            const std::string& relatorio = "", const std::string& etiqueta = "", const std::string& pendente = "") {
    auto r = pool->Exec(ctx,
                        "INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, prova, sessao, "
                        "criado, movido, relatorio, etiqueta, pendente) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {projeto, numero, "card " + std::to_string(numero), coluna, origem, prova, sessao,
                         criado ? criado : agora, criado ? criado : agora, relatorio, etiqueta, pendente});
    ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  }
  // Column of a card ("" when absent).
  std::string Coluna(const std::string& projeto, int64_t numero) {
    std::string r;
    (void)pool->Consultar(ctx, "SELECT coluna FROM quadro_cards WHERE projeto = ? AND numero = ?", {projeto, numero},
                          [&](const db::Stmt& l) { r = l.Texto(0); });
    return r;
  }
  std::string Campo(const std::string& campo, const std::string& projeto, int64_t numero) {
    std::string r;
    (void)pool->Consultar(ctx, "SELECT " + campo + " FROM quadro_cards WHERE projeto = ? AND numero = ?",
                          {projeto, numero}, [&](const db::Stmt& l) { r = l.Texto(0); });
    return r;
  }

  static LinhaRelatorio Linha(const std::string& tarefa, jsongo::Valor feito, const std::string& prova = "",
                              const std::string& pendente = "", int64_t resolve = 0) {
    LinhaRelatorio l;
    l.Tarefa = tarefa;
    l.Feito = std::move(feito);
    l.Prova = prova;
    l.Pendente = pendente;
    l.ResolveCard = resolve;
    return l;
  }

  PastaTemp tmp;
  std::string raizProjeto = tmp / "semrepo";
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<observador::Observador> obs;
  std::shared_ptr<Store> quadro;
  Contexto ctx = Contexto::Fundo();
  int64_t agora = 1'750'000'000;
};

}  // namespace zelva::quadro::teste
