#!/bin/sh
# The quick verification before a stop on a git repository built here from copies of
# GOROOT packages that import only public packages (encoding/csv, text/tabwriter,
# container/list, with their tests), one file edited after the commit; beside it
# go build ./... and the affected go test run directly. Then the go test barrier's hash
# of net/http beside cat *.go | sha256sum. Own HOME, GOCACHE and GOPROXY=off; the
# cache is warmed first so every figure is a warm one.
# Needs a build with -DZELVA_BENCH=ON in $BUILD (default build/cerebro-verificar-bench,
# configured Release here when missing).
# Usage: bench/cerebro_verificar.sh [Google Benchmark flags]
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$FONTE/build/cerebro-verificar-bench}
if [ ! -x "$BUILD/bench/cerebro_verificar_bench" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" -j4 --target cerebro_verificar_bench >/dev/null
SRC=$(readlink -f "$(go env GOROOT)/src")
TMP=$(mktemp -d)
trap 'git -C "$TMP/repo" worktree prune 2>/dev/null || true; rm -rf "$TMP"' EXIT
export HOME="$TMP/home" GOCACHE="$TMP/cache" GOPATH="$TMP/gopath" GOPROXY=off GOFLAGS= GOTOOLCHAIN=local GOWORK=off
mkdir -p "$HOME"

R="$TMP/repo"
mkdir -p "$R/pkg"
printf 'module example.com/bancada\n\ngo 1.19\n' >"$R/go.mod"
for p in encoding/csv text/tabwriter container/list; do
  d="$R/pkg/$(basename "$p")"
  mkdir -p "$d"
  # Only the package's own files, no testdata: external example tests keep importing
  # the standard package, which is public too.
  find "$SRC/$p" -maxdepth 1 -name '*.go' -exec cp {} "$d/" \;
done
git -C "$R" init -q
git -C "$R" -c user.email=b@b -c user.name=b add -A
git -C "$R" -c user.email=b@b -c user.name=b commit -q -m bancada
printf '\n// edited by the bench\n' >>"$R/pkg/csv/reader.go"
echo "== $(find "$R" -name '*.go' | wc -l) arquivos Go, $(cat "$R"/pkg/*/*.go | wc -c) bytes; aquecendo o cache" >&2
(cd "$R" && go build ./... && go test -count=1 ./... >/dev/null)

"$BUILD/bench/cerebro_verificar_bench" --repo="$R" --editado=pkg/csv/reader.go --hash="$SRC/net/http" "$@"

echo "== cat net/http/*.go | sha256sum (5 vezes)" >&2
i=0
inicio=$(date +%s%N)
while [ $i -lt 5 ]; do
  cat "$SRC"/net/http/*.go | sha256sum >/dev/null
  i=$((i + 1))
done
fim=$(date +%s%N)
echo "cat_sha256sum_net_http $(( (fim - inicio) / 5000000 )) ms por vez ($(cat "$SRC"/net/http/*.go | wc -c) bytes)"
echo "== git worktree list (só a árvore principal deve restar)" >&2
git -C "$R" worktree list
ls -d "${TMPDIR:-/tmp}"/zelva-worktree-* 2>/dev/null || echo "nenhuma pasta zelva-worktree-* restou"
