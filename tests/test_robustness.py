"""Faults made to happen: odd names and words, a line of 100 MB, another
process writing the file, memory running out part way through a file, too
many open files, an unprivileged user who may not read, create or replace,
and, through a library interposed on one system call where no file system
fails on demand, a failing permission step, close or read."""

import errno
import os
import resource
import stat
import subprocess
import threading
import time
import unittest

from lexswap_harness import (BANNER, CAUSE_ACCESS_DENIED, CAUSE_NAME_TAKEN, CAUSE_READ,
                             CAUSE_TOO_MANY, CAUSE_WRITE, ERROR_LINE,
                             NAMES_ARE_BYTES, SUPPORTS_POSIX_FILES, Fifo,
                             InterposedTestCase, LexswapTestCase,
                             can_start_under, console, crlf, describe, join,
                             native_binary, read_tree, run_as, summary)

X = b"x\n"
Y = crlf(b"y")

# Single-byte rules whatever the machine's locale, so that bytes 0x80-0xFF
# in names are characters of their own.
SINGLE_BYTE = {"LC_ALL": "C", "LC_CTYPE": None, "LANG": None}


class OddNamesAndWords(LexswapTestCase):
    NAMES = [b"\x80\xff.txt", b"a b.txt", b"a;b.txt", b"a*b.txt", b" lead.txt",
             b"trail .txt", b"\xe9t\xe9 ;*.txt"]
    SUBDIR = b"d \xa0;*"

    @unittest.skipUnless(NAMES_ARE_BYTES, "names here are bytes, with '*' and ';' allowed")
    def test_names_with_high_bytes_spaces_semicolons_and_stars(self):
        tree = {os.fsdecode(name): X for name in self.NAMES}
        tree[os.fsdecode(join(self.SUBDIR, b"x;y.txt"))] = X
        every = sorted(self.NAMES) + [join(self.SUBDIR, b"x;y.txt")]
        cases = [
            (["/S", "*.txt"], every),
            # A name can be given as it is, unless it holds ';' (which splits
            # masks) or a wildcard (which matches more than itself).
            ([b"a b.txt;\x80\xff.txt"], [b"a b.txt", b"\x80\xff.txt"]),
            (["a?b.txt"], [b"a b.txt", b"a*b.txt", b"a;b.txt"]),
            (["a*b.txt"], [b"a b.txt", b"a*b.txt", b"a;b.txt"]),
        ]
        for args, printed in cases:
            with self.subTest(args=args):
                root = self.fresh(tree)
                result = self.run_tool(args + ["x", "y"], root, env=SINGLE_BYTE)
                after = dict(tree)
                after.update({os.fsdecode(p): Y for p in printed})
                self.check(result, 0, BANNER + printed + [summary(len(printed))],
                           root, after)

    def test_words_with_cr_and_lf(self):
        block = 64 * 1024  # lines longer than this are streamed, not held whole
        cases = [
            # input, pairs, output, total
            (b"a\rb\n", ["\r", "\r\r"], b"a\r\rb\r\n", 1),
            (b"ab\n", ["b", "\r"], b"a\r\r\n", 1),
            (b"a\r\nb\n", ["\r\n", "X"], b"a\r\nb\r\n", 0),
            (b"a\n", ["a", "\n\n"], b"\r\n\r\n\r\n", 1),
            (b"ab\n", ["a", "\n", "\nb", "X"], b"X\r\n", 2),
            (b"ab\n", ["", "", "a", "b"], b"bb\r\n", 1),
            # The same in lines that are streamed, with a CR at the end of
            # the first block: content before another byte, line end before LF.
            (b"a\r" * block + b"a\n", ["\r", "\r\n"], b"a\r\r\n" * block + b"a\r\n", block),
            (b"x" * (block - 1) + b"\r\n", ["\r", "R"], b"x" * (block - 1) + b"\r\n", 0),
            (b"x" * (block - 1) + b"\ry", ["\r", "R"], b"x" * (block - 1) + b"Ry\r\n", 1),
            (b"x" * (block - 2) + b"\r\r\n", ["\r", "-"], b"x" * (block - 2) + b"-\r\n", 1),
            (b"x" * (block - 1) + b"\r", ["x\r", "!"], b"x" * (block - 2) + b"!\r\n", 1),
            # An LF alone as the last byte of a full block.
            (b"y" * (block - 1) + b"\nx", ["\r", "R"], b"y" * (block - 1) + b"\r\nx\r\n", 0),
        ]
        for data, pairs, expected, total in cases:
            with self.subTest(data=data[:12], size=len(data), pairs=pairs):
                root = self.fresh({"a.txt": data})
                result = self.run_tool(["a.txt"] + pairs, root)
                self.check(result, 0, BANNER + ["a.txt", summary(total)], root,
                           {"a.txt": expected})


