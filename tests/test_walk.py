"""Which files a mask selects and in which order: the matcher, the sorted
listing, the directory part, and the depth-first walk under /S."""

import os
import unittest

from lexswap_harness import (BANNER, MATCH_IGNORES_CASE, SEP, SUPPORTS_POSIX_FILES,
                             TOOL_MATCHES_AND_SORTS, Dir, LexswapTestCase,
                             Link, crlf, join, listing_order, summary)

BEFORE = b"x\n"
AFTER = crlf(b"y")


def rewritten(tree, paths):
    """tree with each of paths (as printed) rewritten once by the pair x -> y."""
    after = dict(tree)
    for path in paths:
        after[os.fsdecode(path).replace(SEP, "/")] = AFTER
    return after


class MaskMatching(LexswapTestCase):
    NAMES = [
        "a.txt", "b.txt", "B.txt", ".hidden.txt", "ab.txt", "a.TXT",
        "a.txt.bak", "noext", "[ab].txt", "a\\b.txt", "a b.txt", b"\xe9.txt",
        join("sub", "a.txt"),
    ]

    # The listing is sorted by unsigned byte value: ' ' < '.' < 'B' < '['
    # < '\' < 'a' < 'b' < 0xE9.
    CASES = [
        ("*.txt", [".hidden.txt", "B.txt", "[ab].txt", "a b.txt", "a.txt",
                   "a\\b.txt", "ab.txt", "b.txt", b"\xe9.txt"]),
        ("?.txt", ["B.txt", "a.txt", "b.txt", b"\xe9.txt"]),
        ("a.*", ["a.TXT", "a.txt", "a.txt.bak"]),
        ("*.TXT", ["a.TXT"]),
        ("A.txt", []),
        ("*b*", ["[ab].txt", "a b.txt", "a.txt.bak", "a\\b.txt", "ab.txt",
                 "b.txt"]),
        # '[' and '\' are ordinary bytes, not classes or separators.
        ("[ab].txt", ["[ab].txt"]),
        ("a\\*", ["a\\b.txt"]),
        # "*.*" and "*" match every name, with or without a dot; the
        # directory "sub" is not a file.
        ("*.*", [".hidden.txt", "B.txt", "[ab].txt", "a b.txt", "a.TXT",
                 "a.txt", "a.txt.bak", "a\\b.txt", "ab.txt", "b.txt", "noext",
                 b"\xe9.txt"]),
        ("*", [".hidden.txt", "B.txt", "[ab].txt", "a b.txt", "a.TXT",
               "a.txt", "a.txt.bak", "a\\b.txt", "ab.txt", "b.txt", "noext",
               b"\xe9.txt"]),
        ("noext", ["noext"]),
        ("s*", []),
        (join("sub", "*.txt"), [join("sub", "a.txt")]),
        (join("sub", ""), []),
        (join("sub", "", "a.txt"), [join("sub", "", "a.txt")]),
        (join("missing", "*.txt"), []),
        # Wildcards count only in the last component.
        (join("s*", "a.txt"), []),
        (join(".", "a.txt"), [join(".", "a.txt")]),
        (join("sub", "..", "a.txt"), [join("sub", "..", "a.txt")]),
    ]

    @unittest.skipUnless(TOOL_MATCHES_AND_SORTS, "the system's file search matches and orders")
    def test_masks(self):
        tree = {name: BEFORE for name in self.NAMES}
        for mask, matched in self.CASES:
            with self.subTest(mask=mask):
                normal = [os.path.normpath(os.fsdecode(m)) for m in matched]
                self.runs(tree, [mask, "x", "y"], 0,
                          BANNER + matched + [summary(len(matched))],
                          rewritten(tree, normal))

    def test_absolute_mask(self):
        tree = {"sub/a.txt": BEFORE, "sub/b.dat": BEFORE}
        root = self.fresh(tree)
        mask = join(root, "sub", "*.txt")
        result = self.run_tool([mask, "x", "y"], root)
        self.check(result, 0, BANNER + [join(root, "sub", "a.txt"), summary(1)],
                   root, rewritten(tree, ["sub/a.txt"]))


