#include "rewrite/swap_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rewrite/file_error.h"

namespace {

using platform::FileStatus;
using platform::Path;
using platform::SysError;

// Records every call as one line, in order; calls fail where told to.
class FakeDisk final : public Disk {
 public:
  std::vector<std::string> log;
  std::set<std::string> wait_fails;       // Temporary files whose write-back failed.
  std::set<std::string> sync_fails;       // Temporary files whose own sync fails.
  bool flush_fails = false;               // Every flush of a file system fails.
  std::map<std::string, FileStatus> now;  // Files another program changed.
  Clock::time_point clock{};

  platform::EntryInfo Inspect(const Path& path) override {
    log.push_back("inspect " + path.shown());
    return {platform::EntryKind::kFile, IdOf(path.shown())};
  }
  SysError StatusOf(const Path& path, FileStatus* status) override {
    auto changed = now.find(path.shown());
    *status = changed != now.end() ? changed->second : StatusAsRead(path.shown());
    return 0;
  }
  SysError SyncFileSystem(const Path& path, const platform::File&) override {
    log.push_back("flush " + path.shown());
    return flush_fails ? 5 : 0;
  }
  SysError WaitWritten(const Path& path, platform::File&) override {
    log.push_back("wait " + path.shown());
    return wait_fails.count(path.shown()) ? 5 : 0;
  }
  SysError Sync(const Path& path, platform::File&) override {
    log.push_back("sync " + path.shown());
    return sync_fails.count(path.shown()) ? 5 : 0;
  }
  SysError Close(const Path& path, platform::File&) override {
    log.push_back("close " + path.shown());
    return 0;
  }
  bool ReplaceFile(const Path& from, const Path& to) override {
    log.push_back("rename " + from.shown() + " " + to.shown());
    return true;
  }
  bool RemoveFile(const Path& path) override {
    log.push_back("remove " + path.shown());
    return true;
  }
  SysError SyncFileSystemOf(const Path& directory) override {
    log.push_back("flush dir " + directory.shown());
    return 0;
  }
  void WriteConsoleLine(std::string_view line) override { log.push_back("> " + std::string(line)); }
  Clock::time_point Now() override { return clock; }
  int StopRequested() override { return stop; }
  int stop = 0;

  // Files and temporary files are told apart by name; all on one device.
  static platform::FileId IdOf(const std::string& name) {
    return {1, std::hash<std::string>{}(name), true};
  }
  static FileStatus StatusAsRead(const std::string& name) {
    FileStatus status;
    status.id = IdOf(name);
    status.size = 10;
    return status;
  }
};

class SwapGroupTest : public ::testing::Test {
 protected:
  SwapGroup::Limits limits_{16, 1 << 20, std::chrono::milliseconds(200)};
  FakeDisk disk_;

