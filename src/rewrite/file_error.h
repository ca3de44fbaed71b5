// The one error the text files raise: a system call on a file failed.
// RewriteFile alone catches it, and makes it the cause in the file's outcome;
// the group describes it in the file's turn.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/system.h"

/// A failing operation of a TextReader or TextWriter: what went wrong and
/// on which file.
class FileError {
 public:
  /// The causes are the platform's: the system error is classified there.
  using Cause = platform::ErrorCause;

  /// The failure `status` of a platform call on `path`. REQUIRES: it failed.
  FileError(const platform::Status& status, std::string path)
      : status_(status), path_(std::move(path)) {}
  /// REQUIRES: `cause` is not kNone. `system_error` is 0 when no system call
  /// failed (a path refused before the system was asked, say).
  FileError(Cause cause, platform::SysError system_error, std::string path)
      : FileError(platform::Status(cause, system_error), std::move(path)) {}

  Cause cause() const { return status_.cause(); }
  platform::SysError system_error() const { return status_.system_error(); }
  const platform::Status& status() const { return status_; }

  /// One line naming the cause and the file, at most 511 bytes.
  std::string Describe() const;

 private:
  platform::Status status_;
  std::string path_;
};

/// The path a message names the file or directory `path` by: its full path
/// (see System::FullPath), or its shown form where the system cannot give
/// that.
std::string FullPathForMessage(System& sys, const platform::Path& path);
