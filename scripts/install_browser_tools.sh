#!/usr/bin/env bash
# Page tests need Debian's Chromium and playwright-core from npm. Installed only when a
# page test exists; a missing Node.js skips them rather than failing the setup.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! ls tests/page/*.mjs >/dev/null 2>&1; then
  exit 0
fi
SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
for p in chromium nodejs npm; do
  if ! command -v "${p/nodejs/node}" >/dev/null 2>&1 && \
     ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "$p"
  fi
done
if [[ ! -d tests/page/node_modules/playwright-core ]]; then
  (cd tests/page && npm install --no-audit --no-fund --silent)
fi
