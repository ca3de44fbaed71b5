#include "driver/process_mask.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/platform.h"
#include "rewrite/rewriter.h"
#include "text/codepage.h"
#include "text/strings.h"

MaskSplit SplitMask(const CodePage& page, std::string_view mask) {
  size_t cut = kNotFound;
  for (char separator : platform::kMaskSeparators) {
    size_t at =
        platform::kNamesAreBytes ? mask.rfind(separator) : FindLastChar(page, mask, separator);
    if (at != kNotFound && (cut == kNotFound || at > cut)) cut = at;
  }
  if (cut == kNotFound) return {std::string(), std::string(mask)};
  return {std::string(mask.substr(0, cut + 1)), std::string(mask.substr(cut + 1))};
}

namespace {

// Walks `directory` (empty, or ending with a separator) for `pattern`.
// `walk_path` holds the directories from the mask's own directory down to
// the current one, so that a link back up the tree is not followed again.
bool Walk(const CodePage& page, const platform::Path& directory, const std::string& pattern,
          bool sub_dirs, Rewriter& rewriter, std::vector<platform::FileId>* walk_path) {
  bool too_long = false;
  const std::vector<platform::DirEntry> entries =
      platform::ListDirectory(directory, {pattern, page.lead}, &too_long);
  // A directory that cannot be listed is passed over, unless its path is too
  // long to reach it: then files that the mask asks for may stay undone.
  if (too_long) return rewriter.Unreachable(directory);
  for (size_t k = 0; k < entries.size(); ++k) {
    const platform::DirEntry& entry = entries[k];
    // Entries that are gone by now, directories, pipes and devices are
    // passed over.
    const platform::EntryInfo info = platform::Inspect(entry.path, entry.listed);
    if (info.kind != platform::EntryKind::kFile) continue;
    // The entry after it may be read meanwhile when it is listed as a
    // regular file: opening anything else (a device) may do more than read.
    const platform::Path* next =
        k + 1 < entries.size() && entries[k + 1].regular ? &entries[k + 1].path : nullptr;
    if (!rewriter.ProcessFile(entry.path, info, next)) return false;
  }
  if (!sub_dirs) return true;

  for (const platform::DirEntry& entry : platform::ListDirectory(directory, {"*.*", page.lead})) {
    if (!entry.may_be_directory) continue;
    platform::EntryInfo info = platform::Inspect(entry.path, entry.listed);
    if (info.kind != platform::EntryKind::kDirectory) continue;
    if (std::find(walk_path->begin(), walk_path->end(), info.id) != walk_path->end()) continue;
    walk_path->push_back(info.id);
    bool ok = Walk(page, entry.path + std::string(1, platform::kPathSeparator), pattern, sub_dirs,
                   rewriter, walk_path);
    walk_path->pop_back();
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ProcessMask(const CodePage& page, const std::string& mask, bool sub_dirs, Rewriter& rewriter) {
  const MaskSplit split = SplitMask(page, mask);
  // The mask's directory is used as typed.
  const platform::Path directory(split.directory);
  std::vector<platform::FileId> walk_path;
  if (sub_dirs) walk_path.push_back(platform::Inspect(directory).id);
  return Walk(page, directory, split.pattern, sub_dirs, rewriter, &walk_path);
}
