#!/usr/bin/env bash
# Installs the Debian packages the build needs (and with --test, what the tests need).
# Idempotent: packages already present are skipped; apt-get runs only when something is missing.
set -euo pipefail

# curl fetches the SunSpec model definitions (scripts/fetch_sunspec_models.sh).
BUILD_PACKAGES=(
  build-essential cmake pkg-config ccache curl
  nlohmann-json3-dev libsqlite3-dev
  libcurl4-openssl-dev libexpat1-dev libsodium-dev libserialport-dev
)
# clang with its runtime libraries (libFuzzer among them) builds the fuzz targets;
# clang-format checks the layout of the C++ files (scripts/check_format.sh).
# python3-pymodbus only recommends python3-serial-asyncio, which its server module imports;
# installs without recommends need it named. iproute2 brings up loopback in the network
# namespace the tests run in (scripts/without_network.sh). poppler-utils reads the printed
# handover report back (pdftotext, pdfinfo) in the page tests.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev
  python3 python3-pymodbus python3-serial python3-serial-asyncio python3-yaml wrk sqlite3
  clang libclang-rt-14-dev iproute2 clang-format poppler-utils
)

# The Windows build: the mingw-w64 cross compiler (POSIX thread model), npm to fetch the
# SQLite amalgamation, zip for the package; for its test also Wine to run the programs and
# openssl to make the certificates of its HTTPS services.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev zip)
WINDOWS_TEST_PACKAGES=(wine64 openssl)

wanted=("${BUILD_PACKAGES[@]}")
windows=()
windows_required=0
for arg in "$@"; do
  case "$arg" in
    --test) wanted+=("${TEST_PACKAGES[@]}") ;;
    # Needed: scripts/build_windows.sh fails without them.
    --windows) windows+=("${WINDOWS_PACKAGES[@]}"); windows_required=1 ;;
    # Wanted by ./test.sh: where they cannot be installed, the Windows tests are skipped.
    --windows-test) windows+=("${WINDOWS_PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}") ;;
    *) echo "Unbekannte Option: $arg" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_windows=()
for p in "${windows[@]}"; do
  installed "$p" || missing_windows+=("$p")
done
# npm may come with another Node.js package than Debian's own: any npm serves.
if ((${#windows[@]})) && ! command -v npm >/dev/null 2>&1; then
  missing_windows+=(npm)
fi
if ((${#missing[@]} == 0 && ${#missing_windows[@]} == 0)); then
  exit 0
fi

if ((${#missing[@]})); then
  echo "Installiere fehlende Systempakete (einmalig, kann einige Minuten dauern): ${missing[*]}"
fi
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
if ((${#missing[@]})); then
  if ! "${APT[@]}" install -y -q --no-install-recommends "${missing[@]}" >>"$LOG" 2>&1; then
    cat "$LOG" >&2
    echo "Die Installation der Pakete ist fehlgeschlagen (Meldungen oben)." >&2
    exit 1
  fi
  echo "Pakete installiert."
fi
if ((${#missing_windows[@]})); then
  echo "Installiere fehlende Pakete für den Windows-Build (einmalig, kann einige Minuten dauern): ${missing_windows[*]}"
  if ! "${APT[@]}" install -y -q --no-install-recommends "${missing_windows[@]}" >>"$LOG" 2>&1; then
    if ((windows_required)); then
      cat "$LOG" >&2
      exit 1
    fi
    echo "Die Pakete für den Windows-Build konnten nicht installiert werden:" \
      "der Windows-Build und der Wine-Test werden übersprungen." >&2
  fi
fi
