#!/usr/bin/env bash
# Static checks: every C and C++ file of the project formatted as
# .clang-format says; then, in src/, clang-tidy with the checks of
# .clang-tidy, and cppcheck, both over the compile commands of a build
# configured for them. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
ensure_packages cmake make clang-14 clang-format-14 clang-tidy-14 cppcheck libgtest-dev python3

status=0
echo "== clang-format on the C and C++ files"
mapfile -t source_files < <(find src bench fuzz tests -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' -o -name '*.c' \) | sort)
for f in "${source_files[@]}"; do
  if ! clang-format-14 --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted as .clang-format says: $f (clang-format-14 -i $f)"
    status=1
  fi
done

build=build-static
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# Every translation unit under src/ that this platform compiles, tests included.
mapfile -t sources < <(python3 - "$build/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd() + "/src/"
files = {e["file"] if os.path.isabs(e["file"]) else os.path.join(e["directory"], e["file"])
         for e in json.load(open(sys.argv[1]))}
print("\n".join(sorted(f for f in files if os.path.realpath(f).startswith(root))))
PY
)
echo "== clang with -Wthread-safety: the code that declares its locking"
cmake --build "$build" -j2 --target lexswap_rewrite >/dev/null || status=1

echo "== clang-tidy on ${#sources[@]} files of src/"
for f in "${sources[@]}"; do
  clang-tidy-14 -p "$build" --quiet "$f" 2>/dev/null || status=1
done

echo "== cppcheck on src/"
cppcheck --project="$build/compile_commands.json" --file-filter='src/*' \
  --library=googletest --library=posix \
  --enable=warning,performance,portability --inline-suppr \
  --suppress=missingIncludeSystem \
  --error-exitcode=1 --quiet || status=1

if ((status)); then
  echo "static checks found problems (see above)"
  exit 1
fi
echo "static checks: every C and C++ file formatted; clang-tidy and cppcheck found nothing in src/"
