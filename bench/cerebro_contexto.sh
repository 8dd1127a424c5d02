#!/bin/sh
# The prompt context on a copy of net/http (cp -a of its contents: GOROOT/src may be a
# link, and walks never follow links) with go.mod "module net/http", committed to git;
# the benchmark then pins 20 memories in two of its files, so git status shows them
# changed. Needs a Release build with -DZELVA_BENCH=ON in $BUILD (default
# build/contexto-bench, configured here when missing).
# Usage: bench/cerebro_contexto.sh [--n=15]
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$FONTE/build/contexto-bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" -j4 --target cerebro_contexto_bench >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
DEST="$TMP/http"
mkdir -p "$DEST"
cp -a "$(go env GOROOT)/src/net/http/." "$DEST"
printf 'module net/http\n\ngo 1.21\n' >"$DEST/go.mod"
git -C "$DEST" -c init.defaultBranch=main init -q
git -C "$DEST" add -A
git -C "$DEST" -c user.name=bench -c user.email=bench@local commit -q -m base
"$BUILD/bench/cerebro_contexto_bench" --raiz="$DEST" "$@"
