/*
 * Helpers for the prompt-context tests. A small Go module gives the map files to read and files it
 * must skip, and git runs with the machine's configuration shut out so commits behave the same
 * everywhere. Observer rows are inserted with explicit timestamps, and the injection rows the
 * brain writes are read back in order. Golden comparison closes the loop.
 */
#pragma once
// Fixtures of the prompt-context tests: golden files, a small Go module, observer rows
// and git.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cerebro/teste_cerebro.h"
#include "observador/observador.h"
#include "plataforma/processo.h"
#include "teste/teste.h"

namespace zelva::cerebro::teste {

using zelva::teste::LerTudo;

// Compares with testdata/contexto/<nome>; ZELVA_ATUALIZAR_GOLDEN=1 rewrites it instead.
inline void ConferirOuro(const std::string& nome, const std::string& obtido) {
  zelva::teste::CompararGolden(std::string(ZELVA_FONTE) + "/src/cerebro/testdata/contexto/" + nome, obtido);
}

// A Go module of four non-test files, one without exported names, and files the map
// never reads (tests, vendor, dot and testdata folders).
inline void ModuloPequeno(const PastaTemp& p) {
  Escrever(p / "go.mod", "module exemplo\n\ngo 1.21\n");
  Escrever(p / "a.go",
           "package exemplo\n\n// Soma adds.\nfunc Soma(a, b int) int { return a + b }\n\n"
           "func Dobro(x int) int { return Soma(x, x) }\n\nfunc interno() int { return Dobro(2) + Soma(1, 2) }\n");
  Escrever(p / "b.go",
           "package exemplo\n\ntype Conta struct{ saldo int }\n\nfunc (c *Conta) Depositar(v int) { c.saldo = "
           "Soma(c.saldo, v) }\n\nfunc (c *Conta) Saldo() int { return c.saldo }\n\nfunc (c *Conta) zerar() {}\n\n"
           "func NovaConta() *Conta { c := &Conta{}; c.Depositar(0); return c }\n");
  Escrever(p / "c.go", "package exemplo\n\nfunc so() {}\n");
  // Two declarations share one line, and their names are not in alphabetical order.
  Escrever(p / "sub/d.go", "package sub\n\nfunc Ola() string { return \"olá\" }\n\nfunc Bx() {} ; func Ay() {}\n");
  Escrever(p / "a_test.go", "package exemplo\n\nfunc TestSoma() { Soma(1, 1) }\n");
  Escrever(p / "vendor/v/v.go", "package v\n\nfunc V() {}\n");
  Escrever(p / ".oculta/h.go", "package h\n\nfunc H() {}\n");
  Escrever(p / "testdata/t.go", "package t\n\nfunc T() {}\n");
}

// git with the machine's configuration left out.
inline zelva::Execucao Git(const std::string& pasta, std::vector<std::string> args) {
  Comando c;
  c.programa = "git";
  // init.defaultBranch=main fixes the first branch's name, and the identity lets commits succeed.
  c.args = {"-C", pasta, "-c", "user.name=teste", "-c", "user.email=teste@exemplo", "-c", "init.defaultBranch=main"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  // Ignoring system and global config and pointing HOME at /tmp keeps user settings out. LC_ALL=C
  // keeps git's messages in one locale.
  c.ambiente = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "HOME=/tmp", "LC_ALL=C"};
  auto r = Rodar(Contexto::Fundo(), c);
  // A failed launch fails the test but still returns an empty Execucao, so the caller goes on.
  EXPECT_TRUE(r.has_value());
  return r ? *r : zelva::Execucao{};
}

// These fields map to observer columns: faixa to faixa_linhas and saida to codigo_saida. Fields
// left unset are inserted as empty text or 0.
struct Evento {
  std::string sessao, tipo, arquivo, faixa, comando;
  int64_t saida = 0;
  std::string cwd, item, decisao;
};

// ts is passed apart from the event so that tests can place rows at chosen ages and orders.
inline void Inserir(db::Pool& pool, const Evento& e, int64_t ts) {
  auto r = pool.Exec(Contexto::Fundo(),
                     "INSERT INTO observador_eventos (sessao, tipo, arquivo, faixa_linhas, comando, codigo_saida, cwd, "
                     "item, decisao, ts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {e.sessao, e.tipo, e.arquivo, e.faixa, e.comando, e.saida, e.cwd, e.item, e.decisao, ts});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Mensagem());
}

// Injection rows as "tipo:chars" in id order.
inline std::vector<std::string> Injecoes(db::Pool& pool, std::string_view sessao) {
  // A failed query is ignored and gives the rows collected so far, possibly none.
  std::vector<std::string> r;
  (void)pool.Consultar(Contexto::Fundo(), "SELECT tipo, chars FROM cerebro_injecoes WHERE sessao = ? ORDER BY id",
                       {sessao}, [&](const db::Stmt& l) {
                         r.push_back(std::string(l.TextoView(0)) + ":" + std::to_string(l.Int64(1)));
                       });
  return r;
}

}  // namespace zelva::cerebro::teste
