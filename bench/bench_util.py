#!/usr/bin/env python3
"""Helpers of bench/run.sh (standard library only).

  info CASE_DIR            the case's settings, NUL-separated, for `read -d ''`
  scripts CASE_DIR OUTDIR  sed.script, perl.script, sd.sh and lexswap.args for the pairs
  compare MODE REF OUT     compare two trees; exit 1 on a mismatch
  report RESULTS_DIR       print the table of medians, ratios and peak memory
"""

import fnmatch
import json
import os
import shlex
import statistics
import sys


def load_case(case_dir):
    with open(os.path.join(case_dir, "case.json")) as f:
        info = json.load(f)
    info["tree"] = os.path.normpath(os.path.join(case_dir, info["tree"]))
    return info


def read_pairs(case_dir):
    pairs = []
    with open(os.path.join(case_dir, "pairs.tsv"), "rb") as f:
        for line in f:
            org, dest = line.rstrip(b"\n").split(b"\t")
            pairs.append((org, dest))
    return pairs


def cmd_info(case_dir):
    info = load_case(case_dir)
    fields = [info["tree"], info["mask"], "1" if info["subdirs"] else "0",
              info["find_name"], info.get("locale", ""), info.get("encoding", ""),
              str(info["files"] or ""), str(info["bytes"] or "")]
    sys.stdout.write("".join(f + "\0" for f in fields))


# sed (basic regular expressions): these bytes are special in a pattern ...
SED_PATTERN_SPECIAL = set(b"\\/.*[]^$")
# ... and these in a replacement.
SED_REPLACEMENT_SPECIAL = set(b"\\&/")


def sed_escape(word, special):
    out = bytearray()
    for c in word:
        if c == 0x0A:
            out += b"\\n" if special is SED_PATTERN_SPECIAL else b"\\\n"
        else:
            if c in special:
                out.append(0x5C)
            out.append(c)
    return bytes(out)


def perl_quotemeta(word):
    # as perl's quotemeta on a byte string: every byte but [A-Za-z0-9_]
    # gets a backslash, which makes it literal both in a pattern and in the
    # double-quoted replacement
    out = bytearray()
    for c in word:
        if not (0x30 <= c <= 0x39 or 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A or c == 0x5F):
            out.append(0x5C)
        out.append(c)
    return bytes(out)


def cmd_scripts(case_dir, outdir):
    pairs = read_pairs(case_dir)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "sed.script"), "wb") as f:
        for org, dest in pairs:
            f.write(b"s/" + sed_escape(org, SED_PATTERN_SPECIAL) + b"/"
                    + sed_escape(dest, SED_REPLACEMENT_SPECIAL) + b"/g\n")
    with open(os.path.join(outdir, "perl.script"), "wb") as f:
        for org, dest in pairs:
            f.write(b"s/" + perl_quotemeta(org) + b"/" + perl_quotemeta(dest) + b"/g;\n")
    # sd takes one pair a run: one run a pair, in order, over the same files
    # (given as arguments), with fixed strings (-s), not regular expressions
    with open(os.path.join(outdir, "sd.sh"), "wb") as f:
        runs = ["sd -s -- %s %s \"$@\"" % (shlex.quote(org.decode("latin-1")),
                                            shlex.quote(dest.decode("latin-1")))
                for org, dest in pairs]
        f.write((" &&\n".join(runs) + "\n").encode("latin-1"))
    # one line of shell words, pasted into the timed command line
    words = []
    for org, dest in pairs:
        words += [org.decode("latin-1"), dest.decode("latin-1")]
    with open(os.path.join(outdir, "lexswap.args"), "wb") as f:
        f.write(" ".join(shlex.quote(w) for w in words).encode("latin-1"))


# ----------------------------------------------------------------------------

def normalise(data):
    """Line ends as LF (the tool writes CR LF), a final line end added."""
    data = data.replace(b"\r\n", b"\n")
    if data and not data.endswith(b"\n"):
        data += b"\n"
    return data


def tree_files(root):
    out = {}
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            p = os.path.join(d, name)
            out[os.path.relpath(p, root)] = p
    return out


def first_difference(a, b):
    n = min(len(a), len(b))
    lo = 0
    step = 1 << 16
    while lo < n and a[lo:lo + step] == b[lo:lo + step]:
        lo += step
    for i in range(lo, min(n, lo + step)):
        if a[i] != b[i]:
            return i
    return n


