// Every service of the operating system the tool uses, behind one interface.
// This header includes no OS header; platform_posix.cpp and
// platform_win32.cpp implement it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
/// serial number and the file index).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

/// Kind and identity of what `path` leads to (following links).
struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;
  FileId id;
};

/// Looks at `path` now, following links. Never fails: a name that no longer
/// exists is kMissing; what exists but cannot be examined (in a directory
/// that may be listed but not searched, say) is of the kind `listed` (what a
/// listing said of it; kFile when nothing is known), with an identity equal
/// to no other.
EntryInfo Inspect(const Path& path, EntryKind listed = EntryKind::kFile);

/// One entry of a directory listing.
struct DirEntry {
  Path path;  ///< The listed directory followed by the entry's name.
  /// The kind the listing gives the entry without following links: kFile
  /// for a regular file, a link, or when the listing does not say.
  EntryKind listed = EntryKind::kFile;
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

/// Reads the whole listing of directory `dir` (empty for the current
/// directory; otherwise it ends with a separator) and returns its entries
/// whose names match `pattern`, leaving out "." and "..". On POSIX names are
/// matched by MatchesPattern and the entries are sorted by byte order; on
/// Windows the system's file search matches `dir` + the pattern's text in its
/// own dialect against the real (UTF-16) names and its order is kept.
/// Returns an empty list when the directory cannot be read or nothing
/// matches.
std::vector<DirEntry> ListDirectory(const Path& dir, const NamePattern& pattern);

/// Why a file operation failed: the system's error classified once, here at
/// its edge. Open and create report the first seven; the text file reports
/// kRead and kWrite for its reads, writes and close.
enum class ErrorCause {
  kNone,
  kBadPath,  ///< Too long or not resolvable.
  kNotFound,
  kAccessDenied,
  kSharingViolation,
  kTooManyOpenFiles,
  kNotRegular,  ///< Exists but is not a regular file.
  kOtherOpen,
  kRead,
  kWrite,  ///< A write or a close failed (disk full, most often).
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
    case ErrorCause::kOtherOpen:
      return "Cannot open file";
    case ErrorCause::kRead:
      return "Read error";
    case ErrorCause::kWrite:
      return "Write error (disk full?)";
  }
  return "";
}

/// The outcome of a platform call: 0 for success, else the system's code.
using SysError = int;

/// An open file. Closes itself when destroyed while still open.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  /// Takes over `other`'s file; `other` counts as closed.
  File(File&& other) noexcept : handle_(other.handle_), unsynced_(other.unsynced_) {
    other.handle_ = -1;
  }
  ~File();

  bool IsOpen() const { return handle_ != -1; }

  /// Reads up to `size` bytes into `buffer`; sets `*got` (0 at the end).
  SysError Read(char* buffer, size_t size, size_t* got);
  /// Writes all `size` bytes of `data`. On Linux, once a megabyte or more
  /// has been written since, starts (without waiting) writing the file's
  /// data to the disk, so that Sync finds little left to do.
  SysError Write(const char* data, size_t size);
  /// Puts the bytes written so far on stable storage (fdatasync on POSIX,
  /// FlushFileBuffers on Windows). A failure is never retried: the system
  /// may already have dropped the bytes it could not write.
  SysError Sync();
  /// Closes the file; it counts as closed afterwards even on failure.
  SysError Close();

 private:
  friend struct FileAccess;
  intptr_t handle_ = -1;
  size_t unsynced_ = 0;  // Bytes written since write-back was last started.
};

/// The properties a rewritten file takes over from the file it replaces.
struct FileAttributes {
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};

/// The result of an open or create.
struct OpenResult {
  ErrorCause cause = ErrorCause::kNone;
  SysError system_error = 0;
  bool ok() const { return cause == ErrorCause::kNone; }
};

/// Opens the regular file `path` for reading, without locking others out,
/// and reports its attributes. Refuses anything but a regular file.
OpenResult OpenForReading(const Path& path, File* file, FileAttributes* attributes);

/// Creates `path` afresh for writing (on POSIX readable by its owner only;
/// on Windows with ordinary attributes and no sharing restriction): whatever
/// stands at that name is removed first (a link is removed, not followed; a
/// read-only file too), and the new file is created exclusively.
OpenResult CreateExclusive(const Path& path, File* file);

/// Gives the open file `to` the owner and group of `attributes`, which
/// describe the open file `from` (where the process may set them); the
/// access ACL of `from`, or none when `from` has none; every other extended
/// attribute of `from` that the process can read and may set, except those
/// that grant privileges or sign the old content (security.capability,
/// security.ima, security.evm); and last the permission bits, with owner
/// write added (in the ACL's owner entry too). Returns false when the ACL or
/// the permission bits cannot be set (or `from`'s attributes cannot be
/// listed); other attributes that cannot be copied are skipped. On Windows
/// there is nothing to carry over: it returns true.
bool ApplyAttributes(const File& from, File& to, const FileAttributes& attributes);

/// Puts `from` in the place of `to` in one step. On Windows `to` is first
/// given the archive attribute alone (clearing read-only, hidden and system),
/// and the move is on the disk when it returns; on POSIX the directory is
/// remembered for SyncRenamedDirectories. Returns false on failure, when both
/// stay as they were (apart from that attribute change).
bool ReplaceFile(const Path& from, const Path& to);

/// Puts every directory that ReplaceFile has renamed into on stable storage,
/// each once, so that the renames survive a power cut. Tries them all and
/// returns 0, or the error of the first that could not be synced; its path
/// (the shown form of ReplaceFile's `to`, up to and including the last
/// separator, "" for the current directory) goes to `*failed` unless `failed` is null.
/// A file system that offers no sync for directories is no failure. On
/// Windows there is nothing to do: each move was written through.
SysError SyncRenamedDirectories(std::string* failed);

/// Removes the file `path`. Returns false on failure.
bool RemoveFile(const Path& path);

/// How many rewritten files may wait at once for their bytes to reach the
/// disk while later files are processed, each holding an open descriptor:
/// 0 (each file is finished before the next) where few files may be open, or
/// where Inspect gives no file identities, which tell that a later file leads
/// to one that waits (Windows).
size_t SyncsInFlight();

/// The shown form of the absolute form of `path`, without resolving links;
/// empty when the system cannot give it.
std::string FullPath(const Path& path);

/// A one-line text for the system error `error`.
std::string ErrorText(SysError error);

/// Writes `text` and a line end to standard output, and flushes it. The
/// stream is in text mode: the line end is LF on POSIX, CR LF on Windows.
/// A failed write is ignored: the text is lost, the run goes on.
void WriteConsoleLine(std::string_view text);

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
#else
/// The separator that joins a directory and a name in paths the tool builds.
inline constexpr char kPathSeparator = '/';

/// Every byte that separates directories in a mask.
inline constexpr std::string_view kMaskSeparators = "/";

/// True when file names are plain bytes, so that a separator byte always
/// separates, even where the code page would read it as the second byte of a
/// character. False where names are text in the code page.
inline constexpr bool kNamesAreBytes = true;
#endif

/// Prepares the process: on platforms that can show dialog boxes for
/// critical errors, turns them off; on POSIX, makes a write to a closed pipe
/// fail instead of ending the process, and the standard descriptors are
/// kept open (on /dev/null where they were closed).
void StartUp();

}  // namespace platform
