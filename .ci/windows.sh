#!/usr/bin/env bash
# CI, Windows part: cross-compile lexswap.exe and its unit tests with
# MinGW-w64, run the unit tests and the whole-program suite against the exe
# under Wine (including the double-byte ANSI code pages), then pack the .zip
# and check what it holds: one folder named for the version, in which every
# link of the README and the user's guide leads to a file of the zip.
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
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)"
[[ -n "$version" ]] || { echo "no project version in build-win/CMakeCache.txt"; exit 1; }
folder="lexswap-$version-win64"
rm -f build-win/lexswap-*.zip
(cd build-win && cpack -G ZIP >"$work/cpack.log")
zip_file="build-win/$folder.zip"
[[ -f "$zip_file" ]] || { echo "no $zip_file; cpack made:"; ls build-win/*.zip || true; exit 1; }
# One folder named for the version, holding the exe, the README, the license
# and the user's guide; every relative link of the README and the guide
# leads to a file in the zip.
python3 - "$zip_file" "$work/unpacked" "$folder" <<'EOF'
import posixpath, re, sys, zipfile
zip_path, out, folder = sys.argv[1:]
want = sorted(folder + "/" + name for name in ["LICENSE", "README.md", "doc/guide.md", "lexswap.exe"])
with zipfile.ZipFile(zip_path) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    if names != want:
        sys.exit("the zip holds %r, not %r" % (names, want))
    for page in [folder + "/README.md", folder + "/doc/guide.md"]:
        text = z.read(page).decode("utf-8")
        for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path = posixpath.normpath(posixpath.join(posixpath.dirname(page), target))
            if path not in names:
                sys.exit("%s links to %s, which the zip does not hold" % (page, target))
    z.extractall(out)
EOF
wine "$work/unpacked/$folder/lexswap.exe" /N >"$work/zip-run.out" 2>"$work/zip-run.err"
echo "$zip_file holds $folder/ with lexswap.exe, README.md, LICENSE and doc/guide.md; the exe runs alone"
