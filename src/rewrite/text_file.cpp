#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"

namespace {

// The buffer of each mode is kept from file to file: rewriting many small
// files then neither allocates nor returns memory to the system for each.
std::unique_ptr<char[]>& SpareBuffer(TextFile::Mode mode) {
  static std::unique_ptr<char[]> spare[2];
  return spare[mode == TextFile::Mode::kRead ? 0 : 1];
}

// Reads fill one block at a time. The write buffer holds two, so that the
// output of a whole block, which may double as LFs gain CRs, goes out in
// writes of at least a block.
size_t BufferSize(TextFile::Mode mode) {
  return mode == TextFile::Mode::kRead ? TextFile::kBlockSize : 2 * TextFile::kBlockSize;
}

}  // namespace

TextFile::TextFile(const platform::Path& path, Mode mode) : mode_(mode), path_(path) {
  platform::OpenResult result = mode == Mode::kRead
                                    ? platform::OpenForReading(path, &file_, &attributes_)
                                    : platform::CreateExclusive(path, &file_);
  if (!result.ok()) throw FileError(result.cause, result.system_error, path.shown());
  capacity_ = BufferSize(mode);
  block_ = std::move(SpareBuffer(mode));
  if (!block_) block_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

TextFile::~TextFile() {
  if (file_.IsOpen()) {
    if (mode_ == Mode::kWrite && end_ > 0) (void)file_.Write(block_.get(), end_);
    (void)file_.Close();
  }
  if (capacity_ == BufferSize(mode_)) SpareBuffer(mode_) = std::move(block_);
}

void TextFile::Raise(platform::SysError error) const {
  throw FileError(mode_ == Mode::kRead ? FileError::Cause::kRead : FileError::Cause::kWrite, error,
                  platform::FullPath(path_));
}

void TextFile::ReadMore() {
  // Keep the unconsumed bytes, moved to the front; grow only when they fill
  // the whole buffer.
  if (begin_ > 0) {
    std::memmove(block_.get(), block_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    auto larger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
    std::memcpy(larger.get(), block_.get(), end_);
    block_ = std::move(larger);
    capacity_ *= 2;
  }
  size_t got = 0;
  if (platform::SysError error = file_.Read(block_.get() + end_, capacity_ - end_, &got)) {
    Raise(error);
  }
  if (got == 0) at_end_ = true;
  end_ += got;
}

void TextFile::WriteString(std::string_view s) {
  for (size_t lf = s.find('\n'); lf != std::string_view::npos; lf = s.find('\n')) {
    WriteRaw(s.substr(0, lf));
    WriteRaw("\r\n");
    s.remove_prefix(lf + 1);
  }
  WriteRaw(s);
}

void TextFile::WriteLarge(std::string_view s) {
  Flush();
  if (s.size() < kBlockSize) {
    WriteRaw(s);
  } else if (platform::SysError error = file_.Write(s.data(), s.size())) {
    Raise(error);
  }
}

void TextFile::Flush() {
  if (end_ == 0) return;
  platform::SysError error = file_.Write(block_.get(), end_);
  end_ = 0;
  if (error) Raise(error);
}

void TextFile::Close() {
  if (mode_ == Mode::kWrite) {
    try {
      Flush();
    } catch (const FileError&) {
      (void)file_.Close();
      throw;
    }
  }
  if (platform::SysError error = file_.Close()) {
    throw FileError(FileError::Cause::kWrite, error, platform::FullPath(path_));
  }
}

bool TextFile::ApplyAttributes(const platform::FileAttributes& attributes) {
  return platform::ApplyAttributes(file_, attributes);
}
