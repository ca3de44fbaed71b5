// What the POSIX and the Win32 platform files share.
#include <cstdio>

#include "platform/platform.h"

namespace platform {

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
