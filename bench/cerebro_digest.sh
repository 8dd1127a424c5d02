#!/bin/sh
# The critical-lines digest and the paging summaries on real outputs made here at run
# time (nothing committed), beside the floor a user would type:
#   grep -n -i -E 'error|fail' | head -n 80
# Inputs:
#   teste        go test -count=1 -vet=off -overlay=F of 8 standard packages, the overlay
#                adding a failing test file to regexp (GOROOT untouched)
#   teste_v      the same with -v
#   teste_vN     -v -count=N -short, N chosen for about 5 MB (-short keeps it to minutes)
#   build_ruim   go build -overlay of strings with its identifiers broken
#   build_x      go build -x -a of a few packages (a long log without a failure)
#   grep_net     grep -rn error $(go env GOROOT)/src/net (error-dense)
# Then the first big read guard on the three largest .go files of GOROOT and the 5 MB
# log. Needs a build with -DZELVA_BENCH=ON in $BUILD (default build/cerebro-digest-bench,
# configured Release here when missing).
# Usage: bench/cerebro_digest.sh [Google Benchmark flags]
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$FONTE/build/cerebro-digest-bench}
if [ ! -x "$BUILD/bench/cerebro_digest_bench" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target cerebro_digest_bench >/dev/null
GOROOT=$(go env GOROOT)
SRC=$(readlink -f "$GOROOT/src")
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export GOFLAGS= GOTOOLCHAIN=local GOWORK=off

PKGS="strings bytes strconv regexp encoding/json net/url text/template sort"
cat >"$TMP/zz_zelva_test.go" <<'EOF'
package regexp_test

import "testing"

func TestZelvaInjetada(t *testing.T) {
	t.Fatal("zelva: valor 41, esperado 42")
}
EOF
printf '{"Replace":{"%s/regexp/zz_zelva_test.go":"%s/zz_zelva_test.go"}}\n' "$GOROOT/src" "$TMP" >"$TMP/teste.json"

# strings.go with some of its identifiers misspelled.
sed -e 's/\bIndexByte\b/IndexByteX/g' -e 's/\butf8\.RuneError\b/utf8.RuneErrorX/g' -e 's/\bbytealg\./bytealgX./g' \
  "$SRC/strings/strings.go" >"$TMP/strings_ruim.go"
printf '{"Replace":{"%s/strings/strings.go":"%s/strings_ruim.go"}}\n' "$GOROOT/src" "$TMP" >"$TMP/build.json"

echo "== making the inputs" >&2
C_TESTE="go test -count=1 -vet=off -overlay=$TMP/teste.json $PKGS"
# shellcheck disable=SC2086
go test -count=1 -vet=off -overlay="$TMP/teste.json" $PKGS >"$TMP/teste" 2>&1 || true
C_TESTE_V="go test -count=1 -vet=off -overlay=$TMP/teste.json -v $PKGS"
# shellcheck disable=SC2086
go test -count=1 -vet=off -overlay="$TMP/teste.json" -v $PKGS >"$TMP/teste_v" 2>&1 || true
# Later counts print less than the first (the first holds the build's lines): N from
# the growth between one count and three.
# shellcheck disable=SC2086
go test -count=1 -short -vet=off -overlay="$TMP/teste.json" -v $PKGS >"$TMP/um" 2>&1 || true
# shellcheck disable=SC2086
go test -count=3 -short -vet=off -overlay="$TMP/teste.json" -v $PKGS >"$TMP/tres" 2>&1 || true
UM=$(wc -c <"$TMP/um")
POR=$(( ($(wc -c <"$TMP/tres") - UM) / 2 ))
N=$(( (5 * 1024 * 1024 - UM) / POR + 1 ))
C_TESTE_VN="go test -count=$N -short -vet=off -overlay=$TMP/teste.json -v $PKGS"
# shellcheck disable=SC2086
go test -count="$N" -short -vet=off -overlay="$TMP/teste.json" -v $PKGS >"$TMP/teste_vN" 2>&1 || true
C_BUILD="go build -overlay=$TMP/build.json strings"
go build -overlay="$TMP/build.json" strings >"$TMP/build_ruim" 2>&1 || true
C_X="go build -x -a strings bytes strconv"
GOCACHE="$TMP/cache" go build -x -a strings bytes strconv >"$TMP/build_x" 2>&1 || true
C_GREP="grep -rn error $SRC/net"
grep -rn error "$SRC/net" >"$TMP/grep_net" 2>/dev/null || true

# The floor: bytes out and the best wall time of 10 runs, in milliseconds.
piso() {
  grep -n -i -E 'error|fail' "$1" | head -n 80 >"$TMP/piso.out" || true
  melhor=
  i=0
  while [ $i -lt 10 ]; do
    a=$(date +%s%N)
    grep -n -i -E 'error|fail' "$1" | head -n 80 >/dev/null || true
    b=$(date +%s%N)
    t=$(( b - a ))
    if [ -z "$melhor" ] || [ $t -lt "$melhor" ]; then melhor=$t; fi
    i=$((i + 1))
  done
  printf '%s,%s' "$(wc -c <"$TMP/piso.out")" "$(echo "scale=3; $melhor / 1000000" | bc)"
}

# the caller's Google Benchmark flags stay first
for e in teste teste_v teste_vN build_ruim build_x grep_net; do
  set -- "$@" "--entrada=$e=$TMP/$e" "--piso=$e=$(piso "$TMP/$e")"
done
GRANDES=$(find "$SRC" -name '*.go' -type f -printf '%s %p\n' | sort -n | tail -3 | cut -d' ' -f2)
for f in $GRANDES; do set -- "$@" "--guarda=$f"; done
cp "$TMP/teste_vN" "$TMP/teste_vN.log"
echo "== go test -v -count=$N: $(wc -c <"$TMP/teste_vN") bytes; largest .go files: $(echo $GRANDES)" >&2
"$BUILD/bench/cerebro_digest_bench" "$@" "--guarda=$TMP/teste_vN.log" "--pasta=$TMP" \
  "--comando=teste=$C_TESTE" "--comando=teste_v=$C_TESTE_V" "--comando=teste_vN=$C_TESTE_VN" \
  "--comando=build_ruim=$C_BUILD" "--comando=build_x=$C_X" "--comando=grep_net=$C_GREP"
