#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, then runs each one for a
# bounded time (LEXSWAP_FUZZ_SECONDS, 30 by default) starting from a copy of
# its seed corpus in fuzz/corpus/<target>. Fails when a target crashes, trips
# a sanitizer or disagrees with its reference model; the input that did it is
# left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages cmake make clang-14 libclang-rt-14-dev

build=build-fuzz
seconds="${LEXSWAP_FUZZ_SECONDS:-30}"
targets=(replace replacer lines mask command_line)

echo "== build the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLEXSWAP_TESTS=OFF -DLEXSWAP_FUZZ=ON
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}"

rm -rf "$build/findings" "$build/work" "$build/tmp"
mkdir -p "$build/findings" "$build/tmp"
failed=()
for t in "${targets[@]}"; do
  echo "== fuzz $t for ${seconds}s"
  work="$build/work/$t"
  mkdir -p "$work"
  cp fuzz/corpus/"$t"/* "$work"/
  # The seeds are run first, so a kept reproducer fails at once.
  if ! TMPDIR="$PWD/$build/tmp" \
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "$work" \
      >"$build/findings/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "$build/findings/$t.log"
  else
    grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)" \
      "$build/findings/$t.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds}s each without a finding"
