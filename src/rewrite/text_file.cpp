#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"

namespace {

// Raises FileError when the open or create of `path` failed.
void RaiseIfFailed(const platform::OpenResult& result, const platform::Path& path) {
  if (!result.ok()) throw FileError(result.cause, result.system_error, path.shown());
}

}  // namespace

TextReader::TextReader(const platform::Path& path, TextBuffers& buffers)
    : path_(path), block_(buffers.read.get()) {
  RaiseIfFailed(platform::OpenForReading(path, &file_, &status_), path);
}

TextReader::~TextReader() {
  if (file_.IsOpen()) (void)file_.Close();
}

void TextReader::ReadMore() {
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

void TextReader::Close() {
  // A failed close has the cause of a failed write, whichever the mode.
  if (platform::SysError error = file_.Close()) {
    throw FileError(FileError::Cause::kWrite, error, platform::FullPath(path_));
  }
}

TextWriter::TextWriter(const platform::Path& path, TextBuffers& buffers, bool replace)
    : LineSink([this](std::string_view bytes) { WriteOut(bytes); }), path_(path) {
  RaiseIfFailed(platform::CreateExclusive(path, replace, &file_, &status_), path);
  UseBuffer(buffers.write.get(), TextBuffers::kWriteCapacity);
}

TextWriter::~TextWriter() {
  if (file_.IsOpen()) {
    const std::string_view rest = Buffered();
    if (!rest.empty()) (void)file_.Write(rest.data(), rest.size());
    (void)file_.Close();
  }
}

void TextWriter::WriteOut(std::string_view bytes) {
  if (platform::SysError error = file_.Write(bytes.data(), bytes.size())) {
    throw FileError(FileError::Cause::kWrite, error, platform::FullPath(path_));
  }
}

platform::File TextWriter::Release() {
  Flush();
  return std::move(file_);
}

bool TextWriter::ApplyAttributes(const TextReader& from) {
  return platform::ApplyAttributes(from.file_, from.status_, file_, status_);
}
