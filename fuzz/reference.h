// Plain reference models that the fuzz targets hold the tool's code against.
// Each is written the slow, obvious way, straight from the rules it models,
// and shares no code with the tool beyond the code page tables.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.h"

namespace ref {

/// `s` with every byte outside printable ASCII (and the backslash) as \xHH.
inline std::string Escape(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out + "\"";
}

/// Prints what differs, with the case that shows it, and stops the run, so
/// that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::string& details) {
  std::fprintf(stderr, "reference mismatch: %s\n%s\n", what, details.c_str());
  std::abort();
}

/// Stops the run when `ok` is false; `details` describes the case.
template <typename Details>
inline void Check(bool ok, const char* what, Details details) {
  if (!ok) Fail(what, details());
}

/// Code page numbers a fuzz input may pick: single-byte and the five
/// double-byte ones.
inline constexpr int kCodePages[] = {0, 932, 936, 949, 950, 1361};

/// The code page picked by the input.
inline CodePage PickCodePage(FuzzedDataProvider& in) {
  int number = kCodePages[in.ConsumeIntegralInRange<size_t>(0, std::size(kCodePages) - 1)];
  return CodePageForNumber(number);
}

/// Bytes that matter to the code under test: letters, CR, LF, NUL, ';', '/',
/// wildcards, and lead and trail bytes of the double-byte code pages.
inline constexpr char kAlphabet[] = {'a',    'b',    '\r',   '\n',   '\0',   ';',    '/',    '*',
                                     '?',    '.',    'S',    's',    'N',    '\x81', '\x95', '\x5C',
                                     '\xA1', '\xB0', '\xD8', '\xE0', '\xFC', '\xFE', '\xFF', ' '};

/// When `small` is set, maps every byte onto kAlphabet, so that random
/// inputs are dense in matches; otherwise leaves the bytes as they are.
inline std::string Shape(std::string s, bool small) {
  if (small) {
    for (char& c : s) c = kAlphabet[static_cast<unsigned char>(c) % sizeof kAlphabet];
  }
  return s;
}

/// True when the byte at `pos` of `s` begins a two-byte character.
inline bool IsPair(const CodePage& page, std::string_view s, size_t pos) {
  return page.double_byte && page.lead[static_cast<unsigned char>(s[pos])] && pos + 1 < s.size();
}

/// Cuts `s` into its characters, walking from its start.
inline std::vector<std::string_view> Chars(const CodePage& page, std::string_view s) {
  std::vector<std::string_view> chars;
  for (size_t pos = 0; pos < s.size();) {
    size_t len = IsPair(page, s, pos) ? 2 : 1;
    chars.push_back(s.substr(pos, len));
    pos += len;
  }
  return chars;
}

/// First occurrence of non-empty `w` at a character start at or after
/// `from` (itself a character start): every candidate start is tried while
/// the word still fits.
inline size_t FindSubstring(const CodePage& page, std::string_view s, size_t from,
                            std::string_view w) {
  for (size_t pos = from; pos + w.size() <= s.size(); pos += IsPair(page, s, pos) ? 2 : 1) {
    bool equal = true;
    for (size_t i = 0; i < w.size(); ++i) {
      if (s[pos + i] != w[i]) equal = false;
    }
    if (equal) return pos;
  }
  return std::string_view::npos;
}

/// First and last one-byte character `c` of `s`; a lead byte at the very
/// end ends the walk.
inline size_t FindChar(const CodePage& page, std::string_view s, char c, bool last) {
  size_t found = std::string_view::npos;
  for (size_t pos = 0; pos < s.size();) {
    bool lead = page.double_byte && page.lead[static_cast<unsigned char>(s[pos])];
    if (lead && pos + 1 == s.size()) break;
    if (lead) {
      pos += 2;
      continue;
    }
    if (s[pos] == c) {
      found = pos;
      if (!last) return found;
    }
    ++pos;
  }
  return found;
}

/// Case-insensitive equality: one-byte characters fold 'A'-'Z', two-byte
/// characters compare as they are.
inline bool EqualsNoCase(const CodePage& page, std::string_view a, std::string_view b) {
  std::vector<std::string_view> ca = Chars(page, a), cb = Chars(page, b);
  if (ca.size() != cb.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < ca.size(); ++i) {
    if (ca[i].size() != cb[i].size()) return false;
    if (ca[i].size() == 2 && ca[i] != cb[i]) return false;
    if (ca[i].size() == 1 && fold(ca[i][0]) != fold(cb[i][0])) return false;
  }
  return true;
}

