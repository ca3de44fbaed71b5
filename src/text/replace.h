// Replacing every occurrence of one word in one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.h"

/// Replaces every occurrence of `org` in `line` that begins at a character
/// start of `page` by `dest`, leftmost first and never overlapping; text
/// that came from `dest` is not searched again.
/// Returns the number of replacements. An empty `org` changes nothing and
/// returns 0. Linear in the length of `line`; grows `line` at most once.
/// A longer line is built in `*grown` and swapped in, so that a caller who
/// keeps `*grown` from call to call (one per thread) allocates only while
/// lines keep getting longer; `*grown` holds nothing of value between calls.
/// Also sets `*inserted_at`, unless null, to the offset in the result of
/// every inserted `dest`, in increasing order.
int64_t ReplaceAll(const CodePage& page, std::string& line, std::string_view org,
                   std::string_view dest, std::string* grown, std::vector<size_t>* inserted_at);
