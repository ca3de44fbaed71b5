#include "driver/process_mask.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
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

bool IsRepositoryStore(std::string_view name) {
  for (std::string_view store : {".git", ".hg", ".svn", ".bzr", "_darcs"}) {
    if (platform::kNamesIgnoreCase ? EqualsNoCase(name, store) : name == store) return true;
  }
  return false;
}

namespace {

constexpr std::string_view kSeparator(&platform::kPathSeparator, 1);

// One directory of the way from the mask's directory down to the one walked.
// Its name only, not its path: the way down takes memory in proportion to
// its depth, not to the square of it.
struct WalkedDirectory {
  platform::Path name;  // As typed for the mask's directory, else the entry's name.
  platform::FileId id;
  std::shared_ptr<platform::Directory> dir;  // Null while let go.
  // Its entries that may be subdirectories to walk, and the next of them.
  std::vector<platform::DirEntry> subdirectories;
  size_t next = 0;
};

class Walker {
 public:
  Walker(const CodePage& page, const std::string& pattern, bool sub_dirs, System& sys,
         Rewriter& rewriter)
      : page_(page),
        pattern_(pattern),
        sub_dirs_(sub_dirs),
        sys_(sys),
        rewriter_(rewriter),
        most_held_(sys.MostHeldDirectories()) {}

  // Walks `directory` as typed, and with sub_dirs_ the tree below it, depth
  // first: a loop over chain_ rather than a call for each directory down, so that no
  // depth of tree runs out of stack.
  bool Run(const platform::Path& directory) {
    std::shared_ptr<platform::Directory> dir;
    const platform::Status opened = sys_.OpenDirectory(nullptr, directory, &dir);
    if (!opened.ok()) return Unwalkable(directory, opened);
    Enter(dir->id());
    chain_.push_back({directory, dir->id(), std::move(dir), {}, 0});
    if (!Arrive()) return false;
    while (!chain_.empty()) {
      WalkedDirectory& current = chain_.back();
      if (current.next == current.subdirectories.size()) {
        chain_.pop_back();
        continue;
      }
      const size_t depth = chain_.size() - 1;
      const platform::DirEntry entry = std::move(current.subdirectories[current.next++]);
      std::shared_ptr<platform::Directory> child;
      {
        std::shared_ptr<platform::Directory> parent;
        size_t failed = depth;
        if (const platform::Status why = Reopen(depth, &parent, &failed); !why.ok()) {
          // Moved away or replaced meanwhile: the rest of it is passed over.
          if (!Unwalkable(PathOf(failed), why)) return false;
          chain_.pop_back();
          continue;
        }
        const platform::Status opened = sys_.OpenDirectory(parent.get(), entry.name, &child);
        if (!opened.ok()) {
          if (Unwalkable(parent->path() + entry.name + kSeparator, opened)) continue;
          return false;
        }
      }
      // A directory already walked for this mask (reached again another
      // way, as by a bind mount) is not walked again.
      if (!Enter(child->id())) continue;
      chain_.push_back({entry.name, child->id(), std::move(child), {}, 0});
      LetGo();
      if (!Arrive()) return false;
    }
    return true;
  }

 private:
  // Hands on the files of the last directory of chain_, which is held, and
  // with sub_dirs_ lists its subdirectories to walk next.
  bool Arrive() {
    const std::shared_ptr<platform::Directory> dir = chain_.back().dir;
    // A temporary file of the run's that the listing may show is then one
    // the rewriter knows.
    if (!rewriter_.BeforeListing(*dir)) return false;
    // One listing for both: the files the pattern matches and, with
    // sub_dirs_, every entry that may be a subdirectory.
    std::vector<platform::DirEntry> entries;
    const platform::Status listed =
        sys_.ListDirectory(*dir, {pattern_, page_.lead, sub_dirs_}, &entries);
    if (!listed.ok()) return Unwalkable(dir->path(), listed);
    for (const platform::DirEntry& entry : entries) {
      if (!entry.matches) continue;
      // Entries that are gone by now, directories, pipes and devices are
      // passed over.
      const platform::EntryInfo info = sys_.Inspect(*dir, entry.name, entry.listed);
      if (info.kind != platform::EntryKind::kFile) continue;
      if (!rewriter_.ProcessFile({dir, entry.name, dir->path() + entry.name}, info)) return false;
    }
    if (!sub_dirs_) return true;
    std::erase_if(entries, [](const platform::DirEntry& entry) {
      return !entry.may_be_directory || IsRepositoryStore(entry.name.shown());
    });
    chain_.back().subdirectories = std::move(entries);
    return true;
  }

