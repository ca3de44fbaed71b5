// The one seam between the run and everything outside the process: files
// and directories, the console, the clock, requests to stop, the working
// directory, threads and the environment. The platform implements it
// (PlatformSystem, in platform_posix.cpp or platform_win32.cpp); a port to
// another system starts here. Tests put an in-memory fake behind it, on which
// the races of a tree that changes under the run are played deterministically.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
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

/// Everything the run asks of the outside, through one object, so that a
/// fake can play it in one order. Called from the run's thread and the
/// threads that rewrite files at once: an implementation must allow it.
/// Every failure is a platform::Status, the system's error classified once.
class System {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~System() = default;

  // Directories.

  /// Opens the directory `name` of `parent`, or, with no parent, the
  /// directory `name` spells from the working directory as typed (empty: the
  /// working directory itself). Its shown path is the parent's followed by
  /// the name and a separator, or the name as typed. A typed path is
  /// followed through links; the entry `name` of a parent is not: when it is
  /// a symbolic link (on Windows also a junction), the open fails with
  /// kLink, so that a walk stays in the tree it was given. Fails with
  /// kBadPath when a path too long for the system must be passed whole (the
  /// typed one; on Windows every one).
  virtual platform::Status OpenDirectory(const platform::Directory* parent,
                                         const platform::Path& name,
                                         std::shared_ptr<platform::Directory>* dir) = 0;
  /// Closes `dir`, which this system opened: called when its last owner
  /// lets go of it.
  virtual void CloseDirectory(platform::Directory& dir) = 0;
  /// Reads the whole listing of `dir` and sets `*entries` to its entries
  /// whose names match `pattern` (with pattern.every_entry, to all of them,
  /// each marked whether it matches), leaving out "." and "..". On POSIX names are matched by
  /// MatchesPattern and the entries are sorted by byte order; on Windows the system's file search
  /// matches the pattern's text in its own dialect against the real (UTF-16)
  /// names and its order is kept. On a failure `*entries` holds what was
  /// read before it (usually nothing); the cause is kAccessDenied when the
  /// system refuses to list it, kBadPath (as a path refused, with no system
  /// error) when the path is too long for the system to search it (never on
  /// POSIX), else kRead.
  virtual platform::Status ListDirectory(const platform::Directory& dir,
                                         const platform::NamePattern& pattern,
                                         std::vector<platform::DirEntry>* entries) = 0;
  /// Looks at the entry `name` of `dir` now, following links. Never fails: a
  /// name that no longer exists is kMissing; what exists but cannot be
  /// examined is of the kind `listed` (what a listing said of it; kFile when
  /// nothing is known), with an unknown identity.
  virtual platform::EntryInfo Inspect(const platform::Directory& dir, const platform::Path& name,
                                      platform::EntryKind listed) = 0;
  /// Puts the directory `dir`'s entries on stable storage (fsync), and so
  /// the renames made in it. A file system that offers no such sync is no
  /// failure. Nothing to do on Windows, where every move is written through.
  virtual platform::Status SyncDirectory(const platform::Directory& dir) = 0;
  /// SyncFileSystem for the file system that holds `dir`. A file system that
  /// offers no such sync is no failure.
  virtual platform::Status SyncFileSystemOf(const platform::Directory& dir) = 0;

  // Entries of a directory, each at a Place.

  /// The metadata of the file `place` leads to now (following links).
  virtual platform::Status MetadataOf(const Place& place, platform::FileMetadata* metadata) = 0;
  /// Succeeds when the entry at `place` itself (a link is not followed) is
  /// the file `id`. Fails with kSharingViolation when something else stands
  /// there, kNotFound when nothing does, and with the look's own failure
  /// when the entry cannot be examined (then it may still be `id`).
  virtual platform::Status CheckEntry(const Place& place, const platform::FileId& id) = 0;
  /// Opens the regular file at `place` for reading, without locking others
  /// out, and reports its metadata. Refuses anything but a regular file.
  virtual platform::Status OpenForReading(const Place& place, platform::File* file,
                                          platform::FileMetadata* metadata) = 0;
  /// Creates the file at `place` afresh for writing (on POSIX readable by
  /// its owner only; on Windows with ordinary attributes and no sharing
  /// restriction) and reports its metadata. The file is created exclusively,
  /// never through a link: anything that stands at the name already (a link
  /// that leads nowhere included) makes it fail with kExists, and stays.
  virtual platform::Status CreateFresh(const Place& place, platform::File* file,
                                       platform::FileMetadata* metadata) = 0;
  /// Puts the entry `from` in the place of the entry `to` in one step. On
  /// Windows `to` is first given the archive attribute alone (clearing
  /// read-only, hidden and system), and the move is on the disk when it
  /// returns; on POSIX it reaches the disk with the next SyncDirectory of
  /// their directory (or, where the journal commits in order, of any
  /// directory of the file system renamed into later). On failure both stay
  /// as they were (apart from that attribute change).
  /// REQUIRES: `from` and `to` are in the same directory.
  virtual platform::Status ReplaceFile(const Place& from, const Place& to) = 0;
  /// Removes the entry at `place` (a link itself, not what it leads to).
  virtual platform::Status RemoveFile(const Place& place) = 0;

