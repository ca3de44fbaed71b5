"""Command line, banner block, word pairs, the mask argument and the
summary line."""

import unittest

from lexswap_harness import BANNER, ODD_WORDS, LexswapTestCase, crlf, summary

TREE = {
    "a.txt": b"a a\n",
    "b.txt": b"/S /N a\n",
    "c.dat": b"a\n",
}


class CommandLineWithoutRewrites(LexswapTestCase):
    """Runs that touch no file: options alone, odd word counts, empty masks."""

    CASES = [
        # args, exit code, console lines
        ([], 0, BANNER + [summary(0)]),
        (["/S"], 0, BANNER + [summary(0)]),
        (["/s"], 0, BANNER + [summary(0)]),
        (["/N"], 0, []),
        (["/n"], 0, []),
        (["/S", "/N"], 0, []),
        (["/s", "/n"], 0, []),
        # "/N" first: '/S' becomes the mask and three words remain.
        (["/N", "/S", "*.txt", "a", "b"], 1, []),
        (["*.txt", "a"], 1, BANNER + ODD_WORDS),
        (["/S", "*.txt", "a", "b", "c"], 1, BANNER + ODD_WORDS),
        (["/S", "/N", "*.txt", "a"], 1, []),
        (["/N", "*.txt", "a", "b", "c"], 1, []),
        # '/N' after '/S' and a mask is an ordinary word: odd count.
        (["*.txt", "/N", "a", "b"], 1, BANNER + ODD_WORDS),
        ([";", "a", "b"], 0, BANNER + [summary(0)]),
        ([";;;"], 0, BANNER + [summary(0)]),
        (["nomatch.txt", "a", "b"], 0, BANNER + [summary(0)]),
        (["", "a", "b"], 0, BANNER + [summary(0)]),
    ]

    def test_cases(self):
        for args, code, out in self.CASES:
            with self.subTest(args=args):
                self.runs(TREE, args, code, out, TREE)


class CommandLineWithRewrites(LexswapTestCase):
    CASES = [
        # args, console lines, files afterwards (changes to TREE)
        (["/s", "/n", "*.txt", "a", "b"], [],
         {"a.txt": crlf(b"b b"), "b.txt": crlf(b"/S /N b")}),
        (["/n", "*.txt", "a", "b"], [],
         {"a.txt": crlf(b"b b"), "b.txt": crlf(b"/S /N b")}),
        (["/S", "/N", "*.txt", "a", "b"], [],
         {"a.txt": crlf(b"b b"), "b.txt": crlf(b"/S /N b")}),
        # No words: the files are still rewritten (line ends normalised).
        (["*.txt"], BANNER + ["a.txt", "b.txt", summary(0)],
         {"a.txt": crlf(b"a a"), "b.txt": crlf(b"/S /N a")}),
        # Empty pieces of the mask argument are dropped; order is kept.
        (["a.txt;;c.dat;", "a", "b"], BANNER + ["a.txt", "c.dat", summary(3)],
         {"a.txt": crlf(b"b b"), "c.dat": crlf(b"b")}),
        ([";c.dat;a.txt", "a", "b"], BANNER + ["c.dat", "a.txt", summary(3)],
         {"a.txt": crlf(b"b b"), "c.dat": crlf(b"b")}),
        # The same file twice: rewritten twice, counted twice.
        (["a.txt;a.txt", "a", "a"], BANNER + ["a.txt", "a.txt", summary(4)],
         {"a.txt": crlf(b"a a")}),
        (["a.txt;*.txt", "a", "aa"], BANNER + ["a.txt", "a.txt", "b.txt", summary(7)],
         {"a.txt": crlf(b"aaaa aaaa"), "b.txt": crlf(b"/S /N aa")}),
        # Options are recognised only in their positions; elsewhere they are words.
        (["b.txt", "/S", "S", "/N", "N"], BANNER + ["b.txt", summary(2)],
         {"b.txt": crlf(b"S N a")}),
        # An empty Org word replaces nothing; an empty Dest word deletes.
        (["a.txt", "", "x"], BANNER + ["a.txt", summary(0)],
         {"a.txt": crlf(b"a a")}),
        (["a.txt", "a", ""], BANNER + ["a.txt", summary(2)],
         {"a.txt": crlf(b" ")}),
    ]

    def test_cases(self):
        for args, out, changes in self.CASES:
            with self.subTest(args=args):
                after = dict(TREE)
                after.update(changes)
                self.runs(TREE, args, 0, out, after)

    def test_summary_is_plain_decimal(self):
        # A six-digit total: no grouping, no padding.
        tree = {"a.txt": b"a" * 123456 + b"\n" + b"b" * 10}
        self.runs(tree, ["a.txt", "a", "", "b", "bc"], 0,
                  BANNER + ["a.txt", summary(123466)],
                  {"a.txt": crlf(b"", b"bc" * 10)})


if __name__ == "__main__":
    unittest.main()
