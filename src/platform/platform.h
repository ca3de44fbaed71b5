// Every service of the operating system the tool uses, behind one interface.
// This header includes no OS header; platform_posix.cpp and
// platform_win32.cpp implement it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The longest path (in bytes of its shown form, without the terminating
/// NUL) that may be opened or created: a path, its full form or a temporary
/// name of this length or more is refused before the file system is asked.
extern const size_t kPathLimit;

/// A path of a file or directory in two forms: the bytes the tool shows (in
/// the active code page), and the form the system is asked with. On POSIX
/// both are the same bytes. On Windows the system form is the UTF-16 name,
/// which the shown bytes cannot always spell: a character that the ANSI code
/// page lacks is shown as its default character ('?'), never as a look-alike.
class Path {
 public:
  Path() = default;
  /// The path that the bytes `typed` spell in the active code page, as a
  /// user types it.
  explicit Path(std::string typed);

  /// This path followed by `typed` (bytes in the active code page).
  Path operator+(std::string_view typed) const;
  /// This path followed by `name` in both its forms (on Windows a name
  /// from a listing may hold characters its shown form cannot spell).
  Path operator+(const Path& name) const;

  /// The bytes that show the path on the console and in messages; their
  /// number is what kPathLimit limits.
  const std::string& shown() const { return shown_; }

 private:
  friend struct PathAccess;
  std::string shown_;
#ifdef _WIN32
  std::wstring wide_;
#endif
};

/// What an entry of a directory listing leads to when its turn comes.
enum class EntryKind {
  kMissing,    ///< Gone: the name no longer exists.
  kFile,       ///< A regular file, or a link that leads nowhere.
  kDirectory,  ///< A directory, or a link to one.
  kOther,      ///< A pipe, socket or device: never opened.
};

/// Identity of a file or directory on its device (on Windows: the volume
/// serial number and the file index), or an unknown one (the default).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;
  /// Known identities are equal when they are the same; an unknown one
  /// equals no other, not even itself, so that what cannot be examined is
  /// never taken for something already seen.
  friend bool operator==(const FileId& a, const FileId& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
  }
};

/// What the system tells of a file: its identity, size and times, and the
/// properties a rewritten file takes over from the file it replaces (on
/// Windows only the first three are known).
struct FileStatus {
  FileId id;
  uint64_t size = 0;
  int64_t modified = 0;  ///< When the content last changed, in the system's ticks.
  int64_t changed = 0;   ///< When the content or the properties last changed.
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;

  /// True when `other` is the same file with the same content as far as
  /// identity, size and times tell.
  bool Unchanged(const FileStatus& other) const {
    return id == other.id && size == other.size && modified == other.modified &&
           changed == other.changed;
  }
};

/// Kind and status of what a name leads to (following links). Of a file on
/// Windows, and of what cannot be examined, the identity is unknown.
struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;
  FileStatus status;
};

/// One entry of a directory listing.
struct DirEntry {
  Path name;  ///< The entry's name in the listed directory.
  /// The kind the listing gives the entry without following links: kFile
  /// for a regular file, a link, or when the listing does not say.
  EntryKind listed = EntryKind::kFile;
  /// False when the listing says the entry is neither a directory nor a link
  /// (so it cannot lead to one); true when it may be, or does not say.
  bool may_be_directory = true;
};

/// The names a directory listing asks for: a wildcard pattern and the lead
/// bytes of the active code page, which say where the characters of the
/// pattern and of the names begin.
struct NamePattern {
  std::string text;
  std::array<bool, 256> lead{};
};

/// True when `name` matches `pattern`, in the dialect of the POSIX listing:
/// '*' matches any run of characters, '?' exactly one character, every other
/// byte only itself (so '[' and '\' are literal). Both also match a leading
/// '.'. The pattern "*.*" matches every name. A lead byte at the end of
/// `name` counts as one character.
bool MatchesPattern(const NamePattern& pattern, std::string_view name);

