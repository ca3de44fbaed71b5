#include "driver/run.h"

#include <new>

#include "driver/command_line.h"
#include "driver/process_mask.h"
#include "platform/system.h"
#include "rewrite/rewriter.h"
#include "text/replacer.h"

namespace {

void WriteBanner(System& sys) {
  sys.WriteConsoleLine("Lexswap " LEXSWAP_VERSION);
  sys.WriteConsoleLine("");
  sys.WriteConsoleLine(
      "Lexswap /S(ubdirs) /N(o additional info) <FileMasks> Org Dest [Org Dest [Org Dest [...]]]");
  sys.WriteConsoleLine("Ex. Lexswap /S *.cpp;*.h FROM TO from to From To");
  sys.WriteConsoleLine("");
}

}  // namespace

int RunMain(System& sys, const CodePage& page, const std::vector<std::string>& args) {
  RunState state;
  bool words_in_pairs = ParseCommandLine(page, args, &state);
  if (!state.NoInfo) WriteBanner(sys);
  if (!words_in_pairs) {
    if (!state.NoInfo) {
      sys.WriteConsoleLine("Number of words should be even (Org & Dest pair)");
      sys.WriteConsoleLine("");
    }
    return kExitFailure;
  }

  std::vector<WordPair> pairs;
  for (size_t k = 0; k < state.OrgWords.size(); ++k) {
    pairs.push_back({state.OrgWords[k], state.DestWords[k]});
  }
  const Replacer replacer(page, std::move(pairs));
  Rewriter rewriter(replacer, state.NoInfo, &state.TotalReplaced, sys);
  bool walked = true;
  bool out_of_memory = false;
  try {
    for (const std::string& mask : state.FileMasks) {
      if (!ProcessMask(page, mask, state.SubDirs, sys, rewriter)) {
        walked = false;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  // The rewrites still waiting take their names, and the renames reach the
  // disk, after a failure too; a failure already reported is not followed
  // by another. Memory may run out in a file still to be concluded.
  bool finished = false;
  try {
    finished = rewriter.FinishRun();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
    finished = rewriter.FinishRun();
  }
  // Out of memory: the file being written stays as it is (the input is
  // intact and the temporary file keeps what was written); the files
  // rewritten before it take their names and reach the disk, and if one of
  // them fails, the run ends as it would have there.
  if (out_of_memory) return finished ? kExitOutOfMemory : kExitFailure;
  // Stopped by a request (Ctrl-C, say): the files renamed stay, the others
  // left no trace; the process ends as the request would have ended it.
  if (const int request = sys.StopRequested()) {
    sys.EndAsRequested(request);
    return kExitFailure;
  }
  if (!walked || !finished) return kExitFailure;
  if (!state.NoInfo) sys.WriteConsoleLine(std::to_string(state.TotalReplaced) + " replace(s).");
  return kExitOk;
}
