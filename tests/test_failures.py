"""Files that cannot be rewritten: the three-line report, exit code 1, no
summary, the walk stopped at every level, and the files left as they were."""

import errno
import os
import re
import resource
import shutil
import stat
import subprocess
import unittest

from lexswap_harness import (ALL_CAUSES, BANNER, CAUSE_ACCESS_DENIED,
                             CAUSE_BAD_PATH, CAUSE_READ, CAUSE_WRITE,
                             CONSOLE_EOL, ERROR_LINE, PATH_LIMIT, SEP, WHOLE_PATHS,
                             SUPPORTS_POSIX_FILES, TEMP_SUFFIX, LexswapTestCase,
                             Link, console, crlf, describe, full_form, join,
                             make_tree, read_tree, summary, system_message,
                             unopenable, with_dirs)

X = b"x\n"
Y = crlf(b"y")

# A file that cannot be opened here, and how its error reads.
BAD, HOLD_BAD, BAD_CAUSE, BAD_ERRNO = unopenable()


def held(*paths):
    return list(paths) if HOLD_BAD else []


class OpenFailures(LexswapTestCase):
    def test_unopenable_file_stops_the_run(self):
        # The files before it are rewritten; the file and everything after
        # it, at every level of the walk and in later masks, stay as they were.
        deep = {
            "a.txt": X,
            "d1/b.txt": X,
            "d1/d2/bad.txt": BAD,
            "d1/d2/c.txt": X,  # after the failure in the same directory
            "d1/d2/d4/e.txt": X,  # subdirectory of the failing directory
            "d1/d3/f.txt": X,  # later sibling directory
            "d9/g.txt": X,  # later directory at the top
            "x.dat": X,  # later mask
        }
        cases = [
            # tree, options and masks, the file that fails, the files before it
            ({"a.txt": X, "b.txt": BAD, "c.txt": X}, ["*.txt"], "b.txt", ["a.txt"]),
            ({"a.txt": X, "b.txt": BAD, "c.txt": X}, ["/N", "*.txt"], "b.txt", ["a.txt"]),
            (deep, ["/S", "*.txt;*.dat"], "d1/d2/bad.txt", ["a.txt", "d1/b.txt"]),
            # A failure in the first mask: the second is never taken.
            ({"a.txt": BAD, "b.txt": X}, ["a.txt;b.txt"], "a.txt", []),
        ]
        for tree, args, failing, before in cases:
            with self.subTest(args=args, failing=failing):
                shown = [join(*name.split("/")) for name in before + [failing]]
                out = [] if "/N" in args else BANNER + shown + [
                    ERROR_LINE, describe(BAD_CAUSE, shown[-1], BAD_ERRNO)]
                after = dict(tree, **{name: Y for name in before})
                self.runs(tree, args + ["x", "y"], 1, out, after, hold=held(failing))

    @unittest.skipIf(os.geteuid() == 0, "root reads files whatever their mode")
    def test_unreadable_file(self):
        root = self.fresh({"a.txt": X, "b.txt": X})
        os.chmod(os.path.join(root, "a.txt"), 0)
        result = self.run_tool(["*.txt", "x", "y"], root)
        os.chmod(os.path.join(root, "a.txt"), 0o644)
        self.check(result, 1,
                   BANNER + ["a.txt", ERROR_LINE,
                             describe(CAUSE_ACCESS_DENIED, "a.txt", errno.EACCES)],
                   root, {"a.txt": X, "b.txt": X})


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX resource limits and links")
class ReadWriteFailures(LexswapTestCase):
    def test_write_failure_leaves_partial_temp(self):
        # A file size limit makes the writes to the temporary file fail
        # after 10000 bytes: an ordinary write failure, not the end of the
        # process. A file before it that waits to take its name takes it.
        limit = 10000
        big = b"line x\n" * 4000
        partial = (crlf(b"line y") * 4000)[:limit]
        cases = [
            # tree, the file that fails, the files before it
            ({"a.txt": big, "b.txt": X}, "a.txt", []),
            ({"a.txt": X, "b.txt": big, "c.txt": X}, "b.txt", ["a.txt"]),
        ]
        for tree, failing, before in cases:
            for options in ([], ["/N"]):
                with self.subTest(failing=failing, options=options):
                    root = self.fresh(tree)
                    result = self.run_tool(options + ["*.txt", "x", "y"], root,
                                           limits={resource.RLIMIT_FSIZE: limit})
                    out = [] if options else BANNER + before + [
                        failing, ERROR_LINE,
                        describe(CAUSE_WRITE, join(root, failing + ".tmp"), errno.EFBIG)]
                    after = dict(tree, **{failing + ".tmp": partial})
                    after.update({name: crlf(b"y") for name in before})
                    self.check(result, 1, out, root, after)
                    mode = stat.S_IMODE(os.lstat(os.path.join(root, failing + ".tmp")).st_mode)
                    self.assertEqual(oct(mode), oct(0o600))

    @unittest.skipUnless(os.path.exists("/proc/self/mem"), "needs /proc/self/mem")
    def test_read_failure_leaves_empty_temp(self):
        # Reading a process's own memory at offset 0 fails with EIO. The
        # description names the full path: relative paths are made absolute.
        tree = {"a.txt": X, "mem.txt": Link("/proc/self/mem"), "z.txt": X}
        for absolute in (False, True):
            with self.subTest(absolute=absolute):
                root = self.fresh(tree)
                prefix = join(root, "") if absolute else ""
                result = self.run_tool([prefix + "*.txt", "x", "y"], root)
                self.check(result, 1,
                           BANNER + [prefix + "a.txt", prefix + "mem.txt", ERROR_LINE,
                                     describe(CAUSE_READ, join(root, "mem.txt"), errno.EIO)],
                           root, dict(tree, **{"a.txt": Y, "mem.txt.tmp": b""}))


