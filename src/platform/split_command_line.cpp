// Splitting a Windows command line into arguments. Plain byte work, built on
// every platform so that its rules are tested everywhere.
#include "platform/platform.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class Splitter {
 public:
  Splitter(std::string_view line, const std::array<bool, 256>& lead) : line_(line), lead_(lead) {}

  // True when the byte at `pos_` and the one after it form one character.
  bool AtPair() const {
    return lead_[static_cast<unsigned char>(line_[pos_])] && pos_ + 1 < line_.size();
  }

  void SkipProgramName() {
    bool quoted = false;
    while (pos_ < line_.size()) {
      if (AtPair()) {
        pos_ += 2;
        continue;
      }
      char c = line_[pos_];
      if (c == '"') {
        quoted = !quoted;
      } else if (IsBlank(c) && !quoted) {
        break;
      }
      ++pos_;
    }
  }

  std::vector<std::string> Rest() {
    std::vector<std::string> args;
    for (;;) {
      while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
      if (pos_ >= line_.size()) return args;
      args.push_back(NextArgument());
    }
  }

 private:
  // One argument starting at a byte that is not blank.
  std::string NextArgument() {
    std::string arg;
    bool quoted = false;
    while (pos_ < line_.size()) {
      if (AtPair()) {
        arg.append(line_.substr(pos_, 2));
        pos_ += 2;
        continue;
      }
      char c = line_[pos_];
      if (c == '\\') {
        size_t run = 0;
        while (pos_ < line_.size() && line_[pos_] == '\\') {
          ++run;
          ++pos_;
        }
        if (pos_ < line_.size() && line_[pos_] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            ++pos_;
          }
          // With an even run the quote is handled as a quote next round.
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && pos_ + 1 < line_.size() && line_[pos_ + 1] == '"') {
          arg += '"';
          pos_ += 2;
          continue;
        }
        quoted = !quoted;
        ++pos_;
        continue;
      }
      if (IsBlank(c) && !quoted) break;
      arg += c;
      ++pos_;
    }
    return arg;
  }

  std::string_view line_;
  const std::array<bool, 256>& lead_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line,
                                          const std::array<bool, 256>& lead) {
  Splitter splitter(line, lead);
  splitter.SkipProgramName();
  return splitter.Rest();
}

}  // namespace platform
