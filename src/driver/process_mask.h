// Walking one mask: the matching files of its directory, then, with /S,
// every subdirectory in turn.
#pragma once

#include <string>
#include <string_view>

#include "text/codepage.h"

class System;
class Rewriter;

/// A mask cut after its last separator.
struct MaskSplit {
  std::string directory;  ///< Up to and including the last separator, or empty.
  std::string pattern;    ///< The rest: the last component.
};

/// Cuts `mask` after its last separator: the last separator byte where names
/// are bytes, else the last that is a character of its own in `page`.
MaskSplit SplitMask(const CodePage& page, std::string_view mask);

/// True when `name` is that of a directory in which a version control system
/// keeps its store (.git, .hg, .svn, .bzr, _darcs), compared as the file
/// system compares names: the walk never enters one.
bool IsRepositoryStore(std::string_view name);

/// Hands `rewriter` every file that `mask` matches (and, when `sub_dirs` is
/// set, every file the same pattern matches in the tree below, each
/// directory once however many ways lead to it), depth first in byte order,
/// with names matched in `page`. The mask's directory is followed as typed,
/// through links; below it the walk enters no link to a directory and no
/// repository store (IsRepositoryStore), so that it stays in the tree and
/// keeps off what a version control system keeps. Each directory is opened through
/// `sys` from its parent and held while its files are handed on, so that
/// they are found and rewritten in it whatever happens to its path; no more
/// than sys.MostHeldDirectories() of the way down are held at once,
/// and one let go is opened again, from the nearest one held, only if it is
/// still the same directory (else the rest of it is passed over). Returns
/// false as soon as one file cannot be rewritten; the walk stops there.
bool ProcessMask(const CodePage& page, const std::string& mask, bool sub_dirs, System& sys,
                 Rewriter& rewriter);