/// The replacement as its rules describe it: a counting pass, then a pass
/// that puts `dest` in the place of each occurrence and goes on searching
/// right after it. The search only ever looks forward, so searching the rest
/// of the original line is the same as searching after the inserted text.
inline int64_t ReplaceAll(const CodePage& page, std::string& line, std::string_view org,
                          std::string_view dest) {
  if (org.empty()) return 0;
  int64_t count = 0;
  for (size_t at = FindSubstring(page, line, 0, org); at != std::string_view::npos;
       at = FindSubstring(page, line, at + org.size(), org)) {
    ++count;
  }
  std::string result;
  size_t from = 0;
  for (int64_t k = 0; k < count; ++k) {
    size_t at = FindSubstring(page, line, from, org);
    if (at == std::string_view::npos) Fail("the reference's two passes disagree", Escape(line));
    result.append(line, from, at - from);
    result.append(dest);
    from = at + org.size();
  }
  result.append(line, from, std::string::npos);
  line = result;
  return count;
}

struct Pair {
  std::string org, dest;
};

/// Up to six pairs read from `in`, each word of at most `max_length` bytes
/// (before Shape).
inline std::vector<Pair> ConsumePairs(FuzzedDataProvider& in, bool small, size_t max_length) {
  std::vector<Pair> pairs;
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) {
    std::string org = Shape(in.ConsumeRandomLengthString(max_length), small);
    std::string dest = Shape(in.ConsumeRandomLengthString(max_length), small);
    pairs.push_back({org, dest});
  }
  return pairs;
}

/// Up to 64 more pairs whose words overlap themselves and each other, so
/// that many pairs chain: each word is one of two bytes repeated, the two
/// alternating (either first), or a prefix of one base word over the two.
/// The two bytes, the base word's pattern and one byte per word (shape in
/// the low two bits, then length mod 24) come from `in`.
inline void ConsumeShapedPairs(FuzzedDataProvider& in, bool small, std::vector<Pair>* pairs) {
  size_t count = in.ConsumeIntegralInRange<size_t>(0, 64);
  if (count == 0) return;
  auto byte = [&] { return static_cast<char>(in.ConsumeIntegralInRange<unsigned>(0, 255)); };
  const std::string two = Shape({byte(), byte()}, small);
  const unsigned pattern = in.ConsumeIntegralInRange<unsigned>(0, 65535);
  auto word = [&] {
    const unsigned form = in.ConsumeIntegralInRange<unsigned>(0, 255);
    std::string w((form >> 2) % 24, two[0]);
    for (size_t i = 0; i < w.size(); ++i) {
      const size_t pick[] = {0, i % 2, 1 - i % 2, (pattern >> (i % 16)) & 1};
      w[i] = two[pick[form & 3]];
    }
    return w;
  };
  for (; count > 0; --count) {
    std::string org = word();
    pairs->push_back({org, word()});
  }
}

/// Every pair in order, each on the result of the one before.
inline int64_t ApplyPairs(const CodePage& page, std::string& line, const std::vector<Pair>& pairs) {
  int64_t total = 0;
  for (const Pair& p : pairs) total += ReplaceAll(page, line, p.org, p.dest);
  return total;
}

/// The rewrite of a whole file's bytes: split at LF, a CR directly before
/// an LF belongs to the line end, each line through the pairs and written
/// with every LF as CR LF and a CR LF after it; a last line without LF gets
/// one; nothing in, nothing out.
inline std::string RewriteFile(const CodePage& page, std::string_view bytes,
                               const std::vector<Pair>& pairs, int64_t* total) {
  std::string out;
  *total = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    std::string line;
    if (lf == std::string_view::npos) {
      line = bytes.substr(start);
      start = bytes.size();
    } else {
      line = bytes.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = lf + 1;
    }
    *total += ApplyPairs(page, line, pairs);
    for (char c : line) {
      if (c == '\n') out += '\r';
      out += c;
    }
    out += "\r\n";
  }
  return out;
}

/// Matches `name` against `pattern` character by character: '*' any run of
/// characters, '?' one character, anything else only itself; "*.*" matches
/// every name. Memoised so that long inputs stay quick.
class Matcher {
 public:
  Matcher(const CodePage& page, std::string_view pattern, std::string_view name)
      : p_(Chars(page, pattern)),
        n_(Chars(page, name)),
        memo_((p_.size() + 1) * (n_.size() + 1), -1),
        all_(pattern == "*.*") {}

  bool Run() { return all_ || Match(0, 0); }

 private:
  bool Match(size_t i, size_t j) {
    signed char& m = memo_[i * (n_.size() + 1) + j];
    if (m < 0) m = Compute(i, j);
    return m != 0;
  }
  bool Compute(size_t i, size_t j) {
    if (i == p_.size()) return j == n_.size();
    if (p_[i] == "*") return Match(i + 1, j) || (j < n_.size() && Match(i, j + 1));
    if (j == n_.size()) return false;
    if (p_[i] == "?" || p_[i] == n_[j]) return Match(i + 1, j + 1);
    return false;
  }

  std::vector<std::string_view> p_, n_;
  std::vector<signed char> memo_;
  bool all_;
};

}  // namespace ref
