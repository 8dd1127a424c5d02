#!/bin/sh
# Go module analysis (Analisar) beside the go/types reference program on the same
# roots: wall time and peak memory of each.
# Usage: bench/gosimbolos.sh [root...]  (default: net/http and the whole Go sources)
# With ORACULO=1, also counts per root the uses and interface links that differ from
# the reference ("wrong": ours only; "missing": the reference's only).
# Needs a build with -DZELVA_BENCH=ON (target gosimbolos_bench) in $BUILD
# (default build/gosimbolos-bench, configured Release here when missing).
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
GOROOT=$(go env GOROOT)
# The loader does not enter a root that is itself a link (Debian's GOROOT/src is one):
# roots are given by their real path, as the atlas command resolves them.
if [ $# -eq 0 ]; then set -- "$(readlink -f "$GOROOT/src/net/http")" "$(readlink -f "$GOROOT/src")"; fi
BUILD=${BUILD:-$FONTE/build/gosimbolos-bench}
if [ ! -x "$BUILD/bench/gosimbolos_bench" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target gosimbolos_bench >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
# The reference program, built offline with its caches in the temporary folder.
(cd "$FONTE/tools/gotypes-ref" && HOME=$TMP GOCACHE=$TMP/cache GOPATH=$TMP/gopath GOFLAGS=-mod=mod GOPROXY=off \
  go build -o "$TMP/gotypes-ref" .)
echo "== Analisar"
"$BUILD/bench/gosimbolos_bench" "$@"
echo "== go/types (gotypes-ref)"
printf 'root\tms\tpeak_MiB\n'
for r in "$@"; do
  /usr/bin/time -f "%e %M" -o "$TMP/t" "$TMP/gotypes-ref" "$r" >/dev/null
  read -r s kb <"$TMP/t"
  printf '%s\t%.0f\t%.0f\n' "$r" "$(echo "$s * 1000" | bc)" "$(echo "$kb / 1024" | bc)"
done
if [ "${ORACULO:-0}" = 1 ]; then
  echo "== differences from go/types"
  printf 'root\twrong_uses\tmissing_uses\tref_uses\twrong_links\tmissing_links\n'
  for r in "$@"; do
    "$BUILD/bench/gosimbolos_bench" --linhas "$r" | sort >"$TMP/nos"
    "$TMP/gotypes-ref" "$r" | grep -E '^(U|I)' | sort >"$TMP/ref"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$r" \
      "$(comm -23 "$TMP/nos" "$TMP/ref" | grep -c '^U' || true)" "$(comm -13 "$TMP/nos" "$TMP/ref" | grep -c '^U' || true)" \
      "$(grep -c '^U' "$TMP/ref" || true)" \
      "$(comm -23 "$TMP/nos" "$TMP/ref" | grep -c '^I' || true)" "$(comm -13 "$TMP/nos" "$TMP/ref" | grep -c '^I' || true)"
  done
fi