  // Begins `name` and creates its temporary file; the result of Begin.
  SwapGroup::Turn Begin(SwapGroup& group, const std::string& name) {
    const SwapGroup::Turn turn = group.Begin(Path(name), Path(name + ".tmp"),
                                             {platform::EntryKind::kFile, FakeDisk::IdOf(name)});
    if (turn != SwapGroup::Turn::kGo) return turn;
    group.WriteLine(name);
    FileStatus temp;
    temp.id = FakeDisk::IdOf(name + ".tmp");
    group.TempCreated(temp);
    return turn;
  }
  // Rewrites `name` whole; the result of Complete.
  bool Rewrite(SwapGroup& group, const std::string& name) {
    EXPECT_EQ(Begin(group, name), SwapGroup::Turn::kGo);
    return group.Complete(platform::File(), FakeDisk::StatusAsRead(name));
  }
  // The calls that finish `name` once the group is flushed and the file
  // before it has taken its name: its console line is out then.
  static std::vector<std::string> Finished(const std::string& name) {
    return {"> " + name, "wait " + name + ".tmp", "close " + name + ".tmp",
            "rename " + name + ".tmp " + name};
  }
  static std::vector<std::string> Join(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
};

TEST_F(SwapGroupTest, OneFlushThenRenamesInOrderThenTheFileSystems) {
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_TRUE(Rewrite(group, "d/b"));
  EXPECT_TRUE(Rewrite(group, "c"));
  // Nothing is flushed, renamed or shown before the group ends.
  EXPECT_EQ(disk_.log, std::vector<std::string>({"> a"}));
  EXPECT_TRUE(group.Finish());
  // The first file's line was out already; each later one follows the
  // rename of the one before.
  EXPECT_EQ(disk_.log, Join({{"> a", "flush a.tmp"},
                             {"wait a.tmp", "close a.tmp", "rename a.tmp a"},
                             Finished("d/b"),
                             Finished("c"),
                             {"flush dir "}}));
}

TEST_F(SwapGroupTest, FailureInTheMiddleOfAGroup) {
  struct Case {
    const char* what;
    void (*fault)(FakeDisk&);
    std::vector<std::string> b_fails;  // What b's failure shows, after the flush.
  };
  const Case cases[] = {
      {"write-back error",
       [](FakeDisk& d) { d.wait_fails = {"b.tmp"}; },
       {"> b", "wait b.tmp", "close b.tmp", "> Error processing file"}},
      // The flush fails: each file is synced on its own to find which.
      {"flush fails",
       [](FakeDisk& d) {
         d.flush_fails = true;
         d.sync_fails = {"b.tmp"};
       },
       {"> b", "wait b.tmp", "sync b.tmp", "close b.tmp", "> Error processing file"}},
      // Another program wrote b after it was read: its content is kept.
      {"changed since read",
       [](FakeDisk& d) {
         FileStatus changed = FakeDisk::StatusAsRead("b");
         changed.modified += 1;
         d.now["b"] = changed;
       },
       {"> b", "wait b.tmp", "close b.tmp", "> Error processing file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_ = FakeDisk();
    c.fault(disk_);
    SwapGroup group(disk_, limits_, false);
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_TRUE(Rewrite(group, name));
    EXPECT_FALSE(group.Finish());
    std::vector<std::string> a = {"wait a.tmp", "close a.tmp", "rename a.tmp a"};
    if (disk_.flush_fails) a.insert(a.begin() + 1, "sync a.tmp");
    // b's rewrite of what it no longer is goes; c and d leave no trace. Only
    // the file system that received a's rename is flushed at the end.
    std::vector<std::string> later = {"close c.tmp", "remove c.tmp", "close d.tmp", "remove d.tmp",
                                      "flush dir "};
    if (!disk_.now.empty()) later.insert(later.begin(), "remove b.tmp");
    std::vector<std::string> log = disk_.log;
    // The description line names the cause; its text is FileError's.
    const std::vector<std::string> expected = Join({{"> a", "flush a.tmp"}, a, c.b_fails});
    ASSERT_GE(log.size(), expected.size() + 1 + later.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
    EXPECT_EQ(log[expected.size()].rfind("> -> ", 0), 0u) << log[expected.size()];
    EXPECT_EQ(std::vector<std::string>(log.begin() + expected.size() + 1, log.end()), later);
  }
}

TEST_F(SwapGroupTest, ChangedFileIsReportedAsSharingViolationAndItsRewriteRemoved) {
  FileStatus changed = FakeDisk::StatusAsRead("a");
  changed.size = 11;
  disk_.now["a"] = changed;
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_FALSE(group.Finish());
  EXPECT_EQ(disk_.log,
            std::vector<std::string>(
                {"> a", "flush a.tmp", "wait a.tmp", "close a.tmp", "> Error processing file",
                 "> -> " + FileError(FileError::Cause::kSharingViolation, 0, "a").Describe(),
                 "remove a.tmp"}));
}

TEST_F(SwapGroupTest, FileThatLeadsToAWaitingOneWaitsForTheGroup) {
  // The same file again, and a file that is a waiting temporary file.
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_TRUE(Rewrite(group, "b"));
  EXPECT_EQ(Begin(group, "a"), SwapGroup::Turn::kGo);
  EXPECT_EQ(disk_.log, Join({{"> a", "flush a.tmp"},
                             {"wait a.tmp", "close a.tmp", "rename a.tmp a"},
                             Finished("b"),
                             {"inspect a", "> a"}}));
  EXPECT_TRUE(group.Complete(platform::File(), FakeDisk::StatusAsRead("a")));
  disk_.log.clear();
  const platform::EntryInfo temp{platform::EntryKind::kFile, FakeDisk::IdOf("a.tmp")};
  EXPECT_EQ(group.Begin(Path("a.tmp"), Path("a.tmp.tmp"), temp), SwapGroup::Turn::kGo);
  EXPECT_EQ(disk_.log, std::vector<std::string>({"flush a.tmp", "wait a.tmp", "close a.tmp",
                                                 "rename a.tmp a", "inspect a.tmp"}));
}

TEST_F(SwapGroupTest, GroupEndsAtItsTimeAndCountBounds) {
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  disk_.clock += std::chrono::milliseconds(150);
  EXPECT_TRUE(Rewrite(group, "b"));
  EXPECT_EQ(disk_.log, std::vector<std::string>({"> a"}));
  // The first file has waited long enough: the next one flushes the group.
  disk_.clock += std::chrono::milliseconds(60);
  EXPECT_EQ(Begin(group, "c"), SwapGroup::Turn::kGo);
  EXPECT_EQ(disk_.log, Join({{"> a", "flush a.tmp"},
                             {"wait a.tmp", "close a.tmp", "rename a.tmp a"},
                             Finished("b"),
                             {"> c"}}));

  disk_ = FakeDisk();
  SwapGroup pairs(disk_, {2, 1 << 20, std::chrono::hours(1)}, true);
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(Rewrite(pairs, name));
  // "/N": no console lines; the second file ended the first group.
  EXPECT_EQ(disk_.log,
            std::vector<std::string>({"flush a.tmp", "wait a.tmp", "close a.tmp", "rename a.tmp a",
                                      "wait b.tmp", "close b.tmp", "rename b.tmp b"}));
}

TEST_F(SwapGroupTest, SpaceFailureWithFilesWaitingFinishesThemFirst) {
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_EQ(Begin(group, "b"), SwapGroup::Turn::kGo);
  // b's write ran out of space: its temporary file goes, a takes its name.
  EXPECT_TRUE(group.MakeRoom());
  EXPECT_FALSE(group.Waiting());
  FileStatus temp;
  temp.id = FakeDisk::IdOf("b.tmp");
  group.TempCreated(temp);
  EXPECT_TRUE(group.Complete(platform::File(), FakeDisk::StatusAsRead("b")));
  EXPECT_TRUE(group.Finish());
  EXPECT_EQ(disk_.log, Join({{"> a", "remove b.tmp", "flush a.tmp"},
                             {"wait a.tmp", "close a.tmp", "rename a.tmp a", "> b"},
                             {"flush b.tmp", "wait b.tmp", "close b.tmp", "rename b.tmp b"},
                             {"flush dir "}}));
}

TEST_F(SwapGroupTest, RequestToStopLeavesNoTraceOfWhatHasNotTakenItsName) {
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_TRUE(Rewrite(group, "b"));
  EXPECT_EQ(Begin(group, "c"), SwapGroup::Turn::kGo);
  disk_.stop = 2;
  EXPECT_FALSE(group.Commit());
  EXPECT_EQ(Begin(group, "d"), SwapGroup::Turn::kStop);
  EXPECT_FALSE(group.Finish());
  EXPECT_EQ(disk_.log, std::vector<std::string>({"> a", "close a.tmp", "remove a.tmp",
                                                 "close b.tmp", "remove b.tmp", "remove c.tmp"}));
}

TEST_F(SwapGroupTest, FailureOfTheFileInHandComesAfterTheWaitingOnes) {
  SwapGroup group(disk_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_EQ(Begin(group, "b"), SwapGroup::Turn::kGo);
  const FileError error(FileError::Cause::kRead, 5, "b");
  group.Fail(&error);
  EXPECT_FALSE(group.Finish());
  // b's temporary file stays with what was written.
  EXPECT_EQ(disk_.log, Join({{"> a", "flush a.tmp"},
                             {"wait a.tmp", "close a.tmp", "rename a.tmp a", "> b"},
                             {"> Error processing file", "> -> " + error.Describe()},
                             {"flush dir "}}));
}

}  // namespace
