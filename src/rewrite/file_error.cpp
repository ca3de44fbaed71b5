#include "rewrite/file_error.h"

std::string FileError::Describe() const {
  std::string text(platform::CauseText(cause_));
  text += ": ";
  text += path_;
  if (system_error_ != 0) text += " (" + platform::ErrorText(system_error_) + ")";
  constexpr size_t kMaxDescription = 511;
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  return text;
}
