#include "rewrite/text_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "rewrite/fake_system.h"
#include "rewrite/file_error.h"
#include "rewrite/rewrite_lines.h"
#include "text/test_support.h"

namespace {

class TextThreadTest : public ::testing::Test {
 protected:
  Place Write(const std::string& name, const std::string& bytes) {
    sys_.WriteFile(name, bytes);
    return sys_.PlaceOf(name);
  }

  // What the file gives read and replaced on this thread.
  std::string OnOneThread(const Place& place, int64_t* count) {
    TextBuffers buffers;
    TextReader in(sys_, place, buffers);
    StringSink sink(TextBuffers::kWriteCapacity);
    Replacer::Work work;
    *count = RewriteLines(in, sink, replacer_, work);
    return sink.Take();
  }

  // Everything `job` gives, block by block.
  static std::string Drain(TextThread& ahead, TextThread::Job* job) {
    std::string all;
    std::string_view block;
    while (ahead.NextBlock(job, &block)) all.append(block);
    return all;
  }

  FakeSystem sys_;
  const Replacer replacer_{CodePageForNumber(1252), {{"ab", "xyz"}, {"q", ""}}};
};

TEST_F(TextThreadTest, FilesComeOutInOrderAsOnOneThread) {
  // Empty, small, long lines, and outputs far larger than every block there
  // is together, so that the thread waits for the caller.
  std::string many_lines;
  for (int i = 0; i < 200000; ++i) many_lines += "abq line " + std::to_string(i) + "\n";
  const std::vector<Place> paths = {
      Write("empty", ""),
      Write("small", "ab\nq\r\nno end ab"),
      Write("many", many_lines),
      Write("long", std::string(3 << 20, 'a') + "b\n" + std::string(100, 'q')),
      Write("last", "ab"),
  };
  TextThread ahead(sys_, replacer_);
  // Started two at a time, the way the rewrite starts the next file while
  // it writes out this one.
  TextThread::Job* current = ahead.Start(paths[0]);
  for (size_t k = 0; k < paths.size(); ++k) {
    TextThread::Job* next = k + 1 < paths.size() ? ahead.Start(paths[k + 1]) : nullptr;
    int64_t want_count = 0;
    const std::string want = OnOneThread(paths[k], &want_count);
    ahead.Opened(current);
    EXPECT_EQ(Drain(ahead, current), want) << paths[k].path.shown();
    EXPECT_EQ(TextThread::Replaced(current), want_count) << paths[k].path.shown();
    ahead.Release(current);
    current = next;
  }
  EXPECT_EQ(sys_.OpenFiles(), 0u);
}

TEST_F(TextThreadTest, ReleasedFilesLetTheNextOnesThrough) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "ab ab ab ab ab ab\n";
  const Place a = Write("a", big);
  const Place b = Write("b", "ab\n");
  TextThread ahead(sys_, replacer_);
  for (int taken : {0, 1, 3}) {
    // Let go after `taken` blocks, while the thread waits for room or is
    // still at work; a file started behind it, and one never begun.
    TextThread::Job* first = ahead.Start(a);
    TextThread::Job* second = ahead.Start(b);
    std::string_view block;
    for (int n = 0; n < taken; ++n) ASSERT_TRUE(ahead.NextBlock(first, &block));
    ahead.Release(first);
    ahead.Release(second);
    TextThread::Job* again = ahead.Start(b);
    ahead.Opened(again);
    EXPECT_EQ(Drain(ahead, again), "xyz\r\n");
    ahead.Release(again);
  }
  {
    // Destroyed with files held.
    TextThread other(sys_, replacer_);
    other.Start(a);
    other.Start(b);
  }
  EXPECT_EQ(sys_.OpenFiles(), 0u);
}

TEST_F(TextThreadTest, ManyFilesAheadComeOutInOrder) {
  // Files started many at a time, as the rewrite does, taken in order:
  // small files that each hold a block while they wait, files of more
  // blocks than there are, and some let go unread (passed over) or half
  // read, while the thread waits for a batch of free blocks or for work.
  std::string big;
  for (int i = 0; i < 60000; ++i) big += "ab q ab line " + std::to_string(i) + "\n";
  std::vector<Place> places;
  for (int i = 0; i < 60; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    std::string small = "ab ";
    small.append(name).append("\nq\r\n").append(static_cast<size_t>(i), 'a').append("b");
    places.push_back(Write(name, i % 7 == 3 ? big : i % 5 == 1 ? std::string() : small));
  }
  for (size_t most_files : {size_t{2}, size_t{5}, size_t{17}}) {
    TextThread ahead(sys_, replacer_, most_files);
    std::deque<TextThread::Job*> jobs;
    size_t started = 0;
    for (size_t k = 0; k < places.size(); ++k) {
      // Topped up once few are left, up to all the files it may hold.
      if (jobs.size() <= 1) {
        const size_t n = std::min(most_files - jobs.size(), places.size() - started);
        ahead.StartEach(std::span(places).subspan(started, n), &jobs);
        started += n;
      }
      TextThread::Job* job = jobs.front();
      jobs.pop_front();
      ASSERT_EQ(TextThread::PlaceOf(job).path.shown(), places[k].path.shown());
      if (k % 11 == 4) {
        // Passed over: let go, read or not.
        ahead.Release(job);
        continue;
      }
      int64_t want_count = 0;
      const std::string want = OnOneThread(places[k], &want_count);
      ahead.Opened(job);
      if (k % 13 == 10) {
        // Half read, then let go.
        std::string_view block;
        ahead.NextBlock(job, &block);
        ahead.Release(job);
        continue;
      }
      EXPECT_EQ(Drain(ahead, job), want) << places[k].path.shown() << ", " << most_files;
      EXPECT_EQ(TextThread::Replaced(job), want_count) << places[k].path.shown();
      ahead.Release(job);
    }
  }
  EXPECT_EQ(sys_.OpenFiles(), 0u);
}

TEST_F(TextThreadTest, FilesThatCannotBeReadSaySo) {
  TextThread ahead(sys_, replacer_);
  // A missing file, or one refused, raises what the open raised; a
  // directory is no file to read, and is not open.
  sys_.MakeDirectory("dir");
  TextThread::Job* missing = ahead.Start(sys_.PlaceOf("missing"));
  EXPECT_THROW(ahead.Opened(missing), FileError);
  ahead.Release(missing);
  const Place refused = Write("refused", "q\n");
  sys_.Fail("open refused", EACCES);
  TextThread::Job* denied = ahead.Start(refused);
  try {
    ahead.Opened(denied);
    ADD_FAILURE() << "no error raised";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause(), FileError::Cause::kAccessDenied);
  }
  ahead.Release(denied);
  TextThread::Job* directory = ahead.Start(sys_.PlaceOf("dir"));
  EXPECT_EQ(ahead.TryOpened(directory), nullptr);
  ahead.Release(directory);
  const Place file = Write("f", "q\n");
  TextThread::Job* read = ahead.Start(file);
  ASSERT_NE(ahead.TryOpened(read), nullptr);
  EXPECT_EQ(Drain(ahead, read), "\r\n");
  ahead.Release(read);
  EXPECT_EQ(sys_.OpenFiles(), 0u);
}

}  // namespace
