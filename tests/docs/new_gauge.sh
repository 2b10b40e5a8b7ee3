#!/usr/bin/env bash
# scripts/new-gauge refuses what it cannot make, naming the argument; and as the tachometer was made
# with it: run in a scratch copy of the source tree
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
# What it refuses, before it writes anything: arguments, and what configuring would refuse later.
refusals=(
  "Tach --file t.gau --token 136 --range 0:3000|NAME Tach: a gauge's folder name"
  "t --file t.exe --token 136 --range 0:3000|--file t.exe: a plain file name ending .dll or .gau"
  "t --file exhaust_temp.dll --token 136 --range 0:3000|another gauge's file has the stem exhaust_temp"
  "t --file t.gau --token 0 --range 0:3000|--token 0: a host variable's number"
  "t --file t.gau --token 136 --range 3000:0|LOW must be below HIGH"
  "t --file t.gau --token 136 --range 0-3000|--range 0-3000: LOW:HIGH"
  "egt --file t.gau --token 136 --range 0:3000|gauges/egt exists already"
)
for refusal in "${refusals[@]}"; do
  read -ra arguments <<<"${refusal%%|*}"
  if said=$(cd "$scratch" && scripts/new-gauge "${arguments[@]}" 2>&1); then
    echo "scripts/new-gauge ${refusal%%|*}: made a gauge, but should refuse" >&2
    exit 1
  fi
  [[ "$said" == *"${refusal#*|}"* ]] || { echo "scripts/new-gauge ${refusal%%|*}: said \"$said\", not \"${refusal#*|}\"" >&2; exit 1; }
done
[ "$(ls "$scratch/gauges")" = "$(ls "$source_tree/gauges" | grep -vx tach)" ] || { echo "a refused run left files in gauges/" >&2; exit 1; }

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
