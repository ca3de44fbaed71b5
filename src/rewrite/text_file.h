// A file read or written as text: lines end at LF, a CR directly before an
// LF belongs to the line end, and every LF written becomes CR LF.
#pragma once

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
  TextFile(const std::string& path, Mode mode);
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  /// Sets `*line` to the next line without its line end and returns true, or
  /// returns false at the end of the text. The view stays valid until the
  /// next call. A last line without a line end is a line; a CR that is the
  /// last byte of the file is part of it. Raises FileError on a read error.
  bool ReadLine(std::string_view* line);

  /// Writes `s`, every LF as CR LF. Raises FileError when a write fails.
  void WriteString(std::string_view s);

  /// Writes out what is buffered. Raises FileError when a write fails.
  void Flush();

  /// Flushes and closes; the file counts as closed even if this raises.
  void Close();

  /// The attributes of a file opened for reading.
  const platform::FileAttributes& attributes() const { return attributes_; }

  /// Gives a file opened for writing the permission bits, owner and group of
  /// `attributes` (see platform::ApplyAttributes). False on failure.
  bool ApplyAttributes(const platform::FileAttributes& attributes);

 private:
  void Fill();
  [[noreturn]] void Raise(platform::SysError error) const;

  Mode mode_;
  std::string path_;
  platform::File file_;
  platform::FileAttributes attributes_;
  std::string buffer_;
  size_t begin_ = 0;    // Reading: first unread byte of buffer_.
  size_t end_ = 0;      // Reading: end of the bytes read into buffer_.
  size_t scanned_ = 0;  // Reading: bytes from begin_ known to hold no LF.
  bool at_end_ = false;
};
