/*
 * Keeps a whole file tree in memory and answers the file calls from it, so that call order,
 * failures and another program's moves can be staged without a disk. Inodes are held by number,
 * directories map names to those numbers, and the handles given out are tokens that lead back to
 * an inode. A faked file call first passes through Enter, which runs hooks, logs the call, picks
 * an injected error and returns the lock that the call holds to its end. Functions that build or
 * read back the tree lock the same mutex but leave no log entry. The helpers below them expect the
 * lock to be held, except Enter and FileEntry, which take it themselves.
 */
#include "rewrite/fake_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#ifdef _WIN32
// ERROR_DISK_FULL, which platform::Status::OutOfSpace looks for there.
const platform::SysError FakeSystem::kOutOfSpace = 112;
#else
const platform::SysError FakeSystem::kOutOfSpace = ENOSPC;
#endif
const platform::SysError FakeSystem::kIoError = EIO;

namespace {

// The type bits of a mode, as in st_mode.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kTypeLink = 0120000;
// The links a path may pass through before it counts as a loop.
constexpr int kMostHops = 40;

// The cause the real open, create, look-up, rename and removal give for
// `error`.
platform::ErrorCause CauseOf(platform::SysError error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return platform::ErrorCause::kNotFound;
    case EACCES:
    case EPERM:
    // RemoveFile on a directory and a rename of a file onto a directory both end here.
    case EISDIR:
    case EROFS:
      return platform::ErrorCause::kAccessDenied;
    case ETXTBSY:
    case EBUSY:
      return platform::ErrorCause::kSharingViolation;
    case EMFILE:
    case ENFILE:
      return platform::ErrorCause::kTooManyOpenFiles;
    case ENAMETOOLONG:
    case ELOOP:
      return platform::ErrorCause::kBadPath;
    // Takes in what has no cause of its own, such as ENOTEMPTY and EINVAL from RenameEntry or an
    // injected EIO. The number itself is still handed on in the Status.
    default:
      return platform::ErrorCause::kOtherOpen;
  }
}

platform::Status Failed(platform::SysError error) { return {CauseOf(error), error}; }

// The outcome of a write, sync or close that gave `error` (0: none).
platform::Status Written(platform::SysError error) {
  if (error == 0) return {};
  return {platform::ErrorCause::kWrite, error};
}

bool IsSeparator(char c) { return platform::kMaskSeparators.find(c) != std::string_view::npos; }

// The components of `path`, empty ones left out.
std::vector<std::string_view> Components(std::string_view path) {
  // The parts are views into `path`, so they must not outlive it. Parent also relies on this when
  // it works out an offset from a part's address.
  std::vector<std::string_view> parts;
  size_t begin = 0;
  // Runs one step past the last byte so that a final component without a separator is stored too.
  // "a//b/" gives "a" and "b": the empty stretches fail the test k > begin.
  for (size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || IsSeparator(path[k])) {
      if (k > begin) parts.push_back(path.substr(begin, k - begin));
      begin = k + 1;
    }
  }
  return parts;
}

void Require(bool ok, const std::string& what) {
  // Thrown for mistakes in a test's own setup, not for outcomes a call should report. Callers hold
  // the mutex through a guard, so unwinding releases it.
  if (!ok) throw std::runtime_error("fake system: " + what);
}

std::string Joined(const std::string& path, const std::string& name) {
  // An empty path adds no slash, so Files("") gives keys such as "a/b" rather than "/a/b".
  return path.empty() ? name : path + "/" + name;
}

}  // namespace

// One node of the tree. The type bits of `mode` decide which of data, entries and parent have a
// meaning.
struct FakeSystem::Inode {
  uint32_t mode = 0;  // Type and permission bits.
  // The number of directory entries that name this inode. "." and ".." are not stored and not
  // counted, so a directory has 1.
  uint32_t links = 0;
  // Values of the counter tick_, not times of day. They only tell which change came later.
  int64_t modified = 0;
  int64_t changed = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  std::string data;                         // A file's content, or a link's target.
  std::map<std::string, uint64_t> entries;  // A directory's, in byte order.
  // What ".." leads to, and the way up that RenameEntry walks. Link and RenameEntry keep it in
  // step with the entries.
  uint64_t parent = 0;                      // A directory's.

  bool IsFile() const { return (mode & kTypeMask) == kTypeFile; }
  bool IsDirectory() const { return (mode & kTypeMask) == kTypeDirectory; }
  bool IsLink() const { return (mode & kTypeMask) == kTypeLink; }
};

// An open handle holds the inode number, so a rename or removal of the name does not disturb it.
// Its log entries keep the path it was opened by, even after a rename.
struct FakeSystem::OpenFile {
  uint64_t ino = 0;
  std::string path;  // As it was opened by.
  size_t position = 0;
  bool writing = false;
};

