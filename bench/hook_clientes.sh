#!/bin/sh
# Hook clients against a warm service: the real Claude Code events captured by a `tee`
# hook (a Read let through, a refused re-read, PostToolUse of a Read and of a 300-line
# Bash) replayed through `hook-claude`, `observar` and `cerebro hook-pre`, process start
# to reaped exit, beside /bin/true, a `sh -c 'cat >/dev/null'` hook fed the same bytes
# and the client's start alone (empty input). Median and p99 of $N runs (default 1000),
# and the ratio of each median to the cat floor.
# Then under load: 1, 8 and 64 clients always running for $SEGUNDOS seconds each (default
# 20) over every captured event of Claude Code and Codex, each client its own session,
# beside /bin/true and the cat hook at the same concurrency: median and p99 of each event
# against half the client's 1.5 s budget, and the service's resident memory before the
# load, at its peak during the 64 clients and for 60 s after they end (target: under
# 150 MB within 60 s).
# Usage: bench/hook_clientes.sh    (BUILD: a Release build folder, default build/hookcli-rel;
#        SEQUENCIAL=0 skips the one-client table, CARGA=0 the load)
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-1000}
SEGUNDOS=${SEGUNDOS:-20}
SEQUENCIAL=${SEQUENCIAL:-1}
CARGA=${CARGA:-1}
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

rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$PID/status"; }
RSS_INICIO=$(rss)
printf 'load: %s (%s cores)\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
if [ "$SEQUENCIAL" = 1 ]; then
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
fi

[ "$CARGA" = 1 ] || exit 0
# Every captured event, its paths moved into the scratch folder; codex-* run with --cli codex.
mkdir -p "$TMP/eventos"
for agente in claude codex; do
  for f in "$FONTE/tests/agentes/eventos/$agente"/*.json; do
    sed "s#/tmp/zelvanor2-agentes-fixturas#$TMP#g" "$f" >"$TMP/eventos/$agente-$(basename "$f")"
  done
done
printf '\nunder load, %s s per level; budget 1500 ms, target p99 <= 750 ms at 64 clients\n' "$SEGUNDOS"
printf 'service RSS before the load: %s MB\n' "$RSS_INICIO"
printf '%-8s %-46s %6s %9s %9s\n' clients case runs "p50 ms" "p99 ms"
for K in 1 8 64; do
  printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  for ref in true cat; do
    if [ $ref = true ]; then set -- /bin/true; else set -- /bin/sh -c 'cat >/dev/null'; fi
    "$TMP/cronometro" --carga "$K" 5 "$TMP/eventos" "$@" | awk -v k="$K" -v r="$ref" '$1 == "*" {
      printf "%-8s %-46s %6d %9.3f %9.3f\n", k, (r == "true" ? "/bin/true" : "sh -c '\''cat >/dev/null'\''"), $2, $3, $4 }'
  done
  if [ "$K" = 64 ]; then
    : >"$TMP/rss.txt"
    ( while kill -0 "$PID" 2>/dev/null; do rss >>"$TMP/rss.txt"; echo >>"$TMP/rss.txt"; sleep 0.5; done ) &
    AMOSTRADOR=$!
  fi
  "$TMP/cronometro" --carga "$K" "$SEGUNDOS" "$TMP/eventos" "$EXE" hook-claude $COM | sort | while read -r ev n p50 p99; do
    [ "$ev" = "*" ] && continue
    marca=""
    if [ "$K" = 64 ]; then marca=$(awk -v p="$p99" 'BEGIN { print (p <= 750 ? "ok" : "ABOVE 750") }'); fi
    printf '%-8s %-46s %6d %9.3f %9.3f %s\n' "$K" "hook-claude ${ev%.json}" "$n" "$p50" "$p99" "$marca"
  done
  if [ "$K" = 64 ]; then
    kill "$AMOSTRADOR" 2>/dev/null || true
    wait "$AMOSTRADOR" 2>/dev/null || true
    printf 'service RSS during the 64 clients: peak %s MB\n' "$(sort -n "$TMP/rss.txt" | tail -n 1)"
  fi
done
printf 'service RSS after the load:'
for t in 0 10 20 30 40 50 60; do
  [ "$t" = 0 ] || sleep 10
  printf ' +%ss %s MB' "$t" "$(rss)"
done
R=$(rss)
printf '\nRSS 60 s after the load: %s MB (%s)\n' "$R" "$(awk -v r="$R" 'BEGIN { print (r < 150 ? "under 150 MB" : "ABOVE 150 MB") }')"
