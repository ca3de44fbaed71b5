#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"

TextFile::TextFile(const std::string& path, Mode mode) : mode_(mode), path_(path) {
  platform::OpenResult result = mode == Mode::kRead
                                    ? platform::OpenForReading(path, &file_, &attributes_)
                                    : platform::CreateExclusive(path, &file_);
  if (!result.ok()) throw FileError::FromOpen(result, path);
  if (mode == Mode::kRead) {
    input_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    capacity_ = kBlockSize;
  } else {
    buffer_.reserve(kBlockSize);
  }
}

TextFile::~TextFile() {
  if (!file_.IsOpen()) return;
  if (mode_ == Mode::kWrite && !buffer_.empty()) {
    (void)file_.Write(buffer_.data(), buffer_.size());
  }
  (void)file_.Close();
}

void TextFile::Raise(platform::SysError error) const {
  throw FileError(mode_ == Mode::kRead ? FileError::Cause::kRead : FileError::Cause::kWrite, error,
                  platform::FullPath(path_));
}

void TextFile::ReadMore() {
  // Keep the unconsumed bytes, moved to the front; grow only when they fill
  // the whole buffer.
  if (begin_ > 0) {
    std::memmove(input_.get(), input_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    auto larger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
    std::memcpy(larger.get(), input_.get(), end_);
    input_ = std::move(larger);
    capacity_ *= 2;
  }
  size_t got = 0;
  if (platform::SysError error = file_.Read(input_.get() + end_, capacity_ - end_, &got)) {
    Raise(error);
  }
  if (got == 0) at_end_ = true;
  end_ += got;
}

void TextFile::WriteString(std::string_view s) {
  for (size_t lf = s.find('\n'); lf != std::string_view::npos; lf = s.find('\n')) {
    buffer_.append(s.substr(0, lf));
    buffer_.append("\r\n", 2);
    s.remove_prefix(lf + 1);
  }
  WriteRaw(s);
}

void TextFile::Flush() {
  if (buffer_.empty()) return;
  platform::SysError error = file_.Write(buffer_.data(), buffer_.size());
  buffer_.clear();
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
