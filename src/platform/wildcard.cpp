// The wildcard dialect of the POSIX directory listing; Windows hands the
// pattern to the system's file search instead.
#include "platform/platform.h"

namespace platform {

namespace {

// Offset of the character start after the one at `pos`. A lead byte at the
// end of `s` is a character of its own.
size_t Next(const std::array<bool, 256>& lead, std::string_view s, size_t pos) {
  return pos + (lead[static_cast<unsigned char>(s[pos])] && pos + 1 < s.size() ? 2 : 1);
}

}  // namespace

bool MatchesPattern(const NamePattern& name_pattern, std::string_view name) {
  const std::string_view pattern = name_pattern.text;
  const std::array<bool, 256>& lead = name_pattern.lead;
  if (pattern == "*.*") return true;
  // Greedy scan that backs up to the last '*' on a mismatch: linear in
  // practice, never worse than the product of the two lengths.
  size_t p = 0;
  size_t n = 0;
  size_t star_p = std::string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      size_t p_next = Next(lead, pattern, p);
      size_t n_next = Next(lead, name, n);
      if (p_next == p + 1 && pattern[p] == '*') {
        star_p = p_next;
        star_n = n;
        p = p_next;
        continue;
      }
      if ((p_next == p + 1 && pattern[p] == '?') ||
          pattern.substr(p, p_next - p) == name.substr(n, n_next - n)) {
        p = p_next;
        n = n_next;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    star_n = Next(lead, name, star_n);
    n = star_n;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace platform
