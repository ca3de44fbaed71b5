// Test helper for the Windows build: starts a program with an exact byte
// command line in the ANSI code page, which a command line handed over from
// a POSIX system (converted from UTF-8) cannot give.
//
//   lexswap_launch --acp
//     prints the ANSI code page number.
//   lexswap_launch --move FROM TO
//     renames FROM to TO as a Windows program does, and prints the system's
//     error code (0: it moved).
//   lexswap_launch CODEPAGE HEXLINE [HELD...]
//     checks that the ANSI code page is CODEPAGE (0: any), opens each file
//     HELD without sharing (by its real name, which the ANSI code page may
//     not be able to spell), runs the command line whose bytes HEXLINE spells
//     in hex (program first) with this process's standard handles, closes
//     the held files and returns the program's exit code.
#include <windows.h>
// After <windows.h>: CommandLineToArgvW.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLaunchFailed = 125;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeHex(const char* hex, std::string* bytes) {
  size_t n = std::strlen(hex);
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    int high = HexDigit(hex[i]);
    int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--acp") == 0) {
    std::printf("%u\n", GetACP());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--move") == 0) {
    int wide_argc = 0;
    wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &wide_argc);
    if (wide_argv == nullptr || wide_argc != argc) {
      std::fprintf(stderr, "lexswap_launch: cannot read the wide arguments\n");
      return kLaunchFailed;
    }
    const bool moved = MoveFileExW(wide_argv[2], wide_argv[3], 0) != 0;
    std::printf("%lu\n", moved ? 0ul : GetLastError());
    LocalFree(wide_argv);
    return 0;
  }
  std::string line;
  if (argc < 3 || !DecodeHex(argv[2], &line) || line.empty()) {
    std::fprintf(stderr,
                 "usage: lexswap_launch --acp | --move FROM TO | CODEPAGE HEXLINE [HELD...]\n");
    return kLaunchFailed;
  }
  unsigned long expected = std::strtoul(argv[1], nullptr, 10);
  if (expected != 0 && expected != GetACP()) {
    std::fprintf(stderr, "lexswap_launch: the ANSI code page is %u, not %lu\n", GetACP(), expected);
    return kLaunchFailed;
  }
  int wide_argc = 0;
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &wide_argc);
  if (wide_argv == nullptr || wide_argc != argc) {
    std::fprintf(stderr, "lexswap_launch: cannot read the wide arguments\n");
    return kLaunchFailed;
  }
  std::vector<HANDLE> held;
  for (int i = 3; i < argc; ++i) {
    HANDLE h = CreateFileW(wide_argv[i], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "lexswap_launch: cannot hold %ls (error %lu)\n", wide_argv[i],
                   GetLastError());
      return kLaunchFailed;
    }
    held.push_back(h);
  }
  LocalFree(wide_argv);
  std::fflush(stdout);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "lexswap_launch: cannot start the program (error %lu)\n", GetLastError());
    return kLaunchFailed;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (HANDLE h : held) CloseHandle(h);
  return static_cast<int>(code);
}
