// An in-memory file system behind System, for tests: a tree of directories,
// files and links on which another program's moves are played at exact
// moments, failures are injected, and every call is logged in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

/// A System on an in-memory tree, with the semantics of the POSIX calls: inodes
/// with link counts (a file may have several names), symbolic links followed
/// where the real call follows them, modification and change times from a
/// clock that ticks on every change, and open files and held directories that
/// keep the inode they were opened on, whatever happens to its names.
///
/// The working directory is the root of the tree. Paths given to the helpers
/// are relative to it, '/' separated; none of the helpers is logged or runs a
/// hook: they are the test's, or another program's, moves. Every System call is
/// logged as one line, "<call> <shown path>" (see Log), and answers under one
/// mutex, so that the threads that rewrite files may call at the same time.
class FakeSystem final : public System {
 public:
  /// The device every inode is on.
  static constexpr uint64_t kDevice = 1;
  /// The system error of a write that runs out of space.
  static const platform::SysError kOutOfSpace;
  /// The system error Fail is mostly given: an I/O error.
  static const platform::SysError kIoError;

  FakeSystem();
  ~FakeSystem() override;
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // System. Logged as "opendir", "list", "inspect", "status", "is-entry",
  // "open", "create", "read", "write", "attributes", "write-back", "flush",
  // "wait", "sync", "fsync", "close", "rename <from> <to>", "remove",
  // "sync dir", "flush dir", "> <line>" and "! <line>", each followed by the shown path of the file
  // or directory it is made on. SyncFiles logs a "sync" for each of its files, in order;
  // FlushMethodOf is not logged (it answers `flush_method`).
  platform::Status OpenDirectory(const platform::Directory* parent, const platform::Path& name,
                                 std::shared_ptr<platform::Directory>* dir) override;
  // The fake's directories have no owner: nothing calls this.
  void CloseDirectory(platform::Directory& /*dir*/) override {}
  platform::Status ListDirectory(const platform::Directory& dir,
                                 const platform::NamePattern& pattern,
                                 std::vector<platform::DirEntry>* entries) override;
  platform::EntryInfo Inspect(const platform::Directory& dir, const platform::Path& name,
                              platform::EntryKind listed) override;
  platform::Status MetadataOf(const Place& place, platform::FileMetadata* metadata) override;
  platform::Status CheckEntry(const Place& place, const platform::FileId& id) override;
  platform::Status OpenForReading(const Place& place, platform::File* file,
                                  platform::FileMetadata* metadata) override;
  platform::Status CreateFresh(const Place& place, platform::File* file,
                               platform::FileMetadata* metadata) override;
  platform::Status Read(platform::File& file, char* buffer, size_t size, size_t* got) override;
  platform::Status Write(platform::File& file, const char* data, size_t size) override;
  platform::Status ApplyAttributes(const platform::File& from,
                                   const platform::FileMetadata& from_metadata, platform::File& to,
                                   const platform::FileMetadata& to_metadata,
                                   const platform::Directory& dir) override;
  // No ACLs here: no file relies on its directory's, and this is never asked.
  platform::Status ConfirmNoInheritedAcl(platform::File& /*file*/,
                                         const platform::Directory& /*dir*/,
                                         bool /*ask*/) override {
    return {};
  }
  void StartWriteBack(platform::File& file) override;
  platform::FlushMethod FlushMethodOf(const platform::File& /*file*/) override {
    return flush_method;
  }
  void SyncFiles(std::span<platform::File* const> files,
                 std::span<platform::Status> statuses) override;
  platform::Status WaitWritten(platform::File& file) override;
  platform::Status Sync(platform::File& file) override;
  platform::Status SyncWithMetadata(platform::File& file) override;
  platform::Status SyncFileSystem(const platform::File& file) override;
  platform::Status Close(platform::File& file) override;
  platform::Status ReplaceFile(const Place& from, const Place& to) override;
  platform::Status RemoveFile(const Place& place) override;
  platform::Status SyncDirectory(const platform::Directory& dir) override;
  platform::Status SyncFileSystemOf(const platform::Directory& dir) override;
  void WriteConsoleLine(std::string_view line) override;
  /// Logged as "! <line>".
  void WriteErrorLine(std::string_view line) override;
  /// The working directory is "/", the root of the tree.
  std::optional<std::string> FullPath(const platform::Path& path) override;
  Clock::time_point Now() override;
  int StopRequested() override;
  /// Records `request` (see EndedBy) and returns, where the real one ends
  /// the process.
  void EndAsRequested(int request) override;
  std::thread StartThread(std::function<void()> body) override;
  std::optional<std::string> Environment(const char* name) override;
  size_t UsableCores() override { return cores; }
  size_t MostWaiting() override { return most_waiting; }
  size_t MostHeldDirectories() override { return most_held; }

