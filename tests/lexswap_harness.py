"""Helpers for the whole-program tests: run the built tool on real files in
temporary directories and compare its console output, exit code and the
bytes of every file afterwards.

The command under test comes from LEXSWAP_COMMAND (split like a shell
would, so it may be "wine /x/lexswap.exe"). Everything that depends on the
platform the tool was built for is kept in the block of constants below.
"""

import errno
import os
import re
import resource
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import unittest

# --- Platform-dependent expectations (the one place to change for another build)
# LEXSWAP_PLATFORM names the platform the tool was built for: "posix" (the
# default) or "windows", for lexswap.exe run under Wine on this POSIX host.
# There every run goes through the launcher named by LEXSWAP_LAUNCHER, which
# checks the ANSI code page and hands the tool an exact byte command line.
WINDOWS = os.environ.get("LEXSWAP_PLATFORM", "posix") == "windows"
if WINDOWS:
    CONSOLE_EOL = b"\r\n"  # stdout in text mode
    SEP = "\\"  # built paths and sub-masks; masks may use '/' too
    PATH_LIMIT = 260
    WHOLE_PATHS = True  # every file is opened by its whole path, so PATH_LIMIT holds for all
    SUPPORTS_POSIX_FILES = False
    # Matching and order are the system's file search: case-insensitive, in
    # the order of upper-cased names (what Wine and NTFS give).
    TOOL_MATCHES_AND_SORTS = False
    MATCH_IGNORES_CASE = True
    # The code page is the ANSI code page, which Wine takes from LANG.
    CODE_PAGE_FROM_LOCALE_NAME = False
    HOLDS_FILES = True  # run(hold=...) can keep files open without sharing
    # Names are text in the code page, without * ? " < > | : or '\\'.
    NAMES_ARE_BYTES = False
else:
    CONSOLE_EOL = b"\n"
    SEP = "/"
    PATH_LIMIT = 4096  # a path passed to the system whole this long fails
    # Files are opened relative to their held directory: only the directory
    # of a mask, as typed, is passed whole.
    WHOLE_PATHS = False
    SUPPORTS_POSIX_FILES = os.name == "posix"  # symlinks, FIFOs, modes, owners
    # The tool matches names itself (case-sensitive) and sorts them by bytes.
    TOOL_MATCHES_AND_SORTS = True
    MATCH_IGNORES_CASE = False
    # The code page is named by the codeset of LC_ALL, LC_CTYPE or LANG.
    CODE_PAGE_FROM_LOCALE_NAME = True
    HOLDS_FILES = False
    NAMES_ARE_BYTES = True  # any bytes but '/' and NUL

# Windows: the Unix locale Wine needs for each ANSI code page, the lead bytes
# of the double-byte ones, and the Python codec that turns names in the code
# page into the UTF-8 names Wine stores on disk.
WINDOWS_LOCALES = {932: "ja_JP.UTF-8", 936: "zh_CN.UTF-8", 949: "ko_KR.UTF-8",
                   950: "zh_TW.UTF-8", 1252: "en_US.UTF-8"}
WINDOWS_CODECS = {932: "cp932", 936: "gbk", 949: "cp949", 950: "cp950", 1252: "cp1252"}
WINDOWS_LEAD_BYTES = {932: set(range(0x81, 0xA0)) | set(range(0xE0, 0xFD)),
                      936: set(range(0x81, 0xFF)), 949: set(range(0x81, 0xFF)),
                      950: set(range(0x81, 0xFF)), 1252: set()}
# Wine's English texts for the Windows errors that match these errno values
# (the tool drops the final period).
WINDOWS_MESSAGES = {
    errno.ENOENT: "File not found",
    errno.EACCES: "Access denied",
    errno.EBUSY: "Sharing violation",
    errno.EEXIST: "File exists",
    errno.ENOSPC: "Disk full",
    errno.EIO: "Not ready",  # Wine takes an I/O error for a device not ready
}


def system_message(errno_value):
    """The system's text the tool shows for errno_value's error."""
    return WINDOWS_MESSAGES[errno_value] if WINDOWS else os.strerror(errno_value)


