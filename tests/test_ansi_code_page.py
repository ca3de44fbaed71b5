"""The ANSI code page of a Windows system: chosen by the system (under Wine
from LANG), and in the double-byte code pages the command line and the
masks respect two-byte characters (the words: test_double_byte.py). Every
run checks that it got the code page it asks for, and passes its arguments
as exact bytes."""

import unittest

from lexswap_harness import (BANNER, CODE_PAGE_FROM_LOCALE_NAME, SEP,
                             LexswapTestCase, crlf, disk_name, summary)

X = b"x\n"
Y = crlf(b"y")
# 0x95 0x5C is one Shift-JIS character whose second byte is a backslash.
HYO = b"\x95\x5c"


@unittest.skipIf(CODE_PAGE_FROM_LOCALE_NAME, "the code page comes from the locale name")
class AnsiCodePage(LexswapTestCase):
    def run_case(self, code_page, tree, args, out, after):
        """tree and after: {name in the code page: bytes}."""
        root = self.fresh({disk_name(k, code_page): v for k, v in tree.items()})
        result = self.run_tool(args, root, code_page=code_page)
        self.check(result, 0, BANNER + out, root,
                   {disk_name(k, code_page): v for k, v in after.items()})

    def test_masks_split_at_separators_that_are_characters(self):
        sep = SEP.encode()
        tree = {HYO + b"/a.txt": X, HYO + b"/b.dat": X, HYO + b"a.txt": X, b"top.txt": X}
        cases = [
            # The last separator is the third byte: the directory part is
            # 0x95 0x5C 0x5C and the pattern '*.txt'.
            ([HYO + b"\\*.txt"], [HYO + b"\\a.txt"], {HYO + b"/a.txt": Y}),
            # The 0x5C in 0x95 0x5C separates nothing: the pattern is the
            # whole mask, matched in the current directory.
            ([HYO + b"*.txt"], [HYO + b"a.txt"], {HYO + b"a.txt": Y}),
            # A sub-mask built from a directory whose name ends in 0x5C.
            ([b"/S", b"*.txt"], [b"top.txt", HYO + b"a.txt", HYO + sep + b"a.txt"],
             {HYO + b"a.txt": Y, b"top.txt": Y, HYO + b"/a.txt": Y}),
        ]
        for args, printed, changes in cases:
            with self.subTest(args=args):
                self.run_case(932, tree, args + [b"x", b"y"],
                              printed + [summary(len(printed))], {**tree, **changes})


if __name__ == "__main__":
    unittest.main()
