#!/usr/bin/env bash
# CI: every system call the tool makes on files fails once
# (tests/test_every_call_fails.py, with tests/fail_call.c making the call
# fail): about 1500 runs of the tool on a small tree, a few minutes on two
# cores, too long for the quick suite that ctest runs. Uses a Release build
# with the tests (build/, as .ci/run leaves it; made here if missing).
# x86_64 Linux only; needs ptrace, and root for the row owned by another
# user.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages cmake g++ make libgtest-dev libbenchmark-dev python3 acl

build="${1:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLEXSWAP_TESTS=ON
fi
cmake --build "$build" -j2 --target lexswap fail_call

LEXSWAP_COMMAND="$PWD/$build/lexswap" LEXSWAP_FAIL_CALL="$PWD/$build/fail_call" \
  python3 tests/run_e2e.py -v test_every_call_fails
