#!/usr/bin/env bash
# Throughput benchmark: lexswap against the floor (the same file I/O with no
# work on the text), sed -i, perl -pi and (cases 1, 4 and 6) sd on the same
# trees. See README.md.
#
#   bench/run.sh [--scale S] [--cases 1,2,3,4,5,6,7] [--runs N] [--scratch DIR]
#                [--regimes sync,nosync,busy] [--tools lexswap,floor,...]
#
# Tools: lexswap, lexswap-sb, lexswap-before, floor, durable-floor,
# group-floor, floor-cores, group-floor-cores (those two on every usable
# core), sed, perl, sd.
# Environment: LEXSWAP (the binary; default build/lexswap), LEXSWAP_BEFORE
# (another build, timed beside it as lexswap-before), LEXSWAP_FLOOR
# (default build/bench/lexswap_floor, else built here from floor.cpp), CXX.
# Exit code: 0 when every check passed, 1 when an output differed or a tool
# failed, 2 for a usage or set-up problem.

set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(dirname "$BENCH_DIR")

SCALE=1
CASES=1,2,3,4,5,6,7
RUNS=5
SCRATCH=/tmp/lexswap-bench
REGIMES=sync,nosync
ONLY=

usage() {
    sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit "${1:-2}"
}

while [ $# -gt 0 ]; do
    case $1 in
        --scale) SCALE=${2:?}; shift 2 ;;
        --cases) CASES=${2:?}; shift 2 ;;
        --runs) RUNS=${2:?}; shift 2 ;;
        --scratch) SCRATCH=${2:?}; shift 2 ;;
        --regimes) REGIMES=${2:?}; shift 2 ;;
        --tools) ONLY=,${2:?},; shift 2 ;;
        -h|--help) usage 0 ;;
        *) echo "run.sh: unknown option: $1" >&2; usage ;;
    esac
done

[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs takes a positive number" >&2; exit 2; }
[[ $CASES =~ ^[1-7](,[1-7])*$ ]] || { echo "run.sh: --cases takes numbers 1 to 7, comma-separated" >&2; exit 2; }
[[ $REGIMES =~ ^(sync|nosync|busy)(,(sync|nosync|busy))*$ ]] || { echo "run.sh: --regimes takes sync, nosync and/or busy" >&2; exit 2; }
SCALE=$(python3 -c 'import sys; s = float(sys.argv[1]); assert 0 < s <= 1; print(s)' "$SCALE" 2>/dev/null) \
    || { echo "run.sh: --scale takes a number in (0, 1]" >&2; exit 2; }
mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd)

# sed, perl, find and sort work on bytes
export LC_ALL=C

log() { printf '%s\n' "$*" >&2; }

# ---------------------------------------------------------------------------
# Tools

APT_UPDATED=0
apt_install() {
    log "installing $* with apt-get"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >/dev/null; then
        if [ "$APT_UPDATED" = 0 ]; then
            APT_UPDATED=1
            apt-get update >/dev/null
            DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >/dev/null
        else
            return 1
        fi
    fi
}

command -v hyperfine >/dev/null || apt_install hyperfine \
    || { log "run.sh: hyperfine is missing and could not be installed"; exit 2; }
if ! /usr/bin/time --version 2>&1 | grep -q GNU; then
    apt_install time || { log "run.sh: GNU time is missing and could not be installed"; exit 2; }
fi
for t in sed perl find xargs python3 cp sync; do
    command -v "$t" >/dev/null || { log "run.sh: $t is missing"; exit 2; }
done
HAVE_SD=1
if ! command -v sd >/dev/null && ! apt_install sd; then
    HAVE_SD=0
    log "run.sh: sd is missing and could not be installed: its rows are left out"
fi

if [ -n "${LEXSWAP:-}" ]; then
    [ -x "$LEXSWAP" ] || { log "run.sh: LEXSWAP=$LEXSWAP is not an executable file"; exit 2; }
    HAVE_LEXSWAP=1
elif [ -x "$REPO/build/lexswap" ]; then
    LEXSWAP=$REPO/build/lexswap
    HAVE_LEXSWAP=1
else
    LEXSWAP=
    HAVE_LEXSWAP=0
    log "=================================================================="
    log "run.sh: no lexswap binary at $REPO/build/lexswap (and LEXSWAP unset):"
    log "        timing the floor, sed and perl only; lexswap is not checked."
    log "=================================================================="
fi
[ -z "$LEXSWAP" ] || LEXSWAP=$(cd "$(dirname "$LEXSWAP")" && pwd)/$(basename "$LEXSWAP")

