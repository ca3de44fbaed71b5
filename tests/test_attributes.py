"""What a rewritten file keeps on a POSIX file system beyond its permission
bits: its access ACL exactly (and none when it had none, whatever the
directory's default ACL) and its extended attributes, but never a
capability or a signature of the old content; and what happens when they
cannot be set."""

import errno
import os
import shutil
import subprocess
import unittest

from lexswap_harness import (BANNER, SUPPORTS_POSIX_FILES, InterposedTestCase,
                             LexswapTestCase, crlf, native_binary, summary,
                             trace)

X = b"x\n"
Y = crlf(b"y")
IS_ROOT = SUPPORTS_POSIX_FILES and os.geteuid() == 0
NOBODY = 65534  # a user and a group for the named entries
TOOLS = ("getfacl", "setfacl", "setfattr", "getcap", "setcap")


def tool(*argv):
    return subprocess.run(argv, check=True, capture_output=True).stdout


def acl_and_mode(path):
    """The file's ACL as getfacl lists it (numeric ids, no header) and its
    mode string as ls -l shows it ('+' marks an extended ACL)."""
    return (tool("getfacl", "-n", "--omit-header", "--", path).decode(),
            tool("ls", "-ld", "--", path).split()[0].decode())


def attributes(path):
    return {name: os.getxattr(path, name, follow_symlinks=False)
            for name in os.listxattr(path, follow_symlinks=False)}


class AttributeTestCase(LexswapTestCase):
    """Skips where the tools or the file system lack ACLs and attributes."""

    def setUp(self):
        super().setUp()
        missing = [t for t in TOOLS if not shutil.which(t)]
        if not SUPPORTS_POSIX_FILES or missing:
            self.skipTest("needs a POSIX build and %s (packages acl, attr, libcap2-bin)"
                          % ", ".join(missing or TOOLS))
        probe = os.path.join(self.fresh({"probe": b""}), "probe")
        for argv in (["setfacl", "-m", "u:%d:r" % NOBODY, probe],
                     ["setfattr", "-n", "user.probe", "-v", "1", probe]):
            if subprocess.run(argv, capture_output=True).returncode:
                self.skipTest("the file system under %s has no ACLs or user attributes"
                              % self._scratch)

    def rewrite(self, root, name="a.txt"):
        result = self.run_tool([name, "x", "y"], root)
        self.check(result, 0, BANNER + [name, summary(1)])
        with open(os.path.join(root, name), "rb") as f:
            self.assertEqual(f.read(), Y)


