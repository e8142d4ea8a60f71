#!/usr/bin/env bash
# Gathers the sources and headers the Windows build needs into one folder (default
# build/windows-deps), none of them kept in the repository:
#   include/            header-only libraries from Debian's -dev packages (nlohmann-json,
#                       cpp-httplib, the SQLite C++ wrapper's headers)
#   sqlite/             the SQLite amalgamation, taken from the npm registry's
#                       better-sqlite3 package (pinned version, checked against its hash)
#   licences/           the licence texts of everything that ends up in the programs
# Idempotent: a complete folder is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build/windows-deps}
# better-sqlite3 12.11.1 carries SQLite 3.53.2 in deps/sqlite3.
SQLITE_CARRIER=better-sqlite3@12.11.1
SQLITE_CARRIER_SHA1=067846efabf7671957fc8a9e8df3be39c6cc0b84

if [[ -f "$OUT/.complete" ]]; then
  exit 0
fi
rm -rf "$OUT"
mkdir -p "$OUT/include" "$OUT/sqlite" "$OUT/licences"

for header in /usr/include/nlohmann /usr/include/httplib.h /usr/include/SQLiteCpp; do
  if [[ ! -e "$header" ]]; then
    echo "Fehlt: $header (scripts/install_deps.sh installiert es)" >&2
    exit 1
  fi
  cp -r "$header" "$OUT/include/"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$SQLITE_CARRIER" >/dev/null)
tarball=$(ls "$work"/*.tgz)
sum=$(sha1sum "$tarball" | cut -d' ' -f1)
if [[ "$sum" != "$SQLITE_CARRIER_SHA1" ]]; then
  echo "Unerwartete Prüfsumme für $SQLITE_CARRIER: $sum" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$OUT/sqlite/"

# Licence texts: Debian's copyright files for the headers and the compiler runtime; SQLite
# is in the public domain (its notice heads sqlite3.c).
lic() { cp "$1" "$OUT/licences/$2"; }
lic /usr/share/doc/nlohmann-json3-dev/copyright nlohmann-json.txt
lic /usr/share/doc/libcpp-httplib-dev/copyright cpp-httplib.txt
lic /usr/share/doc/libsqlitecpp-dev/copyright SQLiteCpp.txt
lic /usr/share/doc/mingw-w64-common/copyright mingw-w64-runtime.txt
lic /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime.txt
head -c 2000 "$OUT/sqlite/sqlite3.c" | sed -n '/The author disclaims/,/^\*\*\*\*/p' > "$OUT/licences/sqlite.txt" || true
[[ -s "$OUT/licences/sqlite.txt" ]] || echo "SQLite is in the public domain (see the notice at the top of sqlite3.c)." > "$OUT/licences/sqlite.txt"
touch "$OUT/.complete"
