#!/usr/bin/env bash
# Builds the gauge modules from SOURCE twice, in two folders of different path lengths, with another
# umask, time zone and locale the second time and no compiler cache, and compares the modules byte
# for byte with each other and with REFERENCE, the modules of the build under test.
#   reproducible_modules.sh SOURCE WORK REFERENCE
set -euo pipefail
source=$1 work=$2 reference=$3
rm -rf "$work"
short=$work/a
long=$work/a-folder-with-a-much-longer-name/and/two/more-levels
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER SOURCE_DATE_EPOCH

build() {
  cmake -S "$source" -B "$1/build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGAUGE_DIST_DIR="$1/dist" >"$1.log" 2>&1 &&
    cmake --build "$1/build" --parallel 2 >>"$1.log" 2>&1 || { cat "$1.log"; exit 1; }
}
mkdir -p "$short" "$long"
# The two builds run side by side.
build "$short" &
first=$!
(umask 077; export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8; build "$long") &
second=$!
built=0
wait "$first" || built=1
wait "$second" || built=1
[ $built -eq 0 ] || exit 1

modules=$(cd "$short/dist" && ls)
[ "$(cd "$long/dist" && ls)" = "$modules" ] || { echo "the two builds made different files"; exit 1; }
[ "$(cd "$reference" && ls | grep -E '\.(dll|gau)$')" = "$modules" ] || { echo "$reference holds other modules than $short/dist"; exit 1; }
failed=0
for module in $modules; do
  if cmp "$short/dist/$module" "$long/dist/$module" && cmp "$short/dist/$module" "$reference/$module"; then
    echo "identical: $module, sha256 $(sha256sum <"$short/dist/$module" | cut -d' ' -f1)"
  else
    failed=1
  fi
done
[ $failed -eq 0 ] && rm -rf "$work"
exit $failed
