#!/bin/sh
# The Go roads of `hook-claude` on a copy of net/http, quiet and then with one busy loop
# per processor beside it: PostToolUse after an Edit of server.go (gofmt, go vet, the
# self-test and the guardian) and the Stop that follows it (the quick verification in a
# throw-away worktree, the reminder, the citation check), each process start to reaped
# exit, beside what a user would run by hand: go vet on the package, and go build ./...
# with go test of the package. The copy is a module of its own (net/http with the vendored
# and internal packages it imports, imports rewritten; the test files that need the
# standard library's internals dropped), committed, then server.go edited. Own HOME,
# GOCACHE and GOPROXY=off; the cache is warmed first. What each road printed is shown
# once per mode, cut. Median and slowest of $N runs (default 5).
# Usage: bench/hook_go.sh    (BUILD: a Release build folder, default build/hookcli-rel)
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
N=${N:-5}
. "$FONTE/bench/hook_comum.sh"
SRC=$(readlink -f "$(go env GOROOT)/src")
TMP=$(mktemp -d)
PID=
OCUPADOS=
parar() {
  for p in $OCUPADOS; do kill "$p" 2>/dev/null || true; done
  OCUPADOS=
}
trap 'parar; if [ -n "$PID" ]; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null || true; fi
      git -C "$TMP/repo" worktree prune 2>/dev/null || true; rm -rf "$TMP"' EXIT
g++ -O2 -o "$TMP/cronometro" "$FONTE/bench/hook_clientes_bench.cpp"
export HOME="$TMP/home" GOCACHE="$TMP/cache" GOPATH="$TMP/gopath" GOPROXY=off GOFLAGS= GOTOOLCHAIN=local GOWORK=off
mkdir -p "$HOME" "$TMP/cfg"

