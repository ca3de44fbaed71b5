// What the run and the system exchange: paths, identities and metadata of
// files, open files and directories, the classified errors; and what the
// process itself is set up with (the code page, the arguments). The calls
// themselves are System's (platform/system.h). This header includes no OS
// header; platform_posix.cpp and platform_win32.cpp implement both.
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
#include <utility>
#include <vector>

class System;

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
struct FileMetadata {
  FileId id;
  uint64_t size = 0;
  int64_t modified = 0;  ///< When the content last changed, in the system's ticks.
  int64_t changed = 0;   ///< When the content or the properties last changed.
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;

  /// True when `other` is the same file with the same content as far as
  /// identity, size and times tell.
  bool Unchanged(const FileMetadata& other) const {
    return id == other.id && size == other.size && modified == other.modified &&
           changed == other.changed;
  }
};

/// Kind and metadata of what a name leads to (following links). Of a file on
/// Windows, and of what cannot be examined, the identity is unknown.
struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;
  FileMetadata metadata;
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
  /// True when the name matches the pattern the listing was asked with.
  bool matches = true;
};

/// The names a directory listing asks for: a wildcard pattern and the lead
/// bytes of the active code page, which say where the characters of the
/// pattern and of the names begin.
struct NamePattern {
  std::string text;
  std::array<bool, 256> lead{};
  /// When set, the listing also gives every entry that does not match, as
  /// such (DirEntry::matches), so that one listing serves a walk's files and
  /// its subdirectories.
  bool every_entry = false;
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
  kWrite,   ///< A write or a close failed (disk full, most often).
  kExists,  ///< Something stands at the name a file was to be created at.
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

/// An open file, as a System opened it: a handle of that system's, closed
/// through it (System::Close), and when destroyed while still open.
class File {
 public:
  File() = default;
  /// The open file `handle` of `owner`, which closes it when it is
  /// destroyed open; with no owner (a fake's) nothing closes it then.
  File(System* owner, intptr_t handle) : owner_(owner), handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  /// Takes over `other`'s file; `other` counts as closed.
  File(File&& other) noexcept
      : owner_(other.owner_),
        handle_(other.handle_),
        unsynced_(other.unsynced_),
        relies_on_directory_(other.relies_on_directory_) {
    other.handle_ = kClosed;
  }
  /// Takes over `other`'s file. REQUIRES: this file is closed.
  File& operator=(File&& other) noexcept {
    owner_ = other.owner_;
    handle_ = other.handle_;
    unsynced_ = other.unsynced_;
    relies_on_directory_ = other.relies_on_directory_;
    other.handle_ = kClosed;
    return *this;
  }
  ~File();

  bool IsOpen() const { return handle_ != kClosed; }
  /// The system's handle of the open file.
  intptr_t handle() const { return handle_; }
  /// Hands the handle over to be closed: the file counts as closed.
  intptr_t TakeHandle() { return std::exchange(handle_, kClosed); }

  /// True when ApplyAttributes did not look whether this new file inherited
  /// an ACL, because its directory had no default ACL when last asked (see
  /// System::ConfirmNoInheritedAcl).
  bool ReliesOnDirectory() const { return relies_on_directory_; }

 private:
  friend class PlatformSystem;
  static constexpr intptr_t kClosed = -1;
  System* owner_ = nullptr;
  intptr_t handle_ = kClosed;
  size_t unsynced_ = 0;  // Bytes written since write-back was last started.
  bool relies_on_directory_ = false;
};

/// An open directory. Every file found in it is reached through it, so that
/// what is done to the directory's path or its ancestors meanwhile (a rename,
/// a link put in its place) changes nothing that is done to its files. On
/// Windows, where files are reached by whole paths, it is held open without
/// delete sharing, so that it cannot be renamed or removed while held.
/// Shared by the walk and the files that wait in it; closed with its last
/// owner, through the System that opened it.
class Directory {
 public:
  /// The open directory `handle` of `owner` (see File), shown by `path`,
  /// with the identity `id`.
  Directory(System* owner, intptr_t handle, Path path, const FileId& id)
      : owner_(owner), handle_(handle), path_(std::move(path)), id_(id) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  /// The system's handle of the open directory.
  intptr_t handle() const { return handle_; }
  /// The path it is shown by: empty for the working directory, otherwise
  /// ending with a separator.
  const Path& path() const { return path_; }
  /// Its identity as it was opened.
  const FileId& id() const { return id_; }

 private:
  friend class PlatformSystem;
  System* owner_;
  intptr_t handle_;
  Path path_;
  FileId id_;
  // Whether it had a default ACL when last asked (-1: not asked yet). Asked
  // and read by every thread that gives its new files their attributes.
  mutable std::atomic<int> default_acl_{-1};
};

/// How the rewritten files that wait on one file system are put on stable
/// storage before they take their names, and their renames after.
enum class FlushMethod {
  /// Each file synced on its own (System::Sync), several at once (SyncFiles);
  /// the renames by a SyncDirectory of each directory renamed into.
  kEachFile,
  /// Each file written out and waited for (System::WaitWritten), then one
  /// System::SyncWithMetadata of the last: for a file system whose journal
  /// commits every change in order, with a flush of the device's cache
  /// before each commit, so that the one sync commits every file's size and
  /// blocks, and flushes every file's data, at once; the renames by a
  /// SyncDirectory of the directory renamed into last, which commits every
  /// rename before it.
  kWrittenThenOne,
  /// One SyncFileSystem, then each file's own write-back error asked
  /// (System::WaitWritten); the renames by a SyncFileSystemOf: for a file
  /// system on which syncs of single files and directories put renames on
  /// the disk out of their order.
  kFileSystem,
};

/// A one-line text for the system error `error`.
std::string ErrorText(SysError error);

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
/// is only recorded, for System::StopRequested.
void StartUp();

}  // namespace platform