class LongLine(LexswapTestCase):
    def test_one_line_of_100_mb(self):
        # Words land on and across every block boundary, since the unit's
        # length divides no power of two; the line ends in a lone CR.
        unit = b"FROM from " + b"x" * 4088 + b"\r"
        data = unit * (100 * 2**20 // len(unit)) + b"FR"
        pairs = [b"FROM", b"TO", b"from", b"FROM", b"\r", b"<\r>"]
        expected, total = data, 0
        for org, dest in zip(pairs[::2], pairs[1::2]):
            total += expected.count(org)
            expected = expected.replace(org, dest)
        expected += b"\r\n"
        root = self.fresh({"big.txt": data})
        del data
        # A line is streamed, so its length alone cannot exhaust memory: the
        # run gets 128 MB of address space where the build can start in it.
        limit = {resource.RLIMIT_AS: 128 << 20}
        limits = limit if SUPPORTS_POSIX_FILES and can_start_under(limit) else None
        result = self.run_tool(["big.txt"] + pairs, root, timeout=600, limits=limits)
        self.check(result, 0, BANNER + ["big.txt", summary(total)])
        with open(os.path.join(root, "big.txt"), "rb") as f:
            self.assertTrue(f.read() == expected, "the rewritten 100 MB line differs")
        self.assertEqual(os.listdir(root), ["big.txt"])


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX file system features")
class ConcurrentWriter(LexswapTestCase):
    """Another process writes the file while the tool rewrites it. The tool
    must not crash; it completes (with whatever it read) or reports."""

    LINES = 4_000_000  # 8 MB of "x\n"

    def writer(self, path, how, stop, written):
        fd = os.open(path, os.O_WRONLY | (os.O_APPEND if how == "append" else 0))
        try:
            chunk = (b"w\n" if how != "append" else b"x appended\n") * 20000
            for i in range(200):
                if stop.is_set():
                    break
                if how == "append":
                    os.write(fd, chunk)
                elif how == "overwrite":
                    os.pwrite(fd, chunk, (i * len(chunk)) % (2 * self.LINES))
                else:  # truncate and write afresh
                    os.ftruncate(fd, 0)
                    os.pwrite(fd, chunk, 0)
                written[0] += 1
                time.sleep(0.002)
        finally:
            os.close(fd)

    def test_writer_during_rewrite(self):
        allowed = {b"y", b"y appended", b"w"}
        for how in ("append", "overwrite", "truncate"):
            with self.subTest(how=how):
                root = self.fresh({"a.txt": X * self.LINES, "b.txt": X})
                stop, written = threading.Event(), [0]
                thread = threading.Thread(target=self.writer, args=(
                    os.path.join(root, "a.txt"), how, stop, written))
                thread.start()
                try:
                    result = self.run_tool(["*.txt", "x", "y"], root, timeout=300)
                finally:
                    stop.set()
                    thread.join()
                self.assertEqual(result.err, b"")
                self.assertIn(result.code, (0, 1), "no crash, no signal")
                after = read_tree(root)
                if result.code == 1:
                    # Reported like any failure: the file is as the writer left it.
                    self.assertTrue(result.out.startswith(console(*BANNER, "a.txt")),
                                    result.out[-300:])
                    continue
                self.assertTrue(result.out.endswith(b" replace(s).\n"), result.out[-300:])
                self.assertEqual(sorted(after), ["a.txt", "b.txt"])
                self.assertEqual(after["b.txt"], Y)
                # Every line the tool read was rewritten whole; only the last
                # may have been cut by the writer mid-way.
                if not after["a.txt"]:
                    continue  # Read just after the writer cut the file to nothing.
                lines = after["a.txt"].split(b"\r\n")
                self.assertEqual(lines[-1], b"")
                for line in lines[:-2]:
                    self.assertIn(line, allowed)
                self.assertTrue(any(a.startswith(lines[-2]) for a in allowed), lines[-2])


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX resource limits")
class Exhaustion(LexswapTestCase):
    def test_memory_runs_out_part_way_through_a_file(self):
        # The last line of b.txt needs gigabytes once each "a" becomes 100000
        # bytes; its first lines are already written by then. The last pair
        # changes nothing, but its word overlaps another's, so the pairs do not
        # act alone and each line is built whole through them.
        limit = {resource.RLIMIT_AS: 512 << 20}
        if not can_start_under(limit):
            self.skipTest("this build cannot start under an address-space limit")
        pairs = ["x", "y", "a", "d" * 100000, "xa", "xa"]
        for length in (20000, 200000):  # held whole, streamed
            with self.subTest(length=length):
                tree = {"a.txt": X, "b.txt": X * 1000 + b"a" * length + b"\n", "c.txt": X}
                root = self.fresh(tree)
                result = self.run_tool(["*.txt"] + pairs, root, limits=limit)
                self.check(result, 3, BANNER + ["a.txt", "b.txt"])
                after = read_tree(root)
                temp = after.pop("b.txt.tmp")
                self.assertEqual(after, dict(tree, **{"a.txt": Y}))
                self.assertEqual(temp, Y * (len(temp) // len(Y)), "whole lines only")
                self.assertLessEqual(len(temp), len(Y) * 1000)

    def test_many_long_overlapping_pairs_start_in_little_memory(self):
        # 400 pairs of 500-byte words that overlap themselves and each other
        # at every shift: what the tool builds for them at start-up must grow
        # with the words' length, not with the number of ways they overlap.
        limit = {resource.RLIMIT_AS: 128 << 20}
        if not can_start_under(limit):
            self.skipTest("this build cannot start under an address-space limit")
        for org, dest in ((b"a" * 500, b"a" * 500), (b"-=" * 250, b"=-" * 250)):
            with self.subTest(org=org[:4]):
                line = org[:1] * 1000 + org * 2
                pairs = [org, dest] * 400
                expected, total = line, 0
                for o, d in zip(pairs[::2], pairs[1::2]):
                    total += expected.count(o)
                    expected = expected.replace(o, d)
                root = self.fresh({"a.txt": line + b"\n"})
                result = self.run_tool(["a.txt"] + pairs, root, limits=limit)
                self.check(result, 0, BANNER + ["a.txt", summary(total)], root,
                           {"a.txt": crlf(expected)})

    @unittest.skipUnless(SUPPORTS_POSIX_FILES, "directories reached through descriptors")
    def test_a_deep_tree_in_little_memory_and_stack(self):
        # 3,000 folders, one in the other, a file in each: the walk takes
        # memory in proportion to the depth and no stack for each level.
        limit = {resource.RLIMIT_AS: 64 << 20, resource.RLIMIT_STACK: 1 << 20}
        if not can_start_under(limit):
            self.skipTest("this build cannot start under these limits")
        root = self.fresh()
        depth = 3000
        fd = os.open(root, os.O_RDONLY)
        for _ in range(depth):
            with open(os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                f.write(X)
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(fd)
        result = self.run_tool(["/S", "/N", "*.txt", "x", "y"], root, limits=limit)
        self.assertEqual((result.code, result.err), (0, b""))
        fd = os.open(root, os.O_RDONLY)
        for level in range(depth):
            with open(os.open("f.txt", os.O_RDONLY, dir_fd=fd), "rb") as f:
                self.assertEqual(f.read(), Y, "level %d" % level)
            below = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(fd)
        # Deeper than the scratch directory's own clean-up can go.
        subprocess.run(["rm", "-rf", root], check=True)

    def test_too_many_open_files(self):
        # Standard input, output and error take three descriptors, the
        # directory the fourth, the input file the fifth, so the temporary
        # file cannot be created.
        limit = {resource.RLIMIT_NOFILE: 5}
        if not can_start_under(limit):
            self.skipTest("this build cannot start with five file descriptors")
        tree = {"a.txt": X, "b.txt": X}
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "x", "y"], root, limits=limit)
        self.check(result, 1,
                   BANNER + ["a.txt", ERROR_LINE,
                             describe(CAUSE_TOO_MANY, "a.txt.tmp", errno.EMFILE)],
                   root, tree)


NOBODY = 65534


@unittest.skipUnless(SUPPORTS_POSIX_FILES and os.geteuid() == 0 and native_binary(),
                     "needs root to run the tool as an unprivileged user")
class UnprivilegedUser(LexswapTestCase):
    """Permission bits do not stop root, so the tool runs as "nobody" here."""

    def setUp(self):
        super().setUp()
        os.chmod(self._scratch, 0o711)
        probe = run_as([], self.fresh(), NOBODY, NOBODY)
        if probe.code != 0:
            self.skipTest("the tool cannot be run by an unprivileged user from here")

    def run_nobody(self, args, root):
        return run_as(args, root, NOBODY, NOBODY)

    def test_input_cannot_be_read_or_temporary_file_created(self):
        # The directory is not the user's to write in: an input the user
        # may not read, or else the temporary file the user may not create,
        # stops the run there.
        cases = [
            # tree, a file only its owner (root) may read, the path reported,
            # cause, errno
            ({"a.txt": X, "b.txt": X}, "a.txt", "a.txt", CAUSE_ACCESS_DENIED, errno.EACCES),
            ({"a.txt": X, "b.txt": X}, None, "a.txt.tmp", CAUSE_ACCESS_DENIED, errno.EACCES),
            # A leftover temporary file stays as it was.
            ({"a.txt": X, "a.txt.tmp": b"left over\n", "b.txt": X}, None, "a.txt.tmp",
             CAUSE_NAME_TAKEN, errno.EEXIST),
        ]
        for tree, unreadable, path, cause, error in cases:
            with self.subTest(tree=sorted(tree), unreadable=unreadable):
                root = self.fresh(tree)
                if unreadable:
                    os.chmod(os.path.join(root, unreadable), 0o600)
                result = self.run_nobody(["*.txt", "x", "y"], root)
                self.check(result, 1,
                           BANNER + ["a.txt", ERROR_LINE, describe(cause, path, error)],
                           root, tree)

    def test_entries_of_a_directory_that_may_be_listed_but_not_searched(self):
        # Nothing in r can be examined: the listing's own word decides, so
        # the subdirectory and the pipe are passed over, and only the file
        # is opened (and refused).
        for tree, args, code, out in [
            ({"r/s/in.txt": X}, ["r/*", "x", "y"], 0, [summary(0)]),
            ({"r/s/in.txt": X}, ["/S", "r/*", "x", "y"], 0, [summary(0)]),
            ({"r/s/in.txt": X, "r/p": Fifo()}, ["r/*", "x", "y"], 0, [summary(0)]),
            ({"r/s/in.txt": X, "r/f.txt": X}, ["r/*", "x", "y"], 1,
             [join("r", "f.txt"), ERROR_LINE,
              describe(CAUSE_ACCESS_DENIED, join("r", "f.txt"), errno.EACCES)]),
        ]:
            with self.subTest(tree=sorted(tree), args=args):
                root = self.fresh(tree)
                os.chmod(os.path.join(root, "r"), 0o744)
                result = self.run_nobody(args, root)
                self.check(result, code, BANNER + out, root, tree)

    def test_rename_refused_in_sticky_directory(self):
        # Anyone may write in the directory and in a.txt, but only its owner
        # may replace a.txt: the swap fails with the temporary file complete.
        tree = {"a.txt": X, "b.txt": X}
        root = self.fresh(tree)
        os.chmod(root, 0o1777)
        os.chmod(os.path.join(root, "a.txt"), 0o666)
        result = self.run_nobody(["*.txt", "x", "y"], root)
        self.check(result, 1, BANNER + ["a.txt"], root, dict(tree, **{"a.txt.tmp": Y}))
        st = os.lstat(os.path.join(root, "a.txt.tmp"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (NOBODY, 0o666))


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary(),
                     "interposes a library call with LD_PRELOAD")
class InterposedFaults(InterposedTestCase):
    """One call fails for one file through tests/fault_inject.c; the rest
    of the run is real."""

    TREE = {"a.txt": X, "b.txt": X, "c.txt": X}

    def test_permission_step_fails(self):
        for options, out in [([], BANNER + ["a.txt", "b.txt"]), (["/N"], [])]:
            with self.subTest(options=options):
                root = self.fresh(self.TREE)
                result, failed = self.run_with_fault(options + ["*.txt", "x", "y"], root,
                                                     "fchmod", "b.txt.tmp", errno.EPERM)
                self.assertEqual(failed, [join(root, "b.txt.tmp")])
                self.check(result, 1, out, root,
                           dict(self.TREE, **{"a.txt": Y, "b.txt.tmp": Y}))

    def test_owner_cannot_be_given(self):
        # Owner and group are kept where possible; failing that is no error.
        if not hasattr(os, "geteuid") or os.geteuid() != 0:
            self.skipTest("gives the file another owner: needs root")
        root = self.fresh({"a.txt": X})
        os.chmod(os.path.join(root, "a.txt"), 0o640)
        # Owned by someone else, so that the owner is to be given.
        os.chown(os.path.join(root, "a.txt"), 4321, 4321)
        result, failed = self.run_with_fault(["a.txt", "x", "y"], root,
                                             "fchown", "*", errno.EPERM)
        self.assertTrue(failed)
        self.check(result, 0, BANNER + ["a.txt", summary(1)], root, {"a.txt": Y})
        self.assertEqual(oct(stat.S_IMODE(os.lstat(os.path.join(root, "a.txt")).st_mode)),
                         oct(0o640))

    def test_close_fails(self):
        # A deferred write error surfaces at close, of the temporary file or
        # of the input; either is reported and the input stays as it was.
        for name in ("b.txt.tmp", "b.txt"):
            with self.subTest(failing=name):
                root = self.fresh(self.TREE)
                result, failed = self.run_with_fault(["*.txt", "x", "y"], root,
                                                     "close", name, errno.EIO)
                self.assertEqual(failed, [join(root, name)])
                self.check(result, 1,
                           BANNER + ["a.txt", "b.txt", ERROR_LINE,
                                     describe(CAUSE_WRITE, join(root, name), errno.EIO)],
                           root, dict(self.TREE, **{"a.txt": Y, "b.txt.tmp": Y}))

    def test_read_fails_part_way(self):
        cases = [
            (b"line x\n" * 40000, crlf(b"line y") * 40000),  # short lines
            (b"x" * 280000, b"y" * 280000 + b"\r\n"),  # one streamed line
        ]
        for data, full in cases:
            with self.subTest(lines=data.count(b"\n")):
                tree = dict(self.TREE, **{"b.txt": data})
                root = self.fresh(tree)
                result, failed = self.run_with_fault(["*.txt", "x", "y"], root,
                                                     "read", "b.txt", errno.EIO, 100000)
                self.assertEqual(failed, [join(root, "b.txt")])
                self.check(result, 1,
                           BANNER + ["a.txt", "b.txt", ERROR_LINE,
                                     describe(CAUSE_READ, join(root, "b.txt"), errno.EIO)])
                after = read_tree(root)
                temp = after.pop("b.txt.tmp")
                self.assertEqual(after, dict(tree, **{"a.txt": Y}))
                # What was read before the failure was written, and no more.
                self.assertTrue(0 < len(temp) < len(full), len(temp))
                self.assertTrue(full.startswith(temp))
                if data.count(b"\n"):
                    self.assertTrue(temp.endswith(b"\r\n"))


if __name__ == "__main__":
    unittest.main()
