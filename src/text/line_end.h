// The line-end rule of text files, in one place: a line ends at an LF, and a
// CR directly before that LF belongs to the line end (any other CR is
// content); every LF written becomes CR LF, whatever comes before it. The
// vector loops of the copy kernels (kernels_vector.inc) apply CopyByte's
// rule sixteen or thirty-two bytes at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace line_end {

/// What every LF is written as.
inline constexpr std::string_view kWritten = "\r\n";

/// The content of a line from its bytes before the LF: without the CR that
/// belongs to the line end.
constexpr std::string_view Content(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  return bytes;
}

/// How many of the last bytes of `bytes`, read so far of a line whose LF
/// has not come yet, to keep back because an LF may follow (1 for a CR).
constexpr size_t KeptBack(std::string_view bytes) {
  return !bytes.empty() && bytes.back() == '\r' ? 1 : 0;
}

/// Reading and writing in one step: writes the byte at `pos` of `s` to
/// `out`, with a CR before an LF that has none directly before it in `s`
/// (a CR LF read stays CR LF, a bare LF becomes CR LF). Returns the end of
/// what it wrote.
inline char* CopyByte(std::string_view s, size_t pos, char* out) {
  if (s[pos] == '\n' && (pos == 0 || s[pos - 1] != '\r')) *out++ = '\r';
  *out++ = s[pos];
  return out;
}

/// CopyByte for the bytes of s[from, to), a line at a time. Returns the end
/// of what it wrote.
inline char* CopyBytes(std::string_view s, size_t from, size_t to, char* out) {
  while (from < to) {
    const auto* lf = static_cast<const char*>(std::memchr(s.data() + from, '\n', to - from));
    const size_t end = lf == nullptr ? to : static_cast<size_t>(lf - s.data());
    std::memcpy(out, s.data() + from, end - from);
    out += end - from;
    if (end == to) break;
    out = CopyByte(s, end, out);
    from = end + 1;
  }
  return out;
}

}  // namespace line_end
