// The platform layer on Windows. Arguments, masks and everything shown stay
// byte strings in the ANSI code page; files are reached through the wide
// ("W") functions with their real UTF-16 names (see Path), since a name in
// the ANSI code page may not exist at all, or may name another file. A file
// is reached by its whole path, its directory's followed by its name; the
// directory is held open meanwhile so that this path cannot change.
#include <windows.h>
// <windows.h> names ReplaceFileA so; the name is ours in this layer.
#undef ReplaceFile

#include <climits>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_system.h"
#include "platform/shown_name.h"

// The runtime must not expand wildcards in arguments before main runs (its
// default in some builds); the command line is split by Arguments anyway.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

const size_t kPathLimit = MAX_PATH;

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

ErrorCause CauseOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
      return ErrorCause::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorCause::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorCause::kSharingViolation;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorCause::kTooManyOpenFiles;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return ErrorCause::kBadPath;
    default:
      return ErrorCause::kOtherOpen;
  }
}

// The UTF-16 form of bytes in the ANSI code page, as the "A" functions make
// it.
std::wstring Widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), n);
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// The ANSI form of whole characters, or nothing when one of them has no form
// of its own in the code page (no best fit).
std::optional<std::string> ToAnsi(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  // UTF-8 and UTF-7 have every character, and take neither the flag nor the
  // question whether the default character was used.
  const UINT page = GetACP();
  const bool every_character = page == CP_UTF8 || page == CP_UTF7;
  const DWORD flags = every_character ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = every_character ? nullptr : &used_default;
  const int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, used);
  if (n <= 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_ACP, flags, wide.data(), size, bytes.data(), n, nullptr, used);
  if (n <= 0 || used_default) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

// The code page's default character: what stands for a character it lacks.
const std::string& DefaultCharacter() {
  static const std::string character = [] {
    CPINFO info;
    if (!GetCPInfo(CP_ACP, &info) || info.DefaultChar[0] == 0) return std::string("?");
    std::string bytes(1, static_cast<char>(info.DefaultChar[0]));
    if (info.DefaultChar[1] != 0) bytes += static_cast<char>(info.DefaultChar[1]);
    return bytes;
  }();
  return character;
}

// How the UTF-16 text `wide` is shown: in the ANSI code page, with the
// default character once for each character the code page lacks.
std::string Shown(std::wstring_view wide) { return ShownName(wide, ToAnsi, DefaultCharacter()); }

Status Failed(ErrorCause cause, DWORD system_error) {
  return {cause, static_cast<SysError>(system_error)};
}

// The last error of a failed open, create, look-up, rename or removal,
// classified; and of a failed write, flush or close.
Status LastError() {
  DWORD error = GetLastError();
  return Failed(CauseOf(error), error);
}
Status LastWriteError() { return Failed(ErrorCause::kWrite, GetLastError()); }

// The shown form of the absolute form of `path`; none when the system
// cannot give it.
std::optional<std::string> FullPathOf(const Path& path);

bool PathTooLong(const Path& path) {
  if (path.shown().size() >= kPathLimit) return true;
  const std::optional<std::string> full = FullPathOf(path);
  return !full || full->size() >= kPathLimit;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// The status of the open handle `h`; false when the system cannot give it.
bool MetadataOfHandle(HANDLE h, FileMetadata* metadata) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
  metadata->id = IdOf(info);
  metadata->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  metadata->modified = basic.LastWriteTime.QuadPart;
  metadata->changed = basic.ChangeTime.QuadPart;
  return true;
}

// Opens `path` (a file or a directory) to read its status only.
HANDLE OpenForStatus(const wchar_t* path) {
  return CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// The status of a directory; of an unknown identity when it cannot be read.
FileMetadata DirectoryStatus(const wchar_t* path) {
  FileMetadata metadata;
  HANDLE h = OpenForStatus(path);
  if (h == INVALID_HANDLE_VALUE) return metadata;
  if (!MetadataOfHandle(h, &metadata)) metadata = {};
  CloseHandle(h);
  return metadata;
}

}  // namespace

struct PathAccess {
  static const wchar_t* Wide(const Path& path) { return path.wide_.c_str(); }
  // The name as the file search gives it.
  static Path Listed(std::wstring_view name) {
    Path path;
    path.shown_ = Shown(name);
    path.wide_ = name;
    return path;
  }
  // `dir` followed by `name`, both in both forms: the wide name may hold
  // characters that its shown form cannot spell.
  static Path Join(const Path& dir, const Path& name) {
    Path path = dir;
    path.shown_ += name.shown_;
    path.wide_ += name.wide_;
    return path;
  }
};

