// A file read or written as text, by the line-end rule of text/line_end.h:
// lines end at LF, a CR directly before an LF belongs to the line end, and
// every LF written becomes CR LF.
#pragma once

#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "text/line_sink.h"

/// A text file is opened either for reading or for writing, never both: a
/// TextFile::Reader or a TextFile::Writer. Every failing operation of either
/// raises FileError. Each is closed when destroyed while open.
struct TextFile {
  TextFile() = delete;

  /// The size of one block read; writes go out in one to two blocks.
  static constexpr size_t kBlockSize = size_t{64} * 1024;

  class Reader;
  class Writer;
};

/// A text file opened for reading, read block by block.
class TextFile::Reader {
 public:
  /// Opens `path` for reading; it must be a regular file. Raises FileError.
  explicit Reader(const platform::Path& path);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  /// The bytes read but not yet consumed.
  std::string_view Buffered() const { return {block_.get() + begin_, end_ - begin_}; }

  /// Marks the first `n` buffered bytes as consumed.
  void Consume(size_t n) { begin_ += n; }

  /// True once a read has found the end of the file.
  bool AtEnd() const { return at_end_; }

  /// Reads the next block behind the bytes still buffered. Sets AtEnd() when
  /// nothing is left. REQUIRES: fewer than kBlockSize bytes are buffered (a
  /// longer line is streamed, never held whole). Raises FileError on a read
  /// error.
  void ReadMore();

  /// Closes the file; it counts as closed even if this raises.
  void Close();

  /// The attributes of the file.
  const platform::FileAttributes& attributes() const { return attributes_; }

 private:
  friend class Writer;  // Reads the open file's attributes for its copy.

  platform::Path path_;
  platform::File file_;
  platform::FileAttributes attributes_;
  std::unique_ptr<char[]> block_;  // kBlockSize bytes, not zero-filled.
  size_t begin_ = 0;               // First unconsumed byte of block_.
  size_t end_ = 0;                 // End of the bytes read.
  bool at_end_ = false;
};

/// A text file created for writing, buffered in up to two blocks (see
/// LineSink; a write of a block or more goes straight to the file). When
/// destroyed while open it writes out its buffered lines first.
class TextFile::Writer : public LineSink {
 public:
  /// Creates `path` afresh (see platform::CreateExclusive). Raises FileError.
  explicit Writer(const platform::Path& path);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  /// Flushes and hands over the open file of a file opened for writing; the
  /// TextFile counts as closed. Raises FileError when a write fails.
  platform::File Release();

  /// Flushes and closes; the file counts as closed even if this raises.
  void Close();

  /// Gives the file the permission bits, owner, group, ACL and extended
  /// attributes of `from` (see platform::ApplyAttributes). False on failure.
  bool ApplyAttributes(const Reader& from);

 private:
  // Two blocks, so that the output of a whole block, which may double as LFs
  // gain CRs, goes out in writes of at least a block.
  static constexpr size_t kCapacity = 2 * kBlockSize;

  // Writes `bytes` to the file; raises FileError when the write fails.
  void WriteOut(std::string_view bytes);
  [[noreturn]] void Raise(platform::SysError error) const;

  platform::Path path_;
  platform::File file_;
  std::unique_ptr<char[]> block_;  // kCapacity bytes, not zero-filled.
};