def full_form(path):
    """The full form the tool gives the absolute path path (a str or bytes
    POSIX path): itself, or under Wine the same on drive Z: with '\\'."""
    if not WINDOWS:
        return path
    if isinstance(path, bytes):
        return b"Z:" + path.replace(b"/", b"\\")
    return "Z:" + path.replace("/", "\\")


def unopenable():
    """A file the tool cannot open on this platform: (tree entry, whether
    run(hold=...) must hold it, cause, errno). On POSIX a link that leads
    nowhere; under Windows a file that another process keeps open without
    sharing (POSIX has no such lock, and Wine has no dangling links)."""
    if WINDOWS:
        return b"x\n", True, CAUSE_SHARING, errno.EBUSY
    return Link("nowhere"), False, CAUSE_NOT_FOUND, errno.ENOENT


def disk_name(name, code_page):
    """The name (bytes in code_page, as the tool sees it) as it is stored on
    this POSIX host: the same bytes, or under Wine the UTF-8 of the text."""
    if not WINDOWS:
        return name
    return name.decode(WINDOWS_CODECS[code_page]).encode("utf-8")


def listing_order(names):
    """names in the order the platform lists a directory."""
    if TOOL_MATCHES_AND_SORTS:
        return sorted(names, key=to_bytes)
    return sorted(names, key=lambda n: to_bytes(n).upper())

# --- Fixed texts of the tool
TEMP_SUFFIX = ".tmp"
DESCRIBE_LIMIT = 511  # an error description is cut to fit a 512-byte buffer
BANNER = [
    "Lexswap 1.0.0",
    "",
    "Lexswap /S(ubdirs) /N(o additional info) <FileMasks> Org Dest [Org Dest [Org Dest [...]]]",
    "Ex. Lexswap /S *.cpp;*.h FROM TO from to From To",
    "",
]
ODD_WORDS = ["Number of words should be even (Org & Dest pair)", ""]
ERROR_LINE = "Error processing file"

CAUSE_BAD_PATH = "Bad path (too long or not resolvable)"
CAUSE_NOT_FOUND = "File not found"
CAUSE_ACCESS_DENIED = "Access denied"
CAUSE_SHARING = "Sharing violation"
CAUSE_TOO_MANY = "Too many open files"
CAUSE_NOT_REGULAR = "Not a regular file"
CAUSE_CANNOT_OPEN = "Cannot open file"
CAUSE_READ = "Read error"
CAUSE_WRITE = "Write error (disk full?)"
CAUSE_NAME_TAKEN = "Name already taken"
# What standard error holds after exit code 3.
OUT_OF_MEMORY = b"Lexswap: out of memory" + CONSOLE_EOL
ALL_CAUSES = [
    CAUSE_BAD_PATH, CAUSE_NOT_FOUND, CAUSE_ACCESS_DENIED, CAUSE_SHARING,
    CAUSE_TOO_MANY, CAUSE_NOT_REGULAR, CAUSE_CANNOT_OPEN, CAUSE_READ,
    CAUSE_WRITE, CAUSE_NAME_TAKEN,
]

RUN_TIMEOUT = 30  # seconds; a run that blocks (e.g. on a pipe) fails the test


def command():
    """The command prefix that runs the tool, from LEXSWAP_COMMAND."""
    value = os.environ.get("LEXSWAP_COMMAND", "")
    if not value.strip():
        raise RuntimeError("LEXSWAP_COMMAND must name the command to test")
    return shlex.split(value)


def to_bytes(value):
    return value if isinstance(value, bytes) else os.fsencode(value)


def join(*parts):
    """Joins path pieces with the tool's separator (pieces as str or bytes)."""
    if any(isinstance(p, bytes) for p in parts):
        return to_bytes(SEP).join(to_bytes(p) for p in parts)
    return SEP.join(parts)


def console(*lines):
    """The exact console bytes for the given lines (str or bytes)."""
    return b"".join(to_bytes(line) + CONSOLE_EOL for line in lines)


def summary(total):
    return "%d replace(s)." % total


