#include "platform/platform_shared.h"

#include <cstdint>
#include <cstdio>

namespace platform {

FileId UniqueId() {
  static uint64_t next = 0;
  return {UINT64_MAX, next++};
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

}  // namespace platform
