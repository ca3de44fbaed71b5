// A file read or written as text, by the line-end rule of text/line_end.h:
// lines end at LF, a CR directly before an LF belongs to the line end, and
// every LF written becomes CR LF.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/platform.h"

/// A text file is opened either for reading or for writing, never both: a
/// TextFile::Reader or a TextFile::Writer. Every failing operation of either
/// raises FileError. Each is closed when destroyed while open.
struct TextFile {
  TextFile() = delete;

  /// The size of one block read; writes go out in one to two blocks.
  static constexpr size_t kBlockSize = size_t{64} * 1024;
  /// The size of the write buffer: two blocks, so that the output of a whole
  /// block, which may double as LFs gain CRs, goes out in writes of at least
  /// a block.
  static constexpr size_t kWriteCapacity = 2 * kBlockSize;

  class Reader;
  class Writer;

  /// The buffers of one Reader and one Writer, which the caller keeps from
  /// file to file: rewriting many small files then neither allocates nor
  /// returns memory to the system for each.
  struct Buffers {
    std::unique_ptr<char[]> read = std::make_unique_for_overwrite<char[]>(kBlockSize);
    std::unique_ptr<char[]> write = std::make_unique_for_overwrite<char[]>(kWriteCapacity);
  };
};

/// A text file opened for reading, read block by block.
class TextFile::Reader {
 public:
  /// Opens `path` for reading; it must be a regular file. Reads into
  /// `buffers.read`, which it uses alone while it is open. Raises FileError.
  Reader(const platform::Path& path, Buffers& buffers);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  /// The bytes read but not yet consumed.
  std::string_view Buffered() const { return {block_ + begin_, end_ - begin_}; }

  /// Marks the first `n` buffered bytes as consumed.
  void Consume(size_t n) { begin_ += n; }

  /// True once a read has found the end of the file.
  bool AtEnd() const { return at_end_; }

  /// Reads the next block behind the bytes still buffered. Sets AtEnd() when
  /// nothing is left. REQUIRES: fewer than kBlockSize bytes are buffered (a
  /// longer line is streamed, never held whole). Raises FileError on a read
  /// error, or with kStopped when a request to stop has come.
  void ReadMore();

  /// Closes the file; it counts as closed even if this raises.
  void Close();

  /// The status of the file as it was opened.
  const platform::FileStatus& status() const { return status_; }

 private:
  friend class Writer;  // Reads the open file's attributes for its copy.

  platform::Path path_;
  platform::File file_;
  platform::FileStatus status_;
  char* block_;       // kBlockSize bytes, not zero-filled.
  size_t begin_ = 0;  // First unconsumed byte of block_.
  size_t end_ = 0;    // End of the bytes read.
  bool at_end_ = false;
};

/// A text file created for writing, buffered in up to two blocks. When
/// destroyed while open it writes out its buffered lines first.
class TextFile::Writer {
 public:
  /// Creates `path` afresh (see platform::CreateExclusive: with `replace`
  /// unset, something standing at the name makes it raise FileError with
  /// kExists). Writes through `buffers.write`, which it uses alone while it
  /// is open. Raises FileError.
  Writer(const platform::Path& path, Buffers& buffers, bool replace = true);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  /// Writes `s`, every LF as CR LF. Raises FileError when a write fails.
  void WriteString(std::string_view s);

  /// Writes `s` as it is; a block or more goes straight to the file. Raises
  /// FileError when a write fails.
  void WriteRaw(std::string_view s) {
    if (s.size() > kWriteCapacity - end_ || s.size() >= kBlockSize) {
      WriteLarge(s);
      return;
    }
    std::memcpy(block_ + end_, s.data(), s.size());
    end_ += s.size();
  }

  /// Room for at least `n` bytes at the end of the write buffer, flushing it
  /// first if need be; Wrote(k) then adds the first k bytes written there.
  /// REQUIRES: n <= kBlockSize. Raises FileError when a write fails.
  char* WriteSpace(size_t n) {
    if (n > kWriteCapacity - end_) Flush();
    return block_ + end_;
  }
  void Wrote(size_t n) { end_ += n; }

  /// Writes out what is buffered. Raises FileError when a write fails.
  void Flush();

  /// Flushes and hands over the open file of a file opened for writing; the
  /// TextFile counts as closed. Raises FileError when a write fails.
  platform::File Release();

  /// Flushes and closes; the file counts as closed even if this raises.
  void Close();

  /// Gives the file the permission bits, owner, group, ACL and extended
  /// attributes of `from` (see platform::ApplyAttributes). False on failure.
  bool ApplyAttributes(const Reader& from);

  /// The status of the file as it was created.
  const platform::FileStatus& status() const { return status_; }

 private:
  [[noreturn]] void Raise(platform::SysError error) const;
  void WriteLarge(std::string_view s);

  platform::Path path_;
  platform::File file_;
  platform::FileStatus status_;
  char* block_;     // kWriteCapacity bytes, not zero-filled.
  size_t end_ = 0;  // End of the bytes not yet written.
};
