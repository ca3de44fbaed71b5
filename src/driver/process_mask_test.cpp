#include "driver/process_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rewrite/fake_system.h"
#include "rewrite/file_error.h"
#include "rewrite/rewriter.h"
#include "text/codepage.h"
#include "text/replacer.h"

namespace {

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Every file waits until the run finishes.
const CommitGroup::Limits kWaitAll{256, 1024, uint64_t{64} << 20, std::chrono::hours(1)};

size_t Count(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Runs of the whole rewriting on the fake, with the walk, on 1, 2, 3 and 8
// cores: every file on the walk's thread, or whole files spread over that
// many threads. What can be seen is the same on any number.
class ProcessMaskTest : public ::testing::TestWithParam<int> {
 protected:
  struct Outcome {
    bool walked = false;
    bool finished = false;
    int64_t replaced = 0;
    // The run as a whole succeeded. With more than one core the walk may
    // have handed out every file before a failure is found.
    bool ok() const { return walked && finished; }
  };

  bool OneCore() const { return GetParam() == 1; }

  std::unique_ptr<Rewriter> MakeRewriter(FakeSystem& sys, const CommitGroup::Limits& limits) {
    total_ = 0;
    sys.cores = GetParam();
    return std::make_unique<Rewriter>(replacer_, false, &total_, sys, limits);
  }

  // Rewrites what `mask` matches, with its subdirectories when `sub_dirs`,
  // to the end of the run.
  Outcome Run(FakeSystem& sys, const std::string& mask,
              const CommitGroup::Limits& limits = kWaitAll, bool sub_dirs = false) {
    Outcome outcome;
    {
      const std::unique_ptr<Rewriter> rewriter = MakeRewriter(sys, limits);
      outcome.walked = ProcessMask(page_, mask, sub_dirs, sys, *rewriter);
      outcome.finished = rewriter->FinishRun();
    }
    outcome.replaced = total_;
    EXPECT_EQ(sys.OpenFiles(), 0u);
    return outcome;
  }

  // The files d/a.txt, d/b.txt, ... for `names`, each "old <name>".
  static void MakeFiles(FakeSystem& sys, const std::string& dir, const std::string& names) {
    for (char name : names) sys.WriteFile(dir + "/" + name + ".txt", Old(name));
  }
  static std::string Old(char name) { return std::string("old ") + name + "\n"; }
  static std::string New(char name) { return std::string("new ") + name + "\r\n"; }

  const CodePage page_ = CodePageForNumber(1252);
  const Replacer replacer_{page_, {{"old", "new"}}};
  int64_t total_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Cores, ProcessMaskTest, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Cores";
                         });

TEST_P(ProcessMaskTest, FilesTakeTheirNamesInOrderAfterOneFlush) {
  FakeSystem sys;
  MakeFiles(sys, "d", "ab");
  sys.WriteFile("d/c.txt", Old('c'), 0440);
  const Outcome outcome = Run(sys, "d/*.txt");
  EXPECT_TRUE(outcome.walked);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.replaced, 3);
  EXPECT_EQ(sys.Console(), Lines({"d/a.txt", "d/b.txt", "d/c.txt"}));
  EXPECT_EQ(sys.Files(),
            Files({{"d/a.txt", New('a')}, {"d/b.txt", New('b')}, {"d/c.txt", New('c')}}));
  // Created in any order on more than one core; everything after in order.
  Lines made = sys.Log({"create"});
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, Lines({"create d/a.txt.tmp", "create d/b.txt.tmp", "create d/c.txt.tmp"}));
  EXPECT_EQ(sys.Log({"wait", "fsync", "sync dir", "rename"}),
            Lines({"wait d/a.txt.tmp", "wait d/b.txt.tmp", "wait d/c.txt.tmp", "fsync d/c.txt.tmp",
                   "rename d/a.txt.tmp d/a.txt", "rename d/b.txt.tmp d/b.txt",
                   "rename d/c.txt.tmp d/c.txt", "sync dir d/"}));
  // The permission bits are carried over, with the owner's write added.
  EXPECT_EQ(sys.MetadataAt("d/a.txt").mode & 0777, 0644u);
  EXPECT_EQ(sys.MetadataAt("d/c.txt").mode & 0777, 0640u);
}

TEST_P(ProcessMaskTest, WithNoDescriptorToHoldEachGroupsRenamesAreFlushedAtOnce) {
  // One descriptor for the group: each file is a group of its own, and no
  // directory is held for the last flush, which comes after each group.
  FakeSystem sys;
  MakeFiles(sys, "d", "ab");
  const Outcome outcome = Run(sys, "d/*.txt", {256, 1, uint64_t{64} << 20, std::chrono::hours(1)});
  EXPECT_TRUE(outcome.walked && outcome.finished);
  EXPECT_EQ(sys.Log({"fsync", "sync dir", "rename"}),
            Lines({"fsync d/a.txt.tmp", "rename d/a.txt.tmp d/a.txt", "sync dir d/",
                   "fsync d/b.txt.tmp", "rename d/b.txt.tmp d/b.txt", "sync dir d/"}));
}

