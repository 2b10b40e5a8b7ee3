#!/usr/bin/env bash
# scripts/new-gauge as the tachometer was made with it: run in a scratch copy of the source tree
# without gauges/tach, it must make gauges/tach again, file for file and byte for byte, but for the
# pilot's text, which the tachometer's author rewrote. The suite builds, validates, tests and serves
# the committed gauges/tach, so this shows that what new-gauge makes does all that as it stands.
#   new_gauge.sh SOURCE SCRATCH   (SCRATCH: a folder of this test's own, removed at the end)
set -euo pipefail
source_tree="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
for entry in "$source_tree"/*; do
  name=$(basename "$entry")
  case "$name" in
    build | dist) ;;
    gauges) mkdir "$scratch/gauges" && cp -r "$entry"/* "$scratch/gauges/" && rm -rf "$scratch/gauges/tach" ;;
    *) ln -s "$entry" "$scratch/$name" ;;
  esac
done
# The command as docs/adding-a-gauge.md gives it.
command=$(grep -m1 '^scripts/new-gauge tach ' "$source_tree/docs/adding-a-gauge.md")
echo "$command"
(cd "$scratch" && eval "$command")
differences=$(diff -r -x pilot.txt "$source_tree/gauges/tach" "$scratch/gauges/tach") || {
  echo "$differences"
  echo "scripts/new-gauge no longer makes gauges/tach: change the script or the gauge so that they agree" >&2
  exit 1
}
echo "scripts/new-gauge made gauges/tach as committed"
