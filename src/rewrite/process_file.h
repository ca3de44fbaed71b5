// Rewriting one file through a temporary file beside it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class Replacer;

/// Rewrites `path`: every line through `replacer`, into path + ".tmp", which
/// then takes the file's place in one step. Adds the replacements to
/// `*total_replaced`. Names the file (its shown form) on the console first,
/// and on an open, read or write error adds two lines that describe it (all
/// unless `no_info`). Returns true when the file was rewritten and is back in
/// place; on false the file is untouched.
bool ProcessFile(const platform::Path& path, const Replacer& replacer, bool no_info,
                 int64_t* total_replaced);
