// Rewriting one file through a temporary file beside it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class Replacer;

/// Rewrites `path`: every line through `replacer`, into path + ".tmp", which
/// takes the file's attributes and, once its bytes are on stable storage, the
/// file's place in one step (its directory is synced by
/// platform::SyncRenamedDirectories). Adds the replacements to
/// `*total_replaced`. Names the file (its shown form) on the console first, and on an open,
/// read or write error (a failed sync included) adds two lines that describe
/// it (all unless `no_info`). Returns false when the file, or one before it,
/// could not be rewritten: the run stops. The file may still wait for its
/// sync when this returns true: see SwapQueue, which keeps the console and
/// the files as if every file were finished before the next is begun.
bool ProcessFile(const platform::Path& path, const Replacer& replacer, bool no_info,
                 int64_t* total_replaced);

/// Finishes every rewrite that waits for its sync, in order, after the last
/// file or a failure. Returns false when one of them could not be finished
/// (reported like any failure of that file; the later ones leave no trace).
bool FinishRewrites();