  /// What UsableCores, MostWaiting and MostHeldDirectories answer: by
  /// default two cores (files are spread over two threads) and room to spare. Set these
  /// and flush_method before the Rewriter or the walk is made.
  size_t cores = 2;
  size_t most_waiting = 1024;
  size_t most_held = 64;
  /// When not 0, every call first sleeps for a few microseconds (up to 63),
  /// chosen from the call's entry and this seed: threads that call at once
  /// then interleave differently from seed to seed.
  unsigned jitter = 0;
  /// What FlushMethodOf answers for every file: by default that of ext4 and
  /// XFS.
  platform::FlushMethod flush_method = platform::FlushMethod::kWrittenThenOne;
  /// The environment variables Environment answers from.
  std::map<std::string, std::string> environment;

  // Building the tree, and another program's moves. Each raises
  // std::runtime_error when it cannot be done.

  /// Creates the directory `path` and any missing directories above it.
  void MakeDirectory(const std::string& path);
  /// Writes `content` into the file `path` (following links): in place when
  /// it exists, as a save that keeps the file; else as a new file with
  /// `mode`'s permission bits, its missing directories created.
  void WriteFile(const std::string& path, const std::string& content, uint32_t mode = 0644);
  /// Puts a new file with `content` at `path`, in place of what stands there
  /// (a save that writes a new file and renames it over the old one).
  void PutFile(const std::string& path, const std::string& content);
  /// Creates the symbolic link `path` to `target` (resolved from the link's
  /// directory, or from the root when it starts with '/').
  void MakeLink(const std::string& path, const std::string& target);
  /// Gives the file `existing` the further name `path`.
  void MakeHardLink(const std::string& existing, const std::string& path);
  /// Renames `from` to `to` as rename(2) does: what stands at `to` (a file,
  /// a link or an empty directory) is replaced.
  void Rename(const std::string& from, const std::string& to);

  // Reading the tree back.

  /// The content of the file `path` leads to; none when it leads to no
  /// regular file.
  std::optional<std::string> ContentOf(const std::string& path) const;
  /// True when the entry `path` exists (a link that leads nowhere too).
  bool Exists(const std::string& path) const;
  /// The status of what `path` leads to. REQUIRES: it exists.
  platform::FileMetadata MetadataAt(const std::string& path) const;
  /// Every regular file at or below `path`, by path, with its content; links
  /// are not followed.
  std::map<std::string, std::string> Files(const std::string& path = "") const;
  /// Everything at or below `path`, one line each, with its path from
  /// there, inode number, mode, times, link count and content: equal dumps
  /// tell that nothing there was touched.
  std::string Dump(const std::string& path = "") const;
  /// A place for the file `path`, in its directory held anew.
  Place PlaceOf(const std::string& path);

  // Order checks.

  /// Every call logged so far, in order.
  std::vector<std::string> Log() const;
  /// The calls logged so far whose first word is one of `calls` (">" for
  /// console lines).
  std::vector<std::string> Log(const std::vector<std::string>& calls) const;
  /// The console lines written so far.
  std::vector<std::string> Console() const;
  /// Waits until the log holds `count` entries equal to `entry`, for at most
  /// ten seconds; false when they did not come.
  bool WaitForLog(const std::string& entry, size_t count = 1) const;

  // Moments and failures.