def describe(cause, path, errno_value=None):
    """The "-> " line of a file error: cause, path, system message if any."""
    text = to_bytes(cause) + b": " + to_bytes(path)
    if errno_value is not None:
        text += b" (" + system_message(errno_value).encode() + b")"
    return b"-> " + text[:DESCRIBE_LIMIT]


def crlf(*lines):
    """File content as the tool writes it: every line ended by CR LF."""
    return b"".join(to_bytes(line) + b"\r\n" for line in lines)


# --- Tree entries other than regular files (regular files are plain bytes)
class Dir:
    def __eq__(self, other):
        return isinstance(other, Dir)

    def __repr__(self):
        return "Dir()"


class Link:
    def __init__(self, target):
        self.target = os.fsdecode(target)

    def __eq__(self, other):
        return isinstance(other, Link) and other.target == self.target

    def __repr__(self):
        return "Link(%r)" % self.target


class Fifo:
    def __eq__(self, other):
        return isinstance(other, Fifo)

    def __repr__(self):
        return "Fifo()"


class Socket:
    def __eq__(self, other):
        return isinstance(other, Socket)

    def __repr__(self):
        return "Socket()"


class Other:
    def __init__(self, mode):
        self.mode = mode

    def __eq__(self, other):
        return isinstance(other, Other) and other.mode == self.mode

    def __repr__(self):
        return "Other(%o)" % self.mode


def _key(path):
    return os.fsdecode(path)


def _components(rel):
    return [c for c in os.fsencode(rel).split(b"/") if c]


