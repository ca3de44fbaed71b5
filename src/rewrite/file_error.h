// The one error the text file raises; caught only by ProcessFile.
#pragma once

#include <string>

#include "platform/platform.h"

/// A failing operation of a TextFile: what went wrong and on which file.
class FileError {
 public:
  enum class Cause {
    kBadPath,  ///< Too long or not resolvable.
    kNotFound,
    kAccessDenied,
    kSharingViolation,
    kTooManyOpenFiles,
    kNotRegular,
    kOtherOpen,
    kRead,
    kWrite,  ///< A write or a close failed (disk full, most often).
  };

  FileError(Cause cause, platform::SysError system_error, std::string path)
      : cause_(cause), system_error_(system_error), path_(std::move(path)) {}

  /// The error of a failed open or create of `path`.
  static FileError FromOpen(const platform::OpenResult& result, const std::string& path);

  Cause cause() const { return cause_; }
  platform::SysError system_error() const { return system_error_; }
  const std::string& path() const { return path_; }

  /// One line naming the cause and the file, at most 511 bytes.
  std::string Describe() const;

 private:
  Cause cause_;
  platform::SysError system_error_;
  std::string path_;
};
