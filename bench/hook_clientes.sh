#!/bin/sh
# Hook clients against a warm service: the real Claude Code events captured by a `tee`
# hook (a Read let through, a refused re-read, PostToolUse of a Read and of a 300-line
# Bash) replayed through `hook-claude`, `observar` and `cerebro hook-pre`, process start
# to reaped exit, beside /bin/true, a `sh -c 'cat >/dev/null'` hook fed the same bytes
# and the client's start alone (empty input). Median and p99 of $N runs (default 1000),
# and the ratio of each median to the cat floor.
# Usage: bench/hook_clientes.sh    (BUILD: a Release build folder, default build/hookcli-rel)
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-1000}
. "$FONTE/bench/hook_comum.sh"
TMP=$(mktemp -d)
PID=
trap 'if [ -n "$PID" ]; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null || true; fi; rm -rf "$TMP"' EXIT
g++ -O2 -o "$TMP/cronometro" "$FONTE/bench/hook_clientes_bench.cpp"

# The project the events name, moved into the scratch folder.
mkdir -p "$TMP/proj" "$TMP/cfg"
printf 'linha 1\nlinha 2\nlinha 3\nlinha 4\nlinha 5\n' >"$TMP/proj/pequeno.txt"
EV="$FONTE/tests/agentes/eventos/claude"
mover() { sed "s#/tmp/zelvanor2-agentes-fixturas/proj#$TMP/proj#g" "$1" >"$2"; }
mover "$EV/PreToolUse-Read.json" "$TMP/pre-releitura.json"
# The first read of a session that never read: let through every time.
sed 's/"session_id":"[^"]*"/"session_id":"bench-sessao-nova"/' "$TMP/pre-releitura.json" >"$TMP/pre-read.json"
mover "$EV/PostToolUse-Read.json" "$TMP/post-read.json"
mover "$EV/PostToolUse-Bash-300.json" "$TMP/post-bash300.json"
: >"$TMP/vazio.json"

servir_bench "$TMP/cfg" "$TMP/proj" "$TMP" ram relido estado paginacao loops
# Store the read once, so the replayed re-read meets the barrier.
"$EXE" hook-claude $COM <"$TMP/post-read.json" >/dev/null
printf 'barrier check (re-read): %s\n' "$("$EXE" hook-claude $COM <"$TMP/pre-releitura.json" | cut -c1-110)"

CAT=$("$TMP/cronometro" "$N" "$TMP/post-read.json" /bin/sh -c 'cat >/dev/null')
PISO=$(echo "$CAT" | cut -d' ' -f1)
linha() {
  r=$("$TMP/cronometro" "$N" "$@")
  printf '%-44s %9s %9s %7s\n' "$ROTULO" $(echo "$r" | cut -d' ' -f1) $(echo "$r" | cut -d' ' -f2) \
    "$(awk -v m="$(echo "$r" | cut -d' ' -f1)" -v p="$PISO" 'BEGIN{printf "%.2fx", m/p}')"
}
printf 'runs: %s   executable: %s (%s)\n\n' "$N" "$EXE" "$(file -b "$EXE" | cut -d, -f1-2)"
printf '%-44s %9s %9s %7s\n' case "median ms" "p99 ms" "/cat"
ROTULO="/bin/true"; linha "$TMP/vazio.json" /bin/true
ROTULO="sh -c 'cat >/dev/null' (PostToolUse Read)"; linha "$TMP/post-read.json" /bin/sh -c 'cat >/dev/null'
ROTULO="sh -c 'cat >/dev/null' (Bash 300)"; linha "$TMP/post-bash300.json" /bin/sh -c 'cat >/dev/null'
ROTULO="zelvanor2 (no argument)"; linha "$TMP/vazio.json" "$EXE"
ROTULO="hook-claude, empty input (start alone)"; linha "$TMP/vazio.json" "$EXE" hook-claude $COM
ROTULO="hook-claude PreToolUse Read let through"; linha "$TMP/pre-read.json" "$EXE" hook-claude $COM
ROTULO="hook-claude PreToolUse re-read (barrier)"; linha "$TMP/pre-releitura.json" "$EXE" hook-claude $COM
ROTULO="hook-claude PostToolUse Read"; linha "$TMP/post-read.json" "$EXE" hook-claude $COM
ROTULO="hook-claude PostToolUse Bash 300 lines"; linha "$TMP/post-bash300.json" "$EXE" hook-claude $COM
ROTULO="observar PostToolUse Read"; linha "$TMP/post-read.json" "$EXE" observar --cli claude $COM
ROTULO="cerebro hook-pre PreToolUse Read"; linha "$TMP/pre-read.json" "$EXE" cerebro hook-pre $COM
