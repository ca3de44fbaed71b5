"""What happens around a run: another program saves a file while it waits
to take its name, a request to stop (a real signal) comes in the middle, and
a tree is deeper than a path can reach."""

import errno
import os
import signal
import subprocess
import unittest

from lexswap_harness import (BANNER, CAUSE_SHARING, ERROR_LINE,
                             SUPPORTS_POSIX_FILES, WINDOWS, InterposedTestCase,
                             command, crlf, describe, native_binary,
                             read_tree, summary, with_dirs)

X = b"x\n"
Y = crlf(b"y")
SAVED = b"saved by another program\n"


@unittest.skipUnless((SUPPORTS_POSIX_FILES and native_binary()) or WINDOWS,
                     "interposes a library call with LD_PRELOAD")
class AnotherProgramSaves(InterposedTestCase):
    """A file saved by another program after it was read, while its rewrite
    waits to take its name, keeps the other program's content and is
    reported; the files before it take their names, later ones do not."""

    TREE = {"a.txt": X, "b.txt": X, "c.txt": X}

    def test_save_while_the_rewrite_waits(self):
        # On Linux the group's flush runs on the first waiting file; on
        # Windows each file is flushed on its own.
        flushed = "b.txt.tmp" if WINDOWS else "a.txt.tmp"
        for how in ("write", "replace"):
            with self.subTest(how=how):
                root = self.fresh(self.TREE)
                result = self.run_with_event(["*.txt", "x", "y"], root, "flush", flushed, how,
                                             os.path.join(root, "b.txt"))
                self.check(result, 1,
                           BANNER + ["a.txt", "b.txt", ERROR_LINE,
                                     describe(CAUSE_SHARING, "b.txt")],
                           root, {"a.txt": Y, "b.txt": SAVED, "c.txt": X})


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary(), "POSIX signals")
class RequestToStop(InterposedTestCase):
    """SIGINT, SIGTERM or SIGHUP: the files that took their names stay
    rewritten, the others stay as they were, no temporary file is left, and
    the process ends as the signal ends it."""

    TREE = {"a.txt": X, "b.txt": X, "c.txt": b"x\n" * 100000, "d.txt": X}

    def test_signal_at_each_stage(self):
        cases = [
            # signal, the call it comes before, files rewritten
            (signal.SIGINT, ("read", "c.txt"), []),  # while c is read
            (signal.SIGTERM, ("flush", "*"), []),  # during the group's flush
            (signal.SIGHUP, ("rename", "b.txt.tmp"), ["a.txt", "b.txt"]),  # b's rename
        ]
        for signum, (call, name), renamed in cases:
            with self.subTest(signal=signum.name):
                root = self.fresh(self.TREE)
                result = self.run_with_event(["*.txt", "x", "y"], root, call, name, "signal",
                                             int(signum))
                self.assertEqual(result.code, -signum, result.out)
                after = dict(self.TREE)
                after.update({f: crlf(b"y") for f in renamed})
                self.assertEqual(read_tree(root), with_dirs(after))

    def test_signal_from_outside(self):
        # A tree large enough that the signal comes in the middle of the run.
        tree = {"d%d/f%d.txt" % (i % 10, i): b"x\n" * 2000 for i in range(600)}
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                root = self.fresh(tree)
                proc = subprocess.Popen(command() + ["/S", "*.txt", "x", "y"], cwd=root,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                # A second file's path is out once the first has taken its
                # name: the run is under way, with files in flight.
                paths = 0
                for line in proc.stdout:
                    paths += line.endswith(b".txt\n")
                    if paths == 2:
                        break
                proc.send_signal(signum)
                proc.stdout.read()
                code = proc.wait(timeout=60)
                proc.stdout.close()
                files = read_tree(root)
                self.assertEqual(sorted(n for n in files if n.endswith(".tmp")), [])
                for name, data in tree.items():
                    self.assertIn(files[name], (data, data.replace(b"x\n", b"y\r\n")), name)
                if code != 0:
                    self.assertEqual(code, -signum)


if __name__ == "__main__":
    unittest.main()
