#!/usr/bin/env bash
# The flush methods of flush_methods.cpp timed on ext4, XFS and btrfs images
# on the disk (loop devices), on a quiet file system and on a busy one:
# another program has left 1 GB of unsynced data on it just before the run.
# Prints the median seconds of each method, and how much of the other
# program's dirty data the run left dirty (Dirty: in /proc/meminfo before
# and after). Needs root.
#
#   bench/flush_methods.sh [--count N] [--size BYTES] [--runs N] [--scratch DIR]
#                          [--fs ext4,xfs,btrfs] [--methods each,threads,batch,syncfs]

set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
COUNT=2000
SIZE=1024
RUNS=5
SCRATCH=/var/tmp/lexswap-flush
FSES=ext4,xfs,btrfs
METHODS=each,threads,batch,syncfs

while [ $# -gt 0 ]; do
    case $1 in
        --count) COUNT=${2:?}; shift 2 ;;
        --size) SIZE=${2:?}; shift 2 ;;
        --runs) RUNS=${2:?}; shift 2 ;;
        --scratch) SCRATCH=${2:?}; shift 2 ;;
        --fs) FSES=${2:?}; shift 2 ;;
        --methods) METHODS=${2:?}; shift 2 ;;
        *) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done

mkdir -p "$SCRATCH"
PROGRAM=$SCRATCH/flush_methods
"${CXX:-c++}" -O2 -std=c++20 -pthread -o "$PROGRAM" "$BENCH_DIR/flush_methods.cpp"
RESULTS=$SCRATCH/times.tsv
: > "$RESULTS"
MOUNTED=
cleanup() {
    [ -z "$MOUNTED" ] || umount "$MOUNTED" || true
}
trap cleanup EXIT

dirty_kb() { awk '/^Dirty:/ {print $2}' /proc/meminfo; }

IFS=, read -r -a FS_LIST <<< "$FSES"
IFS=, read -r -a METHOD_LIST <<< "$METHODS"
for fs in "${FS_LIST[@]}"; do
    image=$SCRATCH/$fs.img
    mnt=$SCRATCH/$fs
    rm -f "$image"
    truncate -s 6G "$image"
    case $fs in
        ext4) mkfs.ext4 -q -F "$image" ;;
        xfs) mkfs.xfs -q -f "$image" ;;
        btrfs) mkfs.btrfs -q -f "$image" >/dev/null ;;
    esac
    mkdir -p "$mnt"
    mount -o loop "$image" "$mnt"
    MOUNTED=$mnt
    for regime in quiet busy; do
        for ((round = 1; round <= RUNS; round++)); do
            line="$fs $regime $round/$RUNS:"
            for method in "${METHOD_LIST[@]}"; do
                # The files to rewrite, on the disk; nothing else dirty.
                rm -rf "$mnt/tree" "$mnt/other"
                mkdir "$mnt/tree"
                "$PROGRAM" each "$mnt/tree" "$COUNT" "$SIZE" >/dev/null
                sync
                before=0
                if [ "$regime" = busy ]; then
                    dd if=/dev/zero of="$mnt/other" bs=1M count=1024 status=none
                    before=$(dirty_kb)
                fi
                seconds=$("$PROGRAM" "$method" "$mnt/tree" "$COUNT" "$SIZE")
                after=$(dirty_kb)
                printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$fs" "$regime" "$method" "$seconds" \
                    "$before" "$after" >> "$RESULTS"
                line="$line $method $seconds"
            done
            echo "$line" >&2
        done
    done
    rm -rf "$mnt/tree" "$mnt/other"
    umount "$mnt"
    MOUNTED=
    rm -f "$image"
done

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
keys = []
for fs, regime, method, *_ in rows:
    if (fs, regime, method) not in keys:
        keys.append((fs, regime, method))
print("fs     regime  method    median s  runs: min-max s   dirty left (busy)")
for key in keys:
    got = [r for r in rows if tuple(r[:3]) == key]
    times = sorted(float(r[3]) for r in got)
    left = ""
    if key[1] == "busy":
        share = statistics.median(int(r[5]) / int(r[4]) for r in got if int(r[4]))
        left = f"{100 * min(share, 1):.0f} %"
    print(f"{key[0]:<6} {key[1]:<7} {key[2]:<9} {statistics.median(times):8.3f}  "
          f"{len(times)}: {times[0]:.3f}-{times[-1]:.3f}   {left}")
EOF
