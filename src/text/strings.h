// Byte-string searches and comparison in a given code page. In a
// double-byte code page they respect character starts: a byte that is the
// second half of a two-byte character never starts a match.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/codepage.h"

/// Returned by the searches when there is no match.
inline constexpr size_t kNotFound = std::string_view::npos;

/// True when `a` and `b` are equal after folding 'A'-'Z' to 'a'-'z'.
/// REQUIRES: `b` is ASCII. Then no two-byte character can match it, and no
/// byte outside 'A'-'Z' folds to an ASCII letter in any code page, so the
/// byte comparison is the comparison by characters in every code page.
bool EqualsNoCase(std::string_view a, std::string_view b);

/// Offset of the first one-byte character `c` in `s`, or kNotFound.
size_t FindChar(const CodePage& page, std::string_view s, char c);

/// Offset of the last one-byte character `c` in `s`, or kNotFound.
size_t FindLastChar(const CodePage& page, std::string_view s, char c);

/// Offset of the first occurrence of `w` in `s` that begins at a character
/// start at or after `from`, where `from` itself counts as a character start.
/// Returns kNotFound when there is none. REQUIRES: `w` is not empty.
size_t FindSubstring(const CodePage& page, std::string_view s, size_t from, std::string_view w);

/// True when `cand` is a character start of `s`, given that `start` (at or
/// before `cand`) is one. Looks back only over the run of lead-byte values
/// directly before `cand`, so it costs nothing on single-byte text.
inline bool IsCharStart(const CodePage& page, std::string_view s, size_t start, size_t cand) {
  if (!page.double_byte) return true;
  // Any byte that is not a lead-byte value ends a character, so the byte
  // after it is a character start. Only the parity of the run of lead-byte
  // values between that point (or `start`) and `cand` decides.
  size_t i = cand;
  while (i > start && page.lead[static_cast<unsigned char>(s[i - 1])]) --i;
  return (cand - i) % 2 == 0;
}
