#!/bin/sh
# The code map and the work board as a browser gets them from `zelvanor2 servir`.
# Map: the atlas of a Go source tree registered with `projeto adicionar` (so it has its
# search index): the page, a folder focus, one note, the search fragment warm (a common
# word, a rare identifier) beside `rg -i -F -n` on the same tree, and the vault zip.
# Board: 5000 cards, 500 reports of real size, 10 prompt cards of 100 KB, x-rays of this
# repository's history (cold, warm) and three transcripts of 5, 10 and 20 MB in HOME:
# the page, the fragment, ver_todos=1, the delete and the modal, and the fragment again
# with an empty HOME (the share of the transcript import). Every figure beside the
# static floor (/static/style.css), with the share of one core that an open tab costs
# (render time / poll interval).
# Usage: bench/web_mapa_quadro.sh [tree]   (default: $(go env GOROOT)/src; "net" or a
# smaller tree when the whole one is too slow to absorb)
# Needs ripgrep, sqlite3, curl, git, python3. Builds zelvanor2 Release in $BUILD
# (default build/web-bench) when missing.
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
ARVORE=${1:-$(go env GOROOT)/src}
ARVORE=$(readlink -f "$ARVORE")
BUILD=${BUILD:-$FONTE/build/web-bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target zelvanor2 >/dev/null
Z=$BUILD/src/app/zelvanor2
for p in rg sqlite3 curl git python3; do command -v $p >/dev/null || { echo "falta $p" >&2; exit 1; }; done

TMP=$(mktemp -d)
PID=
parar() { if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; PID=; fi; }
trap 'parar; rm -rf "$TMP"' EXIT
CFG=$TMP/cfg
CASA=$TMP/home
VAZIA=$TMP/home-vazia
mkdir -p "$CASA" "$VAZIA"
REPO=$TMP/repo
git clone -q "$FONTE" "$REPO"

ms() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.0f", (b-a)/1e6}'; }
a=$(date +%s%N)
HOME=$CASA "$Z" projeto adicionar --pasta "$CFG" --nome gosrc --raiz "$ARVORE" >"$TMP/adicionar.log" 2>&1
b=$(date +%s%N)
HOME=$CASA "$Z" projeto adicionar --pasta "$CFG" --nome quadro-bench --raiz "$REPO" >>"$TMP/adicionar.log" 2>&1
ABSORVER=$(ms "$a" "$b")

PORTA=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
BASE=http://127.0.0.1:$PORTA
subir() {
  (cd "$REPO" && HOME=$1 exec "$Z" servir --pasta "$CFG" --end "127.0.0.1:$PORTA" >"$TMP/servir.log" 2>&1) &
  PID=$!
  i=0
  until curl -s -o /dev/null "$BASE/static/style.css"; do
    i=$((i + 1)); [ $i -lt 300 ] || { cat "$TMP/servir.log" >&2; exit 1; }; sleep 0.1
  done
}

# The board's tables exist once the service has started on the folder.
subir "$CASA"
parar
DB=$CFG/data/zelva.db
HASHES=$(git -C "$REPO" rev-list -30 HEAD | tr '\n' ' ')
python3 - "$DB" $HASHES <<'PY'
import sqlite3, sys
db, hashes = sys.argv[1], sys.argv[2:]
c = sqlite3.connect(db)
P = "quadro-bench"
agora = 1_760_000_000
relatorio = "## Relatório\n\n" + "Texto corrido do relatório com **negrito**, `código` e detalhes.\n" * 40 + \
    "\n| # | Tarefa | Feito | Testado | Prova | Pendente |\n|---|---|---|---|---|---|\n" + \
    "".join(f"| {i} | tarefa {i} | sim | sim | go test ./... | - |\n" for i in range(1, 13))
cards = []
for n in range(1, 5001):
    col = "feito" if n % 10 else ("pendencias" if n % 20 else "apagado")
    if n > 4995: col = "ultimo_relatorio"
    prova = "commit " + hashes[(5000 - n) % len(hashes)][:7] if n > 4960 else "go test ./..."
    cards.append((P, n, f"card {n}: ajuste do módulo", col, "relatorio", prova, "prova ✔", "", "", "a.go\nb.go",
                  "", agora - 5000 + n, agora - 5000 + n))
c.executemany("INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, prova, selo, pendente, "
              "etiqueta, arquivos, texto, criado, movido) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", cards)
c.executemany("INSERT INTO quadro_relatorios (projeto, titulo, cli, linhas_total, linhas_feito, linhas_pendente, "
              "texto, criado) VALUES (?,?,?,?,?,?,?,?)",
              [(P, f"Relatório {i}", "claude", 12, 11, 1, relatorio, agora - 500 + i) for i in range(500)])
grande = ("pedido longo com contexto colado " * 3200)[:100 * 1024]
c.executemany("INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, etiqueta, texto, criado, "
              "movido) VALUES (?,?,?,?,?,?,?,?,?)",
              [(P, 6000 + i, f"pedido {i}", "execucao", "prompt", "pedido", grande, agora + i, agora + i) for i in range(10)])
c.commit()
PY
python3 "$FONTE/bench/transcritos_claude.py" "$FONTE/src/quadro/testdata/claude/sessao.jsonl" \
  "$CASA/.claude/projects/$(echo "$REPO" | tr / -)" 5 10 20

# median and p95 (ms) of N requests with curl's own clock
N=${N:-15}
medir() {
  metodo=$1; url=$2
  for i in $(seq "$N"); do
    curl -s -o /dev/null -X "$metodo" -w '%{time_total}\n' "$url"
  done | sort -n | awk '{v[NR]=$1*1000} END{m=v[int((NR+1)/2)]; p=v[int(NR*0.95+0.999)]; printf "%8.2f %8.2f", m, p}'
}
uma() { curl -s -o /dev/null -X "${2:-GET}" -w '%{time_total}' "$1" | awk '{printf "%8.2f", $1*1000}'; }
linha() { printf "%-52s %s\n" "$1" "$2"; }
porAba() { awk -v m="$1" -v t="$2" 'BEGIN{printf "%.2f%%", m/t*100}'; }

subir "$CASA"
PG=$BASE/mapa?projeto=gosrc
PRIMEIRO=$(uma "$PG")
PAGINA=$(curl -s "$PG")
AREAS=$(printf '%s' "$PAGINA" | grep -o '<span>[0-9]* áreas</span>' | head -1 | sed 's/[^0-9]//g')
PASTA=$(printf '%s' "$PAGINA" | grep -o 'class="grupo-cabecalho" href="/mapa?pasta=[^"]*"' | head -1 | sed 's/.*pasta=//; s/"$//')
AREA=$(printf '%s' "$PAGINA" | grep -o 'id="nota-id-topo">[^<]*' | head -1 | sed 's/.*>//')
COMUM=func
RARO=ListenAndServeTLS
BYTES=$(curl -s -o "$TMP/cofre.zip" -w '%{size_download}' "$BASE/mapa/cofre.zip?projeto=gosrc")

echo "tree: $ARVORE ($AREAS areas; both projects absorbed in $ABSORVER ms); largest folder: $PASTA"
printf "%-52s %8s %8s\n" "what (ms)" median p95
linha "/static/style.css (floor)" "$(medir GET "$BASE/static/style.css")"
linha "/mapa, first after start" "$PRIMEIRO"
linha "/mapa" "$(medir GET "$PG")"
linha "/mapa?pasta=$PASTA (uncached focus)" "$(medir GET "$PG&pasta=$PASTA")"
linha "/ui/mapa/nota?id=$AREA" "$(medir GET "$BASE/ui/mapa/nota?projeto=gosrc&id=$AREA")"
uma "$BASE/ui/mapa/busca?projeto=gosrc&q=$COMUM" >/dev/null
linha "/ui/mapa/busca q=$COMUM (warm)" "$(medir GET "$BASE/ui/mapa/busca?projeto=gosrc&q=$COMUM")"
linha "rg -i -F -n $COMUM (whole tree)" "$(for i in $(seq 5); do a=$(date +%s%N); rg -i -F -n "$COMUM" "$ARVORE" >/dev/null; b=$(date +%s%N); echo $(( (b-a)/1000 )); done | sort -n | sed -n 3p | awk '{printf "%8.2f", $1/1000}')"
linha "/ui/mapa/busca q=$RARO (warm)" "$(medir GET "$BASE/ui/mapa/busca?projeto=gosrc&q=$RARO")"
linha "rg -i -F -n $RARO (whole tree)" "$(for i in $(seq 5); do a=$(date +%s%N); rg -i -F -n "$RARO" "$ARVORE" >/dev/null; b=$(date +%s%N); echo $(( (b-a)/1000 )); done | sort -n | sed -n 3p | awk '{printf "%8.2f", $1/1000}')"
linha "/mapa/cofre.zip ($BYTES bytes)" "$(medir GET "$BASE/mapa/cofre.zip?projeto=gosrc")"
unzip -tq "$TMP/cofre.zip" >/dev/null && echo "  cofre.zip: unzip -t ok"

Q=$BASE/ui/quadro?projeto=quadro-bench
FRIO=$(uma "$Q")
linha "/ui/quadro, first (x-rays cold, first import)" "$FRIO"
QP=$(medir GET "$BASE/quadro?projeto=quadro-bench")
linha "/quadro" "$QP"
QF=$(medir GET "$Q")
linha "/ui/quadro (x-rays warm)" "$QF"
linha "/ui/quadro&ver_todos=1" "$(medir GET "$Q&ver_todos=1")"
APAGAR=$(for n in $(seq 100 $((100 + N - 1))); do
  curl -s -o /dev/null -X POST -w '%{time_total}\n' "$BASE/ui/quadro/apagar?projeto=quadro-bench&numero=$n"
done | sort -n | awk '{v[NR]=$1*1000} END{printf "%8.2f %8.2f", v[int((NR+1)/2)], v[int(NR*0.95+0.999)]}')
linha "POST /ui/quadro/apagar (move + redraw)" "$APAGAR"
linha "/ui/quadro/modal report" "$(medir GET "$BASE/ui/quadro/modal?projeto=quadro-bench&tipo=relatorio&id=250")"
linha "/ui/quadro/modal prompt card (100 KB)" "$(medir GET "$BASE/ui/quadro/modal?projeto=quadro-bench&tipo=card&numero=6009")"
linha "/ui/quadro/modal commit card" "$(medir GET "$BASE/ui/quadro/modal?projeto=quadro-bench&tipo=card&numero=4990")"
echo "  apagado rows: $(sqlite3 "$DB" "SELECT count(*) FROM quadro_cards WHERE projeto='quadro-bench' AND coluna='apagado' AND numero BETWEEN 100 AND $((100 + N - 1))") of $N"
parar
subir "$VAZIA"
uma "$Q" >/dev/null
QV=$(medir GET "$Q")
linha "/ui/quadro with an empty HOME (no import)" "$QV"
M=$(echo "$QF" | awk '{print $1}')
MV=$(echo "$QV" | awk '{print $1}')
printf "\none open board tab (poll every 5 s): %s of a core; the transcript import is %s of a redraw\n" \
  "$(porAba "$M" 5000)" "$(awk -v a="$M" -v b="$MV" 'BEGIN{printf "%.0f%%", (a-b)/a*100}')"
