"""A rewritten file is on the disk before it takes its name, by a flush of
its own (not of its file system), and the directories that received one are
synced before the tool exits, after a failure too: the order of the calls as
traced (strace; Wine's relay trace for the Windows build), under each flush
method, and flushes that fail."""

import errno
import os
import re
import resource
import shutil
import subprocess
import unittest

from lexswap_harness import (BANNER, CAUSE_NOT_FOUND, CAUSE_WRITE,
                             ERROR_LINE, QUOTED, SUPPORTS_POSIX_FILES, WINDOWS,
                             InterposedTestCase, LexswapTestCase, Link,
                             can_start_under, console, crlf, describe,
                             full_form, join,
                             native_binary, read_tree, summary, trace,
                             with_dirs)

X = b"x\n"
Y = crlf(b"y")
BIG = b"x\n" * (3 << 19)  # 3 MB: write-back starts before the sync

# Files in the top directory and two levels below; "skip" receives nothing.
TREE = {
    "a.txt": X,
    "big.txt": BIG,
    "d/b.txt": X,
    "d/e/c.txt": X,
    "d/e/d.txt": X,
    "f/g.txt": X,
    "skip/h.dat": X,
}
TRACED = "fdatasync,fsync,syncfs,rename,renameat,renameat2,sync_file_range,write"


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary() and shutil.which("strace"),
                     "traces the native binary with strace")
