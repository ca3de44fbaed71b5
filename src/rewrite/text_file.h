// A file read or written as text, a block at a time: the reader stops at what
// is not text (see TextReader::ReadMore), the writer buffers what it is given
// and writes it as it comes (the line-end rule of text/line_end.h is applied
// by those that give it lines: see RewriteLines). A text file is opened
// either for reading (TextReader) or for writing (TextWriter), never both; a
// failing open, read, write or close raises FileError (a failed copy of
// attributes is returned as a Status), and each is closed when destroyed
// while open.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "platform/system.h"
#include "text/line_sink.h"

/// The buffers of one TextReader and one TextWriter, which the caller keeps
/// from file to file: rewriting many small files then neither allocates nor
/// returns memory to the system for each.
struct TextBuffers {
  /// The size of one block read.
  static constexpr size_t kBlockSize = size_t{64} * 1024;
  /// The size of the write buffer: two blocks, so that the output of a whole
  /// block, which may double as LFs gain CRs, goes out in writes of at least
  /// a block.
  static constexpr size_t kWriteCapacity = 2 * kBlockSize;

  std::unique_ptr<char[]> read = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::unique_ptr<char[]> write = std::make_unique_for_overwrite<char[]>(kWriteCapacity);
};

/// A text file opened for reading, read block by block.
class TextReader {
 public:
  static constexpr size_t kBlockSize = TextBuffers::kBlockSize;

  /// Opens the file at `place` for reading through `sys`; it must be a
  /// regular file. Reads into `buffers.read`, which it uses alone while it
  /// is open. Raises FileError.
  TextReader(System& sys, const Place& place, TextBuffers& buffers);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  /// The bytes read but not yet consumed.
  std::string_view Buffered() const { return {block_ + begin_, end_ - begin_}; }

  /// Marks the first `n` buffered bytes as consumed.
  void Consume(size_t n) { begin_ += n; }

  /// True once a read has found the end of the file, or as many bytes as
  /// the file held when it was opened have been read, or the reading ended
  /// before the end (see ended()).
  bool AtEnd() const { return at_end_; }

  /// Why the reading ended before the end of the file, if it did.
  enum class Ended {
    kNo,
    kStopped,  ///< A request to stop came.
    /// The file is not text: a byte in what was read that text does not
    /// hold (kernels::IsTextByte), or a UTF-16 (or UTF-32) byte-order mark
    /// at its start.
    kNotText,
  };
  Ended ended() const { return ended_; }

  /// Reads the next block behind the bytes still buffered. Sets AtEnd() when
  /// nothing is left, and also, with ended() set, when a request to stop has
  /// come or the block is not text (then the block is not buffered).
  /// REQUIRES: fewer than kBlockSize bytes are buffered (a longer line is
  /// streamed, never held whole). Raises FileError on a read error.
  void ReadMore();

  /// Closes the file; it counts as closed even if this raises.
  void Close();

  /// The status of the file as it was opened.
  const platform::FileMetadata& metadata() const { return metadata_; }

 private:
  friend class TextWriter;  // Reads the open file's attributes for its copy.

  // The reading ends before the end of the file, for `why`.
  void EndEarly(Ended why) {
    ended_ = why;
    at_end_ = true;
  }

  System& sys_;
  platform::Path path_;
  platform::File file_;
  platform::FileMetadata metadata_;
  char* block_;        // kBlockSize bytes, not zero-filled.
  size_t begin_ = 0;   // First unconsumed byte of block_.
  size_t end_ = 0;     // End of the bytes read.
  uint64_t read_ = 0;  // Bytes read from the file so far.
  bool at_end_ = false;
  Ended ended_ = Ended::kNo;
};

/// A text file created for writing, buffered in up to two blocks (see
/// LineSink; a write of a block or more goes straight to the file). When
/// destroyed while open it writes out its buffered lines first and closes.
class TextWriter : public LineSink {
 public:
  /// Creates the file at `place` afresh through `sys` (see
  /// platform::CreateFresh: something standing at the name makes it raise
  /// FileError with kExists, and stays). Writes through `buffers.write`,
  /// which it uses alone while it is open. Raises FileError.
  TextWriter(System& sys, const Place& place, TextBuffers& buffers);
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();

  /// Flushes and hands over the open file; the TextWriter counts as closed.
  /// Raises FileError when a write fails.
  platform::File Release();

  /// Gives the file the permission bits, owner, group, ACL and extended
  /// attributes of `from` (see platform::ApplyAttributes).
  platform::Status ApplyAttributes(const TextReader& from);

  /// The status of the file as it was created.
  const platform::FileMetadata& metadata() const { return metadata_; }

 private:
  System& sys_;
  std::shared_ptr<platform::Directory> dir_;
  platform::Path path_;
  platform::File file_;
  platform::FileMetadata metadata_;
};