/// Why a platform call failed: the system's error classified once, here at
/// its edge. Opening, creating, looking at, renaming and removing report the
/// first seven (a create that finds something at the name kExists);
/// reads kRead; writes, syncs, closes and the copy of a file's attributes
/// kWrite (a failed close or flush is a failed write, whichever the mode).
/// The text files add kNotText and kStopped.
enum class ErrorCause {
  kNone,
  kBadPath,  ///< Too long or not resolvable.
  kNotFound,
  kAccessDenied,
  kSharingViolation,
  kTooManyOpenFiles,
  kNotRegular,  ///< Exists but is not a regular file.
  kLink,        ///< A link to a directory, which the walk does not follow.
  kOtherOpen,
  kRead,
  kWrite,    ///< A write or a close failed (disk full, most often).
  kExists,   ///< Something stands at the name a file was to be created at.
  kStopped,  ///< A request to stop came (see StopRequested).
  kNotText,  ///< A byte text does not hold, or a UTF-16 byte-order mark at the start.
};

/// The text that names `cause` in a message; empty for kNone.
constexpr std::string_view CauseText(ErrorCause cause) {
  switch (cause) {
    case ErrorCause::kNone:
      return "";
    case ErrorCause::kBadPath:
      return "Bad path (too long or not resolvable)";
    case ErrorCause::kNotFound:
      return "File not found";
    case ErrorCause::kAccessDenied:
      return "Access denied";
    case ErrorCause::kSharingViolation:
      return "Sharing violation";
    case ErrorCause::kTooManyOpenFiles:
      return "Too many open files";
    case ErrorCause::kNotRegular:
      return "Not a regular file";
    case ErrorCause::kLink:
      return "Link not followed";
    case ErrorCause::kOtherOpen:
      return "Cannot open file";
    case ErrorCause::kRead:
      return "Read error";
    case ErrorCause::kWrite:
      return "Write error (disk full?)";
    case ErrorCause::kExists:
      return "Name already taken";
    case ErrorCause::kStopped:
      return "Stopped";
    case ErrorCause::kNotText:
      return "Not a text file";
  }
  return "";
}

/// The system's own code of an error: errno on POSIX, GetLastError's on
/// Windows.
using SysError = int;

/// The outcome of every platform call that can fail: success, or the cause
/// and the system's own error (0 when no system call failed: a path refused
/// before the system was asked, say).
class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  /// A failure. REQUIRES: `cause` is not kNone.
  Status(ErrorCause cause, SysError system_error) : cause_(cause), system_error_(system_error) {}

  bool ok() const { return cause_ == ErrorCause::kNone; }
  ErrorCause cause() const { return cause_; }
  SysError system_error() const { return system_error_; }
  /// True when the system's error says that the disk or the user's quota is
  /// full.
  bool OutOfSpace() const;

 private:
  ErrorCause cause_ = ErrorCause::kNone;
  SysError system_error_ = 0;
};

