#!/usr/bin/env bash
# CI: power cuts at every flush, after console lines, after single writes and
# with writes reordered between flushes, on ext4, XFS and btrfs. A guest
# under QEMU (software emulation, no KVM needed) runs a static lexswap on a
# disk whose every write is logged; tests/powercut/powercut.py replays the
# log on the host and checks each crash state. Needs root for loop mounts.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages cmake g++ make python3 qemu-system-x86 linux-image-cloud-amd64 \
  busybox-static e2fsprogs xfsprogs btrfs-progs kmod

build="$(mktemp -d /tmp/lexswap-powercut-build.XXXXXX)"
trap 'rm -rf "$build"' EXIT
# Static, so the guest needs no libraries.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLEXSWAP_TESTS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$build" -j2 --target lexswap >/dev/null
gcc -O2 -static -o "$build/mark" tests/powercut/mark.c

python3 tests/powercut/powercut.py --lexswap "$build/lexswap" --mark "$build/mark" "$@"
