// What the POSIX and the Win32 platform files share.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_system.h"
#include "platform/system.h"

namespace platform {

File::~File() {
  if (IsOpen() && owner_ != nullptr) (void)owner_->Close(*this);
}

Directory::~Directory() {
  if (owner_ != nullptr) owner_->CloseDirectory(*this);
}

void PlatformSystem::WriteConsoleLine(std::string_view line) {
  // Standard output is in text mode, so "\n" is the platform's line end. The
  // console is only a report: a write that fails (a closed pipe, a full disk
  // under a redirection) loses the text and nothing else.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::clearerr(stdout);
}

void PlatformSystem::WriteErrorLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::clearerr(stderr);
}

System::Clock::time_point PlatformSystem::Now() { return Clock::now(); }

std::thread PlatformSystem::StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

std::optional<std::string> PlatformSystem::Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
