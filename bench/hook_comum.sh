# What the hook-client benches share; sourced once FONTE is set. The Release executable
# (EXE) built in $BUILD (default build/hookcli-rel), configured there when missing.
BUILD=${BUILD:-$FONTE/build/hookcli-rel}
if [ ! -x "$BUILD/src/app/zelvanor2" ]; then
  cmake -S "$FONTE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target zelvanor2 >/dev/null
EXE="$BUILD/src/app/zelvanor2"

# servir_bench CFG RAIZ HOME PECAS...: turns the brain's pieces on in CFG, starts the
# service in the background (PID) on a loopback port of this run with that HOME, waits
# until it answers, and exports its token; COM holds the hook clients' flags.
servir_bench() {
  cfg=$1 raiz=$2 casa=$3
  shift 3
  for p in "" "$@"; do
    "$EXE" cerebro ligar --pasta "$cfg" $p >/dev/null
  done
  PORTA=$((20000 + $$ % 20000))
  URL="http://127.0.0.1:$PORTA"
  env HOME="$casa" "$EXE" servir --pasta "$cfg" --end "127.0.0.1:$PORTA" --raiz "$raiz" >"$cfg/servir.log" 2>&1 &
  PID=$!
  for i in $(seq 1 100); do
    curl -s -o /dev/null "$URL/api/cerebro/estado" && break
    sleep 0.1
  done
  MCP_ZELVANOR2_API_KEY=$(sed -n 's/^ZELVANOR_API_TOKEN=//p' "$cfg/.env")
  export MCP_ZELVANOR2_API_KEY
  COM="--servidor $URL --pasta $cfg"
}