/// An open file. Closes itself when destroyed while still open.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  /// Takes over `other`'s file; `other` counts as closed.
  File(File&& other) noexcept
      : handle_(other.handle_),
        unsynced_(other.unsynced_),
        relies_on_directory_(other.relies_on_directory_) {
    other.handle_ = -1;
  }
  /// Takes over `other`'s file. REQUIRES: this file is closed.
  File& operator=(File&& other) noexcept {
    handle_ = other.handle_;
    unsynced_ = other.unsynced_;
    relies_on_directory_ = other.relies_on_directory_;
    other.handle_ = -1;
    return *this;
  }
  ~File();

  bool IsOpen() const { return handle_ != -1; }

  /// A file that no system call touches, told apart by `token`: what a fake
  /// disk hands out. Closing it, or destroying it open, does nothing.
  static File StandIn(uint32_t token);
  /// The token of a stand-in (see StandIn). REQUIRES: this is one.
  uint32_t token() const { return static_cast<uint32_t>(-2 - handle_); }

  /// Reads up to `size` bytes into `buffer`; sets `*got` (0 at the end).
  Status Read(char* buffer, size_t size, size_t* got);
  /// Writes all `size` bytes of `data`. On Linux, once a megabyte or more
  /// has been written since, starts (without waiting) writing the file's
  /// data to the disk, so that Sync finds little left to do.
  Status Write(const char* data, size_t size);
  /// Starts writing the bytes written so far to the disk, without waiting
  /// (sync_file_range on Linux): called once the file is complete, so that
  /// its flush finds them written or on their way. Nothing on Windows. It
  /// cannot fail: an error of the write-back is reported by the flush.
  void StartWriteBack();
  /// Puts the bytes written so far on stable storage (fdatasync on POSIX,
  /// FlushFileBuffers on Windows). A failure is never retried: the system
  /// may already have dropped the bytes it could not write.
  Status Sync();
  /// Sync, with all of the file's metadata too (fsync on POSIX): on a file
  /// system whose journal commits in order (see FlushMethodOf), this also
  /// puts on stable storage every change to the file system's metadata made
  /// before it, and the data written out before it.
  Status SyncWithMetadata();
  /// Waits until the bytes written so far have been written out (on Linux a
  /// waiting sync_file_range, which writes what is left; FlushFileBuffers on
  /// Windows) and returns this file's own write-back error, if any since it
  /// was opened. On Linux this alone puts nothing on stable storage: neither
  /// the file's metadata nor the device's cache are flushed.
  Status WaitWritten();
  /// Closes the file; it counts as closed afterwards even on failure.
  Status Close();

  /// True when ApplyAttributes did not look whether this new file inherited
  /// an ACL, because its directory had no default ACL when last asked (see
  /// ConfirmNoInheritedAcl).
  bool ReliesOnDirectory() const { return relies_on_directory_; }

 private:
  friend struct FileAccess;
  intptr_t handle_ = -1;
  size_t unsynced_ = 0;  // Bytes written since write-back was last started.
  bool relies_on_directory_ = false;
};

/// An open directory. Every file found in it is reached through it, so that
/// what is done to the directory's path or its ancestors meanwhile (a rename,
/// a link put in its place) changes nothing that is done to its files. On
/// Windows, where files are reached by whole paths, it is held open without
/// delete sharing, so that it cannot be renamed or removed while held.
/// Shared by the walk and the files that wait in it; closed with its last
/// owner.
class Directory {
 public:
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  /// The path it is shown by: empty for the working directory, otherwise
  /// ending with a separator.
  const Path& path() const { return path_; }
  /// Its identity as it was opened.
  const FileId& id() const { return id_; }

  /// A directory that no system call touches, told apart by `token`: what a
  /// fake system hands out.
  static std::shared_ptr<Directory> StandIn(Path path, const FileId& id, uint32_t token);
  /// The token of a stand-in. REQUIRES: this is one.
  uint32_t token() const { return static_cast<uint32_t>(-2 - handle_); }

 private:
  friend struct DirectoryAccess;
  Directory(intptr_t handle, Path path, const FileId& id)
      : handle_(handle), path_(std::move(path)), id_(id) {}
  intptr_t handle_;
  Path path_;
  FileId id_;
  // Whether it had a default ACL when last asked (-1: not asked yet). Asked
  // and read by every thread that gives its new files their attributes.
  mutable std::atomic<int> default_acl_{-1};
};

/// Opens the directory `name` of `parent`, or, with no parent, the
/// directory `name` spells from the working directory as typed (empty: the
/// working directory itself). Its shown path is the parent's followed by the
/// name and a separator, or the name as typed. A typed path is followed
/// through links; the entry `name` of a parent is not: when it is a
/// symbolic link (on Windows also a junction), the open fails with kLink,
/// so that a walk stays in the tree it was given. Fails with kBadPath when a
/// path too long for the system must be passed whole (the typed one; on
/// Windows every one).
Status OpenDirectory(const Directory* parent, const Path& name,
                     std::shared_ptr<Directory>* directory);

