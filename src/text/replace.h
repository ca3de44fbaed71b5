// Replacing every occurrence of one word in one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Replaces every occurrence of `org` in `line` by `dest`, leftmost first and
/// never overlapping; text that came from `dest` is not searched again.
/// Returns the number of replacements. An empty `org` changes nothing and
/// returns 0. Linear in the length of `line`; grows `line` at most once.
int64_t ReplaceAll(std::string& line, std::string_view org, std::string_view dest);
