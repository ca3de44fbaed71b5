#include "rewrite/text_file.h"

#include <cstring>

#include "rewrite/file_error.h"
#include "text/kernels.h"

namespace {

// Raises FileError when the open or create of `path` failed.
void RaiseIfFailed(const platform::Status& result, const platform::Path& path) {
  if (!result.ok()) throw FileError(result, path.shown());
}

}  // namespace

TextReader::TextReader(System& sys, const Place& place, TextBuffers& buffers)
    : sys_(sys), path_(place.path), block_(buffers.read.get()) {
  RaiseIfFailed(sys_.OpenForReading(place, &file_, &metadata_), path_);
}

TextReader::~TextReader() {
  if (file_.IsOpen()) (void)sys_.Close(file_);
}

void TextReader::ReadMore() {
  // A request to stop is taken up between blocks, so that a long file does
  // not hold it up.
  if (sys_.StopRequested() != 0) {
    EndEarly(Ended::kStopped);
    return;
  }
  // Keep the unconsumed bytes, moved to the front.
  if (begin_ > 0) {
    std::memmove(block_, block_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t got = 0;
  if (const platform::Status read = sys_.Read(file_, block_ + end_, kBlockSize - end_, &got);
      !read.ok()) {
    throw FileError(read, FullPathForMessage(sys_, path_));
  }
  read_ += got;
  // Once as many bytes are read as the file held when it was opened, the
  // end is taken as found, without a read that finds nothing: a file that
  // grew since is another program's save, which the check before the
  // rename finds. (A size of 0 says nothing: some files are not what their
  // size tells.)
  if (got == 0 || (metadata_.size != 0 && read_ == metadata_.size)) at_end_ = true;
  // Text holds no control bytes but the usual few (kernels::IsTextByte),
  // and a file that starts with FF FE or FE FF is UTF-16 or UTF-32:
  // rewriting anything else line by line, with CR LF line ends, would
  // destroy it (compressed data, images, UTF-16 text).
  const char* fresh = block_ + end_;
  const bool bom =
      read_ == got && got >= 2 &&
      ((fresh[0] == '\xFF' && fresh[1] == '\xFE') || (fresh[0] == '\xFE' && fresh[1] == '\xFF'));
  if (bom || kernels::FindNonText(fresh, got) != got) {
    EndEarly(Ended::kNotText);
    return;
  }
  end_ += got;
}

void TextReader::Close() {
  if (const platform::Status closed = sys_.Close(file_); !closed.ok()) {
    throw FileError(closed, FullPathForMessage(sys_, path_));
  }
}

TextWriter::TextWriter(System& sys, const Place& place, TextBuffers& buffers)
    // The drain writes the bytes to the file, and raises when that fails.
    : LineSink([this](std::string_view bytes) {
        if (const platform::Status written = sys_.Write(file_, bytes.data(), bytes.size());
            !written.ok()) {
          throw FileError(written, FullPathForMessage(sys_, path_));
        }
      }),
      sys_(sys),
      dir_(place.dir),
      path_(place.path) {
  RaiseIfFailed(sys_.CreateFresh(place, &file_, &metadata_), path_);
  UseBuffer(buffers.write.get(), TextBuffers::kWriteCapacity);
}

TextWriter::~TextWriter() {
  if (file_.IsOpen()) {
    const std::string_view rest = Buffered();
    if (!rest.empty()) (void)sys_.Write(file_, rest.data(), rest.size());
    (void)sys_.Close(file_);
  }
}

platform::File TextWriter::Release() {
  Flush();
  return std::move(file_);
}

platform::Status TextWriter::ApplyAttributes(const TextReader& from) {
  return sys_.ApplyAttributes(from.file_, from.metadata_, file_, metadata_, *dir_);
}
