#include "rewrite/rewriter.h"

#include <optional>

#include "rewrite/copy_lines.h"
#include "rewrite/file_error.h"

Rewriter::Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, Disk& disk,
                   SwapGroup::Limits limits)
    : replacer_(replacer), total_replaced_(total_replaced), group_(disk, limits, no_info) {}

bool Rewriter::ProcessFile(const platform::Path& path, const platform::EntryInfo& info) {
  const platform::Path temp_path = path + ".tmp";
  switch (group_.Begin(path, temp_path, info)) {
    case SwapGroup::Turn::kStop:
      return false;
    case SwapGroup::Turn::kSkip:
      return true;
    case SwapGroup::Turn::kGo:
      break;
  }
  group_.WriteLine(path.shown());
  for (;;) {
    try {
      return Rewrite(path, temp_path);
    } catch (const FileError& error) {
      if (error.cause() == platform::ErrorCause::kStopped) {
        group_.Drop();
        return false;
      }
      // Out of space while rewritten files wait: once they have taken their
      // names, their old files' space is free, and this file starts again.
      // With nothing waiting, the failure is this file's.
      if (platform::IsOutOfSpace(error.system_error()) && group_.Waiting()) {
        if (!group_.MakeRoom()) return false;
        continue;
      }
      group_.Fail(&error);
      return false;
    }
  }
}

bool Rewriter::Unreachable(const platform::Path& directory) {
  if (group_.Begin(directory, directory, {}) != SwapGroup::Turn::kGo) return false;
  group_.WriteLine(directory.shown());
  const FileError error(FileError::Cause::kBadPath, 0, directory.shown());
  group_.Fail(&error);
  return false;
}

bool Rewriter::Rewrite(const platform::Path& path, const platform::Path& temp_path) {
  // Declared in this order so that on an error the temporary file is closed
  // first, writing out its buffered lines.
  TextReader input(path, buffers_);
  std::optional<TextWriter> temp;
  try {
    // What stands at the temporary name may be a file that waits: it takes
    // its name before it is replaced.
    temp.emplace(temp_path, buffers_, /*replace=*/!group_.Waiting());
  } catch (const FileError& error) {
    if (error.cause() != platform::ErrorCause::kExists) throw;
    if (!group_.Commit()) return false;
    temp.emplace(temp_path, buffers_);
  }
  group_.TempCreated(temp->status());
  const int64_t replaced = CopyLines(input, *temp, replacer_);
  temp->Flush();
  // A failed permission step prints nothing more: the file's path line is
  // all such a failure shows, and the temporary file stays behind complete.
  if (!temp->ApplyAttributes(input)) {
    group_.Fail(nullptr);
    return false;
  }
  input.Close();
  // Counted once the file is complete: a file rewritten again after running
  // out of space counts once.
  *total_replaced_ += replaced;
  return group_.Complete(temp->Release(), input.status());
}