/// Reads the whole listing of `dir` and sets `*entries` to its entries whose
/// names match `pattern`, leaving out "." and "..". On POSIX names are
/// matched by MatchesPattern and the entries are sorted by byte order; on
/// Windows the system's file search matches the pattern's text in its own
/// dialect against the real (UTF-16) names and its order is kept. Nothing
/// that matches is no failure. On a failure `*entries` holds what was read
/// before it (usually nothing); the cause is kAccessDenied when the system
/// refuses to list it, kBadPath when the path is too long for the system to
/// search it (never on POSIX), else kRead.
Status ListDirectory(const Directory& dir, const NamePattern& pattern,
                     std::vector<DirEntry>* entries);

/// Looks at the entry `name` of `dir` now, following links. Never fails: a
/// name that no longer exists is kMissing; what exists but cannot be
/// examined is of the kind `listed` (what a listing said of it; kFile when
/// nothing is known), with an unknown identity.
EntryInfo Inspect(const Directory& dir, const Path& name, EntryKind listed = EntryKind::kFile);

/// The status of the file the entry `name` of `dir` leads to now (following
/// links).
Status StatusOf(const Directory& dir, const Path& name, FileStatus* status);

/// Succeeds when the entry `name` of `dir` itself (a link is not followed)
/// is the file `id`. Fails with kSharingViolation when something else
/// stands there, kNotFound when nothing does, and with the look's own
/// failure when the entry cannot be examined (then it may still be `id`).
Status CheckEntry(const Directory& dir, const Path& name, const FileId& id);

/// Opens the regular file `name` of `dir` for reading, without locking
/// others out, and reports its status. Refuses anything but a regular file.
Status OpenForReading(const Directory& dir, const Path& name, File* file, FileStatus* status);

/// Creates the file `name` of `dir` afresh for writing (on POSIX readable by
/// its owner only; on Windows with ordinary attributes and no sharing
/// restriction) and reports its status. The file is created exclusively,
/// never through a link: anything that stands at the name already (a link
/// that leads nowhere included) makes it fail with kExists, and stays.
Status CreateFresh(const Directory& dir, const Path& name, File* file, FileStatus* status);

/// Gives the open file `to`, just created in `dir` with status `to_status`,
/// the owner and group of `from_status`, which describes the open file
/// `from` (where they differ and the process may set them); the access ACL
/// of `from`, or none when `from` has none; every other extended attribute
/// of `from` that the process can read and may set, except those that grant
/// privileges or sign the old content (security.capability, security.ima,
/// security.evm) and XFS's own copies of the ACLs; and last the permission
/// bits, with owner write added (in the ACL's owner entry too), unless the
/// file has them already. Whether `dir` has a default ACL, which a new file
/// inherits, is asked once and then taken as known (see
/// ConfirmNoInheritedAcl). Fails (kWrite) when the ACL or the permission
/// bits cannot be set, when the owner or group fails to be set for another
/// reason than that the process may not set it, or when `from`'s attributes
/// cannot be listed; other attributes that cannot be copied are skipped. On Windows there is
/// nothing to carry over: it succeeds.
Status ApplyAttributes(const File& from, const FileStatus& from_status, File& to,
                       const FileStatus& to_status, const Directory& dir);

/// For a file that ReliesOnDirectory: asks `dir`, its directory, again
/// whether it has a default ACL when `ask` is set (else takes the last
/// answer), and where it has one, removes the ACL the file may have
/// inherited from it. Asked before a group is flushed, this finds a default
/// ACL set since the directory was last asked. Fails (kWrite) when that
/// removal fails; succeeds at once for any other file.
Status ConfirmNoInheritedAcl(File& file, const Directory& dir, bool ask);

/// Puts the entry `from` of `dir` in the place of its entry `to` in one
/// step. On Windows `to` is first given the archive attribute alone
/// (clearing read-only, hidden and system), and the move is on the disk when
/// it returns; on POSIX it reaches the disk with the next SyncDirectory of
/// `dir` (or, where the journal commits in order, of any directory of the
/// file system renamed into later). On failure both stay as they were
/// (apart from that attribute change).
Status ReplaceFile(const Directory& dir, const Path& from, const Path& to);

