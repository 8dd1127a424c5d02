#!/bin/sh
# The token meter page through `zelvanor2 servir`: a generated store (100,000 usage
# records over 8 days written through the usage store, a million observer events, 50
# bench runs) and an empty one, each served on a free loopback port; then
# web_medidor_dados times every meter route on both beside the static floor, the
# newest-activity step, the write lock, one tab's share of a core and the hook routes
# alone and beside 10 polling tabs: first on the store as the service keeps it (N_CRU
# times, default 3: its polls take seconds), then after ANALYZE (N times).
# Usage: bench/web_medidor.sh [N, default 50]
# Builds zelvanor2 and web_medidor_dados Release in $BUILD (default build/web-bench)
# unless SEM_BUILD is set (then the binaries already there are used).
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-50}
BUILD=${BUILD:-$FONTE/build/web-bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_BENCH=ON -DZELVA_TESTS=OFF >/dev/null
fi
[ -n "${SEM_BUILD:-}" ] || cmake --build "$BUILD" -j 3 --target zelvanor2 web_medidor_dados >/dev/null
Z=$BUILD/src/app/zelvanor2
D=$BUILD/bench/web_medidor_dados
for p in python3; do command -v $p >/dev/null || { echo "falta $p" >&2; exit 1; }; done

TMP=$(mktemp -d)
PIDS=
trap 'for p in $PIDS; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home"
porta() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Starts servir on the folder and port; waits for the static floor to answer.
subir() {
  HOME=$TMP/home "$Z" servir --pasta "$1" --end "127.0.0.1:$2" --raiz "$TMP/home" >"$1.log" 2>&1 &
  ULTIMO=$!
  PIDS="$PIDS $ULTIMO"
  i=0
  until python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$2/static/style.css')" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 600 ] || { cat "$1.log" >&2; exit 1; }; sleep 0.1
  done
}

a=$(date +%s)
"$D" gerar "$TMP/cheia"
echo "store generated in $(( $(date +%s) - a )) s; $(du -sh "$TMP/cheia/data" | cut -f1) on disk"
PC=$(porta)
PV=$(porta)
subir "$TMP/vazia" "$PV"
# As generated: the service gathers no planner statistics, and its polls take seconds
# here, so only the fragment, the write lock, the tab's share and the hook routes, few times.
subir "$TMP/cheia" "$PC"
echo "== the generated store as the service keeps it (N=${N_CRU:-3}); load: $(uptime)"
"$D" medir "$PC" "$ULTIMO" "$TMP/cheia" "$PV" "${N_CRU:-3}" curto
kill "$ULTIMO"; wait "$ULTIMO" 2>/dev/null || true
# The same store with SQLite's statistics (ANALYZE), which give the per-session queries
# their session index: every figure.
"$D" analisar "$TMP/cheia"
subir "$TMP/cheia" "$PC"
echo "== the same store after ANALYZE (N=$N); load: $(uptime)"
"$D" medir "$PC" "$ULTIMO" "$TMP/cheia" "$PV" "$N"
echo "load after: $(uptime)"
