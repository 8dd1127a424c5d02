#!/bin/sh
# What the board page costs on every draw (every 5 s): the transcript import with nothing
# new, over transcripts of 5, 20 and 50 MB made from lines the real Claude Code wrote
# (src/quadro/testdata, repeated with fresh ids), beside cat and grep on the same files;
# the last-report reader on the 50 MB file beside tail | grep; and 30 commit x-rays of a
# real repository (this one) cold and warm, beside 30 git show --numstat from the shell.
# Usage: bench/quadro_importacao.sh [repository]   (default: this checkout)
# Needs a build with -DZELVA_BENCH=ON in $BUILD (default build/quadro-bench, configured
# Release here when missing).
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
REPO=${1:-$FONTE}
BUILD=${BUILD:-$FONTE/build/quadro-bench}
if [ ! -x "$BUILD/bench/quadro_importacao_bench" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target quadro_importacao_bench >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
PASTA=$TMP/home/.claude/projects/$(pwd | tr / -)
mkdir -p "$PASTA"

# Real lines, copied until the file reaches its size; every copy gets fresh ids.
python3 "$FONTE/bench/transcritos_claude.py" "$FONTE/src/quadro/testdata/claude/sessao.jsonl" "$PASTA" 5 20 50
MAIOR=$(ls -S "$PASTA"/*.jsonl | head -1)
HASHES=$(git -C "$REPO" rev-list -30 HEAD)
"$BUILD/bench/quadro_importacao_bench" "$TMP/home" "$MAIOR" "$TMP/banco" "$REPO" $HASHES >"$TMP/q.tsv"

mediana() {
  for i in 1 2 3 4 5; do
    a=$(date +%s%N); "$@" >/dev/null 2>&1 || true; b=$(date +%s%N)
    echo $(( (b - a) / 1000 ))
  done | sort -n | sed -n 3p | awk '{printf "%.2f", $1/1000}'
}
gatos() { cat "$PASTA"/*.jsonl >/dev/null; }
contar() { grep -c '"type":"user"' "$PASTA"/*.jsonl; }
cauda() { tail -c 4194304 "$MAIOR" | grep -c '| #'; }
mostrar() { for h in $HASHES; do git -C "$REPO" show --numstat --format= "$h" >/dev/null; done; }
CAT=$(mediana gatos)
GREP=$(mediana contar)
TAIL=$(mediana cauda)
SHOW=$(mediana mostrar)
v() { awk -F'\t' -v k="$1" '$1==k{print $2}' "$TMP/q.tsv"; }

printf "transcripts: %s\n" "$(ls -l "$PASTA"/*.jsonl | awk '{printf "%.0f MB ", $5/1048576}')"
printf "%-48s %10s\n" what ms
printf "%-48s %10s\n" "import, first draw (cards and reports stored)" "$(v importar_frio_ms)"
printf "%-48s %10s\n" "import, warm (nothing new)" "$(v importar_quente_ms)"
printf "%-48s %10s\n" "cat of the three files" "$CAT"
printf "%-48s %10s\n" "grep -c '\"type\":\"user\"' on them" "$GREP"
printf "%-48s %10s\n" "last report of the 50 MB file" "$(v ultimo_relatorio_ms)"
printf "%-48s %10s\n" "tail -c 4194304 | grep -c '| #'" "$TAIL"
printf "%-48s %10s\n" "30 x-rays, cold ($(v raiox_achados) found)" "$(v raiox_frio_ms)"
printf "%-48s %10s\n" "30 x-rays, warm" "$(v raiox_quente_ms)"
printf "%-48s %10s\n" "30 git show --numstat from the shell" "$SHOW"
awk -v q="$(v importar_quente_ms)" -v c="$CAT" -v g="$GREP" -v u="$(v ultimo_relatorio_ms)" -v t="$TAIL" \
    -v f="$(v raiox_frio_ms)" -v s="$SHOW" -v w="$(v raiox_quente_ms)" \
    'BEGIN{ printf "\nwarm import / cat: %.2fx   / grep: %.2fx   last report / tail|grep: %.2fx   x-rays cold / shell: %.2fx   warm: %.3f ms\n", q/c, q/g, u/t, f/s, w }'
