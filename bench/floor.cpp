// lexswap_floor: the I/O of a rewrite without any work on the text.
//
//   lexswap_floor [-v] [-d | -g] [-p] [/S] <FileMasks>
//
// Walks the masks the way lexswap does (run it in the tree root): masks are
// separated by ';', relative to the current directory, '/' separates
// directories, the pattern after the last '/' takes '*' (any run) and '?' (one
// byte), every other byte is literal, "*.*" matches every name. A directory's
// entries are sorted by byte order; files are processed first, then, under
// /S, each subdirectory (followed through links, never one already on the
// current walk path).
//
// Each matching regular file is read with 64 KiB reads and written unchanged
// to <name>.tmp (whatever stands at that name removed first, the new file
// created O_EXCL|O_NOFOLLOW, mode bits and owner carried over), then renamed
// over the file. -d (durable) puts each temporary file's data on disk
// (fdatasync) before its rename, and each directory that received a rename on
// disk (fsync) once at the end. -g (group commit) keeps the same promise at
// its cheapest: the temporary files are written without a sync and wait in
// groups of 256; each group is put on disk with one syncfs of the file system
// and then renamed in order, and one syncfs after the last rename puts the
// renames on disk. -p (parallel) first lists the matching files in the walk's
// order, then copies them on one thread per usable core (those the process
// may run on), each thread taking the next whole file from the list; under
// -g the threads copy one group at a time, and its syncfs and renames follow
// on one thread once the group's copies are done. -v prints the number of
// files and bytes (and under -p the usable cores) to stderr. Any failure ends
// the run with exit code 1 and a message on stderr.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kBufferSize = 64 * 1024;

constexpr size_t kGroupSize = 256;

struct Pending {
  int fd;
  std::string tmp;
  std::string path;
};

struct Walk {
  bool sub_dirs = false;
  bool durable = false;
  bool group = false;
  bool parallel = false;
  std::vector<Pending> pending;        // -g: temporary files waiting for the group's syncfs
  std::vector<std::string> listed;     // -p: the matching files, in the walk's order
  std::set<std::string> renamed_dirs;  // -d: directories to sync at the end
  long long files = 0;
  long long bytes = 0;
  std::vector<std::pair<dev_t, ino_t>> path;  // directories on the walk path
  std::vector<char> buffer = std::vector<char>(kBufferSize);
};

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "lexswap_floor: %s: %s (%s)\n", what.c_str(), path.c_str(),
               std::strerror(errno));
  // _Exit, not exit: under -p other threads may still be copying, and exit's
  // clean-up is not safe beside them (nor when two threads fail at once).
  std::_Exit(1);
}

bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      Fail("write", path);
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
}

// -g: puts the waiting temporary files on disk with one syncfs, then renames them.
void CommitGroup(Walk& walk) {
  if (walk.pending.empty()) return;
  if (::syncfs(walk.pending.front().fd) != 0) Fail("syncfs", walk.pending.front().tmp);
  for (const Pending& p : walk.pending) {
    if (::close(p.fd) != 0) Fail("close", p.tmp);
    if (::rename(p.tmp.c_str(), p.path.c_str()) != 0) Fail("rename", p.tmp);
  }
  walk.pending.clear();
}

// Writes the file at `path` unchanged to <path>.tmp; returns the temporary file, still open.
Pending WriteTemporary(Walk& walk, const std::string& path) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("open", path);
  struct stat st {};
  if (::fstat(in, &st) != 0) Fail("fstat", path);
  const std::string tmp = path + ".tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) Fail("unlink", tmp);
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) Fail("create", tmp);
  for (;;) {
    ssize_t r = ::read(in, walk.buffer.data(), walk.buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail("read", path);
    }
    if (r == 0) break;
    WriteAll(out, walk.buffer.data(), static_cast<size_t>(r), tmp);
    walk.bytes += r;
  }
  if (::fchmod(out, (st.st_mode & 0777) | S_IWUSR) != 0) Fail("fchmod", tmp);
  if (::fchown(out, st.st_uid, st.st_gid) != 0) {
    // not being allowed to keep the owner is not an error
  }
  if (walk.durable && ::fdatasync(out) != 0) Fail("fdatasync", tmp);
  ::close(in);
  return {out, tmp, path};
}

// Gives a temporary file its file's name: at once, or under -g with its group.
void Replace(Walk& walk, Pending done) {
  ++walk.files;
  if (walk.group) {
    walk.pending.push_back(std::move(done));
    if (walk.pending.size() >= kGroupSize) CommitGroup(walk);
    return;
  }
  if (::close(done.fd) != 0) Fail("close", done.tmp);
  // npos + 1 is 0: a path without '/' is in the current directory, "".
  if (walk.durable) walk.renamed_dirs.insert(done.path.substr(0, done.path.rfind('/') + 1));
  if (::rename(done.tmp.c_str(), done.path.c_str()) != 0) Fail("rename", done.tmp);
}

