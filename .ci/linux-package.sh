#!/usr/bin/env bash
# CI, Linux package: makes the .deb from a Release build (build/, as .ci/run
# leaves it; made here if missing) and checks that it installs the binary
# and its manual page and that the packed binary runs.
set -euo pipefail
cd "$(dirname "$0")/.."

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
man -l "$work/root/usr/share/man/man1/lexswap.1" >/dev/null 2>&1 || true
echo "$deb holds /usr/bin/lexswap and its manual page; depends: $(dpkg-deb -f "$deb" Depends)"
