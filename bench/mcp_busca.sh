#!/bin/sh
# buscar_codigo through the MCP endpoint of a running `zelvanor2 servir` (one warm session)
# beside `rg -i -F -n` on the same tree in the same run: median and p99 per query, the
# first call (index build) apart, and status as the floor of the MCP path. Each MCP call
# is one curl process, whose start is in the figure (about the same as rg's own start).
# Usage: bench/mcp_busca.sh <zelvanor2> [tree] [calls]   (default tree: the Go sources)
set -eu
EXE=$1
ARVORE=$(readlink -f "${2:-$(go env GOROOT)/src}")
N=${3:-21}
TMP=$(mktemp -d)
PORTA=18$(( $$ % 900 + 100 ))
printf '[{"id":"goroot","nome":"goroot","raiz":"%s"}]\n' "$ARVORE" >"$TMP/projetos.json"
"$EXE" servir --pasta "$TMP" --end "127.0.0.1:$PORTA" --raiz "$ARVORE" >"$TMP/log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; rm -rf "$TMP"' EXIT
URL="http://127.0.0.1:$PORTA/mcp"
for i in $(seq 50); do curl -s -o /dev/null -I "$URL" && break; sleep 0.1; done
TOK=$(sed -n 's/^ZELVANOR_API_TOKEN=//p' "$TMP/.env")
SID=$(curl -s -D - -o /dev/null -H "Authorization: Bearer $TOK" -H 'Content-Type: application/json' \
  -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}' "$URL" |
  tr -d '\r' | sed -n 's/^Mcp-Session-Id: //Ip')
chamar() {  # tool, arguments JSON
  curl -s -o /dev/null -H "Authorization: Bearer $TOK" -H "Mcp-Session-Id: $SID" -H 'Content-Type: application/json' \
    -d "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}" "$URL"
}
ms() { a=$(date +%s%N); "$@" >/dev/null 2>&1 || true; b=$(date +%s%N); echo $(( (b - a) / 1000 )); }
estat() { sort -n | awk '{v[NR]=$1} END {m=v[int((NR+1)/2)]; p=v[int(NR*0.99+0.999)]; printf "%.2f %.2f", m/1000, p/1000}'; }
echo "tree: $ARVORE, $N warm calls per query"
echo "first buscar_codigo (index build): $(ms chamar buscar_codigo '{"texto":"return err"}' | awk '{printf "%.0f", $1/1000}') ms"
printf '%-18s %12s %12s %12s %12s %8s\n' query "mcp med ms" "mcp p99 ms" "rg med ms" "rg p99 ms" "mcp/rg"
for q in "return err" "readSetCookies" "if" "zqxjkvbwpy_nada" "q~" "ção"; do
  m=$(for i in $(seq "$N"); do ms chamar buscar_codigo "{\"texto\":\"$q\"}"; done | estat)
  r=$(for i in $(seq "$N"); do ms rg -i -F -n -e "$q" "$ARVORE"; done | estat)
  echo "$q|$m|$r" | awk -F'|' '{split($2,a," "); split($3,b," "); printf "%-18s %12s %12s %12s %12s %7.2fx\n", "\"" $1 "\"", a[1], a[2], b[1], b[2], a[1]/b[1]}'
done
s=$(for i in $(seq "$N"); do ms chamar status '{}'; done | estat)
echo "status (floor of the MCP path): median/p99 $s ms"
