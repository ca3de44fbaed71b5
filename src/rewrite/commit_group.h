// Rewritten files that wait, complete, to be made durable together and then
// take their names, while later files are rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

class FileError;

/// The rewrites of a run that are not finished yet, oldest first: complete
/// ones, which wait as a group, then at most one file in hand, which is being
/// rewritten. A group is made durable by flushing its own files, by the
/// method of each file system they are on (platform::FlushMethodOf), then
/// its files take their names in order. Nothing else written to the file
/// system is flushed with them: another program's unsynced data stays as
/// it was.
///
/// Why that keeps the promise that a file's new bytes are on stable storage
/// before its name points at them, and that the renames reach the disk in
/// their order: each file's write-back is started when it is complete. On
/// ext4 and XFS each file is then written out and waited for
/// (File::WaitWritten), which also gives the file's own write-back error,
/// and one fsync of the last file commits the journal with every file's
/// size and blocks, after a flush of the device's cache; the journal
/// commits in order, so every rename after it is committed after them, and
/// a sync of the directory renamed into last commits every rename. On btrfs,
/// whose fsync of a file or directory puts later renames on the disk before
/// earlier ones, the group is flushed by one syncfs, which commits the
/// transaction, each file's own error is then asked of it, and the renames
/// reach the disk with another syncfs. On every other file system each
/// file is synced on its own (fdatasync), several at once, and each
/// directory renamed into. A sync that fails is never tried again; where
/// one sync for many files fails, each other file is synced on its own to
/// find whose failure it is. The last syncs come at the run's end or, for
/// directories not held, after their group. On Windows a group is one
/// file, flushed by FlushFileBuffers and moved with write-through.
///
/// Everything that can be seen is as if each file were finished before the
/// next is begun: a file's console lines appear once every file before it has
/// taken its name; after a failure no later file takes its name, its lines
/// are dropped and its temporary file removed; a file that leads to one that
/// waits (the same file again, a link, or a waiting temporary file) is read
/// only after the group has taken its names.
class CommitGroup {
 public:
  /// When a group is flushed: at the latest once it holds `files` files, or
  /// `descriptors` open descriptors (one for each file, each directory its
  /// files are in, and each directory held for the run's last flush), or
  /// files of `bytes` bytes read, or its first file has waited
  /// `wait`.
  struct Limits {
    size_t files = 1;
    size_t descriptors = 1;
    uint64_t bytes = 0;
    System::Clock::duration wait{};
  };

  /// The limits of a run on `sys`: 256 files, its MostWaiting() descriptors,
  /// 64 MB, and a fifth of a second, so that console lines never lag far
  /// behind.
  static Limits RunLimits(System& sys);

  /// Console lines unless `no_info`. REQUIRES: limits.files >= 1.
  CommitGroup(System& sys, const Limits& limits, bool no_info);
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  enum class Turn {
    kGo,    ///< `place` is the file in hand now.
    kSkip,  ///< `place` is gone: it was the temporary file of a rewrite now finished.
    kStop,  ///< A rewrite before failed, or a request to stop came: the run stops.
  };

  /// Makes the file at `place`, to be rewritten through place.Temp(), the
  /// file in hand; `info` is what the walk found there. First flushes the
  /// group when its time has come, or when `place` leads to a file that
  /// waits. After a request to stop, drops everything (see Abandon) and stops.
  /// REQUIRES: no file in hand.
  Turn BeginFile(const Place& place, const platform::EntryInfo& info);

  /// The part of BeginFile that comes before the file at `place` (found as
  /// `*info`) is read: after a request to stop, drops everything and stops;
  /// when it leads to a file that waits, the group is flushed first and the
  /// name looked at again (`*info` is then what is found there). Returns
  /// kGo, kSkip or kStop as BeginFile does; adds no file.
  Turn MakeWayFor(const Place& place, platform::EntryInfo* info);

  /// Removes the temporary file at `temp` if it is still the one created
  /// as `id`. Fails when it may still be there: it could not be examined
  /// or removed.
  platform::Status RemoveOwnTemp(const Place& temp, const platform::FileId& id);

