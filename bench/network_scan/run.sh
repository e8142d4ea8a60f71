#!/usr/bin/env bash
# Network scan figures: scan_network over 127.0.0.0/24 (loopback only) with the defaults and
# with verify_modbus, next to `nmap -sT -Pn -n` over the same range in the same run.
# Installs nmap when it is missing (benchmark only; the tests do not need it).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v nmap >/dev/null; then
  SUDO=()
  [[ $(id -u) -ne 0 ]] && SUDO=(sudo)
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends nmap >/dev/null
fi
BUILD=build/bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON -DBRISEL_TESTING=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$BUILD" --target network_scan_bench -j2 >/dev/null
"$BUILD/bench/network_scan/network_scan_bench" "${1:-7}"