def cmd_compare(mode, ref, out, case_dir=None):
    """mode: exact (bytes equal), lines (equal after normalise), or dbcs:
    REF is the pristine tree and the expected output is computed here by
    applying the case's pairs to the decoded text (matches start only at
    character starts), then encoded again."""
    pairs, enc, name_pat = None, None, None
    if mode == "dbcs":
        info = load_case(case_dir)
        enc = info["encoding"]
        name_pat = info["find_name"]
        pairs = [(o.decode(enc), d.decode(enc)) for o, d in read_pairs(case_dir)]
    a, b = tree_files(ref), tree_files(out)
    problems = []
    only_ref = sorted(set(a) - set(b))
    only_out = sorted(set(b) - set(a))
    for p in only_ref[:5]:
        problems.append(f"missing in result: {p}")
    for p in only_out[:5]:
        problems.append(f"extra file in result: {p}")
    compared = 0
    for rel in sorted(set(a) & set(b)):
        with open(a[rel], "rb") as f:
            x = f.read()
        with open(b[rel], "rb") as f:
            y = f.read()
        if mode == "dbcs" and fnmatch.fnmatchcase(os.path.basename(rel), name_pat):
            text = x.decode(enc)
            for o, d in pairs:
                text = text.replace(o, d)
            x = text.encode(enc)
        if mode != "exact":
            x, y = normalise(x), normalise(y)
        compared += 1
        if x != y:
            i = first_difference(x, y)
            problems.append(f"{rel}: differs at byte {i}: expected {x[max(0, i - 20):i + 20]!r}, "
                            f"got {y[max(0, i - 20):i + 20]!r}")
            if len(problems) >= 10:
                break
    if problems:
        print(f"MISMATCH ({mode}) between {ref} and {out}:")
        for p in problems:
            print("  " + p)
        return 1
    print(f"same ({mode}): {compared} files")
    return 0


# ----------------------------------------------------------------------------

def read_tsv(path):
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                rows.append(line.rstrip("\n").split("\t"))
    return rows