FLOOR=${LEXSWAP_FLOOR:-}
if [ -z "$FLOOR" ]; then
    if [ -x "$REPO/build/bench/lexswap_floor" ] && [ "$REPO/build/bench/lexswap_floor" -nt "$BENCH_DIR/floor.cpp" ]; then
        FLOOR=$REPO/build/bench/lexswap_floor
    else
        FLOOR=$SCRATCH/bin/lexswap_floor
        if [ ! -x "$FLOOR" ] || [ "$BENCH_DIR/floor.cpp" -nt "$FLOOR" ]; then
            mkdir -p "$SCRATCH/bin"
            log "building $FLOOR"
            "${CXX:-c++}" -O2 -std=c++20 -pthread -o "$FLOOR" "$BENCH_DIR/floor.cpp"
        fi
    fi
fi
[ -x "$FLOOR" ] || { log "run.sh: the floor $FLOOR is not executable"; exit 2; }

# ---------------------------------------------------------------------------
# Corpora (written once per scale, then reused)

PRISTINE=$SCRATCH/pristine-$SCALE
log "corpus: scale $SCALE in $PRISTINE"
python3 "$BENCH_DIR/gen_corpus.py" --scale "$SCALE" --cases "$CASES" "$PRISTINE"

WORK=$SCRATCH/work        # the tree every timed run works on
CHECK_REF=$SCRATCH/check-ref
CHECK_OUT=$SCRATCH/check-out
RESULTS=$SCRATCH/results
OTHER=$SCRATCH/other-program.dat  # the busy regime's unsynced gigabyte
rm -rf "$RESULTS" "$WORK" "$CHECK_REF" "$CHECK_OUT" "$OTHER"
mkdir -p "$RESULTS"
: > "$RESULTS/times.tsv"
: > "$RESULTS/dirty.tsv"
: > "$RESULTS/rss.tsv"
: > "$RESULTS/wrong.tsv"
FAILED=0

# Quotes one word for sh (hyperfine runs its commands through sh -c).
q() { local s=${1//\'/\'\\\'\'}; printf "'%s'" "$s"; }

# The command line of TOOL working on the tree in DIR, for sh -c.
tool_command() {
    local tool=$1 dir=$2 s=
    [ "$SUBDIRS" = 1 ] && s='/S '
    local files="find . $MAXDEPTH-type f -name $(q "$FIND_NAME") -print0 | xargs -0 -r"
    case $tool in
        lexswap) printf 'cd %s && %s%s %s/N %s %s' "$(q "$dir")" "$LEXSWAP_ENV" "$(q "$LEXSWAP")" "$s" "$(q "$MASK")" "$ARGS" ;;
        lexswap-before) printf 'cd %s && %s%s %s/N %s %s' "$(q "$dir")" "$LEXSWAP_ENV" "$(q "$LEXSWAP_BEFORE")" "$s" "$(q "$MASK")" "$ARGS" ;;
        lexswap-sb) printf 'cd %s && LC_ALL=C %s %s/N %s %s' "$(q "$dir")" "$(q "$LEXSWAP")" "$s" "$(q "$MASK")" "$ARGS" ;;
        floor) printf 'cd %s && %s %s%s' "$(q "$dir")" "$(q "$FLOOR")" "$s" "$(q "$MASK")" ;;
        durable-floor) printf 'cd %s && %s -d %s%s' "$(q "$dir")" "$(q "$FLOOR")" "$s" "$(q "$MASK")" ;;
        group-floor) printf 'cd %s && %s -g %s%s' "$(q "$dir")" "$(q "$FLOOR")" "$s" "$(q "$MASK")" ;;
        floor-cores) printf 'cd %s && %s -p %s%s' "$(q "$dir")" "$(q "$FLOOR")" "$s" "$(q "$MASK")" ;;
        group-floor-cores) printf 'cd %s && %s -g -p %s%s' "$(q "$dir")" "$(q "$FLOOR")" "$s" "$(q "$MASK")" ;;
        sed) printf 'cd %s && %s sed -i -f %s' "$(q "$dir")" "$files" "$(q "$RUN_DIR/sed.script")" ;;
        perl) printf 'cd %s && %s perl -pi %s' "$(q "$dir")" "$files" "$(q "$RUN_DIR/perl.script")" ;;
        sd) printf 'cd %s && %s sh %s' "$(q "$dir")" "$files" "$(q "$RUN_DIR/sd.sh")" ;;
    esac
}

