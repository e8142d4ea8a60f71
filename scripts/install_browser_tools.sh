#!/usr/bin/env bash
# Page tests need Debian's Chromium, Node.js and playwright-core from npm (never a browser
# download of the test tool). Idempotent: only what is missing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
ls tests/page/*.test.mjs >/dev/null 2>&1 || exit 0
SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
missing=()
[[ -x /usr/bin/chromium ]] || missing+=(chromium)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installiere fehlende Pakete: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [[ ! -d tests/page/node_modules/playwright-core ]]; then
  (cd tests/page && npm install --no-audit --no-fund --silent)
fi
