#!/usr/bin/env bash
# Fetches the published SunSpec model definitions (folder json/ of the public SunSpec models
# repository, Apache 2.0) into build/sunspec-models when no folder with them is at hand
# (../shared/sunspec-models beside the project, or an earlier fetch): the files
# model_<id>.json and the repository's LICENSE, at a pinned commit, checked against the hash
# of their checksums. The build turns them into data/sunspec_models.json
# (cmake/sunspec_models.cmake).
# Offline it says so and ends with status 0: the programs are built without the definitions
# and a SunSpec scan answers that the definitions file is missing. Status 1 only when the
# fetched files are not the pinned ones.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build/sunspec-models
COMMIT=7abdf8982d5364f8ae916deee18aac86c11be36d
# BRISEL_SUNSPEC_MODELS_URL names another source of the same archive (a mirror).
ARCHIVE_URL=${BRISEL_SUNSPEC_MODELS_URL:-https://codeload.github.com/sunspec/models/tar.gz/$COMMIT}
# SHA-256 of the output of `sha256sum LICENSE model_*.json` (names in byte order) at $COMMIT:
# 112 model files and the licence.
CHECKSUMS_SHA256=bde289341d814ac027c4930d604a6d9cea82e72cfb52afbe6dde5517860ddc38

has_models() { [[ -f "$1/LICENSE" ]] && compgen -G "$1/model_*.json" >/dev/null; }
checksums_hash() {
  (cd "$1" && export LC_ALL=C && sha256sum LICENSE model_*.json | sha256sum | cut -d' ' -f1)
}

for dir in ../shared/sunspec-models "$OUT"; do
  if has_models "$dir"; then
    exit 0
  fi
done

offline() {
  echo "Die SunSpec-Modelldefinitionen konnten nicht geladen werden ($1): das Programm wird ohne" \
    "sie gebaut, die SunSpec-Suche meldet dann die fehlende Definitionsdatei. Mit Netz erneut:" \
    "scripts/fetch_sunspec_models.sh" >&2
  exit 0
}
command -v curl >/dev/null 2>&1 || offline "curl fehlt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Lade die SunSpec-Modelldefinitionen (Stand ${COMMIT:0:12}) …"
curl -fsSL --connect-timeout 10 --max-time 300 -o "$work/models.tar.gz" "$ARCHIVE_URL" ||
  offline "kein Netz oder Quelle nicht erreichbar"
mkdir "$work/tree"
tar -xzf "$work/models.tar.gz" -C "$work/tree" --strip-components=1 --wildcards \
  "*/LICENSE" "*/json/model_*.json" ||
  { echo "Das Archiv der SunSpec-Modelldefinitionen ist unvollständig." >&2; exit 1; }
mkdir "$work/models"
cp "$work/tree/LICENSE" "$work/tree"/json/model_*.json "$work/models/"
sum=$(checksums_hash "$work/models")
if [[ "$sum" != "$CHECKSUMS_SHA256" ]]; then
  echo "Die geladenen SunSpec-Modelldefinitionen sind nicht die erwarteten (Prüfsumme $sum)." >&2
  exit 1
fi
mkdir -p "$(dirname "$OUT")"
rm -rf "$OUT.part"
mv "$work/models" "$OUT.part"
mv "$OUT.part" "$OUT"
echo "SunSpec-Modelldefinitionen in $OUT."
