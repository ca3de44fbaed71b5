#!/usr/bin/env python3
"""Writes the pristine trees of the throughput benchmark.

    gen_corpus.py [--scale S] [--cases 1,2,3,4,5,6,7] [--force] [--stats] OUTDIR
    gen_corpus.py --stats

Each case N goes to OUTDIR/caseN/: the files under OUTDIR/caseN/tree/ (case 2
has no tree of its own: it runs on case 1's tree), the word pairs in
OUTDIR/caseN/pairs.tsv (one "Org<TAB>Dest" per line) and a description of how
to run it in OUTDIR/caseN/case.json. A case whose case.json already names the
same scale and the same generator (a hash of this file) is left as it is, so
the big trees are written once.

  case1  ~2,000 .cpp files of ~100 KB of code-like text (~200 MB, ~5 million
         lines) in nested folders, a few .h files beside them that the mask
         does not take; pairs FROM/TO, from/to, From/To.
  case2  case 1's tree with 100 identifier renames; most lines hold several of
         the renamed identifiers, and many renames chain (a later Org occurs
         in an earlier Dest).
  case3  one file of 256 MiB that is a single line, with the 3-byte word FOO
         at 2 million places; pair FOO/BARRY.
  case4  20,000 files of ~1 KB in 100 folders (10 x 10), mask *.txt.
  case5  case 1's tree (same folders, names and layout) with Japanese comments
         mixed in, encoded as Shift-JIS bytes; same pairs as case 1. A few
         comments put a double-byte character whose second byte starts a word
         right before the rest of that word (e.g. 0x83 'f' 'r' 'o' 'm'): a
         byte-wise search finds the word there, a double-byte aware one must
         not.
  case6  dense: case 1's folders, file names, .h files and file sizes, and
         its pairs, but code where the words are common, as when a common
         identifier is renamed: about a third of the lines hold a word, about
         one occurrence per 100 bytes (case 1: 4.7 % of the lines, one per
         ~800 bytes).
  case7  case 6's text with Japanese comments in Shift-JIS, as case 5 is to
         case 1 (the same traps); same pairs.

--scale multiplies the file counts (cases 1, 2, 4 to 7) and the size and the
number of words (case 3); file sizes stay as they are. Everything is drawn
from random.Random with fixed seeds, so the same scale gives the same bytes.

--stats without OUTDIR prints how dense the words are in the blocks the
code-like files are drawn from; with OUTDIR it writes the cases (or takes
them as they are cached) and prints, for each, the occurrences of its Org
words per byte and the share of lines holding one, in the files its mask
takes (the Shift-JIS cases counted by character and byte-wise).
Standard library only.
"""

import argparse
import fnmatch
import hashlib
import json
import os
import random
import re
import shutil
import sys

SEED = 5_2024

# ----------------------------------------------------------------------------
# Vocabulary. The 100 identifiers of case 2 are the ones the code templates
# use most, so most lines hold several of them.

