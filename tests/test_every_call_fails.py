"""Every system call the tool makes on files fails once: for each call, at
each time it is made in a clean run (or at 60 of them, spread evenly, where
it is made more often), with EIO and with the error most natural to it, on
one core and on two. tests/fail_call.c makes the call fail.

Whatever fails, the run must end with exit code 0, 1 or 3 (never by a
signal, never hang), leave every file with its old content or all of its new
content, show the path lines of the clean run in its order (cut short where
it stopped), have every file before the one that failed rewritten and every
file after it untouched, and leave a NAME.tmp only as a beginning of NAME's
rewrite. A rewritten file keeps the mode, owner and ACL the clean run gave
it. Exit code 0 promises that every file is rewritten as in the clean run,
with its console, and that no NAME.tmp is left. Only a directory that may not
be opened (EACCES, EPERM) is passed over, with its files; any other failure
to open, examine or list a directory must end the run with an error.

Every violation is gathered and reported at the end, one failure for each
kind, listing the runs as (call, K, error, cores).

Runs only where LEXSWAP_FAIL_CALL names the built injector (the test
every_call_fails that CMake registers sets it)."""

import concurrent.futures
import errno
import os
import queue
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from lexswap_harness import (BANNER, ERROR_LINE, TEMP_SUFFIX, LexswapTestCase,
                             command, native_binary)

FAIL_CALL = os.environ.get("LEXSWAP_FAIL_CALL", "")

# The calls swept, each with the error it fails with besides EIO: the one a
# real system gives most naturally for that call.
NATURAL_ERRORS = {
    "openat": errno.EACCES,  # no permission to open (a directory is then passed over)
    # Not ENOENT: a name said to be gone is taken for gone (nothing of the
    # run's is left to remove there), which only a name that stays makes a lie.
    "newfstatat": errno.ENOMEM,
    "statx": errno.ENOMEM,
    "fstat": errno.ENOMEM,
    "getdents64": errno.ENOMEM,
    "lseek": errno.EINVAL,
    "read": errno.EINTR,  # a signal came during the read: read again
    "write": errno.ENOSPC,
    "close": errno.ENOSPC,  # a write-back error reported at the close
    "renameat": errno.EPERM,  # an immutable file
    "renameat2": errno.EPERM,
    "unlinkat": errno.EROFS,  # the file system turned read-only
    "fsync": errno.ENOSPC,
    "fdatasync": errno.ENOSPC,
    "syncfs": errno.ENOSPC,
    "sync_file_range": errno.ENOSPC,
    "fchmod": errno.EPERM,
    "fchown": errno.EPERM,
    "fsetxattr": errno.ENOSPC,  # no room for the attribute
    "fgetxattr": errno.ENODATA,  # the attribute went away meanwhile
    "flistxattr": errno.ERANGE,  # the list grew between asking its size and reading it
}
DIRECTORY_READS = ("openat", "newfstatat", "statx", "fstat", "getdents64", "lseek")
MOST_K = 60  # runs of one call with one error on one core setting
RUN_TIMEOUT = 20  # seconds; a run takes a fraction of one

ORG, DEST = b"foo", b"FOO"
ARGS = ["/S", "*.txt", ORG, DEST]
NOBODY = 65534

# The tree: text files with and without the word, in nested folders; two
# files that are not text (a NUL at the start, and one after 160 KB, found
# only after the first blocks are written); a file of 240 KB, read and
# written in several blocks; files the mask does not take. The names below
# give some of them a mode, a second name, an attribute, an ACL or an owner.
TREE = {
    "a_top.txt": b"one foo two\nfoo\n",
    "b_plain.txt": b"nothing to change\n",
    "c_crlf.txt": b"foo\r\nbar\r\n",
    "d_empty.txt": b"",
    "e_readonly.txt": b"read only foo\n",
    "f_hard1.txt": b"two names foo\n",
    "h_xattr.txt": b"foo with an attribute\n",
    "i_acl.txt": b"foo with an ACL\n",
    "j_owned.txt": b"foo of another user\n",
    "k_binary.txt": b"foo\x00bar\n",
    "notes.dat": b"foo not taken\n",
    "d1/a.txt": b"foo\nfoo foo\n",
    "d1/big.txt": b"foo bar baz\n" * 20000,
    "d1/late_nul.txt": b"foo\n" * 40000 + b"\x00\n",
    "d1/d2/b.txt": b"no match here\n",
    "d1/d2/c.txt": b"last line without end foo",
    "d1/d2/d3/deep.txt": b"deep foo\n",
    "d1/d2/d3/skip.dat": b"foo\n",
    "d4/e.txt": b"foo e\n",
    "d4/f.txt": b"f foo\n",
    "d6/only.dat": b"foo\n",
}
HARD_LINK = ("f_hard1.txt", "g_hard2.txt")
READ_ONLY = "e_readonly.txt"
XATTR = ("h_xattr.txt", "user.note", b"kept")
ACL = ("i_acl.txt", "u::rw-,u:%d:r--,g::r--,m::r--,o::r--" % NOBODY)
OWNED = "j_owned.txt"
EMPTY_DIR = "d5"
ACL_ATTRIBUTE = "system.posix_acl_access"