Path::Path(std::string typed) : shown_(std::move(typed)), wide_(Widen(shown_)) {}

Path Path::operator+(std::string_view typed) const {
  Path joined = *this;
  joined.shown_ += typed;
  joined.wide_ += Widen(typed);
  return joined;
}

Path Path::operator+(const Path& name) const { return PathAccess::Join(*this, name); }

PlatformSystem::PlatformSystem() = default;

Status PlatformSystem::Read(File& file, char* buffer, size_t size, size_t* got) {
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(Handle(file.handle()), buffer, want, &n, nullptr)) {
    DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
      return Failed(ErrorCause::kRead, error);
    }
    n = 0;
  }
  *got = n;
  return {};
}

Status PlatformSystem::Write(File& file, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(Handle(file.handle()), data, chunk, &n, nullptr)) return LastWriteError();
    if (n == 0) return Failed(ErrorCause::kWrite, ERROR_DISK_FULL);
    data += n;
    size -= n;
  }
  return {};
}

void PlatformSystem::StartWriteBack(File& /*file*/) {}

Status PlatformSystem::Sync(File& file) {
  return FlushFileBuffers(Handle(file.handle())) ? Status() : LastWriteError();
}

Status PlatformSystem::SyncWithMetadata(File& file) { return Sync(file); }

Status PlatformSystem::WaitWritten(File& file) { return Sync(file); }

Status PlatformSystem::Close(File& file) {
  const intptr_t handle = file.TakeHandle();
  if (handle < 0) return {};
  return CloseHandle(Handle(handle)) ? Status() : LastWriteError();
}

void PlatformSystem::CloseDirectory(Directory& dir) {
  if (dir.handle() >= 0) CloseHandle(Handle(dir.handle()));
}

namespace {

// The whole path of the entry `name` of `dir`: files are reached by it.
Path PathIn(const Directory& dir, const Path& name) { return PathAccess::Join(dir.path(), name); }

// How a directory that cannot be opened fails: kBadPath only where its path
// is too long. A name that does not resolve to a directory (a file, a drive
// that does not exist) counts as one that is not there.
Status DirectoryFailed(DWORD error) {
  if (error == ERROR_FILENAME_EXCED_RANGE) return Failed(ErrorCause::kBadPath, error);
  const ErrorCause cause = CauseOf(error);
  return Failed(cause == ErrorCause::kBadPath ? ErrorCause::kNotFound : cause, error);
}

}  // namespace

Status PlatformSystem::OpenDirectory(const Directory* parent, const Path& name,
                                     std::shared_ptr<Directory>* directory) {
  Path path = parent != nullptr ? PathIn(*parent, name) + "\\" : name;
  if (PathTooLong(path)) return Failed(ErrorCause::kBadPath, 0);
  // Held without delete sharing, so that no one renames, removes or replaces
  // it while its files are reached by its path; reading and writing stay
  // shared. The right to list it is asked for because a handle with no right
  // to its content keeps no one out, whatever sharing it names.
  // An entry of a parent is opened itself, not what a link there leads to.
  const DWORD no_follow = parent != nullptr ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  HANDLE h =
      CreateFileW(path.shown().empty() ? L"." : PathAccess::Wide(path),
                  FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | no_follow, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DirectoryFailed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return Failed(ErrorCause::kOtherOpen, error);
  }
  // A symbolic link or a junction names another place; other reparse points
  // (a file kept in the cloud, say) are the directory itself.
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (no_follow != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      IsReparseTagNameSurrogate(tag.ReparseTag)) {
    CloseHandle(h);
    return Failed(ErrorCause::kLink, ERROR_CANT_ACCESS_FILE);
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return Failed(ErrorCause::kNotFound, ERROR_DIRECTORY);
  }
  *directory =
      std::make_shared<Directory>(this, reinterpret_cast<intptr_t>(h), std::move(path), IdOf(info));
  return {};
}

EntryInfo PlatformSystem::Inspect(const Directory& dir, const Path& name, EntryKind listed) {
  const Path path = PathIn(dir, name);
  const wchar_t* wide = PathAccess::Wide(path);
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a name that no longer exists is passed over; anything else keeps
    // the kind its listing gave it (a file, whose open then fails and is
    // reported, when the listing said nothing).
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {EntryKind::kMissing, {}};
    }
    return {listed, {}};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {EntryKind::kDirectory, DirectoryStatus(wide)};
  if (attributes & FILE_ATTRIBUTE_DEVICE) return {EntryKind::kOther, {}};
  return {EntryKind::kFile, {}};
}

