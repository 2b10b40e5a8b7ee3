#!/usr/bin/env bash
# Checks what the release target wrote: the pilot's zip, gaugebench's Debian package and their
# checksums. The zip holds the modules of DIST, README.txt, LICENSE.txt, SHA256SUMS and the
# previews, and is made again byte for byte from its own contents laid out elsewhere; the .deb,
# unpacked into a temporary root, runs from there and carries the licence in its copyright file.
#   release_package.sh RELEASE DIST VERSION EPOCH SOURCE MODULES
# MODULES: the module files the gauge folders declare, separated by spaces.
set -euo pipefail
release=$1 dist=$2 version=$3 epoch=$4 source=$5 declared=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

name=tovel-panel-gauges-$version
deb=gaugebench_${version}_$(dpkg --print-architecture).deb
[ "$(cd "$release" && ls)" = "$(printf '%s\n' SHA256SUMS "$deb" "$name.zip" | LC_ALL=C sort)" ] ||
  fail "$release holds $(cd "$release" && ls | tr '\n' ' ')"
(cd "$release" && sha256sum --check --strict SHA256SUMS) || fail "the release's SHA256SUMS"

# The pilot's package.
modules=$(cd "$dist" && ls -p | grep -v / | grep -E '\.(dll|gau)$' | LC_ALL=C sort)
[ "$modules" = "$(tr ' ' '\n' <<<"$declared" | LC_ALL=C sort)" ] ||
  fail "expected the declared modules in $dist ($declared): $modules"
entries=$(unzip -Z1 "$release/$name.zip")
for entry in $modules README.txt LICENSE.txt SHA256SUMS preview/index.html; do
  grep -qxF "$name/$entry" <<<"$entries" || fail "the zip lacks $name/$entry"
done
[ "$(grep -c "^$name/preview/.*\.png$" <<<"$entries")" -ge "$(wc -l <<<"$modules")" ] ||
  fail "the zip lacks the preview pictures"
outside=$(grep -v "^$name/" <<<"$entries" || true)
[ -z "$outside" ] || fail "entries outside $name/: $outside"
[ "$(LC_ALL=C sort <<<"$entries")" = "$entries" ] || fail "the zip's entries are not in path order"
unzip -q "$release/$name.zip" -d "$work/unzipped"
top=$work/unzipped/$name
for module in $modules; do cmp "$dist/$module" "$top/$module" || fail "$module in the zip is not the built one"; done
(cd "$top" && sha256sum --check --strict --quiet SHA256SUMS) || fail "the zip's SHA256SUMS"
[ "$(wc -l <"$top/SHA256SUMS")" -eq "$(find "$top" -type f ! -name SHA256SUMS | wc -l)" ] ||
  fail "SHA256SUMS does not list every file"
head -1 "$top/README.txt" | grep -qxF "Tovel panel gauges $version"$'\r' || fail "README.txt's first line"
[ "$(grep -c $'\r$' "$top/README.txt")" -eq "$(wc -l <"$top/README.txt")" ] || fail "README.txt has lines not ended CR LF"
sed 's/$/\r/' "$source/LICENSE" | cmp - "$top/LICENSE.txt" || fail "LICENSE.txt is not LICENSE with CR LF line ends"

# The same contents, laid out in another folder with other dates and modes, zip to the same bytes.
again=$work/another/much/longer/folder/$name
mkdir -p "$(dirname "$again")"
cp -r "$top" "$again"
find "$again" -type f -exec chmod 0755 {} + -exec touch {} +
cmake -DFOLDER="$again" -DOUT="$work/again.zip" -DEPOCH="$epoch" -DZIP="$(command -v zip)" \
  -P "$source/packaging/zip_folder.cmake"
cmp "$release/$name.zip" "$work/again.zip" || fail "the zip is not made again byte for byte"
unzip -Z -T "$release/$name.zip" | awk '$1 ~ /^-/ {print $7}' | sort -u >"$work/times"
[ "$(wc -l <"$work/times")" -eq 1 ] || fail "the zip's entries carry different times: $(cat "$work/times")"

# gaugebench's Debian package, unpacked into a temporary root.
[ "$(dpkg-deb -f "$release/$deb" Package)" = gaugebench ] || fail "package name"
[ "$(dpkg-deb -f "$release/$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$release/$deb" Depends)
grep -q 'libunicorn' <<<"$depends" || fail "Depends lacks the emulator library: $depends"
echo "Depends: $depends"
dpkg-deb -x "$release/$deb" "$work/root"
gaugebench=$work/root/usr/bin/gaugebench
[ "$("$gaugebench" --version)" = "gaugebench $version" ] || fail "gaugebench --version says $("$gaugebench" --version)"
for module in $modules; do "$gaugebench" validate "$dist/$module" || fail "gaugebench validate $module"; done
zcat "$work/root/usr/share/man/man1/gaugebench.1.gz" | grep -q '^\.SH DESCRIPTION' || fail "the manual page"
zcat "$work/root/usr/share/man/man1/gaugebench.1.gz" | grep -qF "gaugebench $version" || fail "the manual page's version"
copyright=$work/root/usr/share/doc/gaugebench/copyright
[ -s "$copyright" ] || fail "the copyright file"
grep -qxF 'License: Expat' "$copyright" || fail "the copyright file does not name the Expat licence"
grep -qF '/usr/share/common-licenses/GPL-2' "$copyright" || fail "the copyright file does not name GPL-2 for the program"
# The Expat paragraph's terms, unindented, are those of LICENSE word for word.
awk '/^License: Expat$/ {n++; next} n == 2 {sub(/^ /, ""); if ($0 == ".") $0 = ""; print}' "$copyright" >"$work/terms"
awk '/^Permission is hereby granted/ {p = 1} p' "$source/LICENSE" | cmp - "$work/terms" ||
  fail "the copyright file's licence terms differ from LICENSE"
# The default panel that a served panel.cfg takes its variables from is installed beside gaugebench.
cmp "$source/gauges/panel.json" "$work/root/usr/share/gaugebench/panel.json" ||
  fail "the package's share/gaugebench/panel.json is not gauges/panel.json"
echo "release in $release checked"
