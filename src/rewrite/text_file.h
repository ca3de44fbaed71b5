// A file read or written as text: lines end at LF, a CR directly before an
// LF belongs to the line end, and every LF written becomes CR LF.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

/// One open file in text mode. Every failing operation raises FileError.
/// When destroyed while open it is closed, writing out buffered lines first.
class TextFile {
 public:
  enum class Mode { kRead, kWrite };

  /// Opens `path` for reading (it must be a regular file), or creates it
  /// afresh for writing (see platform::CreateExclusive). Raises FileError.
  TextFile(const platform::Path& path, Mode mode);
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  /// The bytes read but not yet consumed. Reading only.
  std::string_view Buffered() const { return {block_.get() + begin_, end_ - begin_}; }

  /// Marks the first `n` buffered bytes as consumed.
  void Consume(size_t n) { begin_ += n; }

  /// True once a read has found the end of the file.
  bool AtEnd() const { return at_end_; }

  /// Reads the next block behind the bytes still buffered; the buffer grows
  /// only when they fill it. Sets AtEnd() when nothing is left. Raises
  /// FileError on a read error.
  void ReadMore();

  /// The size of one block read; writes go out in one to two blocks.
  static constexpr size_t kBlockSize = size_t{64} * 1024;

  /// Writes `s`, every LF as CR LF. Raises FileError when a write fails.
  void WriteString(std::string_view s);

  /// Writes `s` as it is; a block or more goes straight to the file. Raises
  /// FileError when a write fails.
  void WriteRaw(std::string_view s) {
    if (s.size() > capacity_ - end_ || s.size() >= kBlockSize) {
      WriteLarge(s);
      return;
    }
    std::memcpy(block_.get() + end_, s.data(), s.size());
    end_ += s.size();
  }

  /// Room for at least `n` bytes at the end of the write buffer, flushing it
  /// first if need be; Wrote(k) then adds the first k bytes written there.
  /// REQUIRES: n <= kBlockSize. Raises FileError when a write fails.
  char* WriteSpace(size_t n) {
    if (n > capacity_ - end_) Flush();
    return block_.get() + end_;
  }
  void Wrote(size_t n) { end_ += n; }

  /// Writes out what is buffered. Raises FileError when a write fails.
  void Flush();

  /// Flushes and hands over the open file of a file opened for writing; the
  /// TextFile counts as closed. Raises FileError when a write fails.
  platform::File Release();

  /// Flushes and closes; the file counts as closed even if this raises.
  void Close();

  /// Gives a file opened for writing the permission bits, owner, group, ACL
  /// and extended attributes of `from`, a file opened for reading (see
  /// platform::ApplyAttributes). False on failure.
  bool ApplyAttributes(const TextFile& from);

 private:
  [[noreturn]] void Raise(platform::SysError error) const;
  void WriteLarge(std::string_view s);

  Mode mode_;
  platform::Path path_;
  platform::File file_;
  platform::FileAttributes attributes_;
  std::unique_ptr<char[]> block_;  // The buffer, not zero-filled.
  size_t capacity_ = 0;            // The size of block_.
  size_t begin_ = 0;               // Reading: first unconsumed byte of block_.
  size_t end_ = 0;                 // End of the bytes read, or of those not yet written.
  bool at_end_ = false;
};
