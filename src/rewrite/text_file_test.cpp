#include "rewrite/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/platform_system.h"
#include "rewrite/file_error.h"
#include "rewrite/rewrite_lines.h"
#include "text/replacer.h"

namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("lexswap_text_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Typed as a directory of a mask is: ending with a separator.
    const platform::Path typed(dir_.string() + platform::kPathSeparator);
    ASSERT_TRUE(sys_.OpenDirectory(nullptr, typed, &held_).ok());
  }
  void TearDown() override {
    // Let go first: where a held directory cannot be removed (Windows).
    held_.reset();
    fs::remove_all(dir_);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // The file `name` of the scratch directory, reached through it held open.
  Place At(const char* name) const {
    return {held_, platform::Path(name), platform::Path(Path(name))};
  }

  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Copies `input` line by line as the rewrite does and returns the output.
  std::string RoundTrip(const std::string& input, std::vector<WordPair> pairs = {},
                        int64_t* count = nullptr) {
    WriteBytes(Path("in"), input);
    fs::remove(Path("out"));
    int64_t replaced;
    {
      TextReader in(sys_, At("in"), buffers_);
      TextWriter out(sys_, At("out"), buffers_);
      Replacer::Scratch scratch;
      replaced = RewriteLines(in, out, Replacer(CodePageForNumber(0), std::move(pairs)), scratch);
      ended_ = in.ended();
      in.Close();
      out.Flush();
    }
    if (count) *count = replaced;
    return ReadBytes(Path("out"));
  }

  fs::path dir_;
  TextReader::Ended ended_ = TextReader::Ended::kNo;  // How the last RoundTrip's reading ended.
  platform::PlatformSystem sys_;                      // Outlives held_, which it closes.
  std::shared_ptr<platform::Directory> held_;
  TextBuffers buffers_;
};

