#include "text/wildcard.h"

bool MatchesPattern(const CodePage& page, std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  // Greedy scan that backs up to the last '*' on a mismatch: linear in
  // practice, never worse than the product of the two lengths.
  size_t p = 0;
  size_t n = 0;
  size_t star_p = std::string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      size_t p_next = page.Next(pattern, p);
      size_t n_next = page.Next(name, n);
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
    star_n = page.Next(name, star_n);
    n = star_n;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
