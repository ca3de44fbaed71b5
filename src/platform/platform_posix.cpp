// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/codeset.h"
#include "platform/platform.h"
#include "platform/platform_system.h"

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

// A failed open, create, look-up, rename or removal, classified by its
// error; and a failed write, sync, close or copy of attributes.
Status OpenFailure(int error) { return {CauseOf(error), error}; }
Status WriteFailure(int error) { return {ErrorCause::kWrite, error}; }

// Names are bytes: the system is asked with the shown bytes themselves.
const char* Native(const Path& path) { return path.shown().c_str(); }

// The working directory; none when it cannot be found.
std::optional<std::string> WorkingDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

int64_t Ticks(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileMetadata MetadataFrom(const struct stat& st) {
  FileMetadata metadata;
  metadata.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  metadata.size = static_cast<uint64_t>(st.st_size);
  metadata.modified = Ticks(st.st_mtim);
  metadata.changed = Ticks(st.st_ctim);
  metadata.mode = static_cast<uint32_t>(st.st_mode);
  metadata.owner = static_cast<uint32_t>(st.st_uid);
  metadata.group = static_cast<uint32_t>(st.st_gid);
  return metadata;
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

// The extended attributes that hold a file's access ACL and a directory's
// default ACL, which every file created in it inherits.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// Attributes a rewritten file never takes over: a privilege granted to the
// old file, and signatures of the old content; and XFS's own storage of the
// ACLs, which root sees among the attributes: the ACL is carried over as the
// ACL, once.
bool NeverCopied(std::string_view name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm" ||
         name == "trusted.SGI_ACL_FILE" || name == "trusted.SGI_ACL_DEFAULT";
}

// Reads what `get(buffer, size)` returns, a call that reports the size it
// needs when given none (the ...xattr calls). False with errno set on failure.
template <typename Get>
bool ReadSized(Get get, std::string* out) {
  for (;;) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    out->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    ssize_t got = get(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // It grew in between: ask again.
  }
}

bool ReadAttribute(int fd, const char* name, std::string* value) {
  return ReadSized([&](char* buffer, size_t size) { return ::fgetxattr(fd, name, buffer, size); },
                   value);
}

// Whether the directory `dir` has a default ACL; 1 too when that cannot be
// told, so that what its new files inherit is then removed file by file.
int AskDefaultAcl(int dir) {
  if (::fgetxattr(dir, kDefaultAcl, nullptr, 0) >= 0) return 1;
  return errno == ENODATA || errno == ENOTSUP ? 0 : 1;
}

// Removes the access ACL that the new file `fd` may have inherited from its
// directory's default ACL. False when it has one that cannot be removed.
bool RemoveInheritedAcl(int fd) {
  return ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// What CopyExtendedAttributes did.
struct Copied {
  bool ok = true;
  bool acl = false;  // An ACL was set on the new file.
  // The new file may hold an ACL inherited from its directory that was not
  // looked for: its directory had no default ACL when last asked.
  bool relies_on_directory = false;
};

// Copies the extended attributes of `from` to the new file `to`, created in
// the directory `dir` whose last answer on default ACLs is `*default_acl`:
// the access ACL exactly (or none), the others where they can be read and
// set. Not ok when the ACL cannot be carried over or the attributes cannot
// be listed.
Copied CopyExtendedAttributes(int from, int to, int dir, std::atomic<int>* default_acl) {
  std::string names;
  if (!ReadSized([&](char* buffer, size_t size) { return ::flistxattr(from, buffer, size); },
                 &names)) {
    // A file system without extended attributes has no ACLs either.
    return {errno == ENOTSUP, false, false};
  }
  bool has_acl = false;
  std::string value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    const std::string_view view = name;
    at += view.size() + 1;
    if (view == kAccessAcl) {
      has_acl = true;
    } else if (!NeverCopied(view) && ReadAttribute(from, name, &value)) {
      (void)::fsetxattr(to, name, value.data(), value.size(), 0);
    }
  }
  if (has_acl) {
    return {ReadAttribute(from, kAccessAcl, &value) &&
                ::fsetxattr(to, kAccessAcl, value.data(), value.size(), 0) == 0,
            true, false};
  }
  // A default ACL of the directory gives each new file an ACL of its own.
  // Whether it has one is a question of the directory, asked once: after
  // this file was created, which is therefore looked at itself, like every
  // file of a directory that has one. Before a group is flushed the
  // directory is asked again (ConfirmNoInheritedAcl), which finds a default
  // ACL set meanwhile.
  if (default_acl->load() < 0) {
    default_acl->store(AskDefaultAcl(dir));
    return {RemoveInheritedAcl(to), false, false};
  }
  if (default_acl->load() > 0) return {RemoveInheritedAcl(to), false, false};
  return {true, false, true};
}

}  // namespace

Path::Path(std::string typed) : shown_(std::move(typed)) {}

Path Path::operator+(std::string_view typed) const {
  Path joined = *this;
  joined.shown_ += typed;
  return joined;
}

Path Path::operator+(const Path& name) const { return *this + name.shown_; }

PlatformSystem::PlatformSystem() : working_directory_(WorkingDirectory()) {}

Status PlatformSystem::Read(File& file, char* buffer, size_t size, size_t* got) {
  for (;;) {
    ssize_t n = ::read(Fd(file.handle()), buffer, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return {};
    }
    if (errno != EINTR) return {ErrorCause::kRead, errno};
  }
}

Status PlatformSystem::Write(File& file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(Fd(file.handle()), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailure(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    file.unsynced_ += static_cast<size_t>(n);
  }
  // Start writing to the disk what has piled up, without waiting, so that a
  // large file's flush has little left to do. A small file's write-back is
  // started once it is complete.
  constexpr size_t kWriteBackStep = size_t{1} << 20;
  if (file.unsynced_ >= kWriteBackStep) StartWriteBack(file);
  return {};
}

void PlatformSystem::StartWriteBack(File& file) {
  (void)::sync_file_range(Fd(file.handle()), 0, 0, SYNC_FILE_RANGE_WRITE);
  file.unsynced_ = 0;
}

Status PlatformSystem::Sync(File& file) {
  return ::fdatasync(Fd(file.handle())) == 0 ? Status() : WriteFailure(errno);
}

Status PlatformSystem::SyncWithMetadata(File& file) {
  return ::fsync(Fd(file.handle())) == 0 ? Status() : WriteFailure(errno);
}

Status PlatformSystem::WaitWritten(File& file) {
  constexpr unsigned kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  for (;;) {
    if (::sync_file_range(Fd(file.handle()), 0, 0, kWriteAndWait) == 0) return {};
    if (errno != EINTR) return WriteFailure(errno);
  }
}

Status PlatformSystem::Close(File& file) {
  const int fd = Fd(file.TakeHandle());
  if (fd < 0) return {};
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  return ::close(fd) == 0 ? Status() : WriteFailure(errno);
}

void PlatformSystem::CloseDirectory(Directory& dir) {
  if (dir.handle() >= 0) ::close(Fd(dir.handle()));
}

namespace {

int DirFd(const Directory& dir) { return Fd(dir.handle()); }
int FdOf(const File& file) { return Fd(file.handle()); }

}  // namespace

Status PlatformSystem::OpenDirectory(const Directory* parent, const Path& name,
                                     std::shared_ptr<Directory>* directory) {
  const int at = parent != nullptr ? DirFd(*parent) : AT_FDCWD;
  const char* native = name.shown().empty() ? "." : Native(name);
  // An entry of a held directory is a single name: with O_NOFOLLOW, ELOOP
  // says that it is a link.
  const int no_follow = parent != nullptr ? O_NOFOLLOW : 0;
  int fd = ::openat(at, native, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | no_follow);
  if (fd < 0 && parent != nullptr && errno == ELOOP) return {ErrorCause::kLink, ELOOP};
  if (fd < 0) return OpenFailure(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return {ErrorCause::kOtherOpen, error};
  }
  Path path = parent != nullptr ? parent->path() + name.shown() + "/" : name;
  *directory = std::make_shared<Directory>(this, fd, std::move(path), MetadataFrom(st).id);
  return {};
}

EntryInfo PlatformSystem::Inspect(const Directory& dir, const Path& name, EntryKind listed) {
  struct stat st;
  if (::fstatat(DirFd(dir), Native(name), &st, 0) != 0) {
    // Only a name that no longer exists is passed over. A link that leads
    // nowhere, or a name that cannot be examined, keeps the kind its listing
    // gave it: a file is handed on, and its open then fails and is reported.
    bool gone = (errno == ENOENT || errno == ENOTDIR) &&
                ::fstatat(DirFd(dir), Native(name), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                (errno == ENOENT || errno == ENOTDIR);
    if (gone) return {EntryKind::kMissing, {}};
    return {listed, {}};
  }
  const FileMetadata metadata = MetadataFrom(st);
  if (S_ISDIR(st.st_mode)) return {EntryKind::kDirectory, metadata};
  if (S_ISREG(st.st_mode)) return {EntryKind::kFile, metadata};
  return {EntryKind::kOther, metadata};
}

Status PlatformSystem::ListDirectory(const Directory& dir, const NamePattern& pattern,
                                     std::vector<DirEntry>* entries) {
  struct Listed {
    std::string name;
    unsigned char type;
    bool matches;
    bool operator<(const Listed& other) const { return name < other.name; }
  };
  std::vector<Listed> names;
  Status status;
  // Read straight through the held descriptor, from its start: its position
  // in the listing is used by nothing else.
  const int fd = DirFd(dir);
  // Only a refusal is told apart from the failures to read.
  auto failure = [](int error) -> Status {
    return {error == EACCES || error == EPERM ? ErrorCause::kAccessDenied : ErrorCause::kRead,
            error};
  };
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    status = failure(errno);
  } else {
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
      const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
      if (got < 0) status = failure(errno);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const bool matches = MatchesPattern(pattern, name);
        if (matches || pattern.every_entry)
          names.push_back({std::string(name), entry->d_type, matches});
      }
    }
  }
  std::sort(names.begin(), names.end());
  entries->clear();
  entries->reserve(names.size());
  for (Listed& listed : names) {
    const bool may_be_directory =
        listed.type == DT_DIR || listed.type == DT_LNK || listed.type == DT_UNKNOWN;
    entries->push_back(
        {Path(std::move(listed.name)), ListedKind(listed.type), may_be_directory, listed.matches});
  }
  return status;
}