namespace {

// Appends the whole result of the file search `search` to `*found`, in the
// system's order. Nothing found is no failure.
Status Search(const std::wstring& search, std::vector<DirEntry>* found) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(search.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return {};
    // A path too long for the system to search is reported by its cause
    // alone, as a path refused before the system is asked: the system's own
    // text for it says no more.
    if (error == ERROR_FILENAME_EXCED_RANGE ||
        (error == ERROR_PATH_NOT_FOUND && search.size() >= MAX_PATH)) {
      return Failed(ErrorCause::kBadPath, 0);
    }
    if (error == ERROR_ACCESS_DENIED) return Failed(ErrorCause::kAccessDenied, error);
    return Failed(ErrorCause::kRead, error);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    EntryKind listed = EntryKind::kFile;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      listed = EntryKind::kDirectory;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      listed = EntryKind::kOther;
    }
    // Links to directories carry the directory attribute too.
    found->push_back({PathAccess::Listed(name), listed, listed == EntryKind::kDirectory});
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return Failed(ErrorCause::kRead, error);
  return {};
}

}  // namespace

Status PlatformSystem::ListDirectory(const Directory& dir, const NamePattern& pattern,
                                     std::vector<DirEntry>* entries) {
  // The whole listing is read before any entry is processed, so that the
  // temporary files and swapped files of this pass never come back in it
  // (some file systems list new entries at the end).
  entries->clear();
  const std::wstring in = PathAccess::Wide(dir.path());
  std::vector<DirEntry> matching;
  if (!pattern.text.empty()) {
    const Status searched = Search(in + Widen(pattern.text), &matching);
    if (!searched.ok() || !pattern.every_entry) {
      *entries = std::move(matching);
      return searched;
    }
  }
  if (!pattern.every_entry) return {};
  // Every entry, in the system's order, each marked whether the pattern's
  // search found it: the system matches the pattern in its own dialect
  // (short names included), which a second search alone can tell.
  const Status listed = Search(in + L"*", entries);
  std::set<std::wstring> found;
  for (const DirEntry& entry : matching) found.insert(PathAccess::Wide(entry.name));
  for (DirEntry& entry : *entries) {
    entry.matches = found.erase(PathAccess::Wide(entry.name)) > 0;
  }
  // What the pattern's search found and the second did not (a file made in
  // between) is still listed.
  for (DirEntry& entry : matching) {
    if (found.count(PathAccess::Wide(entry.name)) > 0) entries->push_back(std::move(entry));
  }
  return listed;
}

Status PlatformSystem::MetadataOf(const Place& place, FileMetadata* metadata) {
  HANDLE h = OpenForStatus(PathAccess::Wide(PathIn(*place.dir, place.name)));
  if (h == INVALID_HANDLE_VALUE) return LastError();
  const Status result = MetadataOfHandle(h, metadata) ? Status() : LastError();
  CloseHandle(h);
  return result;
}

Status PlatformSystem::CheckEntry(const Place& place, const FileId& id) {
  // The entry itself: a link is opened, not followed.
  HANDLE h = CreateFileW(PathAccess::Wide(PathIn(*place.dir, place.name)), FILE_READ_ATTRIBUTES,
                         kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return Failed(ErrorCause::kOtherOpen, error);
  }
  CloseHandle(h);
  if (!(IdOf(info) == id)) return Failed(ErrorCause::kSharingViolation, 0);
  return {};
}

Status PlatformSystem::OpenForReading(const Place& place, File* file, FileMetadata* metadata) {
  const Path path = PathIn(*place.dir, place.name);
  if (PathTooLong(path)) return Failed(ErrorCause::kBadPath, 0);
  HANDLE h = CreateFileW(PathAccess::Wide(path), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A directory cannot be opened as a file: not a regular file, as on POSIX.
    DWORD attributes = GetFileAttributesW(PathAccess::Wide(path));
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Failed(ErrorCause::kNotRegular, 0);
    }
    return Failed(CauseOf(error), error);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Failed(ErrorCause::kNotRegular, 0);
  }
  if (!MetadataOfHandle(h, metadata)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    return Failed(ErrorCause::kOtherOpen, error);
  }
  *file = File(this, reinterpret_cast<intptr_t>(h));
  return {};
}

Status PlatformSystem::CreateFresh(const Place& place, File* file, FileMetadata* metadata) {
  const Path path = PathIn(*place.dir, place.name);
  if (PathTooLong(path)) return Failed(ErrorCause::kBadPath, 0);
  // CREATE_NEW fails on anything that stands at the name, a link included.
  HANDLE h = CreateFileW(PathAccess::Wide(path), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return Failed(ErrorCause::kExists, error);
    }
    return Failed(CauseOf(error), error);
  }
  if (!MetadataOfHandle(h, metadata)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    return Failed(ErrorCause::kOtherOpen, error);
  }
  *file = File(this, reinterpret_cast<intptr_t>(h));
  return {};
}

