/*
 * Runs a table of argument lists through ParseCommandLine and compares its return value and the
 * resulting RunState, for refused command lines too.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace {

using Strings = std::vector<std::string>;

// In the row that starts "/N" "/S", the "/S" comes too late to be an option and is taken as the
// masks; three words remain, so the call fails with NoInfo already set. An empty word still counts
// as a word, as in the row with ";x".
TEST(CommandLineTest, OptionsWordsAndMasks) {
  const CodePage page = CodePageForNumber(0);
  struct Case {
    Strings args;
    bool ok, sub_dirs, no_info;
    Strings org, dest, masks;
  } const cases[] = {
      {{}, true, false, false, {}, {}, {}},
      {{"/S"}, true, true, false, {}, {}, {}},
      {{"/N"}, true, false, true, {}, {}, {}},
      {{"/S", "/N"}, true, true, true, {}, {}, {}},
      {{"/s", "/n", "*.txt", "a", "b"}, true, true, true, {"a"}, {"b"}, {"*.txt"}},
      {{"/N", "/S", "*.txt", "a", "b"}, false, false, true, {}, {}, {}},
      {{"*.txt", "a"}, false, false, false, {}, {}, {}},
      {{"*.cpp;*.h", "FROM", "TO", "from", "to"},
       true,
       false,
       false,
       {"FROM", "from"},
       {"TO", "to"},
       {"*.cpp", "*.h"}},
      {{"a.txt;;b.txt"}, true, false, false, {}, {}, {"a.txt", "b.txt"}},
      {{";;;"}, true, false, false, {}, {}, {}},
      {{";x", "", "e"}, true, false, false, {""}, {"e"}, {"x"}},
      {{"/Sub", "a", "b"}, true, false, false, {"a"}, {"b"}, {"/Sub"}},
      {{"/S ", "a", "b"}, true, false, false, {"a"}, {"b"}, {"/S "}},
  };
  for (const Case& c : cases) {
    // Fresh for each row, since parsing only sets flags and appends words and never clears them.
    RunState state;
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(ParseCommandLine(page, c.args, &state), c.ok);
    EXPECT_EQ(state.SubDirs, c.sub_dirs);
    EXPECT_EQ(state.NoInfo, c.no_info);
    EXPECT_EQ(state.OrgWords, c.org);
    EXPECT_EQ(state.DestWords, c.dest);
    EXPECT_EQ(state.FileMasks, c.masks);
  }
}

}  // namespace
