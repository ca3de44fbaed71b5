#!/usr/bin/env python3
"""Power cuts during a real run, replayed from a log of every disk write.

A guest under QEMU (software emulation) mounts a disk image and runs lexswap
on a prepared tree, just after another program has written a large file
beside the tree and left it unsynced, so that what the run flushes is seen
to be its own files and not the whole file system. QEMU's blklogwrites driver records every write the guest
sends, with its data, and every flush. Each line lexswap prints is tied to a
point of that log by a marker block written past the end of the file system.
The host then rebuilds the disk as it was at many points of the log (at each
flush, each mark, after single writes, and with random parts of the writes
between two flushes lost, as a reordering disk cache would), mounts each
state so that the journal is replayed, runs the file system's checker and
checks every file:

  - every file holds its old content or all of its new content, with the
    permission bits that go with it, and nothing else is beside it but a
    leftover NAME.tmp;
  - the files with new content are a prefix of the run's order;
  - once the summary line was printed, every file is new.

The same checker runs over a rewrite that never syncs; it must find faults,
or the test could not fail. Needs root (loop devices), qemu-system-x86,
linux-image-cloud-amd64, busybox-static and the file systems' tools.
"""

import argparse
import concurrent.futures
import gzip
import hashlib
import io
import mmap
import os
import queue
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

LOG_MAGIC = 0x6A736677736872
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8
MARK_REGION = 16 << 20   # past the end of the file system, for marker blocks
MARK_PREFIX = b"LXMARK "
SUMMARY_SUFFIX = " replace(s)."
DIRTY = "GUEST-DIRTY"  # the guest's Dirty: of /proc/meminfo, before and after the run
FROM, TO = "alpha", "OMEGA-omega"


def run(cmd, **kw):
    kw.setdefault("check", True)
    return subprocess.run(cmd, **kw)


# ---------------------------------------------------------------- guest image

def kernel_release():
    mods = "/lib/modules"
    cands = sorted(d for d in os.listdir(mods) if d.endswith("-cloud-amd64"))
    if not cands:
        sys.exit("powercut: no cloud-amd64 kernel installed")
    return cands[-1]


def module_order(release, names):
    """Module files for names and their dependencies, dependencies first."""
    base = f"/lib/modules/{release}"
    deps, by_name = {}, {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            mod, _, rest = line.partition(":")
            deps[mod] = rest.split()
            by_name[os.path.basename(mod)[:-3].replace("-", "_")] = mod
    order = []

    def visit(mod):
        if mod in order:
            return
        for d in deps.get(mod, []):
            visit(d)
        order.append(mod)

    for n in names:
        if n in by_name:
            visit(by_name[n])
    return [os.path.join(base, m) for m in order]


def cpio_newc(entries):
    """entries: (path, mode, data or None for a directory / symlink target)."""
    out = io.BytesIO()
    ino = 1
    for path, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        name = path.encode() + b"\0"
        data = data or b""
        hdr = "070701" + "".join(f"{v:08X}" for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0))
        out.write(hdr.encode() + name)
        out.write(b"\0" * (-(110 + len(name)) % 4))
        out.write(data)
        out.write(b"\0" * (-len(data) % 4))
        ino += 1
    return gzip.compress(out.getvalue(), compresslevel=1)


def base_initramfs(release, lexswap, mark):
    mods = module_order(release, [
        "virtio_pci", "virtio_blk", "crc32c_intel", "crc32c_generic",
        "xxhash_generic", "blake2b_generic", "sha256_generic", "xfs", "btrfs"])
    ents = [("bin", 0o40755, None), ("dev", 0o40755, None),
            ("proc", 0o40755, None), ("sys", 0o40755, None),
            ("mnt", 0o40755, None), ("mods", 0o40755, None)]
    with open("/bin/busybox", "rb") as f:
        ents.append(("bin/busybox", 0o100755, f.read()))
    for name in ("sh",):
        ents.append((f"bin/{name}", 0o120777, b"busybox"))
    for name, p in (("lexswap", lexswap), ("mark", mark)):
        with open(p, "rb") as f:
            ents.append((f"bin/{name}", 0o100755, f.read()))
    for i, m in enumerate(mods):
        with open(m, "rb") as f:
            ents.append((f"mods/{i:02d}-{os.path.basename(m)}", 0o100644, f.read()))
    init = """#!/bin/sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in /mods/*.ko; do insmod $m 2>/dev/null; done
i=0; while [ ! -b /dev/vda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
echo GUEST-READY
sh /job.sh
echo GUEST-DONE
sync
poweroff -f
"""
    ents.append(("init", 0o100755, init.encode()))
    return cpio_newc(ents)


