#include "rewrite/process_file.h"

#include "platform/platform.h"
#include "rewrite/copy_lines.h"
#include "rewrite/file_error.h"
#include "rewrite/swap_queue.h"
#include "rewrite/text_file.h"

namespace {

// The rewrites of the run that wait for their syncs.
SwapQueue& Swaps() {
  static SwapQueue swaps(platform::SyncsInFlight());
  return swaps;
}

}  // namespace

bool ProcessFile(const platform::Path& path, const Replacer& replacer, bool no_info,
                 int64_t* total_replaced) {
  SwapQueue& swaps = Swaps();
  const platform::Path temp_path = path + ".tmp";
  switch (swaps.Begin(path, temp_path, no_info)) {
    case SwapQueue::Turn::kStop:
      return false;
    case SwapQueue::Turn::kSkip:
      return true;
    case SwapQueue::Turn::kGo:
      break;
  }
  swaps.WriteLine(path.shown());
  try {
    // Declared in this order so that on an error the temporary file is
    // closed first, writing out its buffered lines.
    TextFile::Reader input(path);
    TextFile::Writer temp(temp_path);
    swaps.TempCreated();
    *total_replaced += CopyLines(input, temp, replacer);
    temp.Flush();
    // A failed permission step prints nothing more: the file's path line is
    // already out, which is all such a failure shows by design, and the
    // temporary file stays behind complete.
    if (!temp.ApplyAttributes(input)) return false;
    input.Close();
    // The new bytes reach the disk before they take the file's name: a
    // power cut leaves the old file or the whole new one.
    return swaps.Complete(temp.Release());
  } catch (const FileError& error) {
    swaps.WriteLine("Error processing file");
    swaps.WriteLine("-> " + error.Describe());
    return false;
  }
}

bool FinishRewrites() { return Swaps().Finish(); }
