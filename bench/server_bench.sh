#!/usr/bin/env bash
# Server frame figures: idle resident memory, /api/health throughput with wrk, and the p99
# latency of /api/health while 8 slow requests are in flight. Loopback only.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/bench-server
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTING=OFF -DBRISEL_TEST_ROUTES=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$BUILD" --target brisel -j2 >/dev/null
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
DATA=$(mktemp -d)
DVMODBUS_PORT=$PORT DVMODBUS_NO_BROWSER=1 DVMODBUS_DATA_DIR=$DATA "$BUILD/brisel" 2>/dev/null &
PID=$!
trap 'kill $PID 2>/dev/null; rm -rf "$DATA"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/api/health" >/dev/null && break; sleep 0.05; done
sleep 1
echo "idle RSS: $(grep VmRSS /proc/$PID/status | awk '{print $2/1024 " MB"}')"
echo "--- wrk, 2 threads, 16 connections, 10 s, /api/health"
wrk -t2 -c16 -d10s "http://127.0.0.1:$PORT/api/health" | grep -E "Requests/sec|Latency"
for _ in $(seq 8); do curl -s "http://127.0.0.1:$PORT/api/_test/sleep?ms=30000" >/dev/null & done
sleep 0.5
echo "--- wrk, 1 connection, 10 s, /api/health while 8 slow requests run"
wrk -t1 -c1 -d10s --latency "http://127.0.0.1:$PORT/api/health" | grep -E "Requests/sec|50%|90%|99%"
echo "RSS after load: $(grep VmRSS /proc/$PID/status | awk '{print $2/1024 " MB"}')"
