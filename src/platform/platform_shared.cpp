// What the POSIX and the Win32 platform files share.
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace platform {

// A stand-in's handle is -2 - token: never a descriptor or a handle, which
// are not negative, so neither is ever closed.
File File::StandIn(uint32_t token) {
  File file;
  file.handle_ = -2 - static_cast<intptr_t>(token);
  return file;
}

std::shared_ptr<Directory> Directory::StandIn(Path path, const FileId& id, uint32_t token) {
  return std::shared_ptr<Directory>(
      new Directory(-2 - static_cast<intptr_t>(token), std::move(path), id));
}

void WriteConsoleLine(std::string_view text) {
  // Standard output is in text mode, so "\n" is the platform's line end. The
  // console is only a report: a write that fails (a closed pipe, a full disk
  // under a redirection) loses the text and nothing else.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::clearerr(stdout);
}

void WriteErrorLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::clearerr(stderr);
}

}  // namespace platform