class AccessAcls(AttributeTestCase):
    DEFAULT = "u::rwx,u:%d:rwx,g::rwx,g:%d:rwx,m::rwx,o::rwx" % (NOBODY, NOBODY)
    CASES = [
        # what, the file's ACL (None: mode 0640 and no ACL), the directory's
        # default ACL, the file's ACL afterwards (None: the same)
        ("named user, mask wider than the group entry",
         "u::rw-,u:%d:rw-,g::r--,m::rw-,o::---" % NOBODY, None, None),
        ("named group, mask narrower than the group entry",
         "u::rw-,g::rw-,g:%d:r-x,m::r--,o::r--" % NOBODY, None, None),
        ("named user and group, mask wider than every entry",
         "u::rw-,u:%d:r--,g::r--,g:%d:r--,m::rwx,o::---" % (NOBODY, NOBODY), None, None),
        # The owner gets write permission, as every rewritten file does.
        ("owner read-only", "u::r--,u:%d:rw-,g::---,m::rw-,o::---" % NOBODY, None,
         "u::rw-,u:%d:rw-,g::---,m::rw-,o::---" % NOBODY),
        ("ACL in a directory with a default ACL",
         "u::rw-,u:%d:r--,g::r--,m::r--,o::---" % NOBODY, DEFAULT, None),
        ("no ACL in a directory with a default ACL", None, DEFAULT, None),
    ]

    def test_access_acl_kept_exactly(self):
        for what, acl, default, after in self.CASES:
            with self.subTest(what):
                # The expected ACL and mode, on a file in a plain directory.
                reference = os.path.join(self.fresh({"ref": X}), "ref")
                os.chmod(reference, 0o640)
                if acl:
                    tool("setfacl", "--set", after or acl, reference)
                root = self.fresh({"a.txt": X})
                path = os.path.join(root, "a.txt")
                os.chmod(path, 0o640)
                if acl:
                    tool("setfacl", "--set", acl, path)
                if default:
                    tool("setfacl", "-d", "--set", default, root)
                before = acl_and_mode(path)
                self.rewrite(root)
                self.assertEqual(acl_and_mode(path), acl_and_mode(reference))
                if not after:
                    self.assertEqual(acl_and_mode(path), before)


    @unittest.skipUnless(native_binary() and shutil.which("strace"),
                         "traces the native binary with strace")
    def test_acl_before_permission_bits(self):
        # Until the ACL is in place the new file stays as it was created,
        # for its owner only: the bits (the ACL's mask, for a file with an
        # ACL) would otherwise open it to the owning group, or to the named
        # entries of an inherited ACL, in between.
        for acl, call in [("u::rw-,u:%d:r--,g::r--,m::rw-,o::---" % NOBODY, "fsetxattr"),
                          (None, "fremovexattr")]:
            with self.subTest(call=call):
                root = self.fresh({"a.txt": X})
                path = os.path.join(root, "a.txt")
                os.chmod(path, 0o660)
                if acl:
                    tool("setfacl", "--set", acl, path)
                tool("setfacl", "-d", "--set", self.DEFAULT, root)
                traced = trace(["a.txt", "x", "y"], root, "fsetxattr,fremovexattr,fchmod",
                               os.path.join(self._scratch, "strace.log"))
                if traced is None:
                    self.skipTest("strace cannot trace here")
                proc, calls = traced
                self.assertEqual(proc.returncode, 0)
                self.assertEqual([(name, strings[:1]) for name, _, strings, *_ in calls],
                                 [(call, ["system.posix_acl_access"]), ("fchmod", [])])
                self.assertEqual({p for _, p, *_ in calls}, {path + ".tmp"})


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary(),
                     "interposes a library call with LD_PRELOAD")
class DefaultAclSetDuringRun(InterposedTestCase, AttributeTestCase):
    def test_files_created_after_it_keep_no_acl(self):
        # The directory is asked for its default ACL once, not for each
        # file: one set while the run goes on (here just before b.txt is
        # read, so that c.txt's temporary file inherits it) must still leave
        # every rewritten file without an ACL; where that ACL cannot be
        # removed, the file fails as in the permission step. One thread, so
        # that the files are created in a known order.
        scratch = self.fresh({})
        tool("setfacl", "-d", "--set", AccessAcls.DEFAULT, scratch)
        default = os.getxattr(scratch, "system.posix_acl_default").hex()
        tree = {"a.txt": X, "b.txt": X, "c.txt": X}
        asan = os.environ.get("ASAN_OPTIONS", "")
        for fault, code, summary_line, after in [
            (None, 0, [summary(3)], {"c.txt": Y}),
            ("fremovexattr:c.txt.tmp:%d" % errno.EPERM, 1, [], {"c.txt": X, "c.txt.tmp": Y}),
        ]:
            with self.subTest(fault=fault):
                root = self.fresh(tree)
                for name in tree:
                    os.chmod(os.path.join(root, name), 0o640)
                before = acl_and_mode(os.path.join(root, "a.txt"))
                env = {
                    "LD_PRELOAD": self.library,
                    "LEXSWAP_FAULT": ",".join(["pthread_create:*:%d" % errno.EAGAIN] +
                                              ([fault] if fault else [])),
                    "LEXSWAP_EVENT": "read:b.txt:setxattr:%s|system.posix_acl_default|%s"
                                     % (root, default),
                    "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
                }
                result = self.run_tool(["*.txt", "x", "y"], root, env=env)
                self.check(result, code, BANNER + ["a.txt", "b.txt", "c.txt"] + summary_line,
                           root, dict({"a.txt": Y, "b.txt": Y}, **after))
                self.assertEqual(os.getxattr(root, "system.posix_acl_default").hex(), default)
                for name in tree:
                    self.assertEqual(acl_and_mode(os.path.join(root, name)), before, name)


