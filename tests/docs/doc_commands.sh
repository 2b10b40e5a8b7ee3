#!/usr/bin/env bash
# Runs the commands a page of the documentation shows a user: every ```sh block of the page, in a
# scratch folder of its own laid out as a checkout after its build (the source tree's folders, with
# build/native and build/package the built tree and dist/ its modules; docs/ and gauges/ copies,
# which commands may write into; /tmp/ in a command is the scratch folder's tmp/), so that a statement that
# goes stale fails the suite. The line just before a block may mark it:
#   <!-- example: REASON -->    not run as written (it needs the reader's own things); listed
#   <!-- needs: flightgear -->  run only with mode `flightgear`, where the suite starts FlightGear
#   <!-- needs: display -->     run only with mode `display`
# Commands that take minutes or build whole trees are proved by the tests of the suite that run
# the same thing (the table `proofs` below): for those the page's command is checked to be a
# script that bash can read, and each proving test to be one of this suite.
#   doc_commands.sh plain|flightgear|display PAGE...
# Environment: GAUGE_SOURCE (the source tree), GAUGE_BINARY (the built tree), GAUGE_DIST_DIR (its
# modules), SCRATCH (a folder of this test's own, made afresh and removed at the end).
# Exits 77 (ctest's skip) when the mode's blocks cannot run here, naming why.
set -uo pipefail
mode="$1"
shift
: "${GAUGE_SOURCE:?}" "${GAUGE_BINARY:?}" "${GAUGE_DIST_DIR:?}" "${SCRATCH:?}"

# Command (its first words) -> the tests of this suite that run the same, and how.
declare -A proofs=(
  ["scripts/build"]="release.reproducible_modules release.build release.package gauge_folder_refusals|configures and builds the modules in a fresh folder (release.reproducible_modules), makes the release (release.build) and checks it (release.package); its validation step is gauge_folder_refusals'"
  ["scripts/test"]="docs_commands.README.md|this suite is what scripts/test runs through ctest"
  ["scripts/artwork"]="new_gauge|new_gauge builds the generator alone in build/artwork as scripts/artwork does and draws and checks a gauge's artwork with it; the gauges' artwork tests check every committed bitmap"
  ["scripts/new-gauge"]="new_gauge|new_gauge runs it in a scratch copy of the tree without gauges/tach and compares what it makes with gauges/tach, which the suite builds, validates and serves"
  ["cmake --build build/native"]="release.build|the suite runs on the tree that command built"
  ["ctest --test-dir build/native"]="release.build|it is this suite"
)

case "$mode" in
  plain) ;;
  flightgear)
    if [ "${GAUGE_DOCS_FLIGHTGEAR:-}" != 1 ] || ! command -v /usr/games/fgfs >/dev/null; then
      echo "skipped: the blocks that need FlightGear run only with FlightGear installed and GAUGE_DOCS_FLIGHTGEAR=1"
      exit 77
    fi ;;
  display)
    if [ -z "${DISPLAY:-}" ]; then
      echo "skipped: the blocks that need a display run only with one (DISPLAY is not set)"
      exit 77
    fi ;;
  *) echo "usage: doc_commands.sh plain|flightgear|display PAGE..." >&2; exit 2 ;;
