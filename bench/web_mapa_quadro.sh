#!/bin/sh
# The code map and the work board as a browser gets them from `zelvanor2 servir`.
# Map: the atlas of a Go source tree registered with `projeto adicionar` (so it has its
# search index): the area count, the page, the largest folder's focus, one note, the
# search fragment warm (a common word, a rare identifier) beside `rg -i -F -n` on the
# same tree, and the vault zip (time, bytes).
# Board: 5000 cards, 500 reports of real size, 10 prompt cards of 100 KB, x-rays of this
# repository's history (cold, warm) and three transcripts of 5, 10 and 20 MB in HOME:
# the page, the fragment, ver_todos=1, the delete and the modal, and the fragment again
# with an empty HOME (the share of the transcript import). Every figure beside the
# static floor (/static/style.css); the board's with the share of one core that an open
# tab costs (render time / the 5 s poll).
# Usage: bench/web_mapa_quadro.sh [tree | sub-folder of GOROOT/src ...]
#   no argument: $(go env GOROOT)/src; an absolute path: that tree; names ("net go"):
#   those sub-trees of GOROOT/src copied side by side into one tree, for when the whole
#   one is too slow to absorb.
# Needs ripgrep, sqlite3, curl, git, python3, unzip. Builds zelvanor2 Release in $BUILD
# (default build/web-bench), unless SEM_BUILD is set (then the binary there is used).
set -eu
FONTE=$(cd "$(dirname "$0")/.." && pwd)
GOSRC=$(readlink -f "$(go env GOROOT)/src")
BUILD=${BUILD:-$FONTE/build/web-bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_BENCH=ON -DZELVA_TESTS=OFF >/dev/null
fi
[ -n "${SEM_BUILD:-}" ] || cmake --build "$BUILD" -j 3 --target zelvanor2 >/dev/null
Z=$BUILD/src/app/zelvanor2
for p in rg sqlite3 curl git python3 unzip; do command -v $p >/dev/null || { echo "falta $p" >&2; exit 1; }; done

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
case "${1:-}" in
  "") ARVORE=$GOSRC ;;
  /*) ARVORE=$(readlink -f "$1") ;;
  *) ARVORE=$TMP/gosrc; mkdir -p "$ARVORE"
     for d in "$@"; do cp -r "$GOSRC/$d" "$ARVORE/$d"; done ;;
esac

ms() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.0f", (b-a)/1e6}'; }
a=$(date +%s%N)
HOME=$CASA "$Z" projeto adicionar --pasta "$CFG" --nome gosrc --raiz "$ARVORE" >"$TMP/adicionar.log" 2>&1
b=$(date +%s%N)
HOME=$CASA "$Z" projeto adicionar --pasta "$CFG" --nome quadro-bench --raiz "$REPO" >>"$TMP/adicionar.log" 2>&1
ABSORVER=$(ms "$a" "$b")
ABSORVER2=$(ms "$b" "$(date +%s%N)")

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
# Whatever the first start put on this project's board gives way to the fixture.
c.execute("DELETE FROM quadro_cards WHERE projeto = ?", (P,))
c.execute("DELETE FROM quadro_relatorios WHERE projeto = ?", (P,))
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
linha() { printf "%-54s %s\n" "$1" "$2"; }
porAba() { awk -v m="$1" -v t="$2" 'BEGIN{printf "%6.2f%%", m/t*100}'; }
# A board row: median, p95 and the share of a core one open tab spends on it.
quadro() { f=$(medir "$2" "$3"); linha "$1" "$f $(porAba "$(echo "$f" | awk '{print $1}')" 5000)"; }
rgMediana() {
  for i in $(seq 5); do a=$(date +%s%N); rg -i -F -n "$1" "$ARVORE" >/dev/null || true; b=$(date +%s%N); echo $(( (b-a)/1000 )); done |
    sort -n | sed -n 3p | awk '{printf "%8.2f", $1/1000}'
}

echo "load: $(uptime)"
Q=$BASE/ui/quadro?projeto=quadro-bench
# x-rays cold without any transcript: a service whose HOME holds none.
subir "$VAZIA"
RXFRIO=$(uma "$Q")
RXMORNO=$(medir GET "$Q")
parar

subir "$CASA"
PG=$BASE/mapa?projeto=gosrc
PRIMEIRO=$(uma "$PG")
curl -s "$PG" >"$TMP/mapa.html"
AREAS=$(grep -o '<span>[0-9]* áreas</span>' "$TMP/mapa.html" | head -1 | sed 's/[^0-9]//g')
# The folder whose group holds the most member files.
PASTA=$(python3 - "$TMP/mapa.html" <<'PY'
import re, sys
g = re.findall(r'class="grupo-cabecalho" href="/mapa\?pasta=([^"]*)"[^>]*>.*?<span class="grupo-total">(\d+) arq</span>',
               open(sys.argv[1], encoding="utf-8").read())
print(max(g, key=lambda x: int(x[1]))[0] if g else "")
PY
)
AREA=$(grep -o 'id="nota-id-topo">[^<]*' "$TMP/mapa.html" | head -1 | sed 's/.*>//')
COMUM=func
RARO=ListenAndServeTLS
BYTES=$(curl -s -o "$TMP/cofre.zip" -w '%{size_download}' "$BASE/mapa/cofre.zip?projeto=gosrc")

echo "tree: $ARVORE ($(find "$ARVORE" -name '*.go' | wc -l) .go files, $AREAS areas; absorbed in $ABSORVER ms," \
  "the board's repository in $ABSORVER2 ms); largest folder: $PASTA"
printf "%-54s %8s %8s %7s\n" "what (ms)" median p95 "per tab"
FLOOR=$(medir GET "$BASE/static/style.css")
linha "/static/style.css (floor)" "$FLOOR"
linha "/mapa, first after start" "$PRIMEIRO"
linha "/mapa" "$(medir GET "$PG")"
linha "/mapa?pasta=$PASTA (uncached focus)" "$(medir GET "$PG&pasta=$PASTA")"
linha "/ui/mapa/nota?id=$AREA" "$(medir GET "$BASE/ui/mapa/nota?projeto=gosrc&id=$AREA")"
uma "$BASE/ui/mapa/busca?projeto=gosrc&q=$COMUM" >/dev/null
linha "/ui/mapa/busca q=$COMUM (warm)" "$(medir GET "$BASE/ui/mapa/busca?projeto=gosrc&q=$COMUM")"
linha "rg -i -F -n $COMUM (same tree, median of 5)" "$(rgMediana "$COMUM")"
uma "$BASE/ui/mapa/busca?projeto=gosrc&q=$RARO" >/dev/null
linha "/ui/mapa/busca q=$RARO (warm)" "$(medir GET "$BASE/ui/mapa/busca?projeto=gosrc&q=$RARO")"
linha "rg -i -F -n $RARO (same tree, median of 5)" "$(rgMediana "$RARO")"
linha "/mapa/cofre.zip ($BYTES bytes)" "$(medir GET "$BASE/mapa/cofre.zip?projeto=gosrc")"
unzip -tq "$TMP/cofre.zip" >/dev/null && echo "  cofre.zip: unzip -t ok, $(unzip -l "$TMP/cofre.zip" | tail -1 | awk '{print $2}') files"

linha "/ui/quadro, empty HOME, first (x-rays cold)" "$RXFRIO"
linha "/ui/quadro, empty HOME (x-rays warm)" "$RXMORNO $(porAba "$(echo "$RXMORNO" | awk '{print $1}')" 5000)"
linha "/ui/quadro, 3 transcripts, first (first import)" "$(uma "$Q")"
quadro "/quadro" GET "$BASE/quadro?projeto=quadro-bench"
QF=$(medir GET "$Q")
linha "/ui/quadro (3 transcripts, x-rays warm)" "$QF $(porAba "$(echo "$QF" | awk '{print $1}')" 5000)"
quadro "/ui/quadro&ver_todos=1" GET "$Q&ver_todos=1"
APAGAR=$(for n in $(seq 100 $((100 + N - 1))); do
  curl -s -o /dev/null -X POST -w '%{time_total}\n' "$BASE/ui/quadro/apagar?projeto=quadro-bench&numero=$n"
done | sort -n | awk '{v[NR]=$1*1000} END{printf "%8.2f %8.2f", v[int((NR+1)/2)], v[int(NR*0.95+0.999)]}')
linha "POST /ui/quadro/apagar (move + redraw)" "$APAGAR"
quadro "/ui/quadro/modal report" GET "$BASE/ui/quadro/modal?projeto=quadro-bench&tipo=relatorio&id=250"
quadro "/ui/quadro/modal prompt card (100 KB)" GET "$BASE/ui/quadro/modal?projeto=quadro-bench&tipo=card&numero=6009"
quadro "/ui/quadro/modal commit card" GET "$BASE/ui/quadro/modal?projeto=quadro-bench&tipo=card&numero=4990"
echo "  apagado rows: $(sqlite3 "$DB" "SELECT count(*) FROM quadro_cards WHERE projeto='quadro-bench' AND coluna='apagado' AND numero BETWEEN 100 AND $((100 + N - 1))") of $N"
parar
subir "$VAZIA"
uma "$Q" >/dev/null
QV=$(medir GET "$Q")
linha "/ui/quadro, empty HOME again (same rows, no import)" "$QV $(porAba "$(echo "$QV" | awk '{print $1}')" 5000)"
M=$(echo "$QF" | awk '{print $1}')
MV=$(echo "$QV" | awk '{print $1}')
printf "\ntranscript import: %s of a board redraw (%s ms of %s ms)\n" \
  "$(awk -v a="$M" -v b="$MV" 'BEGIN{printf "%.0f%%", (a-b)/a*100}')" \
  "$(awk -v a="$M" -v b="$MV" 'BEGIN{printf "%.2f", a-b}')" "$M"
echo "load: $(uptime)"