TEST_P(ProcessMaskTest, AnotherProgramsFileAtTheTemporaryNameIsLeftAlone) {
  FakeSystem sys;
  MakeFiles(sys, "d", "abc");
  // a and b wait; just before their flush, another program puts its own
  // files at their temporary names.
  sys.Before("wait d/a.txt.tmp", [&] {
    sys.PutFile("d/a.txt.tmp", "theirs");
    sys.PutFile("d/b.txt.tmp", "theirs too");
  });
  const Outcome outcome = Run(sys, "d/*.txt", {2, 1024, uint64_t{64} << 20, std::chrono::hours(1)});
  EXPECT_FALSE(outcome.ok());
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(sys.Console(),
            Lines({"d/a.txt", "Error processing file", "-> Sharing violation: d/a.txt.tmp"}));
  // Nothing renamed over a, nothing removed; c is never begun.
  EXPECT_EQ(sys.Files(), Files({{"d/a.txt", Old('a')},
                                {"d/a.txt.tmp", "theirs"},
                                {"d/b.txt", Old('b')},
                                {"d/b.txt.tmp", "theirs too"},
                                {"d/c.txt", Old('c')}}));
  EXPECT_EQ(sys.Log({"rename"}), Lines());
  // c is never begun on one core; on more it may have been, and its
  // temporary file is gone.
  if (OneCore()) {
    EXPECT_EQ(sys.Log({"create", "remove"}), Lines({"create d/a.txt.tmp", "create d/b.txt.tmp"}));
  }
}

