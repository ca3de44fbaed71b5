"""What a broad mask reaches and must leave alone: a repository's store,
data that holds control bytes but no NUL, and directories outside the tree
behind links."""

import os
import random
import shutil
import subprocess
import unittest
import zlib

from lexswap_harness import (BANNER, SUPPORTS_POSIX_FILES, LexswapTestCase, Link, crlf, join,
                             listing_order, read_tree, summary)

GIT = shutil.which("git")


def git(root, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org",
               GIT_CONFIG_NOSYSTEM="1", HOME=root)
    return subprocess.run(["git", "-C", root] + list(args), env=env, check=True,
                          capture_output=True)


def compressed_without_nul():
    """A zlib stream, as a loose object of a repository is, that holds
    control bytes but no NUL: made of words drawn at random until one is."""
    words = [b"FROM", b"int", b"return", b"x", b"while", b"{", b"}", b"\n"]
    for seed in range(1000):
        draw = random.Random(seed)
        data = zlib.compress(b" ".join(draw.choice(words) for _ in range(400)))
        if b"\x00" not in data and any(b < 0x20 and b not in b"\t\n\r" for b in data):
            return data
    raise AssertionError("no such stream")


class RepositoryStores(LexswapTestCase):
    @unittest.skipUnless(GIT, "git")
    def test_a_committed_tree_keeps_its_repository(self):
        root = self.fresh({"src/a.c": b"FROM\n", "README": b"FROM here\n"})
        git(root, "init", "-q")
        git(root, "config", "gc.auto", "0")
        for n in range(3):
            with open(os.path.join(root, "src", "n%d.txt" % n), "w") as f:
                f.write("FROM %d\n" % n)
            git(root, "add", "-A")
            git(root, "commit", "-q", "-m", "FROM commit %d" % n)
        store = read_tree(os.path.join(root, ".git"))
        work = {k: v for k, v in read_tree(root).items() if not k.startswith(".git")}
        result = self.run_tool(["/S", "*", "FROM", "TO"], root)
        self.assertEqual(result.code, 0, result.out)
        self.assertEqual(read_tree(os.path.join(root, ".git")), store)
        git(root, "fsck", "--strict")
        status = git(root, "status", "--porcelain").stdout.decode().split("\n")
        self.assertEqual(sorted(line[3:] for line in status if line),
                         sorted(k for k, v in work.items() if isinstance(v, bytes)))

    def test_stores_are_passed_over_by_the_walk_but_done_when_named(self):
        stores = [".git", ".hg", ".svn", ".bzr", "_darcs"]
        tree = {"a.txt": b"FROM\n", "sub/.git/config": b"FROM\n"}
        for store in stores:
            tree[store + "/x.txt"] = b"FROM\n"
        self.runs(tree, ["/S", "*.txt", "FROM", "TO"], 0,
                  BANNER + ["a.txt", summary(1)], dict(tree, **{"a.txt": crlf(b"TO")}))
        # A mask whose directory names the store is done as typed, and so is
        # its tree below under /S.
        self.runs(tree, ["/S", ".git/*.txt", "FROM", "TO"], 0,
                  BANNER + [".git/x.txt", summary(1)],
                  dict(tree, **{".git/x.txt": crlf(b"TO")}))


class DataWithoutNul(LexswapTestCase):
    def test_compressed_data_and_images_stay_byte_identical(self):
        tree = {
            "object": compressed_without_nul(),
            # A bitmap image: a text header, then rows of pixel bits.
            "image.pbm": b"P4\n16 2\n\x81\x7e\x18\x3c",
            "escapes.txt": b"\x1b[1mFROM\x1b[0m\a\b\f\v\x1a\n",
        }
        self.runs(tree, ["*", "FROM", "TO"], 0, BANNER + listing_order(tree) + [summary(1)],
                  dict(tree, **{"escapes.txt": crlf(b"\x1b[1mTO\x1b[0m\a\b\f\v\x1a")}))


@unittest.skipUnless(SUPPORTS_POSIX_FILES, "symbolic links")
class LinksToDirectories(LexswapTestCase):
    def test_the_walk_does_not_follow_them(self):
        # Links out of the tree and within it are not entered; the directory
        # within is walked under its own name, once. A mask's directory as
        # typed is followed.
        tree = {"tree/a.txt": b"FROM\n", "tree/in/b.txt": b"FROM\n",
                "tree/out": Link("../outside"), "tree/again": Link("in"),
                "outside/keep.txt": b"FROM\n"}
        after = dict(tree, **{"tree/a.txt": crlf(b"TO"), "tree/in/b.txt": crlf(b"TO")})
        root = self.fresh(tree)
        result = self.run_tool(["/S", "*.txt", "FROM", "TO"], os.path.join(root, "tree"))
        self.check(result, 0, BANNER + ["a.txt", join("in", "b.txt"), summary(2)], root, after)
        result = self.run_tool(["/S", "tree/out/*.txt", "FROM", "TO"], root)
        self.check(result, 0, BANNER + ["tree/out/keep.txt", summary(1)], root,
                   dict(after, **{"outside/keep.txt": crlf(b"TO")}))


if __name__ == "__main__":
    unittest.main()