  /// Runs `hook` once, just before the next call that is logged as `entry`,
  /// without holding the fake's lock (it may call the helpers above). It runs
  /// on the thread that makes the call.
  void Before(const std::string& entry, std::function<void()> hook);
  /// Makes the next `times` calls logged as `entry` fail with `error` (every
  /// one when `times` is negative). The failure has the cause the real call
  /// gives for `error`: an open, create, look-up, rename or removal by the
  /// error, a read kRead, a write, sync, close or attribute copy kWrite, a
  /// listing kRead; a close still closes.
  void Fail(const std::string& entry, platform::SysError error, int times = 1);

  /// Moves the clock of Now forward.
  void Advance(Clock::duration by);
  /// What StopRequested returns from now on.
  void RequestStop(int request);
  /// The files opened and not yet closed.
  size_t OpenFiles() const;
  /// The request EndAsRequested was called with, or 0.
  int EndedBy() const;
  /// The lines written to standard error.
  std::vector<std::string> Errors() const;
  /// How many threads StartThread has started.
  size_t ThreadsStarted() const;

 private:
  struct Inode;
  struct OpenFile;
  struct Lookup;
  struct Failure {
    std::string entry;
    platform::SysError error;
    int times;
  };

  // Runs the hooks for `entry`, then takes the lock, logs `entry` and sets
  // `*injected` to the failure asked for it (0 when none).
  std::unique_lock<std::mutex> Enter(const std::string& entry, platform::SysError* injected);
  // The entry of `call` on the open file `file`: the call and its path.
  std::string FileEntry(const char* call, const platform::File& file);
  // A sync of some kind of the open file `file`, logged as `call`: it fails
  // as injected, or when the file is not open.
  platform::Status FileSync(const char* call, const platform::File& file);

  // Everything below runs under mutex_.
  uint64_t DirectoryInode(const platform::Directory& dir) const;
  // What `path` leads to from the directory `start` (from the root when it
  // starts with a separator), the last link followed only when `follow`.
  Lookup Resolve(uint64_t start, std::string_view path, bool follow, int hops = 0) const;
  // The directory that holds the entry `path` from `start`, and its name.
  Lookup Parent(uint64_t start, std::string_view path, std::string* name) const;
  Inode& At(uint64_t ino);
  const Inode& At(uint64_t ino) const;
  platform::FileMetadata MetadataFrom(uint64_t ino) const;
  uint64_t NewInode(uint32_t type, uint32_t mode);
  void Link(uint64_t dir, const std::string& name, uint64_t ino);
  void Unlink(uint64_t dir, const std::string& name);
  int RenameEntry(uint64_t from_dir, const std::string& from, uint64_t to_dir,
                  const std::string& to);
  void Touch(uint64_t ino, bool content);
  uint64_t MakeDirectories(std::string_view path);
  // Parent and Resolve from the root for the helpers, which raise when
  // there is nothing.
  uint64_t ParentOf(const std::string& path, std::string* name) const;
  uint64_t Existing(const std::string& path, bool follow) const;
  platform::File Open(uint64_t ino, const std::string& path, bool writing);
  OpenFile* Opened(const platform::File& file);
  void DumpTree(uint64_t ino, const std::string& path, std::string* out) const;
  void ListFiles(uint64_t ino, const std::string& path,
                 std::map<std::string, std::string>* out) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::map<uint64_t, Inode> inodes_;  // Kept when unlinked: an open file may still read it.
  uint64_t next_inode_ = 1;
  uint64_t root_ = 0;
  int64_t tick_ = 0;
  uint32_t next_token_ = 0;
  std::map<uint32_t, OpenFile> files_;
  std::map<uint32_t, uint64_t> directories_;  // Held directory token -> inode.
  std::vector<std::string> log_;
  std::vector<std::string> console_;
  std::vector<std::string> errors_;
  int ended_by_ = 0;
  size_t threads_started_ = 0;
  std::multimap<std::string, std::function<void()>> hooks_;
  std::vector<Failure> failures_;
  Clock::time_point clock_{};
  int stop_ = 0;
};
