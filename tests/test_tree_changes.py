"""A tree that another program changes while rewritten files wait for their
flush: a file of its own put at a temporary name, a directory renamed or
swapped for a link to somewhere else, a stop request that cannot be caught
late. Each file is rewritten in the directory where it was found, only the
temporary file the tool made ever takes a name or is removed, and no
temporary file is left behind. Also trees too deep for a path or for the
open descriptors, which are walked like any other."""

import os
import resource
import shutil
import signal
import unittest

from lexswap_harness import (BANNER, CAUSE_SHARING, ERROR_LINE, PATH_LIMIT,
                             SUPPORTS_POSIX_FILES, TEMP_SUFFIX, Dir,
                             InterposedTestCase, LexswapTestCase, Link,
                             can_start_under, crlf, describe, join,
                             make_tree, native_binary, read_tree, summary)

X = b"x\n"
Y = crlf(b"y")
SAVED = b"saved by another program\n"
# More files than one group holds (256): the first flush comes in the middle
# of the walk, while later files are still to be read.
MANY = ["%04d.txt" % i for i in range(300)]

INTERPOSED = SUPPORTS_POSIX_FILES and native_binary()


@unittest.skipUnless(INTERPOSED, "interposes a library call with LD_PRELOAD")
class ForeignFileAtTheTemporaryName(InterposedTestCase):
    """Another program renames a file of its own onto NAME.tmp while NAME's
    rewrite waits there: that file never takes NAME, and is never removed.
    The run stops at NAME as at any failure: the files before it took their
    names, NAME and the later files keep their content and leave no
    temporary file of the tool's."""

    def test_another_programs_file_renamed_onto_a_waiting_temporary_file(self):
        cases = [
            # what, directory of the files, names, the one replaced, options
            ("flushed at the end of the walk", "", ["a.txt", "b.txt", "c.txt"], "b.txt", []),
            # The first group holds 256 files, or as many as 200 ms gave:
            # far more than a hundred small ones.
            ("flushed in the middle of the walk", "sub", MANY, "0100.txt", ["/S"]),
        ]
        for what, directory, names, victim, options in cases:
            with self.subTest(what):
                rel = [join(directory, n) if directory else n for n in names]
                tree = {r: X for r in rel}
                root = self.fresh(tree)
                shown = rel[names.index(victim)]
                result = self.run_with_event(options + ["*.txt", "x", "y"], root, "flush", "*",
                                             "replace", os.path.join(root, shown + TEMP_SUFFIX))
                done = rel[:names.index(victim)]
                after = dict(tree, **{r: Y for r in done})
                after[shown + TEMP_SUFFIX] = SAVED
                self.check(result, 1,
                           BANNER + done + [shown, ERROR_LINE,
                                            describe(CAUSE_SHARING, shown + TEMP_SUFFIX)],
                           root, after)


@unittest.skipUnless(INTERPOSED, "interposes a library call with LD_PRELOAD")
class DirectoryMovedWhileItsFilesWait(InterposedTestCase):
    """At the first flush, while files of d wait and more of d are still to
    be read, another program renames d, or swaps it for a symbolic link to a
    directory outside the tree. Every file of d is rewritten where it was
    found, in the directory as it now is named; nothing is written, renamed
    or removed through the name d after the change."""

    TREE = dict({"a.txt": X, "a/b.txt": X}, **{"d/" + n: X for n in MANY})
    LINES = ["a.txt", join("a", "b.txt")] + [join("d", n) for n in MANY]
    # What the link leads to: a directory with files of its own at the names
    # of d's temporary files, and none that the mask matches.
    OUTSIDE = {n + TEMP_SUFFIX: b"not the tool's\n" for n in MANY[:5] + MANY[250:260]}

    def run_with_change(self, action, moved_to):
        """Runs /S *.txt x y in a tree of TREE while `action` moves its d to
        moved_to (a path relative to the case), and for swaplink puts a link
        to the case's "outside" at d. Returns the result and the case."""
        case = self.fresh({"tree/" + k: v for k, v in self.TREE.items()})
        outside = os.path.join(case, "outside")
        os.mkdir(outside)
        for name, data in self.OUTSIDE.items():
            with open(os.path.join(outside, name), "wb") as f:
                f.write(data)
        root = os.path.join(case, "tree")
        argument = "%s|%s" % (os.path.join(root, "d"), os.path.join(case, moved_to))
        if action == "swaplink":
            argument += "|" + outside
        result = self.run_with_event(["/S", "*.txt", "x", "y"], root, "flush", "*", action,
                                     argument)
        return result, case

    def test_directory_renamed_or_swapped_for_a_link(self):
        cases = [
            # action, where d goes (relative to the case)
            ("move", "moved"),  # out of the tree
            ("move", "tree/a/moved"),  # into a directory of the tree walked already
            ("swaplink", "moved"),  # out of the tree, a link to "outside" at its name
        ]
        for action, moved_to in cases:
            with self.subTest(action=action, moved_to=moved_to):
                result, case = self.run_with_change(action, moved_to)
                outside = os.path.join(case, "outside")
                # The directory outside the tree (the link's target where there is
                # one) is as it was, to the byte.
                self.assertEqual(read_tree(outside), self.OUTSIDE)
                after = {"tree/a.txt": Y, "tree/a/b.txt": Y}
                if action == "swaplink":
                    after["tree/d"] = Link(outside)
                after.update({moved_to + "/" + n: Y for n in MANY})
                after.update({"outside/" + n: data for n, data in self.OUTSIDE.items()})
                self.check(result, 0, BANNER + self.LINES + [summary(len(self.LINES))],
                           case, after)

