#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"

namespace {

// The buffers are kept from file to file: rewriting many small files then
// neither allocates nor returns memory to the system for each.
std::unique_ptr<char[]> TakeSpare(std::unique_ptr<char[]>& spare, size_t size) {
  if (spare) return std::move(spare);
  return std::make_unique_for_overwrite<char[]>(size);
}
std::unique_ptr<char[]> spare_read_block;
std::unique_ptr<char[]> spare_write_block;

// Raises FileError when the open or create of `path` failed.
void RaiseIfFailed(const platform::OpenResult& result, const platform::Path& path) {
  if (!result.ok()) throw FileError(result.cause, result.system_error, path.shown());
}

}  // namespace

TextFile::Reader::Reader(const platform::Path& path) : path_(path) {
  RaiseIfFailed(platform::OpenForReading(path, &file_, &attributes_), path);
  block_ = TakeSpare(spare_read_block, kBlockSize);
}

TextFile::Reader::~Reader() {
  if (file_.IsOpen()) (void)file_.Close();
  spare_read_block = std::move(block_);
}

void TextFile::Reader::ReadMore() {
  // Keep the unconsumed bytes, moved to the front.
  if (begin_ > 0) {
    std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t got = 0;
  if (platform::SysError error = file_.Read(block_.get() + end_, kBlockSize - end_, &got)) {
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

TextFile::Writer::Writer(const platform::Path& path)
    : LineSink([this](std::string_view bytes) { WriteOut(bytes); }), path_(path) {
  RaiseIfFailed(platform::CreateExclusive(path, &file_), path);
  block_ = TakeSpare(spare_write_block, kCapacity);
  UseBuffer(block_.get(), kCapacity);
}

TextFile::Writer::~Writer() {
  if (file_.IsOpen()) {
    const std::string_view rest = Buffered();
    if (!rest.empty()) (void)file_.Write(rest.data(), rest.size());
    (void)file_.Close();
  }
  spare_write_block = std::move(block_);
}

void TextFile::Writer::Raise(platform::SysError error) const {
  throw FileError(FileError::Cause::kWrite, error, platform::FullPath(path_));
}

void TextFile::Writer::WriteOut(std::string_view bytes) {
  if (platform::SysError error = file_.Write(bytes.data(), bytes.size())) Raise(error);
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
  return platform::ApplyAttributes(from.file_, file_, from.attributes_);
}