# The module: example.com/nethttp/http is net/http.
R="$TMP/repo"
M=example.com/nethttp
mkdir -p "$R"
printf 'module %s\n\ngo 1.19\n' "$M" >"$R/go.mod"
cp -r "$SRC/net/http" "$R/http"
for v in golang.org/x/net/http/httpguts golang.org/x/net/http/httpproxy golang.org/x/net/http2/hpack \
  golang.org/x/net/idna golang.org/x/text/secure/bidirule golang.org/x/text/unicode/bidi \
  golang.org/x/text/unicode/norm golang.org/x/text/transform; do
  mkdir -p "$R/x/$v"
  cp "$SRC/vendor/$v"/*.go "$R/x/$v/"
done
for v in internal/godebug internal/safefilepath internal/nettrace; do
  mkdir -p "$R/$v"
  find "$SRC/$v" -maxdepth 1 -name '*.go' ! -name '*_test.go' -exec cp {} "$R/$v/" \;
done
# External tests import the real net/http; a few internal ones the standard library's
# own internal packages; pprof reads the runtime's profile internals.
grep -rlE '^package [a-z0-9]+_test' --include='*_test.go' "$R" | xargs rm -f
grep -rlE '"internal/(race|testenv|profile)"' --include='*.go' "$R" | xargs rm -f
rm -rf "$R/http/pprof"
find "$R" -name '*.go' | xargs sed -i -E \
  "s#\"net/http(/[^\"]*)?\"#\"$M/http\\1\"#; s#\"golang.org/x/#\"$M/x/golang.org/x/#; s#\"internal/(godebug|safefilepath|nettrace)\"#\"$M/internal/\\1\"#"
git -C "$R" init -q
git -C "$R" -c user.email=b@b -c user.name=b add -A
git -C "$R" -c user.email=b@b -c user.name=b commit -q -m bancada
EDITADO="$R/http/server.go"
printf '\n// edited by the bench\n' >>"$EDITADO"
echo "== $(find "$R" -name '*.go' | wc -l) arquivos Go, $(cat "$R"/http/*.go | wc -c) bytes em http/; aquecendo o cache" >&2
(cd "$R" && go build ./... && go vet ./http && go test -count=1 ./http >/dev/null)

servir_bench "$TMP/cfg" "$R" "$HOME" ram estado subagentes verificar
evento() {
printf '{"hook_event_name":"PostToolUse","session_id":"%s","cwd":"%s","tool_name":"Edit","tool_input":{"file_path":"%s","old_string":"}","new_string":"}\\n\\n// edited by the bench\\n"},"tool_response":{"filePath":"%s"},"duration_ms":3}\n' \
  "$1" "$R" "$EDITADO" "$EDITADO" >"$TMP/post-edit.json"
printf '{"hook_event_name":"Stop","session_id":"%s","cwd":"%s","transcript_path":"","stop_hook_active":false}\n' \
  "$1" "$R" >"$TMP/stop.json"
}
# The same check by hand: the last commit plus the edited file in a throw-away worktree,
# the module built and the package's tests run there.
cat >"$TMP/amao.sh" <<FIM
set -e
T=\$(mktemp -d)
git -C "$R" worktree add -q --detach "\$T" HEAD
cp "$EDITADO" "\$T/http/server.go"
cd "\$T" && go build ./... && go test -count=1 ./http >/dev/null
git -C "$R" worktree remove --force "\$T"
rm -rf "\$T"
FIM
# Which of the road's verdicts a printed line holds.
marcas() {
  m=
  for k in "SINTAXE GO" "VET GO" "AUTO-TESTE" "ZELVANOR PROTOCOLO:" "decision" "ZELVA VERIFICAR" "PROTOCOLO (n"; do
    case "$1" in *"$k"*) m="$m [$k]" ;; esac
  done
  printf '%s bytes%s' "$(printf '%s' "$1" | wc -c)" "$m"
}
: >"$TMP/vazio.json"

linha() {
  r=$("$TMP/cronometro" "$N" "$@")
  printf '%-52s %9s %9s\n' "$ROTULO" $(echo "$r" | cut -d' ' -f1) $(echo "$r" | cut -d' ' -f2)
}
cd "$R"
modo() {
  printf '\n== %s (runs: %s, load %s)\n' "$2" "$N" "$(cut -d' ' -f1 /proc/loadavg)"
  # A fresh session each mode, so the reminder is owed again.
  SESSAO="bench-go-$1"
  evento "$SESSAO"
  printf '  PostToolUse printed: %s\n' "$(marcas "$("$EXE" hook-claude $COM <"$TMP/post-edit.json")")"
  printf '  Stop printed:        %s\n' "$(marcas "$("$EXE" hook-claude $COM <"$TMP/stop.json")")"
  printf '%-52s %9s %9s\n' case "median ms" "max ms"
  ROTULO="go vet ./http (by hand)"; linha "$TMP/vazio.json" "$(command -v go)" vet ./http
  ROTULO="hook-claude PostToolUse Edit http/server.go"; linha "$TMP/post-edit.json" "$EXE" hook-claude $COM
  ROTULO="go build ./... (by hand)"; linha "$TMP/vazio.json" "$(command -v go)" build ./...
  ROTULO="go test -count=1 ./http (by hand)"; linha "$TMP/vazio.json" "$(command -v go)" test -count=1 ./http
  ROTULO="worktree + build + go test ./http (by hand)"; linha "$TMP/vazio.json" /bin/sh "$TMP/amao.sh"
  ROTULO="hook-claude Stop (quick verification)"; linha "$TMP/stop.json" "$EXE" hook-claude $COM
}
printf 'executable: %s (%s), %s processors\n' "$EXE" "$(file -b "$EXE" | cut -d, -f1-2)" "$(nproc)"
modo quiet quiet
for i in $(seq 1 "$(nproc)"); do
  sh -c 'while :; do :; done' &
  OCUPADOS="$OCUPADOS $!"
done
sleep 2
modo busy "busy ($(nproc) busy loops)"
parar
echo "== git worktree list (só a árvore principal deve restar)" >&2
git -C "$R" worktree list