fresh_copy() {  # fresh_copy DIR: the pristine tree copied to DIR, on disk
    rm -rf "$1"
    cp -a "$TREE" "$1"
    sync
}

# One run of TOOL on a fresh copy in DIR under GNU time: peak memory.
measured_run() {
    local tool=$1 dir=$2 rc=0
    fresh_copy "$dir"
    /usr/bin/time -f %M -o "$RUN_DIR/$tool.rss" sh -c "$(tool_command "$tool" "$dir")" \
        > "$RUN_DIR/$tool.out" 2>&1 || rc=$?
    local kb
    kb=$(tail -n 1 "$RUN_DIR/$tool.rss")
    printf '%s\t%s\t%s\t%s\n' "$CASE" "$tool" "$kb" "$rc" >> "$RESULTS/rss.tsv"
    if [ "$rc" != 0 ]; then
        log "!!! case$CASE: $tool exited with $rc; its output:"
        head -n 20 "$RUN_DIR/$tool.out" >&2
        TOOL_OK[$tool]=0
        FAILED=1
        return 1
    fi
}

compare() {  # compare MODE REF OUT TOOL WHAT
    local out
    if out=$(python3 "$BENCH_DIR/bench_util.py" compare "$1" "$2" "$3" "$CASE_DIR"); then
        log "case$CASE check: $5: $out"
    else
        log ""
        log "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"
        log "!!! case$CASE check FAILED: $5"
        log "$out"
        log "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"
        log ""
        printf '%s\t%s\n' "$CASE" "$4" >> "$RESULTS/wrong.tsv"
        FAILED=1
    fi
}

# ---------------------------------------------------------------------------

IFS=, read -r -a CASE_LIST <<< "$CASES"
IFS=, read -r -a REGIME_LIST <<< "$REGIMES"