def _open_dir(root, parts, create):
    """Opens (and with create, makes) the directory root/parts... by
    descending one component at a time, so that paths longer than the
    system limit can be built and read."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for part in parts:
            if create:
                try:
                    os.mkdir(part, dir_fd=fd)
                except FileExistsError:
                    pass
            child = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = child
    except BaseException:
        os.close(fd)
        raise
    return fd


def make_tree(root, tree):
    """Creates the entries of tree ({relative path: bytes | Dir | Link |
    Fifo | Socket}) under root; parents are made as needed. Paths use '/'."""
    os.makedirs(root, exist_ok=True)
    for rel, value in tree.items():
        parts = _components(rel)
        fd = _open_dir(root, parts[:-1], create=True)
        try:
            name = parts[-1]
            if isinstance(value, (bytes, bytearray)):
                f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644,
                            dir_fd=fd)
                try:
                    view = memoryview(value)
                    while view:
                        view = view[os.write(f, view):]
                finally:
                    os.close(f)
            elif isinstance(value, Dir):
                try:
                    os.mkdir(name, dir_fd=fd)
                except FileExistsError:
                    pass
            elif isinstance(value, Link):
                os.symlink(os.fsencode(value.target), name, dir_fd=fd)
            elif isinstance(value, Fifo):
                os.mkfifo(name, dir_fd=fd)
            elif isinstance(value, Socket):
                path = os.path.join(os.fsencode(root), *parts)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.bind(path)
                finally:
                    s.close()
            else:
                raise TypeError("unknown tree entry %r" % (value,))
        finally:
            os.close(fd)


def read_tree(root):
    """Everything under root as {relative path: bytes | Dir | Link | Fifo |
    Socket | Other}; links are reported, never followed."""
    result = {}
    stack = [(b"", os.open(root, os.O_RDONLY | os.O_DIRECTORY))]
    while stack:
        prefix, fd = stack.pop()
        try:
            names = sorted(os.listdir(fd))
            names = [os.fsencode(n) for n in names]
            for name in names:
                rel = prefix + name
                st = os.stat(name, dir_fd=fd, follow_symlinks=False)
                if stat.S_ISLNK(st.st_mode):
                    result[_key(rel)] = Link(os.readlink(name, dir_fd=fd))
                elif stat.S_ISDIR(st.st_mode):
                    result[_key(rel)] = Dir()
                    child = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    stack.append((rel + b"/", child))
                elif stat.S_ISREG(st.st_mode):
                    f = os.open(name, os.O_RDONLY, dir_fd=fd)
                    try:
                        chunks = []
                        while True:
                            chunk = os.read(f, 1 << 20)
                            if not chunk:
                                break
                            chunks.append(chunk)
                    finally:
                        os.close(f)
                    result[_key(rel)] = b"".join(chunks)
                elif stat.S_ISFIFO(st.st_mode):
                    result[_key(rel)] = Fifo()
                elif stat.S_ISSOCK(st.st_mode):
                    result[_key(rel)] = Socket()
                else:
                    result[_key(rel)] = Other(stat.S_IFMT(st.st_mode))
        finally:
            os.close(fd)
    return result


def with_dirs(tree):
    """tree plus a Dir entry for every parent directory its paths imply,
    which is how read_tree reports them."""
    full = {_key(k): v for k, v in tree.items()}
    for rel in list(full):
        parts = _components(rel)
        for i in range(1, len(parts)):
            full.setdefault(_key(b"/".join(parts[:i])), Dir())
    return full


def lstat_at(root, rel):
    parts = _components(rel)
    fd = _open_dir(root, parts[:-1], create=False)
    try:
        return os.stat(parts[-1], dir_fd=fd, follow_symlinks=False)
    finally:
        os.close(fd)


class Result:
    def __init__(self, code, out, err):
        self.code = code
        self.out = out
        self.err = err

    def __repr__(self):
        return "Result(code=%r, out=%r, err=%r)" % (self.code, self.out, self.err)


def windows_command_line(args, lead_bytes):
    """The byte command line from which the tool's splitting gets args back:
    quotes only where needed, backslashes doubled only before a quote, and a
    lead byte (of lead_bytes) always taken together with the byte after it."""
    parts = []
    for arg in args:
        arg = to_bytes(arg)
        chars = []
        i = 0
        while i < len(arg):
            size = 2 if arg[i] in lead_bytes and i + 1 < len(arg) else 1
            chars.append(arg[i:i + size])
            i += size
        if arg and not any(c in (b" ", b"\t", b'"') for c in chars):
            parts.append(arg)
            continue
        quoted = b'"'
        slashes = 0
        for c in chars:
            if c == b"\\":
                slashes += 1
                continue
            if c == b'"':
                quoted += b"\\" * (2 * slashes + 1) + c
            else:
                quoted += b"\\" * slashes + c
            slashes = 0
        parts.append(quoted + b"\\" * (2 * slashes) + b'"')
    return b" ".join(parts)


def windows_launch(args, cwd, code_page, hold):
    """The command that runs the Windows tool through the launcher: under
    code_page (checked by the launcher), with args as exact bytes, and with
    the files of hold (relative to cwd) open without sharing meanwhile.
    Returns the command and the locale variables Wine needs for it."""
    launcher = os.environ.get("LEXSWAP_LAUNCHER", "")
    if not launcher:
        raise RuntimeError("LEXSWAP_LAUNCHER must name the launcher for Windows runs")
    cmd = command()
    exe = full_form(os.path.abspath(cmd[-1]))
    line = windows_command_line([exe] + list(args), WINDOWS_LEAD_BYTES[code_page])
    argv = cmd[:-1] + [launcher, str(code_page), line.hex()]
    argv += [os.path.join(cwd, os.fsdecode(h)) for h in hold]
    return argv, {"LANG": WINDOWS_LOCALES[code_page], "LC_ALL": None, "LC_CTYPE": None}


def environment_with(changes):
    """os.environ with changes made: each variable of changes set to its
    value, or removed where the value is None. None (the child inherits
    os.environ as it is) when there are no changes."""
    if not changes:
        return None
    environment = dict(os.environ)
    for name, value in changes.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return environment


def run(args, cwd, timeout=RUN_TIMEOUT, umask=None, limits=None, env=None,
        code_page=None, hold=()):
    """Runs the tool with args (str or bytes each) in cwd, optionally under
    another umask and resource limits ({resource.RLIMIT_*: bytes}; past a
    file size limit the system sends SIGXFSZ, whose default action ends the
    process unless the tool ignores it); stdout
    and stderr go to files, not pipes, and are read back afterwards. env
    holds variables to set (a value of None removes the variable). Windows
    only: code_page is the ANSI code page to run under (1252 when None) and
    hold names files that another process keeps open without sharing."""
    if WINDOWS:
        argv, locale_env = windows_launch(args, cwd, code_page or 1252, hold)
        env = dict(locale_env, **(env or {}))
    else:
        if code_page is not None or hold:
            raise ValueError("code_page and hold apply to Windows runs only")
        argv = command() + [a if isinstance(a, bytes) else str(a) for a in args]

    def preexec():
        if umask is not None:
            os.umask(umask)
        if limits:
            # Python ignores SIGXFSZ; the tool starts with the default action.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            for which, value in limits.items():
                resource.setrlimit(which, (value, value))

    if umask is None and not limits:
        preexec = None
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout,
                              preexec_fn=preexec, env=environment_with(env))
        out.seek(0)
        err.seek(0)
        return Result(proc.returncode, out.read(), err.read())


class LexswapTestCase(unittest.TestCase):
    """A test with its own scratch directory; fresh() gives a new, empty,
    fully resolved directory in it for each case or subtest."""

    maxDiff = None

    def setUp(self):
        command()
        self._scratch = os.path.realpath(tempfile.mkdtemp(prefix="lx"))
        self._count = 0

    def tearDown(self):
        for dirpath, dirnames, _ in os.walk(self._scratch):
            for d in dirnames:
                path = os.path.join(dirpath, d)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self._scratch)

    def fresh(self, tree=None):
        self._count += 1
        path = os.path.join(self._scratch, "c%d" % self._count)
        os.mkdir(path)
        if tree:
            make_tree(path, tree)
        return path

    def run_tool(self, args, cwd, timeout=RUN_TIMEOUT, umask=None, limits=None, env=None,
                 code_page=None, hold=()):
        return run(args, cwd, timeout, umask, limits, env, code_page, hold)

    def check(self, result, code, out, root=None, tree=None):
        """Exit code, exact stdout (bytes, or a list of lines), nothing on
        stderr (but the line that says memory ran out with exit code 3) and,
        with root, exactly the given tree on disk."""
        expected_out = console(*out) if isinstance(out, list) else out
        self.assertEqual(result.out, expected_out,
                         "console output (exit code %r, stderr %r)" % (result.code, result.err))
        self.assertEqual(result.err, OUT_OF_MEMORY if code == 3 else b"", "standard error")
        self.assertEqual(result.code, code, "exit code")
        if root is not None:
            self.assertEqual(read_tree(root), with_dirs(tree), "files afterwards")

    def runs(self, tree, args, code, out, after, cwd_rel=None, hold=()):
        """Makes tree in a fresh directory, runs args there (or in cwd_rel
        below it) and checks code, console lines and the tree afterwards."""
        root = self.fresh(tree)
        cwd = root if cwd_rel is None else os.path.join(root, cwd_rel)
        result = self.run_tool(args, cwd, hold=hold)
        self.check(result, code, out, root, after)
        return root


def can_start_under(limits):
    """True when the tool runs at all under the given resource limits (a
    sanitizer build, for one, cannot start under an address-space limit)."""
    scratch = tempfile.mkdtemp(prefix="lxprobe")
    try:
        probe = run([], scratch, limits=limits)
        return probe.code == 0 and not probe.err
    finally:
        shutil.rmtree(scratch)


def native_binary():
    """The tool's path when the command is one native ELF program (which
    LD_PRELOAD, strace and setuid can reach), else None."""
    cmd = command()
    if len(cmd) != 1:
        return None
    try:
        with open(cmd[0], "rb") as f:
            return cmd[0] if f.read(4) == b"\x7fELF" else None
    except OSError:
        return None


_TRACED_CALL = re.compile(r"^(?:(\d+) +)?(\w+)\((.*)\) += (-?\d+)")
_TRACED_START = re.compile(r"^(?:(\d+) +)?(\w+)\((.*) <unfinished \.\.\.>$")
_TRACED_END = re.compile(r"^(?:(\d+) +)?<\.\.\. (\w+) resumed>(.*)\) += (-?\d+)")
_TRACED_FD = re.compile(r"^\d+<(.*?)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def trace(args, cwd, calls, log, env=None):
    """Runs the native tool with args in cwd under strace (in env, else this
    process's environment), tracing the system calls named in calls
    (comma-separated) into the file log.
    Returns the finished process (stdout and stderr as bytes) and the calls
    made, in the order they returned, as (name, path, strings, return
    value, arguments): path is where a first argument that is a descriptor
    leads (else None), strings the quoted arguments, arguments all of them
    as strace shows them. None where strace cannot trace."""
    # LeakSanitizer cannot work in a traced process.
    env = dict(os.environ if env is None else env)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    proc = subprocess.run(["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + calls,
                           "--", native_binary()] + list(args),
                          cwd=cwd, capture_output=True, timeout=RUN_TIMEOUT, env=env)
    if not os.path.exists(log) or re.search(rb"^strace: .*ptrace", proc.stderr, re.M):
        return None
    made = []
    started = {}  # thread -> the start of its call that another one interrupted
    with open(log) as f:
        for line in f:
            line = line.rstrip("\n")
            m = _TRACED_CALL.match(line)
            if m:
                _, name, params, ret = m.groups()
            elif _TRACED_START.match(line):
                thread, name, params = _TRACED_START.match(line).groups()
                started[thread] = params
                continue
            elif _TRACED_END.match(line):
                thread, name, rest, ret = _TRACED_END.match(line).groups()
                params = started.pop(thread) + rest
            else:
                continue
            fd = _TRACED_FD.match(params)
            made.append((name, fd.group(1) if fd else None, QUOTED.findall(params), int(ret),
                         params))
    return proc, made


class InterposedTestCase(LexswapTestCase):
    """Runs the tool with tests/fault_inject.c interposed (LD_PRELOAD), so
    that one system call fails for one file. Under Wine the library reaches
    the Unix calls that Wine makes for the Windows program."""

    @classmethod
    def setUpClass(cls):
        compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            raise unittest.SkipTest("needs a C compiler for the interposed library")
        cls._libdir = tempfile.mkdtemp(prefix="lxfault")
        cls.library = os.path.join(cls._libdir, "libfault.so")
        subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", cls.library,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "fault_inject.c"), "-ldl"],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls._libdir, ignore_errors=True)

    def run_with_event(self, args, root, call, name, action, argument, limits=None):
        """Runs the tool in root (under limits, as run() takes them) with the
        event of tests/fault_inject.c (LEXSWAP_EVENT) set: action with
        argument happens once, just before the first call of the kind call
        for the file name."""
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {
            "LD_PRELOAD": self.library,
            "LEXSWAP_EVENT": "%s:%s:%s:%s" % (call, name, action, argument),
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
        }
        return self.run_tool(args, root, env=env, limits=limits)

    def run_with_fault(self, args, root, call, name, error, offset=0, limits=None, also=(),
                       env=None):
        """Runs the tool in root (under limits, as run() takes them, and with
        the variables of env added) with call failing with error for the file
        name, and each (call, name, error) of also too; returns the result and
        the paths for which a call failed."""
        log = os.path.join(self._scratch, "fault.log")
        if os.path.exists(log):
            os.remove(log)
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {
            "LD_PRELOAD": self.library,
            "LEXSWAP_FAULT": ",".join(["%s:%s:%d:%d" % (call, name, error, offset)] +
                                      ["%s:%s:%d" % fault for fault in also]),
            "LEXSWAP_FAULT_LOG": log,
            # A sanitizer runtime must otherwise come first among the libraries.
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
            **(env or {}),
        }
        result = self.run_tool(args, root, env=env, limits=limits)
        failed = []
        if os.path.exists(log):
            with open(log) as f:
                failed = [line.split(" ", 1)[1].rstrip("\n") for line in f]
        return result, failed


def run_as(args, cwd, uid, gid, timeout=RUN_TIMEOUT, env=None):
    """Runs the tool like run(), but as the user uid with group gid and no
    supplementary groups (the caller must be root)."""
    argv = command() + [a if isinstance(a, bytes) else str(a) for a in args]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout,
                              env=environment_with(env), user=uid, group=gid,
                              extra_groups=[])
        out.seek(0)
        err.seek(0)
        return Result(proc.returncode, out.read(), err.read())
