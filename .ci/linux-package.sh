#!/usr/bin/env bash
# CI, Linux package: makes the .deb from a Release build (build/, as .ci/run
# leaves it; made here if missing) and checks that it installs the binary,
# its manual page, the copyright file (the license of LICENSE) and the
# changelog, that the packed binary runs, that the packed manual page renders
# without a warning, that the file name, the package, the banner, the
# manual page (packed, and as cmake --install puts it) and the changelog all
# carry project()'s version, and that lintian finds no error or warning and
# no missing hardening flag.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages groff-base lintian

build="${1:-build}"
if [[ ! -f "$build/CPackConfig.cmake" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j2

work="$(mktemp -d /tmp/lexswap-deb.XXXXXX)"
trap 'rm -rf "$work"' EXIT

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n "$version" ]] || { echo "no project version in $build/CMakeCache.txt"; exit 1; }

echo "== the .deb package"
rm -f "$build"/lexswap_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log")
deb="$build/lexswap_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "no $deb; cpack made:"; ls "$build"/*.deb || true; exit 1; }
dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/bin/lexswap ./usr/share/man/man1/lexswap.1.gz ./usr/share/doc/lexswap/copyright \
  ./usr/share/doc/lexswap/changelog.gz; do
  grep -q " $f\$" "$work/contents" || { echo "$deb lacks $f"; cat "$work/contents"; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/lexswap" /N
# groff exits 0 on warnings (an unknown macro, a bad escape): they are
# caught on stderr, with -ww turning all of them on.
zcat "$work/root/usr/share/man/man1/lexswap.1.gz" >"$work/lexswap.1"
groff -man -Tutf8 -ww -P-cbou "$work/lexswap.1" >"$work/man.txt" 2>"$work/man.warnings"
if [[ -s "$work/man.warnings" ]] || ! grep -qx 'NAME' "$work/man.txt"; then
  echo "the manual page does not render cleanly:"
  cat "$work/man.warnings"
  exit 1
fi

echo "== one version, $version, everywhere"
# Without arguments the tool prints its banner and looks for no file: run in
# an empty directory all the same.
mkdir "$work/empty"
banner="$(cd "$work/empty" && "$work/root/usr/bin/lexswap" | sed -n 1p)"
changelog="$(zcat "$work/root/usr/share/doc/lexswap/changelog.gz" | sed -n 1p)"
th="$(grep -m 1 '^\.TH ' "$work/lexswap.1")"
check_version() {
  [[ "$2" == *"$3"* ]] || { echo "$1 does not carry $3: $2"; exit 1; }
}
check_version "the package's Version field" "Version: $(dpkg-deb -f "$deb" Version)" \
  "Version: $version"
check_version "the banner" "$banner" "Lexswap $version"
check_version "the manual page" "$th" "\"Lexswap $version\""
check_version "the changelog" "$changelog" "lexswap ($version)"
cmake --install "$build" --prefix "$work/installed" >"$work/install.log"
zcat "$work/installed/share/man/man1/lexswap.1.gz" >"$work/installed-lexswap.1"
installed_th="$(grep -m 1 '^\.TH ' "$work/installed-lexswap.1")"
check_version "the manual page cmake --install puts" "$installed_th" "\"Lexswap $version\""

echo "== the copyright file holds LICENSE"
# The license text of the copyright file's License paragraph, its leading
# space dropped and " ." read as a blank line, is LICENSE from its first
# paragraph on.
copyright="$work/root/usr/share/doc/lexswap/copyright"
grep -qx 'License: MIT' "$copyright" || { echo "$copyright names no MIT license"; exit 1; }
awk '/^License: MIT$/ { n++; next } n == 2 && /^ / { print (($0 == " .") ? "" : substr($0, 2)) }' \
  "$copyright" >"$work/license-from-copyright"
sed -n '/^Permission/,$p' LICENSE >"$work/license-text"
if ! cmp -s "$work/license-text" "$work/license-from-copyright"; then
  echo "the license in $copyright is not the one in LICENSE:"
  diff "$work/license-text" "$work/license-from-copyright" || true
  exit 1
fi

echo "== lintian"
# --fail-on error,warning: by default only errors fail the run. --info
# explains each tag shown, so a failing log says what to fix. The tags of
# missing hardening flags are only of the info level: they are shown
# (--display-info) and made fatal here.
lintian --fail-on error,warning --display-info --info "$deb" | tee "$work/lintian.log"
if grep -q '^[EWI]: lexswap.*: hardening-' "$work/lintian.log"; then
  echo "the binary lacks a hardening flag (see above)"
  exit 1
fi
# hardening-no-fortify-functions is overridden (packaging/lintian-overrides
# says why): that _FORTIFY_SOURCE was on is seen here instead, in a call to
# one of glibc's checked functions.
nm -D "$work/root/usr/bin/lexswap" >"$work/dynamic-symbols"
if ! grep -Eq ' U (__[a-z0-9_]+_chk|__open_2)@' "$work/dynamic-symbols"; then
  echo "the packed binary calls none of glibc's checked functions: built without _FORTIFY_SOURCE?"
  exit 1
fi

echo "$deb holds /usr/bin/lexswap, its manual page, copyright and changelog, and passes lintian;" \
  "depends: $(dpkg-deb -f "$deb" Depends)"