TEST_P(ProcessMaskTest, DirectoryMovedWhileItsFilesWaitKeepsThem) {
  // The directory is moved away (and a link to another one put in its
  // place) while a waits and b is in hand, c still to come; or once all
  // of them wait. Every file is rewritten where the directory went, and
  // nothing in the other directory is touched.
  struct Case {
    const char* what;
    bool link;
    const char* moment;
  };
  const Case cases[] = {
      {"renamed, b in hand", false, "create d/b.txt.tmp"},
      {"renamed, all waiting", false, "wait d/a.txt.tmp"},
      {"swapped for a link, b in hand", true, "create d/b.txt.tmp"},
      {"swapped for a link, all waiting", true, "wait d/a.txt.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    MakeFiles(sys, "d", "abc");
    MakeFiles(sys, "outside", "abc");
    const std::string outside = sys.Dump("outside");
    sys.Before(c.moment, [&] {
      sys.Rename("d", "moved");
      if (c.link) sys.MakeLink("d", "outside");
    });
    const Outcome outcome = Run(sys, "d/*.txt");
    EXPECT_TRUE(outcome.walked);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(sys.Console(), Lines({"d/a.txt", "d/b.txt", "d/c.txt"}));
    EXPECT_EQ(
        sys.Files("moved"),
        Files({{"moved/a.txt", New('a')}, {"moved/b.txt", New('b')}, {"moved/c.txt", New('c')}}));
    EXPECT_EQ(sys.Dump("outside"), outside);
    EXPECT_EQ(sys.Exists("d"), c.link);
  }
}

TEST_P(ProcessMaskTest, TwoNamesOfOneFileAreBothRewritten) {
  // With a budget of one descriptor, a takes its name before b's turn,
  // which changes the file b still names (its link count, so its change
  // time). Or a still waits at b's turn, and b leads to it. Either way b is
  // read only once a has taken its name, on any number of cores.
  struct Case {
    const char* what;
    size_t descriptors;
  };
  const Case cases[] = {{"renamed before", 1}, {"waiting", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    sys.WriteFile("d/a.txt", "old\n");
    sys.MakeHardLink("d/a.txt", "d/b.txt");
    const Outcome outcome =
        Run(sys, "d/*.txt", {256, c.descriptors, uint64_t{64} << 20, std::chrono::hours(1)});
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(sys.Console(), Lines({"d/a.txt", "d/b.txt"}));
    EXPECT_EQ(sys.Files(), Files({{"d/a.txt", "new\r\n"}, {"d/b.txt", "new\r\n"}}));
    const Lines log = sys.Log({"open", "rename"});
    EXPECT_EQ(log, Lines({"open d/a.txt", "rename d/a.txt.tmp d/a.txt", "open d/b.txt",
                          "rename d/b.txt.tmp d/b.txt"}));
  }
}

TEST_P(ProcessMaskTest, FileSavedWhileItIsRewrittenKeepsTheSave) {
  // Another program saves b after it was opened and before its rename: its
  // rewrite of what b was is dropped, and the save stays.
  struct Case {
    const char* what;
    void (*save)(FakeSystem&);
  };
  const Case cases[] = {
      {"saved in place", [](FakeSystem& d) { d.WriteFile("d/b.txt", "old saved\n"); }},
      {"saved as a new file", [](FakeSystem& d) { d.PutFile("d/b.txt", "old saved\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    MakeFiles(sys, "d", "abc");
    sys.Before("create d/b.txt.tmp", [&] { c.save(sys); });
    const Outcome outcome = Run(sys, "d/*.txt");
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(sys.Console(), Lines({"d/a.txt", "d/b.txt", "Error processing file",
                                    "-> Sharing violation: d/b.txt"}));
    EXPECT_EQ(sys.Files(),
              Files({{"d/a.txt", New('a')}, {"d/b.txt", "old saved\n"}, {"d/c.txt", Old('c')}}));
  }
}

TEST_P(ProcessMaskTest, EachDirectoryIsListedOnce) {
  // One listing gives a directory's files and its subdirectories.
  FakeSystem sys;
  MakeFiles(sys, "d", "a");
  MakeFiles(sys, "d/e", "b");
  sys.WriteFile("d/e/f/c.dat", Old('c'));
  const Outcome outcome = Run(sys, "d/*.txt", kWaitAll, true);
  EXPECT_TRUE(outcome.ok());
  const std::string sep(1, platform::kPathSeparator);  // What the walk joins names with.
  EXPECT_EQ(sys.Log({"list"}), Lines({"list d/", "list d/e" + sep, "list d/e" + sep + "f" + sep}));
  EXPECT_EQ(sys.Files(),
            Files({{"d/a.txt", New('a')}, {"d/e/b.txt", New('b')}, {"d/e/f/c.dat", Old('c')}}));
}

TEST_P(ProcessMaskTest, FailureShowsItsCauseAndLeavesTheFilesAsItFoundThem) {
  struct Case {
    const char* what;
    std::function<void(FakeSystem&)> setup;
    Lines console;
    Files files;
    Lines made;  // The creates and removals, in any order.
  };
  const auto described = [](FileError::Cause cause, platform::SysError error, const char* path) {
    return "-> " + FileError(cause, error, std::string(path)).Describe();
  };
  const Case cases[] = {
      // A file not text in its first block never gets a temporary file (on
      // a read-only mount none could be made), so nothing is left to remove;
      // a read error in the first block still leaves the temporary file
      // made, empty.
      {"not text, then a read error",
       [](FakeSystem& sys) {
         MakeFiles(sys, "d", "ac");
         sys.WriteFile("d/b.bin", "old\x01\n");
         sys.Fail("read d/c.txt", FakeSystem::kIoError);
       },
       {"d/a.txt", "d/b.bin", "d/c.txt", "Error processing file",
        described(FileError::Cause::kRead, FakeSystem::kIoError, "/d/c.txt")},
       {{"d/a.txt", New('a')},
        {"d/b.bin", "old\x01\n"},
        {"d/c.txt", Old('c')},
        {"d/c.txt.tmp", ""}},
       {"create d/a.txt.tmp", "create d/c.txt.tmp"}},
      // Out of space with nothing waiting is the file's own failure. For
      // good: on more than one core, a is rewritten again with b let go, in
      // case b held the space a lacked. The temporary file stays as the
      // failed write left it.
      {"out of space with nothing waiting",
       [](FakeSystem& sys) {
         MakeFiles(sys, "d", "ab");
         sys.Fail("write d/a.txt.tmp", FakeSystem::kOutOfSpace, -1);
       },
       {"d/a.txt", "Error processing file",
        described(FileError::Cause::kWrite, FakeSystem::kOutOfSpace, "/d/a.txt.tmp")},
       {{"d/a.txt", Old('a')}, {"d/a.txt.tmp", ""}, {"d/b.txt", Old('b')}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    c.setup(sys);
    const Outcome outcome = Run(sys, "d/*");
    EXPECT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(sys.Console(), c.console);
    EXPECT_EQ(sys.Files(), c.files);
    if (!c.made.empty()) {
      Lines made = sys.Log({"create", "remove"});
      std::sort(made.begin(), made.end());
      EXPECT_EQ(made, c.made);
    }
  }
}

TEST_P(ProcessMaskTest, OutOfSpaceWithFilesWaitingRewritesTheFileAgain) {
  FakeSystem sys;
  MakeFiles(sys, "d", "abc");
  sys.Fail("write d/b.txt.tmp", FakeSystem::kOutOfSpace);
  const Outcome outcome = Run(sys, "d/*.txt");
  EXPECT_TRUE(outcome.walked);
  EXPECT_TRUE(outcome.finished);
  // Counted once, though b was rewritten twice.
  EXPECT_EQ(outcome.replaced, 3);
  EXPECT_EQ(sys.Console(), Lines({"d/a.txt", "d/b.txt", "d/c.txt"}));
  EXPECT_EQ(sys.Files(),
            Files({{"d/a.txt", New('a')}, {"d/b.txt", New('b')}, {"d/c.txt", New('c')}}));
  // b's temporary file goes, a takes its name, and b begins again (and on
  // more than one core so does c, if it had begun: its temporary file goes
  // before a's rename too).
  Lines b;
  bool c_before = false;
  bool renamed = false;
  for (const std::string& entry : sys.Log({"create", "remove", "rename"})) {
    if (entry.find("d/b.txt") != std::string::npos || entry.starts_with("rename d/a.txt")) {
      b.push_back(entry);
    }
    if (entry.starts_with("rename d/a.txt")) renamed = true;
    if (entry == "create d/c.txt.tmp" && !renamed) c_before = true;
    if (entry == "remove d/c.txt.tmp") {
      EXPECT_FALSE(renamed);
    }
  }
  EXPECT_EQ(b, Lines({"create d/b.txt.tmp", "remove d/b.txt.tmp", "rename d/a.txt.tmp d/a.txt",
                      "create d/b.txt.tmp", "rename d/b.txt.tmp d/b.txt"}));
  if (c_before) {
    EXPECT_EQ(Count(sys.Log(), "remove d/c.txt.tmp"), 1u);
  }
}

TEST_P(ProcessMaskTest, FailedFlushIsReportedWithTheTemporaryFilesFullPath) {
  struct Case {
    const char* what;
    void (*fault)(FakeSystem&);
  };
  const Case cases[] = {
      {"write-back error", [](FakeSystem& d) { d.Fail("wait d/b.txt.tmp", FakeSystem::kIoError); }},
      // The group's one sync fails; each other file is then synced on its own.
      {"the one sync and a file's own sync fail",
       [](FakeSystem& d) {
         d.Fail("fsync d/c.txt.tmp", FakeSystem::kIoError);
         d.Fail("sync d/b.txt.tmp", FakeSystem::kIoError);
       }},
      {"close fails", [](FakeSystem& d) { d.Fail("close d/b.txt.tmp", FakeSystem::kIoError); }},
  };
  const std::string description =
      FileError(FileError::Cause::kWrite, FakeSystem::kIoError, std::string("/d/b.txt.tmp"))
          .Describe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    MakeFiles(sys, "d", "abc");
    c.fault(sys);
    const Outcome outcome = Run(sys, "d/*.txt");
    EXPECT_TRUE(outcome.walked);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(sys.Console(),
              Lines({"d/a.txt", "d/b.txt", "Error processing file", "-> " + description}));
    // a took its name before; b's temporary file stays as it is; c leaves
    // no trace.
    EXPECT_EQ(sys.Files(), Files({{"d/a.txt", New('a')},
                                  {"d/b.txt", Old('b')},
                                  {"d/b.txt.tmp", New('b')},
                                  {"d/c.txt", Old('c')}}));
  }
}

TEST_P(ProcessMaskTest, FailedLastFlushIsReportedWithTheDirectory) {
  FakeSystem sys;
  MakeFiles(sys, "d", "ab");
  sys.Fail("sync dir d/", FakeSystem::kIoError);
  const Outcome outcome = Run(sys, "d/*.txt");
  EXPECT_TRUE(outcome.walked);
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(
      sys.Console(),
      Lines({"d/a.txt", "d/b.txt", "Error processing file",
             "-> " + FileError(FileError::Cause::kWrite, FakeSystem::kIoError, std::string("/d/"))
                         .Describe()}));
  EXPECT_EQ(sys.Files(), Files({{"d/a.txt", New('a')}, {"d/b.txt", New('b')}}));
}

TEST_P(ProcessMaskTest, FailureAtEachStageOfARewriteStopsTheRunAtThatFile) {
  // a, b and c are rewritten in a group that is flushed as soon as the
  // failing file joins it: the files before it wait while it is in hand,
  // and no file after it is begun. The failing file is a (first), b (the
  // middle, a waiting) or c (last). A call fails every time it is made, but
  // once where a second try is the point.
  enum class Fails { kAlways, kWithNothingWaiting };
  enum class Named { kFile, kFullFile, kTemp, kFullTemp };  // In the report.
  enum class Left { kNothing, kEmpty, kComplete };          // At the temporary name.
  using enum Fails;
  using enum Named;
  using enum Left;
  using enum platform::ErrorCause;
  struct Row {
    Lines entries;  // The calls that fail, '%' standing for the failing file's path.
    platform::SysError error;
    Fails fails;
    FileError::Cause cause;  // kNone: the path line is all the failing file shows.
    Named named;
    Left left;
  };
  const platform::SysError io = FakeSystem::kIoError;
  const platform::SysError full = FakeSystem::kOutOfSpace;
  // Each file of the group is written out ("wait"), then the group's one
  // sync is made on its last file, here the failing one: a failed sync is
  // never tried again, so its failure is that file's.
  const Row rows[] = {
      {{"open %"}, io, kAlways, kOtherOpen, kFile, kNothing},
      {{"open %"}, EACCES, kAlways, kAccessDenied, kFile, kNothing},
      {{"open %"}, EMFILE, kAlways, kTooManyOpenFiles, kFile, kNothing},
      {{"open %"}, ENAMETOOLONG, kAlways, kBadPath, kFile, kNothing},
      {{"create %.tmp"}, io, kAlways, kOtherOpen, kTemp, kNothing},
      {{"create %.tmp"}, EACCES, kAlways, kAccessDenied, kTemp, kNothing},
      {{"create %.tmp"}, EMFILE, kAlways, kTooManyOpenFiles, kTemp, kNothing},
      {{"create %.tmp"}, ENAMETOOLONG, kAlways, kBadPath, kTemp, kNothing},
      {{"read %"}, io, kAlways, kRead, kFullFile, kEmpty},
      {{"write %.tmp"}, io, kAlways, kWrite, kFullTemp, kEmpty},
      // With files waiting, the file is rewritten again once they have their
      // names, which frees their old files' space.
      {{"write %.tmp"}, full, kWithNothingWaiting, kWrite, kFullTemp, kEmpty},
      {{"attributes %.tmp"}, io, kAlways, kNone, kFile, kComplete},
      {{"fsync %.tmp"}, io, kAlways, kWrite, kFullTemp, kComplete},
      {{"fsync %.tmp"}, full, kAlways, kWrite, kFullTemp, kComplete},
      {{"wait %.tmp"}, io, kAlways, kWrite, kFullTemp, kComplete},
      {{"wait %.tmp"}, full, kAlways, kWrite, kFullTemp, kComplete},
      {{"close %.tmp"}, io, kAlways, kWrite, kFullTemp, kComplete},
      {{"close %.tmp"}, full, kAlways, kWrite, kFullTemp, kComplete},
      {{"rename %.tmp %"}, io, kAlways, kNone, kFile, kComplete},
      {{"rename %.tmp %"}, EACCES, kAlways, kNone, kFile, kComplete},
      {{"is-entry %.tmp"}, io, kAlways, kOtherOpen, kTemp, kComplete},
      // A file that cannot be looked at before its rename may have been saved
      // by another program: its rewrite is dropped, and the failure told.
      {{"status %"}, io, kAlways, kOtherOpen, kFile, kNothing},
  };
  const auto path = [](char name) { return std::string("d/") + name + ".txt"; };
  const std::string names = "abc";
  const char* const moments[] = {"first", "middle", "last"};
  for (const Row& row : rows) {
    for (size_t failing = 0; failing < names.size(); ++failing) {
      const std::string failing_path = path(names[failing]);
      Lines entries;
      for (std::string entry : row.entries) {
        for (size_t at; (at = entry.find('%')) != std::string::npos;) {
          entry.replace(at, 1, failing_path);
        }
        entries.push_back(entry);
      }
      std::string what;
      for (const std::string& entry : entries) what += (what.empty() ? "" : " and ") + entry;
      SCOPED_TRACE(what + (entries.size() > 1 ? " fail" : " fails") + " with " +
                   platform::ErrorText(row.error) + ", the " + moments[failing] + " file");
      FakeSystem sys;
      MakeFiles(sys, "d", names);
      for (const std::string& entry : entries) {
        // Once where a second try is the point, but for good in the first
        // file: on more than one core it is tried again with the later
        // files let go, in case they held the space it lacked.
        sys.Fail(entry, row.error, row.fails == kWithNothingWaiting && failing > 0 ? 1 : -1);
      }
      const bool fails = row.fails == kAlways || (row.fails == kWithNothingWaiting && failing == 0);
      const Outcome outcome =
          Run(sys, "d/*.txt", {failing + 1, 1024, uint64_t{64} << 20, std::chrono::hours(1)});

      Lines console;
      Files files;
      for (size_t k = 0; k < names.size(); ++k) {
        const char name = names[k];
        if (k <= failing || !fails) console.push_back(path(name));
        files[path(name)] = k < failing || !fails ? New(name) : Old(name);
      }
      if (fails && row.cause != kNone) {
        const std::string temp = failing_path + ".tmp";
        const std::string named[] = {failing_path, "/" + failing_path, temp, "/" + temp};
        // Reported as another program's save, which has no system text.
        const platform::SysError shown = row.cause == kSharingViolation ? 0 : row.error;
        console.push_back("Error processing file");
        console.push_back(
            "-> " + FileError(row.cause, shown, named[static_cast<int>(row.named)]).Describe());
      }
      if (fails && row.left != kNothing) {
        files[failing_path + ".tmp"] = row.left == kEmpty ? "" : New(names[failing]);
      }
      EXPECT_EQ(outcome.ok(), !fails);
      EXPECT_EQ(outcome.finished, !fails);
      EXPECT_EQ(sys.Console(), console);
      EXPECT_EQ(sys.Files(), files);
      if (!fails) {
        // Counted once, also where the file was rewritten twice.
        EXPECT_EQ(outcome.replaced, 3);
        continue;
      }
      // No file after the failing one took its name, or (on one core) had a
      // temporary file; on more, what they had is gone (see the files).
      for (size_t later = failing + 1; later < names.size(); ++later) {
        for (const std::string& entry : sys.Log({OneCore() ? "create" : "rename", "rename"})) {
          EXPECT_EQ(entry.find(path(names[later])), std::string::npos) << entry;
        }
      }
    }
  }
}

// The walk joins the paths it shows with the platform's separator; this test
// spells them with '/'.
#ifndef _WIN32
TEST_P(ProcessMaskTest, DirectoryAndRemovalFailuresAreReportedLackOfPermissionPassed) {
  // d holds a.txt and the subdirectories s and t; n.bin is found not to be
  // text after its first block, so that its temporary file is made and
  // must be removed. Only a refusal passes a directory over; any other
  // failure to open or list one, or to look at or remove a temporary file
  // of the run's, is reported in its turn and stops the run.
  struct Case {
    const char* entry;
    platform::SysError error;
    Lines tail;  // The console after d/a.txt and d/n.bin.
  };
  const std::string io = platform::ErrorText(FakeSystem::kIoError);
  const Case cases[] = {
      {"opendir d/s/", EACCES, {"d/t/c.txt"}},
      {"list d/s/", EACCES, {"d/t/c.txt"}},
      {"opendir d/s/",
       FakeSystem::kIoError,
       {"d/s/", "Error processing file", "-> Cannot open file: d/s/ (" + io + ")"}},
      {"list d/s/",
       FakeSystem::kIoError,
       {"d/s/", "Error processing file", "-> Read error: d/s/ (" + io + ")"}},
      {"list d/s/",
       ENOMEM,
       {"d/s/", "Error processing file",
        "-> Read error: d/s/ (" + platform::ErrorText(ENOMEM) + ")"}},
      {"remove d/n.bin.tmp",
       FakeSystem::kIoError,
       {"Error processing file", "-> Cannot open file: d/n.bin.tmp (" + io + ")"}},
      {"is-entry d/n.bin.tmp",
       FakeSystem::kIoError,
       {"Error processing file", "-> Cannot open file: d/n.bin.tmp (" + io + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.error));
    FakeSystem sys;
    MakeFiles(sys, "d", "a");
    sys.WriteFile("d/n.bin", std::string(TextReader::kBlockSize * 3, 'x') + '\x01');
    MakeFiles(sys, "d/s", "b");
    MakeFiles(sys, "d/t", "c");
    sys.Fail(c.entry, c.error);
    const Outcome outcome = Run(sys, "d/*", kWaitAll, true);
    const bool reported = c.tail.size() > 1;
    EXPECT_EQ(outcome.walked && outcome.finished, !reported);
    Lines console = {"d/a.txt", "d/n.bin"};
    console.insert(console.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(sys.Console(), console);
    // The files before took their names; nothing after was begun.
    EXPECT_EQ(sys.ContentOf("d/a.txt"), New('a'));
    EXPECT_EQ(sys.ContentOf("d/t/c.txt"), reported ? Old('c') : New('c'));
    EXPECT_EQ(sys.ContentOf("d/s/b.txt"), Old('b'));
  }
}

TEST_P(ProcessMaskTest, DeepWalkPassesOverAMovedAncestorItLetGo) {
  // Two directories held at once: when the walk comes to k4's file, t, l1
  // and l2 are let go. l1 is moved away then, and something else may take its
  // name; the rest of it (m3) is passed over, the walk goes on with z.
  struct Case {
    const char* what;
    void (*move)(FakeSystem&);
    const char* outside_after;  // Where the outside tree is afterwards.
  };
  const Case cases[] = {
      {"moved away", [](FakeSystem& d) { d.Rename("t/l1", "gone"); }, "outside/l2"},
      {"a link to the outside in its place",
       [](FakeSystem& d) {
         d.Rename("t/l1", "gone");
         d.MakeLink("t/l1", "/outside");
       },
       "outside/l2"},
      {"the outside moved into its place",
       [](FakeSystem& d) {
         d.Rename("t/l1", "gone");
         d.Rename("outside", "t/l1");
       },
       "t/l1/l2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    for (const char* dir : {"t", "t/l1", "t/l1/l2", "t/l1/l2/k3", "t/l1/l2/k3/k4", "t/l1/l2/m3",
                            "t/z", "outside/l2/m3"}) {
      sys.WriteFile(std::string(dir) + "/a.txt", Old('a'));
    }
    const std::string outside = sys.Dump("outside/l2");
    sys.Before("inspect t/l1/l2/k3/k4/a.txt", [&] { c.move(sys); });
    Outcome outcome;
    {
      sys.most_held = 2;
      const std::unique_ptr<Rewriter> rewriter = MakeRewriter(sys, kWaitAll);
      outcome.walked = ProcessMask(page_, "t/*.txt", true, sys, *rewriter);
      outcome.finished = rewriter->FinishRun();
    }
    EXPECT_TRUE(outcome.walked);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(sys.Console(), Lines({"t/a.txt", "t/l1/a.txt", "t/l1/l2/a.txt", "t/l1/l2/k3/a.txt",
                                    "t/l1/l2/k3/k4/a.txt", "t/z/a.txt"}));
    EXPECT_EQ(sys.Files("gone"), Files({{"gone/a.txt", New('a')},
                                        {"gone/l2/a.txt", New('a')},
                                        {"gone/l2/k3/a.txt", New('a')},
                                        {"gone/l2/k3/k4/a.txt", New('a')},
                                        {"gone/l2/m3/a.txt", Old('a')}}));
    EXPECT_EQ(sys.ContentOf("t/a.txt"), New('a'));
    EXPECT_EQ(sys.ContentOf("t/z/a.txt"), New('a'));
    EXPECT_EQ(sys.Dump(c.outside_after), outside);
    // The top was opened again on the way back up: the budget held.
    EXPECT_GE(Count(sys.Log(), "opendir t/"), 2u);
    EXPECT_EQ(sys.OpenFiles(), 0u);
  }
}
#endif

// What a run on the fake shows and leaves: the whole of what a user or a
// script can see.
struct Seen {
  Lines console;
  Files files;
  bool ok = false;
  int64_t replaced = 0;
  bool operator==(const Seen&) const = default;
};

// A random tree of `seed`, with what may happen to it: files in three
// levels, some not text, some long, hard links and links to temporary
// names, one injected failure or another program's save. Whatever the
// timing of the threads, a run on any number of cores shows and leaves
// what the run on one core does.
// Returns true when a request to stop comes during the run.
bool MakeRandomTree(FakeSystem& sys, std::mt19937& random) {
  const char* const dirs[] = {"t/", "t/s/", "t/s/u/"};
  sys.MakeDirectory("t/s/u");
  std::vector<std::string> made;
  const int files = 4 + static_cast<int>(random() % 10);
  for (int k = 0; k < files; ++k) {
    const std::string path = std::string(dirs[random() % 3]) + "f" + std::to_string(k) + ".txt";
    const unsigned shape = random() % 20;
    if (shape == 0 && !made.empty()) {
      sys.MakeHardLink(made[random() % made.size()], path);
    } else if (shape == 1 && !made.empty()) {
      const std::string& to = made[random() % made.size()];
      sys.MakeLink(path, "/" + to + ".tmp");
    } else if (shape == 2) {
      sys.WriteFile(path, "old\x01 not text\n");
    } else {
      std::string content;
      const int lines = shape == 3 ? 20000 : 1 + static_cast<int>(random() % 5);
      for (int n = 0; n < lines; ++n) content += n % 3 == 0 ? "an old line\n" : "x old\r\n";
      sys.WriteFile(path, content);
    }
    made.push_back(path);
  }
  // The path the run shows for the file: the mask's directory as typed,
  // then the platform's separator.
  const std::string file = made[random() % made.size()];
  std::string at = file;
  std::replace(at.begin() + 2, at.end(), '/', platform::kPathSeparator);
  switch (random() % 9) {
    case 0:
      sys.Fail("read " + at, FakeSystem::kIoError);
      break;
    case 1:
      sys.Fail("create " + at + ".tmp", EACCES);
      break;
    case 2:
      sys.Fail("write " + at + ".tmp", FakeSystem::kOutOfSpace, -1);
      break;
    case 3:
      sys.Fail("rename " + at + ".tmp " + at, FakeSystem::kIoError);
      break;
    case 4:
      sys.Fail("wait " + at + ".tmp", FakeSystem::kIoError);
      break;
    case 5:
      sys.Before("create " + at + ".tmp", [&sys, file] { sys.WriteFile(file, "old saved\n"); });
      break;
    case 6:
      // Ctrl-C as the walk comes to a file.
      sys.Before("inspect " + at, [&sys] { sys.RequestStop(2); });
      return true;
    default:
      break;  // Nothing happens.
  }
  return false;
}

TEST(AnyNumberOfCoresTest, EveryRunShowsAndLeavesWhatOneCoreDoes) {
  const CodePage page = CodePageForNumber(1252);
  const Replacer replacer(page, {{"old", "new"}, {"x", "y"}});
  // Groups of four files, so that some are renamed while others are worked on.
  const CommitGroup::Limits limits{4, 1024, uint64_t{64} << 20, std::chrono::hours(1)};
  Files before;
  bool stops = false;
  const auto run = [&](unsigned seed, size_t cores) {
    FakeSystem sys;
    std::mt19937 random(seed);
    stops = MakeRandomTree(sys, random);
    before = sys.Files();
    sys.cores = cores;
    sys.jitter = cores == 1 ? 0 : seed + 1;
    Seen seen;
    {
      Rewriter rewriter(replacer, false, &seen.replaced, sys, limits);
      const bool walked = ProcessMask(page, "t/*", true, sys, rewriter);
      seen.ok = rewriter.FinishRun() && walked;
    }
    EXPECT_EQ(sys.OpenFiles(), 0u);
    seen.console = sys.Console();
    seen.files = sys.Files();
    return seen;
  };
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    const Seen one = run(seed, 1);
    for (const size_t cores : {2, 3, 8}) {
      SCOPED_TRACE(cores);
      const Seen many = run(seed, cores);
      if (!stops) {
        EXPECT_EQ(many, one);
        continue;
      }
      // A request to stop comes when the walk comes to a file, which on
      // more cores may be before the files before it are done: fewer may
      // have taken their names, but what the run shows is the start of
      // what one core shows, and every file is as one core left it or as
      // it was, with no temporary file of the run's left.
      EXPECT_EQ(many.ok, one.ok);
      ASSERT_LE(many.console.size(), one.console.size());
      EXPECT_TRUE(std::equal(many.console.begin(), many.console.end(), one.console.begin()));
      for (const auto& [path, content] : many.files) {
        const auto was = before.find(path);
        const auto after_one = one.files.find(path);
        EXPECT_TRUE((was != before.end() && was->second == content) ||
                    (after_one != one.files.end() && after_one->second == content))
            << path;
      }
    }
  }
}

TEST(AnyNumberOfCoresTest, FailureIsReportedInTheWalksOrderWhenALaterFileEndsFirst) {
  // a is long and fails at its end; b and c are short and done long before.
  // a's failure is what the run shows, and neither b nor c takes its name.
  const CodePage page = CodePageForNumber(1252);
  const Replacer replacer(page, {{"old", "new"}});
  FakeSystem sys;
  std::string long_text;
  for (int n = 0; n < 50000; ++n) long_text += "old line\n";
  sys.WriteFile("d/a.txt", long_text);
  sys.WriteFile("d/b.txt", "old b\n");
  sys.WriteFile("d/c.txt", "old c\n");
  sys.cores = 3;
  sys.Fail("close d/a.txt.tmp", FakeSystem::kIoError);
  // b and c are complete before a's last block is read.
  sys.Before("attributes d/a.txt.tmp", [&] {
    EXPECT_TRUE(sys.WaitForLog("attributes d/b.txt.tmp"));
    EXPECT_TRUE(sys.WaitForLog("attributes d/c.txt.tmp"));
  });
  int64_t replaced = 0;
  bool ok = false;
  {
    Rewriter rewriter(replacer, false, &replaced, sys, CommitGroup::RunLimits(sys));
    ASSERT_EQ(rewriter.threads(), 2u);
    const bool walked = ProcessMask(page, "d/*.txt", false, sys, rewriter);
    ok = rewriter.FinishRun() && walked;
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(sys.Console(), Lines({"d/a.txt", "Error processing file",
                                  "-> " + FileError(FileError::Cause::kWrite, FakeSystem::kIoError,
                                                    std::string("/d/a.txt.tmp"))
                                              .Describe()}));
  EXPECT_EQ(sys.ContentOf("d/b.txt"), "old b\n");
  EXPECT_EQ(sys.ContentOf("d/c.txt"), "old c\n");
  EXPECT_FALSE(sys.Exists("d/b.txt.tmp"));
  EXPECT_FALSE(sys.Exists("d/c.txt.tmp"));
  EXPECT_EQ(sys.OpenFiles(), 0u);
}

}  // namespace
