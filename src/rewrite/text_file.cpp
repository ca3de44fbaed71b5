#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"

namespace {

// Large blocks keep the number of system calls per file small.
constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

TextFile::TextFile(const std::string& path, Mode mode) : mode_(mode), path_(path) {
  platform::OpenResult result = mode == Mode::kRead
                                    ? platform::OpenForReading(path, &file_, &attributes_)
                                    : platform::CreateExclusive(path, &file_);
  if (!result.ok()) throw FileError::FromOpen(result, path);
  if (mode == Mode::kRead) {
    buffer_.resize(kBlockSize);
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

void TextFile::Fill() {
  // Keep the unfinished line, moved to the front; grow only when it fills
  // the whole buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  size_t got = 0;
  if (platform::SysError error = file_.Read(buffer_.data() + end_, buffer_.size() - end_, &got)) {
    Raise(error);
  }
  if (got == 0) at_end_ = true;
  end_ += got;
}

bool TextFile::ReadLine(std::string_view* line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_);
    if (lf != nullptr) {
      size_t length = static_cast<const char*>(lf) - start;
      begin_ += length + 1;
      scanned_ = 0;
      if (length > 0 && start[length - 1] == '\r') --length;
      *line = std::string_view(start, length);
      return true;
    }
    scanned_ = end_ - begin_;
    if (at_end_) {
      if (begin_ == end_) return false;
      *line = std::string_view(start, end_ - begin_);
      begin_ = end_;
      scanned_ = 0;
      return true;
    }
    Fill();
  }
}

void TextFile::WriteString(std::string_view s) {
  while (!s.empty()) {
    size_t lf = s.find('\n');
    std::string_view piece = s.substr(0, lf);
    buffer_.append(piece);
    if (lf == std::string_view::npos) break;
    buffer_.append("\r\n", 2);
    s.remove_prefix(lf + 1);
    if (buffer_.size() >= kBlockSize) Flush();
  }
  if (buffer_.size() >= kBlockSize) Flush();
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