class TracedSyncs(LexswapTestCase):
    def test_each_file_flushed_before_its_rename_and_the_renames_after_the_last(self):
        cases = [
            # tree, arguments, exit code, files rewritten
            (TREE, ["/S", "*.txt", "x", "y"], 0,
             ["a.txt", "big.txt", "d/b.txt", "d/e/c.txt", "d/e/d.txt", "f/g.txt"]),
            # The run stops at f/bad.txt; what was renamed before is synced.
            (dict(TREE, **{"f/bad.txt": Link("nowhere")}), ["/S", "*.txt", "x", "y"], 1,
             ["a.txt", "big.txt", "d/b.txt", "d/e/c.txt", "d/e/d.txt"]),
        ]
        # The method of the file system the tests run on, and each forced.
        for method in (None, "each", "batch", "filesystem"):
            for tree, args, code, rewritten in cases:
                with self.subTest(method=method, code=code):
                    self.check_order(method, tree, args, code, rewritten)

    def check_order(self, method, tree, args, code, rewritten):
        root = self.fresh(tree)
        env = dict(os.environ)
        env.pop("LEXSWAP_FLUSH", None)
        if method:
            env["LEXSWAP_FLUSH"] = method
        traced = trace(args, root, TRACED, os.path.join(self._scratch, "strace.log"), env=env)
        if traced is None:
            self.skipTest("strace cannot trace here")
        proc, traced = traced
        self.assertEqual(proc.returncode, code, proc.stdout[-300:])
        # Every call succeeded (a write returns what it wrote).
        failed = [call for call in traced
                  if call[3] < 0 or (call[3] != 0 and call[0] != "write")]
        self.assertEqual(failed, [])
        # (call, path): a descriptor's path, or a rename's target; a
        # sync_file_range that waits is "wait".
        calls = [("wait" if name == "sync_file_range" and "WAIT_AFTER" in params else name,
                  path or os.path.join(root, strings[-1]))
                 for name, path, strings, _, params in traced]
        # A rename within a directory descriptor names the files in it.
        renames = [(i, os.path.join(path or root, strings[0]),
                    os.path.join(path or root, strings[1]))
                   for i, (name, path, strings, _, _) in enumerate(traced)
                   if name.startswith("rename")]
        self.assertEqual([(temp, target) for _, temp, target in renames],
                         [(os.path.join(root, f + ".tmp"), os.path.join(root, f))
                          for f in rewritten])
        names = [name for name, _ in calls]
        # Without a method forced, the one chosen for the file system the
        # tests run on.
        found = ("filesystem" if "syncfs" in names else
                 "each" if "fdatasync" in names else "batch")
        if method:
            self.assertEqual(found, method)
        each = found == "each"
        for i, temp, _ in renames:
            last_write = max(j for j, call in enumerate(calls) if call == ("write", temp))
            after = [name for j, (name, path) in enumerate(calls)
                     if path == temp and last_write < j < i]
            # Its write-back starts once it is complete, before its flush.
            self.assertEqual(after[:1], ["sync_file_range"], temp)
            if found == "filesystem":
                # A flush of the file system after it was complete, then its
                # own error asked, before its rename.
                flushed = [j for j, (name, _) in enumerate(calls)
                           if name == "syncfs" and last_write < j < i]
                self.assertTrue(flushed, temp)
                self.assertTrue([j for j, call in enumerate(calls)
                                 if call == ("wait", temp) and flushed[0] < j < i], temp)
            elif each:
                # Its own sync before its rename.
                self.assertIn("fdatasync", after, temp)
            else:
                # Written out and waited for (which gives its own error),
                # then one fsync of a file of the group before the rename.
                waited = [j for j, call in enumerate(calls)
                          if call == ("wait", temp) and last_write < j < i]
                self.assertTrue(waited, temp)
                self.assertTrue([j for j, (name, path) in enumerate(calls)
                                 if name == "fsync" and path.endswith(".tmp")
                                 and waited[0] < j < i], temp)
        # Write-back of a large file starts while it is written.
        big = os.path.join(root, "big.txt.tmp")
        big_writes = [j for j, call in enumerate(calls) if call == ("write", big)]
        self.assertLess(calls.index(("sync_file_range", big)), big_writes[-1])
        # Only the file system's own flush flushes the whole file system.
        self.assertEqual("syncfs" in names, found == "filesystem")
        if found == "filesystem":
            # The renames reach the disk with a flush after the last.
            self.assertGreater(max(j for j, name in enumerate(names) if name == "syncfs"),
                               renames[-1][0])
            return
        # The renames reach the disk with a sync of the directories they were
        # made in, after the last rename into each: where each file is synced
        # on its own, of every one; where the journal commits in order, of
        # the last, which commits those before it.
        last_into = {}
        for i, _, target in renames:
            last_into[os.path.dirname(target)] = i
        synced = {path: j for j, (name, path) in enumerate(calls) if name == "fsync"}
        dirs = last_into if each else {os.path.dirname(renames[-1][2]): renames[-1][0]}
        for directory, i in dirs.items():
            self.assertGreater(synced.get(directory, -1), i, directory)


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX links")
class LaterFileLeadingToAnEarlierOne(LexswapTestCase):
    """A later file is read only after the rewrite of an earlier file it
    leads to has taken its name, though that one may still wait for its
    sync when the later one's turn comes."""

    def test_read_after_the_earlier_rewrite(self):
        xy, xyy = crlf(b"xy"), crlf(b"xyy")
        cases = [
            # tree, mask, exit code, lines after the banner, files afterwards
            ("link to it", {"a.txt": X, "b.txt": Link("a.txt")}, "*.txt", 0,
             ["a.txt", "b.txt", summary(2)], {"a.txt": xy, "b.txt": xyy}),
            ("the same file twice", {"a.txt": X}, "a.txt;a.txt", 0,
             ["a.txt", "a.txt", summary(2)], {"a.txt": xyy}),
            # Another name of the old file keeps the old content.
            ("hard link to it", {"a.txt": X}, "*.txt", 0,
             ["a.txt", "b.txt", summary(2)], {"a.txt": xy, "b.txt": xy}),
            # By b.txt's turn the temporary file has taken its name.
            ("link to its temporary file", {"a.txt": X, "b.txt": Link("a.txt.tmp")}, "*.txt", 1,
             ["a.txt", "b.txt", ERROR_LINE, describe(CAUSE_NOT_FOUND, "b.txt", errno.ENOENT)],
             {"a.txt": xy, "b.txt": Link("a.txt.tmp")}),
            # The second listing finds a.txt's temporary file while it waits.
            ("its temporary file in a later listing", {"a.txt": X}, "a.txt;a.txt*", 0,
             ["a.txt", "a.txt", summary(2)], {"a.txt": xyy}),
        ]
        for what, tree, mask, code, lines, after in cases:
            with self.subTest(what):
                root = self.fresh(tree)
                if what == "hard link to it":
                    os.link(os.path.join(root, "a.txt"), os.path.join(root, "b.txt"))
                result = self.run_tool([mask, "x", "xy"], root)
                self.check(result, code, BANNER + lines, root, after)


@unittest.skipUnless((SUPPORTS_POSIX_FILES and native_binary()) or WINDOWS,
                     "interposes a library call with LD_PRELOAD")
