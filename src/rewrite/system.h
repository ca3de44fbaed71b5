// Every call the rewriting and the walk make to the system, behind one
// interface: the real calls, or an in-memory fake on which the races of a
// tree that changes under the run are played deterministically.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.h"

/// Where a file is: the directory it was found in, held open, and its name
/// there; and the path it is shown by.
struct Place {
  std::shared_ptr<platform::Directory> dir;
  platform::Path name;
  platform::Path path;

  /// The temporary file beside it: its name with ".tmp" appended.
  Place Temp() const { return {dir, name + ".tmp", path + ".tmp"}; }
};

/// Everything the run asks of the system: the files and directories, and
/// the console, the clock, requests to stop and the limits, all through one
/// object so that a fake can play them in one order. Each call is the
/// platform call of the same name, or the File member of that name. Called
/// from the run's thread and the threads that rewrite files at once: an
/// implementation must allow it.
class System {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~System() = default;

  virtual platform::Status OpenDirectory(const platform::Directory* parent,
                                         const platform::Path& name,
                                         std::shared_ptr<platform::Directory>* dir) = 0;
  virtual platform::Status ListDirectory(const platform::Directory& dir,
                                         const platform::NamePattern& pattern,
                                         std::vector<platform::DirEntry>* entries) = 0;
  virtual platform::EntryInfo Inspect(const platform::Directory& dir, const platform::Path& name,
                                      platform::EntryKind listed) = 0;
  virtual platform::Status StatusOf(const Place& place, platform::FileStatus* status) = 0;
  virtual platform::Status CheckEntry(const Place& place, const platform::FileId& id) = 0;
  virtual platform::Status OpenForReading(const Place& place, platform::File* file,
                                          platform::FileStatus* status) = 0;
  virtual platform::Status CreateFresh(const Place& place, platform::File* file,
                                       platform::FileStatus* status) = 0;
  virtual platform::Status Read(platform::File& file, char* buffer, size_t size, size_t* got) = 0;
  virtual platform::Status Write(platform::File& file, const char* data, size_t size) = 0;
  virtual platform::Status ApplyAttributes(const platform::File& from,
                                           const platform::FileStatus& from_status,
                                           platform::File& to,
                                           const platform::FileStatus& to_status,
                                           const platform::Directory& dir) = 0;
  virtual platform::Status ConfirmNoInheritedAcl(platform::File& file,
                                                 const platform::Directory& dir, bool ask) = 0;
  virtual void StartWriteBack(platform::File& file) = 0;
  virtual platform::FlushMethod FlushMethodOf(const platform::File& file) = 0;
  virtual void SyncFiles(std::span<platform::File* const> files,
                         std::span<platform::Status> statuses) = 0;
  virtual platform::Status WaitWritten(platform::File& file) = 0;
  virtual platform::Status Sync(platform::File& file) = 0;
  virtual platform::Status SyncWithMetadata(platform::File& file) = 0;
  virtual platform::Status SyncFileSystem(const platform::File& file) = 0;
  virtual platform::Status Close(platform::File& file) = 0;
  /// REQUIRES: `from` and `to` are in the same directory.
  virtual platform::Status ReplaceFile(const Place& from, const Place& to) = 0;
  virtual platform::Status RemoveFile(const Place& place) = 0;
  virtual platform::Status SyncDirectory(const platform::Directory& dir) = 0;
  virtual platform::Status SyncFileSystemOf(const platform::Directory& dir) = 0;
  virtual void WriteConsoleLine(std::string_view line) = 0;
  /// The time now.
  virtual Clock::time_point Now() = 0;
  virtual int StopRequested() = 0;
  /// platform::UsableCores: one thread rewrites files on each.
  virtual size_t UsableCores() = 0;
  /// platform::MostWaiting: the descriptors a group of waiting files may hold.
  virtual size_t MostWaiting() = 0;
  /// platform::MostHeldDirectories: the directories the walk may hold.
  virtual size_t MostHeldDirectories() = 0;
};

