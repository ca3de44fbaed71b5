"""Safe rewriting on a POSIX file system: permissions and owner carried
over, links never followed when writing, special files skipped, directory
link loops cut, a file at a temporary name left as it is."""

import errno
import os
import resource
import stat
import unittest

from lexswap_harness import (BANNER, CAUSE_NAME_TAKEN, ERROR_LINE, SUPPORTS_POSIX_FILES, Fifo,
                             LexswapTestCase, Link, Socket, crlf, describe, join,
                             lstat_at, read_tree, summary, with_dirs)

X = b"x\n"
Y = crlf(b"y")

IS_ROOT = SUPPORTS_POSIX_FILES and os.geteuid() == 0


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX file system features")
class Permissions(LexswapTestCase):
    CASES = [
        # mode before, mode after: user/group/other bits kept, owner write
        # added, set-user-ID and set-group-ID dropped.
        (0o640, 0o640),
        (0o600, 0o600),
        (0o644, 0o644),
        (0o444, 0o644),
        (0o400, 0o600),
        (0o604, 0o604),
        (0o755, 0o755),
        (0o4755, 0o755),
        (0o2750, 0o750),
        (0o6644, 0o644),
    ]
    ROOT_ONLY_CASES = [(0o070, 0o270), (0o000, 0o200)]  # unreadable to others

    def test_modes(self):
        cases = self.CASES + (self.ROOT_ONLY_CASES if IS_ROOT else [])
        for umask in (0o022, 0o077):
            for before, after in cases:
                with self.subTest(before=oct(before), umask=oct(umask)):
                    root = self.fresh({"a.txt": X})
                    path = os.path.join(root, "a.txt")
                    os.chmod(path, before)
                    result = self.run_tool(["a.txt", "x", "y"], root, umask=umask)
                    self.check(result, 0, BANNER + ["a.txt", summary(1)], root,
                               {"a.txt": Y})
                    self.assertEqual(oct(stat.S_IMODE(os.lstat(path).st_mode)),
                                     oct(after))

    @unittest.skipUnless(IS_ROOT, "only root can give a file away")
    def test_owner_and_group_kept(self):
        root = self.fresh({"a.txt": X})
        path = os.path.join(root, "a.txt")
        os.chown(path, 1234, 5678)
        os.chmod(path, 0o640)
        result = self.run_tool(["a.txt", "x", "y"], root)
        self.check(result, 0, BANNER + ["a.txt", summary(1)], root, {"a.txt": Y})
        st = os.lstat(path)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                         (1234, 5678, 0o640))


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX file system features")
class TempNameAndLinks(LexswapTestCase):
    OUTSIDE = {"secret.txt": b"secret\n", "dir/inner.txt": b"inner\n"}

    def test_whatever_stands_at_temp_name_stays(self):
        for what in ["link to file", "link to directory", "dangling link",
                     "read-only file", "link to itself"]:
            with self.subTest(what=what):
                outside = self.fresh(self.OUTSIDE)
                temp = {
                    "link to file": Link(os.path.join(outside, "secret.txt")),
                    "link to directory": Link(os.path.join(outside, "dir")),
                    "dangling link": Link(os.path.join(outside, "none")),
                    "read-only file": b"old contents\n",
                    "link to itself": Link("a.txt.tmp"),
                }[what]
                root = self.fresh({"a.txt": X, "a.txt.tmp": temp})
                if what == "read-only file":
                    os.chmod(os.path.join(root, "a.txt.tmp"), 0o444)
                result = self.run_tool(["a.txt", "x", "y"], root)
                self.check(result, 1, BANNER + ["a.txt", ERROR_LINE,
                                                describe(CAUSE_NAME_TAKEN, "a.txt.tmp",
                                                         errno.EEXIST)],
                           root, {"a.txt": X, "a.txt.tmp": temp})
                self.assertEqual(read_tree(outside), with_dirs(self.OUTSIDE))

    def test_link_to_file_is_replaced_by_the_rewritten_file(self):
        outside = self.fresh({"t.txt": X})
        os.chmod(os.path.join(outside, "t.txt"), 0o640)
        tree = {
            "a.txt": Link(os.path.join(outside, "t.txt")),
            "b.txt": Link("target.dat"),
            "target.dat": X,
        }
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "x", "y"], root)
        self.check(result, 0, BANNER + ["a.txt", "b.txt", summary(2)], root,
                   {"a.txt": Y, "b.txt": Y, "target.dat": X})
        self.assertEqual(read_tree(outside), {"t.txt": X})
        # The new file takes the bits of the file the link led to.
        self.assertEqual(oct(stat.S_IMODE(lstat_at(root, "a.txt").st_mode)), oct(0o640))


