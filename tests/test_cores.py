"""With more than one core whole files are rewritten on every core, each
taking the next file; with one core every file is done on one thread. Both
give the same console and the same files."""

import contextlib
import errno
import hashlib
import os
import random
import resource
import shutil
import unittest

from lexswap_harness import (BANNER, SUPPORTS_POSIX_FILES, InterposedTestCase,
                             Link, can_start_under, console, crlf,
                             native_binary, read_tree, summary, trace, with_dirs)

X = b"x\n"
# Files of every shape a thread streams or holds: empty, small, longer than
# its buffers together, and one line longer than a block.
TREE = {
    "a.txt": X,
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

    def test_the_same_outcome_under_a_limit_on_memory(self):
        # Under a limit on address space that one core can work in, two do
        # the same; under one that a file's line does not fit in, both end
        # with exit code 3 at that file.
        # b.txt's line is built whole, as the words overlap: 2 GB.
        too_long = {"a.txt": X, "b.txt": b"x" * 20000 + b"\n", "c.txt": X}
        cases = [
            (6, TREE, ARGS),
            (8, TREE, ARGS),
            (300, TREE, ARGS),
            (300, too_long, ["*.txt", "x", "d" * 100000, "xx", "xx"]),
        ]
        for megabytes, tree, args in cases:
            limits = {resource.RLIMIT_AS: megabytes << 20}
            with on_cores(1):
                if not can_start_under(limits):
                    continue
            with self.subTest(limit=megabytes, files=len(tree)):
                results = []
                for cores in (1, 2):
                    root = self.fresh(tree)
                    with on_cores(cores):
                        result = self.run_tool(args, root, limits=limits)
                    results.append(self.outcome(result, root) + (result.err,))
                self.assertIn(results[0][0], (0, 3))
                self.assertEqual(results[0], results[1])

    def test_no_thread_to_be_had(self):
        # Where no thread can be started, every file is done on this one.
        root = self.fresh(TREE)
        with on_cores(1):
            want = self.outcome(self.run_tool(ARGS, root), root)
        root = self.fresh(TREE)
        result, failed = self.run_with_fault(ARGS, root, "pthread_create", "*", errno.EAGAIN)
        # The threads that rewrite files, and those that sync files at once.
        self.assertEqual(set(failed), {"*"})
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
        # Six descriptors: the standard three, the directory, the file read
        # and its temporary file; none is left for a second file at once or a
        # directory held for the last flush, so each file system is flushed
        # after each group. Seven and eight leave one or two more. Every
        # tree is done: flat, with files of a parent done before its
        # subfolders are entered, and deep.
        deep = {"/".join(["d"] * depth + ["f%d.txt" % depth]): X for depth in range(40)}
        trees = [
            {"a.txt": X, "b.txt": X, "c.txt": X, "d.txt": X},
            {"a.txt": X, "b.txt": X, "s/c.txt": X, "s/t/d.txt": X, "s/t/e.txt": X, "u/f.txt": X},
            deep,
        ]
        for limit in (6, 7, 8):
            limits = {resource.RLIMIT_NOFILE: limit}
            if not can_start_under(limits):
                self.skipTest("this build cannot start with %d descriptors" % limit)
            for tree in trees:
                with self.subTest(limit=limit, files=len(tree)):
                    root = self.fresh(tree)
                    result = self.run_tool(["/S", "*.txt", "x", "xy"], root, limits=limits)
                    self.assertEqual((result.code, result.out.splitlines()[-1:]),
                                     (0, [summary(len(tree)).encode()]), result.out[-300:])
                    self.assertEqual(read_tree(root),
                                     with_dirs({name: crlf(b"xy") for name in tree}))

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

    def run_on(self, cores, tree, links, args, limits):
        """Makes tree, then each (name, new name) of links as a hard link, in
        a fresh directory, and runs args there on the first `cores` cores
        under limits; returns the outcome."""
        root = self.fresh(tree)
        for name, new_name in links:
            os.makedirs(os.path.dirname(os.path.join(root, new_name)), exist_ok=True)
            os.link(os.path.join(root, name), os.path.join(root, new_name))
        with on_cores(cores):
            return self.outcome(self.run_tool(args, root, limits=limits), root)

    def test_hard_links(self):
        # Eight descriptors: small groups. Two names of one file: the rename
        # of the first drops a link of the old file, which changes its
        # status. A later name opened ahead before that rename was not saved
        # by another program for that: it is rewritten, as on one core.
        limits = {resource.RLIMIT_NOFILE: 8}
        xy = hashlib.sha256(crlf(b"xy")).hexdigest()
        want = (0, console(*BANNER, "a.txt", "b.txt", "c.txt", summary(3)),
                {"a.txt": xy, "b.txt": xy, "c.txt": xy})
        for linked in ("b.txt", "c.txt"):  # the next name, or one further on
            with self.subTest(linked=linked):
                tree = {n: X for n in ("a.txt", "b.txt", "c.txt") if n != linked}
                for cores in (1, 2):
                    self.assertEqual(self.run_on(cores, tree, [("a.txt", linked)],
                                                 ["*.txt", "x", "xy"], limits), want,
                                     "on %d cores" % cores)

    def test_random_trees_with_hard_links(self):
        # Small trees where files have more than one name, in one directory
        # and across directories, under limits on open files that make small
        # groups: one core and two give the same, a complete run.
        rng = random.Random(7)
        places = ["%s%s.txt" % (d, n) for d in ("", "d/", "d/e/", "f/") for n in "abcde"]
        contents = [X, b"", b"x y x\n", b"y\r\nx", b"x\n" * 20000]
        for case in range(30):
            names = rng.sample(places, rng.randint(3, 9))
            tree, links = {}, []
            for i, name in enumerate(names):
                if i and rng.random() < 0.5:
                    links.append((rng.choice(names[:i]), name))
                else:
                    tree[name] = rng.choice(contents)
            limit = rng.choice([8, 12, 12, 16, 64])
            with self.subTest(case=case, tree=sorted(tree), links=links, limit=limit):
                limits = {resource.RLIMIT_NOFILE: limit}
                one = self.run_on(1, tree, links, ARGS, limits)
                self.assertEqual(one[0], 0, one[1])
                self.assertEqual(self.run_on(2, tree, links, ARGS, limits), one)


if __name__ == "__main__":
    unittest.main()
