// Micro-benchmarks of ReplaceAll and the line reader on their own.
//
// TODO(issue 5): benchmark ReplaceAll and the line reader against the string
// core's API: short lines, long lines, no match, dense matches, single-byte
// and double-byte code pages. Link the string core's library to
// lexswap_bench in CMakeLists.txt when it exists.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
