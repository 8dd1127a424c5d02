#!/bin/sh
# Report ingestion on a git repository of a copy of the Go sources: one 5-row report
# (proofs naming a commit, a tracked test, a test only in an untracked file, nothing, and
# a test that exists nowhere) beside the git and grep runs a person would type for the
# same words, and the repeated report that the transcript import sends every 5 s.
# Usage: bench/quadro.sh [tree]   (default: $(go env GOROOT)/src)
# Needs a build with -DZELVA_BENCH=ON (target quadro_bench) in $BUILD
# (default build/quadro-bench, configured Release here when missing).
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
ARVORE=${1:-$(go env GOROOT)/src}
ARVORE=$(readlink -f "$ARVORE")
BUILD=${BUILD:-$FONTE/build/quadro-bench}
if [ ! -x "$BUILD/bench/quadro_bench" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target quadro_bench >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
REPO=$TMP/repo
G="git -c user.name=bancada -c user.email=bancada@exemplo -c init.defaultBranch=main"

mkdir -p "$REPO"
cp -r "$ARVORE/." "$REPO/"
$G -C "$REPO" init -q .
$G -C "$REPO" add -A
$G -C "$REPO" commit -q -m "árvore"
COMMIT=$(git -C "$REPO" rev-parse --short=12 HEAD)
RASTREADO=TestReadSetCookies
SOLTO=TestSoNaBancadaNaoRastreado
INEXISTENTE=TestQueNaoExisteEmLugarNenhum
mkdir -p "$REPO/zz_bancada"
printf 'package zz\n\nimport "testing"\n\nfunc %s(t *testing.T) {}\n' "$SOLTO" >"$REPO/zz_bancada/novo_test.go"

"$BUILD/bench/quadro_bench" "$REPO" "$TMP/banco" "$COMMIT" "$RASTREADO" "$SOLTO" "$INEXISTENTE" 7 >"$TMP/quadro.tsv"

# median of 7 runs of a command, in milliseconds
mediana() {
  for i in 1 2 3 4 5 6 7; do
    a=$(date +%s%N); "$@" >/dev/null 2>&1 || true; b=$(date +%s%N)
    echo $(( (b - a) / 1000 ))
  done | sort -n | sed -n 4p | awk '{printf "%.2f", $1/1000}'
}
# The same checks by hand: the commit, then git grep for each test name, then a grep of
# the test files for the two names git grep cannot find.
conferir() {
  git -C "$REPO" cat-file -t "$COMMIT" >/dev/null
  git -C "$REPO" grep -q -e "$RASTREADO" || true
  git -C "$REPO" grep -q -e "$SOLTO" || true
  git -C "$REPO" grep -q -e "$INEXISTENTE" || true
  grep -rqF --include='*_test.go' "$SOLTO" "$REPO" || true
  grep -rqF --include='*_test.go' "$INEXISTENTE" "$REPO" || true
}
CAT=$(mediana git -C "$REPO" cat-file -t "$COMMIT")
GREP1=$(mediana git -C "$REPO" grep -q -e "$RASTREADO")
GREP2=$(mediana git -C "$REPO" grep -q -e "$SOLTO")
GREP3=$(mediana git -C "$REPO" grep -q -e "$INEXISTENTE")
RGREP1=$(mediana grep -rqF --include='*_test.go' "$SOLTO" "$REPO")
RGREP2=$(mediana grep -rqF --include='*_test.go' "$INEXISTENTE" "$REPO")
TUDO=$(mediana conferir)
REL=$(awk -F'\t' '$1=="relatorio_ms"{print $2}' "$TMP/quadro.tsv")
REP=$(awk -F'\t' '$1=="repeticao_ms"{print $2}' "$TMP/quadro.tsv")
SELOS=$(awk -F'\t' '$1=="selos"{print $2}' "$TMP/quadro.tsv")

printf "tree: %s (%s, %s test files)\n" "$ARVORE" "$(du -sh "$ARVORE" | cut -f1)" "$(find "$REPO" -name '*_test.go' | wc -l)"
printf "badges: %s\n\n" "$SELOS"
printf "%-44s %10s\n" "what" "ms"
printf "%-44s %10s\n" "git cat-file -t <commit>" "$CAT"
printf "%-44s %10s\n" "git grep -q -e <tracked test>" "$GREP1"
printf "%-44s %10s\n" "git grep -q -e <untracked test>" "$GREP2"
printf "%-44s %10s\n" "git grep -q -e <unknown test>" "$GREP3"
printf "%-44s %10s\n" "grep -rqF --include=*_test.go <untracked>" "$RGREP1"
printf "%-44s %10s\n" "grep -rqF --include=*_test.go <unknown>" "$RGREP2"
printf "%-44s %10s\n" "all of the above, in one shell run" "$TUDO"
printf "%-44s %10s\n" "RegistrarRelatorioComTexto, new report" "$REL"
printf "%-44s %10s\n" "RegistrarRelatorioComTexto, repeat" "$REP"
awk -v r="$REL" -v t="$TUDO" -v p="$REP" 'BEGIN{ printf "\nnew report / shell checks: %.2fx   repeat: %.3f ms\n", r/t, p }'