@unittest.skipUnless(shutil.which("chattr"), "needs chattr")
class SwapFailures(LexswapTestCase):
    def test_rename_failure_names_the_path_only(self):
        # An immutable file cannot be renamed over: the swap fails after the
        # temporary file is complete.
        tree = {"a.txt": X, "b.txt": X}
        root = self.fresh(tree)
        path = os.path.join(root, "a.txt")
        if subprocess.run(["chattr", "+i", path], capture_output=True).returncode:
            self.skipTest("cannot make a file immutable here")
        try:
            result = self.run_tool(["*.txt", "x", "y"], root)
        finally:
            subprocess.run(["chattr", "-i", path], check=True)
        self.check(result, 1, BANNER + ["a.txt"], root, dict(tree, **{"a.txt.tmp": Y}))


class TempFileFailures(LexswapTestCase):
    def test_directory_at_temp_name(self):
        tree = {"a.txt": X, "a.txt.tmp/keep": b"keep", "b.txt": X}
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "x", "y"], root)
        # Which cause and system message describe "cannot remove or create
        # a directory's name" is the tool's choice; the rest is fixed.
        head = console(*BANNER, "a.txt", ERROR_LINE)
        self.assertTrue(result.out.startswith(head), result.out)
        tail = result.out[len(head):].decode("utf-8", "replace")
        errnos = [errno.EACCES, errno.EEXIST]
        if SUPPORTS_POSIX_FILES:
            errnos += [errno.EISDIR, errno.ENOTEMPTY, errno.EPERM]
        pattern = r"-> (%s): a\.txt\.tmp \((%s)\)%s" % (
            "|".join(re.escape(c) for c in ALL_CAUSES),
            "|".join(re.escape(system_message(e)) for e in errnos),
            re.escape(CONSOLE_EOL.decode()))
        self.assertRegex(tail, "^" + pattern + "$")
        self.assertEqual(result.err, b"")
        self.assertEqual(result.code, 1)
        self.assertEqual(read_tree(root), with_dirs(tree))