TEST_F(TextFileTest, LineFormat) {
  using std::string;
  const std::pair<string, string> cases[] = {
      {"a\nb", "a\r\nb\r\n"},
      {"x\r\n\r\ny", "x\r\n\r\ny\r\n"},
      {"a\r", "a\r\r\n"},
      {"a\rb\r", "a\rb\r\r\n"},
      {"a\r\r\n", "a\r\r\n"},
      {"", ""},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\r\n", "\r\n"},
      {"\r", "\r\r\n"},
      {"t\tb  \n\x80\xFF\n", "t\tb  \r\n\x80\xFF\r\n"},
      {"ab\x1A"
       "c\n",
       "ab\x1A"
       "c\r\n"},
      {"\xEF\xBB\xBF"
       "utf-8\n",
       "\xEF\xBB\xBF"
       "utf-8\r\n"},
      {string(300, 'x'), string(300, 'x') + "\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RoundTrip(in), out) << testing::PrintToString(in);
}

TEST_F(TextFileTest, FileThatIsNotTextIsFoundWhereverItShows) {
  using std::string;
  const string late = string(3 * TextReader::kBlockSize + 7, 'x') + '\0';
  const string cases[] = {
      string("a\0b\n", 4),  // a NUL byte
      string("\xFF\xFE"
             "a\0",
             4),                  // UTF-16, little-endian
      "\xFE\xFF",                 // UTF-16, big-endian, nothing after
      string("\xFF\xFE\0\0", 4),  // UTF-32, little-endian
      string("\0\0\xFE\xFF", 4),  // UTF-32, big-endian
      late,                       // past the first blocks
      string(TextReader::kBlockSize * 2, '\n') + string(1, '\0'),  // in a long run of lines
      "P4\n1 1\n\x01",                                             // a bitmap image's bytes
      "a\x1F\n",                                                   // the last byte text lacks
      "\x0E",                                                      // the first after CR
      string(TextReader::kBlockSize, 'x') + "\x1C",                // a block's first byte
  };
  for (const string& in : cases) {
    RoundTrip(in);
    EXPECT_EQ(ended_, TextReader::Ended::kNotText)
        << "taken for text: " << testing::PrintToString(in.substr(0, 8));
  }
  // A byte-order mark only counts at the start; BEL, backspace, tab, VT, FF,
  // SUB and ESC are text.
  EXPECT_EQ(RoundTrip("a\xFF\xFE\n"), "a\xFF\xFE\r\n");
  EXPECT_EQ(RoundTrip("\x07\x08\t\x0B\x0C\x1A\x1B[0m\n"), "\x07\x08\t\x0B\x0C\x1A\x1B[0m\r\n");
  EXPECT_EQ(ended_, TextReader::Ended::kNo);
}

TEST_F(TextFileTest, LinesAndCrLfAcrossBlockBoundaries) {
  // Lines far longer than one read, and CR LF pairs split by every block edge.
  std::string input;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string line(i % 97 == 0 ? 200000 : i % 61, static_cast<char>('a' + i % 26));
    input += line + (i % 2 ? "\r\n" : "\n");
    expected += line + "\r\n";
  }
  input += "end\r";
  expected += "end\r\r\n";
  EXPECT_EQ(RoundTrip(input), expected);
}

TEST_F(TextFileTest, WordsMatchLineContentOnly) {
  struct Case {
    std::string input;
    std::vector<WordPair> pairs;
    std::string output;
    int64_t count;
  } const cases[] = {
      // The CR of a CR LF is the line end, not content; a lone CR is content.
      {"a\r\nb\rc\n", {{"\r", "<CR>"}}, "a\r\nb<CR>c\r\n", 1},
      {"a\r\n", {{"a\r", "x"}}, "a\r\n", 0},
      // Words never span lines; a word with an LF never matches.
      {"ab\ncd\n", {{"b\nc", "x"}, {"\n", "y"}}, "ab\r\ncd\r\n", 0},
      // An LF in a replacement is written as CR LF.
      {"a-b\n", {{"-", "\n"}}, "a\r\nb\r\n", 1},
      {"x\ny", {{"y", "z"}}, "x\r\nz\r\n", 1},
      {"FROM from From\n", {{"FROM", "TO"}, {"from", "to"}, {"From", "To"}}, "TO to To\r\n", 3},
  };
  for (const Case& c : cases) {
    int64_t count = -1;
    EXPECT_EQ(RoundTrip(c.input, c.pairs, &count), c.output) << testing::PrintToString(c.input);
    EXPECT_EQ(count, c.count) << testing::PrintToString(c.input);
  }
}

TEST_F(TextFileTest, LongLinesAreStreamedWithTheSameResult) {
  // Lines many blocks long, with matches across every block edge, through
  // chained pairs; the result must equal the pairs applied to whole lines.
  std::string line;
  for (int i = 0; i < 200000; ++i) line += (i % 3 ? "abc" : "xab");
  std::vector<WordPair> pairs = {{"abc", "ABCDE"}, {"DEx", "-"}, {"b", ""}};
  std::string expected = line;
  Replacer::Scratch scratch;
  int64_t expected_count = Replacer(CodePageForNumber(0), pairs).Apply(expected, scratch);
  int64_t count = 0;
  std::string input = line + "\r\nshort abc\n" + line + "\r";
  std::string short_line = "short abc";
  expected_count =
      expected_count * 2 + Replacer(CodePageForNumber(0), pairs).Apply(short_line, scratch);
  EXPECT_EQ(RoundTrip(input, pairs, &count),
            expected + "\r\n" + short_line + "\r\n" + expected + "\r\r\n");
  EXPECT_EQ(count, expected_count);
}

TEST_F(TextFileTest, LineFeedsInWrittenTextBecomeCrLf) {
  {
    TextWriter out(sys_, At("out"), buffers_);
    out.WriteString("a\nb\r\nc");
  }
  EXPECT_EQ(ReadBytes(Path("out")), "a\r\nb\r\r\nc");
}

TEST_F(TextFileTest, OpenFailuresRaiseFileErrorNamingCauseAndPath) {
  fs::create_directory(Path("dir"));
  struct Unreadable {
    const char* name;
    FileError::Cause cause;
  };
  for (const Unreadable& c : {Unreadable{"missing", FileError::Cause::kNotFound},
                              Unreadable{"dir", FileError::Cause::kNotRegular}}) {
    try {
      TextReader in(sys_, At(c.name), buffers_);
      ADD_FAILURE() << "no error raised for " << c.name;
    } catch (const FileError& e) {
      EXPECT_EQ(e.cause(), c.cause) << c.name;
      EXPECT_NE(e.Describe().find(Path(c.name)), std::string::npos) << e.Describe();
    }
  }
  // Whatever stands at a name to be created stays: a file, a directory, a
  // link that leads nowhere.
  WriteBytes(Path("file"), "kept");
  std::vector<const char*> taken_names = {"file", "dir"};
#ifndef _WIN32
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  taken_names.push_back("dangling");
#endif
  for (const char* taken : taken_names) {
    try {
      TextWriter out(sys_, At(taken), buffers_);
      ADD_FAILURE() << "no error raised for " << taken;
    } catch (const FileError& e) {
      EXPECT_EQ(e.cause(), FileError::Cause::kExists) << taken;
      EXPECT_EQ(e.Describe().rfind("Name already taken: ", 0), 0u) << e.Describe();
    }
  }
  EXPECT_EQ(ReadBytes(Path("file")), "kept");
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST_F(TextFileTest, DescriptionIsCutTo511Bytes) {
  FileError error(FileError::Cause::kRead, 5, std::string(2000, 'p'));
  EXPECT_EQ(error.Describe().size(), 511u);
  EXPECT_EQ(error.Describe().rfind("Read error: pp", 0), 0u);
}

}  // namespace