class SubdirectoryWalk(LexswapTestCase):
    TREE = {
        "a.txt": BEFORE,
        "b.txt": BEFORE,
        "c.dat": BEFORE,
        "zz.txt": BEFORE,
        "Z/z.txt": BEFORE,
        "dir.txt/in.txt": BEFORE,  # a directory the file pass must skip
        "sub1/a.txt": BEFORE,
        "sub1/m.dat": BEFORE,
        "sub1/w.txt": BEFORE,
        "sub1/x/deep.txt": BEFORE,
        "sub1/x/y/deeper.txt": BEFORE,
        "sub1/x/y/q.dat": BEFORE,
        "sub2/c.txt": BEFORE,
        "sub2/empty": Dir(),
        "dead": Link("nowhere"),  # matched by no mask; ignored by the walk
    }

    CASES = [
        # Files of a directory first, then each subdirectory completely.
        (["/S", "*.txt"],
         ["a.txt", "b.txt", "zz.txt", join("Z", "z.txt"), join("dir.txt", "in.txt"),
          join("sub1", "a.txt"), join("sub1", "w.txt"), join("sub1", "x", "deep.txt"),
          join("sub1", "x", "y", "deeper.txt"), join("sub2", "c.txt")]),
        (["*.txt"], ["a.txt", "b.txt", "zz.txt"]),
        (["/S", "/N", "*.dat"], None),
        (["/S", join("sub1", "*.txt")],
         [join("sub1", "a.txt"), join("sub1", "w.txt"), join("sub1", "x", "deep.txt"),
          join("sub1", "x", "y", "deeper.txt")]),
        (["/S", join(".", "sub2", "*")], [join(".", "sub2", "c.txt")]),
        (["/S", join("sub2", "*.txt") + ";" + join("Z", "*.txt") + ";" + join("sub1", "x", "y", "*.dat")],
         [join("sub2", "c.txt"), join("Z", "z.txt"), join("sub1", "x", "y", "q.dat")]),
        (["/S", join("missing", "*.txt")], []),
    ]

    @unittest.skipUnless(TOOL_MATCHES_AND_SORTS, "the system's file search orders")
    def test_order(self):
        for args, processed in self.CASES:
            with self.subTest(args=args):
                if processed is None:  # /N: silent, but the files change
                    out = []
                    paths = ["c.dat", "sub1/m.dat", "sub1/x/y/q.dat"]
                else:
                    out = BANNER + processed + [summary(len(processed))]
                    paths = [os.path.normpath(p) for p in processed]
                self.runs(self.TREE, args + ["x", "y"], 0, out,
                          rewritten(self.TREE, paths))

    @unittest.skipUnless(SUPPORTS_POSIX_FILES,
                         "symbolic links as the system shows them (Wine shows a host's link "
                         "to a directory as the directory)")
    def test_links_to_directories_are_not_walked(self):
        # A link to a directory is skipped by the file pass even when its
        # name matches, and not entered under /S: the directory it leads to
        # is walked under its own name, once for each mask.
        link = {"real/a.txt": b"x\n", "alias.txt": Link("real")}
        siblings = {"tcl8.6/a.txt": b"x\n", "tcl": Link("tcl8.6"), "tk": Link("tcl8.6")}
        cases = [
            (link, ["/S", "*.txt"], [join("real", "a.txt")], {"real/a.txt": crlf(b"xy")}),
            (link, ["*.txt"], [], {}),
            (siblings, ["/S", "*.txt"], [join("tcl8.6", "a.txt")],
             {"tcl8.6/a.txt": crlf(b"xy")}),
            (siblings, ["/S", "*.txt;*.txt"], [join("tcl8.6", "a.txt"), join("tcl8.6", "a.txt")],
             {"tcl8.6/a.txt": crlf(b"xyy")}),
        ]
        for tree, args, processed, changes in cases:
            with self.subTest(args=args, tree=sorted(tree)):
                self.runs(tree, args + ["x", "xy"], 0,
                          BANNER + processed + [summary(len(processed))],
                          dict(tree, **changes))

class Separators(LexswapTestCase):
    """'/' separates in masks on every platform; built paths and sub-masks
    use the platform's separator."""

    TREE = {"sub/a.txt": BEFORE, "sub/B.TXT": BEFORE, "sub/x/c.txt": BEFORE, "top.txt": BEFORE}

    def test_masks_with_either_separator(self):
        files = listing_order(["a.txt", "B.TXT"] if MATCH_IGNORES_CASE else ["a.txt"])
        cases = [
            (["sub/*.txt"], ["sub/" + f for f in files]),
            (["/S", "sub/*.txt"], ["sub/" + f for f in files] + ["sub/x" + SEP + "c.txt"]),
            ([join("sub", "*.txt")], [join("sub", f) for f in files]),
            # A mask that ends in a separator has an empty pattern: nothing.
            (["sub/"], []),
            ([join("sub", "")], []),
        ]
        for args, processed in cases:
            with self.subTest(args=args):
                self.runs(self.TREE, args + ["x", "y"], 0,
                          BANNER + processed + [summary(len(processed))],
                          rewritten(self.TREE, processed))


if __name__ == "__main__":
    unittest.main()