  // Open files.

  /// Reads up to `size` bytes of `file` into `buffer`; sets `*got` (0 at
  /// the end).
  virtual platform::Status Read(platform::File& file, char* buffer, size_t size, size_t* got) = 0;
  /// Writes all `size` bytes of `data` to `file`. On Linux, once a megabyte
  /// or more has been written since, starts (without waiting) writing the
  /// file's data to the disk, so that Sync finds little left to do.
  virtual platform::Status Write(platform::File& file, const char* data, size_t size) = 0;
  /// Gives the open file `to`, just created in `dir` with metadata
  /// `to_metadata`, the owner and group of `from_metadata`, which describes the
  /// open file `from` (where they differ and the process may set them); the
  /// access ACL of `from`, or none when `from` has none; every other
  /// extended attribute of `from` that the process can read and may set,
  /// except those that grant privileges or sign the old content
  /// (security.capability, security.ima, security.evm) and XFS's own copies
  /// of the ACLs; and last the permission bits, with owner write added (in
  /// the ACL's owner entry too), unless the file has them already. Whether
  /// `dir` has a default ACL, which a new file inherits, is asked once and
  /// then taken as known (see ConfirmNoInheritedAcl). Fails (kWrite) when
  /// the ACL or the permission bits cannot be set, when the owner or group
  /// fails to be set for another reason than that the process may not set
  /// it, or when `from`'s attributes cannot be listed; other attributes that
  /// cannot be copied are skipped. On Windows there is nothing to carry
  /// over: it succeeds.
  virtual platform::Status ApplyAttributes(const platform::File& from,
                                           const platform::FileMetadata& from_metadata,
                                           platform::File& to,
                                           const platform::FileMetadata& to_metadata,
                                           const platform::Directory& dir) = 0;
  /// For a file that ReliesOnDirectory: asks `dir`, its directory, again
  /// whether it has a default ACL when `ask` is set (else takes the last
  /// answer), and where it has one, removes the ACL the file may have
  /// inherited from it. Asked before a group is flushed, this finds a
  /// default ACL set since the directory was last asked. Fails (kWrite) when
  /// that removal fails; succeeds at once for any other file.
  virtual platform::Status ConfirmNoInheritedAcl(platform::File& file,
                                                 const platform::Directory& dir, bool ask) = 0;
  /// Starts writing the bytes written to `file` so far to the disk, without
  /// waiting (sync_file_range on Linux): called once the file is complete,
  /// so that its flush finds them written or on their way. Nothing on
  /// Windows. It cannot fail: an error of the write-back is reported by the
  /// flush.
  virtual void StartWriteBack(platform::File& file) = 0;
  /// The flush method for the file system that holds `file`: kWrittenThenOne
  /// on ext4 with its journal and on XFS, kFileSystem on btrfs, kEachFile on
  /// every other file system and on Windows. The environment variable
  /// LEXSWAP_FLUSH ("each", "batch" or "filesystem") picks one for a test: a
  /// hook of the power-cut and order tests, which show what a method does on
  /// a file system it is not chosen for.
  virtual platform::FlushMethod FlushMethodOf(const platform::File& file) = 0;
  /// Syncs each file of `files` (Sync) and sets the same element of
  /// `statuses` to its outcome: on Linux several at once from a few threads,
  /// so that a journal commits them together (one after another where no
  /// thread can be started).
  /// REQUIRES: `statuses` has as many elements as `files`.
  virtual void SyncFiles(std::span<platform::File* const> files,
                         std::span<platform::Status> statuses) = 0;
  /// Waits until the bytes written to `file` so far have been written out
  /// (on Linux a waiting sync_file_range, which writes what is left;
  /// FlushFileBuffers on Windows) and returns this file's own write-back
  /// error, if any since it was opened. On Linux this alone puts nothing on
  /// stable storage: neither the file's metadata nor the device's cache are
  /// flushed.
  virtual platform::Status WaitWritten(platform::File& file) = 0;
  /// Puts the bytes written to `file` so far on stable storage (fdatasync
  /// on POSIX, FlushFileBuffers on Windows). A failure is never retried: the
  /// system may already have dropped the bytes it could not write.
  virtual platform::Status Sync(platform::File& file) = 0;
  /// Sync, with all of the file's metadata too (fsync on POSIX): on a file
  /// system whose journal commits in order (see FlushMethodOf), this also
  /// puts on stable storage every change to the file system's metadata made
  /// before it, and the data written out before it.
  virtual platform::Status SyncWithMetadata(platform::File& file) = 0;
  /// Puts everything written to the file system that holds the open file
  /// `file` on stable storage, other programs' data too: the data and
  /// metadata of every file and directory, and the device's cache (syncfs on
  /// Linux). Not every kernel reports write-back errors here, and none says
  /// which file failed: see WaitWritten. On Windows it succeeds at once.
  virtual platform::Status SyncFileSystem(const platform::File& file) = 0;
  /// Closes `file`; it counts as closed afterwards even on failure (a failed
  /// close is a failed write).
  virtual platform::Status Close(platform::File& file) = 0;

