/*
 * Runs RunMain from its arguments to its exit code against a FakeSystem, so that no real disk or
 * console is touched. Each row of a table gives the arguments, an optional disturbance and the
 * expected console lines, files, exit code and ending request. The loop builds a new fake with the
 * same two files for each row, applies the disturbance, runs, and then compares everything the run
 * left behind. Rows therefore share no state and their order does not matter.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rewrite/fake_system.h"
#include "text/codepage.h"

namespace {

using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// The banner without its first line, which holds the version and is checked separately by its
// prefix.
const Lines kBanner = {
    "", "Lexswap /S(ubdirs) /N(o additional info) <FileMasks> Org Dest [Org Dest [Org Dest [...]]]",
    "Ex. Lexswap /S *.cpp;*.h FROM TO from to From To", ""};

// A whole run, from the arguments to the exit code, on the fake: what it
// writes, what it leaves, and how it ends.
struct RunCase {
  const char* name;
  Lines args;
  std::function<void(FakeSystem&)> before;  // Another program's moves, failures, stops.
  Lines console;                            // After the banner's first line; none under /N.
  Files files;
  int exit_code;
  // Zero expects a run that returns by itself, without EndAsRequested.
  int ended_by = 0;  // The request the process is ended by.
};

TEST(RunMainTest, CommandLineToExitCode) {
  const auto none = [](FakeSystem&) {};
  const Files untouched = {{"d/a.txt", "old a\n"}, {"d/b.txt", "keep\n"}};
  // Line ends become CR LF even in d/b.txt, where no word is replaced.
  const Files rewritten = {{"d/a.txt", "new a\r\n"}, {"d/b.txt", "keep\r\n"}};
  // When d/b.txt cannot be read, d/a.txt still gets its new content, because RunMain calls
  // FinishRun after a failed walk too.
  const RunCase cases[] = {
      {"success",
       {"d/*.txt", "old", "new"},
       none,
       {"d/a.txt", "d/b.txt", "1 replace(s)."},
       rewritten,
       kExitOk},
      {"no info", {"/N", "d/*.txt", "old", "new"}, none, {}, rewritten, kExitOk},
      {"odd words",
       {"d/*.txt", "old"},
       none,
       {"Number of words should be even (Org & Dest pair)", ""},
       untouched,
       kExitFailure},
      {"odd words, no info", {"/N", "d/*.txt", "old"}, none, {}, untouched, kExitFailure},
      {"a file fails",
       {"d/*.txt", "old", "new"},
       [](FakeSystem& sys) { sys.Fail("read d/b.txt", FakeSystem::kIoError); },
       {"d/a.txt", "d/b.txt", "Error processing file",
        "-> Read error: /d/b.txt (" + platform::ErrorText(FakeSystem::kIoError) + ")"},
       {{"d/a.txt", "new a\r\n"}, {"d/b.txt", "keep\n"}, {"d/b.txt.tmp", ""}},
       kExitFailure},
      {"a stop request",
       {"d/*.txt", "old", "new"},
       [](FakeSystem& sys) { sys.Before("open d/a.txt", [&sys] { sys.RequestStop(SIGINT); }); },
       {},
       untouched,
       kExitFailure,
       SIGINT},
  };

  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    sys.cores = 1;
    sys.WriteFile("d/a.txt", "old a\n");
    sys.WriteFile("d/b.txt", "keep\n");
    c.before(sys);
    EXPECT_EQ(RunMain(sys, CodePageForNumber(1252), c.args), c.exit_code);
    Lines want;
    // Looks at the first argument only, so a row must have at least one and must put /N first.
    const bool no_info = c.args[0] == "/N";
    if (!no_info) {
      want = kBanner;
      want.insert(want.end(), c.console.begin(), c.console.end());
    }
    Lines console = sys.Console();
    if (!no_info) {
      // Ends the test here if nothing was written, since console[0] would not exist.
      ASSERT_FALSE(console.empty());
      EXPECT_EQ(console[0].rfind("Lexswap ", 0), 0u) << console[0];
      console.erase(console.begin());
    }
    EXPECT_EQ(console, want);
    EXPECT_EQ(sys.Files(), c.files);
    EXPECT_EQ(sys.EndedBy(), c.ended_by);
    EXPECT_EQ(sys.OpenFiles(), 0u);
  }
}

}  // namespace