FUNCS = [
    ("parseHeader", "decodeHeader"), ("readRecord", "loadRecord"),
    ("writeRecord", "storeRecord"), ("flushStream", "drainStream"),
    ("openSession", "beginSession"), ("closeSession", "endSession"),
    ("resetCache", "clearCache"), ("lookupEntry", "findEntry"),
    ("insertEntry", "addEntry"), ("removeEntry", "dropEntry"),
    ("encodeFrame", "packFrame"), ("decodeFrame", "unpackFrame"),
    ("sendPacket", "emitPacket"), ("recvPacket", "takePacket"),
    ("validateConfig", "checkConfig"), ("nextToken", "advanceToken"),
    ("peekToken", "lookToken"), ("appendBlock", "pushBlock"),
    ("splitSegment", "cutSegment"), ("mergeSegment", "joinSegment"),
    ("computeChecksum", "calcChecksum"), ("advanceCursor", "stepCursor"),
    ("pushMessage", "postMessage"), ("popMessage", "takeMessage"),
    ("dispatchRequest", "routeRequest"),
]
TYPES = [
    ("Buffer", "ByteArena"), ("Token", "Lexeme"), ("Parser", "Analyzer"),
    ("Record", "Row"), ("Header", "Preamble"), ("Stream", "Pipe"),
    ("Session", "Connection"), ("Packet", "Datagram"), ("Config", "Settings"),
    ("Entry", "Item"), ("Cache", "Store"), ("Request", "Query"),
    ("Response", "Reply"), ("Handler", "Callback"), ("Context", "Env"),
    ("Channel", "Link"), ("Frame", "Unit"), ("Message", "Note"),
    ("Table", "Grid"), ("Reader", "Source"), ("Writer", "Sink"),
    ("Queue", "Ring"), ("Block", "Slab"), ("Segment", "Span"),
    ("Cursor", "Iter"),
]
MEMBERS = [
    ("m_count", "m_itemCount"), ("m_length", "m_len"), ("m_data", "m_bytes"),
    ("m_capacity", "m_cap"), ("m_offset", "m_pos"), ("m_state", "m_phase"),
    ("m_flags", "m_bits"), ("m_owner", "m_parent"), ("m_next", "m_succ"),
    ("m_prev", "m_pred"), ("m_size", "m_byteCount"), ("m_name", "m_label"),
    ("m_index", "m_slot"), ("m_limit", "m_bound"), ("m_depth", "m_level"),
    ("m_total", "m_sum"), ("m_mode", "m_kind"), ("m_timeout", "m_deadline"),
    ("m_retries", "m_attempts"), ("m_checksum", "m_crc"),
    ("m_payload", "m_body"), ("m_status", "m_result"),
    ("m_cursor", "m_iter"), ("m_head", "m_front"), ("m_tail", "m_back"),
]
LOCALS = [
    ("bufferSize", "arenaSize"), ("readIndex", "readPos"),
    ("writeIndex", "writePos"), ("itemCount", "numItems"),
    ("byteCount", "numBytes"), ("lineCount", "numLines"),
    ("startPos", "beginPos"), ("endPos", "stopPos"), ("blockLen", "slabLen"),
    ("chunkSize", "pieceSize"), ("maxDepth", "depthLimit"),
    ("minWidth", "widthFloor"), ("keyHash", "keyDigest"),
    ("valueLen", "valueSize"), ("retryCount", "numRetries"),
    ("errorCode", "errNo"), ("timeoutMs", "deadlineMs"),
    ("headerLen", "preambleLen"), ("payloadLen", "bodyLen"),
    ("frameCount", "numFrames"), ("tokenKind", "lexemeKind"),
    ("nodeId", "vertexId"), ("slotIndex", "slotPos"),
    ("recordId", "rowId"), ("streamPos", "pipePos"),
]
# Applied in this order: function renames first, whose new names hold type
# names that the type renames then change again (decodeHeader ->
# decodePreamble), and m_count -> m_itemCount -> m_numItems likewise.
RENAMES = FUNCS + TYPES + MEMBERS + LOCALS
assert len(RENAMES) == 100

F_NAMES = [a for a, _ in FUNCS]
T_NAMES = [a for a, _ in TYPES]
M_NAMES = [a for a, _ in MEMBERS]
L_NAMES = [a for a, _ in LOCALS]

# Identifiers and phrases holding the three case-1 words.
FROM_IDENTS = ["fromIndex", "fromPos", "CopyFrom", "ReadFrom", "MoveFrom",
               "FROM_HEAD", "FROM_TAIL", "fromString", "BuildFrom"]
OTHER_IDENTS = ["i", "n", "len", "pos", "tmp", "rc", "out", "in", "key",
                "value", "ptr", "it", "first", "last", "mask", "bits"]
COMMENT_WORDS = ("the of a to and is in it that for on with as be this are "
                 "or by an which not can at if we one all so when there "
                 "only must will each into next after before past bytes "
                 "line owner buffer state lock table slot caller result "
                 "value error size copy keep drop move check read write "
                 "here still never again first last empty full").split()
