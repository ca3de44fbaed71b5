// Matching a directory entry's name against the last component of a mask.
#pragma once

#include <string_view>

#include "text/codepage.h"

/// True when `name` matches `pattern`: '*' matches any run of characters,
/// '?' exactly one character, every other byte only itself (so '[' and '\'
/// are literal). Both also match a leading '.'. The pattern "*.*" matches
/// every name. Characters follow `page`; a lead byte at the end of `name`
/// counts as one character.
bool MatchesPattern(const CodePage& page, std::string_view pattern, std::string_view name);
