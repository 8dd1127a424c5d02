#!/usr/bin/env python3
"""Checks the lock rules with clang's thread-safety analysis.

Every lock of the product is a zelva::Mutex (plataforma/mutex.h) and the members and
functions that depend on one say so (plataforma/anotacoes.h). GCC ignores those
annotations; clang-19 checks them. This configures a build tree with clang++-19 (nothing
built) and runs every translation unit of the product libraries through
`clang++-19 -fsyntax-only -Wthread-safety -Werror=thread-safety`, so a member read
without its lock, or a lock taken where the caller already holds it, fails the check.

Only the thread-safety diagnostics are asked for: the build's other warnings (-Wall,
-Wextra) are GCC's business and are left out here.

Before the tree, two small sources go through the same command: one that reads a
guarded member without its lock must fail and its corrected form must pass, so that the
check cannot pass by checking nothing (a compiler that ignores the attributes, a macro
that lost them).

Usage: travas.py <source root> <scratch build dir> [jobs] [path part...]
(with path parts, only the translation units whose path holds one of them)
Prints clang's diagnostics and exits 1 when any translation unit fails.
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

CLANG = "clang++-19"
CLANG_C = "clang-19"
ANALISE = ["-fsyntax-only", "-ferror-limit=0", "-Wthread-safety", "-Werror=thread-safety",
           # libstdc++ 12 calls its own deprecated get_temporary_buffer in stable_sort
           "-Wno-deprecated-declarations"]
# Flags of the GCC build that mean nothing to this check.
FORA = {"-Wall", "-Wextra", "-c"}


SONDA = """
#include "plataforma/mutex.h"
struct Conta {
  zelva::Mutex mu;
  int saldo GUARDADO_POR(mu) = 0;
  int Ler() { %s return saldo; }
};
int main() { Conta c; return c.Ler(); }
"""


def sondar(fonte):
    """The check flags a read without the lock and passes the same read under it."""
    with tempfile.TemporaryDirectory() as d:
        for corpo, deve_passar in (("", False), ("zelva::Trava t(mu);", True)):
            arq = os.path.join(d, "sonda.cpp")
            with open(arq, "w") as f:
                f.write(SONDA % corpo)
            r = subprocess.run([CLANG, "-std=c++23", "-I", os.path.join(fonte, "src"), arq] + ANALISE,
                               capture_output=True, text=True)
            if (r.returncode == 0) != deve_passar:
                sys.stdout.write(r.stdout + r.stderr)
                sys.exit("travas: the analysis %s a read of a guarded member %s its lock" %
                         (("refused", "with") if deve_passar else ("let through", "without")))


def configurar(fonte, pasta):
    # Tests on, as in the test build: the libraries then hold the checks that only that
    # build compiles in (the pool's borrower check), and those are analysed too. The
    # tests' own sources are left out below. A second run only re-globs the sources.
    cmd = ["cmake", "-S", fonte, "-B", pasta, "-G", "Ninja",
           f"-DCMAKE_CXX_COMPILER={CLANG}", f"-DCMAKE_C_COMPILER={CLANG_C}",
           "-DCMAKE_BUILD_TYPE=Debug", "-DZELVA_TESTS=ON", "-DZELVA_BENCH=OFF",
           "-DZELVA_ESTATICO=OFF", "-DZELVA_SANITIZE=OFF",
           "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.stdout.write(r.stdout + r.stderr)
        sys.exit(f"travas: configuring {pasta} with {CLANG} failed")


def unidades(fonte, pasta):
    """The product's own translation units: src/**/*.cpp without the tests and without
    the test-support library (src/teste)."""
    src = os.path.join(os.path.realpath(fonte), "src") + os.sep
    suporte = os.path.join(src, "teste") + os.sep
    with open(os.path.join(pasta, "compile_commands.json")) as f:
        entradas = json.load(f)
    vistas = {}
    for e in entradas:
        arq = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not arq.startswith(src) or arq.startswith(suporte) or not arq.endswith(".cpp") \
                or arq.endswith("_test.cpp"):
            continue
        vistas[arq] = e
    return [vistas[k] for k in sorted(vistas)]


def comando(e):
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    saida = []
    pular = False
    for a in args[1:]:
        if pular:
            pular = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            pular = True
            continue
        if a in FORA or a in ("-MD", "-MMD"):
            continue
        saida.append(a)
    return [CLANG] + saida + ANALISE


def verificar(e):
    r = subprocess.run(comando(e), cwd=e["directory"], capture_output=True, text=True)
    return e["file"], r.returncode, r.stdout + r.stderr


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    fonte, pasta = sys.argv[1], sys.argv[2]
    if not shutil.which(CLANG):
        sys.exit(f"travas: {CLANG} not found (scripts/setup --testes installs it)")
    sondar(fonte)
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else min(6, os.cpu_count() or 2)
    configurar(fonte, pasta)
    tus = unidades(fonte, pasta)
    if len(sys.argv) > 4:
        tus = [e for e in tus if any(p in e["file"] for p in sys.argv[4:])]
    if not tus:
        sys.exit("travas: no translation unit of src/ in compile_commands.json")
    falhas = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as ex:
        for arq, rc, texto in ex.map(verificar, tus):
            if texto:
                sys.stdout.write(texto)
            if rc != 0:
                falhas += 1
                print(f"travas: FAILED {arq}")
    print(f"travas: {len(tus)} translation units, {falhas} failed")
    sys.exit(1 if falhas else 0)


if __name__ == "__main__":
    main()
