"""Files that are not text in the code page: a NUL byte anywhere, or a UTF-16
or UTF-32 byte-order mark at the start. They are left exactly as they were
(bytes, times, mode, the file itself), no temporary file stays and nothing
is counted for them, but their path lines are shown like every file the
masks take."""

import gzip
import os
import shutil
import stat
import unittest

from lexswap_harness import (BANNER, SUPPORTS_POSIX_FILES, TEMP_SUFFIX, LexswapTestCase,
                             crlf, listing_order, lstat_at, read_tree, summary)

BLOCK = 64 * 1024


def png():
    """The signature and the header chunk of a 1x1 image."""
    return (b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + b"\x00\x00\x00\x01" * 2 +
            b"\x08\x06\x00\x00\x00\x1f\x15\xc4\x89")


def executable():
    path = shutil.which("true") or "/bin/true"
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    return b"MZ\x90\x00\x03\x00\x00\x00FROM"


NOT_TEXT = {
    "archive.gz": gzip.compress(b"FROM the archive\n" * 100),
    "image.png": png(),
    "program": executable(),
    # UTF-16 with a byte-order mark: little-endian (ASCII gives NUL bytes),
    # and big-endian of characters none of whose bytes is NUL.
    "utf16le.txt": "FROM here\nand there\n".encode("utf-16"),
    "utf16be.txt": b"\xfe\xff" + "\u65e5\u672c\n".encode("utf-16-be"),
    # Text for blocks on end, then one NUL byte: found before the rename.
    "late.txt": b"FROM a line of text\n" * (3 * BLOCK // 20) + b"FROM\x00\n",
}


class NotTextLeftAsItWas(LexswapTestCase):
    def test_files_that_are_not_text(self):
        text = {"a.txt": b"FROM\n", "z.txt": b"FROM FROM\n",
                # A UTF-8 byte-order mark is text.
                "bom8.txt": b"\xef\xbb\xbfFROM\n"}
        tree = dict(NOT_TEXT, **text)
        root = self.fresh(tree)
        before = {name: lstat_at(root, name) for name in tree}
        result = self.run_tool(["*", "FROM", "TO"], root)
        after = dict(NOT_TEXT, **{"a.txt": crlf(b"TO"), "z.txt": crlf(b"TO TO"),
                                  "bom8.txt": crlf(b"\xef\xbb\xbfTO")})
        self.check(result, 0, BANNER + listing_order(tree) + [summary(4)], root, after)
        for name in NOT_TEXT:
            now = lstat_at(root, name)
            self.assertEqual((now.st_ino, now.st_mode, now.st_mtime_ns, now.st_nlink),
                             (before[name].st_ino, before[name].st_mode,
                              before[name].st_mtime_ns, before[name].st_nlink), name)
        self.assertFalse([n for n in os.listdir(root) if n.endswith(TEMP_SUFFIX)])

    def test_among_many_waiting_files_the_order_holds(self):
        # Not-text files between text files that wait to be flushed: the
        # console still names every file in order, and a failure after them
        # stops the run as usual.
        tree = {}
        for i in range(40):
            tree["f%02d.txt" % i] = (b"FROM\x00\n" if i % 3 == 0 else b"FROM\n")
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "FROM", "TO"], root)
        after = {name: data if b"\x00" in data else crlf(b"TO") for name, data in tree.items()}
        self.check(result, 0, BANNER + listing_order(tree) + [summary(26)], root, after)

    @unittest.skipUnless(SUPPORTS_POSIX_FILES, "POSIX modes and links")
    def test_read_only_file_and_a_link_to_one_stay(self):
        tree = {"ro.bin": b"\x00FROM\n", "a.txt": b"FROM\n"}
        root = self.fresh(tree)
        os.chmod(os.path.join(root, "ro.bin"), 0o444)
        os.symlink("ro.bin", os.path.join(root, "link.bin"))
        result = self.run_tool(["*", "FROM", "TO"], root)
        self.check(result, 0, BANNER + ["a.txt", "link.bin", "ro.bin", summary(1)])
        self.assertTrue(os.path.islink(os.path.join(root, "link.bin")))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, "ro.bin")).st_mode), 0o444)
        self.assertEqual(read_tree(root)["ro.bin"], b"\x00FROM\n")


if __name__ == "__main__":
    unittest.main()
