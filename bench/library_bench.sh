#!/usr/bin/env bash
# Local library figures end to end over HTTP against the Release build: profiles saved per
# second and the device catalog listing with 100 entries of 300 points. Loopback only.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/bench-library
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTING=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$BUILD" --target brisel -j2 >/dev/null
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
DATA=$(mktemp -d)
# Outgoing services on the discard port of loopback: nothing leaves the machine.
OFFLINE=http://127.0.0.1:9
env -u DVMODBUS_ALLOW_PUBLIC DVMODBUS_UPDATE_URL=$OFFLINE DVMODBUS_ANTHROPIC_URL=$OFFLINE \
  DVMODBUS_GEMINI_URL=$OFFLINE DVMODBUS_PORT=$PORT DVMODBUS_NO_BROWSER=1 DVMODBUS_DATA_DIR=$DATA \
  XDG_CONFIG_HOME=$DATA/config "$BUILD/brisel" 2>/dev/null &
PID=$!
trap 'kill $PID 2>/dev/null; rm -rf "$DATA"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/api/health" >/dev/null && break; sleep 0.05; done
/usr/bin/python3 bench/library_bench.py "$PORT"