/// How the rewritten files that wait on one file system are put on stable
/// storage before they take their names, and their renames after.
enum class FlushMethod {
  /// Each file synced on its own (File::Sync), several at once (SyncFiles);
  /// the renames by a SyncDirectory of each directory renamed into.
  kEachFile,
  /// Each file written out and waited for (File::WaitWritten), then one
  /// File::SyncWithMetadata of the last: for a file system whose journal
  /// commits every change in order, with a flush of the device's cache
  /// before each commit, so that the one sync commits every file's size and
  /// blocks, and flushes every file's data, at once; the renames by a
  /// SyncDirectory of the directory renamed into last, which commits every
  /// rename before it.
  kWrittenThenOne,
  /// One SyncFileSystem, then each file's own write-back error asked
  /// (File::WaitWritten); the renames by a SyncFileSystemOf: for a file
  /// system on which syncs of single files and directories put renames on
  /// the disk out of their order.
  kFileSystem,
};

/// The flush method for the file system that holds `file`: kWrittenThenOne
/// on ext4 with its journal and on XFS, kFileSystem on btrfs, kEachFile on
/// every other file system and on Windows. The environment variable
/// LEXSWAP_FLUSH ("each", "batch" or "filesystem") picks one for a test: a
/// hook of the power-cut and order tests, which show what a method does on
/// a file system it is not chosen for.
FlushMethod FlushMethodOf(const File& file);

/// Syncs each file of `files` (File::Sync) and sets the same element of
/// `statuses` to its outcome: on Linux several at once from a few threads,
/// so that a journal commits them together (one after another where no
/// thread can be started).
/// REQUIRES: `statuses` has as many elements as `files`.
void SyncFiles(std::span<File* const> files, std::span<Status> statuses);

/// Puts everything written to the file system that holds the open file
/// `file` on stable storage, other programs' data too: the data and
/// metadata of every file and directory, and the device's cache (syncfs on
/// Linux). Not every kernel reports write-back errors here, and none says
/// which file failed: see File::WaitWritten. On Windows it succeeds at once.
Status SyncFileSystem(const File& file);

/// SyncFileSystem for the file system that holds `dir`. A file system that
/// offers no such sync is no failure.
Status SyncFileSystemOf(const Directory& dir);

/// Puts the directory `dir`'s entries on stable storage (fsync), and so
/// the renames made in it. A file system that offers no such sync is no
/// failure. Nothing to do on Windows, where every move is written through.
Status SyncDirectory(const Directory& dir);

/// Removes the entry `name` of `dir` (a link itself, not what it leads
/// to).
Status RemoveFile(const Directory& dir, const Path& name);

/// How many open descriptors the rewritten files that wait to be flushed
/// together may hold at once: one for each file, and one for each directory
/// they are in. Bounded so that a low limit on open files leaves room for
/// the walk; 1 (each file is finished before the next) where Inspect gives
/// no file identities, which tell that a later file leads to one that waits
/// (Windows).
size_t MostWaiting();

/// How many directories of the path from a mask's directory down to the one
/// walked the walk may hold open at once: bounded like MostWaiting, so that
/// a tree of any depth is walked within the limit on open files.
size_t MostHeldDirectories();

/// How many cores the run may keep busy: those this process may run on; 1
/// where Inspect gives no file identities (Windows), which tell that a file
/// handed out does not lead to one being worked on; and 1 under a limit on
/// address space below 256 MB, which other threads' stacks, buffers and
/// memory arenas could take the run's room from: so that a run under any
/// such limit does what it does on one core.
size_t UsableCores();

/// The shown form of the absolute form of `path`, without resolving links;
/// empty when the system cannot give it.
std::string FullPath(const Path& path);

/// A one-line text for the system error `error`.
std::string ErrorText(SysError error);

/// Writes `text` and a line end to standard output, and flushes it. The
/// stream is in text mode: the line end is LF on POSIX, CR LF on Windows.
/// A failed write is ignored: the text is lost, the run goes on.
void WriteConsoleLine(std::string_view text);