  /// A console line of the file in hand: written now, or kept back until
  /// every file before it has taken its name.
  void ShowLine(std::string line);

  /// True when complete files wait.
  bool Waiting() const { return waiting_ > 0; }

  /// True when `id` is that of a waiting file as the walk found it, or of
  /// its temporary file.
  bool LeadsToWaiting(const platform::FileId& id) const;

  /// The temporary file of the file in hand exists now, with status `temp`.
  void TempCreated(const platform::FileMetadata& temp);

  /// Flushes the waiting files and gives them their names. First each
  /// directory that files rely on for having no default ACL is asked again
  /// (see platform::ConfirmNoInheritedAcl); a file whose inherited ACL cannot
  /// then be removed fails as in the permission step. Every rename and
  /// removal is made in the directory the file was found in, held open, and
  /// only while the entry at the temporary name is still the file created
  /// there: when another program has put something else at that name, it
  /// stays, nothing is renamed, and the file is reported with the
  /// sharing-violation cause and the temporary name. Just before its rename,
  /// each file under its name is checked to be the one that was read,
  /// unchanged (identity, size, modification and change times); if another
  /// program saved it since, its rewrite is removed and the file is
  /// reported with the sharing-violation cause. Where either entry cannot
  /// be examined, the file fails with that failure (and the rewrite is
  /// removed only where it is sure to be the run's). What the checks cannot see:
  /// a save or a swap between the check and the rename, and a save of the
  /// same size within the same tick of the file system's clock as the open.
  /// Returns
  /// false when a file failed (reported; the run stops, the file in hand
  /// and every later one leave no trace), or when a request to stop came
  /// (see Abandon).
  bool CommitWaiting();

  /// A request to stop came: no file takes its name any more, the waiting
  /// files and the file in hand leave no trace (their temporary files are
  /// removed where they are still theirs, their lines dropped), and the run
  /// stops.
  void Abandon();

  /// The file in hand ran out of space: removes its temporary file, and
  /// commits the waiting files (if any), whose old files then free their space.
  /// Returns what CommitWaiting returns, or false when the temporary file
  /// could not be removed (the file fails with that); on true the file in
  /// hand is to be rewritten again.
  bool FileOutOfSpace();

  /// Removes the temporary file of the file in hand, if made and still the
  /// one made (to rewrite the file again from its start, or to leave it as
  /// it was). Returns false when it may still be there: the file then fails
  /// with the cause (see FileFailed), and the run stops.
  bool RemoveTempInHand();

  /// The file in hand is rewritten and has its attributes; `temp`, its open
  /// temporary file (its write-back started), waits to be flushed and renamed over it; `read` is
  /// the file's status when it was opened. Returns false when the group was flushed now and a file
  /// failed.
  bool FileRewritten(platform::File temp, const platform::FileMetadata& read);

  /// The file in hand is not to be rewritten after all (it is not text): it
  /// stays as it was, its temporary file (if made) is removed, its lines
  /// come in their turn, and the run goes on. Returns false when the
  /// temporary file could not be removed: the file then fails with that
  /// (see FileFailed), and the run stops.
  bool FilePassed();

  /// The file in hand failed with `error`: once the waiting files have
  /// taken their names, its lines are written, with two that describe the
  /// error; its temporary file stays as it is; the run stops.
  void FileFailed(const FileError& error);

  /// FileFailed for a failure that shows only the file's path line (its
  /// attributes could not be given).
  void FileFailedShowingItsPath();

  /// The directory shown as `shown` cannot be walked, which `error` tells:
  /// once the waiting files have taken their names, it is reported as a
  /// file that cannot be opened (its path, then two lines that describe the
  /// error), and the run stops. After a request to stop, drops everything
  /// (see Abandon) instead. REQUIRES: no file in hand.
  void DirectoryFailed(const std::string& shown, const FileError& error);

  /// Finishes the run: the waiting files take their names (a file in hand
  /// has failed already, with the lines it has), and the directories held
  /// for it are synced, which puts every rename on the disk, after a failure
  /// too. Returns false when a
  /// file failed before or now, or when a flush failed after every file was
  /// rewritten (reported with the directory).
  bool FinishRun();