@unittest.skipUnless(INTERPOSED, "POSIX signals, interposed with LD_PRELOAD")
class QuitWhileFilesWait(InterposedTestCase):
    """SIGQUIT (Ctrl-\\) while files wait ends the run like the other
    requests to stop: the files renamed before keep their new content, the
    others their old, no temporary file is left, and the process ends by
    SIGQUIT, without a core file even where the limit allows one."""

    TREE = {"a.txt": X, "b.txt": X, "c.txt": X, "d.txt": X}

    def test_sigquit_while_files_wait(self):
        # Core files allowed as far as the hard limit goes: where the system
        # writes them into the working directory (as core*), one would be
        # seen in the tree.
        core = {resource.RLIMIT_CORE: resource.getrlimit(resource.RLIMIT_CORE)[1]}
        cases = [
            # the call it comes before, files renamed
            (("flush", "*"), []),  # the group's flush: no file renamed yet
            (("rename", "b.txt.tmp"), ["a.txt", "b.txt"]),  # b's rename goes through
        ]
        for (call, name), renamed in cases:
            with self.subTest(before=call):
                root = self.fresh(self.TREE)
                result = self.run_with_event(["*.txt", "x", "y"], root, call, name, "signal",
                                             int(signal.SIGQUIT), limits=core)
                self.assertEqual(result.code, -signal.SIGQUIT, result.out)
                files = read_tree(root)
                self.assertEqual([n for n in files if n.endswith(TEMP_SUFFIX)], [],
                                 "temporary files left")
                self.assertEqual([n for n in files if os.path.basename(n).startswith("core")],
                                 [], "core files written")
                self.assertEqual(files, dict(self.TREE, **{f: Y for f in renamed}))


@unittest.skipUnless(SUPPORTS_POSIX_FILES and native_binary(), "POSIX path limit")
class DeepTrees(LexswapTestCase):
    """/S walks a tree whatever its depth: a file whose path is longer than
    the system takes, and a tree deeper than the descriptors the process may
    open, are rewritten like any other, each shown with its whole path."""

    def check_chain(self, name, depth, levels, limits=None):
        """A chain of `depth` directories named `name`, with a file f.txt at
        each of `levels` (0: the top): /S rewrites every one of them."""
        tree = {(name + "/") * level + "f.txt": X for level in levels}
        tree["/".join([name] * depth)] = Dir()
        root = self.fresh()
        try:
            # Built, read and removed with descriptor-relative calls: no path
            # handed to the system grows past its limit.
            make_tree(root, tree)
            result = self.run_tool(["/S", "*.txt", "x", "y"], root, limits=limits)
            files = sorted((k for k in tree if k.endswith("f.txt")), key=len)
            self.check(result, 0, BANNER + files + [summary(len(files))], root,
                       dict(tree, **{k: Y for k in files}))
        finally:
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)

    def test_paths_longer_than_the_system_takes(self):
        # 25 levels of 200 bytes: from the 21st down, no path reaches them.
        name = "d" * 200
        self.assertLess(len((name + "/") * 20), PATH_LIMIT)
        self.assertGreater(len((name + "/") * 21), PATH_LIMIT)
        self.check_chain(name, 25, [0, 10, 20, 21, 23, 25])

    def test_deeper_than_the_descriptor_limit(self):
        limits = {resource.RLIMIT_NOFILE: 16}
        if not can_start_under(limits):
            self.skipTest("this build cannot start with 16 descriptors")
        self.check_chain("d", 80, range(81), limits)


if __name__ == "__main__":
    unittest.main()
