// The platform layer on Windows: the ANSI ("A") functions of the Win32 API,
// so that every path and argument stays a byte string in the ANSI code page.
#include <windows.h>
// <windows.h> names ReplaceFileA so; the name is ours in this layer.
#undef ReplaceFile

#include <climits>
#include <cstdio>
#include <initializer_list>

#include "platform/platform.h"

// The runtime must not expand wildcards in arguments before main runs (its
// default in some builds); the command line is split by Arguments anyway.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

const size_t kPathLimit = MAX_PATH;

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OpenError OpenErrorOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
      return OpenError::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return OpenError::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OpenError::kSharingViolation;
    case ERROR_TOO_MANY_OPEN_FILES:
      return OpenError::kTooManyOpenFiles;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return OpenError::kBadPath;
    default:
      return OpenError::kOther;
  }
}

OpenResult Failed(OpenError error, DWORD system_error) {
  return {error, static_cast<SysError>(system_error)};
}

OpenResult LastError() {
  DWORD error = GetLastError();
  return Failed(OpenErrorOf(error), error);
}

bool PathTooLong(const std::string& path) {
  if (path.size() >= kPathLimit) return true;
  std::string full = FullPath(path);
  return full.empty() || full.size() >= kPathLimit;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Identities for directories whose own cannot be read: never equal to any
// other, so such a directory is never taken for one already being walked.
FileId UniqueId() {
  static uint64_t next = 0;
  return {UINT64_MAX, next++};
}

FileId DirectoryId(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return UniqueId();
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return UniqueId();
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

struct FileAccess {
  static void Set(File* file, HANDLE h) { file->handle_ = reinterpret_cast<intptr_t>(h); }
};

File::~File() {
  if (IsOpen()) CloseHandle(Handle(handle_));
}

SysError File::Read(char* buffer, size_t size, size_t* got) {
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(Handle(handle_), buffer, want, &n, nullptr)) {
    DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
      return static_cast<SysError>(error);
    }
    n = 0;
  }
  *got = n;
  return 0;
}

SysError File::Write(const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(Handle(handle_), data, chunk, &n, nullptr)) {
      return static_cast<SysError>(GetLastError());
    }
    if (n == 0) return static_cast<SysError>(ERROR_DISK_FULL);
    data += n;
    size -= n;
  }
  return 0;
}

SysError File::Sync() {
  return FlushFileBuffers(Handle(handle_)) ? 0 : static_cast<SysError>(GetLastError());
}

SysError File::Close() {
  HANDLE h = Handle(handle_);
  handle_ = -1;
  return CloseHandle(h) ? 0 : static_cast<SysError>(GetLastError());
}

EntryInfo Inspect(const std::string& path) {
  const std::string name = path.empty() ? "." : path;
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a name that no longer exists is passed over; anything else is
    // handed on as a file, whose open then fails and is reported.
    DWORD error = GetLastError();
    bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {gone ? EntryKind::kMissing : EntryKind::kFile, {}};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {EntryKind::kDirectory, DirectoryId(name)};
  if (attributes & FILE_ATTRIBUTE_DEVICE) return {EntryKind::kOther, {}};
  return {EntryKind::kFile, {}};
}

std::vector<std::string> ListDirectory(const std::string& dir, const std::string& pattern,
                                       const std::function<bool(std::string_view)>& /*matches*/) {
  // The whole listing is read before any entry is processed, so that the
  // temporary files and swapped files of this pass never come back in it
  // (some file systems list new entries at the end).
  std::vector<std::string> names;
  if (pattern.empty()) return names;
  const std::string search = dir + pattern;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(search.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

OpenResult OpenForReading(const std::string& path, File* file, FileAttributes* attributes) {
  if (PathTooLong(path)) return Failed(OpenError::kBadPath, 0);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A directory cannot be opened as a file: not a regular file, as on POSIX.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Failed(OpenError::kNotRegular, 0);
    }
    return Failed(OpenErrorOf(error), error);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Failed(OpenError::kNotRegular, 0);
  }
  FileAccess::Set(file, h);
  *attributes = {};
  return {};
}

