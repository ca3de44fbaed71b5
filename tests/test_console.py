"""The console is a report: when it goes away (a reader that closes the pipe,
a full disk under a redirection, a closed standard output) the run still
rewrites every file and ends with the exit code it would have had."""

import subprocess
import unittest

from lexswap_harness import (SUPPORTS_POSIX_FILES, WINDOWS, LexswapTestCase,
                             command, crlf, environment_with, read_tree,
                             windows_launch, with_dirs)

FILES = 200
TREE = {"d%d/f%03d.txt" % (i % 5, i): b"alpha\n" for i in range(FILES)}
AFTER = {name: crlf(b"omega") for name in TREE}


def tool_argv(args, cwd):
    """The command line and environment that run the tool with args in cwd."""
    if WINDOWS:
        argv, env = windows_launch(args, cwd, 1252, ())
        return argv, environment_with(env)
    return command() + list(args), None


class ConsoleGoesAway(LexswapTestCase):
    ARGS = ["/S", "*.txt", "alpha", "omega"]

    def test_reader_closes_the_pipe_after_one_line(self):
        root = self.fresh(TREE)
        argv, env = tool_argv(self.ARGS, root)
        proc = subprocess.Popen(argv, cwd=root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=env)
        proc.stdout.readline()
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=60), 0, "exit code")
        self.assertEqual(read_tree(root), with_dirs(AFTER))

    @unittest.skipUnless(SUPPORTS_POSIX_FILES, "needs /dev/full and descriptor control")
    def test_full_disk_and_closed_output(self):
        cases = {
            "full disk": {"stdout": open("/dev/full", "wb")},
            # With input and output closed, the first two files opened would
            # take descriptors 0 and 1, and console text would go into one.
            "closed standard input and output": {"stdout": None, "close_stdout": True},
        }
        for name, how in cases.items():
            with self.subTest(name):
                root = self.fresh(TREE)
                argv = command() + self.ARGS
                if how.get("close_stdout"):
                    argv = ["sh", "-c", 'exec "$@" <&- >&-', "sh"] + argv
                    code = subprocess.call(argv, cwd=root, stdin=subprocess.DEVNULL,
                                           timeout=60)
                else:
                    with how["stdout"] as out:
                        code = subprocess.call(argv, cwd=root, stdin=subprocess.DEVNULL,
                                               stdout=out, timeout=60)
                self.assertEqual(code, 0, "exit code")
                self.assertEqual(read_tree(root), with_dirs(AFTER))


if __name__ == "__main__":
    unittest.main()