FROM_COMMENTS = [
    "copy the bytes from the {T} into the {T}",
    "From here on the {T} owns {M}",
    "read {L} from the {T} before the lock is taken",
    "FROM_HEAD and FROM_TAIL mark the two ends",
    "the value comes from {F}",
    "From this point {L} is valid",
]
RETTYPES = ["void", "bool", "int", "size_t", "uint32_t", "auto",
            "std::string", "const char*", "int64_t"]
CALL_QUALS = ["", "", "", "std::", "detail::"]

# ----------------------------------------------------------------------------
# Japanese text for case 5 (encodable as Shift-JIS). Many of these characters
# have a second byte in the ASCII range: ソ 0x83 0x5C, 表 0x95 0x5C,
# デ 0x83 0x66 ('f'), ェ 0x83 0x46 ('F'), バ 0x83 0x6F ('o'), ビ 0x83 0x72 ('r').
JP_PHRASES = [
    "バッファから読み込む", "ソケットを閉じる", "表示する前に確認", "能力を確認する",
    "データ構造の初期化", "ファイルを開く", "エラー処理", "キャッシュをリセットする",
    "ソースコードの整形", "メモリを確保する", "ポインタを進める", "ヘッダを解析する",
    "レコードを書き込む", "タイムアウトの処理", "検索する", "変換表を作る",
    "この機能は予約済み", "十分な領域がない", "ソート済みの配列", "構文解析器",
    "文字列を比較する", "ループの終了条件", "整数のオーバーフローに注意", "ノードを追加する",
    "ビットマスクを作る", "デバッグ用の出力", "ｿｰｽ ﾌｧｲﾙ", "ﾊﾞｯﾌｧ サイズ",
]
# A double-byte character whose second byte begins a word, then the rest of
# that word: only a byte-wise search sees FROM / From / from here.
JP_TRAPS = ["テーブルェROM領域", "データデrom変換", "モードェrom設定"]

# Cases 6 and 7: locals and comments that hold FROM / from / From far more
# often, as in a tree where a common identifier is renamed: about a third of
# the lines hold a word, about one occurrence per 100 bytes.
DENSE = dict(local_cut=(0.45, 0.85), from_comment=0.7)

TRAP_RATE = 0.01          # share of Japanese insertions that are traps
JP_COMMENT_RATE = 0.6     # share of comment lines that get Japanese text
JP_TRAILING_RATE = 0.06   # share of statement lines that get a trailing comment