def cmd_report(results):
    runs = {}    # (case, regime, tool) -> list of seconds, or None after a failure
    order = []
    for case, regime, tool, status, path in read_tsv(os.path.join(results, "times.tsv")):
        key = (case, regime, tool)
        if key not in runs:
            order.append(key)
            runs[key] = []
        if status != "ok" or runs[key] is None:
            runs[key] = None
            continue
        with open(path) as f:
            runs[key] += json.load(f)["results"][0]["times"]
    times = {k: statistics.median(v) for k, v in runs.items() if v}
    rss = {}
    for case, tool, kb, rc in read_tsv(os.path.join(results, "rss.tsv")):
        rss[(case, tool)] = int(kb) / 1024 if kb.isdigit() else None

    wrong_output = {tuple(r) for r in read_tsv(os.path.join(results, "wrong.tsv"))}

    def num(key):
        return times.get(key)

    head = (f"{'case':<6}{'regime':<8}{'tool':<18}{'median s':>10}{'x floor':>9}"
            f"{'x lexswap':>11}{'peak MB':>9}   {'runs: min-max s'}")
    print(head)
    print("-" * len(head))
    for key in order:
        case, regime, tool = key
        v = times.get(key)
        floor = num((case, regime, "floor"))
        lex = num((case, regime, "lexswap"))
        if v is not None:
            med = f"{v:10.3f}"
            rf = f"{v / floor:9.2f}" if floor else f"{'-':>9}"
            rl = f"{v / lex:11.2f}" if lex else f"{'-':>11}"
            spread = f"{len(runs[key])}: {min(runs[key]):.3f}-{max(runs[key]):.3f}"
        else:
            med, rf, rl, spread = f"{'FAILED':>10}", f"{'-':>9}", f"{'-':>11}", ""
        m = rss.get((case, tool))
        mem = f"{m:9.1f}" if m is not None else f"{'-':>9}"
        wrong = "   OUTPUT WRONG" if (case, tool) in wrong_output else ""
        print(f"{case:<6}{regime:<8}{tool:<18}{med}{rf}{rl}{mem}   {spread}{wrong}")

    # the targets of the throughput issues: one set for each regime
    lines = []
    cases_run = {k[0] for k in order}
    regimes_run = {k[1] for k in order}
    if not any(k[2] == "lexswap" for k in order):
        return

    def ratio(a, b):
        x, y = num(a), num(b)
        return x / y if x and y else None

    def target(case, text, value, limit, at_most=True):
        if case not in cases_run:
            return
        if value is None:
            lines.append(f"  case{case} {text}: not measured")
            return
        ok = value <= limit if at_most else value >= limit
        sign = "<=" if at_most else ">="
        lines.append(f"  case{case} {text}: {value:.2f} (target {sign} {limit}) "
                     f"{'met' if ok else 'MISSED'}")

    def regime_targets(r, limits):
        lines.append(f"{r}:")
        target("1", "lexswap / floor", ratio(("1", r, "lexswap"), ("1", r, "floor")),
               limits["1"])
        target("1", "sed / lexswap", ratio(("1", r, "sed"), ("1", r, "lexswap")),
               limits["1 sed"], False)
        target("2", "sed / lexswap", ratio(("2", r, "sed"), ("2", r, "lexswap")),
               limits["2 sed"], False)
        target("2", "lexswap / case1 lexswap",
               ratio(("2", r, "lexswap"), ("1", r, "lexswap")), limits["2"])
        target("3", "lexswap / floor", ratio(("3", r, "lexswap"), ("3", r, "floor")),
               limits["3"])
        target("4", "lexswap / floor", ratio(("4", r, "lexswap"), ("4", r, "floor")),
               limits["4"])
        target("5", "lexswap / lexswap-sb",
               ratio(("5", r, "lexswap"), ("5", r, "lexswap-sb")), limits["5"])

    if "sync" in regimes_run:
        regime_targets("sync", {"1": 1.6, "1 sed": 3, "2 sed": 15, "2": 4, "3": 1.7,
                                "4": 1.5, "5": 1.3})
        # Lexswap puts every file on disk before its rename: against the
        # floor that does so at its cheapest, one flush for a group of files.
        s = "sync"
        target("1", "lexswap / group-floor",
               ratio(("1", s, "lexswap"), ("1", s, "group-floor")), 1.6)
        target("1", "sed / lexswap (durable)", ratio(("1", s, "sed"), ("1", s, "lexswap")),
               2, False)
        target("4", "lexswap / group-floor",
               ratio(("4", s, "lexswap"), ("4", s, "group-floor")), 1.15)
        target("4", "sed / lexswap (durable)", ratio(("4", s, "sed"), ("4", s, "lexswap")),
               1, False)
    if "sync" in regimes_run and any(k[2] == "lexswap-before" for k in order):
        # The build before, side by side: no case slower.
        lines.append("sync, against lexswap-before:")
        for case in sorted(cases_run):
            target(case, "lexswap / lexswap-before",
                   ratio((case, "sync", "lexswap"), (case, "sync", "lexswap-before")), 1.0)
    if "busy" in regimes_run:
        # Another program's gigabyte left unsynced just before the run: the
        # run flushes its own files only, so it costs no more than on a quiet
        # file system, and leaves the other program's data dirty.
        lines.append("busy:")
        for case in ("4", "6"):
            target(case, "lexswap busy / sync",
                   ratio((case, "busy", "lexswap"), (case, "sync", "lexswap")), 1.2)
        left = {}
        for case, tool, before, after in read_tsv(os.path.join(results, "dirty.tsv")):
            if int(before):
                left.setdefault((case, tool), []).append(min(1, int(after) / int(before)))
        for (case, tool), shares in sorted(left.items()):
            if tool == "lexswap":
                target(case, "lexswap leaves the other's dirty data dirty, %",
                       100 * statistics.median(shares), 80, False)
            else:
                lines.append(f"  case{case} {tool} leaves dirty, %: "
                             f"{100 * statistics.median(shares):.0f}")
    if "nosync" in regimes_run:
        # The tree in memory: what is left is the text work and the calls per
        # file.
        regime_targets("nosync", {"1": 2.0, "1 sed": 8, "2 sed": 40, "2": 3, "3": 1.3,
                                  "4": 1.2, "5": 1.1})
    lines.append("peak memory (one run each):")
    for case in "12345":
        target(case, "lexswap peak MB", rss.get((case, "lexswap")), 8)
    # a heading with no target under it (cases without targets) is left out
    lines = [ln for i, ln in enumerate(lines)
             if ln.startswith("  ") or lines[i + 1:i + 2] and lines[i + 1].startswith("  ")]
    if lines:
        print("\ntargets (medians):")
        print("\n".join(lines))


def main():
    a = sys.argv[1:]
    if a[:1] == ["info"] and len(a) == 2:
        cmd_info(a[1])
    elif a[:1] == ["scripts"] and len(a) == 3:
        cmd_scripts(a[1], a[2])
    elif a[:1] == ["compare"] and len(a) in (4, 5) and a[1] in ("exact", "lines", "dbcs"):
        sys.exit(cmd_compare(a[1], a[2], a[3], a[4] if len(a) == 5 else None))
    elif a[:1] == ["report"] and len(a) == 2:
        cmd_report(a[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
