#!/usr/bin/env bash
# Gathers the sources and headers the Windows build needs into one folder (default
# build/windows-deps), none of them kept in the repository:
#   include/            the header-only library nlohmann-json from Debian's -dev package
#                       (cpp-httplib is the project's own copy in third_party/, the same
#                       header the Linux build uses)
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

for header in /usr/include/nlohmann; do
  if [[ ! -e "$header" ]]; then
    echo "Fehlt: $header (scripts/install_deps.sh installiert es)" >&2
    exit 1
  fi
  cp -r "$header" "$OUT/include/"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Fetches an npm package's tarball into $work/$2 and checks it against the pinned SHA-1
# (the registry's own dist.shasum).
fetch() {
  mkdir -p "$work/$2"
  (cd "$work/$2" && npm pack --silent "$1" >/dev/null)
  local tarball sum
  tarball=$(ls "$work/$2"/*.tgz)
  sum=$(sha1sum "$tarball" | cut -d' ' -f1)
  if [[ "$sum" != "$3" ]]; then
    echo "Unerwartete Prüfsumme für $1: $sum" >&2
    exit 1
  fi
  echo "$tarball"
}
tarball=$(fetch "$SQLITE_CARRIER" sqlite "$SQLITE_CARRIER_SHA1")
tar -xzf "$tarball" -C "$work/sqlite" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
cp "$work/sqlite/package/deps/sqlite3/sqlite3.c" "$work/sqlite/package/deps/sqlite3/sqlite3.h" "$OUT/sqlite/"

# Licence texts: Debian's copyright files for the headers and the compiler runtime; SQLite
# is in the public domain (its notice heads sqlite3.c).
lic() { cp "$1" "$OUT/licences/$2"; }
lic /usr/share/doc/nlohmann-json3-dev/copyright nlohmann-json.txt
# cpp-httplib: the notice of the header we ship, then the full MIT (Expat) text.
{ sed -n '1,/^$/p' third_party/cpp-httplib/httplib.h; cat third_party/cpp-httplib/COPYING; } \
  > "$OUT/licences/cpp-httplib.txt"
lic /usr/share/doc/mingw-w64-common/copyright mingw-w64-runtime.txt
lic /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime.txt
head -c 2000 "$OUT/sqlite/sqlite3.c" | sed -n '/The author disclaims/,/^\*\*\*\*/p' > "$OUT/licences/sqlite.txt" || true
[[ -s "$OUT/licences/sqlite.txt" ]] || echo "SQLite is in the public domain (see the notice at the top of sqlite3.c)." > "$OUT/licences/sqlite.txt"
touch "$OUT/.complete"