class CodeWriter:
    """Draws code-like blocks (one function each) from the vocabulary.

    local_cut: a local is one of L_NAMES below the first cut, one of
    FROM_IDENTS below the second, else a short name; from_comment: the share
    of comments taken from FROM_COMMENTS. The defaults give case 1's sparse
    text, DENSE gives case 6's.
    """

    def __init__(self, rng, local_cut=(0.75, 0.79), from_comment=0.15):
        self.r = rng
        self.local_cut = local_cut
        self.from_comment = from_comment

    def T(self):
        return self.r.choice(T_NAMES)

    def F(self):
        return self.r.choice(F_NAMES)

    def M(self):
        return self.r.choice(M_NAMES)

    def L(self):
        r = self.r.random()
        if r < self.local_cut[0]:
            return self.r.choice(L_NAMES)
        if r < self.local_cut[1]:
            return self.r.choice(FROM_IDENTS)
        return self.r.choice(OTHER_IDENTS)

    def V(self):
        # any value-like identifier
        return self.M() if self.r.random() < 0.45 else self.L()

    def comment(self):
        r = self.r
        if r.random() < self.from_comment:
            text = r.choice(FROM_COMMENTS)
        else:
            words = r.choices(COMMENT_WORDS, k=r.randint(6, 14))
            for _ in range(r.randint(0, 2)):
                words.insert(r.randrange(len(words) + 1),
                             r.choice(["{T}", "{M}", "{L}", "{F}()"]))
            text = " ".join(words)
            text = text[0].upper() + text[1:]
        return text.format(T=self.T(), M=self.M(), L=self.L(), F=self.F())

    def statement(self):
        r = self.r
        k = r.randrange(14)
        q = r.choice(CALL_QUALS)
        if k == 0:
            return f"{self.L()} = {q}{self.F()}({self.V()}, {self.M()});"
        if k == 1:
            return f"{self.M()} += {self.L()};"
        if k == 2:
            return f"{self.T()}& {r.choice(OTHER_IDENTS)} = {self.M()}->{self.F()}();"
        if k == 3:
            return f"auto {self.L()} = {self.T()}::{self.F()}({self.V()});"
        if k == 4:
            return f"std::memcpy({self.M()} + {self.L()}, {self.V()}, {self.L()});"
        if k == 5:
            return f"assert({self.V()} <= {self.M()});"
        if k == 6:
            return f"{self.M()}.{self.F()}({self.L()}, {self.L()});"
        if k == 7:
            return f"LOG_DEBUG(\"{self.F()}: %zu\", {self.V()});"
        if k == 8:
            return f"{self.L()} = std::min({self.L()}, {self.M()});"
        if k == 9:
            return f"return {self.F()}({self.V()});"
        if k == 10:
            return f"{self.T()} {r.choice(OTHER_IDENTS)}{{{self.V()}, {self.V()}}};"
        if k == 11:
            return f"{self.L()} = {self.V()} + {r.randint(1, 4096)};"
        if k == 12:
            return f"if (!{self.F()}({self.V()})) return false;"
        return f"{self.M()} = {self.L()};"

    def body(self, indent, depth, out):
        r = self.r
        pad = " " * indent
        for _ in range(r.randint(3, 9 if depth else 14)):
            k = r.random()
            if k < 0.10:
                out.append(pad + "// " + self.comment())
            elif k < 0.17:
                out.append("")
            elif k < 0.27 and depth < 2:
                out.append(f"{pad}if ({self.V()} > {self.V()}) {{")
                self.body(indent + 4, depth + 1, out)
                out.append(pad + "}")
            elif k < 0.33 and depth < 2:
                out.append(f"{pad}for (size_t i = 0; i < {self.V()}; ++i) {{")
                self.body(indent + 4, depth + 1, out)
                out.append(pad + "}")
            else:
                out.append(pad + self.statement())

    def block(self):
        """One function as a list of str lines (no line ends)."""
        r = self.r
        out = []
        for _ in range(r.choice([1, 1, 2])):
            out.append("// " + self.comment())
        out.append(f"{r.choice(RETTYPES)} {self.T()}{self.T()}::{self.F()}"
                   f"({self.T()}& {self.L()}, size_t {self.L()})")
        out.append("{")
        self.body(4, 0, out)
        out.append(f"    return {self.V()};")
        out.append("}")
        # one more level of indentation, as inside a namespace or class body
        out = ["    " + ln if ln else ln for ln in out]
        out.append("")
        return out


def to_japanese(lines, rng):
    """Case 5's version of a block: Japanese mixed into its comments."""
    def jp():
        if rng.random() < TRAP_RATE:
            return rng.choice(JP_TRAPS)
        return rng.choice(JP_PHRASES)

    out = []
    for line in lines:
        stripped = line.lstrip()
        if stripped.startswith("// "):
            if rng.random() < JP_COMMENT_RATE:
                pad = line[: len(line) - len(stripped)]
                # Japanese first, the English text (with its words) kept after
                line = pad + "// " + jp() + " " + stripped[3:]
        elif stripped and stripped not in ("{", "}") and rng.random() < JP_TRAILING_RATE:
            line = line + "  // " + jp()
        out.append(line)
    return out


class Pools:
    """The blocks every code-like file is drawn from, built once: single-byte
    blocks and the same blocks with Japanese comments in Shift-JIS. Case 1's
    and case 5's are drawn from the seeds SEED and SEED + 1 with the default
    word shares; case 6's and case 7's from their own seeds with DENSE."""

    def __init__(self, code_seed=SEED, jp_seed=SEED + 1, n_blocks=3000, **shares):
        rng_code = random.Random(code_seed)
        rng_jp = random.Random(jp_seed)
        cw = CodeWriter(rng_code, **shares)
        self.ascii = []
        self.sjis = []
        self.lines_ascii = []
        for _ in range(n_blocks):
            lines = cw.block()
            self.lines_ascii.extend(lines)
            self.ascii.append(("\n".join(lines) + "\n").encode("ascii"))
            jp_lines = to_japanese(lines, rng_jp)
            data = ("\n".join(jp_lines) + "\n").encode("shift_jis")
            # the comparisons of cases 5 and 7 decode and re-encode these bytes
            assert data.decode("shift_jis").encode("shift_jis") == data
            self.sjis.append(data)


