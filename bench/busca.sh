#!/bin/sh
# Code search over one tree: the engine (index build, size, warm searches with a
# walk per search as a command does, and with the service's watch) beside ripgrep
# and git grep on the same tree in the same run.
# Usage: bench/busca.sh [tree]   (default: the Go standard library sources)
# Needs a build with -DZELVA_BENCH=ON (target busca_bench) in $BUILD
# (default build/busca-bench, configured Release here when missing).
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
ARVORE=${1:-$(go env GOROOT)/src}
ARVORE=$(readlink -f "$ARVORE")
BUILD=${BUILD:-$FONTE/build/busca-bench}
if [ ! -x "$BUILD/bench/busca_bench" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target busca_bench >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

COMUM="return err"
RARO="readSetCookies"
CURTA="if"
NADA="zqxjkvbwpy_nada"
CURTA_RARA="q~"
ACENTO="ção"

"$BUILD/bench/busca_bench" "$ARVORE" "$TMP/indice" "$COMUM" "$RARO" "$CURTA" "$NADA" "$CURTA_RARA" "$ACENTO" >"$TMP/motor.tsv"

# median of 7 runs of a command, in milliseconds
mediana() {
  for i in 1 2 3 4 5 6 7; do
    a=$(date +%s%N); "$@" >/dev/null 2>&1 || true; b=$(date +%s%N)
    echo $(( (b - a) / 1000 ))
  done | sort -n | sed -n 4p | awk '{printf "%.2f", $1/1000}'
}

awk -F'\t' '$1=="construir_ms"{printf "index build:        %8.0f ms\n", $2}
            $1=="indice_bytes"{printf "index size:         %8.1f MB\n", $2/1e6}
            $1=="hash_ms"{printf "fingerprint walk:   %8.2f ms (paid by every search of a command)\n", $2}
            $1=="vigia_ms"{printf "watched fingerprint: %7.3f ms (the service, no change since the last walk)\n", $2}' "$TMP/motor.tsv"
printf "tree: %s (%s in files)\n\n" "$ARVORE" "$(du -sh "$ARVORE" | cut -f1)"
TEM_RG=0; command -v rg >/dev/null 2>&1 && TEM_RG=1
printf "%-18s %5s %9s %9s %9s %9s %9s %9s %9s %9s\n" query hits "walk ms" "watch ms" "index ms" "1-thr ms" "rg ms" "git ms" "rg/walk" "rg/watch"
grep '^consulta' "$TMP/motor.tsv" | while IFS="$(printf '\t')" read -r _ q n total vigia indice um; do
  g=$(mediana git -C "$ARVORE" grep --no-index -n -i -F -e "$q")
  if [ $TEM_RG = 1 ]; then r=$(mediana rg -i -F -n -e "$q" "$ARVORE"); else r=-; fi
  rr=$(awk -v r="$r" -v t="$total" 'BEGIN{ if (r=="-") print "-"; else printf "%.1fx", r/t }')
  rv=$(awk -v r="$r" -v t="$vigia" 'BEGIN{ if (r=="-") print "-"; else printf "%.1fx", r/t }')
  printf "%-18s %5s %9s %9s %9s %9s %9s %9s %9s %9s\n" "\"$q\"" "$n" "$total" "$vigia" "$indice" "$um" "$r" "$g" "$rr" "$rv"
done
[ $TEM_RG = 1 ] || echo "(ripgrep not installed: Debian package ripgrep)"
