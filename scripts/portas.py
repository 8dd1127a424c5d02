#!/usr/bin/env python3
"""Fails when a file includes another folder's internal header.

Every folder of src/ is a library entered through its front door: the header named
after the folder (quadro/quadro.h), plus the headers listed in PORTAS below. A folder's
test fixture header, teste_<folder>.h, is a second door open to test code only (files
ending in _test.cpp and other teste_*.h headers). Everything else in a folder is its
own business, so that it can change without touching its callers. bench/ and tests/
are callers like any other folder.

A front door is read by whoever calls the folder, so it opens, right after
`#pragma once`, with a comment that says what the folder is for and shows its use: at
least one example line, a comment line of code indented by three spaces ("//   auto
x = ..."). That is checked for each folder's <folder>.h and, in a folder whose every
header is a door (PORTAS "*"), for each of its top-level headers.

Usage: portas.py [source root]   (default: the checkout this script lives in)
       portas.py --autoteste      (the check itself, on a scratch tree)
Prints each breach as "file:line: includes folder/header.h" or "file: front door without
a usage block" and exits 1 when there is one that the allow-list below does not name.
"""
import os
import re
import sys

# Headers that a folder offers besides <folder>/<folder>.h. "*" opens every header of
# the folder's top level (the platform is a toolkit of independent modules).
PORTAS = {
    "plataforma": {"*"},
    "plataforma/http": {"http.h", "token.h"},
    # The executable's routes and service, driven by the benchmarks.
    "servico": {"api_hook.h"},
    # The brain offers one header per judgement that the service's routes call.
    "cerebro": {
        "autoteste.h", "bancada.h", "cache_esqueleto.h", "contexto_prompt.h", "digest.h", "faixa.h",
        "guarda_grande.h", "guardiao.h", "indice_leitura.h", "leitura_comando.h", "leitura_mensagem.h",
        "memorias_fixadas.h", "paginacao.h", "ram.h", "revarredura.h", "saida.h", "subagentes.h",
        "turnos.h", "verificacao.h",
    },
    # The event record and the measurement hooks are the observer's public types.
    "observador": {"evento.h", "medicao.h"},
    # The hostile trees beside the test support's front door (built only with the tests).
    "teste": {"teste_hostil.h"},
    # The configuration folder's layout, which callers without a store (the hook
    # clients) may name.
    "projeto": {"pastas.h"},
}

