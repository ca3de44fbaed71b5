#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

Each seed is encoded the way FuzzedDataProvider reads it: strings from the
front (ended by a backslash and one more byte), integers from the back (the
last byte first), and the rest of the front as the final byte string."""

import hashlib
import os
import sys

CODE_PAGES = [0, 932, 936, 949, 950, 1361]
HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()

    def integer(self, value, low, high):
        span = high - low
        value -= low
        assert 0 <= value <= span
        # One byte for every 8 bits of the span, consumed from the end of
        # the data, the most significant first.
        count = (span.bit_length() + 7) // 8
        for i in reversed(range(count)):
            self.back.append((value >> (8 * i)) & 0xFF)
        return self

    def boolean(self, value):
        return self.integer(1 if value else 0, 0, 255)

    def code_page(self, number):
        return self.integer(CODE_PAGES.index(number), 0, len(CODE_PAGES) - 1)

    def string(self, value, max_length):
        assert len(value) <= max_length
        self.front += value.replace(b"\\", b"\\\\")
        if len(value) < max_length:
            self.front += b"\\e"
        return self

    def rest(self, value):
        self.front += value
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def replace(cp, org, dest, c, line, small=False):
    return (Seed().code_page(cp).boolean(small).string(org, 16).string(dest, 16)
            .integer(c, 0, 255).rest(line))


# Shapes of the shaped pairs (reference.h, ConsumeShapedPairs).
REPEAT, ALTERNATE, ALTERNATE_OTHER, BASE_PREFIX = range(4)


def replacer(cp, pairs, pieces, line, small=False, shaped=None):
    """`shaped`: (two bytes, 16-bit base pattern, [((shape, length), (shape,
    length)), ...]) for the shaped pairs that follow `pairs`."""
    s = Seed().code_page(cp).boolean(small).integer(len(pairs), 0, 6)
    for org, dest in pairs:
        s.string(org, 8).string(dest, 8)
    two, pattern, words = shaped or (b"", 0, [])
    s.integer(len(words), 0, 64)
    if words:
        s.integer(two[0], 0, 255).integer(two[1], 0, 255).integer(pattern, 0, 65535)
        for pair in words:
            for shape, length in pair:
                s.integer(shape | length << 2, 0, 255)
    s.integer(len(pieces), 0, 16)
    for n in pieces:
        s.integer(n, 0, 70)
    return s.rest(line)


def lines(cp, pairs, body, blocks=0, offset=0, fill=0, at=0, small=False):
    s = Seed().code_page(cp).boolean(small).integer(len(pairs), 0, 6)
    for org, dest in pairs:
        s.string(org, 6).string(dest, 6)
    return (s.integer(blocks, 0, 2).integer(offset, 0, 64).integer(fill, 0, 255)
            .integer(at, 0, 65535).rest(body))


def mask(cp, pattern, name, small=False):
    return Seed().code_page(cp).boolean(small).string(pattern, 64).rest(name)


def command_line(cp, args, small=False):
    return Seed().code_page(cp).boolean(small).rest(b"\0".join(args))


# Index of a byte in the small alphabet of reference.h (fill bytes use it).
ALPHABET_CR = 2
ALPHABET_A = 0

SEEDS = {
    "replace": [
        replace(0, b"cat", b"dog", ord(";"), b"concatenate"),
        replace(0, b"aa", b"b", ord("a"), b"aaa"),
        replace(0, b"a", b"aa", ord("a"), b"aaa"),
        replace(0, b"-", b"", ord("-"), b"a-b-c"),
        replace(0, b"\r", b"\n", ord("\r"), b"a\rb\0c\r"),
        replace(932, b"\x5c\x6e", b"X", 0x5C, b"\x95\x5c\x6e\x95\x5c\x5c"),
        replace(936, b"\xa1\xa1", b"Z", 0xA1, b"\xb0\xa1\xa1\xb0"),
        replace(936, b"\xa1\xb0", b"Z", ord(";"), b"\xb0\xa1\xa1\xb0\x81"),
        replace(949, b"/s", b"/S", ord("/"), b"/s/S\xfe"),
        replace(950, b"\x81", b"", 0x81, b"a\x81\x81\x81"),
        replace(1361, b"\xd9", b"q", ord("\\"), b"\xd4\xd9\xd8\xd9\xd9"),
    ],
    "replacer": [
        replacer(0, [(b"a", b"b"), (b"b", b"c")], [1], b"ab"),
        replacer(0, [(b"FROM", b"TO"), (b"from", b"to"), (b"From", b"To")], [3, 0, 5],
                 b"FROM from From fromFROM"),
        replacer(932, [(b"\x5c", b"/"), (b"\x95", b"")], [1, 2], b"\x95\x5c\x5c\x95"),
        replacer(936, [(b"\xa1\xa1", b"<>"), (b"<", b"\xa1")], [2, 1, 0, 3],
                 b"\xb0\xa1\xa1\xb0\xa1\xa1"),
        replacer(0, [(b"ab", b"abc"), (b"c", b"")] + [(b"x%d" % i, b"y") for i in range(4)],
                 [7], b"ab" * 40),
        # An LF put into the line by one pair is matched by a later pair's word,
        # with more pairs than the tool tries one by one.
        replacer(0, [(b"a", b"\n"), (b"\nb", b"X")] + [(b"c%d" % i, b"d") for i in range(4)],
                 [], b"ab"),
        # Many pairs of words that overlap themselves and each other: "a" in
        # place of "a" sixty times; "-=" patterns; prefixes of one base word,
        # under a double-byte code page with a lead byte among the two.
        replacer(0, [], [], b"a" * 200,
                 shaped=(b"ab", 0, [((REPEAT, 1), (REPEAT, 1))] * 60)),
        replacer(0, [(b"-", b"=-")], [5, 9], b"-=" * 50 + b"--==",
                 shaped=(b"-=", 0, [((ALTERNATE, 2 + i % 5), (ALTERNATE_OTHER, 1 + i % 4))
                                    for i in range(40)])),
        replacer(0, [], [4], b"a" * 30 + b"-a",
                 shaped=(b"ab", 0b1011, [((REPEAT, 2), (ALTERNATE, 3)),
                                         ((ALTERNATE_OTHER, 2), (REPEAT, 1)),
                                         ((BASE_PREFIX, 3), (ALTERNATE_OTHER, 4)),
                                         ((ALTERNATE, 3), (REPEAT, 0))] * 8)),
        replacer(932, [(b"\x95", b"a")], [3], (b"\x95a\x95\x95aa\x95a" * 20),
                 shaped=(b"\x95a", 0b0110100110010110,
                         [((BASE_PREFIX, 1 + i % 16), (BASE_PREFIX, 16 - i % 16))
                          for i in range(48)])),
    ],
    "lines": [
        lines(0, [], b""),
        lines(0, [], b"a\nb"),
        lines(0, [], b"x\r\n\r\ny\r"),
        lines(0, [], b"a\r\r\n\rb\r\r"),
        lines(0, [(b"a", b"\n")], b"cat\na\r\n"),
        lines(0, [(b"\r", b"-")], b"\r\r\n\r"),
        lines(0, [], b"\r\nx", blocks=1, offset=31, fill=ALPHABET_A, at=0),
        lines(0, [], b"\nx\r", blocks=1, offset=32, fill=ALPHABET_CR, at=0),
        lines(0, [(b"aab", b"X")], b"aab\n", blocks=2, offset=30, fill=ALPHABET_A, at=0),
        lines(932, [(b"\x5cn", b"X")], b"\x95\x5cn\n\x95", blocks=1, offset=33,
              fill=ALPHABET_A, at=2),
        lines(0, [(b"a", b"\n"), (b"\nb", b"X")] + [(b"c%d" % i, b"d") for i in range(4)],
              b"ab\n"),
    ],
    "mask": [
        mask(0, b"*.txt", b"a.txt"),
        mask(0, b"*.*", b"noext"),
        mask(0, b"?.txt", b".txt"),
        mask(0, b"a*b*c", b"aXbYbc"),
        mask(0, b"[ab]\\*", b"[ab]\\x"),
        mask(0, b"dir/sub/*.h", b"x/y.h"),
        mask(932, b"?", b"\x95\x5c"),
        mask(932, b"\x95*", b"\x95\x5c\x5c"),
        mask(1361, b"*\xd9", b"\xd4\xd9"),
    ],
    "command_line": [
        command_line(0, []),
        command_line(0, [b"/S"]),
        command_line(0, [b"/s", b"/n", b"*.txt", b"a", b"b"]),
        command_line(0, [b"/N", b"/S", b"*.txt", b"a", b"b"]),
        command_line(0, [b"a;;b;", b"x", b"", b"", b"y"]),
        command_line(0, [b";;;"]),
        command_line(932, [b"\x95;x;y", b"\x95", b"b"]),
        command_line(936, [b"/S", b"a\x81;b\x81", b"w", b"\x81"]),
    ],
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for seed in seeds:
            data = seed.bytes()
            name = hashlib.sha1(data).hexdigest()
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
