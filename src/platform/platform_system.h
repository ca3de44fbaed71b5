// The system's own calls: the implementation of System for the platform the
// tool is built for, in platform_posix.cpp or platform_win32.cpp (the
// console, threads and environment, which both share, in
// platform_shared.cpp).
#pragma once

#include <string>

#include "platform/system.h"

namespace platform {

/// The operating system. One is made by main for the process; the tests
/// that run on real files make their own.
class PlatformSystem final : public System {
 public:
  PlatformSystem();

  Status OpenDirectory(const Directory* parent, const Path& name,
                       std::shared_ptr<Directory>* dir) override;
  void CloseDirectory(Directory& dir) override;
  Status ListDirectory(const Directory& dir, const NamePattern& pattern,
                       std::vector<DirEntry>* entries) override;
  EntryInfo Inspect(const Directory& dir, const Path& name, EntryKind listed) override;
  Status SyncDirectory(const Directory& dir) override;
  Status SyncFileSystemOf(const Directory& dir) override;
  Status MetadataOf(const Place& place, FileMetadata* metadata) override;
  Status CheckEntry(const Place& place, const FileId& id) override;
  Status OpenForReading(const Place& place, File* file, FileMetadata* metadata) override;
  Status CreateFresh(const Place& place, File* file, FileMetadata* metadata) override;
  Status ReplaceFile(const Place& from, const Place& to) override;
  Status RemoveFile(const Place& place) override;
  Status Read(File& file, char* buffer, size_t size, size_t* got) override;
  Status Write(File& file, const char* data, size_t size) override;
  Status ApplyAttributes(const File& from, const FileMetadata& from_metadata, File& to,
                         const FileMetadata& to_metadata, const Directory& dir) override;
  Status ConfirmNoInheritedAcl(File& file, const Directory& dir, bool ask) override;
  void StartWriteBack(File& file) override;
  FlushMethod FlushMethodOf(const File& file) override;
  void SyncFiles(std::span<File* const> files, std::span<Status> statuses) override;
  Status WaitWritten(File& file) override;
  Status Sync(File& file) override;
  Status SyncWithMetadata(File& file) override;
  Status SyncFileSystem(const File& file) override;
  Status Close(File& file) override;
  std::optional<std::string> FullPath(const Path& path) override;
  void WriteConsoleLine(std::string_view line) override;
  void WriteErrorLine(std::string_view line) override;
  Clock::time_point Now() override;
  int StopRequested() override;
  [[noreturn]] void EndAsRequested(int request) override;
  std::thread StartThread(std::function<void()> body) override;
  std::optional<std::string> Environment(const char* name) override;
  size_t UsableCores() override;
  size_t MostWaiting() override;
  size_t MostHeldDirectories() override;

 private:
#ifndef _WIN32
  // The working directory, which does not change during a run; none when
  // the system cannot give it.
  const std::optional<std::string> working_directory_;
#endif
};

}  // namespace platform
