#!/usr/bin/env bash
# Installs the Debian packages the build needs (and with --test, what the tests need).
# Idempotent: packages already present are skipped; apt-get runs only when something is missing.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake pkg-config ccache
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev
  libcurl4-openssl-dev libexpat1-dev libsodium-dev libserialport-dev
)
# python3-pymodbus only recommends python3-serial-asyncio, which its server module imports;
# installs without recommends need it named.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev
  python3 python3-pymodbus python3-serial python3-serial-asyncio python3-yaml wrk sqlite3
)

wanted=("${BUILD_PACKAGES[@]}")
if [[ "${1:-}" == "--test" ]]; then
  wanted+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installiere fehlende Systempakete (einmalig, kann einige Minuten dauern): ${missing[*]}"
SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Other installs may hold the dpkg lock for a while: wait for it instead of failing.
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600)
# apt-get's own output goes to a log and is shown only when something fails.
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
"${APT[@]}" update -q >>"$LOG" 2>&1 || true
if ! "${APT[@]}" install -y -q --no-install-recommends "${missing[@]}" >>"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "Die Installation der Pakete ist fehlgeschlagen (Meldungen oben)." >&2
  exit 1
fi
echo "Pakete installiert."