# ----------------------------------------------------------------------------

CASE1_DIRS = [
    "", "src", "src/core", "src/core/detail", "src/core/detail/impl",
    "src/io", "src/io/posix", "src/io/posix/aio", "src/net", "src/net/proto",
    "src/net/proto/v2", "src/net/proto/v2/gen", "src/text", "src/text/encoding",
    "src/util", "lib/ext/alpha", "lib/ext/beta/src", "lib/compat",
    "tools", "tools/gen", "tests", "tests/unit", "tests/unit/fixtures",
    "tests/integration",
]
# share of the .cpp files per folder (the root gets only a couple)
CASE1_WEIGHTS = [0.2] + [1.0] * (len(CASE1_DIRS) - 1)


def file_header(name, rng):
    return (f"// {name}\n"
            f"// Generated benchmark source, seed {SEED}.\n"
            "#include <cstddef>\n#include <cstdint>\n#include <cstring>\n"
            f"#include \"{rng.choice(T_NAMES).lower()}.h\"\n\n"
            f"namespace {rng.choice(['core', 'io', 'net', 'text', 'util'])} {{\n\n"
            ).encode("ascii")


def write_code_tree(root, scale, pools, sjis, sparse):
    """Cases 1, 5, 6 and 7: the same folders, names and size targets for all;
    cases 1 and 5 (and 6 and 7) also take the same blocks. The blocks are
    drawn by index, as many for a file as case 1's pool (sparse) needs, so
    every case takes the same random numbers."""
    rng = random.Random(SEED + 2)
    n_files = max(1, round(2000 * scale))
    pool = pools.sjis if sjis else pools.ascii
    assert len(pools.ascii) == len(sparse.ascii)
    avg_block = sum(len(b) for b in sparse.ascii) / len(sparse.ascii)
    for d in CASE1_DIRS:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    dirs = rng.choices(range(len(CASE1_DIRS)), weights=CASE1_WEIGHTS, k=n_files)
    total = 0
    for i, di in enumerate(dirs):
        stem = f"{rng.choice(T_NAMES).lower()}_{rng.choice(M_NAMES)[2:]}_{i:04d}"
        target = rng.randint(60_000, 140_000)
        idx = rng.choices(range(len(pool)), k=int(target / avg_block * 1.3) + 8)
        parts = [file_header(stem + ".cpp", rng)]
        size = len(parts[0])
        for j in idx:
            if size >= target:
                break
            parts.append(pool[j])
            # sized by the single-byte blocks: cases 5 and 7 take the same
            # blocks as cases 1 and 6
            size += len(pools.ascii[j])
        parts.append(b"}  // namespace\n")
        data = b"".join(parts)
        total += len(data)
        with open(os.path.join(root, CASE1_DIRS[di], stem + ".cpp"), "wb") as f:
            f.write(data)
        if i % 10 == 0:
            # a header beside every tenth source file: not taken by '*.cpp'
            hdr = (f"#pragma once\n// {stem}.h\nstruct {rng.choice(T_NAMES)};\n"
                   f"bool {rng.choice(F_NAMES)}(const char* from, size_t n);\n")
            with open(os.path.join(root, CASE1_DIRS[di], stem + ".h"), "wb") as f:
                f.write(hdr.encode("ascii"))
    return n_files, total


CASE3_WORD = ("FOO", "BARRY")
LOWER_WORDS = ("alpha beta gamma delta kappa sigma omega lorem ipsum dolor sit "
               "amet value key index map list node edge item data null true "
               "false size count offset").split()


