#!/usr/bin/env bash
# CI: the whole-program tests of durability, permissions, ACLs, extended
# attributes and failures, on each file system users have: ext4, XFS and
# btrfs images made on a file and mounted through a loop device. Needs root.
# A file system that cannot be made or mounted fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages e2fsprogs xfsprogs btrfs-progs acl attr strace python3

build="${1:-build}"
modules=(test_durability test_attributes test_failures test_robustness test_mends)
work="$(mktemp -d /tmp/lexswap-fs.XXXXXX)"
mounted=()
cleanup() {
  for dir in "${mounted[@]}"; do umount "$dir" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for fs in ext4 xfs btrfs; do
  echo "== tests on $fs"
  image="$work/$fs.img"
  dir="$work/$fs"
  # XFS needs at least 300 MB; the image is sparse.
  truncate -s 512M "$image"
  case "$fs" in
    ext4) mkfs.ext4 -q -F "$image" ;;
    xfs) mkfs.xfs -q -f "$image" ;;
    btrfs) mkfs.btrfs -q -f "$image" ;;
  esac
  mkdir -p "$dir"
  if ! mount -o loop "$image" "$dir"; then
    echo "filesystems.sh: cannot mount the $fs image through a loop device" >&2
    exit 1
  fi
  mounted+=("$dir")
  findmnt -no FSTYPE,OPTIONS "$dir"
  mkdir "$dir/tmp"
  TMPDIR="$dir/tmp" LEXSWAP_COMMAND="$PWD/$build/lexswap" \
    python3 tests/run_e2e.py "${modules[@]}"
done