class FailingSyncs(InterposedTestCase):
    # Each flush method, and the call that reports a file's own write-back
    # error under it: fdatasync where each file is synced on its own, a
    # waiting sync_file_range where each is written out before one fsync.
    # Wine flushes a Windows file with fsync.
    METHODS = [(None, "fsync")] if WINDOWS else [("each", "fdatasync"),
                                                  ("batch", "sync_file_range")]
    # Files after b.txt may be rewritten while b.txt waits for its sync;
    # after its failure they must be as if never begun, d.txt's leftover
    # temporary file too.
    TREE = {"a.txt": X, "b.txt": X, "c.txt": X, "d.txt": X, "d.txt.tmp": b"left over\n",
            "e.txt": X}

    @staticmethod
    def flush_env(method):
        return {"LEXSWAP_FLUSH": method} if method else {}

    def test_file_sync_fails(self):
        # A write failure of the file: the run stops there, the input stays,
        # and the sync is not tried again.
        for method, call in self.METHODS:
            for options in ([], ["/N"]):
                with self.subTest(method=method, options=options):
                    root = self.fresh(self.TREE)
                    result, failed = self.run_with_fault(options + ["*.txt", "x", "y"], root,
                                                         call, "b.txt.tmp", errno.EIO,
                                                         env=self.flush_env(method))
                    self.assertEqual(failed, [os.path.join(root, "b.txt.tmp")])
                    out = [] if options else BANNER + [
                        "a.txt", "b.txt", ERROR_LINE,
                        describe(CAUSE_WRITE, full_form(join(root, "b.txt.tmp")), errno.EIO)]
                    self.check(result, 1, out, root,
                               dict(self.TREE, **{"a.txt": Y, "b.txt.tmp": Y}))

    @unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX resource limits")
    def test_memory_runs_out_after_a_file_whose_sync_fails(self):
        # The sync failure ends the run as it would have before b.txt was
        # begun: exit code 1, and b.txt leaves no temporary file.
        limit = {resource.RLIMIT_AS: 512 << 20}
        if not can_start_under(limit):
            self.skipTest("this build cannot start under an address-space limit")
        tree = {"a.txt": X, "b.txt": b"a" * 20000 + b"\n"}
        for method, call in self.METHODS:
            with self.subTest(method=method):
                root = self.fresh(tree)
                # "aa" overlaps "a": the pairs do not act alone, and b.txt's
                # line is built whole through them.
                result, failed = self.run_with_fault(
                    ["*.txt", "a", "d" * 100000, "aa", "aa"], root, call, "a.txt.tmp",
                    errno.EIO, limits=limit, env=self.flush_env(method))
                self.assertEqual(failed, [os.path.join(root, "a.txt.tmp")])
                self.check(result, 1,
                           BANNER + ["a.txt", ERROR_LINE,
                                     describe(CAUSE_WRITE, join(root, "a.txt.tmp"), errno.EIO)],
                           root, dict(tree, **{"a.txt.tmp": crlf(b"x")}))

    @unittest.skipIf(WINDOWS, "Windows files are flushed one by one, moves written through")
    def test_group_sync_fails(self):
        # The one fsync of the group fails. Each other file is then synced on
        # its own to find the one that failed; files before it take their
        # names, it is reported, and later ones leave no trace.
        tree = {"a.txt": X, "b.txt": X, "c.txt": X, "d.txt": X}
        root = self.fresh(tree)
        result, failed = self.run_with_fault(["*.txt", "x", "y"], root, "fsync", "*", errno.EIO,
                                             also=[("fdatasync", "c.txt.tmp", errno.EIO)],
                                             env=self.flush_env("batch"))
        self.assertIn(os.path.join(root, "d.txt.tmp"), failed)
        self.assertIn(os.path.join(root, "c.txt.tmp"), failed)
        self.check(result, 1,
                   BANNER + ["a.txt", "b.txt", "c.txt", ERROR_LINE,
                             describe(CAUSE_WRITE, join(root, "c.txt.tmp"), errno.EIO)],
                   root, dict(tree, **{"a.txt": Y, "b.txt": Y, "c.txt.tmp": Y}))

    @unittest.skipIf(WINDOWS, "Windows moves are written through")
    def test_directory_sync_fails(self):
        # Every sync of a directory fails. The files take their names; the
        # last flush, which puts the renames on the disk, fails.
        bad = join("e", "bad.txt")
        for method in ("each", "batch"):
            for failing_file in (False, True):
                with self.subTest(method=method, failing_file=failing_file):
                    tree = {"a.txt": X, "d/b.txt": X}
                    if failing_file:
                        tree["e/bad.txt"] = Link("nowhere")
                    root = self.fresh(tree)
                    # Each directory renamed into is synced, the top one
                    # first; where the journal commits in order, the last
                    # (and the group's file, which is not to fail here).
                    synced = root if method == "each" else os.path.join(root, "d")
                    result, failed = self.run_with_fault(
                        ["/S", "*.txt", "x", "y"], root, "fsync",
                        "*" if method == "each" else "d", errno.EIO,
                        env=self.flush_env(method))
                    self.assertIn(synced, failed)
                    if failing_file:
                        # Only the failure of the file is reported.
                        tail = [bad, ERROR_LINE, describe(CAUSE_NOT_FOUND, bad, errno.ENOENT)]
                    else:
                        # After a complete walk: reported, without the summary.
                        tail = [ERROR_LINE, describe(CAUSE_WRITE, synced + "/", errno.EIO)]
                    self.check(result, 1, BANNER + ["a.txt", join("d", "b.txt")] + tail, root,
                               dict(tree, **{"a.txt": Y, "d/b.txt": Y}))


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary() and os.geteuid() == 0,
                     "mounts a small tmpfs: needs root")
