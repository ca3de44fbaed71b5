#include "text/replacer.h"

#include "text/replace.h"
#include "text/strings.h"

Replacer::Replacer(std::vector<WordPair> pairs) : pairs_(std::move(pairs)) {
  for (const WordPair& p : pairs_) {
    if (p.dest.find('\n') != std::string::npos) dest_has_lf_ = true;
  }
}

int64_t Replacer::Apply(std::string& line) const {
  int64_t total = 0;
  for (const WordPair& p : pairs_) total += ReplaceAll(line, p.org, p.dest);
  return total;
}

bool Replacer::MayChange(std::string_view line) const {
  // A later pair can only match text an earlier one made if that earlier one
  // matched, so a line where no word occurs stays as it is.
  for (const WordPair& p : pairs_) {
    if (!p.org.empty() && FindSubstring(line, 0, p.org) != kNotFound) return true;
  }
  return false;
}