  // The shown path of the directory at `depth` of chain_: a held one knows
  // it; else it is built from the nearest held one above (or the one typed)
  // and the names below that.
  platform::Path PathOf(size_t depth) const {
    size_t from = depth;
    while (from > 0 && !chain_[from].dir) --from;
    platform::Path path = chain_[from].dir ? chain_[from].dir->path() : chain_[0].name;
    for (size_t k = from + 1; k <= depth; ++k) path = path + chain_[k].name + kSeparator;
    return path;
  }

  // Records that the directory `id` is walked; false when it was before.
  // What has no known identity is always walked.
  bool Enter(const platform::FileId& id) {
    return !id.known || walked_.insert({id.device, id.inode}).second;
  }

  // The one decision on a directory that cannot be opened or listed. For
  // lack of permission, or when it is not one to walk (gone, not a
  // directory, a link), it is passed over: true. Any other failure (an I/O
  // error, too many files open, memory, a path too long to reach it) would
  // leave files that the mask asks for undone unseen: it is reported like a
  // file that cannot be opened, and the run stops.
  bool Unwalkable(const platform::Path& directory, const platform::Status& why) {
    switch (why.cause()) {
      case platform::ErrorCause::kAccessDenied:
      case platform::ErrorCause::kNotFound:
      case platform::ErrorCause::kLink:
        return true;
      default:
        rewriter_.ReportUnreachable(directory, why);
        return false;
    }
  }

  // Sets `*dir` to the directory at `depth` of the chain, opened again if
  // it was let go: from the nearest one held above it (or as typed), name
  // by name, each checked to be the directory it was. Fails when one of them
  // cannot be opened, or with kNotFound when one is another directory now
  // (moved away or replaced); `*failed` then says which it is.
  platform::Status Reopen(size_t depth, std::shared_ptr<platform::Directory>* dir, size_t* failed) {
    if (chain_[depth].dir) {
      *dir = chain_[depth].dir;
      return {};
    }
    size_t from = depth;
    while (from > 0 && !chain_[from - 1].dir) --from;
    std::shared_ptr<platform::Directory> reached = from > 0 ? chain_[from - 1].dir : nullptr;
    for (size_t k = from; k <= depth; ++k) {
      std::shared_ptr<platform::Directory> next;
      *failed = k;
      const platform::Status opened = sys_.OpenDirectory(reached.get(), chain_[k].name, &next);
      if (!opened.ok()) return opened;
      if (!(next->id() == chain_[k].id)) return {platform::ErrorCause::kNotFound, 0};
      reached = std::move(next);
    }
    chain_[depth].dir = reached;
    LetGo();
    *dir = std::move(reached);
    return {};
  }

  // Lets go of the directories held nearest the top until no more than the
  // budget are held; the last of the chain stays held.
  void LetGo() {
    size_t held = std::count_if(chain_.begin(), chain_.end(), [](const WalkedDirectory& walked) {
      return walked.dir != nullptr;
    });
    for (size_t k = 0; held > most_held_ && k + 1 < chain_.size(); ++k) {
      if (!chain_[k].dir) continue;
      chain_[k].dir.reset();
      --held;
    }
  }

  const CodePage& page_;
  const std::string& pattern_;
  const bool sub_dirs_;
  System& sys_;
  Rewriter& rewriter_;
  const size_t most_held_;
  std::vector<WalkedDirectory> chain_;
  std::set<std::pair<uint64_t, uint64_t>> walked_;  // Device and inode.
};

}  // namespace

bool ProcessMask(const CodePage& page, const std::string& mask, bool sub_dirs, System& sys,
                 Rewriter& rewriter) {
  const MaskSplit split = SplitMask(page, mask);
  // The mask's directory is used as typed.
  return Walker(page, split.pattern, sub_dirs, sys, rewriter).Run(platform::Path(split.directory));
}
