// flush_methods: the cost of the ways to make a group of rewritten files
// durable before they take their names, on the file system of DIR.
//
//   flush_methods METHOD DIR COUNT SIZE
//
// Writes COUNT files of SIZE bytes as DIR/fNNNNN.tmp over DIR/fNNNNN (made
// first if missing), in groups of 256 as lexswap does: each file's
// write-back is started when it is complete (except under syncfs), the group
// is flushed by METHOD and renamed in order, and DIR is flushed once at the
// end. Prints the seconds from the first write to the last flush.
//
// METHOD: each      fdatasync of each file, one after another
//         threads   the same fdatasyncs from 4 threads at once
//         batch     a waiting sync_file_range of each file, then one fsync
//                   of the group's last file
//         syncfs    one syncfs, then a waiting sync_file_range of each file
//                   (for its own error), and a syncfs at the end
// Every method but syncfs flushes DIR with fsync at the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "flush_methods: %s: %s (%s)\n", what, path.c_str(), std::strerror(errno));
  std::exit(1);
}

void Check(int result, const char* what, const std::string& path) {
  if (result != 0) Fail(what, path);
}

constexpr unsigned kWait =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

struct Waiting {
  int fd;
  std::string tmp;
  std::string name;
};

void FlushGroup(const std::string& method, std::vector<Waiting>& group) {
  if (method == "each") {
    for (const Waiting& w : group) Check(::fdatasync(w.fd), "fdatasync", w.tmp);
  } else if (method == "threads") {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < group.size();) {
        Check(::fdatasync(group[i].fd), "fdatasync", group[i].tmp);
      }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < 4; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
  } else if (method == "batch") {
    for (const Waiting& w : group) Check(::sync_file_range(w.fd, 0, 0, kWait), "wait", w.tmp);
    Check(::fsync(group.back().fd), "fsync", group.back().tmp);
  } else {
    Check(::syncfs(group.front().fd), "syncfs", group.front().tmp);
    for (const Waiting& w : group) Check(::sync_file_range(w.fd, 0, 0, kWait), "wait", w.tmp);
  }
  for (const Waiting& w : group) {
    Check(::close(w.fd), "close", w.tmp);
    Check(::rename(w.tmp.c_str(), w.name.c_str()), "rename", w.tmp);
  }
  group.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: flush_methods each|threads|batch|syncfs DIR COUNT SIZE\n");
    return 2;
  }
  const std::string method = argv[1];
  const std::string dir = argv[2];
  const long count = std::atol(argv[3]);
  const size_t size = static_cast<size_t>(std::atol(argv[4]));
  if (method != "each" && method != "threads" && method != "batch" && method != "syncfs") {
    std::fprintf(stderr, "flush_methods: no method %s\n", method.c_str());
    return 2;
  }
  std::string data(size, 'x');
  for (size_t i = 79; i < size; i += 80) data[i] = '\n';
  const auto start = std::chrono::steady_clock::now();
  std::vector<Waiting> group;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%05ld", i);
    const std::string path = dir + name;
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("create", tmp);
    if (::write(fd, data.data(), size) != static_cast<ssize_t>(size)) Fail("write", tmp);
    if (method != "syncfs") (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    group.push_back({fd, tmp, path});
    if (group.size() == 256) FlushGroup(method, group);
  }
  if (!group.empty()) FlushGroup(method, group);
  const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) Fail("open", dir);
  Check(method == "syncfs" ? ::syncfs(dirfd) : ::fsync(dirfd), "final flush", dir);
  ::close(dirfd);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return 0;
}