class LeftoverTempFiles(LexswapTestCase):
    def test_files_at_temporary_names(self):
        # A file at the temporary name of a file to be rewritten is a backup
        # of the user's or a leftover of a failed run: either is not the
        # run's to remove. The files before are rewritten, the file and every
        # one after it are left as they were.
        taken = [ERROR_LINE, describe(CAUSE_NAME_TAKEN, "a.txt.tmp", errno.EEXIST)]
        cases = [
            # tree, mask, exit code, console lines, files changed
            ({"0.txt": X, "a.txt": X, "a.txt.tmp": b"my backup\n", "b.txt": X}, "*.txt", 1,
             ["0.txt", "a.txt"] + taken, {"0.txt": Y}),
            # The listing holds both names.
            ({"a.txt": X, "a.txt.tmp": b"x from an earlier run\n"}, "a.txt*", 1,
             ["a.txt"] + taken, {}),
            # The file at the temporary name is read-only here, where files have modes.
            ({"a.txt": X, "a.txt.tmp": b"old\n"}, "a.txt", 1, ["a.txt"] + taken, {}),
            # With no file to be rewritten beside it, NAME.tmp is an ordinary file.
            ({"b.txt.tmp": X}, "*.tmp", 0, ["b.txt.tmp", summary(1)], {"b.txt.tmp": Y}),
        ]
        for tree, mask, code, lines, changes in cases:
            with self.subTest(mask=mask, tree=sorted(tree)):
                root = self.fresh(tree)
                if mask == "a.txt" and SUPPORTS_POSIX_FILES:
                    os.chmod(os.path.join(root, "a.txt.tmp"), 0o444)
                result = self.run_tool([mask, "x", "y"], root)
                self.check(result, code, BANNER + lines, root, dict(tree, **changes))

    def test_read_only_file(self):
        # The rewritten file can be written again.
        root = self.fresh({"a.txt": X})
        os.chmod(os.path.join(root, "a.txt"), 0o444)
        result = self.run_tool(["a.txt", "x", "y"], root)
        self.check(result, 0, BANNER + ["a.txt", summary(1)], root, {"a.txt": Y})
        self.assertTrue(os.stat(os.path.join(root, "a.txt")).st_mode & stat.S_IWUSR)


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX file system features")
class SpecialEntries(LexswapTestCase):
    def test_fifos_sockets_and_devices_are_skipped(self):
        tree = {
            "a.txt": X,
            "fifo.txt": Fifo(),
            "link-to-fifo.txt": Link("fifo.txt"),
            "null.txt": Link("/dev/null"),
            "socket.txt": Socket(),
            "z.txt": X,
        }
        for options in ([], ["/S"]):
            with self.subTest(options=options):
                # A run that blocked on the pipe would hit the timeout.
                root = self.fresh(tree)
                result = self.run_tool(options + ["*.txt", "x", "y"], root, timeout=10)
                self.check(result, 0, BANNER + ["a.txt", "z.txt", summary(2)], root,
                           dict(tree, **{"a.txt": Y, "z.txt": Y}))

    def test_link_loops_terminate(self):
        tree = {
            "a.txt": X,
            "d/b.txt": X,
            "d/e/c.txt": X,
            "d/e/top": Link("../.."),
            "d/up": Link(".."),
            "self": Link("."),
        }
        # Links to directories are not entered, so none leads the walk back
        # up, from the top or from d.
        cases = [
            ("*.txt", ["a.txt", join("d", "b.txt"), join("d", "e", "c.txt")],
             {"a.txt": crlf(b"xy"), "d/b.txt": crlf(b"xy"), "d/e/c.txt": crlf(b"xy")}),
            (join("d", "*.txt"), [join("d", "b.txt"), join("d", "e", "c.txt")],
             {"d/b.txt": crlf(b"xy"), "d/e/c.txt": crlf(b"xy")}),
        ]
        for mask, processed, changes in cases:
            with self.subTest(mask=mask):
                root = self.fresh(tree)
                result = self.run_tool(["/S", mask, "x", "xy"], root)
                self.check(result, 0, BANNER + processed + [summary(len(processed))],
                           root, dict(tree, **changes))


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX resource limits")
class ExhaustedMemory(LexswapTestCase):
    LIMIT = {resource.RLIMIT_AS: 512 << 20}

    def test_exit_code_3_and_input_intact(self):
        # Replacing 20000 bytes each by 100000 needs 2 GB for the line, built
        # whole because the words overlap ("aa" holds "a"): the pairs do not
        # act alone.
        probe = self.run_tool([], self.fresh(), limits=self.LIMIT)
        if probe.code != 0 or probe.err:
            self.skipTest("this build cannot start under an address-space limit")
        tree = {"a.txt": b"a" * 20000 + b"\n", "b.txt": b"a\n"}
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "a", "d" * 100000, "aa", "aa"], root,
                               limits=self.LIMIT)
        self.check(result, 3, BANNER + ["a.txt"], root, dict(tree, **{"a.txt.tmp": b""}))


if __name__ == "__main__":
    unittest.main()
