// Every service of the operating system the tool uses, behind one interface.
// This header includes no OS header; platform_posix.cpp and
// platform_win32.cpp implement it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The longest path (in bytes, without the terminating NUL) that may be
/// opened or created: a path, its full form or a temporary name of this
/// length or more is refused before the file system is asked.
extern const size_t kPathLimit;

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

/// Looks at `path` now. Never fails: what cannot be examined is kMissing,
/// or kFile for a link that leads nowhere.
EntryInfo Inspect(const std::string& path);

/// Reads the whole listing of directory `dir` ("" is the current directory;
/// otherwise it ends with a separator) and returns the names that match
/// `pattern`. On POSIX `matches` decides and the names are sorted by byte
/// order; on Windows the system's file search matches `dir` + `pattern` in
/// its own dialect and its order is kept. Returns an empty list when the
/// directory cannot be read or nothing matches.
std::vector<std::string> ListDirectory(const std::string& dir, const std::string& pattern,
                                       const std::function<bool(std::string_view)>& matches);

/// Why opening or creating a file failed.
enum class OpenError {
  kNone,
  kBadPath,  ///< Too long or not resolvable.
  kNotFound,
  kAccessDenied,
  kSharingViolation,
  kTooManyOpenFiles,
  kNotRegular,  ///< Exists but is not a regular file.
  kOther,
};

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
  OpenError error = OpenError::kNone;
  SysError system_error = 0;
  bool ok() const { return error == OpenError::kNone; }
};

/// Opens the regular file `path` for reading, without locking others out,
/// and reports its attributes. Refuses anything but a regular file.
OpenResult OpenForReading(const std::string& path, File* file, FileAttributes* attributes);

/// Creates `path` afresh for writing (on POSIX readable by its owner only;
/// on Windows with ordinary attributes and no sharing restriction): whatever
/// stands at that name is removed first (a link is removed, not followed; a
/// read-only file too), and the new file is created exclusively.
OpenResult CreateExclusive(const std::string& path, File* file);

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
bool ReplaceFile(const std::string& from, const std::string& to);

/// Puts every directory that ReplaceFile has renamed into on stable storage,
/// each once, so that the renames survive a power cut. Tries them all and
/// returns 0, or the error of the first that could not be synced; its path
/// (as ReplaceFile's `to` named it, up to and including the last separator,
/// "" for the current directory) goes to `*failed` unless `failed` is null.
/// A file system that offers no sync for directories is no failure. On
/// Windows there is nothing to do: each move was written through.
SysError SyncRenamedDirectories(std::string* failed);

/// Removes the file `path`. Returns false on failure.
bool RemoveFile(const std::string& path);

/// How many rewritten files may wait at once for their bytes to reach the
/// disk while later files are processed, each holding an open descriptor:
/// 0 (each file is finished before the next) where few files may be open, or
/// where Inspect gives no file identities, which tell that a later file leads
/// to one that waits (Windows).
size_t SyncsInFlight();

/// The absolute form of `path`, without resolving links.
std::string FullPath(const std::string& path);

/// A one-line text for the system error `error`.
std::string ErrorText(SysError error);

/// Writes `text` and a line end to standard output, and flushes it. The
/// stream is in text mode: the line end is LF on POSIX, CR LF on Windows.
void WriteConsoleLine(std::string_view text);

/// The code page that the environment names (0 when it names none).
int EnvironmentCodePage();

/// How far the system describes its ANSI code page.
enum class CodePageKind {
  kUnaccepted,   ///< The system does not accept the number as a code page.
  kUndescribed,  ///< Accepted, but the system cannot describe it.
  kSingleByte,   ///< Every character is one byte.
  kDoubleByte,   ///< Characters of up to two bytes, started by the lead bytes.
};

/// The system's ANSI code page as the system reports it.
struct SystemCodePage {
  int number = 0;
  CodePageKind kind = CodePageKind::kUnaccepted;
  std::array<bool, 256> lead{};  ///< The lead bytes it reports (kDoubleByte only).
};

/// The system's ANSI code page, or nothing on platforms that have none
/// (there EnvironmentCodePage names it).
std::optional<SystemCodePage> QuerySystemCodePage();

/// The case rules the system gives for a code page.
struct CaseRules {
  /// lower[b]: the lower-case form of byte b where the system classes b as
  /// an upper-case letter, else b itself. Lead bytes map to themselves.
  std::array<unsigned char, 256> lower{};
  /// Upper-case form of each two-byte character, indexed by
  /// lead * 256 + trail: a one-byte form as its value, a two-byte form as
  /// first * 256 + second, 0 when the system cannot convert it. 65536
  /// entries, or none when there are no lead bytes.
  std::vector<uint16_t> pair_upper;
};

/// The case rules of code page `number` with the lead bytes `lead`, from the
/// system's character classification and case mapping. On platforms without
/// them: lower maps every byte to itself and pair_upper is empty.
CaseRules QueryCaseRules(int number, const std::array<bool, 256>& lead);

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
/// critical errors, turns them off.
void StartUp();

}  // namespace platform