class ExtendedAttributes(AttributeTestCase):
    def test_attributes_copied_but_no_privilege_or_signature(self):
        root = self.fresh({"a.txt": X})
        path = os.path.join(root, "a.txt")
        kept = {"user.binary": b"\x00\xff\r\n\x00", "user.empty": b"",
                "user.text": b"value"}
        dropped = set()
        if IS_ROOT:
            # Labels of security modules and trusted attributes, which only a
            # privileged process may read and set.
            kept.update({"security.selinux": b"system_u:object_r:etc_t:s0\x00",
                         "security.SMACK64": b"_", "trusted.t": b"\x01\x00\xfe"})
            dropped = {"security.capability", "security.ima", "security.evm"}
        for name, value in kept.items():
            tool("setfattr", "-n", name, *(["-v", "0x" + value.hex()] if value else []), path)
        if IS_ROOT:
            tool("setcap", "cap_net_raw+ep", path)
            for name in ("security.ima", "security.evm"):
                tool("setfattr", "-n", name, "-v", "0x0102", path)
        self.assertEqual(set(attributes(path)), set(kept) | dropped)
        self.rewrite(root)
        self.assertEqual(attributes(path), kept)
        if IS_ROOT:
            self.assertEqual(tool("getcap", path), b"")


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary(),
                     "interposes a library call with LD_PRELOAD")
class AttributesThatCannotBeSet(InterposedTestCase, AttributeTestCase):
    TREE = {"a.txt": X, "b.txt": X, "c.txt": X}

    def test_acl_that_cannot_be_applied_fails_the_permission_step(self):
        # Path line only, the input untouched, the complete temporary file
        # beside it; nothing after it is rewritten.
        for call, acl, default in [
            ("fsetxattr", "u::rw-,u:%d:r--,g::r--,m::r--,o::---" % NOBODY, None),
            ("fremovexattr", None, AccessAcls.DEFAULT),  # an inherited ACL stays
        ]:
            with self.subTest(call=call):
                root = self.fresh(self.TREE)
                path = os.path.join(root, "b.txt")
                if acl:
                    tool("setfacl", "--set", acl, path)
                if default:
                    tool("setfacl", "-d", "--set", default, root)
                before = acl_and_mode(path)
                result, failed = self.run_with_fault(["*.txt", "x", "y"], root,
                                                     call, "b.txt.tmp", errno.EPERM)
                self.assertEqual(failed, [path + ".tmp"])
                self.check(result, 1, BANNER + ["a.txt", "b.txt"], root,
                           dict(self.TREE, **{"a.txt": Y, "b.txt.tmp": Y}))
                self.assertEqual(acl_and_mode(path), before)

    def test_other_attribute_that_cannot_be_set_is_skipped(self):
        root = self.fresh({"a.txt": X})
        path = os.path.join(root, "a.txt")
        tool("setfattr", "-n", "user.text", "-v", "value", path)
        result, failed = self.run_with_fault(["a.txt", "x", "y"], root,
                                             "fsetxattr", "a.txt.tmp", errno.EPERM)
        self.assertEqual(failed, [path + ".tmp"])
        self.check(result, 0, BANNER + ["a.txt", summary(1)], root, {"a.txt": Y})
        self.assertEqual(attributes(path), {})


if __name__ == "__main__":
    unittest.main()