esac

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/work/build" "$SCRATCH/tmp"
trap 'rm -rf "$SCRATCH"' EXIT
work="$SCRATCH/work"
for entry in "$GAUGE_SOURCE"/*; do
  name=$(basename "$entry")
  case "$name" in
    build | dist) ;;
    docs | gauges) cp -r "$entry" "$work/$name" ;;  # commands write into these
    *) ln -s "$entry" "$work/$name" ;;
  esac
done
ln -s "$GAUGE_BINARY" "$work/build/native"
ln -s "$GAUGE_BINARY" "$work/build/package"
# dist/ of the scratch folder: the built modules and panel file, and room for what commands write.
mkdir "$work/dist"
for file in "$GAUGE_DIST_DIR"/*; do
  [ -f "$file" ] && ln -s "$file" "$work/dist/"
done

# AIRCRAFT/panel of the scratch folder: a sample aircraft's panel folder for the pages that show
# commands on one, with a 24-bit bitmap of 800 x 320 and a panel.cfg, CRLF, whose two gauges' modules
# are found with --gauges dist.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
make_aircraft() {
  local panel="$work/AIRCRAFT/panel" width=800 height=320
  local pixels=$((width * 3 * height))
  mkdir -p "$panel"
  {
    printf "BM$(le32 $((54 + pixels)))\\0\\0\\0\\0$(le32 54)"
    printf "$(le32 40)$(le32 $width)$(le32 $height)\\x01\\0\\x18\\0$(le32 0)$(le32 "$pixels")$(le32 2835)$(le32 2835)$(le32 0)$(le32 0)"
    head -c "$pixels" /dev/zero | tr '\0' '\060'
  } >"$panel/panel.bmp"
  printf '%s\r\n' '// A sample aircraft for the documentation' '[Window Titles]' 'Window00=Main Panel' '' \
    '[Window00]' 'file=panel.bmp' 'size_mm=800' 'position=7' 'visible=1' \
    'gauge00=exhaust_temp!Zelmo WW1 EGT, 20, 10' 'gauge01=tovel_orvik_fuel!Orvik Fuel Gauge, 360, 40' >"$panel/panel.cfg"
}
make_aircraft

# The tests of this suite, for the proofs.
ctest --test-dir "$GAUGE_BINARY" -N >"$SCRATCH/tests.txt"

# Starts `gaugebench serve` as the page does and passes once it prints the address to open. A
# command that names no port is given a free one (--port 0): the default port may be taken by a
# suite running beside this one, or by the user's own server.
doc_serve() {
  local log="$SCRATCH/serve.log"
  [[ " $* " == *" --port "* ]] || set -- "$@" --port 0
  "$@" >"$log" 2>&1 &
  local server=$!
  for _ in $(seq 1 300); do
    if grep -q 'http://' "$log"; then
      kill "$server"
      wait "$server" 2>/dev/null
      return 0
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server" 2>/dev/null
  cat "$log" >&2
  echo "the server printed no address to open" >&2
  return 1
}

failed=0 ran=0 skipped=0
run_block() {  # page, line of the fence, the block's lines
  local page="$1" at="$2" body="$3" script="$SCRATCH/block.sh" number=0 line command prefix proof
  {
    echo "set -eo pipefail"
    declare -f doc_serve
    while IFS= read -r line; do
      number=$((number + 1))
      command=$(sed -E 's/[[:space:]]+#[[:space:]].*$//' <<<"$line")
      command=${command//\/tmp\//$SCRATCH\/tmp\/}
      [ -n "${command// /}" ] || continue
      for prefix in "${!proofs[@]}"; do
        if [[ "$command" == "$prefix" || "$command" == "$prefix "* ]]; then
          proof="${proofs[$prefix]}"
          printf 'echo %q\n' "$page:$((at + number)): $prefix: proved by ${proof#*|}"
          for test in ${proof%%|*}; do
            echo "grep -qE 'Test +#[0-9]+: $test\$' '$SCRATCH/tests.txt' || { echo 'no test $test in this suite' >&2; exit 1; }"
          done
          [[ "$prefix" == scripts/* ]] && echo "bash -n '$prefix'"
          continue 2
        fi
      done
      printf 'echo %q\n' "$page:$((at + number)): $command"
      if [[ "$command" == *"gaugebench serve "* ]]; then
        echo "doc_serve $command"
      elif [[ "$command" =~ ^[A-Za-z_][A-Za-z0-9_]*=[^[:space:]]*$ ]]; then
        echo "$command"  # an assignment, for the lines after it
      else
        echo "timeout 300 $command"
      fi
    done <<<"$body"
  } >"$script"
  ran=$((ran + 1))
  # The block runs in a session of its own, ended whole afterwards: nothing it started in the
  # background (a server, FlightGear) outlives it.
  local status=0
  (cd "$work" && setsid --wait bash -c 'echo $$ >"$1"; exec bash "$2"' block "$SCRATCH/block.pid" "$script") || status=$?
  kill -- "-$(cat "$SCRATCH/block.pid")" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "$page:$at: a command of this block failed (above); correct the page or the command" >&2
    failed=$((failed + 1))
  fi
}

for page in "$@"; do
  relative=${page#"$GAUGE_SOURCE"/}
  marker= body= at=0 in_block=false number=0
  while IFS= read -r line; do
    number=$((number + 1))
    if $in_block; then
      if [[ "$line" == '```'* ]]; then
        in_block=false
        case "$marker" in
          "<!-- example:"*) echo "$relative:$at: an example, not run: ${marker}" ;;
          "<!-- needs: flightgear -->") if [ "$mode" = flightgear ]; then run_block "$relative" "$at" "$body"; else skipped=$((skipped + 1)); fi ;;
          "<!-- needs: display -->") if [ "$mode" = display ]; then run_block "$relative" "$at" "$body"; else skipped=$((skipped + 1)); fi ;;
          *) if [ "$mode" = plain ]; then run_block "$relative" "$at" "$body"; fi ;;
        esac
      else
        body+="$line"$'\n'
      fi
    elif [[ "$line" == '```sh' ]]; then
      in_block=true body= at=$number
    elif [ -n "$line" ]; then
      marker="$line"
    fi
  done <"$page"
done

echo "$ran blocks run, $failed failed; $skipped left to the flightgear or display mode"
[ "$failed" -eq 0 ] || exit 1
[ "$ran" -gt 0 ] || [ "$mode" = plain ] || exit 77
exit 0
