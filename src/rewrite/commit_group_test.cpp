#include "rewrite/commit_group.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rewrite/fake_system.h"
#include "rewrite/file_error.h"

namespace {

using platform::FileMetadata;

// The calls whose order the group decides.
const std::vector<std::string> kOrdered = {">",      "inspect",  "flush",    "wait",
                                           "sync",   "fsync",    "close",    "rename",
                                           "remove", "sync dir", "flush dir"};

class CommitGroupTest : public ::testing::Test {
 protected:
  CommitGroupTest() { Reset(); }

  // A fresh fake system, for a part of a test of its own.
  void Reset() {
    sys_ = std::make_unique<FakeSystem>();
    held_.clear();
  }

  // The place of the file `name`, created on first use, in its directory
  // held once (as the walk holds it for every file found in it).
  Place At(const std::string& name) {
    if (!sys_->Exists(name)) sys_->WriteFile(name, "text of " + name);
    Place place = sys_->PlaceOf(name);
    std::shared_ptr<platform::Directory>& held = held_[name.substr(0, name.rfind('/') + 1)];
    if (held) place.dir = held;
    held = place.dir;
    return place;
  }

  // Begins `name` and creates its temporary file; the result of BeginFile.
  CommitGroup::Turn BeginFile(CommitGroup& group, const std::string& name) {
    const Place place = At(name);
    const CommitGroup::Turn turn =
        group.BeginFile(place, {platform::EntryKind::kFile, sys_->MetadataAt(name)});
    if (turn != CommitGroup::Turn::kGo) return turn;
    group.ShowLine(name);
    CreateTemp(group, place);
    return turn;
  }
  // Creates the temporary file of the file in hand, at `place`.
  void CreateTemp(CommitGroup& group, const Place& place) {
    FileMetadata metadata;
    ASSERT_TRUE(sys_->CreateFresh(place.Temp(), &temp_, &metadata).ok());
    group.TempCreated(metadata);
  }
  // Rewrites `name` whole; the result of FileRewritten.
  bool Rewrite(CommitGroup& group, const std::string& name) {
    EXPECT_EQ(BeginFile(group, name), CommitGroup::Turn::kGo);
    return group.FileRewritten(std::move(temp_), sys_->MetadataAt(name));
  }
  // The calls that finish `name` once the group is flushed and the file
  // before it has taken its name: its console line is out then.
  static std::vector<std::string> Finished(const std::string& name) {
    return {"> " + name, "close " + name + ".tmp", "rename " + name + ".tmp " + name};
  }
  // The flush of a group of `names` by the fake's default method, that of
  // ext4 and XFS: each written out, then one sync of the last.
  static std::vector<std::string> Flush(const std::vector<std::string>& names) {
    std::vector<std::string> calls;
    for (const std::string& name : names) calls.push_back("wait " + name + ".tmp");
    calls.push_back("fsync " + names.back() + ".tmp");
    return calls;
  }
  static std::vector<std::string> Join(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
  std::vector<std::string> Log() const { return sys_->Log(kOrdered); }

  CommitGroup::Limits limits_{16, 1024, uint64_t{1} << 20, std::chrono::milliseconds(200)};
  std::unique_ptr<FakeSystem> sys_;
  std::map<std::string, std::shared_ptr<platform::Directory>> held_;
  platform::File temp_;  // The temporary file of the file in hand.
};

TEST_F(CommitGroupTest, OneFlushThenRenamesInOrderThenTheDirectories) {
  struct Case {
    platform::FlushMethod method;
    std::vector<std::string> flush;  // The group's flush.
    std::vector<std::string> last;   // The run's last flush.
  };
  const Case cases[] = {
      // Each file written out, one sync of the last; the directory renamed
      // into last commits every rename before it.
      {platform::FlushMethod::kWrittenThenOne, Flush({"a", "d/b", "c"}), {"sync dir "}},
      // Each file synced on its own, and each directory renamed into.
      {platform::FlushMethod::kEachFile,
       {"sync a.tmp", "sync d/b.tmp", "sync c.tmp"},
       {"sync dir ", "sync dir d/"}},
      // One flush of the file system, then each file's own error; another
      // after the renames.
      {platform::FlushMethod::kFileSystem,
       {"flush a.tmp", "wait a.tmp", "wait d/b.tmp", "wait c.tmp"},
       {"flush dir "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    Reset();
    sys_->flush_method = c.method;
    CommitGroup group(*sys_, limits_, false);
    EXPECT_TRUE(Rewrite(group, "a"));
    EXPECT_TRUE(Rewrite(group, "d/b"));
    EXPECT_TRUE(Rewrite(group, "c"));
    // Nothing is flushed, renamed or shown before the group ends.
    EXPECT_EQ(sys_->Log({">", "wait", "sync", "fsync", "rename"}),
              std::vector<std::string>({"> a"}));
    EXPECT_TRUE(group.FinishRun());
    // The first file's line was out already; each later one follows the
    // rename of the one before.
    EXPECT_EQ(Log(), Join({{"> a"},
                           c.flush,
                           {"close a.tmp", "rename a.tmp a"},
                           Finished("d/b"),
                           Finished("c"),
                           c.last}));
  }
}

TEST_F(CommitGroupTest, FailureInTheMiddleOfAGroup) {
  using platform::FlushMethod;
  struct Case {
    const char* what;
    void (*fault)(FakeSystem&);  // Done once every file waits.
    std::vector<std::string> flush;
    FlushMethod method;
    bool changed;
  };
  const Case cases[] = {
      {"write-back error", [](FakeSystem& d) { d.Fail("wait b.tmp", FakeSystem::kIoError); },
       Flush({"a", "b", "c", "d"}), FlushMethod::kWrittenThenOne, false},
      // The one sync fails: each other file is synced on its own to find
      // whose failure it is.
      {"the one sync fails",
       [](FakeSystem& d) {
         d.Fail("fsync d.tmp", FakeSystem::kIoError);
         d.Fail("sync b.tmp", FakeSystem::kIoError);
       },
       Join({Flush({"a", "b", "c", "d"}), {"sync a.tmp", "sync b.tmp", "sync c.tmp"}}),
       FlushMethod::kWrittenThenOne, false},
      {"its own sync fails",
       [](FakeSystem& d) { d.Fail("sync b.tmp", FakeSystem::kIoError); },
       {"sync a.tmp", "sync b.tmp", "sync c.tmp", "sync d.tmp"},
       FlushMethod::kEachFile,
       false},
      // The file system's flush fails: each file is synced on its own.
      {"the file system's flush fails",
       [](FakeSystem& d) {
         d.Fail("flush a.tmp", FakeSystem::kIoError);
         d.Fail("sync b.tmp", FakeSystem::kIoError);
       },
       {"flush a.tmp", "wait a.tmp", "sync a.tmp", "wait b.tmp", "sync b.tmp", "wait c.tmp",
        "sync c.tmp", "wait d.tmp", "sync d.tmp"},
       FlushMethod::kFileSystem,
       false},
      // Another program wrote b after it was read: its content is kept.
      {"changed since read", [](FakeSystem& d) { d.WriteFile("b", "saved"); },
       Flush({"a", "b", "c", "d"}), FlushMethod::kWrittenThenOne, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    sys_->flush_method = c.method;
    CommitGroup group(*sys_, limits_, false);
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_TRUE(Rewrite(group, name));
    c.fault(*sys_);
    EXPECT_FALSE(group.FinishRun());
    // b's rewrite of what it no longer is goes; c and d leave no trace. Only
    // the directory that received a's rename is synced at the end.
    std::vector<std::string> later = {
        "close c.tmp", "remove c.tmp", "close d.tmp", "remove d.tmp",
        c.method == FlushMethod::kFileSystem ? "flush dir " : "sync dir "};
    if (c.changed) later.insert(later.begin(), "remove b.tmp");
    std::vector<std::string> log = Log();
    // The description line names the cause; its text is FileError's.
    const std::vector<std::string> expected =
        Join({{"> a"},
              c.flush,
              {"close a.tmp", "rename a.tmp a"},
              {"> b", "close b.tmp", "> Error processing file"}});
    ASSERT_GE(log.size(), expected.size() + 1 + later.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
    EXPECT_EQ(log[expected.size()].rfind("> -> ", 0), 0u) << log[expected.size()];
    EXPECT_EQ(std::vector<std::string>(log.begin() + expected.size() + 1, log.end()), later);
    EXPECT_EQ(sys_->ContentOf("b"), c.changed ? "saved" : "text of b");
    EXPECT_EQ(sys_->Exists("b.tmp"), !c.changed);
  }
}

TEST_F(CommitGroupTest, ChangedFileIsReportedAsSharingViolationAndItsRewriteRemoved) {
  CommitGroup group(*sys_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  sys_->WriteFile("a", "a longer text");
  EXPECT_FALSE(group.FinishRun());
  EXPECT_EQ(Log(),
            std::vector<std::string>(
                {"> a", "wait a.tmp", "fsync a.tmp", "close a.tmp", "> Error processing file",
                 "> -> " + FileError(FileError::Cause::kSharingViolation, 0, "a").Describe(),
                 "remove a.tmp"}));
  EXPECT_EQ(sys_->Files(), (std::map<std::string, std::string>{{"a", "a longer text"}}));
}

TEST_F(CommitGroupTest, FileThatLeadsToAWaitingOneWaitsForTheGroup) {
  // The same file again, and a file that is a waiting temporary file.
  CommitGroup group(*sys_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_TRUE(Rewrite(group, "b"));
  EXPECT_EQ(BeginFile(group, "a"), CommitGroup::Turn::kGo);
  EXPECT_EQ(Log(), Join({{"> a"},
                         Flush({"a", "b"}),
                         {"close a.tmp", "rename a.tmp a"},
                         Finished("b"),
                         {"inspect a", "> a"}}));
  EXPECT_TRUE(group.FileRewritten(std::move(temp_), sys_->MetadataAt("a")));
  const size_t before = Log().size();
  // Once the group has taken its names, the temporary file is gone.
  EXPECT_EQ(group.BeginFile(At("a.tmp"), {platform::EntryKind::kFile, sys_->MetadataAt("a.tmp")}),
            CommitGroup::Turn::kSkip);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()),
            Join({Flush({"a"}), {"close a.tmp", "rename a.tmp a", "inspect a.tmp"}}));
}

TEST_F(CommitGroupTest, GroupEndsAtItsTimeAndCountBounds) {
  {
    CommitGroup group(*sys_, limits_, false);
    EXPECT_TRUE(Rewrite(group, "a"));
    sys_->Advance(std::chrono::milliseconds(150));
    EXPECT_TRUE(Rewrite(group, "b"));
    EXPECT_EQ(Log(), std::vector<std::string>({"> a"}));
    // The first file has waited long enough: the next one flushes the group.
    sys_->Advance(std::chrono::milliseconds(60));
    EXPECT_EQ(BeginFile(group, "c"), CommitGroup::Turn::kGo);
    EXPECT_EQ(Log(), Join({{"> a"},
                           Flush({"a", "b"}),
                           {"close a.tmp", "rename a.tmp a"},
                           Finished("b"),
                           {"> c"}}));
  }
  {
    Reset();
    CommitGroup pairs(*sys_, {2, 1024, uint64_t{1} << 20, std::chrono::hours(1)}, true);
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(Rewrite(pairs, name));
    // "/N": no console lines; the second file ended the first group.
    EXPECT_EQ(Log(), Join({Flush({"a", "b"}),
                           {"close a.tmp", "rename a.tmp a", "close b.tmp", "rename b.tmp b"}}));
  }
  {
    // Two files in two directories hold four descriptors, with none to
    // spare for the last flush: the directory renamed into last is synced
    // after the group.
    Reset();
    CommitGroup group(*sys_, {16, 4, uint64_t{1} << 20, std::chrono::hours(1)}, true);
    EXPECT_TRUE(Rewrite(group, "a"));
    EXPECT_TRUE(Rewrite(group, "s/b"));
    EXPECT_EQ(Log(), Join({Flush({"a", "s/b"}),
                           {"close a.tmp", "rename a.tmp a", "close s/b.tmp", "rename s/b.tmp s/b",
                            "sync dir s/"}}));
  }
}

TEST_F(CommitGroupTest, DirectoriesRenamedIntoAreSyncedAtTheEndOrAfterTheirGroup) {
  // Groups of two files; a directory held for the last flush takes one of
  // the group's descriptors, of which a quarter may be held.
  using platform::FlushMethod;
  struct Case {
    const char* what;
    FlushMethod method;
    size_t descriptors;
    std::vector<std::string> syncs;  // Each "sync dir", and the renames around them.
  };
  const Case cases[] = {
      {"in order: the last directory",
       FlushMethod::kWrittenThenOne,
       1024,
       {"rename a.tmp a", "rename d/b.tmp d/b", "rename e/c.tmp e/c", "rename d/f.tmp d/f",
        "sync dir d/"}},
      {"file system: the last directory",
       FlushMethod::kFileSystem,
       1024,
       {"rename a.tmp a", "rename d/b.tmp d/b", "rename e/c.tmp e/c", "rename d/f.tmp d/f",
        "flush dir d/"}},
      {"each: every directory",
       FlushMethod::kEachFile,
       1024,
       {"rename a.tmp a", "rename d/b.tmp d/b", "rename e/c.tmp e/c", "rename d/f.tmp d/f",
        "sync dir ", "sync dir d/", "sync dir e/"}},
      // Room to hold one directory: the others are synced after the group
      // that renamed into them.
      {"each, one held",
       FlushMethod::kEachFile,
       8,
       {"rename a.tmp a", "rename d/b.tmp d/b", "sync dir d/", "rename e/c.tmp e/c",
        "rename d/f.tmp d/f", "sync dir e/", "sync dir d/", "sync dir "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    sys_->flush_method = c.method;
    CommitGroup group(*sys_, {2, c.descriptors, uint64_t{1} << 20, std::chrono::hours(1)}, true);
    for (const char* name : {"a", "d/b", "e/c", "d/f"}) EXPECT_TRUE(Rewrite(group, name));
    EXPECT_TRUE(group.FinishRun());
    EXPECT_EQ(sys_->Log({"rename", "sync dir", "flush dir"}), c.syncs);
  }
}

TEST_F(CommitGroupTest, SpaceFailureWithFilesWaitingFinishesThemFirst) {
  CommitGroup group(*sys_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_EQ(BeginFile(group, "b"), CommitGroup::Turn::kGo);
  // b's write ran out of space: its temporary file goes, a takes its name.
  EXPECT_TRUE(group.FileOutOfSpace());
  EXPECT_FALSE(group.Waiting());
  CreateTemp(group, At("b"));
  EXPECT_TRUE(group.FileRewritten(std::move(temp_), sys_->MetadataAt("b")));
  EXPECT_TRUE(group.FinishRun());
  EXPECT_EQ(Log(), Join({{"> a", "remove b.tmp"},
                         Flush({"a"}),
                         {"close a.tmp", "rename a.tmp a", "> b"},
                         Flush({"b"}),
                         {"close b.tmp", "rename b.tmp b", "sync dir "}}));
}

TEST_F(CommitGroupTest, RequestToStopLeavesNoTraceOfWhatHasNotTakenItsName) {
  CommitGroup group(*sys_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_TRUE(Rewrite(group, "b"));
  EXPECT_EQ(BeginFile(group, "c"), CommitGroup::Turn::kGo);
  sys_->RequestStop(2);
  EXPECT_FALSE(group.CommitWaiting());
  EXPECT_EQ(BeginFile(group, "d"), CommitGroup::Turn::kStop);
  EXPECT_FALSE(group.FinishRun());
  EXPECT_EQ(Log(), std::vector<std::string>({"> a", "close a.tmp", "remove a.tmp", "close b.tmp",
                                             "remove b.tmp", "remove c.tmp"}));
  EXPECT_EQ(sys_->Files(),
            (std::map<std::string, std::string>{
                {"a", "text of a"}, {"b", "text of b"}, {"c", "text of c"}, {"d", "text of d"}}));
}

TEST_F(CommitGroupTest, FailureOfTheFileInHandComesAfterTheWaitingOnes) {
  CommitGroup group(*sys_, limits_, false);
  EXPECT_TRUE(Rewrite(group, "a"));
  EXPECT_EQ(BeginFile(group, "b"), CommitGroup::Turn::kGo);
  const FileError error(FileError::Cause::kRead, 5, "b");
  group.FileFailed(error);
  EXPECT_FALSE(group.FinishRun());
  // b's temporary file stays with what was written.
  EXPECT_EQ(Log(), Join({{"> a"},
                         Flush({"a"}),
                         {"close a.tmp", "rename a.tmp a", "> b"},
                         {"> Error processing file", "> -> " + error.Describe()},
                         {"sync dir "}}));
  EXPECT_TRUE(sys_->Exists("b.tmp"));
}

}  // namespace