Status PlatformSystem::ApplyAttributes(const File& /*from*/, const FileMetadata& /*from_metadata*/,
                                       File& /*to*/, const FileMetadata& /*to_metadata*/,
                                       const Directory& /*dir*/) {
  return {};
}

Status PlatformSystem::ConfirmNoInheritedAcl(File& /*file*/, const Directory& /*dir*/,
                                             bool /*ask*/) {
  return {};
}

Status PlatformSystem::ReplaceFile(const Place& from, const Place& to) {
  const Path from_path = PathIn(*from.dir, from.name);
  const Path to_path = PathIn(*to.dir, to.name);
  // The archive attribute alone clears read-only, which would stop the
  // replace; the move then replaces the file in one step, and returns only
  // once the move is on the disk.
  if (!SetFileAttributesW(PathAccess::Wide(to_path), FILE_ATTRIBUTE_ARCHIVE)) return LastError();
  if (!MoveFileExW(PathAccess::Wide(from_path), PathAccess::Wide(to_path),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError();
  }
  return {};
}

// A group is one file, flushed by WaitWritten and moved with write-through.
FlushMethod PlatformSystem::FlushMethodOf(const File& /*file*/) { return FlushMethod::kEachFile; }

void PlatformSystem::SyncFiles(std::span<File* const> files, std::span<Status> statuses) {
  for (size_t i = 0; i < files.size(); ++i) statuses[i] = Sync(*files[i]);
}

Status PlatformSystem::SyncFileSystem(const File& /*file*/) { return {}; }

Status PlatformSystem::SyncFileSystemOf(const Directory& /*dir*/) { return {}; }

Status PlatformSystem::SyncDirectory(const Directory& /*dir*/) { return {}; }

Status PlatformSystem::RemoveFile(const Place& place) {
  if (!DeleteFileW(PathAccess::Wide(PathIn(*place.dir, place.name)))) return LastError();
  return {};
}

size_t PlatformSystem::MostWaiting() { return 1; }

// Handles are plentiful on Windows: the bound only keeps a deep tree from
// holding one for every level.
size_t PlatformSystem::MostHeldDirectories() { return 64; }

size_t PlatformSystem::UsableCores() { return 1; }

bool Status::OutOfSpace() const {
  return system_error_ == ERROR_DISK_FULL || system_error_ == ERROR_HANDLE_DISK_FULL;
}

namespace {

std::optional<std::string> FullPathOf(const Path& path) {
  const wchar_t* name = path.shown().empty() ? L"." : PathAccess::Wide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < full.size()) {
      full.resize(n);
      return Shown(full);
    }
    full.resize(n);  // n includes the terminating NUL here
  }
}

}  // namespace

std::optional<std::string> PlatformSystem::FullPath(const Path& path) { return FullPathOf(path); }

std::string ErrorText(SysError error) {
  char* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English first, as every other text of the tool; the user's language
  // where the system has no English messages.
  DWORD n = 0;
  for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), 0ul}) {
    n = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), language,
                       reinterpret_cast<char*>(&text), 0, nullptr);
    if (n != 0) break;
  }
  if (n == 0 || text == nullptr) return "Error " + std::to_string(error);
  std::string result(text, n);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

ReportedCodePage QueryCodePage() {
  ReportedCodePage page;
  const UINT number = GetACP();
  page.number = static_cast<int>(number);
  CPINFO info;
  if (!IsValidCodePage(number) || !GetCPInfo(number, &info) || info.MaxCharSize < 2) return page;
  std::array<bool, 256>& lead = page.lead.emplace();
  for (int i = 0; i + 1 < MAX_LEADBYTES && (info.LeadByte[i] || info.LeadByte[i + 1]); i += 2) {
    for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
  }
  return page;
}

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/,
                                   const std::array<bool, 256>& lead) {
  return SplitCommandLine(GetCommandLineA(), lead);
}

namespace {

volatile LONG stop_requested = 0;

// Runs on a thread of its own: records the event; the run takes it up
// between files and between blocks.
BOOL WINAPI RecordStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&stop_requested, static_cast<LONG>(event) + 1);
  return TRUE;
}

}  // namespace

void StartUp() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(RecordStop, TRUE);
}

int PlatformSystem::StopRequested() {
  return static_cast<int>(InterlockedCompareExchange(&stop_requested, 0, 0));
}

void PlatformSystem::EndAsRequested(int /*request*/) { ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace platform