Status PlatformSystem::MetadataOf(const Place& place, FileMetadata* metadata) {
  const Directory& dir = *place.dir;
  const Path& name = place.name;
  struct stat st;
  if (::fstatat(DirFd(dir), Native(name), &st, 0) != 0) return OpenFailure(errno);
  *metadata = MetadataFrom(st);
  return {};
}

Status PlatformSystem::CheckEntry(const Place& place, const FileId& id) {
  const Directory& dir = *place.dir;
  const Path& name = place.name;
  struct stat st;
  if (::fstatat(DirFd(dir), Native(name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return OpenFailure(errno);
  }
  if (!(MetadataFrom(st).id == id)) return {ErrorCause::kSharingViolation, 0};
  return {};
}

Status PlatformSystem::OpenForReading(const Place& place, File* file, FileMetadata* metadata) {
  const Directory& dir = *place.dir;
  const Path& name = place.name;
  // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below.
  int fd = ::openat(DirFd(dir), Native(name), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return OpenFailure(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return {ErrorCause::kOtherOpen, error};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {ErrorCause::kNotRegular, 0};
  }
  *file = File(this, fd);
  *metadata = MetadataFrom(st);
  return {};
}

Status PlatformSystem::CreateFresh(const Place& place, File* file, FileMetadata* metadata) {
  const Directory& dir = *place.dir;
  const Path& name = place.name;
  const int fd =
      ::openat(DirFd(dir), Native(name),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) return {ErrorCause::kExists, EEXIST};
  if (fd < 0) return OpenFailure(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return {ErrorCause::kOtherOpen, error};
  }
  *file = File(this, fd);
  *metadata = MetadataFrom(st);
  return {};
}

Status PlatformSystem::ApplyAttributes(const File& from, const FileMetadata& from_metadata,
                                       File& to, const FileMetadata& to_metadata,
                                       const Directory& dir) {
  int fd = FdOf(to);
  // Owner first: changing it may clear permission bits. Where the owner
  // cannot be given, the group may still be; where neither can, the file
  // belongs to the user who ran the tool.
  // That the user may not give them (EPERM, or EINVAL for an id this user
  // namespace cannot map) is no failure of the rewrite; any other failure
  // (an I/O error) is one, as the permission step's would be.
  const auto may_not = [](int error) { return error == EPERM || error == EINVAL; };
  if ((from_metadata.owner != to_metadata.owner || from_metadata.group != to_metadata.group) &&
      ::fchown(fd, from_metadata.owner, from_metadata.group) != 0) {
    if (!may_not(errno)) return WriteFailure(errno);
    if (::fchown(fd, static_cast<uid_t>(-1), from_metadata.group) != 0 && !may_not(errno)) {
      return WriteFailure(errno);
    }
  }
  // The ACL before the permission bits: until then the file keeps the
  // owner-only access it was created with (an ACL inherited from the
  // directory included), and no one else can open it in between. Setting
  // the bits afterwards leaves the ACL as it was: of a file with an ACL, the
  // group bits are the ACL's mask, and the owner's entry gains write.
  const Copied copied = CopyExtendedAttributes(FdOf(from), fd, DirFd(dir), &dir.default_acl_);
  if (!copied.ok) return WriteFailure(errno);
  to.relies_on_directory_ = copied.relies_on_directory;
  const mode_t mode =
      (static_cast<mode_t>(from_metadata.mode) & (S_IRWXU | S_IRWXG | S_IRWXO)) | S_IWUSR;
  // The bits the file was created with stay as they were unless an ACL was
  // set (which sets the group bits to its mask): where they are the ones
  // wanted already, there is nothing to set.
  if (!copied.acl && (static_cast<mode_t>(to_metadata.mode) & 07777) == mode) return {};
  return ::fchmod(fd, mode) == 0 ? Status() : WriteFailure(errno);
}

Status PlatformSystem::ConfirmNoInheritedAcl(File& file, const Directory& dir, bool ask) {
  if (!file.ReliesOnDirectory()) return {};
  file.relies_on_directory_ = false;
  std::atomic<int>* default_acl = &dir.default_acl_;
  if (ask) default_acl->store(AskDefaultAcl(DirFd(dir)));
  if (default_acl->load() == 0 || RemoveInheritedAcl(FdOf(file))) return {};
  return WriteFailure(errno);
}

Status PlatformSystem::ReplaceFile(const Place& from, const Place& to) {
  const int dir = DirFd(*from.dir);
  if (::renameat(dir, Native(from.name), dir, Native(to.name)) == 0) return {};
  return OpenFailure(errno);
}

namespace {

// False under a limit on address space below 256 MB, which the stack of
// another thread (and the buffers and memory arena of each one that
// rewrites files) could take the run's room from.
bool RoomForThreads() {
  constexpr rlim_t kRoomForTwo = rlim_t{256} << 20;
  struct rlimit space;
  return ::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY ||
         space.rlim_cur >= kRoomForTwo;
}

// True when the file system on device `device` is an ext4 with its journal
// inside it, which the kernel lists as /proc/fs/jbd2/NAME-8 (the journal's
// inode is 8). An ext2, or an ext4 made without a journal, shares ext4's
// type but commits nothing in order; a journal on another device is not
// recognised, and is taken as none.
bool HasInternalJournal(dev_t device) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device), minor(device));
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* name = std::strrchr(target, '/');
  const std::string journal = std::string("/proc/fs/jbd2/") + (name ? name + 1 : target) + "-8";
  return ::access(journal.c_str(), F_OK) == 0;
}

}  // namespace

