"""With more than one core the next file of a listing is read and replaced on
a second thread while the tool writes the one before; with one core every
file is done on one thread. Both give the same console and the same files."""

import os
import shutil
import subprocess
import unittest

from lexswap_harness import (BANNER, SUPPORTS_POSIX_FILES, InterposedTestCase,
                             LexswapTestCase, Link, command, crlf,
                             native_binary, read_tree, summary, trace)

X = b"x\n"
# Files of every shape the read ahead streams or holds: empty, small, longer
# than all its output blocks together, and one line longer than a block.
TREE = {
    "a.txt": X,
    "a.txt.tmp": b"left over from an earlier run\n",
    "b.txt": b"",
    "c.txt": b"x y x\n" * 200000,
    "d.txt": b"x" * 300000,
    "e.txt": Link("a.txt"),
    "sub/f.txt": X,
    "sub/g.txt": b"x\r\nx",
    "sub/h.dat": X,
}


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary() and shutil.which("taskset")
                     and hasattr(os, "sched_getaffinity") and len(os.sched_getaffinity(0)) > 1,
                     "needs more than one core, and taskset")
class OneCoreOrTwo(LexswapTestCase):
    def test_the_same_result_on_one_core_and_on_two(self):
        results = []
        for cores in (1, 2):
            root = self.fresh(TREE)
            cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:cores])
            proc = subprocess.run(["taskset", "-c", cpus] + command() + ["/S", "*.txt", "x", "xx"],
                                  cwd=root, capture_output=True, timeout=120)
            results.append((proc.returncode, proc.stdout, read_tree(root)))
        self.assertEqual(results[0][0], 0, results[0][1])
        self.assertEqual(results[0], results[1])

    def test_a_second_thread_only_with_a_second_core(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        for cores, threads in ((1, 0), (2, 1)):
            with self.subTest(cores=cores):
                root = self.fresh(TREE)
                # strace and the tool inherit the cores this process may use.
                everywhere = os.sched_getaffinity(0)
                os.sched_setaffinity(0, set(sorted(everywhere)[:cores]))
                try:
                    traced = trace(["/S", "*.txt", "x", "xx"], root, "clone,clone3",
                                   os.path.join(self._scratch, "strace.log"))
                finally:
                    os.sched_setaffinity(0, everywhere)
                if traced is None:
                    self.skipTest("strace cannot trace here")
                proc, made = traced
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertEqual(len(made), threads, made)


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary() and hasattr(os, "sched_getaffinity")
                     and len(os.sched_getaffinity(0)) > 1,
                     "needs more than one core, and LD_PRELOAD")
class SavedAfterItWasReadAhead(InterposedTestCase):
    def test_the_file_saved_is_read_again(self):
        # Another program saves b.txt as editors do (a new file renamed over
        # it) just after b.txt was read ahead, while a.txt is rewritten: by
        # b.txt's turn its name leads to another file, which is read then.
        saved = b"saved by another program\n"
        root = self.fresh({"a.txt": X, "b.txt": X, "c.txt": X})
        result = self.run_with_event(["*.txt", "x", "xy"], root, "read", "b.txt", "replace",
                                     os.path.join(root, "b.txt"))
        self.check(result, 0, BANNER + ["a.txt", "b.txt", "c.txt", summary(2)], root,
                   {"a.txt": crlf(b"xy"), "b.txt": crlf(saved[:-1]), "c.txt": crlf(b"xy")})


if __name__ == "__main__":
    unittest.main()