def write_case3(root, scale):
    rng = random.Random(SEED + 3)
    target = max(4096, round(256 * 1024 * 1024 * scale))
    count = max(1, round(2_000_000 * scale))
    # filler without capitals, so FOO occurs exactly where it is put
    fill = []
    for _ in range(4096):
        s = []
        n = rng.randint(70, 190)
        ln = 0
        while ln < n:
            w = rng.choice(LOWER_WORDS)
            sep = rng.choice([" ", " ", " ", ", ", ":", "=", "(", ")", ";", "_"])
            if rng.random() < 0.1:
                w += str(rng.randint(0, 999))
            s.append(w + sep)
            ln += len(w) + len(sep)
        fill.append("".join(s)[:n].encode("ascii"))
    word = CASE3_WORD[0].encode("ascii")
    path = os.path.join(root, "line.txt")
    written = 0
    with open(path, "wb") as f:
        left = count
        while left:
            k = min(left, 100_000)
            chunk = word.join(rng.choices(fill, k=k)) + word
            f.write(chunk)
            written += len(chunk)
            left -= k
        tail = target - written - 1
        if tail < 0:
            sys.exit(f"case3: corpus longer than its target by {-tail} bytes")
        while tail > 0:
            piece = rng.choice(fill)[:tail]
            f.write(piece)
            tail -= len(piece)
        f.write(b"\n")
    return 1, target


def write_case4(root, scale):
    rng = random.Random(SEED + 4)
    lines = []
    cw = CodeWriter(random.Random(SEED + 5))
    for _ in range(2000):
        r = rng.random()
        if r < 0.5:
            lines.append(cw.comment())
        elif r < 0.9:
            lines.append(cw.statement())
        else:
            lines.append("")
    lines = [(ln + "\n").encode("ascii") for ln in lines]
    n_files = max(1, round(20_000 * scale))
    n_dirs = max(1, min(100, round(100 * scale)))
    dirs = [f"d{a:02d}/e{b:02d}" for a in range(10) for b in range(10)][:n_dirs]
    total = 0
    for i in range(n_files):
        d = os.path.join(root, dirs[i % n_dirs])
        if i < n_dirs:
            os.makedirs(d, exist_ok=True)
        parts, size = [], 0
        for ln in rng.choices(lines, k=64):
            if size >= 1000:
                break
            parts.append(ln)
            size += len(ln)
        data = b"".join(parts)
        total += len(data)
        with open(os.path.join(d, f"note_{i:05d}.txt"), "wb") as f:
            f.write(data)
    return n_files, total


CASE_PAIRS = {
    1: [("FROM", "TO"), ("from", "to"), ("From", "To")],
    2: RENAMES,
    3: [CASE3_WORD],
    4: [("FROM", "TO"), ("from", "to"), ("From", "To")],
    5: [("FROM", "TO"), ("from", "to"), ("From", "To")],
    6: [("FROM", "TO"), ("from", "to"), ("From", "To")],
    7: [("FROM", "TO"), ("from", "to"), ("From", "To")],
}
CASE_RUN = {
    # tree (relative to the case folder), mask, /S, find -name, encoding
    1: dict(tree="tree", mask="*.cpp", subdirs=True, find_name="*.cpp"),
    2: dict(tree="../case1/tree", mask="*.cpp", subdirs=True, find_name="*.cpp"),
    3: dict(tree="tree", mask="line.txt", subdirs=False, find_name="line.txt"),
    4: dict(tree="tree", mask="*.txt", subdirs=True, find_name="*.txt"),
    5: dict(tree="tree", mask="*.cpp", subdirs=True, find_name="*.cpp",
            encoding="shift_jis", locale="ja_JP.SJIS"),
    6: dict(tree="tree", mask="*.cpp", subdirs=True, find_name="*.cpp"),
    7: dict(tree="tree", mask="*.cpp", subdirs=True, find_name="*.cpp",
            encoding="shift_jis", locale="ja_JP.SJIS"),
}
# The code-like cases: which pools they are drawn from, and whether they take
# the Shift-JIS blocks.
CODE_CASES = {1: ("sparse", False), 5: ("sparse", True),
              6: ("dense", False), 7: ("dense", True)}


def code_pools(kind, cache):
    if kind not in cache:
        cache[kind] = (Pools() if kind == "sparse"
                       else Pools(SEED + 6, SEED + 7, **DENSE))
    return cache[kind]


