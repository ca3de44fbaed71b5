// The calls through which rewritten files are made durable and take their
// names: the real ones, or a fake that records them, so that the order of a
// group's flush, renames and console lines can be tested without a disk.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/platform.h"

/// What SwapGroup asks of the system. Each call is the platform call of the
/// same name; `path` names the file concerned, for a fake to tell files
/// apart.
class Disk {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Disk() = default;

  /// platform::Inspect.
  virtual platform::EntryInfo Inspect(const platform::Path& path) = 0;
  /// platform::StatusOf.
  virtual platform::SysError StatusOf(const platform::Path& path, platform::FileStatus* status) = 0;
  /// platform::SyncFileSystem of the file system that holds `file`.
  virtual platform::SysError SyncFileSystem(const platform::Path& path,
                                            const platform::File& file) = 0;
  /// File::WaitWritten.
  virtual platform::SysError WaitWritten(const platform::Path& path, platform::File& file) = 0;
  /// File::Sync.
  virtual platform::SysError Sync(const platform::Path& path, platform::File& file) = 0;
  /// File::Close.
  virtual platform::SysError Close(const platform::Path& path, platform::File& file) = 0;
  /// platform::ReplaceFile.
  virtual bool ReplaceFile(const platform::Path& from, const platform::Path& to) = 0;
  /// platform::RemoveFile.
  virtual bool RemoveFile(const platform::Path& path) = 0;
  /// platform::SyncFileSystemOf.
  virtual platform::SysError SyncFileSystemOf(const platform::Path& directory) = 0;
  /// platform::WriteConsoleLine.
  virtual void WriteConsoleLine(std::string_view line) = 0;
  /// The time now.
  virtual Clock::time_point Now() = 0;
  /// platform::StopRequested.
  virtual int StopRequested() = 0;
};

/// The system's own calls.
class RealDisk final : public Disk {
 public:
  platform::EntryInfo Inspect(const platform::Path& path) override {
    return platform::Inspect(path);
  }
  platform::SysError StatusOf(const platform::Path& path, platform::FileStatus* status) override {
    return platform::StatusOf(path, status);
  }
  platform::SysError SyncFileSystem(const platform::Path& /*path*/,
                                    const platform::File& file) override {
    return platform::SyncFileSystem(file);
  }
  platform::SysError WaitWritten(const platform::Path& /*path*/, platform::File& file) override {
    return file.WaitWritten();
  }
  platform::SysError Sync(const platform::Path& /*path*/, platform::File& file) override {
    return file.Sync();
  }
  platform::SysError Close(const platform::Path& /*path*/, platform::File& file) override {
    return file.Close();
  }
  bool ReplaceFile(const platform::Path& from, const platform::Path& to) override {
    return platform::ReplaceFile(from, to);
  }
  bool RemoveFile(const platform::Path& path) override { return platform::RemoveFile(path); }
  platform::SysError SyncFileSystemOf(const platform::Path& directory) override {
    return platform::SyncFileSystemOf(directory);
  }
  void WriteConsoleLine(std::string_view line) override { platform::WriteConsoleLine(line); }
  Clock::time_point Now() override { return Clock::now(); }
  int StopRequested() override { return platform::StopRequested(); }
};
