#include "rewrite/file_error.h"

FileError FileError::FromOpen(const platform::OpenResult& result, const std::string& path) {
  using platform::OpenError;
  Cause cause = Cause::kOtherOpen;
  switch (result.error) {
    case OpenError::kBadPath:
      cause = Cause::kBadPath;
      break;
    case OpenError::kNotFound:
      cause = Cause::kNotFound;
      break;
    case OpenError::kAccessDenied:
      cause = Cause::kAccessDenied;
      break;
    case OpenError::kSharingViolation:
      cause = Cause::kSharingViolation;
      break;
    case OpenError::kTooManyOpenFiles:
      cause = Cause::kTooManyOpenFiles;
      break;
    case OpenError::kNotRegular:
      cause = Cause::kNotRegular;
      break;
    case OpenError::kNone:
    case OpenError::kOther:
      break;
  }
  return FileError(cause, result.system_error, path);
}

std::string FileError::Describe() const {
  static constexpr const char* kCauses[] = {
      "Bad path (too long or not resolvable)",
      "File not found",
      "Access denied",
      "Sharing violation",
      "Too many open files",
      "Not a regular file",
      "Cannot open file",
      "Read error",
      "Write error (disk full?)",
  };
  std::string text = kCauses[static_cast<int>(cause_)];
  text += ": ";
  text += path_;
  if (system_error_ != 0) text += " (" + platform::ErrorText(system_error_) + ")";
  constexpr size_t kMaxDescription = 511;
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  return text;
}