def make(root):
    """Makes the tree under root; returns the special rows it could not make."""
    for rel, data in TREE.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(root, EMPTY_DIR))
    os.link(os.path.join(root, HARD_LINK[0]), os.path.join(root, HARD_LINK[1]))
    os.chmod(os.path.join(root, READ_ONLY), 0o444)
    skipped = []
    try:
        os.setxattr(os.path.join(root, XATTR[0]), XATTR[1], XATTR[2])
    except OSError:
        skipped.append("user attribute")
    if not shutil.which("setfacl") or subprocess.run(
            ["setfacl", "--set", ACL[1], os.path.join(root, ACL[0])],
            capture_output=True).returncode:
        skipped.append("ACL")
    if os.geteuid() == 0:
        os.chown(os.path.join(root, OWNED), NOBODY, NOBODY)
    else:
        skipped.append("owner")
    return skipped


def snapshot(root):
    """Every entry under root: {relative path: (kind, content, inode,
    attributes)}, where attributes are mode, owner, group and ACL."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir", None, st.st_ino, None)
                continue
            with open(path, "rb") as f:
                data = f.read()
            try:
                acl = os.getxattr(path, ACL_ATTRIBUTE, follow_symlinks=False)
            except OSError:
                acl = None
            entries[rel] = ("file", data, st.st_ino,
                            (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, acl))
    return entries


def rewritten(data):
    """What the tool makes of data: each line with the word replaced and
    ended by CR LF. For a file that is not text, what its temporary file
    may hold a beginning of."""
    if not data:
        return b""
    lines = data.split(b"\n")
    if data.endswith(b"\n"):
        lines.pop()
    return b"".join((line[:-1] if line.endswith(b"\r") else line).replace(ORG, DEST) + b"\r\n"
                    for line in lines)


class Note:
    """What fail_call tells of the call it made fail: the call, the path
    its descriptor argument leads to and its path argument."""

    def __init__(self, stderr):
        self.failed = False
        self.fd = self.fd_path = self.path = None
        self.rest = []  # Lines that are not fail_call's: the tool's own.
        for line in stderr.decode("utf-8", "replace").splitlines():
            if line.startswith("fail_call: ") and " failed with errno " in line:
                self.failed = True
            elif line.startswith("fail_call: argument fd "):
                fd, _, self.fd_path = line[len("fail_call: argument fd "):].partition(" = ")
                self.fd = int(fd)
            elif line.startswith("fail_call: argument path = "):
                self.path = line[len("fail_call: argument path = "):]
            elif not line.startswith("fail_call: "):
                self.rest.append(line)

    def target(self, root):
        """The path, relative to root, that the failed call was about; None
        when it is outside root."""
        where = self.fd_path or ""
        if self.path is not None:
            where = os.path.normpath(os.path.join(where, self.path))
        if where == root:
            return "."
        return os.path.relpath(where, root) if where.startswith(root + "/") else None


def one_lost(expected, got):
    """True when the list got is expected, or expected less one item."""
    return got == expected or any(got == expected[:i] + expected[i + 1:]
                                  for i in range(len(expected)))


def spread(count):
    """The K to run for a call made count times: every one, or MOST_K of
    them spread evenly from the first to the last."""
    if count <= MOST_K:
        return list(range(1, count + 1))
    return sorted({1 + round(i * (count - 1) / (MOST_K - 1)) for i in range(MOST_K)})


class Run:
    """One run with one call failing, and what it broke of the promises,
    judged against the clean run."""

    def __init__(self, root, clean, before, call, error, code, out, note):
        self.clean = clean
        self.before = before
        self.after = snapshot(root)
        self.call = call
        self.error = error
        self.code = code
        self.out = out
        self.note = note
        self.target = note.target(root)
        self.found = []
        # A directory that may not be opened is passed over with its files.
        self.passed_over = set()
        if call == "openat" and error in (errno.EACCES, errno.EPERM) and self.on_directory():
            self.passed_over = {rel for rel in clean["paths"]
                                if self.target == "." or rel.startswith(self.target + "/")}
        self.paths = [rel for rel in clean["paths"] if rel not in self.passed_over]
        self.state = {}  # Each file: "old", "new" or "neither".

    def violation(self, kind, detail):
        self.found.append((kind, detail))

    def on_directory(self):
        """Whether the failed call was about a directory of the tree."""
        return self.target is not None and (
            self.target == "." or self.before.get(self.target, ("",))[0] == "dir")

    def done(self, rel):
        """Whether the file rel is as the clean run left it."""
        return self.state.get(rel) == ("new" if rel in self.clean["replaced"] else "old")

    def violations(self):
        """Every way in which the run broke a promise: (kind, detail)."""
        if self.code is None:
            return [("hang: no end within %d s" % RUN_TIMEOUT, "")]
        if self.code < 0:
            self.violation("ended by a signal", "signal %d" % -self.code)
        elif self.code not in (0, 1, 3):
            self.violation("exit code other than 0, 1 or 3", "exit code %d" % self.code)
        if self.note.rest:
            self.violation("text on standard error", " / ".join(self.note.rest))
        self.check_files()
        self.check_temps()
        if self.call == "write" and self.note.fd == 1:
            self.check_console_failed()
        elif self.code == 0:
            self.check_success()
        elif self.code in (1, 3):
            self.check_failure()
        return self.found

    def check_files(self):
        """Each file holds its old content or its rewrite, nothing else; a
        rewritten file keeps its mode, owner and ACL; files the mask does
        not take are never touched."""
        for rel, entry in self.before.items():
            now = self.after.get(rel)
            if now is None:
                self.violation("an entry is gone", rel)
                continue
            if entry[0] == "dir":
                continue
            new = self.clean["after"][rel]
            if now[1] == entry[1] and now[2] == entry[2]:
                self.state[rel] = "old"
            elif now[1] == new[1] and (now[2] != entry[2]) == (rel in self.clean["replaced"]):
                self.state[rel] = "new"
                # Where the user may not give the file away (EPERM), the
                # owner is lost by design. User attributes that cannot be set
                # are left out by design too, and are not compared.
                owner_refused = self.call == "fchown" and self.error == errno.EPERM
                if now[3] != new[3] and not (owner_refused and now[3][0] == new[3][0]
                                             and now[3][2:] == new[3][2:]):
                    self.violation("a rewritten file lacks the mode, owner or ACL it should keep",
                                   "%s: %r, clean run %r" % (rel, now[3], new[3]))
            else:
                self.state[rel] = "neither"
                self.violation("a file is neither its old content nor its rewrite",
                               "%s: %d bytes, inode %s" % (
                                   rel, len(now[1]), "kept" if now[2] == entry[2] else "new"))
            if rel not in self.clean["paths"] and self.state[rel] != "old":
                self.violation("a file the mask does not take is touched", rel)

    def temps(self):
        """The files that have a NAME.tmp beside them."""
        return sorted(rel[:-len(TEMP_SUFFIX)] for rel in self.after
                      if rel not in self.before and rel.endswith(TEMP_SUFFIX))

    def check_temps(self):
        """A NAME.tmp holds a beginning of NAME's rewrite, and none is left
        after exit code 0; nothing else appears."""
        for rel in self.after:
            if rel not in self.before and not rel.endswith(TEMP_SUFFIX):
                self.violation("an unexpected entry appears", rel)
        for rel in self.temps():
            data = self.after[rel + TEMP_SUFFIX][1]
            if rel not in self.before:
                self.violation("a temporary file without its file", rel + TEMP_SUFFIX)
            elif not rewritten(self.before[rel][1]).startswith(data):
                self.violation("a NAME.tmp left is not a beginning of NAME's rewrite",
                               "%s: %d bytes" % (rel + TEMP_SUFFIX, len(data)))
        if self.code == 0 and self.temps():
            self.violation("a NAME.tmp is left after exit code 0",
                           ", ".join(rel + TEMP_SUFFIX for rel in self.temps()))

    def check_console_failed(self):
        """A console line that cannot be written is lost, and that is all:
        the run ends as the clean run did."""
        if self.code != 0:
            self.violation("a failed console write changes the run's end",
                           "exit code %d" % self.code)
        elif not one_lost(self.clean["out"].split(b"\n"), self.out.split(b"\n")):
            self.violation("a failed console write loses more than its line",
                           repr(self.out[-200:]))

    def check_success(self):
        """Exit code 0: every file rewritten, the clean run's console, and
        of the directories only one that may not be opened passed over."""
        # Any other failure to open, examine or list a directory stops the
        # run, though no file be lost. (Its close, and its answer on default
        # ACLs, have nothing to lose and a way round.)
        if (self.call in DIRECTORY_READS and self.error not in (errno.EACCES, errno.EPERM)
                and self.on_directory()):
            self.violation("a failure on a directory passed over with exit code 0",
                           "%s on %s" % (self.call, self.target))
        lines = self.out.decode("utf-8", "replace").split("\n")
        summary = self.clean["out"].decode().split("\n")[-2]
        if (lines[:-2] != BANNER + self.paths or lines[-1] != ""
                or not lines[-2].endswith(" replace(s).")
                or (not self.passed_over and lines[-2] != summary)):
            missing = [line for line in BANNER + self.paths + [summary] if line not in lines]
            extra = [line for line in lines[:-1] if line not in BANNER + self.paths + [summary]]
            self.violation("exit code 0 with other console lines than the clean run's",
                           "missing %s, not in the clean run %s" % (missing, extra))
        undone = [rel for rel in self.paths if not self.done(rel)]
        if undone:
            self.violation("exit code 0 but files left undone", ", ".join(undone))

    def check_failure(self):
        """Exit code 1 or 3: the clean run's path lines cut short at the
        file (or directory) that failed, the files before it rewritten, the
        files after it untouched, and a NAME.tmp left only beside the file
        that failed (or where its own removal failed)."""
        lines = self.out.decode("utf-8", "replace").split("\n")
        if lines[-1] != "" or lines[:len(BANNER)] != BANNER:
            self.violation("a failed run's console does not start with the banner",
                           repr(self.out[:200]))
            return
        lines = lines[len(BANNER):-1]
        if len(lines) >= 2 and lines[-2] == ERROR_LINE and lines[-1].startswith("-> "):
            lines = lines[:-2]
        if lines and lines[-1].endswith(" replace(s)."):
            self.violation("a summary line after a failure", lines[-1])
            lines.pop()
        paths = self.paths
        shown = 0
        while shown < len(lines) and shown < len(paths) and lines[shown] == paths[shown]:
            shown += 1
        if shown == len(lines):
            before, failing = paths[:max(shown - 1, 0)], paths[shown - 1:shown]
        elif shown == len(lines) - 1 and lines[-1] not in paths:
            # A directory that stops the run, or the flush at the end.
            before, failing = paths[:shown], []
        else:
            self.violation("path lines not the clean run's in its order, cut short",
                           " | ".join(lines))
            return
        at = " (failed at %s)" % (lines[-1] if lines else "the start")
        not_done = [rel for rel in before if not self.done(rel)]
        if not_done:
            self.violation("a file before the one that failed is not rewritten",
                           ", ".join(not_done) + at)
        touched = [rel for rel in paths[len(before) + len(failing):]
                   if self.state.get(rel) != "old"]
        if touched:
            self.violation("a file after the one that failed is touched", ", ".join(touched) + at)
        removal_failed = self.call in ("unlinkat", "newfstatat", "statx")
        stray = [rel for rel in self.temps() if rel not in failing
                 and not (removal_failed and self.target == rel + TEMP_SUFFIX)]
        if stray:
            self.violation("a NAME.tmp left beside a file other than the one that failed",
                           ", ".join(rel + TEMP_SUFFIX for rel in stray) + at)


@unittest.skipUnless(FAIL_CALL and os.path.exists(FAIL_CALL) and native_binary(),
                     "needs LEXSWAP_FAIL_CALL (the built tests/fail_call.c) and a native tool")
class EveryCallFails(LexswapTestCase):
    def setUp(self):
        super().setUp()
        probe = subprocess.run([FAIL_CALL, "--count", "read", "--", "true"], capture_output=True)
        if probe.returncode == 77:
            self.skipTest("fail_call does not run on this machine")
        # Two runs at a time where there are two cores: a run on one core
        # has one of them to itself, a run on two shares both.
        self.cpus = sorted(os.sched_getaffinity(0))[:2]
        self.free_cpus = queue.Queue()
        for cpu in self.cpus:
            self.free_cpus.put(cpu)

    def launch(self, prefix, root, cores):
        """Runs the tool with ARGS in root under fail_call (prefix: its
        arguments before the command) on one core or on two. Returns the
        exit code (None after a timeout), stdout and stderr."""
        argv = [FAIL_CALL] + prefix + ["--"] + command() + ARGS
        cpu = self.free_cpus.get() if cores == 1 else None
        cpus = {cpu} if cores == 1 else set(self.cpus)
        try:
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                try:
                    code = subprocess.run(argv, cwd=root, stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=err, timeout=RUN_TIMEOUT,
                                          preexec_fn=lambda: os.sched_setaffinity(0, cpus)
                                          ).returncode
                except subprocess.TimeoutExpired:
                    code = None
                out.seek(0)
                err.seek(0)
                return code, out.read(), err.read()
        finally:
            if cpu is not None:
                self.free_cpus.put(cpu)

    def clean_run(self, cores):
        """The clean run on one core or two: how often each call was made,
        and what every run is compared with."""
        root = self.fresh()
        skipped = make(root)
        if skipped:
            print("\nnot in the tree here: %s" % ", ".join(skipped))
        before = snapshot(root)
        code, out, err = self.launch(["--count"] + list(NATURAL_ERRORS), root, cores)
        self.assertEqual(code, 0, out + err)
        counts = {}
        for line in err.decode().splitlines():
            _, _, name, count = line.split(" ")
            counts[name] = int(count)
        after = snapshot(root)
        lines = out.decode().split("\n")
        self.assertEqual(lines[:len(BANNER)], BANNER)
        paths = lines[len(BANNER):-2]
        # The rewrite as modelled here is the tool's, for every text file.
        taken = {rel for rel, entry in before.items()
                 if entry[0] == "file" and rel.endswith(".txt")}
        self.assertEqual(set(paths), taken)
        for rel in taken:
            text = b"\0" not in before[rel][1]
            self.assertEqual(after[rel][1], rewritten(before[rel][1]) if text else before[rel][1],
                             rel)
        shutil.rmtree(root)
        return {"counts": counts, "out": out, "paths": paths, "after": after,
                "replaced": {rel for rel in taken if after[rel][2] != before[rel][2]}}

    def one_run(self, clean, call, k, error, cores):
        """Runs the tool with the k-th call of call failing with error;
        returns whether the call was made that often, the exit code and the
        violations found."""
        root = self.fresh()
        make(root)
        before = snapshot(root)
        code, out, err = self.launch([call, str(k), str(error)], root, cores)
        note = Note(err)
        found = Run(root, clean, before, call, error, code, out, note).violations()
        shutil.rmtree(root)
        return note.failed, code, found

    def test_every_call_fails_once(self):
        started = time.monotonic()
        violations = {}
        codes = {}
        by_call = {}
        uncovered = []
        not_reached = 0
        with concurrent.futures.ThreadPoolExecutor(len(self.cpus)) as pool:
            for cores in range(1, len(self.cpus) + 1):
                clean = self.clean_run(cores)
                runs = {}
                for call, natural in NATURAL_ERRORS.items():
                    count = clean["counts"][call]
                    if count == 0:
                        uncovered.append("%s (%d core%s)" % (call, cores, "s"[:cores - 1]))
                    for k in spread(count):
                        for error in (errno.EIO, natural):
                            run = (call, k, errno.errorcode[error], cores)
                            runs[run] = pool.submit(self.one_run, clean, call, k, error, cores)
                for run, result in runs.items():
                    failed, code, found = result.result()
                    not_reached += not failed
                    codes[code] = codes.get(code, 0) + 1
                    ends = by_call.setdefault(run[0] + " " + run[2], {})
                    ends[code] = ends.get(code, 0) + 1
                    for kind, detail in found:
                        violations.setdefault(kind, []).append((run, detail))
        print("\n%d runs in %.0f s, by exit code: %s; %d where the call was made fewer times "
              "than in the clean run; never called: %s" % (
                  sum(codes.values()), time.monotonic() - started, codes, not_reached,
                  ", ".join(uncovered) or "none"))
        for call in sorted(by_call):
            print("  %-26s exit codes %s" % (call, dict(sorted(by_call[call].items(),
                                                                key=lambda item: str(item[0])))))
        for kind in sorted(violations):
            with self.subTest(kind=kind):
                found = violations[kind]
                listed = ", ".join("(%s, %d, %s, %d)" % run for run, _ in found)
                examples = "\n".join("  %s #%d %s on %d core(s): %s" % (run + (detail,))
                                     for run, detail in found[:8])
                self.fail("%s: %d runs: %s\nfor example:\n%s" % (kind, len(found), listed,
                                                                  examples))


if __name__ == "__main__":
    unittest.main()
