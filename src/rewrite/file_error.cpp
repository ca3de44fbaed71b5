/*
 * Turns file failures and paths into the text that messages show.
 */
#include "rewrite/file_error.h"

std::string FullPathForMessage(System& sys, const platform::Path& path) {
  return sys.FullPath(path).value_or(path.shown());
}

std::string FileError::Describe() const {
  std::string text(platform::CauseText(cause()));
  text += ": ";
  text += path_;
  if (system_error() != 0) text += " (" + platform::ErrorText(system_error()) + ")";
  constexpr size_t kMaxDescription = 511;
  // Cut from the end, so an overlong path loses the system error's text first.
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  return text;
}