/// The system's own calls.
class RealSystem final : public System {
 public:
  platform::Status OpenDirectory(const platform::Directory* parent, const platform::Path& name,
                                 std::shared_ptr<platform::Directory>* dir) override {
    return platform::OpenDirectory(parent, name, dir);
  }
  platform::Status ListDirectory(const platform::Directory& dir,
                                 const platform::NamePattern& pattern,
                                 std::vector<platform::DirEntry>* entries) override {
    return platform::ListDirectory(dir, pattern, entries);
  }
  platform::EntryInfo Inspect(const platform::Directory& dir, const platform::Path& name,
                              platform::EntryKind listed) override {
    return platform::Inspect(dir, name, listed);
  }
  platform::Status StatusOf(const Place& place, platform::FileStatus* status) override {
    return platform::StatusOf(*place.dir, place.name, status);
  }
  platform::Status CheckEntry(const Place& place, const platform::FileId& id) override {
    return platform::CheckEntry(*place.dir, place.name, id);
  }
  platform::Status OpenForReading(const Place& place, platform::File* file,
                                  platform::FileStatus* status) override {
    return platform::OpenForReading(*place.dir, place.name, file, status);
  }
  platform::Status CreateFresh(const Place& place, platform::File* file,
                               platform::FileStatus* status) override {
    return platform::CreateFresh(*place.dir, place.name, file, status);
  }
  platform::Status Read(platform::File& file, char* buffer, size_t size, size_t* got) override {
    return file.Read(buffer, size, got);
  }
  platform::Status Write(platform::File& file, const char* data, size_t size) override {
    return file.Write(data, size);
  }
  platform::Status ApplyAttributes(const platform::File& from,
                                   const platform::FileStatus& from_status, platform::File& to,
                                   const platform::FileStatus& to_status,
                                   const platform::Directory& dir) override {
    return platform::ApplyAttributes(from, from_status, to, to_status, dir);
  }
  platform::Status ConfirmNoInheritedAcl(platform::File& file, const platform::Directory& dir,
                                         bool ask) override {
    return platform::ConfirmNoInheritedAcl(file, dir, ask);
  }
  void StartWriteBack(platform::File& file) override { file.StartWriteBack(); }
  platform::FlushMethod FlushMethodOf(const platform::File& file) override {
    return platform::FlushMethodOf(file);
  }
  void SyncFiles(std::span<platform::File* const> files,
                 std::span<platform::Status> statuses) override {
    platform::SyncFiles(files, statuses);
  }
  platform::Status WaitWritten(platform::File& file) override { return file.WaitWritten(); }
  platform::Status Sync(platform::File& file) override { return file.Sync(); }
  platform::Status SyncWithMetadata(platform::File& file) override {
    return file.SyncWithMetadata();
  }
  platform::Status SyncFileSystem(const platform::File& file) override {
    return platform::SyncFileSystem(file);
  }
  platform::Status Close(platform::File& file) override { return file.Close(); }
  platform::Status ReplaceFile(const Place& from, const Place& to) override {
    return platform::ReplaceFile(*from.dir, from.name, to.name);
  }
  platform::Status RemoveFile(const Place& place) override {
    return platform::RemoveFile(*place.dir, place.name);
  }
  platform::Status SyncDirectory(const platform::Directory& dir) override {
    return platform::SyncDirectory(dir);
  }
  platform::Status SyncFileSystemOf(const platform::Directory& dir) override {
    return platform::SyncFileSystemOf(dir);
  }
  void WriteConsoleLine(std::string_view line) override { platform::WriteConsoleLine(line); }
  Clock::time_point Now() override { return Clock::now(); }
  int StopRequested() override { return platform::StopRequested(); }
  size_t UsableCores() override { return platform::UsableCores(); }
  size_t MostWaiting() override { return platform::MostWaiting(); }
  size_t MostHeldDirectories() override { return platform::MostHeldDirectories(); }
};
