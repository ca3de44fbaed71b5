#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"
#include "text/line_end.h"

namespace {

// Raises FileError when the open or create of `path` failed.
void RaiseIfFailed(const platform::OpenResult& result, const platform::Path& path) {
  if (!result.ok()) throw FileError(result.cause, result.system_error, path.shown());
}

}  // namespace

TextFile::Reader::Reader(const platform::Path& path, Buffers& buffers)
    : path_(path), block_(buffers.read.get()) {
  RaiseIfFailed(platform::OpenForReading(path, &file_, &status_), path);
}

TextFile::Reader::~Reader() {
  if (file_.IsOpen()) (void)file_.Close();
}

void TextFile::Reader::ReadMore() {
  // A request to stop is taken up between blocks, so that a long file does
  // not hold it up.
  if (platform::StopRequested() != 0) {
    throw FileError(FileError::Cause::kStopped, 0, path_.shown());
  }
  // Keep the unconsumed bytes, moved to the front.
  if (begin_ > 0) {
    std::memmove(block_, block_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t got = 0;
  if (platform::SysError error = file_.Read(block_ + end_, kBlockSize - end_, &got)) {
    throw FileError(FileError::Cause::kRead, error, platform::FullPath(path_));
  }
  if (got == 0) at_end_ = true;
  end_ += got;
}

void TextFile::Reader::Close() {
  // A failed close has the cause of a failed write, whichever the mode.
  if (platform::SysError error = file_.Close()) {
    throw FileError(FileError::Cause::kWrite, error, platform::FullPath(path_));
  }
}

TextFile::Writer::Writer(const platform::Path& path, Buffers& buffers, bool replace)
    : path_(path), block_(buffers.write.get()) {
  RaiseIfFailed(platform::CreateExclusive(path, replace, &file_, &status_), path);
}

TextFile::Writer::~Writer() {
  if (file_.IsOpen()) {
    if (end_ > 0) (void)file_.Write(block_, end_);
    (void)file_.Close();
  }
}

void TextFile::Writer::Raise(platform::SysError error) const {
  throw FileError(FileError::Cause::kWrite, error, platform::FullPath(path_));
}

void TextFile::Writer::WriteString(std::string_view s) {
  for (size_t lf = s.find('\n'); lf != std::string_view::npos; lf = s.find('\n')) {
    WriteRaw(s.substr(0, lf));
    WriteRaw(line_end::kWritten);
    s.remove_prefix(lf + 1);
  }
  WriteRaw(s);
}

void TextFile::Writer::WriteLarge(std::string_view s) {
  Flush();
  if (s.size() < kBlockSize) {
    WriteRaw(s);
  } else if (platform::SysError error = file_.Write(s.data(), s.size())) {
    Raise(error);
  }
}

void TextFile::Writer::Flush() {
  if (end_ == 0) return;
  platform::SysError error = file_.Write(block_, end_);
  end_ = 0;
  if (error) Raise(error);
}

void TextFile::Writer::Close() {
  try {
    Flush();
  } catch (const FileError&) {
    (void)file_.Close();
    throw;
  }
  if (platform::SysError error = file_.Close()) Raise(error);
}

platform::File TextFile::Writer::Release() {
  Flush();
  return std::move(file_);
}

bool TextFile::Writer::ApplyAttributes(const Reader& from) {
  return platform::ApplyAttributes(from.file_, from.status_, file_, status_);
}