class SpaceRunsOut(LexswapTestCase):
    """Rewritten files that wait never make a run fail for space where a run
    that finishes each file before the next would succeed."""

    def setUp(self):
        super().setUp()
        self.mount = self.fresh()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", self.mount],
                              capture_output=True)
        # Root that cannot mount a tmpfs is a broken test machine: fail.
        self.assertEqual(done.returncode, 0, "cannot mount a tmpfs: %s" % done.stderr)

    def tearDown(self):
        subprocess.run(["umount", self.mount], check=True)
        super().tearDown()

    def test_files_wait_while_little_space_is_free(self):
        # Five files of 1 MB, with 1.6 MB free: each rewrite needs the space
        # its own old file frees once the one before has taken its name.
        body = b"x" * 1023 + b"\n"
        tree = {"f%d.txt" % i: body * 1024 for i in range(5)}
        root = os.path.join(self.mount, "t")
        os.mkdir(root)
        for name, data in tree.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        stats = os.statvfs(self.mount)
        filler = stats.f_bavail * stats.f_frsize - (1600 << 10)
        with open(os.path.join(self.mount, "filler"), "wb") as f:
            f.write(b"\0" * filler)
        # The same size in and out: x becomes y, LF becomes CR LF only where
        # the old file ended, so every new file needs one more block.
        result = self.run_tool(["*.txt", "x", "y"], root)
        new = (b"y" * 1023 + b"\r\n") * 1024
        self.check(result, 0, BANNER + sorted(tree) + [summary(5 * 1023 * 1024)], root,
                   {name: new for name in tree})


def unquoted(params):
    """The quoted strings of a relay trace's parameters, unescaped."""
    return [q.replace("\\\\", "\\") for q in QUOTED.findall(params)]


@unittest.skipUnless(WINDOWS, "Wine's relay trace of the Windows calls")
class WindowsWriteThrough(LexswapTestCase):
    RELAY = re.compile(r'^([0-9a-f]{4}):(Call|Ret)  ?KERNEL32\.(CreateFileW|FlushFileBuffers|'
                       r'MoveFileExW)\((.*?)\)(?: retval=([0-9a-f]+))?')

    @staticmethod
    def created_temp(params):
        """The temporary file that a CreateFileW call with these parameters
        creates, or None: other files, and opens of what already stands at a
        temporary name (the check before its move)."""
        names = unquoted(params)
        if not names or not names[0].endswith(".tmp"):
            return None
        disposition = params.rsplit('"', 1)[1].split(",")[4]
        # A 32-bit parameter, of which the trace may show a wider register.
        return names[0] if int(disposition, 16) & 0xFFFFFFFF == 1 else None  # CREATE_NEW

    def test_each_temporary_file_flushed_and_moved_with_write_through(self):
        root = self.fresh({"a.txt": X, "d/b.txt": X})
        result = self.run_tool(["/S", "*.txt", "x", "y"], root, env={"WINEDEBUG": "+relay"})
        self.assertEqual(result.out, console(*BANNER, "a.txt", join("d", "b.txt"), summary(2)))
        self.assertEqual(result.code, 0)
        self.assertEqual(read_tree(root), with_dirs({"a.txt": Y, "d/b.txt": Y}))
        # In each thread's calls: the handle of each temporary file created,
        # the handles flushed, and each move with its flags and whether the
        # file moved had been flushed.
        created, flushed, moves, open_call = {}, set(), [], {}
        for line in result.err.decode("latin-1").splitlines():
            m = self.RELAY.match(line)
            if not m:
                continue
            tid, kind, call, params, retval = m.groups()
            if kind == "Call":
                open_call[tid] = params
                if call == "MoveFileExW":
                    source, target = unquoted(params)[:2]
                    flags = int(params.rsplit(",", 1)[1], 16)
                    moves.append((source, target, flags, created.get(source) in flushed))
                continue
            params = open_call.pop(tid, "")
            temp = self.created_temp(params) if call == "CreateFileW" else None
            if temp:
                created[temp] = int(retval, 16)
                flushed.discard(int(retval, 16))
            elif call == "FlushFileBuffers" and int(retval, 16) != 0:
                flushed.add(int(params, 16))
        # MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, after a flush.
        self.assertEqual(moves, [("a.txt.tmp", "a.txt", 9, True),
                                 (join("d", "b.txt.tmp"), join("d", "b.txt"), 9, True)])


if __name__ == "__main__":
    unittest.main()