  // The process and its surroundings.

  /// The shown form of the absolute form of `path`, without resolving
  /// links; none when the system cannot give it (the working directory is
  /// gone, say).
  virtual std::optional<std::string> FullPath(const platform::Path& path) = 0;
  /// Writes `line` and a line end to standard output, and flushes it. The
  /// stream is in text mode: the line end is LF on POSIX, CR LF on Windows.
  /// A failed write is ignored: the text is lost, the run goes on.
  virtual void WriteConsoleLine(std::string_view line) = 0;
  /// Writes `line` and a line end to standard error, as WriteConsoleLine
  /// does to standard output: for what ends the run outside its report.
  virtual void WriteErrorLine(std::string_view line) = 0;
  /// The time now.
  virtual Clock::time_point Now() = 0;
  /// The request to stop that has arrived since platform::StartUp (the
  /// signal's number on POSIX, the console event's on Windows), or 0.
  virtual int StopRequested() = 0;
  /// Ends the process as the request to stop `request` (from StopRequested)
  /// would have ended it without platform::StartUp: by the signal's default
  /// action on POSIX (without a core file), which a shell reports as 128 +
  /// its number; with the exit code of a program ended by Ctrl-C on Windows.
  /// The platform's never returns.
  virtual void EndAsRequested(int request) = 0;
  /// Starts a thread that runs `body`. Raises std::system_error when no
  /// thread can be started.
  virtual std::thread StartThread(std::function<void()> body) = 0;
  /// The value of the environment variable `name`, if it is set.
  virtual std::optional<std::string> Environment(const char* name) = 0;

  // Limits.

  /// How many cores the run may keep busy: those this process may run on
  /// (its CPU affinity and a cgroup's CPU quota); 1 where Inspect gives no
  /// file identities (Windows), which tell that a file handed out does not
  /// lead to one being worked on; and 1 under a limit on address space
  /// below 256 MB, which other threads' stacks, buffers and memory arenas
  /// could take the run's room from: so that a run under any such limit
  /// does what it does on one core.
  virtual size_t UsableCores() = 0;
  /// How many open descriptors the rewritten files that wait to be flushed
  /// together may hold at once: one for each file, and one for each
  /// directory they are in. Bounded so that a low limit on open files leaves
  /// room for the walk; 1 (each file is finished before the next) where
  /// Inspect gives no file identities, which tell that a later file leads to
  /// one that waits (Windows).
  virtual size_t MostWaiting() = 0;
  /// How many directories of the path from a mask's directory down to the
  /// one walked the walk may hold open at once: bounded like MostWaiting, so
  /// that a tree of any depth is walked within the limit on open files.
  virtual size_t MostHeldDirectories() = 0;
};
