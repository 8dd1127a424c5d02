#!/usr/bin/env python3
"""Claude Code transcripts of given sizes for the benchmarks: real lines (a captured
session) copied until each file reaches its size, every copy with fresh ids, the files'
times one second apart, oldest first.

Usage: transcritos_claude.py <captured session .jsonl> <folder> <MB>...
"""
import os
import re
import sys
import uuid

fonte, pasta, tamanhos = sys.argv[1], sys.argv[2], [int(t) for t in sys.argv[3:]]
os.makedirs(pasta, exist_ok=True)
linhas = open(fonte, encoding="utf-8").read().splitlines()
rid = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|msg_[0-9a-f]{24}")
for i, mb in enumerate(tamanhos):
    caminho = os.path.join(pasta, str(uuid.uuid4()) + ".jsonl")
    with open(caminho, "w", encoding="utf-8") as f:
        escrito = 0
        while escrito < mb << 20:
            mapa = {}
            for l in linhas:
                l = rid.sub(lambda m: mapa.setdefault(m.group(0), str(uuid.uuid4()) if "-" in m.group(0)
                                                       else "msg_" + uuid.uuid4().hex[:24]), l)
                f.write(l + "\n")
                escrito += len(l.encode()) + 1
    os.utime(caminho, (1_700_000_000 + i, 1_700_000_000 + i))