# Breaches that wait for a change in a folder owned by other work at the time they were
# written down. Each entry is (including file, included header); empty this list as
# those folders move what their callers need behind their front door. An entry that no
# longer occurs is reported, not failed, so the folder that fixes it needs no change here.
PERMITIDAS: set[tuple[str, str]] = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([a-z_]+)/([a-z_/]+\.(?:h|inc))[>"]')
FONTES = (".cpp", ".cc", ".h", ".inc")


def pasta_de(rel):
    """The folder that owns a file: src/<x> (src/plataforma/http apart), bench, tests."""
    partes = rel.split("/")
    if partes[0] == "src":
        if len(partes) >= 4 and partes[1] == "plataforma" and partes[2] == "http":
            return "plataforma/http"
        return partes[1] if len(partes) >= 3 else None
    if partes[0] in ("bench", "tests"):
        return partes[0]
    return None


def codigo_de_teste(rel):
    base = os.path.basename(rel)
    return base.endswith("_test.cpp") or base.startswith("teste_")


def porta(pasta, cabecalho, teste):
    """True when `cabecalho` (a path inside `pasta`) is one of its doors."""
    nome = pasta.split("/")[-1]
    if cabecalho == nome + ".h":
        return True
    if teste and cabecalho == "teste_" + nome + ".h":
        return True
    extra = PORTAS.get(pasta, set())
    if "*" in extra and "/" not in cabecalho:
        return True
    return cabecalho in extra


def bloco_de_uso(caminho):
    """True when the header opens (after #pragma once) with a comment holding an example."""
    with open(caminho, encoding="utf-8", errors="replace") as h:
        linhas = h.read().split("\n")
    i = 0
    if linhas and linhas[0].strip() == "#pragma once":
        i = 1
    exemplo = False
    while i < len(linhas) and linhas[i].startswith("//"):
        if re.match(r"^//   +\S", linhas[i]):
            exemplo = True
        i += 1
    return exemplo


def portas_sem_uso(raiz):
    """The front doors of src/ whose opening comment shows no use."""
    faltas = []
    src = os.path.join(raiz, "src")
    pastas = sorted(p for p in os.listdir(src) if os.path.isdir(os.path.join(src, p)))
    pastas += ["plataforma/http"] if os.path.isdir(os.path.join(src, "plataforma", "http")) else []
    for pasta in pastas:
        dir_ = os.path.join(src, pasta)
        if "*" in PORTAS.get(pasta, set()):
            portas = sorted(f for f in os.listdir(dir_) if f.endswith(".h"))
        else:
            portas = [pasta.split("/")[-1] + ".h"]
        for f in portas:
            caminho = os.path.join(dir_, f)
            if os.path.isfile(caminho) and not bloco_de_uso(caminho):
                faltas.append(os.path.relpath(caminho, raiz))
    return faltas


def autoteste():
    """The check on a small tree: each case is one include and whether it passes."""
    import contextlib
    import io
    import tempfile
    casos = [
        ("src/b/uso.cpp", '#include "a/a.h"', True),
        ("src/b/uso.cpp", '#include "a/interno.h"', False),
        ("src/a/dentro.cpp", '#include "a/interno.h"', True),
        ("src/b/uso_test.cpp", '#include "a/teste_a.h"', True),
        ("src/b/uso.cpp", '#include "a/teste_a.h"', False),
        ("bench/x_bench.cpp", '#include "a/interno.h"', False),
        ("tests/x_test.cpp", '  #  include <a/interno.h>', False),
        ("src/b/uso.cpp", '#include "plataforma/qualquer.h"', True),
        ("src/b/uso.cpp", '#include "plataforma/http/interno.h"', False),
        ("src/b/uso.cpp", '#include "plataforma/http/http.h"', True),
        ("src/b/uso.cpp", '#include "naoepasta/x.h"', True),
    ]
    falhas = 0
    for arquivo, linha, passa in casos:
        with tempfile.TemporaryDirectory() as d:
            for pasta in ("src/a", "src/b", "src/plataforma/http", "bench", "tests"):
                os.makedirs(os.path.join(d, pasta), exist_ok=True)
            with open(os.path.join(d, arquivo), "w") as f:
                f.write(linha + "\n")
            with contextlib.redirect_stdout(io.StringIO()):
                r = verificar(d)
            if (r == 0) != passa:
                print(f"autoteste: {arquivo}: {linha!r} should {'pass' if passa else 'fail'}")
                falhas += 1
    uso = [
        ("#pragma once\n// What a is for.\n//\n//   auto x = a::Novo();\n#include <string>\n", True),
        ("// What a is for.\n//   a::Usar(x);\n", True),
        ("#pragma once\n// What a is for, and no example.\n//  two spaces are prose\n", False),
        ("#pragma once\n\n//   auto x = a::Novo();   (after a blank line: not the opening)\n", False),
        ("#pragma once\n#include <string>\n", False),
    ]
    for texto, passa in uso:
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "src", "a"))
            with open(os.path.join(d, "src", "a", "a.h"), "w") as f:
                f.write(texto)
            with contextlib.redirect_stdout(io.StringIO()):
                r = verificar(d)
            if (r == 0) != passa:
                print(f"autoteste: src/a/a.h {texto!r} should {'pass' if passa else 'fail'}")
                falhas += 1
    return 1 if falhas else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--autoteste":
        return autoteste()
    raiz = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return verificar(raiz)


def verificar(raiz):
    src = os.path.join(raiz, "src")
    pastas = {p for p in os.listdir(src) if os.path.isdir(os.path.join(src, p))}
    brechas, vistas = [], set()
    for topo in ("src", "bench", "tests"):
        for dp, dn, fn in os.walk(os.path.join(raiz, topo)):
            dn[:] = sorted(d for d in dn if d not in ("testdata", "node_modules"))
            for f in sorted(fn):
                if not f.endswith(FONTES):
                    continue
                caminho = os.path.join(dp, f)
                rel = os.path.relpath(caminho, raiz)
                dona = pasta_de(rel)
                if dona is None:
                    continue
                with open(caminho, encoding="utf-8", errors="replace") as h:
                    linhas = h.readlines()
                for n, linha in enumerate(linhas, 1):
                    m = INCLUDE.match(linha)
                    if not m or m.group(1) not in pastas:
                        continue
                    pasta, cab = m.group(1), m.group(2)
                    if cab.startswith("http/") and pasta == "plataforma":
                        pasta, cab = "plataforma/http", cab[len("http/"):]
                    if pasta == dona or porta(pasta, cab, codigo_de_teste(rel)):
                        continue
                    alvo = pasta + "/" + cab
                    if (rel, alvo) in PERMITIDAS:
                        vistas.add((rel, alvo))
                        continue
                    brechas.append(f"{rel}:{n}: includes {alvo}, which is internal to {pasta}/")
    for rel, alvo in sorted(PERMITIDAS - vistas):
        print(f"note: allowed breach no longer occurs, remove it from the list: {rel} -> {alvo}")
    for b in brechas:
        print(b)
    if brechas:
        print(f"{len(brechas)} include(s) of another folder's internal header; use its front door "
              "(<folder>/<folder>.h or a header listed in scripts/portas.py)")
    sem_uso = portas_sem_uso(raiz)
    for f in sem_uso:
        print(f"{f}: front door without a usage block (an opening comment with an example line "
              "indented by three spaces)")
    return 1 if brechas or sem_uso else 0


if __name__ == "__main__":
    sys.exit(main())