for CASE in "${CASE_LIST[@]}"; do
    CASE_DIR=$PRISTINE/case$CASE
    RUN_DIR=$SCRATCH/run/case$CASE
    mkdir -p "$RUN_DIR"
    {
        IFS= read -r -d '' TREE; IFS= read -r -d '' MASK; IFS= read -r -d '' SUBDIRS
        IFS= read -r -d '' FIND_NAME; IFS= read -r -d '' LOCALE; IFS= read -r -d '' ENCODING
        IFS= read -r -d '' NFILES; IFS= read -r -d '' NBYTES
    } < <(python3 "$BENCH_DIR/bench_util.py" info "$CASE_DIR")
    python3 "$BENCH_DIR/bench_util.py" scripts "$CASE_DIR" "$RUN_DIR"
    ARGS=$(cat "$RUN_DIR/lexswap.args")
    MAXDEPTH=
    [ "$SUBDIRS" = 1 ] || MAXDEPTH='-maxdepth 1 '
    LEXSWAP_ENV=
    [ -z "$LOCALE" ] || LEXSWAP_ENV="LC_ALL=$(q "$LOCALE") "

    TOOLS=(floor durable-floor group-floor floor-cores group-floor-cores sed perl)
    if [ "$HAVE_LEXSWAP" = 1 ]; then
        TOOLS=(lexswap floor durable-floor group-floor floor-cores group-floor-cores sed perl)
        [ -z "$LOCALE" ] || TOOLS=(lexswap lexswap-sb floor durable-floor group-floor floor-cores group-floor-cores sed perl)
    fi
    [ -z "${LEXSWAP_BEFORE:-}" ] || TOOLS=(lexswap-before "${TOOLS[@]}")
    # sd takes one pair a run: a peer where the pairs are few
    if [ "$HAVE_SD" = 1 ] && [[ $CASE == [146] ]]; then TOOLS+=(sd); fi
    if [ -n "$ONLY" ]; then
        kept=()
        for t in "${TOOLS[@]}"; do [[ $ONLY == *",$t,"* ]] && kept+=("$t"); done
        TOOLS=("${kept[@]}")
    fi
    declare -A TOOL_OK=()
    TOOL_OK[sed]=1  # the reference of the checks, timed or not
    for t in "${TOOLS[@]}"; do TOOL_OK[$t]=1; done

    log ""
    log "=== case$CASE: tree ${TREE#"$PRISTINE"/}, mask $MASK, $(wc -l < "$CASE_DIR/pairs.tsv") pair(s)${LOCALE:+, lexswap under LC_ALL=$LOCALE}"

    # Checks, one run of each tool on a fresh copy (also its peak memory):
    # sed makes the reference; perl and lexswap must give the same text up to
    # line ends; the floor must leave every byte as it was. Under a double-byte
    # locale lexswap is checked against the pairs applied to the decoded text,
    # and the same bytes run single-byte (lexswap-sb) against sed.
    measured_run sed "$CHECK_REF" || true
    if [ "${TOOL_OK[sed]}" = 1 ]; then
        for t in "${TOOLS[@]}"; do
            [ "$t" = sed ] && continue
            measured_run "$t" "$CHECK_OUT" || continue
            case $t in
                floor|durable-floor|group-floor|floor-cores|group-floor-cores) compare exact "$TREE" "$CHECK_OUT" "$t" "$t leaves the bytes unchanged" ;;
                lexswap|lexswap-before) if [ -n "$LOCALE" ]; then
                             compare dbcs "$TREE" "$CHECK_OUT" "$t" "lexswap ($LOCALE) = pairs applied to the $ENCODING text"
                         else
                             compare lines "$CHECK_REF" "$CHECK_OUT" "$t" "lexswap = sed (line ends normalised)"
                         fi ;;
                *) compare lines "$CHECK_REF" "$CHECK_OUT" "$t" "$t = sed (line ends normalised)" ;;
            esac
        done
    fi
    rm -rf "$CHECK_REF" "$CHECK_OUT"

    # Timed runs: the tree copied afresh before each run (then synced, in the
    # sync regime). The tools take turns, one run each per round, so that a
    # slow spell of the machine or the disk falls on all of them alike; the
    # table gives the median over the rounds.
    # In the busy regime another program then leaves 1 GB of unsynced data on
    # the file system of the tree, just before the timed run; the kernel's
    # count of dirty data (Dirty: in /proc/meminfo) is read after that and
    # again once the run is done.
    for REGIME in "${REGIME_LIST[@]}"; do
        prepare="rm -f $(q "$OTHER") && rm -rf $(q "$WORK") && cp -a $(q "$TREE") $(q "$WORK")"
        [ "$REGIME" = nosync ] || prepare="$prepare && sync"
        [ "$REGIME" = busy ] && prepare="$prepare && dd if=/dev/zero of=$(q "$OTHER") bs=1M count=1024 status=none && awk '/^Dirty:/ {print \$2}' /proc/meminfo > $(q "$RESULTS/dirty.before")"
        for ((round = 1; round <= RUNS; round++)); do
            line="case$CASE $REGIME run $round/$RUNS:"
            for t in "${TOOLS[@]}"; do
                if [ "${TOOL_OK[$t]}" != 1 ]; then
                    printf '%s\t%s\t%s\t%s\t%s\n' "$CASE" "$REGIME" "$t" FAILED - >> "$RESULTS/times.tsv"
                    continue
                fi
                json=$RESULTS/case$CASE.$REGIME.$t.$round.json
                if hyperfine --runs 1 --style basic --prepare "$prepare" \
                        --export-json "$json" -n "$t" "$(tool_command "$t" "$WORK")" \
                        >> "$RESULTS/hyperfine.log" 2>&1; then
                    printf '%s\t%s\t%s\t%s\t%s\n' "$CASE" "$REGIME" "$t" ok "$json" >> "$RESULTS/times.tsv"
                    if [ "$REGIME" = busy ]; then
                        printf '%s\t%s\t%s\t%s\n' "$CASE" "$t" "$(cat "$RESULTS/dirty.before")" \
                            "$(awk '/^Dirty:/ {print $2}' /proc/meminfo)" >> "$RESULTS/dirty.tsv"
                    fi
                    line="$line $t $(python3 -c 'import json, sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["times"][0])' "$json")"
                else
                    printf '%s\t%s\t%s\t%s\t%s\n' "$CASE" "$REGIME" "$t" FAILED - >> "$RESULTS/times.tsv"
                    log "!!! case$CASE $REGIME $t: hyperfine failed (see $RESULTS/hyperfine.log)"
                    TOOL_OK[$t]=0
                    FAILED=1
                fi
            done
            log "$line"
        done
    done
    rm -rf "$WORK" "$OTHER"
    unset TOOL_OK
done

echo
echo "lexswap throughput, scale $SCALE, $RUNS run(s) a measurement, $(date -u '+%Y-%m-%d %H:%M UTC'),"
echo "$(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo) memory, $(uname -sr)"
[ "$HAVE_LEXSWAP" = 1 ] || echo "(lexswap not built: its rows are missing)"
echo
python3 "$BENCH_DIR/bench_util.py" report "$RESULTS"
if [ "$FAILED" != 0 ]; then
    echo
    echo "!!! FAILED: a check or a tool failed; see the messages above and $RESULTS"
    exit 1
fi