class PathLimit(LexswapTestCase):
    """Paths near the limit, built from many short directory names. Where
    files are reached through their directory, only a mask's directory is
    limited."""

    LEVEL = "d" * 7

    def deep_rel(self, length):
        """A relative path of exactly length bytes: short directories and a
        file name of 100 to 107 bytes ending in ".txt"."""
        levels = (length - 100) // (len(self.LEVEL) + 1)
        name_len = length - levels * (len(self.LEVEL) + 1)
        return "/".join([self.LEVEL] * levels + ["f" * (name_len - 4) + ".txt"])

    def full_form_extra(self):
        """How much longer the full form of an absolute path is than the
        path (Wine puts a drive in front)."""
        root = self.fresh()
        return len(full_form(root)) - len(root)

    def test_absolute_paths(self):
        extra = self.full_form_extra()
        for length, fails in [
            (PATH_LIMIT - extra - len(TEMP_SUFFIX) - 1, False),  # temp name one short
            (PATH_LIMIT - extra - len(TEMP_SUFFIX), WHOLE_PATHS),  # temp name at the limit
        ]:
            with self.subTest(length=length):
                root = self.fresh()
                rel = self.deep_rel(length - len(root) - 1)
                self.assertEqual(len(root) + 1 + len(rel), length)
                tree = {rel: X}
                make_tree(root, tree)
                path = join(root, *rel.split("/"))
                result = self.run_tool([path, "x", "y"], root)
                if fails:
                    self.check(result, 1,
                               BANNER + [path, ERROR_LINE,
                                         describe(CAUSE_BAD_PATH, path + TEMP_SUFFIX)],
                               root, tree)
                else:
                    self.check(result, 0, BANNER + [path, summary(1)], root, {rel: Y})

    def test_path_at_limit_cannot_be_opened(self):
        root = self.fresh()
        rel = self.deep_rel(PATH_LIMIT - len(root) - 1)
        tree = {rel: X}
        make_tree(root, tree)
        parts = rel.split("/")
        path = join(root, *parts)
        self.assertEqual(len(path), PATH_LIMIT)
        mask = join(root, *parts[:-1], "*.txt")
        result = self.run_tool([mask, "x", "y"], root)
        if WHOLE_PATHS:
            self.check(result, 1,
                       BANNER + [path, ERROR_LINE, describe(CAUSE_BAD_PATH, path)],
                       root, tree)
        else:
            self.check(result, 0, BANNER + [path, summary(1)], root, {rel: Y})

    @unittest.skipIf(WHOLE_PATHS, "every path is limited")
    def test_mask_directory_at_the_limit(self):
        # The directory of a mask is passed to the system as typed.
        root = self.fresh()
        rel = self.deep_rel(PATH_LIMIT - len(root) + 250)
        tree = {rel: X}
        make_tree(root, tree)
        directory = join(root, *rel.split("/")[:-1]) + SEP
        self.assertGreaterEqual(len(directory), PATH_LIMIT)
        try:
            result = self.run_tool([directory + "*.txt", "x", "y"], root)
            self.check(result, 1,
                       BANNER + [directory, ERROR_LINE,
                                 describe(CAUSE_BAD_PATH, directory, errno.ENAMETOOLONG)],
                       root, tree)
        finally:
            # Removed with descriptor-relative calls: the path is too long.
            shutil.rmtree(os.path.join(root, rel.split("/")[0]))

    def test_full_form_of_relative_paths(self):
        # The working directory makes the full form long while the relative
        # path stays short.
        name = "a.txt"
        extra = self.full_form_extra()
        for full_len, failing in [
            (PATH_LIMIT, name),  # the file's own full form at the limit
            (PATH_LIMIT - len(TEMP_SUFFIX), name + TEMP_SUFFIX),  # its temp's
            (PATH_LIMIT - len(TEMP_SUFFIX) - 1, None),
        ]:
            with self.subTest(full_len=full_len):
                root = self.fresh()
                cwd_len = full_len - extra - len(SEP) - len(name)
                levels = (cwd_len - len(root)) // (len(self.LEVEL) + 1) - 1
                first = "e" * (cwd_len - len(root) - 1 - levels * (len(self.LEVEL) + 1))
                cwd_rel = "/".join([first] + [self.LEVEL] * levels)
                self.assertEqual(len(root) + 1 + len(cwd_rel), cwd_len)
                tree = {cwd_rel + "/" + name: X}
                make_tree(root, tree)
                result = self.run_tool([name, "x", "y"], os.path.join(root, cwd_rel))
                if failing and WHOLE_PATHS:
                    self.check(result, 1,
                               BANNER + [name, ERROR_LINE, describe(CAUSE_BAD_PATH, failing)],
                               root, tree)
                else:
                    self.check(result, 0, BANNER + [name, summary(1)], root,
                               {cwd_rel + "/" + name: Y})


if __name__ == "__main__":
    unittest.main()