void CopyFile(Walk& walk, const std::string& path) {
  if (walk.parallel) {
    walk.listed.push_back(path);
    return;
  }
  Replace(walk, WriteTemporary(walk, path));
}

// The cores this process may run on: the hardware's threads, restricted on
// Linux to the affinity mask (a container or taskset may allow fewer).
size_t UsableCores() {
  size_t cores = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const auto count = static_cast<size_t>(CPU_COUNT(&allowed));
    cores = cores == 0 ? count : std::min(cores, count);
  }
#endif
  return std::max<size_t>(1, cores);
}

// -p: copies the listed files on one thread per usable core, each thread
// taking the next file from the list. Each thread has a Walk of its own (its
// buffer, counts and directories to sync), added into `walk` at the end.
// Without -g each thread also renames its files; under -g the threads copy
// one group of files at a time, and this thread then commits the group in
// the list's order, as the single-thread run does.
void CopyOnCores(Walk& walk) {
  if (walk.listed.empty()) return;
  std::vector<Walk> workers(std::min(UsableCores(), walk.listed.size()));
  for (Walk& worker : workers) worker.durable = walk.durable;
  const size_t step = walk.group ? kGroupSize : walk.listed.size();
  for (size_t begin = 0; begin < walk.listed.size(); begin += step) {
    const size_t end = std::min(begin + step, walk.listed.size());
    std::vector<Pending> copied(end - begin);
    std::atomic<size_t> next{begin};
    std::vector<std::thread> threads;
    for (Walk& worker : workers) {
      threads.emplace_back([&walk, &worker, &copied, &next, begin, end] {
        for (size_t i = next++; i < end; i = next++) {
          Pending done = WriteTemporary(worker, walk.listed[i]);
          if (walk.group) {
            copied[i - begin] = std::move(done);
          } else {
            Replace(worker, std::move(done));
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (walk.group) {
      for (Pending& done : copied) Replace(walk, std::move(done));
    }
  }
  for (const Walk& worker : workers) {
    walk.files += worker.files;
    walk.bytes += worker.bytes;
    walk.renamed_dirs.insert(worker.renamed_dirs.begin(), worker.renamed_dirs.end());
  }
}

std::vector<std::string> ListSorted(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return names;
    Fail("opendir", dir);
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());  // char_traits<char> compares as unsigned bytes
  return names;
}

void ProcessMask(Walk& walk, const std::string& mask) {
  const size_t slash = mask.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);

  struct stat here {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &here) != 0) return;
  walk.path.emplace_back(here.st_dev, here.st_ino);

  const std::vector<std::string> names = ListSorted(dir);
  for (const std::string& name : names) {
    if (!Matches(pattern, name)) continue;
    const std::string path = dir + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // gone by its turn
    if (S_ISREG(st.st_mode)) CopyFile(walk, path);
  }
  if (walk.sub_dirs) {
    for (const std::string& name : names) {
      const std::string path = dir + name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      const auto id = std::make_pair(st.st_dev, st.st_ino);
      if (std::find(walk.path.begin(), walk.path.end(), id) != walk.path.end()) continue;
      ProcessMask(walk, path + "/" + pattern);
    }
  }
  walk.path.pop_back();
}

}  // namespace

int main(int argc, char** argv) {
  Walk walk;
  bool verbose = false;
  std::vector<std::string> masks;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "/S" || arg == "/s") {
      walk.sub_dirs = true;
    } else if (arg == "-v") {
      verbose = true;
    } else if (arg == "-d") {
      walk.durable = true;
    } else if (arg == "-g") {
      walk.group = true;
    } else if (arg == "-p") {
      walk.parallel = true;
    } else if (masks.empty()) {
      size_t start = 0;
      for (;;) {
        const size_t semi = arg.find(';', start);
        std::string_view part = arg.substr(start, semi - start);
        if (!part.empty()) masks.emplace_back(part);
        if (semi == std::string_view::npos) break;
        start = semi + 1;
      }
    } else {
      std::fprintf(stderr, "usage: lexswap_floor [-v] [-d | -g] [-p] [/S] <FileMasks>\n");
      return 2;
    }
  }
  if (masks.empty()) {
    std::fprintf(stderr, "usage: lexswap_floor [-v] [-d | -g] [-p] [/S] <FileMasks>\n");
    return 2;
  }
  for (const std::string& mask : masks) ProcessMask(walk, mask);
  CopyOnCores(walk);
  if (walk.group) {
    CommitGroup(walk);
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) Fail("syncfs", ".");
    ::close(fd);
  }
  for (const std::string& dir : walk.renamed_dirs) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("open", dir);
    if (::fsync(fd) != 0) Fail("fsync", dir);
    ::close(fd);
  }
  if (verbose) {
    std::fprintf(stderr, "%lld files, %lld bytes", walk.files, walk.bytes);
    if (walk.parallel) std::fprintf(stderr, ", usable cores: %zu", UsableCores());
    std::fprintf(stderr, "\n");
  }
  return 0;
}
