/*
 * Expands a few inclusive lead-byte ranges, or copies the caller's table, into one flag per byte
 * value, so that later checks are a single array lookup.
 */
#include "text/codepage.h"

#include <span>

namespace {

struct LeadRange {
  unsigned char first, last;
};

}  // namespace

CodePage CodePageForNumber(int number, const std::optional<std::array<bool, 256>>& lead) {
  static constexpr LeadRange k932[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
  static constexpr LeadRange kWide[] = {{0x81, 0xFE}};
  static constexpr LeadRange k1361[] = {{0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}};
  std::span<const LeadRange> ranges;
  switch (number) {
    case 932:
      ranges = k932;
      break;
    case 936:
    case 949:
    case 950:
      ranges = kWide;
      break;
    case 1361:
      ranges = k1361;
      break;
    case 65000:
    case 65001:
      return CodePage{number};
    default:
      if (!lead) return CodePage{number};
      // A table that is present but all false still gives double_byte true; only an absent one
      // means single-byte.
      return CodePage{number, true, *lead};
  }
  CodePage page{number};
  page.double_byte = true;
  for (const LeadRange& r : ranges) {
    // An int counter ends even after a last of 0xFF, where an unsigned char would wrap to 0.
    for (int b = r.first; b <= r.last; ++b) page.lead[b] = true;
  }
  return page;
}
