// Rewriting one file through a temporary file beside it.
#pragma once

#include <cstdint>
#include <string>

class Replacer;

/// Rewrites `path`: every line through `replacer`, into path + ".tmp", which
/// takes the file's attributes and, once its bytes are on stable storage, the
/// file's place in one step (its directory is synced by
/// platform::SyncRenamedDirectories). Adds the replacements to
/// `*total_replaced`. Names the file on the console first, and on an open,
/// read or write error (a failed sync included) adds two lines that describe
/// it (all unless `no_info`). Returns true when the file was rewritten and is
/// back in place; on false the file is untouched.
bool ProcessFile(const std::string& path, const Replacer& replacer, bool no_info,
                 int64_t* total_replaced);
