#include "text/strings.h"

#include <algorithm>
#include <cstring>

#include "text/kernels.h"

bool EqualsNoCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

namespace {

// First one-byte character `c` at or after `from`, a known character start.
size_t FindCharFrom(const CodePage& page, std::string_view s, size_t from, char c) {
  size_t start = from;
  while (start < s.size()) {
    const void* hit = std::memchr(s.data() + start, c, s.size() - start);
    if (hit == nullptr) return kNotFound;
    size_t cand = static_cast<const char*>(hit) - s.data();
    if (IsCharStart(page, s, from, cand)) {
      // A lead-byte value at a character start is never a one-byte character.
      if (!page.lead[static_cast<unsigned char>(c)]) return cand;
      return kNotFound;
    }
    from = cand + 1;
    start = cand + 1;
  }
  return kNotFound;
}

}  // namespace

size_t FindChar(const CodePage& page, std::string_view s, char c) {
  return FindCharFrom(page, s, 0, c);
}

size_t FindLastChar(const CodePage& page, std::string_view s, char c) {
  if (!page.double_byte) return s.rfind(c);
  size_t last = kNotFound;
  for (size_t pos = FindCharFrom(page, s, 0, c); pos != kNotFound;
       pos = FindCharFrom(page, s, pos + 1, c)) {
    last = pos;
  }
  return last;
}

size_t FindSubstring(const CodePage& page, std::string_view s, size_t from, std::string_view w) {
  if (!page.double_byte) return kernels::FindWord(s, from, w);
  size_t start = from;
  for (;;) {
    size_t cand = kernels::FindWord(s, start, w);
    if (cand == kNotFound || IsCharStart(page, s, from, cand)) return cand;
    // `cand` is a second byte, so the byte after it starts a character.
    from = cand + 1;
    start = cand + 1;
  }
}