// The result of following a path: `ino` counts only when `error` is 0.
struct FakeSystem::Lookup {
  uint64_t ino = 0;
  platform::SysError error = 0;
  bool ok() const { return error == 0; }
};

FakeSystem::FakeSystem() {
  root_ = NewInode(kTypeDirectory, 0755);
  // No directory names the root, so Link never counts it and its one link is set by hand.
  At(root_).links = 1;
  // The root is its own parent, which keeps ".." at the top from leading out of the tree.
  At(root_).parent = root_;
}

FakeSystem::~FakeSystem() = default;

// The System calls.

platform::Status FakeSystem::OpenDirectory(const platform::Directory* parent,
                                           const platform::Path& name,
                                           std::shared_ptr<platform::Directory>* dir) {
  // A directory opened through its parent gets a path that ends in a separator. Inspect depends on
  // that when it joins path and name for its log entry.
  platform::Path path =
      parent != nullptr ? parent->path() + name.shown() + std::string(1, platform::kPathSeparator)
                        : name;
  platform::SysError injected;
  const auto lock = Enter("opendir " + path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  // An entry of a parent is not followed when it is a link; a typed path is.
  const Lookup found =
      Resolve(parent != nullptr ? DirectoryInode(*parent) : root_, name.shown(), parent == nullptr);
  if (!found.ok()) return Failed(found.error);
  // Must come before the directory test: an unfollowed link would otherwise fail as ENOTDIR and be
  // reported as not found.
  if (parent != nullptr && At(found.ino).IsLink()) return {platform::ErrorCause::kLink, ELOOP};
  if (!At(found.ino).IsDirectory()) return Failed(ENOTDIR);
  const uint32_t token = next_token_++;
  // The token stands for the inode, so the handle still means the same directory after it is
  // renamed.
  directories_[token] = found.ino;
  *dir = std::make_shared<platform::Directory>(nullptr, token, std::move(path),
                                               platform::FileId{kDevice, found.ino, true});
  return {};
}

platform::Status FakeSystem::ListDirectory(const platform::Directory& dir,
                                           const platform::NamePattern& pattern,
                                           std::vector<platform::DirEntry>* entries) {
  platform::SysError injected;
  const auto lock = Enter("list " + dir.path().shown(), &injected);
  // Emptied before the error checks, so a failed listing leaves no entries of an earlier one.
  entries->clear();
  if (injected == EACCES || injected == EPERM)
    return {platform::ErrorCause::kAccessDenied, injected};
  if (injected != 0) return {platform::ErrorCause::kRead, injected};
  for (const auto& [name, ino] : At(DirectoryInode(dir)).entries) {
    const bool matches = platform::MatchesPattern(pattern, name);
    // With every_entry set, names outside the pattern are listed as well, with `matches` false to
    // tell them apart.
    if (!matches && !pattern.every_entry) continue;
    const Inode& inode = At(ino);
    // The entry is described without following it: a link counts as kFile whatever it leads to,
    // and the third field is true for links and directories alike.
    entries->push_back(
        {platform::Path(name),
         inode.IsDirectory() ? platform::EntryKind::kDirectory : platform::EntryKind::kFile,
         inode.IsDirectory() || inode.IsLink(), matches});
  }
  return {};
}

platform::EntryInfo FakeSystem::Inspect(const platform::Directory& dir, const platform::Path& name,
                                        platform::EntryKind listed) {
  platform::SysError injected;
  const auto lock = Enter("inspect " + dir.path().shown() + name.shown(), &injected);
  // An injected failure is no proof that the entry is gone, so the listed kind stands, with empty
  // metadata.
  if (injected != 0) return {listed, {}};
  const uint64_t start = DirectoryInode(dir);
  const Lookup found = Resolve(start, name.shown(), true);
  if (!found.ok()) {
    // The second look-up, without following, separates a missing name from a link whose target is
    // missing. Both give ENOENT at first, but only the missing name becomes kMissing; the dangling
    // link keeps its listed kind.
    const bool gone = (found.error == ENOENT || found.error == ENOTDIR) &&
                      !Resolve(start, name.shown(), false).ok();
    return {gone ? platform::EntryKind::kMissing : listed, {}};
  }
  const Inode& inode = At(found.ino);
  const platform::EntryKind kind = inode.IsDirectory() ? platform::EntryKind::kDirectory
                                   : inode.IsFile()    ? platform::EntryKind::kFile
                                                       : platform::EntryKind::kOther;
  return {kind, MetadataFrom(found.ino)};
}

platform::Status FakeSystem::MetadataOf(const Place& place, platform::FileMetadata* metadata) {
  platform::SysError injected;
  const auto lock = Enter("status " + place.path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  const Lookup found = Resolve(DirectoryInode(*place.dir), place.name.shown(), true);
  if (!found.ok()) return Failed(found.error);
  *metadata = MetadataFrom(found.ino);
  return {};
}

platform::Status FakeSystem::CheckEntry(const Place& place, const platform::FileId& id) {
  platform::SysError injected;
  const auto lock = Enter("is-entry " + place.path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  // Not followed, so a link put at the name is compared by its own id and not by that of its
  // target.
  const Lookup found = Resolve(DirectoryInode(*place.dir), place.name.shown(), false);
  if (!found.ok()) return Failed(found.error);
  // The name exists but now stands for another file, for example after PutFile. No system error
  // belongs to that, hence the 0.
  if (!(MetadataFrom(found.ino).id == id)) return {platform::ErrorCause::kSharingViolation, 0};
  return {};
}

platform::Status FakeSystem::OpenForReading(const Place& place, platform::File* file,
                                            platform::FileMetadata* metadata) {
  platform::SysError injected;
  const auto lock = Enter("open " + place.path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  const Lookup found = Resolve(DirectoryInode(*place.dir), place.name.shown(), true);
  if (!found.ok()) return Failed(found.error);
  if (!At(found.ino).IsFile()) return {platform::ErrorCause::kNotRegular, 0};
  *file = Open(found.ino, place.path.shown(), false);
  *metadata = MetadataFrom(found.ino);
  return {};
}

platform::Status FakeSystem::CreateFresh(const Place& place, platform::File* file,
                                         platform::FileMetadata* metadata) {
  platform::SysError injected;
  const auto lock = Enter("create " + place.path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  std::string name;
  const Lookup dir = Parent(DirectoryInode(*place.dir), place.name.shown(), &name);
  if (!dir.ok()) return Failed(dir.error);
  const auto& entries = At(dir.ino).entries;
  // Anything at the name, a link included (never followed), stays.
  if (entries.count(name) != 0) return {platform::ErrorCause::kExists, EEXIST};
  // Only the owner may read or write the new file until ApplyAttributes gives it the permissions
  // of another.
  const uint64_t ino = NewInode(kTypeFile, 0600);
  Link(dir.ino, name, ino);
  *file = Open(ino, place.path.shown(), true);
  *metadata = MetadataFrom(ino);
  return {};
}

platform::Status FakeSystem::Read(platform::File& file, char* buffer, size_t size, size_t* got) {
  platform::SysError injected;
  const auto lock = Enter(FileEntry("read", file), &injected);
  if (injected != 0) return {platform::ErrorCause::kRead, injected};
  OpenFile* open = Opened(file);
  // A handle is for reading or for writing, never both: reading one from CreateFresh gives EBADF,
  // as does writing one from OpenForReading.
  if (open == nullptr || open->writing) return {platform::ErrorCause::kRead, EBADF};
  const std::string& data = At(open->ino).data;
  // The test guards the subtraction, which would wrap if the file was shortened below the position
  // while open. With 10 bytes, position 8 and size 4 this gives 2, and the next read gives 0, the
  // end of the file.
  const size_t n = open->position < data.size() ? std::min(size, data.size() - open->position) : 0;
  if (n > 0) std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(open->position), n, buffer);
  open->position += n;
  *got = n;
  return {};
}

platform::Status FakeSystem::Write(platform::File& file, const char* data, size_t size) {
  platform::SysError injected;
  const auto lock = Enter(FileEntry("write", file), &injected);
  if (injected != 0) return Written(injected);
  OpenFile* open = Opened(file);
  if (open == nullptr || !open->writing) return Written(EBADF);
  std::string& content = At(open->ino).data;
  // The content may be shorter than the position if it was replaced meanwhile; the gap is filled
  // with NULs. With 5 bytes, position 4 and size 3 it grows to 7, and then bytes 4 to 6 are
  // overwritten.
  if (content.size() < open->position + size) content.resize(open->position + size);
  content.replace(open->position, size, data, size);
  open->position += size;
  Touch(open->ino, true);
  return {};
}

platform::Status FakeSystem::ApplyAttributes(const platform::File& /*from*/,
                                             const platform::FileMetadata& from_metadata,
                                             platform::File& to,
                                             const platform::FileMetadata& /*to_metadata*/,
                                             const platform::Directory& /*dir*/) {
  platform::SysError injected;
  const auto lock = Enter(FileEntry("attributes", to), &injected);
  if (injected != 0) return Written(injected);
  OpenFile* open = Opened(to);
  if (open == nullptr) return Written(EBADF);
  Inode& inode = At(open->ino);
  // Keeps the type, takes the nine permission bits of the source and adds write permission for the
  // owner. A source of 0444 thus turns a file of 0100600 into 0100644.
  inode.mode = (inode.mode & kTypeMask) | (from_metadata.mode & 0777) | 0200;
  inode.owner = from_metadata.owner;
  inode.group = from_metadata.group;
  Touch(open->ino, false);
  return {};
}

void FakeSystem::StartWriteBack(platform::File& file) {
  platform::SysError injected;
  // Has no result to carry an injected error, so only the log entry and any hooks have an effect.
  const auto lock = Enter(FileEntry("write-back", file), &injected);
}

void FakeSystem::SyncFiles(std::span<platform::File* const> files,
                           std::span<platform::Status> statuses) {
  // Each file goes through Sync in turn and gets its own log entry, hook and failure. `statuses`
  // must be at least as long as `files`, and one failure does not stop the rest.
  for (size_t i = 0; i < files.size(); ++i) statuses[i] = Sync(*files[i]);
}

// The common body of the four calls that follow, which differ only in the word they log. Nothing
// is marked as durable; the log is the record that the call was made.
platform::Status FakeSystem::FileSync(const char* call, const platform::File& file) {
  platform::SysError injected;
  const auto lock = Enter(FileEntry(call, file), &injected);
  if (injected != 0) return Written(injected);
  return Written(Opened(file) != nullptr ? 0 : EBADF);
}

platform::Status FakeSystem::WaitWritten(platform::File& file) { return FileSync("wait", file); }

platform::Status FakeSystem::Sync(platform::File& file) { return FileSync("sync", file); }

platform::Status FakeSystem::SyncFileSystem(const platform::File& file) {
  return FileSync("flush", file);
}

platform::Status FakeSystem::SyncWithMetadata(platform::File& file) {
  return FileSync("fsync", file);
}

platform::Status FakeSystem::Close(platform::File& file) {
  // A file closed already: nothing to do, as with the real call.
  if (!file.IsOpen()) return {};
  platform::SysError injected;
  // The entry must be built before TakeHandle below, since FileEntry finds the path through the
  // handle.
  const auto lock = Enter(FileEntry("close", file), &injected);
  // Done even when an error is injected: a failed close still ends the handle, and OpenFiles no
  // longer counts it.
  files_.erase(static_cast<uint32_t>(file.TakeHandle()));
  return Written(injected);
}

platform::Status FakeSystem::ReplaceFile(const Place& from, const Place& to) {
  platform::SysError injected;
  const auto lock = Enter("rename " + from.path.shown() + " " + to.path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  // Both names are in the directory of `from`, as with the real call.
  const uint64_t dir = DirectoryInode(*from.dir);
  std::string from_name;
  std::string to_name;
  const Lookup from_dir = Parent(dir, from.name.shown(), &from_name);
  if (!from_dir.ok()) return Failed(from_dir.error);
  const Lookup to_dir = Parent(dir, to.name.shown(), &to_name);
  if (!to_dir.ok()) return Failed(to_dir.error);
  // The error numbers of RenameEntry are turned into causes here, while Rename turns the same
  // numbers into an exception.
  const int error = RenameEntry(from_dir.ino, from_name, to_dir.ino, to_name);
  return error == 0 ? platform::Status() : Failed(error);
}

platform::Status FakeSystem::RemoveFile(const Place& place) {
  platform::SysError injected;
  const auto lock = Enter("remove " + place.path.shown(), &injected);
  if (injected != 0) return Failed(injected);
  std::string name;
  const Lookup dir = Parent(DirectoryInode(*place.dir), place.name.shown(), &name);
  if (!dir.ok()) return Failed(dir.error);
  const auto& entries = At(dir.ino).entries;
  const auto found = entries.find(name);
  if (found == entries.end()) return Failed(ENOENT);
  if (At(found->second).IsDirectory()) return Failed(EISDIR);
  // Parent leaves the last name unfollowed, so for a link it is the link that goes and not its
  // target. A file still open stays readable through its handle.
  Unlink(dir.ino, name);
  return {};
}

platform::Status FakeSystem::SyncDirectory(const platform::Directory& dir) {
  platform::SysError injected;
  const auto lock = Enter("sync dir " + dir.path().shown(), &injected);
  return Written(injected);
}

platform::Status FakeSystem::SyncFileSystemOf(const platform::Directory& dir) {
  platform::SysError injected;
  const auto lock = Enter("flush dir " + dir.path().shown(), &injected);
  return Written(injected);
}

void FakeSystem::WriteConsoleLine(std::string_view line) {
  platform::SysError injected;
  // Console lines share the log with the file calls, so a test can check that a line came after
  // the rename it reports. The injected error is not used.
  const auto lock = Enter("> " + std::string(line), &injected);
  console_.emplace_back(line);
}

void FakeSystem::WriteErrorLine(std::string_view line) {
  platform::SysError injected;
  const auto lock = Enter("! " + std::string(line), &injected);
  errors_.emplace_back(line);
}

std::optional<std::string> FakeSystem::FullPath(const platform::Path& path) {
  const std::string& shown = path.shown();
  // There is no working directory here: a relative path counts from the root, so "a/b" becomes
  // "/a/b" and an empty path "/".
  return std::string(!shown.empty() && shown[0] == '/' ? shown : "/" + shown);
}

void FakeSystem::EndAsRequested(int request) {
  std::lock_guard lock(mutex_);
  // Only noted for EndedBy; unlike a real end of the process, control returns to the caller.
  ended_by_ = request;
}

std::thread FakeSystem::StartThread(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    ++threads_started_;
  }
  return std::thread(std::move(body));
}

std::optional<std::string> FakeSystem::Environment(const char* name) {
  std::lock_guard lock(mutex_);
  const auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

int FakeSystem::EndedBy() const {
  std::lock_guard lock(mutex_);
  return ended_by_;
}

std::vector<std::string> FakeSystem::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

size_t FakeSystem::ThreadsStarted() const {
  std::lock_guard lock(mutex_);
  return threads_started_;
}

System::Clock::time_point FakeSystem::Now() {
  std::lock_guard lock(mutex_);
  // Stands still between calls to Advance, so measured durations are exact.
  return clock_;
}

int FakeSystem::StopRequested() {
  std::lock_guard lock(mutex_);
  return stop_;
}

// Building the tree, and another program's moves.

void FakeSystem::MakeDirectory(const std::string& path) {
  std::lock_guard lock(mutex_);
  MakeDirectories(path);
}

void FakeSystem::WriteFile(const std::string& path, const std::string& content, uint32_t mode) {
  std::lock_guard lock(mutex_);
  // An existing file, reached through links if need be, is rewritten in place: it keeps its inode
  // and its mode, and `mode` is not used.
  const Lookup found = Resolve(root_, path, true);
  if (found.ok()) {
    Require(At(found.ino).IsFile(), path + " is no file");
    At(found.ino).data = content;
    Touch(found.ino, true);
    return;
  }
  const std::vector<std::string_view> parts = Components(path);
  Require(!parts.empty(), "no name in " + path);
  // Cuts the name off the end: "a/b.txt" less the 5 bytes of "b.txt" leaves "a/". The path must
  // therefore end in its name, with no separator after it.
  const uint64_t dir = MakeDirectories(path.substr(0, path.size() - parts.back().size()));
  const std::string name(parts.back());
  // The look-up failed, so an entry of this name is a link without a usable target. Linking over
  // it would silently drop it.
  Require(At(dir).entries.count(name) == 0, path + " leads nowhere");
  const uint64_t ino = NewInode(kTypeFile, mode);
  At(ino).data = content;
  Link(dir, name, ino);
}

void FakeSystem::PutFile(const std::string& path, const std::string& content) {
  std::lock_guard lock(mutex_);
  std::string name;
  const uint64_t dir = ParentOf(path, &name);
  const auto& entries = At(dir).entries;
  if (const auto standing = entries.find(name); standing != entries.end()) {
    Require(!At(standing->second).IsDirectory(), path + " is a directory");
    // The name gets a new inode instead of new content, as when a program saves by replacing the
    // file. Handles opened earlier still see the old content, and CheckEntry notices the new id.
    Unlink(dir, name);
  }
  const uint64_t ino = NewInode(kTypeFile, 0644);
  At(ino).data = content;
  Link(dir, name, ino);
}

void FakeSystem::MakeLink(const std::string& path, const std::string& target) {
  std::lock_guard lock(mutex_);
  std::string name;
  const uint64_t dir = ParentOf(path, &name);
  Require(At(dir).entries.count(name) == 0, path + " exists");
  const uint64_t ino = NewInode(kTypeLink, 0777);
  // Stored unchecked, so links may dangle or form loops. A relative target is taken from the
  // directory that holds the link.
  At(ino).data = target;
  Link(dir, name, ino);
}

void FakeSystem::MakeHardLink(const std::string& existing, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Not followed: a hard link to a symbolic link names the link itself.
  const uint64_t ino = Existing(existing, false);
  Require(!At(ino).IsDirectory(), existing + " is a directory");
  std::string name;
  const uint64_t dir = ParentOf(path, &name);
  Require(At(dir).entries.count(name) == 0, path + " exists");
  Link(dir, name, ino);
}

void FakeSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  std::string from_name;
  std::string to_name;
  const uint64_t from_dir = ParentOf(from, &from_name);
  const uint64_t to_dir = ParentOf(to, &to_name);
  const int error = RenameEntry(from_dir, from_name, to_dir, to_name);
  // Unlike ReplaceFile this logs nothing and runs no hooks. It can be called from a hook, because
  // Enter gives up the lock while one runs.
  Require(error == 0, "cannot rename " + from + " to " + to + ": " + std::strerror(error));
}

// Reading the tree back.

std::optional<std::string> FakeSystem::ContentOf(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const Lookup found = Resolve(root_, path, true);
  if (!found.ok() || !At(found.ino).IsFile()) return std::nullopt;
  return At(found.ino).data;
}

bool FakeSystem::Exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // A link counts as existing even when its target does not, whereas ContentOf gives nothing for
  // it.
  return Resolve(root_, path, false).ok();
}

platform::FileMetadata FakeSystem::MetadataAt(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return MetadataFrom(Existing(path, true));
}

std::map<std::string, std::string> FakeSystem::Files(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> files;
  ListFiles(Existing(path, true), path, &files);
  return files;
}

std::string FakeSystem::Dump(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::string out;
  // The text holds inode numbers and ticks too, so two equal dumps show that nothing was touched
  // in between, not merely that the contents agree.
  DumpTree(Existing(path, false), ".", &out);
  return out;
}

Place FakeSystem::PlaceOf(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::string name;
  // The directory must exist, the name need not: a Place may be for a file yet to be created.
  const uint64_t dir = ParentOf(path, &name);
  const uint32_t token = next_token_++;
  // Registered like a directory from OpenDirectory, or DirectoryInode would refuse the Place.
  directories_[token] = dir;
  const platform::Path dir_path(path.substr(0, path.size() - name.size()));
  return {std::make_shared<platform::Directory>(nullptr, token, dir_path,
                                                platform::FileId{kDevice, dir, true}),
          platform::Path(name), platform::Path(path)};
}

// Order checks, moments and failures.

std::vector<std::string> FakeSystem::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> FakeSystem::Log(const std::vector<std::string>& calls) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> kept;
  for (const std::string& entry : log_) {
    // The first word of the entry; without a space find gives npos and the whole entry is taken.
    const std::string call = entry.substr(0, entry.find(' '));
    // "sync dir" and "flush dir" are calls of their own.
    std::string name = call;
    for (const char* two_words : {"sync dir ", "flush dir "}) {
      // The final space is needed to match and then dropped, so "sync dir d/" is filed under "sync
      // dir" and a request for "sync" leaves it out.
      if (entry.rfind(two_words, 0) == 0) name = std::string(two_words, strlen(two_words) - 1);
    }
    for (const std::string& wanted : calls) {
      if (wanted == name) {
        kept.push_back(entry);
        break;
      }
    }
  }
  return kept;
}

std::vector<std::string> FakeSystem::Console() const {
  std::lock_guard lock(mutex_);
  return console_;
}

bool FakeSystem::WaitForLog(const std::string& entry, size_t count) const {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other threads can go on logging. The result is false if the
  // count is not reached in ten seconds.
  return logged_.wait_for(lock, std::chrono::seconds(10), [&] {
    return static_cast<size_t>(std::count(log_.begin(), log_.end(), entry)) >= count;
  });
}

void FakeSystem::Before(const std::string& entry, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  // `entry` must equal the whole log entry, such as "open d/a.txt". The hook is used up by one
  // run.
  hooks_.emplace(entry, std::move(hook));
}

void FakeSystem::Fail(const std::string& entry, platform::SysError error, int times) {
  std::lock_guard lock(mutex_);
  // With `times` above 0 the failure is dropped after that many calls; with 0 or less it stays for
  // good.
  failures_.push_back({entry, error, times});
}

void FakeSystem::Advance(Clock::duration by) {
  std::lock_guard lock(mutex_);
  clock_ += by;
}

void FakeSystem::RequestStop(int request) {
  std::lock_guard lock(mutex_);
  stop_ = request;
}

size_t FakeSystem::OpenFiles() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

// Inner workings.

std::unique_lock<std::mutex> FakeSystem::Enter(const std::string& entry,
                                               platform::SysError* injected) {
  if (jitter != 0) {
    // A delay of 0 to 63 microseconds that depends on the entry and `jitter`, so different values
    // shift the threads against each other. It is spent before locking, so other threads are not
    // held up.
    const size_t micros = (std::hash<std::string>()(entry) ^ (size_t{jitter} * 0x9E3779B9u)) % 64;
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
  std::unique_lock lock(mutex_);
  // Searched anew after each run, since the lock was free meanwhile and hooks may have been added
  // or used up.
  for (auto hook = hooks_.find(entry); hook != hooks_.end(); hook = hooks_.find(entry)) {
    const std::function<void()> run = std::move(hook->second);
    hooks_.erase(hook);
    // A hook may call this object again, which would deadlock on the mutex if it were still held.
    // Taking the hook out of the map first keeps a second thread, or the hook itself, from running
    // it again.
    lock.unlock();
    run();
    lock.lock();
  }
  // After the hooks and before the failure is chosen, so moves made by a hook come first and
  // failed calls are logged as well.
  log_.push_back(entry);
  logged_.notify_all();
  *injected = 0;
  for (auto failure = failures_.begin(); failure != failures_.end(); ++failure) {
    if (failure->entry != entry) continue;
    *injected = failure->error;
    // The error has been copied already, because erasing ends the iterator; the break below then
    // leaves the loop before it is used again. Of several failures for one entry, the first is
    // used up before the next begins.
    if (failure->times > 0 && --failure->times == 0) failures_.erase(failure);
    break;
  }
  return lock;
}

std::string FakeSystem::FileEntry(const char* call, const platform::File& file) {
  // Locks for itself, so it must run before Enter and never while the lock is held. As an argument
  // of Enter it has finished by the time Enter starts.
  std::lock_guard lock(mutex_);
  const OpenFile* open = Opened(file);
  return std::string(call) + " " + (open != nullptr ? open->path : "(not open)");
}

uint64_t FakeSystem::DirectoryInode(const platform::Directory& dir) const {
  const auto found = directories_.find(static_cast<uint32_t>(dir.handle()));
  Require(found != directories_.end(), "a directory it did not hand out");
  return found->second;
}

FakeSystem::Lookup FakeSystem::Resolve(uint64_t start, std::string_view path, bool follow,
                                       int hops) const {
  // A leading separator overrides `start`, which is what makes absolute link targets work. A path
  // without components gives the starting directory itself.
  uint64_t at = !path.empty() && IsSeparator(path.front()) ? root_ : start;
  const std::vector<std::string_view> parts = Components(path);
  for (size_t k = 0; k < parts.size(); ++k) {
    const Inode& here = At(at);
    // Checked when a component follows, so "file/x" fails but "file/" gives the file, its empty
    // last part being dropped.
    if (!here.IsDirectory()) return {0, ENOTDIR};
    if (parts[k] == ".") continue;
    if (parts[k] == "..") {
      at = here.parent;
      continue;
    }
    const auto found = here.entries.find(std::string(parts[k]));
    if (found == here.entries.end()) return {0, ENOENT};
    uint64_t next = found->second;
    // A link in the middle of a path is always followed; `follow` decides only for the last
    // component.
    if (At(next).IsLink() && (follow || k + 1 < parts.size())) {
      if (hops >= kMostHops) return {0, ELOOP};
      // Starts at the directory that holds the link. The depth grows with each link inside a
      // link's target, so a chain of 40 links still resolves and a link to itself ends in ELOOP.
      const Lookup target = Resolve(at, At(next).data, true, hops + 1);
      if (!target.ok()) return target;
      next = target.ino;
    }
    at = next;
  }
  return {at, 0};
}

FakeSystem::Lookup FakeSystem::Parent(uint64_t start, std::string_view path,
                                      std::string* name) const {
  const std::vector<std::string_view> parts = Components(path);
  if (parts.empty()) return {0, ENOENT};
  *name = std::string(parts.back());
  // The last part points into `path`, so the difference is its offset: for "d/e/f" it is 4, and
  // "d/e/" is looked up.
  const size_t end = static_cast<size_t>(parts.back().data() - path.data());
  const Lookup dir = Resolve(start, path.substr(0, end), true);
  // Resolve accepts "file/" as the file, so a parent that is no directory has to be caught here.
  if (dir.ok() && !At(dir.ino).IsDirectory()) return {0, ENOTDIR};
  return dir;
}

FakeSystem::Inode& FakeSystem::At(uint64_t ino) { return inodes_.at(ino); }

const FakeSystem::Inode& FakeSystem::At(uint64_t ino) const { return inodes_.at(ino); }

platform::FileMetadata FakeSystem::MetadataFrom(uint64_t ino) const {
  const Inode& inode = At(ino);
  platform::FileMetadata metadata;
  metadata.id = {kDevice, ino, true};
  // Directories report a fixed size; a link reports the length of its target.
  metadata.size = inode.IsDirectory() ? 4096 : inode.data.size();
  metadata.modified = inode.modified;
  metadata.changed = inode.changed;
  metadata.mode = inode.mode;
  metadata.owner = inode.owner;
  metadata.group = inode.group;
  return metadata;
}

uint64_t FakeSystem::NewInode(uint32_t type, uint32_t mode) {
  // Numbers are not used twice, so an id can't come to mean a later file. The new inode has no
  // name and no links until Link is called.
  const uint64_t ino = next_inode_++;
  Inode& inode = inodes_[ino];
  inode.mode = type | mode;
  inode.modified = inode.changed = ++tick_;
  return ino;
}

void FakeSystem::Link(uint64_t dir, const std::string& name, uint64_t ino) {
  // Would overwrite a standing entry without lowering its link count, so callers first make sure
  // that the name is free.
  At(dir).entries[name] = ino;
  ++At(ino).links;
  if (At(ino).IsDirectory()) At(ino).parent = dir;
  Touch(ino, false);
  Touch(dir, true);
}

void FakeSystem::Unlink(uint64_t dir, const std::string& name) {
  // The name must exist, and a directory must be empty; callers check both. The inode itself is
  // kept, which lets open handles go on using it.
  const uint64_t ino = At(dir).entries.at(name);
  At(dir).entries.erase(name);
  --At(ino).links;
  Touch(ino, false);
  Touch(dir, true);
}

int FakeSystem::RenameEntry(uint64_t from_dir, const std::string& from, uint64_t to_dir,
                            const std::string& to) {
  const auto source = At(from_dir).entries.find(from);
  // All checks come before the first change, so a rename that fails leaves the tree and its ticks
  // as they were.
  if (source == At(from_dir).entries.end()) return ENOENT;
  const uint64_t ino = source->second;
  const auto& target_entries = At(to_dir).entries;
  if (const auto target = target_entries.find(to); target != target_entries.end()) {
    // Two names of one file: rename does nothing.
    if (target->second == ino) return 0;
    const Inode& standing = At(target->second);
    if (standing.IsDirectory() && !At(ino).IsDirectory()) return EISDIR;
    if (!standing.IsDirectory() && At(ino).IsDirectory()) return ENOTDIR;
    if (standing.IsDirectory() && !standing.entries.empty()) return ENOTEMPTY;
  }
  // A directory is never moved into itself.
  if (At(ino).IsDirectory()) {
    // Walks from the target directory to the root. Moving /a to /a/b/c starts at b, reaches a and
    // is refused; otherwise the moved part would be cut off from the root in a ring.
    for (uint64_t up = to_dir;; up = At(up).parent) {
      if (up == ino) return EINVAL;
      if (up == root_) break;
    }
  }
  // The replaced entry loses its link; the moved inode keeps its count, since it gains one name
  // and loses one.
  if (target_entries.count(to) != 0) Unlink(to_dir, to);
  At(from_dir).entries.erase(from);
  At(to_dir).entries[to] = ino;
  if (At(ino).IsDirectory()) At(ino).parent = to_dir;
  Touch(ino, false);
  Touch(from_dir, true);
  Touch(to_dir, true);
  return 0;
}

void FakeSystem::Touch(uint64_t ino, bool content) {
  Inode& inode = At(ino);
  // Each touch takes a new tick, so no two share a value. A change of name or attributes moves
  // `changed` alone, while new content moves both to the same tick.
  inode.changed = ++tick_;
  if (content) inode.modified = inode.changed;
}

uint64_t FakeSystem::MakeDirectories(std::string_view path) {
  uint64_t at = root_;
  for (const std::string_view part : Components(path)) {
    const std::string name(part);
    // One component at a time from the directory reached so far, so what exists is kept and links
    // to directories are passed through.
    const Lookup found = Resolve(at, name, true);
    if (found.ok()) {
      Require(At(found.ino).IsDirectory(), name + " is no directory");
      at = found.ino;
      continue;
    }
    // Reached with the name taken only when it is a link that can't be followed; a directory can't
    // be made in its place.
    Require(At(at).entries.count(name) == 0, name + " leads nowhere");
    const uint64_t dir = NewInode(kTypeDirectory, 0755);
    Link(at, name, dir);
    at = dir;
  }
  return at;
}

uint64_t FakeSystem::ParentOf(const std::string& path, std::string* name) const {
  const Lookup dir = Parent(root_, path, name);
  Require(dir.ok(), "no directory for " + path);
  return dir.ino;
}

uint64_t FakeSystem::Existing(const std::string& path, bool follow) const {
  const Lookup found = Resolve(root_, path, follow);
  Require(found.ok(), path + " does not exist");
  return found.ino;
}

platform::File FakeSystem::Open(uint64_t ino, const std::string& path, bool writing) {
  // Files and directories draw on one counter, so a token of one kind is never valid as the other.
  const uint32_t token = next_token_++;
  files_[token] = {ino, path, 0, writing};
  return platform::File(nullptr, token);
}

FakeSystem::OpenFile* FakeSystem::Opened(const platform::File& file) {
  if (!file.IsOpen()) return nullptr;
  const auto found = files_.find(static_cast<uint32_t>(file.handle()));
  // Points into files_, so it may be used only while the lock is held: a Close on another thread
  // erases the entry.
  return found != files_.end() ? &found->second : nullptr;
}

void FakeSystem::DumpTree(uint64_t ino, const std::string& path, std::string* out) const {
  const Inode& inode = At(ino);
  char mode[16];
  // Octal with the type bits included: a plain file of mode 0644 shows as 100644, a directory of
  // 0755 as 40755.
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(inode.mode));
  *out += path + ": inode " + std::to_string(ino) + ", mode " + mode + ", " +
          std::to_string(inode.links) + " links, modified " + std::to_string(inode.modified) +
          ", changed " + std::to_string(inode.changed);
  if (inode.IsFile()) *out += ", content \"" + inode.data + "\"";
  if (inode.IsLink()) *out += ", to " + inode.data;
  *out += "\n";
  // Only directories have entries, so files and links end the descent. Links are not followed,
  // which keeps a link loop from making it endless.
  for (const auto& [name, child] : inode.entries) DumpTree(child, Joined(path, name), out);
}

void FakeSystem::ListFiles(uint64_t ino, const std::string& path,
                           std::map<std::string, std::string>* out) const {
  const Inode& inode = At(ino);
  // Links are left out, and files reached only through them too. A file with two hard links
  // appears under both names.
  if (inode.IsFile()) (*out)[path] = inode.data;
  for (const auto& [name, child] : inode.entries) ListFiles(child, Joined(path, name), out);
}
