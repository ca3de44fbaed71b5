"""Double-byte code pages: words and options respect two-byte characters
under every platform's way of choosing the code page, and where the codeset
comes from the locale variables, masks do too. The locales need not be
installed: the tool only reads the variables."""

import unittest

from lexswap_harness import (BANNER, CODE_PAGE_FROM_LOCALE_NAME,
                             LexswapTestCase, summary)


def locale(value):
    """Environment with value as LC_ALL and nothing that could override it."""
    return {"LC_ALL": value, "LC_CTYPE": None, "LANG": None}


SJIS = locale("ja_JP.SJIS")
GBK = locale("zh_CN.GBK")
C = locale("C")

# Where the codeset comes from the locale variables, the locale that a run
# under each code page gets; elsewhere the code page is the system's (on
# Windows the ANSI code page, which the launcher checks).
LOCALE_OF = {932: "ja_JP.SJIS", 936: "zh_CN.GBK", 949: "ko_KR.EUC-KR", 950: "zh_TW.BIG5",
             1252: "en_US.CP1252"}

# 0x95 0x5C is one Shift-JIS character whose second byte is a backslash.
HYO = b"\x95\x5c"
SJIS_LINE = HYO + b"n and \\n\n"


def under(setting):
    """run_tool's keyword arguments for a run under setting: a code page
    number, or a locale name, which chooses the code page only where it
    comes from the locale variables (None elsewhere: the run is left out)."""
    if isinstance(setting, str):
        return {"env": locale(setting)} if CODE_PAGE_FROM_LOCALE_NAME else None
    if CODE_PAGE_FROM_LOCALE_NAME:
        return {"env": locale(LOCALE_OF[setting])}
    return {"code_page": setting}


class Words(LexswapTestCase):
    def test_words_are_found_only_at_character_starts(self):
        cases = [
            # code pages or locale names, input, pairs, output, total
            ((932,), SJIS_LINE, [b"\\n", b"<NL>"], HYO + b"n and <NL>\r\n", 1),
            ((1252, "en_US.UTF-8", "C"), SJIS_LINE, [b"\\n", b"<NL>"],
             b"\x95<NL> and <NL>\r\n", 2),
            # WINDOWS-nnn and CPnnn name code page nnn, double-byte ones too.
            (("ja_JP.shift_jis", "ja_JP.WINDOWS-932", "ja_JP.cp0932"), SJIS_LINE,
             [b"\\n", b"-"], HYO + b"n and -\r\n", 1),
            ((936,), b"\xb0\xa1\xa1\xb0\n", [b"\xa1\xa1", b"X"], b"\xb0\xa1\xa1\xb0\r\n", 0),
            ((936,), b"\xb0\xa1\xa1\xb0\n", [b"\xa1\xb0", b"X"], b"\xb0\xa1X\r\n", 1),
            ((949,), b"\xb0\x41A\n", [b"A", b"a"], b"\xb0\x41a\r\n", 1),
            (("ko_KR.JOHAB",), b"\xd8\x41A\n", [b"A", b"a"], b"\xd8\x41a\r\n", 1),
            ((950,), b"\xa4\x40@\n", [b"@", b"at"], b"\xa4\x40at\r\n", 1),
            # A quoted word that ends in 0x95 0x5C: that 0x5C is no backslash
            # before the closing quote (on Windows, where the tool splits its
            # command line).
            ((932,), b"a " + HYO + b"!\n", [b"a " + HYO, b"Z"], b"Z!\r\n", 1),
            # A lead byte at the very end of a line stays as it is.
            ((932,), b"ab\x95\nab\x95", [b"b", b"c"], b"ac\x95\r\nac\x95\r\n", 2),
            # ESC and 0x1A are text beside two-byte characters; a control
            # byte that text lacks leaves the file as it was, in any code page.
            ((932, 936), b"\x1b[0m" + HYO + b"\\\x1a\n", [b"\\", b"/"],
             b"\x1b[0m" + HYO + b"/\x1a\r\n", 1),
            ((932, "C"), HYO + b"\x1f\\\n", [b"\\", b"/"], HYO + b"\x1f\\\n", 0),
        ]
        for settings, data, pairs, expected, total in cases:
            for setting in settings:
                run_under = under(setting)
                if run_under is None:
                    continue
                with self.subTest(setting=setting, data=data, pairs=pairs):
                    root = self.fresh({"a.txt": data})
                    result = self.run_tool(["a.txt"] + pairs, root, **run_under)
                    self.check(result, 0, BANNER + ["a.txt", summary(total)], root,
                               {"a.txt": expected})

    def test_options_under_every_double_byte_code_page(self):
        for setting in (932, 936, 949, 950, "ko_KR.JOHAB"):
            run_under = under(setting)
            if run_under is None:
                continue
            with self.subTest(setting=setting):
                root = self.fresh({"a.txt": b"x\n"})
                result = self.run_tool(["/s", "/n", "*.txt", "x", "y"], root, **run_under)
                self.check(result, 0, b"", root, {"a.txt": b"y\r\n"})


@unittest.skipUnless(CODE_PAGE_FROM_LOCALE_NAME, "the code page comes from the locale name")
class Masks(LexswapTestCase):
    def test_masks_are_read_by_characters(self):
        semicolon = b"a\x95;b.txt"
        directory = "\u4e2d".encode("utf-8")
        cases = [
            # locale, tree, arguments, console lines, tree afterwards
            # A semicolon after a lead byte is part of the character, not a
            # split between masks; where 0x95 is a character of its own, it is.
            (SJIS, {semicolon: b"x\n", b"b.txt": b"x\n"}, [semicolon, b"x", b"y"],
             [semicolon, summary(1)], {semicolon: b"y\r\n", b"b.txt": b"x\n"}),
            (C, {semicolon: b"x\n", b"b.txt": b"x\n"}, [semicolon, b"x", b"y"],
             [b"b.txt", summary(1)], {semicolon: b"x\n", b"b.txt": b"y\r\n"}),
            # A question mark matches one two-byte character.
            (SJIS, {b"\x95\x5c.txt": b"x\n", b"ab.txt": b"x\n"}, [b"?.txt", b"x", b"y"],
             [b"\x95\x5c.txt", summary(1)], {b"\x95\x5c.txt": b"y\r\n", b"ab.txt": b"x\n"}),
            # The UTF-8 name of this directory ends in 0xAD, a lead byte under
            # GBK: the separator after it must still separate.
            (GBK, {directory + b"/a.txt": b"FROM\n", b"top.txt": b"FROM\n"},
             [b"/S", b"*.txt", b"FROM", b"TO"],
             [b"top.txt", directory + b"/a.txt", summary(2)],
             {directory + b"/a.txt": b"TO\r\n", b"top.txt": b"TO\r\n"}),
            (GBK, {directory + b"/a.txt": b"FROM\n", b"top.txt": b"FROM\n"},
             [directory + b"/*.txt", b"FROM", b"TO"],
             [directory + b"/a.txt", summary(1)],
             {directory + b"/a.txt": b"TO\r\n", b"top.txt": b"FROM\n"}),
        ]
        for env, tree, args, lines, after in cases:
            with self.subTest(locale=env["LC_ALL"], args=args):
                root = self.fresh(tree)
                result = self.run_tool(args, root, env=env)
                self.check(result, 0, BANNER + lines, root, after)


if __name__ == "__main__":
    unittest.main()
