#include "rewrite/read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rewrite/copy_lines.h"
#include "rewrite/file_error.h"
#include "text/line_sink.h"

namespace {

namespace fs = std::filesystem;

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("lexswap_read_ahead_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  platform::Path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return platform::Path(path.string());
  }

  // What the file gives read and replaced on this thread.
  std::string OnOneThread(const platform::Path& path, int64_t* count) {
    TextBuffers buffers;
    TextReader in(path, buffers);
    StringSink sink(TextBuffers::kWriteCapacity);
    *count = CopyLines(in, sink, replacer_);
    return sink.Take();
  }

  // Everything `job` gives, block by block.
  static std::string Drain(ReadAhead& ahead, ReadAhead::Job* job) {
    std::string all;
    std::string_view block;
    while (ahead.Next(job, &block)) all.append(block);
    return all;
  }

  fs::path dir_;
  const Replacer replacer_{CodePageForNumber(1252), {{"ab", "xyz"}, {"q", ""}}};
};

TEST_F(ReadAheadTest, FilesComeOutInOrderAsOnOneThread) {
  // Empty, small, long lines, and outputs far larger than every block there
  // is together, so that the thread waits for the caller.
  std::string many_lines;
  for (int i = 0; i < 200000; ++i) many_lines += "abq line " + std::to_string(i) + "\n";
  const std::vector<platform::Path> paths = {
      Write("empty", ""),
      Write("small", "ab\nq\r\nno end ab"),
      Write("many", many_lines),
      Write("long", std::string(3 << 20, 'a') + "b\n" + std::string(100, 'q')),
      Write("last", "ab"),
  };
  ReadAhead ahead(replacer_);
  // Started two at a time, the way the rewrite starts the next file while
  // it writes out this one.
  ReadAhead::Job* current = ahead.Start(paths[0]);
  for (size_t k = 0; k < paths.size(); ++k) {
    ReadAhead::Job* next = k + 1 < paths.size() ? ahead.Start(paths[k + 1]) : nullptr;
    int64_t want_count = 0;
    const std::string want = OnOneThread(paths[k], &want_count);
    ahead.Opened(current);
    EXPECT_EQ(Drain(ahead, current), want) << paths[k].shown();
    EXPECT_EQ(ReadAhead::Replaced(current), want_count) << paths[k].shown();
    ahead.Release(current);
    current = next;
  }
}

TEST_F(ReadAheadTest, ReleasedFilesLetTheNextOnesThrough) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "ab ab ab ab ab ab\n";
  const platform::Path a = Write("a", big);
  const platform::Path b = Write("b", "ab\n");
  ReadAhead ahead(replacer_);
  for (int taken : {0, 1, 3}) {
    // Let go after `taken` blocks, while the thread waits for room or is
    // still at work; a file started behind it, and one never begun.
    ReadAhead::Job* first = ahead.Start(a);
    ReadAhead::Job* second = ahead.Start(b);
    std::string_view block;
    for (int n = 0; n < taken; ++n) ASSERT_TRUE(ahead.Next(first, &block));
    ahead.Release(first);
    ahead.Release(second);
    ReadAhead::Job* again = ahead.Start(b);
    ahead.Opened(again);
    EXPECT_EQ(Drain(ahead, again), "xyz\r\n");
    ahead.Release(again);
  }
  // Destroyed with files held.
  ReadAhead other(replacer_);
  other.Start(a);
  other.Start(b);
}

TEST_F(ReadAheadTest, FilesThatCannotBeReadSaySo) {
  ReadAhead ahead(replacer_);
  // A missing file raises what the open raised; a directory is no file to
  // read, and is not open.
  ReadAhead::Job* missing = ahead.Start(platform::Path((dir_ / "missing").string()));
  EXPECT_THROW(ahead.Opened(missing), FileError);
  ahead.Release(missing);
  ReadAhead::Job* directory = ahead.Start(platform::Path(dir_.string()));
  EXPECT_EQ(ahead.TryOpened(directory), nullptr);
  ahead.Release(directory);
  const platform::Path file = Write("f", "q\n");
  ReadAhead::Job* read = ahead.Start(file);
  ASSERT_NE(ahead.TryOpened(read), nullptr);
  EXPECT_EQ(Drain(ahead, read), "\r\n");
  ahead.Release(read);
}

}  // namespace
