#!/usr/bin/env bash
# CI, Windows part: cross-compile lexswap.exe and its unit tests with
# MinGW-w64, run the unit tests and the whole-program suite against the exe
# under Wine (including the double-byte ANSI code pages), then pack the .zip
# and check what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages cmake python3 googletest locales g++-mingw-w64-x86-64-posix wine wine64

work="$(mktemp -d /tmp/lexswap-wine.XXXXXX)"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No Mono or Gecko: a console program needs neither, and nothing is asked.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== locales for Wine's ANSI code pages (932, 936, 949, 950, 1252)"
# Wine takes the ANSI code page from the Unix locale, which must exist.
export LOCPATH="$work/locales"
mkdir -p "$LOCPATH"
for name in ja_JP zh_CN ko_KR zh_TW en_US; do
  localedef -i "$name" -f UTF-8 "$LOCPATH/$name.UTF-8"
done

echo "== Wine prefix in $WINEPREFIX"
# Output to files, never pipes: Wine's server would inherit a pipe and hold
# it open. The server is started once and kept for the whole run, so that
# each test run starts quickly and no test run starts it with its pipes.
mkdir -p "$WINEPREFIX"
wineserver -p >"$work/wineserver.log" 2>&1
wineboot -i >"$work/wineboot.log" 2>&1

echo "== cross-build lexswap.exe and the unit tests"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j2

echo "== unit tests and whole-program tests under Wine"
ctest --test-dir build-win --output-on-failure

echo "== the .zip package"
rm -f build-win/lexswap-*.zip
(cd build-win && cpack -G ZIP >"$work/cpack.log")
zip_file="$(ls build-win/lexswap-*-win64.zip)"
python3 - "$zip_file" "$work/unpacked" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    if names != ["README.md", "lexswap.exe"]:
        sys.exit("the zip holds %r, not lexswap.exe and README.md" % names)
    z.extractall(sys.argv[2])
EOF
wine "$work/unpacked/lexswap.exe" /N >"$work/zip-run.out" 2>"$work/zip-run.err"
echo "$zip_file holds lexswap.exe and README.md; the exe runs alone"