def generator_hash():
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def is_current(case_dir, scale, gen):
    try:
        with open(os.path.join(case_dir, "case.json")) as f:
            info = json.load(f)
    except (OSError, ValueError):
        return False
    return info.get("scale") == scale and info.get("generator") == gen


def write_pairs(case_dir, pairs):
    with open(os.path.join(case_dir, "pairs.tsv"), "wb") as f:
        for org, dest in pairs:
            assert org and "\t" not in org + dest and "\n" not in org + dest
            f.write(f"{org}\t{dest}\n".encode("ascii"))


def generate(outdir, case, scale, force, pools_cache):
    gen = generator_hash()
    case_dir = os.path.join(outdir, f"case{case}")
    if not force and is_current(case_dir, scale, gen):
        print(f"case{case}: cached in {case_dir}", file=sys.stderr)
        return
    if case == 2:
        generate(outdir, 1, scale, False, pools_cache)
    if os.path.exists(case_dir):
        shutil.rmtree(case_dir)
    os.makedirs(case_dir)
    tree = os.path.join(case_dir, "tree")
    if case in CODE_CASES:
        kind, sjis = CODE_CASES[case]
        os.makedirs(tree)
        n, size = write_code_tree(tree, scale, code_pools(kind, pools_cache), sjis,
                                  code_pools("sparse", pools_cache))
    elif case == 2:
        n, size = None, None
    elif case == 3:
        os.makedirs(tree)
        n, size = write_case3(tree, scale)
    else:
        os.makedirs(tree)
        n, size = write_case4(tree, scale)
    write_pairs(case_dir, CASE_PAIRS[case])
    info = dict(case=case, scale=scale, generator=gen, files=n, bytes=size,
                pairs=[list(p) for p in CASE_PAIRS[case]], **CASE_RUN[case])
    # case.json last: its presence marks a complete case
    with open(os.path.join(case_dir, "case.json"), "w") as f:
        json.dump(info, f, indent=1)
    if n is not None:
        print(f"case{case}: {n} files, {size / 1e6:.1f} MB in {tree}", file=sys.stderr)
    else:
        print(f"case{case}: {len(CASE_PAIRS[case])} pairs on case1's tree", file=sys.stderr)


def word_density(text, rx):
    """(occurrences, lines holding one, lines) of rx's words in text (bytes
    or str, whole lines): the matches are leftmost and do not overlap, as a
    replacement in one pass finds them."""
    nl = b"\n" if isinstance(text, bytes) else "\n"
    lines = text.count(nl) + (1 if text and not text.endswith(nl) else 0)
    occ = hit = 0
    last = -1
    for m in rx.finditer(text):
        occ += 1
        if last < 0 or text.count(nl, last, m.start()):
            hit += 1
        last = m.start()
    return occ, hit, lines


def words_regex(pairs, encoding=None):
    orgs = sorted((o for o, _ in pairs), key=len, reverse=True)
    if encoding:
        return re.compile("|".join(re.escape(o) for o in orgs))
    return re.compile(b"|".join(re.escape(o.encode("ascii")) for o in orgs))


def count_words(data, pairs, encoding=None):
    """The counts of the Org words in data (bytes): size, occurrences, lines
    holding one, lines. An encoded text is counted by character (what
    lexswap replaces under the encoding's locale), and byte-wise too
    (b_occ: what sed and lexswap under LC_ALL=C replace)."""
    if encoding:
        occ, hit, lines = word_density(data.decode(encoding), words_regex(pairs, encoding))
        b_occ, _, _ = word_density(data, words_regex(pairs))
        return dict(size=len(data), occ=occ, hit=hit, lines=lines, b_occ=b_occ)
    occ, hit, lines = word_density(data, words_regex(pairs))
    return dict(size=len(data), occ=occ, hit=hit, lines=lines)


