#!/usr/bin/env python3
"""One core against all, run in turn: each command on a fresh copy of a tree,
round after round, so that a machine whose speed drifts treats them alike.

  bench/interleave.py --tree DIR --mask MASK [--rounds N] [--before BIN]
                      [--lexswap BIN] [--floor BIN] -- ORG DEST [ORG DEST ...]

Prints, for Lexswap on every core and under `taskset -c 0` (and the same for
--before), and for the copy floor on one thread and on every core (-p), the
median wall time and the median user + system CPU time of the run. Linux
only (taskset). The tree is copied into a scratch folder beside it.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--mask", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--lexswap", default=os.path.join(HERE, "..", "build", "lexswap"))
    parser.add_argument("--before")
    parser.add_argument("--floor", default=os.path.join(HERE, "..", "build", "bench",
                                                        "lexswap_floor"))
    parser.add_argument("pairs", nargs="+")
    a = parser.parse_args()
    one = ["taskset", "-c", "0"]
    run = ["/S", "/N", a.mask] + a.pairs
    commands = {"lexswap, all cores": [a.lexswap] + run, "lexswap, 1 core": one + [a.lexswap] + run}
    if a.before:
        commands["before, all cores"] = [a.before] + run
        commands["before, 1 core"] = one + [a.before] + run
    commands["floor, 1 thread"] = [a.floor, "/S", a.mask]
    commands["floor, all cores"] = [a.floor, "-p", "/S", a.mask]
    work = os.path.abspath(a.tree).rstrip("/") + ".interleave"
    seen = {name: [] for name in commands}
    for _ in range(a.rounds):
        for name, command in commands.items():
            shutil.rmtree(work, ignore_errors=True)
            subprocess.run(["cp", "-a", a.tree, work], check=True)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL)
            wall = time.monotonic() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
            seen[name].append((wall, cpu))
    shutil.rmtree(work, ignore_errors=True)
    for name, runs in seen.items():
        walls = sorted(w for w, _ in runs)
        print("%-18s wall %.3f s (%.3f-%.3f)  cpu %.3f s" %
              (name, statistics.median(walls), walls[0], walls[-1],
               statistics.median(c for _, c in runs)))


if __name__ == "__main__":
    main()
