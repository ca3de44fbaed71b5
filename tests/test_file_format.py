"""The rewritten file's bytes: the line format (every line ends in CR LF)
and the word pairs applied to each line."""

import random
import unittest

from lexswap_harness import BANNER, LexswapTestCase, summary

LINE_FORMAT = [
    # input bytes, output bytes (no word pairs)
    (b"", b""),
    (b"a\nb", b"a\r\nb\r\n"),
    (b"a\r\nb\r\n", b"a\r\nb\r\n"),
    (b"x\r\n\r\ny", b"x\r\n\r\ny\r\n"),
    (b"\n", b"\r\n"),
    (b"\n\n\n", b"\r\n\r\n\r\n"),
    (b"\r\n", b"\r\n"),
    # A lone CR is content, also at the end and before CR LF.
    (b"\r", b"\r\r\n"),
    (b"a\r", b"a\r\r\n"),
    (b"a\rb\r", b"a\rb\r\r\n"),
    (b"a\r\r\n", b"a\r\r\n"),
    (b"a\r\r", b"a\r\r\r\n"),
    (b"a\n\rb", b"a\r\n\rb\r\n"),
    # 0x1A is ordinary content; nothing is cut short. A NUL byte makes the
    # file one that is not text, left as it was.
    (b"a\n\x1ac\x1a", b"a\r\n\x1ac\x1a\r\n"),
    (b"\x1a", b"\x1a\r\n"),
    (b"\x00\x00\n\x00", b"\x00\x00\n\x00"),
    (b"\x1a\nafter\n", b"\x1a\r\nafter\r\n"),
    # Tabs, trailing blanks, high bytes and a byte-order mark pass unchanged.
    (b"\t x \t\xff\x80\n", b"\t x \t\xff\x80\r\n"),
    (b"\xef\xbb\xbfbom\n", b"\xef\xbb\xbfbom\r\n"),
    # Long lines and line ends at the edges of 128- and 4096-byte pieces.
    (b"L" * 300, b"L" * 300 + b"\r\n"),
    (b"L" * 100000, b"L" * 100000 + b"\r\n"),
    (b"a" * 127 + b"\r\nb", b"a" * 127 + b"\r\nb\r\n"),
    (b"a" * 128 + b"\nb", b"a" * 128 + b"\r\nb\r\n"),
    (b"a" * 4095 + b"\r\nb", b"a" * 4095 + b"\r\nb\r\n"),
    (b"a" * 4095 + b"\rb", b"a" * 4095 + b"\rb\r\n"),
    (b"a" * 4096 + b"\r", b"a" * 4096 + b"\r\r\n"),
    (b"a" * 8191 + b"\r", b"a" * 8191 + b"\r\r\n"),
    (b"\n" * 5000, b"\r\n" * 5000),
    (b"x\r" * 3000, b"x\r" * 3000 + b"\r\n"),
    (b"line\n" * 20000, b"line\r\n" * 20000),
]

REPLACEMENTS = [
    # input bytes, word pairs, output bytes, total
    (b"concatenate\n", ["cat", "dog"], b"condogenate\r\n", 1),
    (b"aaa\n", ["aa", "b"], b"ba\r\n", 1),
    (b"aaa\n", ["a", "aa"], b"aaaaaa\r\n", 3),
    (b"aabb\n", ["ab", "a"], b"aab\r\n", 1),
    (b"abc\n", ["", "x"], b"abc\r\n", 0),
    (b"a-b-c\n", ["-", ""], b"abc\r\n", 2),
    (b"From from FROM\n", ["from", "to"], b"From to FROM\r\n", 1),
    (b"x x x\n", ["x", "x"], b"x x x\r\n", 3),
    # Pairs apply in order, each on the previous result, counts summed.
    (b"ab", ["a", "b", "b", "c"], b"cc\r\n", 3),
    (b"ab\nab\n", ["a", "b", "b", "c"], b"cc\r\ncc\r\n", 6),
    (b"ab", ["b", "c", "a", "b"], b"bc\r\n", 2),
    (b"FROM from From\n", ["FROM", "TO", "from", "to", "From", "To"],
     b"TO to To\r\n", 3),
    # Matches never span a line end; a lone CR can be matched.
    (b"a\nb\n", ["a\nb", "X"], b"a\r\nb\r\n", 0),
    (b"a\r\nb\n", ["a\r", "X"], b"a\r\nb\r\n", 0),
    (b"a\rb\n", ["\r", "-"], b"a-b\r\n", 1),
    # An LF inside a Dest word is written as CR LF too.
    (b"a;b\n", [";", "\n"], b"a\r\nb\r\n", 1),
    (b"a;b\n", [";", "\r\n"], b"a\r\r\nb\r\n", 1),
    (b"\xe9t\xe9\n", [b"\xe9", b"e"], b"ete\r\n", 2),
    # A word across the 4096-byte block boundary of the input.
    (b"a" * 4094 + b"FROM tail\n", ["FROM", "TO"], b"a" * 4094 + b"TO tail\r\n", 1),
    (b"ab" * 50000 + b"\n", ["ab", "abc"], b"abc" * 50000 + b"\r\n", 50000),
]


