#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the server (console start).
# Environment variables (DVMODBUS_PORT, DVMODBUS_NO_BROWSER, ...) pass through.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_deps.sh
# The SunSpec model definitions, when they are not at hand yet (offline: built without them).
scripts/fetch_sunspec_models.sh
# ccache reuses objects across build folders and checkouts only with these.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# The build folder's path stays out of the cache key, so that another checkout (a fresh clone)
# finds the objects too; only the debug information's paths then name the first one.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
BUILD_DIR=build/release
if [[ ! -f "$BUILD_DIR/brisel" ]]; then
  echo "Baue den Zelta Modbus Brisel zum ersten Mal – das dauert einige Minuten."
fi
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTING=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
# Only what matters to the user: compiler messages, not one progress line per file.
set +e
cmake --build "$BUILD_DIR" --target brisel brisel_launcher -j"$(nproc)" 2>&1 |
  grep -v -e '^\[' -e '^Consolidate' -e '^Built target' -e '^-- ' -e '^gmake' -e '^make'
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then
  echo "Der Build ist fehlgeschlagen (siehe Meldungen oben)." >&2
  exit "$status"
fi
echo "Starte den Zelta Modbus Brisel auf http://127.0.0.1:${DVMODBUS_PORT:-48722}/ – beenden mit «Tool beenden» auf der Seite oder Strg+C."
exec "$BUILD_DIR/brisel" "$@"
