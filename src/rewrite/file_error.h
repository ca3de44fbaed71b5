// The one error the text files raise; caught in the Rewriter alone (by
// ProcessFile, and by CreateTemp for a temporary name that is taken).
#pragma once

#include <string>

#include "platform/platform.h"

/// A failing operation of a TextReader or TextWriter: what went wrong and
/// on which file.
class FileError {
 public:
  /// The causes are the platform's: the system error is classified there.
  using Cause = platform::ErrorCause;

  /// REQUIRES: `cause` is not kNone. `system_error` is 0 when no system call
  /// failed (a path refused before the system was asked, say).
  FileError(Cause cause, platform::SysError system_error, std::string path)
      : cause_(cause), system_error_(system_error), path_(std::move(path)) {}
  /// The failure `status` of a platform call on `path`. REQUIRES: it failed.
  FileError(const platform::Status& status, std::string path)
      : FileError(status.cause(), status.system_error(), std::move(path)) {}

  Cause cause() const { return cause_; }
  platform::SysError system_error() const { return system_error_; }
  platform::Status status() const { return {cause_, system_error_}; }

  /// One line naming the cause and the file, at most 511 bytes.
  std::string Describe() const;

 private:
  Cause cause_;
  platform::SysError system_error_;
  std::string path_;
};