FlushMethod PlatformSystem::FlushMethodOf(const File& file) {
  if (const std::optional<std::string> forced = Environment("LEXSWAP_FLUSH")) {
    const std::string_view name = *forced;
    if (name == "each") return FlushMethod::kEachFile;
    if (name == "batch") return FlushMethod::kWrittenThenOne;
    if (name == "filesystem") return FlushMethod::kFileSystem;
  }
  // ext4 (jbd2) and XFS commit their journals in order, each commit after a
  // flush of the device's cache: once the last file's fsync has committed,
  // every file's size and blocks, allocated when it was written out, are
  // committed with it, and the data written out before it is on stable
  // storage; every later rename is committed after them. btrfs logs what an
  // fsync names apart from its transaction, and a rename of a file it has
  // logged is logged too: a sync of later files or of one directory then
  // puts later renames on the disk before earlier ones, which the power-cut
  // test shows; only the commit of the transaction (syncfs) keeps their
  // order there. Of other file systems nothing is known: each file is
  // synced, several at once, and each directory renamed into. The power-cut
  // test (tests/powercut) shows the choice on ext4, XFS and btrfs; the
  // figures that made it are in bench/RESULTS.md.
  constexpr decltype(statfs::f_type) kExt4 = 0xEF53;
  constexpr decltype(statfs::f_type) kXfs = 0x58465342;
  constexpr decltype(statfs::f_type) kBtrfs = 0x9123683E;
  const int fd = FdOf(file);
  struct statfs fs;
  struct stat st;
  if (::fstatfs(fd, &fs) != 0) return FlushMethod::kEachFile;
  if (fs.f_type == kXfs) return FlushMethod::kWrittenThenOne;
  if (fs.f_type == kBtrfs) return FlushMethod::kFileSystem;
  if (fs.f_type == kExt4 && ::fstat(fd, &st) == 0 && HasInternalJournal(st.st_dev)) {
    return FlushMethod::kWrittenThenOne;
  }
  return FlushMethod::kEachFile;
}