def print_density(label, c):
    per = f"1 per {c['size'] / c['occ']:.0f} bytes" if c["occ"] else "none"
    share = c["hit"] / c["lines"] if c["lines"] else 0
    how = " by character" if "b_occ" in c else ""
    print(f"{label}{how}: {c['occ']:,} occurrences in {c['size']:,} bytes ({per}); "
          f"{share:.1%} of {c['lines']:,} lines hold a word")
    if "b_occ" in c:
        print(f"{label} byte-wise: {c['b_occ']:,} occurrences, {c['b_occ'] - c['occ']:,} "
              "of them starting inside a double-byte character")


def pool_stats():
    """Prints how dense the words are in the code pools (for tuning)."""
    cache = {}
    sparse, dense = code_pools("sparse", cache), code_pools("dense", cache)
    print("code pools, whose blocks the files of cases 1, 5, 6 and 7 are made of:")
    for case, (kind, sjis) in sorted(CODE_CASES.items()):
        pools = cache[kind]
        data = b"".join(pools.sjis if sjis else pools.ascii)
        print_density(f"  case{case}",
                      count_words(data, CASE_PAIRS[case], "shift_jis" if sjis else None))
    lines = [ln.encode("ascii") for ln in sparse.lines_ascii]
    n = len(lines)
    size = sum(len(ln) + 1 for ln in lines)
    print(f"case1 pool: {n} lines, {size / n:.1f} bytes a line")
    touched = [0] * n
    for i, ln in enumerate(lines):
        for org, dest in RENAMES:
            o = org.encode()
            if o in ln:
                touched[i] += 1
                ln = ln.replace(o, dest.encode())
    for k in range(5):
        print(f"lines touched by >= {k} renames (case2): {sum(t >= k for t in touched) / n:.1%}")
    chains = [(i, j) for i, (_, d) in enumerate(RENAMES)
              for j, (o, _) in enumerate(RENAMES) if j > i and o in d]
    print(f"chained pairs (later Org in earlier Dest): {len(chains)}")
    for case, pools, base in ((5, sparse, 1), (7, dense, 6)):
        jp = b"".join(pools.sjis)
        print(f"case{case} pool grows by {len(jp) / sum(map(len, pools.ascii)) - 1:.1%} "
              f"over case{base}'s; traps: "
              f"{sum(jp.count(t.encode('shift_jis')) for t in JP_TRAPS)} in the pool")


def tree_stats(outdir, case):
    """Prints the density of the case's words in the files its mask takes."""
    case_dir = os.path.join(outdir, f"case{case}")
    with open(os.path.join(case_dir, "case.json")) as f:
        info = json.load(f)
    tree = os.path.normpath(os.path.join(case_dir, info["tree"]))
    files, totals = 0, {}
    for d, dirs, names in os.walk(tree):
        if not info["subdirs"]:
            dirs.clear()
        for name in names:
            if fnmatch.fnmatchcase(name, info["find_name"]):
                files += 1
                with open(os.path.join(d, name), "rb") as f:
                    counts = count_words(f.read(), CASE_PAIRS[case], info.get("encoding"))
                for key, value in counts.items():
                    totals[key] = totals.get(key, 0) + value
    print_density(f"case{case} ({files:,} files)", totals)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("outdir", nargs="?")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--cases", default="1,2,3,4,5,6,7")
    ap.add_argument("--force", action="store_true", help="rewrite cached cases")
    ap.add_argument("--stats", action="store_true",
                    help="print word densities: of the code pools, or with OUTDIR of "
                         "the cases' trees there (written first if needed)")
    a = ap.parse_args()
    if a.stats and not a.outdir:
        pool_stats()
        return
    if not a.outdir:
        ap.error("OUTDIR is required")
    if not 0 < a.scale <= 1:
        ap.error("--scale must be in (0, 1]")
    cases = [c.strip() for c in a.cases.split(",") if c.strip()]
    if not all(c.isdigit() and int(c) in CASE_PAIRS for c in cases):
        ap.error("--cases takes numbers 1 to 7")
    cases = [int(c) for c in cases]
    os.makedirs(a.outdir, exist_ok=True)
    cache = {}
    for c in cases:
        generate(a.outdir, c, a.scale, a.force, cache)
    if a.stats:
        for c in cases:
            tree_stats(a.outdir, c)


if __name__ == "__main__":
    main()
