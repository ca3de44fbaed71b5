#!/usr/bin/env bash
# CI, Linux package: makes the .deb from a Release build (build/, as .ci/run
# leaves it; made here if missing) and checks that it installs the binary
# and its manual page, that the packed binary runs and that the packed manual
# page renders without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages groff-base

build="${1:-build}"
if [[ ! -f "$build/CPackConfig.cmake" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j2

work="$(mktemp -d /tmp/lexswap-deb.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "== the .deb package"
rm -f "$build"/lexswap_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log")
deb="$(ls "$build"/lexswap_*.deb)"
dpkg-deb -c "$deb" >"$work/contents"
for f in ./usr/bin/lexswap ./usr/share/man/man1/lexswap.1; do
  grep -q " $f\$" "$work/contents" || { echo "$deb lacks $f"; cat "$work/contents"; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/lexswap" /N
# groff exits 0 on warnings (an unknown macro, a bad escape): they are
# caught on stderr, with -ww turning all of them on.
groff -man -Tutf8 -ww -P-cbou "$work/root/usr/share/man/man1/lexswap.1" \
  >"$work/man.txt" 2>"$work/man.warnings"
if [[ -s "$work/man.warnings" ]] || ! grep -qx 'NAME' "$work/man.txt"; then
  echo "the manual page does not render cleanly:"
  cat "$work/man.warnings"
  exit 1
fi
echo "$deb holds /usr/bin/lexswap and its manual page; depends: $(dpkg-deb -f "$deb" Depends)"
