#include "rewrite/text_file.h"

#include <cstring>
#include <vector>

#include "rewrite/file_error.h"

namespace {

// Blocks kept from file to file: rewriting many small files then neither
// allocates nor returns memory to the system for each of them.
std::vector<std::unique_ptr<char[]>>& SpareBlocks() {
  static std::vector<std::unique_ptr<char[]>> spare;
  return spare;
}

std::unique_ptr<char[]> TakeBlock() {
  std::vector<std::unique_ptr<char[]>>& spare = SpareBlocks();
  if (spare.empty()) return std::make_unique_for_overwrite<char[]>(TextFile::kBlockSize);
  std::unique_ptr<char[]> block = std::move(spare.back());
  spare.pop_back();
  return block;
}

void ReturnBlock(std::unique_ptr<char[]> block) {
  constexpr size_t kMaxSpare = 2;
  if (SpareBlocks().size() < kMaxSpare) SpareBlocks().push_back(std::move(block));
}

}  // namespace

TextFile::TextFile(const std::string& path, Mode mode) : mode_(mode), path_(path) {
  platform::OpenResult result = mode == Mode::kRead
                                    ? platform::OpenForReading(path, &file_, &attributes_)
                                    : platform::CreateExclusive(path, &file_);
  if (!result.ok()) throw FileError::FromOpen(result, path);
  block_ = TakeBlock();
  capacity_ = kBlockSize;
}

TextFile::~TextFile() {
  if (file_.IsOpen()) {
    if (mode_ == Mode::kWrite && end_ > 0) (void)file_.Write(block_.get(), end_);
    (void)file_.Close();
  }
  if (capacity_ == kBlockSize) ReturnBlock(std::move(block_));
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
  if (s.size() < capacity_) {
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

platform::File TextFile::Release() {
  Flush();
  return std::move(file_);
}

bool TextFile::ApplyAttributes(const TextFile& from) {
  return platform::ApplyAttributes(from.file_, file_, from.attributes_);
}