OpenResult CreateExclusive(const std::string& path, File* file) {
  if (PathTooLong(path)) return Failed(OpenError::kBadPath, 0);
  // Remove what stands at the name: a file (also a read-only one) or a link
  // to a file. A directory stays: its delete fails, and so does the run.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!DeleteFileA(path.c_str())) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return Failed(OpenErrorOf(error), error);
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  FileAccess::Set(file, h);
  return {};
}

bool ApplyAttributes(const File& /*from*/, File& /*to*/, const FileAttributes& /*attributes*/) {
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  // The archive attribute alone clears read-only, which would stop the
  // replace; the move then replaces the file in one step, and returns only
  // once the move is on the disk.
  if (!SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_ARCHIVE)) return false;
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

SysError SyncRenamedDirectories(std::string* /*failed*/) { return 0; }

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

size_t SyncsInFlight() { return 0; }

std::string FullPath(const std::string& path) {
  const char* name = path.empty() ? "." : path.c_str();
  std::string full(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetFullPathNameA(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // n includes the terminating NUL here
  }
}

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

void WriteConsoleLine(std::string_view text) {
  // Standard output is in text mode: the runtime writes "\n" as CR LF.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int EnvironmentCodePage() { return static_cast<int>(GetACP()); }

std::optional<SystemCodePage> QuerySystemCodePage() {
  SystemCodePage page;
  const UINT number = GetACP();
  page.number = static_cast<int>(number);
  if (!IsValidCodePage(number)) return page;
  CPINFO info;
  if (!GetCPInfo(number, &info)) {
    page.kind = CodePageKind::kUndescribed;
    return page;
  }
  if (info.MaxCharSize < 2) {
    page.kind = CodePageKind::kSingleByte;
    return page;
  }
  page.kind = CodePageKind::kDoubleByte;
  for (int i = 0; i + 1 < MAX_LEADBYTES && (info.LeadByte[i] || info.LeadByte[i + 1]); i += 2) {
    for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) page.lead[b] = true;
  }
  return page;
}

CaseRules QueryCaseRules(int number, const std::array<bool, 256>& lead) {
  // The A functions take the code page from the locale: the system's
  // default locale belongs to the ANSI code page, which is `number`.
  (void)number;
  const LCID locale = LOCALE_SYSTEM_DEFAULT;
  CaseRules rules;
  for (int b = 0; b < 256; ++b) rules.lower[b] = static_cast<unsigned char>(b);
  for (int b = 1; b < 256; ++b) {
    if (lead[b]) continue;
    char in = static_cast<char>(b);
    WORD type = 0;
    if (!GetStringTypeA(locale, CT_CTYPE1, &in, 1, &type) || !(type & C1_UPPER)) continue;
    char out[2];
    if (LCMapStringA(locale, LCMAP_LOWERCASE, &in, 1, out, 2) == 1) {
      rules.lower[b] = static_cast<unsigned char>(out[0]);
    }
  }
  bool any_lead = false;
  for (bool l : lead) any_lead = any_lead || l;
  if (!any_lead) return rules;
  rules.pair_upper.assign(65536, 0);
  for (int first = 0; first < 256; ++first) {
    if (!lead[first]) continue;
    for (int second = 0; second < 256; ++second) {
      const char in[2] = {static_cast<char>(first), static_cast<char>(second)};
      char out[4];
      int n = LCMapStringA(locale, LCMAP_UPPERCASE, in, 2, out, sizeof out);
      uint16_t form = 0;
      if (n == 1) {
        form = static_cast<unsigned char>(out[0]);
      } else if (n == 2) {
        form = static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 |
                                     static_cast<unsigned char>(out[1]));
      }
      rules.pair_upper[first * 256 + second] = form;
    }
  }
  return rules;
}

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/,
                                   const std::array<bool, 256>& lead) {
  return SplitCommandLine(GetCommandLineA(), lead);
}

void StartUp() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

}  // namespace platform