# ---------------------------------------------------------------- the tree

def build_tree(root, big_mb, small_count):
    """The tree lexswap is run on: the mixed one, or small_count small files."""
    def put(rel, data, mode=0o644):
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        os.chmod(p, mode)

    def text(n_lines, seed):
        r = random.Random(seed)
        words = ["alpha", "beta", "gamma", "alphabet", "delta", "al", "pha"]
        return "".join(" ".join(r.choice(words) for _ in range(8)) + "\n"
                       for _ in range(n_lines)).encode()

    if small_count:
        for i in range(small_count):
            put(f"d{i % 7}/s{i // 7}/f{i:04d}.txt", text(3 + i % 5, i))
        return
    # About 30 files in nested directories; a big one in the middle of the
    # order, so that it is rewritten between groups of small ones.
    for i in range(12):
        put(f"a/{i:02d}.txt", text(40 + 10 * i, i))
    for i in range(6):
        put(f"m/n{i}/deep/x{i}.txt", text(200 * (i + 1), 100 + i))
    put("m/big.txt", text(big_mb * 16 * 1024 // 3, 999))  # a few MB
    put("m/empty.txt", b"")
    put("m/none.txt", b"nothing to replace here\n" * 50)
    put("m/crlf.txt", b"alpha one\r\nalpha two\r\n" * 100)
    put("m/noeol.txt", b"alpha line\n" * 30 + b"last alpha, no end")
    put("m/readonly.txt", text(60, 5), 0o444)
    put("m/stale.txt", text(70, 6))
    put("m/other.dat", text(50, 8))  # no mask takes it
    put("m/binary.txt", b"alpha\0alpha\n")
    for i in range(4):
        put(f"z/q{i}/tail{i}.txt", text(300, 200 + i))
    os.link(os.path.join(root, "a/00.txt"), os.path.join(root, "m/hardlink.txt"))


def snapshot(root):
    """path -> (mode bits, content) for every file; directories as None."""
    out = {}
    for dp, dns, fns in os.walk(root):
        for d in dns:
            out[os.path.relpath(os.path.join(dp, d), root)] = None
        for fn in fns:
            p = os.path.join(dp, fn)
            st = os.lstat(p)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = (stat.S_IMODE(st.st_mode),
                                                 hashlib.sha1(f.read()).digest())
    return out


# ---------------------------------------------------------------- the log

class Log:
    def __init__(self, path, fs_bytes):
        self.f = open(path, "rb")
        self.m = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_READ)
        magic, version, nr, ss = struct.unpack_from("<QQQI", self.m, 0)
        if magic != LOG_MAGIC or version != 1:
            raise SystemExit("powercut: not a write log")
        self.ss = ss
        self.entries = []  # (flags, byte offset on disk, length, offset in log)
        self.marks = {}    # entry index -> (seq, line)
        pos = ss
        size = len(self.m)
        while pos + 32 <= size:
            sector, nsec, flags, _ = struct.unpack_from("<QQQQ", self.m, pos)
            if sector == nsec == flags == 0 and len(self.entries) >= nr:
                break
            data = pos + ss
            length = nsec * ss
            if not flags & DISCARD:
                pos = data + length
            else:
                pos = data
            if flags & DISCARD:
                raise SystemExit("powercut: the log holds a discard")
            self.entries.append((flags, sector * ss, length, data))
            if length and sector * ss >= fs_bytes:
                blk = self.m[data:data + 4096]
                if blk.startswith(MARK_PREFIX):
                    seq = int(blk[7:15])
                    line = blk[16:].split(b"\0", 1)[0].decode().rstrip("\r\n")
                    self.marks[len(self.entries) - 1] = (seq, line)
        if len(self.entries) < nr:
            raise SystemExit("powercut: the log is cut short")

    def apply(self, fd, indices):
        for i in indices:
            flags, off, length, data = self.entries[i]
            if length:
                os.pwrite(fd, self.m[data:data + length], off)


# ---------------------------------------------------------------- checking

class Expect:
    def __init__(self, old, new, order):
        self.old, self.new, self.order = old, new, order
        self.tmps = {p + ".tmp" for p in order}

    def check(self, root, after_summary):
        """Faults of the tree at root, as (kind, path) pairs."""
        faults = []
        seen = snapshot(root)
        for p in seen:
            if p == "lost+found" or p.startswith("lost+found/"):
                continue
            if p not in self.old and p not in self.new and p not in self.tmps:
                faults.append(("stray", p))
        status = {}
        for p, o in self.old.items():
            n = self.new.get(p)
            if p in self.tmps or n is None and o is not None:
                continue  # a NAME.tmp may be there or not, holding anything
            s = seen.get(p, "missing")
            if o is None:
                if s is not None:
                    faults.append(("missing", p))
                continue
            if s == "missing":
                faults.append(("missing", p))
            elif s == o:
                status[p] = "old" if o != n else "same"
            elif s == n:
                status[p] = "new"
            elif s is not None and s[1] in (o[1], n[1]):
                faults.append(("mode", p))
            else:
                faults.append(("content", p))
        # New content only on a prefix of the run's order.
        changed = [p for p in self.order if self.old.get(p) != self.new.get(p)]
        first_old = next((i for i, p in enumerate(changed)
                          if status.get(p) == "old"), len(changed))
        for p in changed[first_old + 1:]:
            if status.get(p) == "new":
                faults.append(("order", p))
        if after_summary:
            for p in changed:
                if status.get(p) == "old":
                    faults.append(("after-summary", p))
        return faults


def checker_faults(args, work):
    """The checker must see each kind of fault it looks for: trees made by
    hand here, from the old tree and the one lexswap makes of it."""
    old_root, new_root = os.path.join(work, "old"), os.path.join(work, "new")
    for root in (old_root, new_root):
        build_tree(root, 1, 0)
    out = subprocess.run([args.lexswap, "/S", "*.txt", FROM, TO], cwd=new_root,
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    old, new = snapshot(old_root), snapshot(new_root)
    order = [l for l in out.replace("\r", "").split("\n")
             if l in old and old[l] is not None]
    changed = [p for p in order if old[p] != new[p]]
    expect = Expect(old, new, order)
    tree = os.path.join(work, "case")

    def case(name, edit, after_summary, want):
        shutil.rmtree(tree, ignore_errors=True)
        shutil.copytree(old_root, tree, symlinks=True)
        edit(tree)
        got = {k for k, _ in expect.check(tree, after_summary)}
        if got != want:
            raise SystemExit(f"powercut: the checker on {name}: {got or 'nothing'}, "
                             f"not {want or 'nothing'}")

    def new_file(p):
        return lambda t: shutil.copy2(os.path.join(new_root, p), os.path.join(t, p))

    def truncate(t):
        with open(os.path.join(t, changed[0]), "r+b") as f:
            f.truncate(0)

    case("the old tree", lambda t: None, False, set())
    case("the first file new", new_file(changed[0]), False, set())
    case("a leftover NAME.tmp",
         lambda t: open(os.path.join(t, changed[0] + ".tmp"), "w").close(), False, set())
    case("a later file new before an earlier one", new_file(changed[2]), False, {"order"})
    case("an emptied file", truncate, False, {"content"})
    case("a lost file", lambda t: os.unlink(os.path.join(t, changed[0])), False, {"missing"})
    case("a changed mode", lambda t: os.chmod(os.path.join(t, changed[0]), 0o600),
         False, {"mode"})
    case("a stray file", lambda t: open(os.path.join(t, "a/stray"), "w").close(),
         False, {"stray"})
    case("old files after the summary", lambda t: None, True, {"after-summary"})
    for root in (old_root, new_root, tree):
        shutil.rmtree(root)


FSCK = {
    "ext4": lambda img: ["e2fsck", "-fn", img],
    "xfs": lambda img: ["xfs_repair", "-n", "-f", img],
    "btrfs": lambda img: ["btrfs", "check", img],
}


def mkfs(fs, img, fs_bytes):
    if fs == "ext4":
        run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
             img, str(fs_bytes // 1024)])
    elif fs == "xfs":
        run(["mkfs.xfs", "-q", "-f", "-d", f"size={fs_bytes}", img])
    else:
        run(["mkfs.btrfs", "-q", "-f", "-b", str(fs_bytes), img],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def mount(img, mnt, fs):
    # nouuid: two copies of one XFS are checked at once.
    opts = "loop" + (",nouuid" if fs == "xfs" else "")
    run(["mount", "-t", fs, "-o", opts, img, mnt], stdout=subprocess.DEVNULL)


def umount(mnt):
    # Another program that looks into the mount for a moment (a scan of the
    # temporary folders, say) makes it busy: try again a few times.
    for _ in range(10):
        if run(["umount", mnt], check=False, stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(1)
    run(["umount", mnt])


# ---------------------------------------------------------------- one run

def job_script(mode, fs, fs_bytes, order, modes, other_mb, method):
    lines = ["set -u", f"mount -t {fs} /dev/vda /mnt || exit 1", "cd /mnt/tree"]
    mark = f"mark /dev/vda {fs_bytes}"
    if other_mb:
        # Another program's data, written and not synced, on the same file
        # system: it is dirty in the page cache while the run goes on.
        lines.append(f"dd if=/dev/zero of=/mnt/other bs=1M count={other_mb} 2>/dev/null")
    lines.append(f"echo \"{DIRTY} $(grep ^Dirty: /proc/meminfo)\"")
    if mode == "tool":
        env = f"LEXSWAP_FLUSH={method} " if method else ""
        lines.append(f"( {env}lexswap /S '*.txt' {FROM} {TO}; echo \"EXIT $?\" ) 2>&1 | {mark}")
    else:
        # The rewrite without any sync: content and mode as the tool's, so
        # that only durability can tell the two apart.
        body = []
        for p in order:
            body.append(f"cat '/new/{p}' > '{p}.tmp' && chmod {modes[p]:o} '{p}.tmp' "
                        f"&& mv '{p}.tmp' '{p}' && echo '{p}'")
        body.append(f"echo '{len(order)}{SUMMARY_SUFFIX}'")
        lines.append("( " + "\n".join(body) + f"\necho \"EXIT $?\" ) 2>&1 | {mark}")
    lines.append(f"echo \"{DIRTY} $(grep ^Dirty: /proc/meminfo)\"")
    lines += ["cd /", "umount /mnt"]
    return "\n".join(lines) + "\n"


def guest(args, work, initrd_base, cpus, img, log, job, extra):
    ents = [("job.sh", 0o100644, job.encode())] + extra
    initrd = os.path.join(work, "initrd.gz")
    with open(initrd, "wb") as f:
        f.write(initrd_base + cpio_newc(ents))
    if os.path.exists(log):
        os.unlink(log)
    open(log, "wb").close()
    cmd = [
        "qemu-system-x86_64", "-accel", "tcg", "-machine", "q35", "-m", "1024",
        "-smp", str(cpus), "-display", "none", "-no-reboot", "-nodefaults",
        "-serial", "stdio", "-monitor", "none",
        "-kernel", args.vmlinuz, "-initrd", initrd,
        "-append", "console=ttyS0 quiet panic=-1 rdinit=/init",
        "-blockdev", f"driver=file,filename={img},node-name=img",
        "-blockdev", f"driver=file,filename={log},node-name=logf",
        "-blockdev", "driver=blklogwrites,file=img,log=logf,node-name=lw,log-sector-size=512",
        "-device", "virtio-blk-pci,drive=lw,write-cache=on,discard=off,write-zeroes=off",
    ]
    t = time.time()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=args.guest_timeout)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if "GUEST-DONE" not in out:
        print(out)
        raise SystemExit("powercut: the guest did not finish")
    body = out.split("GUEST-READY", 1)[1].split("GUEST-DONE", 1)[0]
    return [l for l in body.split("\n") if l], time.time() - t


def states(log, rnd, per_write, per_mark, subsets):
    """(name, indices of the writes on the disk, crash point) for each state:
    the crash point is the log entry before which the power went."""
    ents = log.entries
    flushes = [i for i, e in enumerate(ents) if e[0] & FLUSH]
    writes = [i for i, e in enumerate(ents) if e[2]]
    out = []

    def durable(n):
        # The last flush before entry n: what no cache can lose any more.
        return max((f for f in flushes if f < n), default=-1)

    def prefix(n):
        return [i for i in writes if i < n]

    def sample(xs, n, keep=()):
        if len(xs) <= n:
            return xs
        return sorted(set(rnd.sample(xs, n)) | set(keep))

    for f in flushes:
        out.append((f"flush@{f}", prefix(f), f))
    summary = [i for i, (_, l) in log.marks.items() if l.endswith(SUMMARY_SUFFIX)]
    for i in sample(sorted(log.marks), per_mark, summary):
        seq = log.marks[i][0]
        # Just after the line went out: only what the last flush before it
        # made durable, or everything written so far.
        out.append((f"mark{seq}@{i}", prefix(durable(i)), i + 1))
        out.append((f"mark{seq}+@{i}", prefix(i + 1), i + 1))
    for w in sample(writes, per_write):
        out.append((f"write@{w}", prefix(w + 1), w + 1))
    bounds = [-1] + flushes + [len(ents)]
    windows = [(a, b) for a, b in zip(bounds, bounds[1:])
               if sum(1 for i in writes if a < i < b) > 1]
    for k in range(subsets):
        if not windows:
            break
        a, b = rnd.choice(windows)
        kept = [i for i in writes if a < i < b and rnd.random() < 0.5]
        out.append((f"reorder{k}@{a}..{b}", prefix(a) + kept, b))
    return out


def check_state(fs, work, slot, base_img, log, expect, idx, after_summary):
    """Faults of one crash state: the disk is rebuilt, mounted read-write so
    that the journal is replayed, checked file by file, then fsck'd."""
    mnt = os.path.join(work, f"mnt{slot}")
    state = os.path.join(work, f"state{slot}.img")
    os.makedirs(mnt, exist_ok=True)
    if os.path.exists(state):
        os.unlink(state)
    run(["cp", "--sparse=always", base_img, state])
    fd = os.open(state, os.O_WRONLY)
    log.apply(fd, idx)
    os.close(fd)
    mount(state, mnt, fs)
    try:
        faults = expect.check(os.path.join(mnt, "tree"), after_summary)
    finally:
        umount(mnt)
    r = subprocess.run(FSCK[fs](state), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if r.returncode != 0:
        faults.append(("fsck", r.stdout.decode(errors="replace")[-300:]))
    return faults


def replay(args, fs, work, base_img, log, expect, summary_entry):
    rnd = random.Random(args.seed)
    pts = states(log, rnd, args.per_write, args.per_mark, args.subsets)
    # Two copies of one btrfs cannot be mounted at once (same fsid).
    workers = 1 if fs == "btrfs" else args.jobs
    slots = queue.Queue()
    for i in range(workers):
        slots.put(i)

    def task(pt):
        name, idx, crash = pt
        slot = slots.get()
        try:
            return name, check_state(fs, work, slot, base_img, log, expect, idx,
                                     crash >= summary_entry)
        finally:
            slots.put(slot)

    faults_total, examples, kinds, by = 0, [], {}, {}
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for name, faults in pool.map(task, pts):
            k = name.split("@")[0].rstrip("0123456789+")
            by[k] = by.get(k, 0) + 1
            for kind, _ in faults:
                kinds[kind] = kinds.get(kind, 0) + 1
            if faults:
                faults_total += 1
                if len(examples) < 5:
                    examples.append((name, faults[:4]))
    return by, faults_total, kinds, examples


def one(args, fs, kind, work, initrd_base, small_count, cpus):
    """kind: 'tool', 'tool=METHOD' (lexswap with LEXSWAP_FLUSH=METHOD) or
    'control'. Returns a result dict."""
    kind, _, method = kind.partition("=")
    fs_bytes = args.fs_mb << 20
    tree_host = os.path.join(work, "tree-host")
    shutil.rmtree(tree_host, ignore_errors=True)
    os.makedirs(tree_host)
    build_tree(tree_host, args.big_mb, small_count)
    old = snapshot(tree_host)
    # What the tool makes of the tree, and in which order, from a run here.
    out = subprocess.run([args.lexswap, "/S", "*.txt", FROM, TO], cwd=tree_host,
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    new = snapshot(tree_host)
    host_lines = out.replace("\r", "").split("\n")
    order = [l for l in host_lines if l in old and old[l] is not None]
    new_files = {}
    for p in order:
        with open(os.path.join(tree_host, p), "rb") as f:
            new_files[p] = f.read()
    shutil.rmtree(tree_host)
    os.makedirs(tree_host)
    build_tree(tree_host, args.big_mb, small_count)

    img = os.path.join(work, f"{fs}.img")
    base = os.path.join(work, f"{fs}.base.img")
    logp = os.path.join(work, f"{fs}.log")
    with open(img, "wb") as f:
        f.truncate(fs_bytes + MARK_REGION)
    mkfs(fs, img, fs_bytes)
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    mount(img, mnt, fs)
    try:
        run(["cp", "-a", tree_host, os.path.join(mnt, "tree")])
    finally:
        umount(mnt)
    run(["cp", "--sparse=always", img, base])

    extra = []
    modes = {p: new[p][0] for p in order}
    if kind == "control":
        dirs = set()
        for p in order:
            d = os.path.dirname(p)
            while d and d not in dirs:
                dirs.add(d)
                d = os.path.dirname(d)
        extra += [("new", 0o40755, None)]
        extra += [(f"new/{d}", 0o40755, None) for d in sorted(dirs, key=len)]
        extra += [(f"new/{p}", 0o100644, new_files[p]) for p in order]
    job = job_script(kind, fs, fs_bytes, order, modes, args.other_mb, method)
    # The replay against itself: the old image and the whole log must give
    # the disk QEMU left, or the log cannot stand for the disk. The log
    # driver records writes that are in flight at once in the order it sees
    # them, which overlapping writes from two guest CPUs can complete in
    # another order (seen once on XFS with two CPUs): such a log tells
    # nothing about the run, so the guest runs once more from the same
    # image.
    for attempt in range(2):
        lines, secs = guest(args, work, initrd_base, cpus, img, logp, job, extra)
        log = Log(logp, fs_bytes)
        chk = os.path.join(work, "check.img")
        run(["cp", "--sparse=always", base, chk])
        fd = os.open(chk, os.O_WRONLY)
        log.apply(fd, range(len(log.entries)))
        os.close(fd)
        same = run(["cmp", "-s", chk, img], check=False).returncode == 0
        os.unlink(chk)
        if same:
            break
        if attempt == 1:
            raise SystemExit(f"powercut: {fs}: the replayed log does not give QEMU's disk")
        print(f"powercut: {fs}: the replayed log does not give QEMU's disk; the guest runs "
              "again", flush=True)
        run(["cp", "--sparse=always", base, img])
    dirty = [int(l.split()[2]) for l in lines if l.startswith(DIRTY)]
    lines = [l for l in lines if not l.startswith(DIRTY)]

    marked = [line for _, (_, line) in sorted(log.marks.items()) if line]
    if marked != lines:
        raise SystemExit(f"powercut: {fs}: the marks in the log differ from the console")
    guest_order = [l for l in lines if l in old and old[l] is not None]
    if kind == "tool":
        if guest_order != order:
            raise SystemExit(f"powercut: {fs}: the guest's order differs from the host's")
        if "EXIT 0" not in lines:
            print("\n".join(lines))
            raise SystemExit(f"powercut: {fs}: lexswap failed in the guest")
    summary = next((i for i, (_, l) in sorted(log.marks.items())
                    if l.endswith(SUMMARY_SUFFIX)), None)
    if summary is None:
        raise SystemExit(f"powercut: {fs}: no summary line")

    expect = Expect(old, new, order)
    # The final disk must be wholly new.
    mount(img, mnt, fs)
    try:
        final_faults = expect.check(os.path.join(mnt, "tree"), True)
    finally:
        umount(mnt)
    t = time.time()
    by, bad, kinds, examples = replay(args, fs, work, base, log, expect, summary)
    flushes = sum(1 for e in log.entries if e[0] & FLUSH)
    writes = sum(1 for e in log.entries if e[2])
    for f in (img, base, logp):
        os.unlink(f)
    return dict(fs=fs, kind=kind, method=method, dirty=dirty, guest_s=secs,
                replay_s=time.time() - t,
                writes=writes, flushes=flushes, marks=len(log.marks), states=sum(by.values()), by=by,
                bad=bad, kinds=kinds, examples=examples, final=final_faults,
                files=len(order))


DEFAULT_RUNS = ",".join([
    "ext4:tool:0:1", "xfs:tool:0:1", "btrfs:tool:0:1",
    "xfs:tool:0:2",
    "xfs:tool:300:2", "ext4:tool:300:2",
    "xfs:control:0:1", "ext4:control:0:1", "btrfs:control:0:1",
])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lexswap", required=True, help="a statically linked lexswap")
    ap.add_argument("--mark", required=True, help="the statically linked marker")
    ap.add_argument("--runs", default=DEFAULT_RUNS,
                    help="FS:KIND:SMALL:CPUS,...: KIND is tool, tool=METHOD (lexswap "
                         "with its flush method forced by LEXSWAP_FLUSH: a probe, reported "
                         "but not failed) or control, SMALL a count of small files in "
                         "place of the mixed tree")
    ap.add_argument("--require-control", default="xfs",
                    help="file systems on which the rewrite without sync must "
                         "be caught")
    ap.add_argument("--fs-mb", type=int, default=320)
    ap.add_argument("--big-mb", type=int, default=3)
    ap.add_argument("--other-mb", type=int, default=64,
                    help="MB another program writes beside the tree, unsynced, just "
                         "before the run (0: none)")
    ap.add_argument("--per-write", type=int, default=120,
                    help="states after single writes, sampled past this many")
    ap.add_argument("--per-mark", type=int, default=40,
                    help="console lines to crash after, sampled past this many")
    ap.add_argument("--subsets", type=int, default=12)
    ap.add_argument("--jobs", type=int, default=2,
                    help="crash states checked at once (btrfs: one)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--guest-timeout", type=int, default=300)
    args = ap.parse_args()
    release = kernel_release()
    required = set(filter(None, args.require_control.split(",")))
    args.vmlinuz = f"/boot/vmlinuz-{release}"
    work = tempfile.mkdtemp(prefix="lexswap-powercut.")
    failed = []
    try:
        checker_faults(args, work)
        initrd_base = base_initramfs(release, args.lexswap, args.mark)
        for item in args.runs.split(","):
            fs, kind, small, cpus = item.split(":")
            small, cpus = int(small), int(cpus)
            r = one(args, fs, kind, work, initrd_base, small, cpus)
            tool = r["kind"] == "tool"
            what = (f"{fs} " + ("lexswap" if tool else "rewrite without sync")
                    + (f" with LEXSWAP_FLUSH={r['method']}" if r["method"] else "")
                    + f", {cpus} CPU" + ("s" if cpus > 1 else "")
                    + (f", {small} small files" if small else ""))
            other = ""
            if args.other_mb and len(r["dirty"]) == 2:
                other = (f"; another program's {args.other_mb} MB unsynced, dirty before "
                         f"{r['dirty'][0] >> 10} MB, after {r['dirty'][1] >> 10} MB")
            print(f"{what}: {r['files']} files, {r['writes']} writes, "
                  f"{r['flushes']} flushes, {r['marks']} console lines{other}; crash states "
                  f"checked {r['states']} ({', '.join(f'{v} {k}' for k, v in sorted(r['by'].items()))}), "
                  f"with violations {r['bad']} {r['kinds'] or ''}; "
                  f"guest {r['guest_s']:.0f} s, replay {r['replay_s']:.0f} s", flush=True)
            for name, faults in r["examples"]:
                print(f"    {name}: {faults}")
            if tool and not r["method"] and (r["bad"] or r["final"]):
                failed.append(what)
            # Without a sync, XFS shows renamed files empty or cut short.
            if not tool and fs in required and not any(
                    k in r["kinds"] for k in ("content", "missing")):
                failed.append(what + ": the checker found no empty or partial file")
    finally:
        for d in os.listdir(work):
            if d.startswith("mnt"):
                subprocess.run(["umount", os.path.join(work, d)],
                               stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        print("powercut: FAILED: " + "; ".join(failed))
        return 1
    print("powercut: every crash point kept the promise")
    return 0


if __name__ == "__main__":
    sys.exit(main())
