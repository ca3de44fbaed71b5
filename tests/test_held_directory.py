"""Under Windows, where files are reached by their whole paths, a directory
the walk has entered is held open without delete sharing: while its files
are rewritten, another program cannot rename it away."""

import fcntl
import os
import select
import subprocess
import tempfile
import time
import unittest

from lexswap_harness import (BANNER, RUN_TIMEOUT, WINDOWS, LexswapTestCase,
                             command, console, crlf, full_form, join,
                             listing_order, read_tree, summary,
                             windows_launch, with_dirs)

X = b"x\n"
Y = crlf(b"y")
ERROR_SHARING_VIOLATION = 32


@unittest.skipUnless(WINDOWS, "Windows sharing modes")
class RenameWhileHeld(LexswapTestCase):
    """The tool is kept inside directory d by a console pipe that nobody
    reads (its lines of d's files fill the pipe twice over); meanwhile
    another Windows program tries to rename d. Only d itself is tried: Wine
    lets a directory above a held one be renamed."""

    def move(self, source, target):
        """Renames source to target from another Windows program; returns
        the system's error code (0: it moved)."""
        launcher = os.environ["LEXSWAP_LAUNCHER"]
        with tempfile.TemporaryFile() as out:
            subprocess.run(command()[:-1] + [launcher, "--move", full_form(source),
                                             full_form(target)],
                           stdout=out, check=True, timeout=RUN_TIMEOUT)
            out.seek(0)
            return int(out.read())

    def test_directory_of_files_in_progress_cannot_be_renamed(self):
        read_end, write_end = os.pipe()
        try:
            # The smallest pipe the system gives keeps the tree small.
            fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
            capacity = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
            names = ["%04d%s.txt" % (i, "f" * 100) for i in range(2 * capacity // 100)]
            root = self.fresh({"d/" + name: X for name in names})
            first = os.path.join(root, "d", listing_order(names)[0])
            argv, env = windows_launch(["/S", "*.txt", "x", "y"], root, 1252, ())
            environment = {k: v for k, v in dict(os.environ, **env).items() if v is not None}
            with tempfile.TemporaryFile() as err:
                proc = subprocess.Popen(argv, cwd=root, stdin=subprocess.DEVNULL,
                                        stdout=write_end, stderr=err, env=environment)
                os.close(write_end)
                write_end = None
                try:
                    deadline = time.monotonic() + RUN_TIMEOUT
                    while read_file(first) != Y:
                        self.assertLess(time.monotonic(), deadline, "the first file is not done")
                        time.sleep(0.05)
                    error = self.move(os.path.join(root, "d"), os.path.join(root, "moved"))
                finally:
                    # Whatever failed above, the run is let go on to its end.
                    out = drain(read_end, proc, time.monotonic() + RUN_TIMEOUT)
                err.seek(0)
                result_err = err.read()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.assertEqual(error, ERROR_SHARING_VIOLATION)
        lines = [join("d", name) for name in listing_order(names)]
        self.assertEqual(out, console(*BANNER, *lines, summary(len(names))))
        self.assertEqual(result_err, b"")
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(read_tree(root), with_dirs({"d/" + name: Y for name in names}))


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def drain(fd, proc, deadline):
    """Everything proc writes to the pipe fd until it ends. A process that
    started Wine's server may leave the pipe open in it, so the end is the
    process's end and an empty pipe, not the end of the pipe."""
    out = b""
    while True:
        ended = proc.poll() is not None
        chunk = os.read(fd, 65536) if select.select([fd], [], [], 0.1)[0] else b""
        out += chunk
        if ended and not chunk:
            return out
        if time.monotonic() > deadline:
            raise AssertionError("the run did not end; it wrote %r" % out[-200:])

if __name__ == "__main__":
    unittest.main()