void PlatformSystem::SyncFiles(std::span<File* const> files, std::span<Status> statuses) {
  // Syncs that wait at once can be committed together (by one journal
  // commit on ext4 and XFS: on the disk here, four threads took three
  // quarters of the time of one); a few threads are enough to fill each
  // commit, which waits for the device. Where a thread cannot be had,
  // or would take the room of a low limit on address space, the threads
  // there are (at least this one) do them all.
  constexpr size_t kThreads = 4;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
      statuses[i] = Sync(*files[i]);
    }
  };
  const size_t wanted = RoomForThreads() ? std::min(kThreads, files.size()) : 1;
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (size_t n = 1; n < wanted; ++n) {
    try {
      threads.push_back(StartThread(work));
    } catch (const std::system_error&) {
      break;  // The threads started, and this one, do the rest.
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
}

Status PlatformSystem::SyncFileSystem(const File& file) {
  return ::syncfs(FdOf(file)) == 0 ? Status() : WriteFailure(errno);
}

Status PlatformSystem::SyncFileSystemOf(const Directory& dir) {
  if (::syncfs(DirFd(dir)) == 0) return {};
  // EINVAL, ENOSYS: the file system or the system offers no such sync.
  if (errno == EINVAL || errno == ENOSYS) return {};
  return WriteFailure(errno);
}

Status PlatformSystem::SyncDirectory(const Directory& dir) {
  if (::fsync(DirFd(dir)) == 0) return {};
  // EINVAL, ENOSYS: the file system or the system offers no such sync.
  if (errno == EINVAL || errno == ENOSYS) return {};
  return WriteFailure(errno);
}

Status PlatformSystem::RemoveFile(const Place& place) {
  if (::unlinkat(DirFd(*place.dir), Native(place.name), 0) == 0) return {};
  return OpenFailure(errno);
}

namespace {

// The limit on open files, or 0 when there is none or it cannot be read.
size_t OpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

size_t PlatformSystem::MostWaiting() {
  // A quarter of the limit for the waiting files and their directories, an
  // eighth for the walk's directories, which leaves room for the files in
  // hand and for other libraries.
  constexpr size_t kMost = 1024;
  const size_t limit = OpenFileLimit();
  return limit == 0 ? kMost : std::clamp<size_t>(limit / 4, 1, kMost);
}

size_t PlatformSystem::MostHeldDirectories() {
  constexpr size_t kMost = 64;
  const size_t limit = OpenFileLimit();
  return limit == 0 ? kMost : std::clamp<size_t>(limit / 8, 1, kMost);
}

namespace {

// The cores the CPU quota in the cgroup (v2) file `path` ("<quota>
// <period>") lets a process keep busy, rounded up; 0 for none ("max", or
// nothing readable).
size_t CoresOfQuotaIn(const std::string& path) {
  std::ifstream file(path);
  std::string quota;
  uint64_t period = 0;
  if (!(file >> quota >> period) || quota == "max" || period == 0) return 0;
  char* end = nullptr;
  const unsigned long long micros = std::strtoull(quota.c_str(), &end, 10);
  if (end == quota.c_str() || *end != '\0' || micros == 0) return 0;
  return static_cast<size_t>((micros + period - 1) / period);
}

// The fewest cores a CPU quota of this process's cgroup or of one above it
// allows; 0 when none limits it.
size_t CoresOfQuota() {
#ifdef __linux__
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  std::string group;
  while (std::getline(self, line)) {
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  }
  size_t most = 0;
  for (;;) {
    const size_t cores = CoresOfQuotaIn("/sys/fs/cgroup" + group + "/cpu.max");
    if (cores > 0 && (most == 0 || cores < most)) most = cores;
    const size_t cut = group.rfind('/');
    if (group.empty() || cut == std::string::npos) break;
    group.resize(cut);
  }
  return most;
#else
  return 0;
#endif
}

}  // namespace

size_t PlatformSystem::UsableCores() {
  if (!RoomForThreads()) return 1;
  size_t cores = std::max<unsigned>(1, std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = std::max<size_t>(1, static_cast<size_t>(CPU_COUNT(&set)));
  }
#endif
  if (const size_t quota = CoresOfQuota(); quota > 0) cores = std::min(cores, quota);
  return cores;
}

bool Status::OutOfSpace() const { return system_error_ == ENOSPC || system_error_ == EDQUOT; }

std::optional<std::string> PlatformSystem::FullPath(const Path& path) {
  const std::string& shown = path.shown();
  if (!shown.empty() && shown[0] == '/') return shown;
  if (!working_directory_) return std::nullopt;
  const std::string& cwd = *working_directory_;
  return cwd == "/" ? cwd + shown : cwd + "/" + shown;
}

std::string ErrorText(SysError error) { return std::strerror(error); }

ReportedCodePage QueryCodePage() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {CodePageOfCodeset(CodesetOfLocale(value)), {}};
  }
  return {};
}

