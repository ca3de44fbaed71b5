// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/codeset.h"
#include "platform/platform.h"

namespace platform {

const size_t kPathLimit = PATH_MAX;

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

ErrorCause CauseOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ErrorCause::kNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ErrorCause::kAccessDenied;
    case ETXTBSY:
    case EBUSY:
      return ErrorCause::kSharingViolation;
    case EMFILE:
    case ENFILE:
      return ErrorCause::kTooManyOpenFiles;
    case ENAMETOOLONG:
    case ELOOP:
      return ErrorCause::kBadPath;
    default:
      return ErrorCause::kOtherOpen;
  }
}

OpenResult Failed(ErrorCause cause, int system_error) { return {cause, system_error}; }

// Names are bytes: the system is asked with the shown bytes themselves.
const char* Native(const Path& path) { return path.shown().c_str(); }

// The working directory, which does not change during a run; empty when
// it cannot be found.
const std::string& WorkingDirectory() {
  static const std::string cwd = [] {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
  }();
  return cwd;
}

// The length of FullPath(path) is worked out without building it: this runs
// for every file opened or created.
bool PathTooLong(const Path& path) {
  const std::string& shown = path.shown();
  if (shown.size() >= kPathLimit) return true;
  if (!shown.empty() && shown[0] == '/') return false;
  const std::string& cwd = WorkingDirectory();
  if (cwd.empty()) return true;
  return cwd.size() + (cwd == "/" ? 0 : 1) + shown.size() >= kPathLimit;
}

// Identities for what cannot be examined: never equal to any other, so such
// a directory is never taken for one already being walked.
FileId UniqueId() {
  static uint64_t next = 0;
  return {UINT64_MAX, next++};
}

// The kind a directory listing gives an entry, without following links.
EntryKind ListedKind(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return EntryKind::kOther;
    default:
      return EntryKind::kFile;
  }
}

}  // namespace

Path::Path(std::string typed) : shown_(std::move(typed)) {}

Path Path::operator+(std::string_view typed) const {
  Path joined = *this;
  joined.shown_ += typed;
  return joined;
}

struct FileAccess {
  static void Set(File* file, int fd) { file->handle_ = fd; }
  static int Get(const File& file) { return Fd(file.handle_); }
};

File::~File() {
  if (IsOpen()) ::close(Fd(handle_));
}

SysError File::Read(char* buffer, size_t size, size_t* got) {
  for (;;) {
    ssize_t n = ::read(Fd(handle_), buffer, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

SysError File::Write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(Fd(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

SysError File::Close() {
  int fd = Fd(handle_);
  handle_ = -1;
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

EntryInfo Inspect(const Path& path, EntryKind listed) {
  const char* name = path.shown().empty() ? "." : Native(path);
  struct stat st;
  if (::stat(name, &st) != 0) {
    // Only a name that no longer exists is passed over. A link that leads
    // nowhere, or a name that cannot be examined (too long, or in a
    // directory that may be listed but not searched), keeps the kind its
    // listing gave it: a file is handed on, and its open then fails and is
    // reported.
    bool gone = (errno == ENOENT || errno == ENOTDIR) && ::lstat(name, &st) != 0 &&
                (errno == ENOENT || errno == ENOTDIR);
    if (gone) return {EntryKind::kMissing, {}};
    return {listed, UniqueId()};
  }
  FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (S_ISDIR(st.st_mode)) return {EntryKind::kDirectory, id};
  if (S_ISREG(st.st_mode)) return {EntryKind::kFile, id};
  return {EntryKind::kOther, id};
}

std::vector<DirEntry> ListDirectory(const Path& dir, const NamePattern& pattern) {
  std::vector<std::pair<std::string, EntryKind>> names;
  DIR* d = ::opendir(dir.shown().empty() ? "." : Native(dir));
  if (d != nullptr) {
    while (const dirent* entry = ::readdir(d)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || !MatchesPattern(pattern, name)) continue;
      names.emplace_back(name, ListedKind(entry->d_type));
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<DirEntry> entries;
  entries.reserve(names.size());
  for (const auto& [name, listed] : names) entries.push_back({dir + name, listed});
  return entries;
}

OpenResult OpenForReading(const Path& path, File* file, FileAttributes* attributes) {
  if (PathTooLong(path)) return Failed(ErrorCause::kBadPath, 0);
  // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below.
  int fd = ::open(Native(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failed(CauseOf(errno), errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return Failed(ErrorCause::kOtherOpen, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failed(ErrorCause::kNotRegular, 0);
  }
  FileAccess::Set(file, fd);
  *attributes = {static_cast<uint32_t>(st.st_mode), static_cast<uint32_t>(st.st_uid),
                 static_cast<uint32_t>(st.st_gid)};
  return {};
}

OpenResult CreateExclusive(const Path& path, File* file) {
  if (PathTooLong(path)) return Failed(ErrorCause::kBadPath, 0);
  auto create = [&] {
    return ::open(Native(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  S_IRUSR | S_IWUSR);
  };
  // Usually nothing stands at the name: the removal is tried only when the
  // exclusive create finds something (a link included, never followed).
  int fd = create();
  if (fd < 0 && errno == EEXIST) {
    if (::unlink(Native(path)) != 0 && errno != ENOENT) return Failed(CauseOf(errno), errno);
    fd = create();
  }
  if (fd < 0) return Failed(CauseOf(errno), errno);
  FileAccess::Set(file, fd);
  return {};
}

bool ApplyAttributes(File& file, const FileAttributes& attributes) {
  int fd = FileAccess::Get(file);
  // Owner first: changing it may clear permission bits. Where the owner
  // cannot be given, the group may still be; where neither can, the file
  // belongs to the user who ran the tool.
  if (::fchown(fd, attributes.owner, attributes.group) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), attributes.group);
  }
  mode_t mode = static_cast<mode_t>(attributes.mode) & (S_IRWXU | S_IRWXG | S_IRWXO);
  return ::fchmod(fd, mode | S_IWUSR) == 0;
}

bool ReplaceFile(const Path& from, const Path& to) {
  return ::rename(Native(from), Native(to)) == 0;
}

std::string FullPath(const Path& path) {
  const std::string& shown = path.shown();
  if (!shown.empty() && shown[0] == '/') return shown;
  const std::string& cwd = WorkingDirectory();
  if (cwd.empty()) return {};
  return cwd == "/" ? cwd + shown : cwd + "/" + shown;
}

std::string ErrorText(SysError error) { return std::strerror(error); }

void WriteConsoleLine(std::string_view text) {
  // The console is only a report: a write that fails (a closed pipe, a full
  // disk under a redirection) loses the text and nothing else.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::clearerr(stdout);
}

int EnvironmentCodePage() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return CodePageOfCodeset(CodesetOfLocale(value));
  }
  return 0;
}

// POSIX systems have no ANSI code page: the environment names one instead.
std::optional<SystemCodePage> QuerySystemCodePage() { return std::nullopt; }

std::vector<std::string> Arguments(int argc, char** argv, const std::array<bool, 256>& /*lead*/) {
  // The shell has split the command line already.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void StartUp() {
  // A reader that goes away must not end the run half done: a write to a
  // closed pipe then fails with EPIPE instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
