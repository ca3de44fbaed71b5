#include "text/replace.h"

#include <cstring>

#include "text/strings.h"

int64_t ReplaceAll(const CodePage& page, std::string& line, std::string_view org,
                   std::string_view dest, std::string* grown, std::vector<size_t>* inserted_at) {
  if (inserted_at) inserted_at->clear();
  if (org.empty()) return 0;
  size_t first = FindSubstring(page, line, 0, org);
  if (first == kNotFound) return 0;

  if (dest.size() <= org.size()) {
    // The result is never longer than what has been read so far, so it can
    // be compacted in place in one pass from the left.
    int64_t count = 0;
    size_t read = 0;
    size_t write = 0;
    for (size_t hit = first; hit != kNotFound; hit = FindSubstring(page, line, read, org)) {
      std::memmove(&line[write], &line[read], hit - read);
      write += hit - read;
      if (inserted_at) inserted_at->push_back(write);
      std::memcpy(&line[write], dest.data(), dest.size());
      write += dest.size();
      read = hit + org.size();
      ++count;
    }
    std::memmove(&line[write], &line[read], line.size() - read);
    line.resize(write + line.size() - read);
    return count;
  }

  int64_t count = 0;
  for (size_t hit = first; hit != kNotFound;
       hit = FindSubstring(page, line, hit + org.size(), org)) {
    ++count;
  }
  // Build the longer result in the caller's buffer, then swap it in: one
  // allocation at most, and every byte moved once.
  std::string& scratch = *grown;
  scratch.clear();
  scratch.reserve(line.size() + static_cast<size_t>(count) * (dest.size() - org.size()));
  size_t read = 0;
  for (size_t hit = first; hit != kNotFound; hit = FindSubstring(page, line, read, org)) {
    scratch.append(line, read, hit - read);
    if (inserted_at) inserted_at->push_back(scratch.size());
    scratch.append(dest);
    read = hit + org.size();
  }
  scratch.append(line, read, std::string::npos);
  line.swap(scratch);
  return count;
}
