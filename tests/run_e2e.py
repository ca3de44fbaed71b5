#!/usr/bin/env python3
"""Runs the whole-program tests in this directory (or only the modules named
as arguments, such as test_durability) against the command named by
LEXSWAP_COMMAND; exits nonzero when a test fails or none ran."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if not os.environ.get("LEXSWAP_COMMAND", "").strip():
        sys.stderr.write("run_e2e.py: set LEXSWAP_COMMAND to the command to test\n")
        return 2
    sys.path.insert(0, HERE)
    modules = [arg for arg in sys.argv[1:] if not arg.startswith("-")]
    if modules:
        suite = unittest.defaultTestLoader.loadTestsFromNames(modules)
    else:
        suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py",
                                                    top_level_dir=HERE)
    verbosity = 2 if "-v" in sys.argv[1:] else 1
    result = unittest.TextTestRunner(verbosity=verbosity).run(suite)
    if result.testsRun == 0:
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