  /// A directory that received a rename, to be synced: by SyncDirectory, or
  /// by SyncFileSystemOf where `method` is kFileSystem.
  struct RenamedInto {
    uint64_t device;
    platform::FlushMethod method;
    std::shared_ptr<platform::Directory> dir;
  };

 private:
  struct Pending {
    Place place;
    Place temp_place;
    platform::FileId input_id;    // What the walk found at `place`.
    platform::FileMetadata read;  // The file as it was opened (complete ones).
    platform::FileMetadata temp;  // The temporary file as it was created.
    bool temp_created = false;
    bool passed = false;             // Left as it was (see FilePassed): nothing to rename.
    bool attributes_failed = false;  // An inherited ACL could not be removed.
    std::vector<std::string> lines;  // Lines waiting for the files before.
    platform::File file;             // The open temporary file (complete ones).
    platform::Status flushed;        // What the group's flush gave it.
  };

  // Puts the waiting files on stable storage, each file system by its
  // method, and records each file's outcome in `flushed`.
  void FlushWaiting();
  // kFileSystem: one flush of the file system, then each file's error.
  void SyncFileSystemThenAsk(const std::vector<Pending*>& files);
  // The sync that puts the renames made in `renamed` on the disk.
  platform::Status SyncRenames(const RenamedInto& renamed);
  // kEachFile: each file synced on its own, several at once.
  void SyncEach(const std::vector<Pending*>& files);
  // kWrittenThenOne: each file written out, then one sync of the last.
  void WriteOutThenSyncOne(const std::vector<Pending*>& files);
  // The flush method of the file system `device`, asked of `file` the first
  // time.
  platform::FlushMethod MethodOn(uint64_t device, const platform::File& file);
  bool DueByTime();
  // Notes that `id` (if known) is that of a waiting file, as the walk found
  // it, or of its temporary file (`waits`), or no longer (one note less).
  void NoteWaiting(const platform::FileId& id, bool waits);
  // Succeeds when the file under the rewrite's name is the one read,
  // unchanged; fails with kSharingViolation when it changed or is gone, and
  // with the look's failure when it cannot be looked at.
  platform::Status StillAsRead(const Pending& rewrite);
  void Renamed(const Pending& rewrite);
  // The oldest waiting rewrite is finished: the next one's lines come out.
  void OldestDone();
  // A console line of `rewrite`: written now when it is the oldest, else
  // kept until it is.
  void Write(Pending& rewrite, std::string line);
  // A console line of no file's, written now.
  void WriteNow(std::string_view line);
  // The two lines that describe `error`, as lines of `rewrite` or now.
  void Report(Pending& rewrite, const FileError& error);
  void ReportNow(const FileError& error);
  void AbandonAllButOldest();
  void AbandonFrom(size_t first);
  // Removes the temporary file of `rewrite` if it is still the one created.
  // Fails when it may still be there: it could not be examined or removed.
  platform::Status RemoveTemp(Pending& rewrite);

  System& sys_;
  const Limits limits_;
  const bool no_info_;
  std::deque<Pending> pending_;
  size_t waiting_ = 0;  // Complete rewrites, the first of pending_.
  // The identities of the waiting files and of their temporary files
  // (LeadsToWaiting), device and inode, once for each note.
  std::multiset<std::pair<uint64_t, uint64_t>> waiting_ids_;
  size_t waiting_dirs_ = 0;     // The directories they are in.
  uint64_t waiting_bytes_ = 0;  // Bytes read of them.
  System::Clock::time_point first_waited_;
  bool failed_ = false;
  // The flush method of each file system met, by device.
  std::vector<std::pair<uint64_t, platform::FlushMethod>> methods_;
  // The directories that received a rename, held for the run's last flush:
  // of a file system flushed kEachFile each one, of any other the latest
  // (its sync puts every rename of the file system on the disk); no more
  // than a quarter of the descriptors the group may hold.
  std::vector<RenamedInto> renamed_into_;
  // The directories that received a rename in the group being committed and
  // are not held, chosen as for renamed_into_: synced once the group is
  // renamed.
  std::vector<RenamedInto> flush_now_;
};
