#!/usr/bin/env python3
"""Stands in for a user's own service on the default ports while the tests run.

    python3 .ci/ocupar_portas.py LOG PORT...

Listens on 127.0.0.1 (and, where the machine has it, [::1]) on each port, prints "pronto"
once it does, and then accepts every connection, reads and drops what it sends, never
answers, and appends one line per connection to LOG: a test that reaches the default ports
instead of its own hangs there until its own deadline, and LOG says it happened. A port that
another process already holds is left to it (said on standard error): the tests still run
beside a listener there, only this one cannot see them. Ends on SIGTERM.
"""

import selectors
import signal
import socket
import sys
import time


def ouvir(familia, host, porta):
    s = socket.socket(familia, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if familia == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((host, porta))
    s.listen(64)
    s.setblocking(False)
    return s


def main():
    if len(sys.argv) < 3:
        sys.exit("uso: ocupar_portas.py LOG PORTA...")
    log = open(sys.argv[1], "a", buffering=1)
    sel = selectors.DefaultSelector()
    for porta in map(int, sys.argv[2:]):
        for familia, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                sel.register(ouvir(familia, host, porta), selectors.EVENT_READ, "escuta")
            except OSError as e:
                if familia == socket.AF_INET:
                    print(f"{host}:{porta} já tem outro ouvinte ({e.strerror})", file=sys.stderr)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("pronto", flush=True)
    while True:
        for chave, _ in sel.select():
            s = chave.fileobj
            if chave.data == "escuta":
                try:
                    c, par = s.accept()
                except OSError:
                    continue
                local = s.getsockname()
                log.write(f"{time.strftime('%H:%M:%S')} conexão em {local[0]}:{local[1]} vinda de {par[0]}:{par[1]}\n")
                c.setblocking(False)
                sel.register(c, selectors.EVENT_READ, "conexao")
                continue
            try:
                dados = s.recv(65536)
            except OSError:
                dados = b""
            if not dados:
                sel.unregister(s)
                s.close()


if __name__ == "__main__":
    main()
