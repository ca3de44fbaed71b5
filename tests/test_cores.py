"""With more than one core the next file of a listing is read and replaced on
a second thread while the tool writes the one before; with one core every
file is done on one thread. Both give the same console and the same files."""

import contextlib
import errno
import hashlib
import os
import resource
import shutil
import unittest

from lexswap_harness import (BANNER, SUPPORTS_POSIX_FILES, InterposedTestCase,
                             Link, can_start_under, crlf, native_binary,
                             read_tree, summary, trace)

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


@contextlib.contextmanager
def on_cores(count):
    """The tools started meanwhile may run on the first `count` cores only."""
    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, set(sorted(everywhere)[:count]))
    try:
        yield
    finally:
        os.sched_setaffinity(0, everywhere)


MANY_CORES = (SUPPORTS_POSIX_FILES and native_binary() and hasattr(os, "sched_getaffinity")
              and len(os.sched_getaffinity(0)) > 1)
ARGS = ["/S", "*.txt", "x", "xx"]


@unittest.skipUnless(MANY_CORES, "needs more than one core")
class OneCoreOrTwo(InterposedTestCase):
    def outcome(self, result, root):
        # The files by digest: a difference between two trees of megabytes
        # is then shown in a few lines.
        files = {name: hashlib.sha256(data).hexdigest() if isinstance(data, bytes) else data
                 for name, data in read_tree(root).items()}
        return result.code, result.out, files

    def test_the_same_result_on_one_core_and_on_two(self):
        results = []
        for cores in (1, 2):
            root = self.fresh(TREE)
            with on_cores(cores):
                results.append(self.outcome(self.run_tool(ARGS, root), root))
        self.assertEqual(results[0][0], 0, results[0][1])
        self.assertEqual(results[0], results[1])

    def test_no_thread_to_be_had(self):
        # Where no thread can be started, every file is done on this one.
        root = self.fresh(TREE)
        with on_cores(1):
            want = self.outcome(self.run_tool(ARGS, root), root)
        root = self.fresh(TREE)
        result, failed = self.run_with_fault(ARGS, root, "pthread_create", "*", errno.EAGAIN)
        self.assertEqual(failed, ["*"])
        self.assertEqual(self.outcome(result, root), want)

    def test_a_second_thread_only_with_a_second_core(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        # A sanitizer's runtime may start threads of its own, some only once
        # the program starts one: the second core brings more.
        started = []
        for cores in (1, 2):
            root = self.fresh(TREE)
            # strace and the tool inherit the cores this process may use.
            with on_cores(cores):
                traced = trace(ARGS, root, "clone,clone3",
                               os.path.join(self._scratch, "strace.log"))
            if traced is None:
                self.skipTest("strace cannot trace here")
            proc, made = traced
            self.assertEqual(proc.returncode, 0, proc.stdout)
            started.append(len(made))
        self.assertGreater(started[1], started[0])

    def test_few_descriptors(self):
        # Five descriptors: the standard three, the file read and its
        # temporary file. None is left for a file read ahead.
        limit = {resource.RLIMIT_NOFILE: 5}
        if not can_start_under(limit):
            self.skipTest("this build cannot start with five descriptors")
        tree = {"a.txt": X, "b.txt": X, "c.txt": X, "d.txt": X}
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "x", "xy"], root, limits=limit)
        self.check(result, 0, BANNER + ["a.txt", "b.txt", "c.txt", "d.txt", summary(4)], root,
                   {name: crlf(b"xy") for name in tree})

    def test_a_file_saved_after_it_was_read_ahead_is_read_again(self):
        # Eight descriptors: groups of two files. The group of a.txt and
        # b.txt is flushed once b.txt is complete, by which time c.txt has
        # been opened ahead; just then another program saves c.txt as
        # editors do, a new file renamed over it. By c.txt's turn its name
        # leads to another file, which is read then, as on one thread.
        saved = b"saved by another program\n"
        root = self.fresh({"a.txt": X, "b.txt": X, "c.txt": X, "d.txt": X})
        result = self.run_with_event(["*.txt", "x", "xy"], root, "flush", "a.txt.tmp", "replace",
                                     os.path.join(root, "c.txt"),
                                     limits={resource.RLIMIT_NOFILE: 8})
        self.check(result, 0, BANNER + ["a.txt", "b.txt", "c.txt", "d.txt", summary(3)], root,
                   {"a.txt": crlf(b"xy"), "b.txt": crlf(b"xy"), "c.txt": crlf(saved[:-1]),
                    "d.txt": crlf(b"xy")})

if __name__ == "__main__":
    unittest.main()
