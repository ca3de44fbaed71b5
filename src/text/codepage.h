// A code page as the string operations see it: which bytes begin two-byte
// characters. Chosen once at start-up and passed to whatever looks at text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

/// The rules of one code page as the string operations see them.
struct CodePage {
  int number = 0;                ///< The code page number (0 when none is named).
  bool double_byte = false;      ///< True when lead bytes start two-byte characters.
  std::array<bool, 256> lead{};  ///< lead[b]: byte value b begins a two-byte character.

  /// True when the byte at `pos` of `s` starts a two-byte character (a lead
  /// byte with a byte after it). REQUIRES: pos < s.size().
  bool StartsPair(std::string_view s, size_t pos) const {
    return lead[static_cast<unsigned char>(s[pos])] && pos + 1 < s.size();
  }
  /// Offset of the character start after the one at `pos`. A lead byte
  /// directly before the end counts as one byte here.
  size_t Next(std::string_view s, size_t pos) const { return pos + (StartsPair(s, pos) ? 2 : 1); }
};

/// The rules for code page `number`. The five double-byte code pages (932,
/// 936, 949, 950, 1361) get their own lead bytes, whatever `lead` says;
/// 65000 and 65001 (UTF-7, UTF-8) are single-byte; any other number is
/// double-byte with the lead bytes `lead` holds where the system reports
/// them, and single-byte where it does not.
CodePage CodePageForNumber(int number, const std::optional<std::array<bool, 256>>& lead = {});