std::vector<std::string> Arguments(int argc, char** argv, const std::array<bool, 256>& /*lead*/) {
  // The shell has split the command line already.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

// Written by the handler, on whichever thread the signal lands, and read by
// every thread: a lock-free atomic is both signal-safe and free of races.
std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RecordStop(int signal) {
  const int saved = errno;
  stop_requested.store(signal, std::memory_order_relaxed);
  errno = saved;
}

}  // namespace

void StartUp() {
  // A reader that goes away must not end the run half done: a write to a
  // closed pipe then fails with EPIPE instead of killing the process. So
  // must a file-size limit: a write past it fails with EFBIG, an ordinary
  // write failure of that file.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // A request to stop is taken up between files and between blocks, where
  // the temporary files of the files not yet renamed can be removed.
  struct sigaction action {};
  action.sa_handler = RecordStop;
  ::sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
  // Keep the standard descriptors taken (by /dev/null where they were
  // closed), so that a file the run holds open can never become standard
  // output and receive console text.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null != -1 && null != fd) ::close(null);
    }
  }
}

int PlatformSystem::StopRequested() { return stop_requested.load(std::memory_order_relaxed); }

void PlatformSystem::EndAsRequested(int request) {
  // SIGQUIT's default action also dumps core: of a run that stopped as asked
  // there is nothing to look at, so none is written.
  struct rlimit no_core {};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(request, SIG_DFL);
  ::raise(request);
  // A signal whose default action is not to end the process.
  std::_Exit(128 + request);
}

}  // namespace platform
