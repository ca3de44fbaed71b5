"""Windows: names that the ANSI code page cannot show. The walk finds and
opens every file and directory by its real (UTF-16) name, and shows each
name in the ANSI code page with '?' for every character the code page lacks
(never a look-alike), while what the code page has is shown as it is."""

import errno
import unittest

from lexswap_harness import (BANNER, CAUSE_BAD_PATH, CAUSE_SHARING, ERROR_LINE,
                             NAMES_ARE_BYTES, SEP, TEMP_SUFFIX, WINDOWS_CODECS,
                             LexswapTestCase, crlf, describe, full_form, make_tree,
                             summary)

X = b"x\n"
Y = crlf(b"y")

# The names: an ASCII letter first fixes their order in any listing, apart
# from the last three, which come after every ASCII name in that order.
# 1252 lacks the CJK, Greek and the fullwidth 'a' (whose best fit is 'a');
# 932 lacks the accented Latin letters and the Greek with accent (whose best
# fits are plain letters). Neither has the emoji, a surrogate pair in UTF-16.
NAMES = ["a.txt", "b\u65e5\u672c\u8a9e.txt", "c\U0001F600.txt", "d\u00c9t\u00e9.txt", "z.txt",
         "\u00e4-\u00df.txt", "\u00e4.txt", "\uff41.txt"]
GREEK = "e\u0395\u03bb\u03bb\u03ac\u03b4\u03b1"  # a directory
IN_GREEK = ["f\u65e5\u672c.txt", "in.txt"]


def shown(name, code_page):
    """The bytes that show name (a str) in code_page: each character the
    code page lacks is one '?'."""
    out = b""
    for character in name:
        try:
            out += character.encode(WINDOWS_CODECS[code_page])
        except UnicodeEncodeError:
            out += b"?"
    return out


@unittest.skipIf(NAMES_ARE_BYTES, "names are bytes, shown as they are")
class WideNames(LexswapTestCase):
    def test_every_file_is_rewritten_once_and_shown_in_the_code_page(self):
        tree = {name: X for name in NAMES}
        tree.update({GREEK + "/" + name: X for name in IN_GREEK})
        for code_page in (1252, 932):
            for options in ([], ["/S"]):
                with self.subTest(code_page=code_page, options=options):
                    files = [shown(name, code_page) for name in NAMES]
                    changed = dict.fromkeys(NAMES, Y)
                    if options:
                        directory = shown(GREEK, code_page) + SEP.encode()
                        files += [directory + shown(name, code_page) for name in IN_GREEK]
                        changed.update({GREEK + "/" + name: Y for name in IN_GREEK})
                    root = self.fresh(tree)
                    result = self.run_tool(options + ["*.txt", "x", "y"], root,
                                           code_page=code_page)
                    self.check(result, 0, BANNER + files + [summary(len(files))], root,
                               dict(tree, **changed))

    def test_mask_directory_is_used_as_typed(self):
        # The directory part of the mask in the code page's bytes, joined
        # with the names the walk finds under it.
        directory = "\u65e5\u672c"
        tree = {directory + "/" + name: X for name in ("c\U0001F600.txt", "\u00e4.txt")}
        typed = shown(directory, 932) + SEP.encode()
        root = self.fresh(tree)
        result = self.run_tool([typed + b"*.txt", "x", "y"], root, code_page=932)
        self.check(result, 0, BANNER + [typed + b"c?.txt", typed + b"?.txt", summary(2)], root,
                   dict.fromkeys(tree, Y))

    def test_error_names_the_file_in_the_code_page(self):
        # The file is opened by its real name (and found held open by another
        # process), and named in the code page.
        held = "b\u65e5\u672c\u8a9e.txt"
        tree = {"a.txt": X, held: X, "c.txt": X}
        root = self.fresh(tree)
        result = self.run_tool(["*.txt", "x", "y"], root, hold=[held])
        self.check(result, 1,
                   BANNER + ["a.txt", "b???.txt", ERROR_LINE,
                             describe(CAUSE_SHARING, "b???.txt", errno.EBUSY)],
                   root, dict(tree, **{"a.txt": Y}))

    def test_path_limit_counts_the_shown_bytes(self):
        # Under 932 each character of the directory is two bytes, but one
        # UTF-16 unit: the limit counts the two bytes.
        directory = "\u65e5" * 80
        for temp_full_length, fails in [(259, False), (260, True)]:
            with self.subTest(temp_full_length=temp_full_length):
                root = self.fresh()
                prefix = len(full_form(root)) + len(SEP) + 2 * len(directory) + len(SEP)
                name = "f" * (temp_full_length - prefix - len(TEMP_SUFFIX) - 4) + ".txt"
                tree = {directory + "/" + name: X}
                make_tree(root, tree)
                path = shown(directory, 932) + SEP.encode() + name.encode()
                result = self.run_tool(["/S", "*.txt", "x", "y"], root, code_page=932)
                if fails:
                    self.check(result, 1,
                               BANNER + [path, ERROR_LINE,
                                         describe(CAUSE_BAD_PATH, path + TEMP_SUFFIX.encode())],
                               root, tree)
                else:
                    self.check(result, 0, BANNER + [path, summary(1)], root,
                               {directory + "/" + name: Y})


if __name__ == "__main__":
    unittest.main()