class LineFormat(LexswapTestCase):
    def test_line_ends(self):
        for data, expected in LINE_FORMAT:
            with self.subTest(data=data[:40], size=len(data)):
                self.runs({"a.txt": data, "b.dat": data}, ["a.txt"], 0,
                          BANNER + ["a.txt", summary(0)],
                          {"a.txt": expected, "b.dat": data})

    def test_many_files_in_one_run(self):
        # The same cases in one run: nothing carries over from file to file.
        tree = {"f%03d.txt" % i: data for i, (data, _) in enumerate(LINE_FORMAT)}
        after = {"f%03d.txt" % i: out for i, (_, out) in enumerate(LINE_FORMAT)}
        self.runs(tree, ["*.txt"], 0, BANNER + sorted(tree) + [summary(0)], after)


class Replacements(LexswapTestCase):
    def test_pairs(self):
        for data, pairs, expected, total in REPLACEMENTS:
            with self.subTest(data=data[:40], pairs=pairs):
                self.runs({"a.txt": data}, ["a.txt"] + pairs, 0,
                          BANNER + ["a.txt", summary(total)], {"a.txt": expected})


def rewritten(data, pairs):
    """The plain model of a rewrite: (output bytes, replacements)."""
    lines = data.split(b"\n")
    ends_with_lf = lines[-1] == b""
    if ends_with_lf:
        lines.pop()
    out, total = [], 0
    for i, line in enumerate(lines):
        if line.endswith(b"\r") and (i + 1 < len(lines) or ends_with_lf):
            line = line[:-1]
        for org, dest in zip(pairs[::2], pairs[1::2]):
            total += line.count(org)
            line = line.replace(org, dest)
        out.append(line.replace(b"\n", b"\r\n") + b"\r\n")
    return b"".join(out), total


class EveryKernel(LexswapTestCase):
    # The byte loops come in forms for several instruction sets; the
    # setting picks one (a form the CPU lacks is ignored). Each must give
    # the plain model's bytes: short and empty lines, CR and LF on every
    # vector edge, lines longer than a write piece and than a read block,
    # few pairs (searched with the vector filter) and many.
    FORMS = ["portable", "sse2", "avx2"]

    def text(self):
        rng = random.Random(5)
        tokens = [b"FROM", b"from", b"From", b"fr", b"Fro", b"x", b"\r", b"\n", b"\r\n",
                  b"\n\n", b" ", b"word", b"m", b"\x95\x5c", b"\xff"]
        parts = [rng.choice(tokens) for _ in range(40000)]
        for at, size in ((5000, 40000), (20000, 70000), (30000, 140000)):
            parts.insert(at, b"q" * size + b"from" + b"q" * 17)
        return b"".join(parts) + b"\r"

    def test_forms_give_the_plain_result(self):
        data = self.text()
        few = ["FROM", "TO", "from", "to", "From", "To"]
        many = few + ["x", "\n", "m", "", "ro", "R", "TOto", "y"]
        # Many pairs whose words hold neither CR nor LF go piece by piece.
        pieces = few + ["x", "xx", "m", "", "ro", "R", "TOto", "y", "word", "fromword"]
        for pairs in (few, many, pieces):
            expected, total = rewritten(data, [p.encode() for p in pairs])
            for form in self.FORMS:
                with self.subTest(form=form, pairs=len(pairs) // 2):
                    root = self.fresh({"a.txt": data})
                    result = self.run_tool(["a.txt"] + pairs, root,
                                           env={"LEXSWAP_KERNELS": form})
                    self.check(result, 0, BANNER + ["a.txt", summary(total)], root,
                               {"a.txt": expected})


if __name__ == "__main__":
    unittest.main()
