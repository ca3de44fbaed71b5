"""Double-byte code pages: the codeset comes from the locale variables, and
words, masks and options respect two-byte characters. The locales need not
be installed: the tool only reads the variables."""

import unittest

from lexswap_harness import (BANNER, CODE_PAGE_FROM_LOCALE_NAME,
                             LexswapTestCase, summary)


def locale(value):
    """Environment with value as LC_ALL and nothing that could override it."""
    return {"LC_ALL": value, "LC_CTYPE": None, "LANG": None}


SJIS = locale("ja_JP.SJIS")
GBK = locale("zh_CN.GBK")
UTF8 = locale("en_US.UTF-8")
C = locale("C")

# 0x95 0x5C is one Shift-JIS character whose second byte is a backslash.
SJIS_LINE = b"\x95\x5cn and \\n\n"


@unittest.skipUnless(CODE_PAGE_FROM_LOCALE_NAME, "the code page comes from the locale name")
class Words(LexswapTestCase):
    def test_words_are_found_only_at_character_starts(self):
        cases = [
            # environment, input, pairs, output, total
            (SJIS, SJIS_LINE, [b"\\n", b"<NL>"], b"\x95\x5cn and <NL>\r\n", 1),
            (UTF8, SJIS_LINE, [b"\\n", b"<NL>"], b"\x95<NL> and <NL>\r\n", 2),
            (C, SJIS_LINE, [b"\\n", b"<NL>"], b"\x95<NL> and <NL>\r\n", 2),
            (locale("ja_JP.shift_jis"), SJIS_LINE, [b"\\n", b"-"], b"\x95\x5cn and -\r\n", 1),
            # WINDOWS-nnn and CPnnn name code page nnn, double-byte ones too.
            (locale("ja_JP.WINDOWS-932"), SJIS_LINE, [b"\\n", b"-"], b"\x95\x5cn and -\r\n", 1),
            (locale("ja_JP.cp0932"), SJIS_LINE, [b"\\n", b"-"], b"\x95\x5cn and -\r\n", 1),
            (GBK, b"\xb0\xa1\xa1\xb0\n", [b"\xa1\xa1", b"X"], b"\xb0\xa1\xa1\xb0\r\n", 0),
            (GBK, b"\xb0\xa1\xa1\xb0\n", [b"\xa1\xb0", b"X"], b"\xb0\xa1X\r\n", 1),
            (locale("ko_KR.JOHAB"), b"\xd8\x41A\n", [b"A", b"a"], b"\xd8\x41a\r\n", 1),
            (locale("zh_TW.BIG5"), b"\xa4\x40@\n", [b"@", b"at"], b"\xa4\x40at\r\n", 1),
            # A lead byte at the very end of a line stays as it is.
            (SJIS, b"ab\x95\nab\x95", [b"b", b"c"], b"ac\x95\r\nac\x95\r\n", 2),
        ]
        for env, data, pairs, expected, total in cases:
            with self.subTest(env=env["LC_ALL"], data=data, pairs=pairs):
                root = self.fresh({"a.txt": data})
                result = self.run_tool(["a.txt"] + pairs, root, env=env)
                self.check(result, 0, BANNER + ["a.txt", summary(total)], root,
                           {"a.txt": expected})

    def test_options_under_every_double_byte_code_page(self):
        for name in ["ja_JP.SJIS", "zh_CN.GBK", "ko_KR.EUC-KR", "zh_TW.BIG5", "ko_KR.JOHAB"]:
            with self.subTest(locale=name):
                root = self.fresh({"a.txt": b"x\n"})
                result = self.run_tool(["/s", "/n", "*.txt", "x", "y"], root, env=locale(name))
                self.check(result, 0, b"", root, {"a.txt": b"y\r\n"})


@unittest.skipUnless(CODE_PAGE_FROM_LOCALE_NAME, "the code page comes from the locale name")
class Masks(LexswapTestCase):
    def test_semicolon_after_a_lead_byte_does_not_split_masks(self):
        name = b"a\x95;b.txt"
        tree = {name: b"x\n", b"b.txt": b"x\n"}
        root = self.runs_env(SJIS, tree, [name, b"x", b"y"],
                             BANNER + [name, summary(1)], {name: b"y\r\n", b"b.txt": b"x\n"})
        del root
        self.runs_env(C, tree, [name, b"x", b"y"],
                      BANNER + [b"b.txt", summary(1)], {name: b"x\n", b"b.txt": b"y\r\n"})

    def test_wildcard_question_mark_is_one_character(self):
        tree = {b"\x95\x5c.txt": b"x\n", b"ab.txt": b"x\n"}
        self.runs_env(SJIS, tree, [b"?.txt", b"x", b"y"],
                      BANNER + [b"\x95\x5c.txt", summary(1)],
                      {b"\x95\x5c.txt": b"y\r\n", b"ab.txt": b"x\n"})

    def test_directory_name_ending_in_a_lead_byte(self):
        # The UTF-8 name of this directory ends in 0xAD, a lead byte under
        # GBK: the separator after it must still separate.
        directory = "\u4e2d".encode("utf-8")
        tree = {directory + b"/a.txt": b"FROM\n", b"top.txt": b"FROM\n"}
        self.runs_env(GBK, tree, [b"/S", b"*.txt", b"FROM", b"TO"],
                      BANNER + [b"top.txt", directory + b"/a.txt", summary(2)],
                      {directory + b"/a.txt": b"TO\r\n", b"top.txt": b"TO\r\n"})
        self.runs_env(GBK, tree, [directory + b"/*.txt", b"FROM", b"TO"],
                      BANNER + [directory + b"/a.txt", summary(1)],
                      {directory + b"/a.txt": b"TO\r\n", b"top.txt": b"FROM\n"})

    def runs_env(self, env, tree, args, out, after):
        root = self.fresh(tree)
        result = self.run_tool(args, root, env=env)
        self.check(result, 0, out, root, after)
        return root


if __name__ == "__main__":
    unittest.main()