/// Writes `text` and a line end to standard error, as WriteConsoleLine does
/// to standard output: for what ends the run outside its report.
void WriteErrorLine(std::string_view text);

/// The code page of text in this process, and its lead bytes where the
/// system reports them.
struct ReportedCodePage {
  int number = 0;  ///< 0 when none is named.
  /// The lead bytes, when the system describes the code page as one with
  /// characters of two bytes; nothing otherwise.
  std::optional<std::array<bool, 256>> lead;
};

/// On Windows the system's ANSI code page, with the lead bytes the system
/// reports for it. On POSIX the code page that the locale variables name
/// (the first of LC_ALL, LC_CTYPE and LANG that is set and not empty; see
/// CodePageOfCodeset), without lead bytes.
ReportedCodePage QueryCodePage();

/// The arguments after the program name, as byte strings in the active code
/// page. On POSIX they are argv[1] onwards; on Windows the process's command
/// line is split here (see SplitCommandLine) with `lead`, the lead bytes of
/// the active code page, and `argc`/`argv` are not used.
std::vector<std::string> Arguments(int argc, char** argv, const std::array<bool, 256>& lead);

/// Splits a Windows command line into the arguments after the program name.
/// Blanks and tabs separate arguments outside double quotes; a double quote
/// starts or ends a quoted part ("" inside a quoted part is one literal quote);
/// 2N backslashes before a quote give N backslashes and the quote takes its
/// role, 2N+1 give N backslashes and a literal quote; other backslashes are
/// literal. A byte marked in `lead` and the byte after it are always copied
/// as they are, so that byte is never a quote, backslash, blank or tab. The
/// program name ends at the first blank or tab, or at the closing quote when
/// it starts with one.
std::vector<std::string> SplitCommandLine(std::string_view line, const std::array<bool, 256>& lead);

#ifdef _WIN32
/// The separator that joins a directory and a name in paths the tool builds.
inline constexpr char kPathSeparator = '\\';

/// Every byte that separates directories in a mask.
inline constexpr std::string_view kMaskSeparators = "\\/";

/// True when file names are plain bytes, so that a separator byte always
/// separates, even where the code page would read it as the second byte of a
/// character. False where names are text in the code page.
inline constexpr bool kNamesAreBytes = false;

/// True when the file system takes names that differ only in the case of
/// their letters for the same name.
inline constexpr bool kNamesIgnoreCase = true;
#else
/// The separator that joins a directory and a name in paths the tool builds.
inline constexpr char kPathSeparator = '/';

/// Every byte that separates directories in a mask.
inline constexpr std::string_view kMaskSeparators = "/";

/// True when file names are plain bytes, so that a separator byte always
/// separates, even where the code page would read it as the second byte of a
/// character. False where names are text in the code page.
inline constexpr bool kNamesAreBytes = true;

/// True when the file system takes names that differ only in the case of
/// their letters for the same name.
inline constexpr bool kNamesIgnoreCase = false;
#endif

/// Prepares the process: on platforms that can show dialog boxes for
/// critical errors, turns them off; on POSIX, makes a write to a closed pipe
/// or past the file-size limit fail (EPIPE, EFBIG) instead of ending the
/// process, and the standard descriptors are kept open (on /dev/null where
/// they were closed). From then on, a request to stop (SIGINT, SIGTERM,
/// SIGHUP or SIGQUIT; Ctrl-C or Ctrl-Break on Windows) no longer ends the process: it
/// is only recorded, for StopRequested.
void StartUp();

/// The request to stop that has arrived since StartUp (the signal's number
/// on POSIX, the console event's on Windows), or 0.
int StopRequested();

/// Ends the process as the request to stop `request` (from StopRequested)
/// would have ended it without StartUp: by the signal's default action on
/// POSIX (without a core file), which a shell reports as 128 + its number; with the exit code of a
/// program ended by Ctrl-C on Windows.
[[noreturn]] void EndAsRequested(int request);

}  // namespace platform
